// TFind_Dlg: the card search dialog (single instance Find_Dlg, made at
// start), shown without waiting by the card editor's "Поиск" (FounRec) and
// its menu item "Найти карту ".
//
// The grid FinParam lists the six criteria (surname, name, patronymic,
// case-history number, admission dates from and to) with a value cell each;
// the search itself is card::CardSearch (card/CardSearch.h) over the cards of
// the main window's current type of stay. The dates are picked in a calendar
// laid over their cell (Enter, F2 or a double click), not typed; the
// case-history number takes digits only; Delete empties a cell.
//
// "Найти" finds the cards and moves the card editor to the first: none
// found says "Больной с заданными параметрами не найден"; several show
// "Запись № 1 из n" and turn the button into "Найти далее", which steps
// through the rest ("Запись № i из n") and then says "Поиск завершен".
// "Новый поиск" clears the values. Every move of the card editor passes its
// validation gate first (a card with findings stays current, and the search
// stays where it was) and keeps the card table in the current type's range.
// "Отмена" or Escape closes the dialog; it closes with the card editor too.
#pragma once

#include <QDialog>
#include <memory>

#include "card/CardSearch.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;
class TData;
namespace Ui {
class Find_Dlg;
}

class TFind_Dlg : public QDialog {
  Q_OBJECT

 public:
  explicit TFind_Dlg(TData& data, QWidget* parent = nullptr);
  ~TFind_Dlg() override;

  enum Row { Family, Name, Father, Nomib, InFrom, InTo, RowCount };

  QTableWidget* FinParam = nullptr;
  QDateEdit *DateTimePicker1 = nullptr, *DateTimePicker2 = nullptr;
  QLabel *Label1 = nullptr, *Label2 = nullptr, *FindRes = nullptr;
  QPushButton *OKBtn = nullptr, *FindNext = nullptr, *FindNew = nullptr, *CancelBtn = nullptr;

  // The value typed into a criterion row.
  QString Value(int row) const;
  void SetValue(int row, const QString& text);
  card::CardSearchCriteria Criteria() const;

  void FormShow();
  void FindNewClick() { FormShow(); }
  void OKBtnClick();
  void FindNextClick();
  void CancelBtnClick();
  // Shows the calendar of a date row (4 or 5) over its cell.
  void ShowPicker(int row);
  // Writes the picked date into its cell and hides the calendar.
  void PickerDone(int row);

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QDateEdit* pickerOf(int row) const;
  // Moves the card editor to the current found card through its gate;
  // false when it stays where it was.
  bool moveToCurrent();

  std::unique_ptr<Ui::Find_Dlg> ui_;
  TData& data_;
  card::CardSearch search_;
};

extern TFind_Dlg* Find_Dlg;
