// TDayDlg: the dialog "Открытие ежедневки ..." that chooses the department
// and the day of a census sheet (global DayDlg, made at program start).
//
// Each showing lists the active departments in the order of their code
// (OtdelCodes holds the code of each item, as many as there are) and takes
// the department and day last chosen from harvel.ini, section "ToDay"; a
// department no longer active, or none chosen yet, selects the first item.
// "Открыть" keeps the choice there for the next time; "Отмена" leaves the
// choice and the file as they were.
#pragma once

#include <QDate>
#include <QDialog>
#include <memory>
#include <vector>

class TData;

namespace Ui {
class TDayDlg;
}

class TDayDlg : public QDialog {
  Q_OBJECT

 public:
  TDayDlg(TData& data, const QString& dataFolder, QWidget* parent = nullptr);
  ~TDayDlg() override;

  std::unique_ptr<Ui::TDayDlg> ui;
  std::vector<int> OtdelCodes;

  // The chosen department's code (Label1), its name and the chosen day.
  int ChosenOtdel() const;
  QString ChosenName() const;
  QDate ChosenDate() const;

  void FormShow();
  void ComboBox1Change(int index);

  void accept() override;  // "Открыть": needs a department; the choice goes into harvel.ini
  void reject() override;  // "Отмена": the choice as it was

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QString settingsFile() const;

  TData& data_;
  QString dataFolder_;
  QString shownCode_;
  QDate shownDate_;
};

extern TDayDlg* DayDlg;
