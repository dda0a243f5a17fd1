// TRPrint (global instance RPrint): the sheet of the register of services,
// "Печать реестров", and the main window's command that fills it.
//
// Made once at program start. The window holds the register's sheet (made
// from the template at creation) with a tool bar: "Сохранить" writes it as
// an Excel workbook (.xlsx; written beside the file chosen and renamed over
// it, so a failed save leaves the old file), "Печать" prints it at once on
// the default printer (the preview where there is none).
//
// N9Click is the main window's item "Реестр": it asks for the period and the
// payment kind in TSReestr, selects the cards on the register's own query
// (the card list, the type of stay and the card table's range stay as they
// are, so an open card editor or census keeps its edits), fills the sheet
// as a long job (gauge, cancel) and shows the window modally. Without cards
// it says so and shows nothing, the previous sheet kept.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "exchange/ServiceRegister.h"

class TData;
class TSReestr;
class QToolButton;
namespace Ui {
class RPrint;
}
namespace sheet {
class Sheet;
class SheetView;
}  // namespace sheet

class TRPrint : public QDialog {
 public:
  TRPrint(TData& data, QWidget* parent = nullptr);
  ~TRPrint() override;

  QToolButton *bSave = nullptr, *bPrint = nullptr;
  sheet::SheetView* F1Book61 = nullptr;

  void bSaveClick();
  void bPrintClick();

  sheet::Sheet& Sheet() { return *sheet_; }
  TServiceRegister& Register() { return register_; }
  // Shows the sheet as it is now.
  void Refresh();
  // The file the save writes; empty: no save. By default the save dialog,
  // starting in the current folder.
  std::function<QString()> ChooseSaveFile;

 private:
  std::unique_ptr<Ui::RPrint> ui_;
  std::unique_ptr<sheet::Sheet> sheet_;
  TServiceRegister register_;
};

extern TRPrint* RPrint;

// The main window's item "Реестр" (TOpenForm.N9Click).
void N9Click(TSReestr& params, TRPrint& sheetWindow);
