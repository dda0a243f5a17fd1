// TToDay: the mode window of the daily bed census ("Ежедневки"), a child
// window of the main window named "ToDay" (global ToDay while it is open).
//
// It shows one census sheet at a time (reports/Census.h does the work):
// the grid DBGridEh1 for the 24-hour stay, DBGridEh2 for the other types,
// both over the data module's ToDayQuery, with titles of several levels,
// the profile's name kept in place, footer sums and the carried columns
// read-only. Its tool bar and its menu "Ежедневки" (which joins the main
// menu) open a sheet through the dialog TDayDlg, save it, print it, move to
// the day before or after and open a new day; b_Del deletes the later days.
//
// Delete, the day before and after and the new day act on the department
// and type of the sheet that is open, never on what the dialog or the main
// window show since; with no sheet open (also after the type of stay
// changed) they are disabled. Any edit of a row enables saving; opening and
// saving disable it. While saving is enabled, each command that leaves the
// sheet first asks "Сохранить сделанные изменения?": Yes saves (a save that
// fails says why, keeps the edits and stops the command), No goes on,
// Cancel stops. Closing the window asks the same.
#pragma once

#include <QDate>
#include <memory>

#include "common/ModeWindow.h"

class QAction;
class QMenuBar;
class TData;
class TDayDlg;

namespace reports {
class TCensus;
}
namespace ui {
class DBGrid;
}
namespace Ui {
class TToDay;
}

class TToDay : public TModeWindow {
  Q_OBJECT

 public:
  TToDay(TData& data, TDayDlg& dialog, QWidget* parent = nullptr);
  ~TToDay() override;  // FormDestroy

  std::unique_ptr<Ui::TToDay> ui;
  QMenuBar* MainMenu1 = nullptr;
  QAction *N1 = nullptr, *N2 = nullptr, *N3 = nullptr, *N4 = nullptr, *N6 = nullptr;  // Открыть .. Закрыть ежедневку

  // Opens the sheet of the day (dd.mm.yyyy) for the open sheet's department
  // (the dialog's when none is open) and the current type of stay; a blank
  // text asks the dialog first. False when nothing was opened.
  bool OpenDay(const QString& dateText);
  // Saves the open sheet; false (after saying why) when it could not.
  bool SaveDay();

  void b_OpenClick();
  void b_SaveClick();
  void b_PrintClick();
  void b_DelClick();
  void ToDayDownClick();
  void ToDayUpClick();
  void ToDayNewClick();

  reports::TCensus& Census() { return *census_; }
  // The grid of the open sheet, or null.
  ui::DBGrid* VisibleGrid() const;

  bool HasUnsavedChanges() const override;
  bool SaveChanges() override;
  void TypeOfStayChanged(int tipStac) override;
  void SanctionsChanged() override {}
  void DiscardChanges() override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void setupGrid(ui::DBGrid* grid, int tipStac);
  bool openSheet(const QDate& day, int otdel, const QString& name, int tipStac);
  void showNoSheet();
  void updateButtons();
  // The save question; false when the command is to stop.
  bool askSave();
  int currentTipStac() const;

  TData& data_;
  TDayDlg& dialog_;
  std::unique_ptr<reports::TCensus> census_;
  QString otdelName_;
};

extern TToDay* ToDay;
