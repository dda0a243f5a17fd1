// TFExport (global instance FExport): the register export dialog.
//
// Made once at program start (the insurer list is built then) and shown
// modally by the main window's command "Выгрузка базы...". It takes the
// period from the settings file (section "export", today when absent) and
// writes it back however it closes; "Выгрузить" runs the export
// (TRegisterExport, ExportRegister.h) as a cancellable long job whose step
// text and gauge the dialog shows itself; "Отмена" closes the dialog before
// an export or after it, and asks a running export to stop. Every message
// goes through the prompt service.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "exchange/ExportRegister.h"

class TData;
namespace Ui {
class FExport;
}
namespace ui {
class EnterAsTab;
class LongJob;
}  // namespace ui
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

class TFExport : public QDialog {
 public:
  TFExport(TData& data, QString dataFolder, QString homeTerritory, QWidget* parent = nullptr);
  ~TFExport() override;

  // Components (as the form names them).
  QDateEdit *DStart = nullptr, *DEnd = nullptr;
  QLabel* Label3 = nullptr;  // the step text
  QProgressBar* Gauge1 = nullptr;
  QGroupBox* cbIdentOMS = nullptr;
  QRadioButton *IdentAll = nullptr, *IdentOnly = nullptr, *IdentNot = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QPushButton *bOk = nullptr, *bCancel = nullptr;

  // Handlers.
  void FormCreate();
  void FormShow();
  void FormClose();
  void CheckBox1Click();
  void bOkClick();
  void bCancelClick();

  // The identification choice of cbIdentOMS.
  ExportRequest::Ident IdentChoice() const;
  // The export that "Выгрузить" runs (tests set its work folder and part size).
  TRegisterExport& Exporter() { return exporter_; }
  // Where the copy offer copies the archive; empty: no copy. By default the
  // save dialog "Сохранить..".
  std::function<QString(const QString& shortName)> ChooseCopyTarget;
  // The outcome of the last export run from the dialog.
  const TRegisterExport::Outcome& LastOutcome() const { return outcome_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void done(int r) override;

 private:
  void showJob(const QString& text, int minimum, int maximum, int value);
  void offerCopy();
  QString settingsFile() const;

  std::unique_ptr<Ui::FExport> ui_;
  ui::EnterAsTab* enterTab_ = nullptr;
  TData& data_;
  QString folder_, home_;
  TRegisterExport exporter_;
  TRegisterExport::Outcome outcome_;
  ui::LongJob* job_ = nullptr;  // the export under way
  bool closing_ = false;
};

extern TFExport* FExport;

// Copies the archive, or each of its parts, to target (a part keeps its
// number as the target's extension); replaces what is there. False when a
// copy fails (what was copied before it is removed again).
bool CopyExportArchive(const QStringList& written, const QString& target);
