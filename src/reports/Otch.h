// TStatForm: the mode window of the state statistical forms ("Формирование
// отчетных форм").
//
// It holds the reporting period (kept in harvel.ini, section "statform")
// and builds on request form No. 14 into a workbook made from the template
// "Sprav/F14.xltx" of the program's folder, opened in the desktop's
// spreadsheet program, or forms No. 30 and No. 14-DS on its own sheet,
// which can then be printed or saved as an Excel workbook. The forms count
// the cards of the whole database; the frame's type of stay plays no part.
//
// A build runs as a long job (step, gauge, cancel). A form is built on a
// sheet of its own and shown only when the build ended; a build that fails
// or is cancelled leaves the sheet that was shown before and says why once.
#pragma once

#include <QDate>
#include <memory>

#include "common/ModeWindow.h"

class QAction;
class QMenuBar;
class TData;

namespace sheet {
class Sheet;
class SheetView;
}  // namespace sheet

namespace Ui {
class TStatForm;
}

class TStatForm : public TModeWindow {
  Q_OBJECT

 public:
  TStatForm(TData& data, const QString& dataFolder, const QString& programFolder, QWidget* parent = nullptr);
  ~TStatForm() override;  // FormDestroy: the period goes back into harvel.ini

  // Does the code fall into the code list (a row's NOZ)?
  static bool MKB_Test(const QString& code, const QString& list);

  // Handlers of the menu items and tool buttons.
  void F14Click();
  void F30Click();
  void F141Click();
  void F_printClick();
  void S_xlsClick();

  // The form on screen (empty before the first build).
  const sheet::Sheet& Sheet() const { return *sheet_; }
  // The number of the form on screen: 30, 141, or 0.
  int ShownForm() const { return shownForm_; }

  bool HasUnsavedChanges() const override { return false; }
  bool SaveChanges() override { return true; }
  void TypeOfStayChanged(int) override {}
  void SanctionsChanged() override {}

  std::unique_ptr<Ui::TStatForm> ui;
  QMenuBar* MainMenu1 = nullptr;
  QAction *F14 = nullptr, *F30 = nullptr, *F141 = nullptr, *F_print = nullptr, *S_xls = nullptr;

 private:
  void FormShow();
  void buildSheetForm(int number);
  void showSheet(std::unique_ptr<sheet::Sheet> sheet, int number);
  QString settingsFile() const;
  QString periodText() const;

  TData& data_;
  QString dataFolder_, programFolder_;
  std::unique_ptr<sheet::Sheet> sheet_;
  sheet::SheetView* view_ = nullptr;
  int shownForm_ = 0;
};

// The window while it is open (the frame makes at most one).
extern TStatForm* StatForm;
