// TAdd_Holliday: the dialog "Добавление приздничных дней и исключений" that
// adds one date to the holiday calendar (global Add_Holliday, made at start,
// shown modally by the handbooks window).
//
// "Добавить" refuses a text that is not a real day and month, and a date the
// calendar already holds, each with its message, the dialog staying open;
// otherwise the row is written (IDENT 2 for a working-day exception, else 1)
// and the dialog closes with OK. "Отмена" closes with Cancel.
#pragma once

#include <QDialog>
#include <memory>

class TData;

namespace Ui {
class Add_Holliday;
}

class TAdd_Holliday : public QDialog {
  Q_OBJECT

 public:
  explicit TAdd_Holliday(TData& data, QWidget* parent = nullptr);
  ~TAdd_Holliday() override;

  std::unique_ptr<Ui::Add_Holliday> ui;

  void Button1Click();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TData& data_;
};

extern TAdd_Holliday* Add_Holliday;
