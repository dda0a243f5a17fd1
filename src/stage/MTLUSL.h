// TfmMTLUSL: the modal window "Медико-технологический лист на услугу" in
// which a treatment stage for a service (VIDMTL 1) is edited: its dates,
// department, payment kind, diagnosis and bed profile, and its services.
// The card editor makes one for each use (owned by it), shows it and frees
// it; the stage is posted or cancelled by the card editor.
//
// Services are written as each row is posted (the data module's service
// rule checks it); "Отмена" (and "Не сохранять внесенные изменения") puts
// the stage's services back as they were when the window opened, so that a
// cancelled stage keeps no service written meanwhile. "Сохранить" first posts a service row still being
// entered, through that rule: a refusal keeps the window open with the row.
// Then the stage is checked (MtlUslFindings); findings are listed in the
// results window and keep the window open ("Не сохранять внесенные
// изменения" there closes it as "Отмена").
#pragma once

#include <QDialog>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

class TData;
namespace Ui {
class fmMTLUSL;
}

// The checks of a service stage, in order: dates, department, diagnosis,
// bed profile, and at least one service.
QStringList MtlUslFindings(TData& data);
// A diagnosis name longer than 78 characters is broken after the 78th.
QString ServiceDiagnosisName(const QString& name);
// The service that counts "A1120018" by stages: its stage is asked for and
// its quantity is 1.
bool StagedService(const QString& code);
// The stage of "A1120018" as typed: "1", "2" or "3", anything else empty.
QString ServiceStageText(const QString& typed);

class TfmMTLUSL : public QDialog {
  Q_OBJECT

 public:
  explicit TfmMTLUSL(TData& data, QWidget* parent = nullptr);
  ~TfmMTLUSL() override;

  std::unique_ptr<Ui::fmMTLUSL> form;

  void FormShow();
  // The "A1120018" rule for the current service row.
  void ServiceRule();
  // "Сохранить": false while the window is to stay open; discarded tells
  // that the results window threw the changes away.
  bool CloseCheck(bool& discarded);

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int result) override;

 private:
  // The stage's service rows as the window found them.
  struct Kept {
    bool valid = false;
    QVariant id, nom;
    QStringList fields;
    std::vector<QVariantList> rows;
  } kept_;
  void keepServices();
  void restoreServices();
  TData& data_;
};
