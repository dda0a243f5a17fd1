// TRekviz: "Реквизиты сторон", the requisites of the seller (the own
// organisation, named in Naim) and of the buyer, kept in Init.dbf rows
// (facility::kRequisites), shown modally from the facility window (global
// Rekviz, made at start).
//
// Each showing reads the rows afresh and clears the change marker Det; any
// edit sets it ("*"). "Закрыть" (and closing the window) asks " Сохранить
// изменения? " only when something was changed; Yes writes all seven
// values, a row the table lacks being appended. Telephone and tax-number
// fields take digits only.
#pragma once

#include <QDialog>
#include <QList>
#include <memory>

class QLineEdit;
class TData;

namespace Ui {
class Rekviz;
}

class TRekviz : public QDialog {
  Q_OBJECT

 public:
  explicit TRekviz(TData& data, QWidget* parent = nullptr);
  ~TRekviz() override;

  std::unique_ptr<Ui::Rekviz> ui;

  // The name shown in Naim at the next showing (the facility window's choice).
  QString OwnName;

  // The seven edits in the order of facility::kRequisites.
  QList<QLineEdit*> Edits() const;

  void FormShow();
  void SaveRekClick();
  void AddrProdEnter();
  void NaimPokChange();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The save question and the write; false when the window must stay.
  bool settle();
  TData& data_;
  bool closing_ = false;
};

extern TRekviz* Rekviz;
