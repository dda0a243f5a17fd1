// TSelectPolis: the territory and insurer picker ("Выбор страховой
// компании"), single instance SelectPolis made at start.
//
// Territories on the left (Data->Terr_Query), the insurers of the highlighted
// territory on the right (Data->Polis_TerrQuery, whose parameter follows the
// territory; the row "НЕ ЗАСТРАХОВАННОЕ НАСЕЛЕНИЕ" is never listed). Typing
// Russian letters in the territory list moves to the first territory
// beginning with them (card::TerritoryTypeAhead; the letters show below the
// list). OK ("Выбрать", Enter or a double click in the insurer list) leaves
// the chosen insurer as the current row of Data->Polis_TerrQuery for the
// caller; Cancel ("Отмена", Escape).
#pragma once

#include <QDialog>
#include <memory>

#include "card/TypeAhead.h"

class QLabel;
class TData;
namespace ui {
class DBGrid;
}
namespace Ui {
class SelectPolis;
}

class TSelectPolis : public QDialog {
  Q_OBJECT

 public:
  explicit TSelectPolis(TData& data, QWidget* parent = nullptr);
  ~TSelectPolis() override;

  ui::DBGrid *DBGrid1 = nullptr, *DBGrid2 = nullptr;
  QLabel* Label1 = nullptr;

  void FormShow();
  void DBGrid1Enter();
  // A character typed in the territory list; true when it was used.
  bool DBGrid1KeyPress(QChar c);
  void DBGrid1KeyUp(int key);
  void DBGrid1Exit();

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void locate();
  std::unique_ptr<Ui::SelectPolis> ui_;
  TData& data_;
  card::TerritoryTypeAhead typed_;
};

extern TSelectPolis* SelectPolis;
