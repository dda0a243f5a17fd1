// TSetup: the folder settings window "Настройка" (form Dir_setup.ui, object
// name "Setup").
//
// It lists the handbook rows of Init.dbf (SELECT 1) in a data grid: the file
// or folder name and the folder it is looked for in, a missing one marked red,
// so the user sees which handbook keeps the database from opening. The
// ellipsis of a row's folder (or Ctrl+Enter there) lets the user choose
// another folder for that row, or for every handbook row when "Все файлы
// находятся в одном месте" is ticked; the button "База Экспертизы: " chooses
// the expertise database file (row "stac_base"), and the check box the
// permanent connection to it (row "pmSBconnect"). Each change is posted to
// Init.dbf at once; folders are used from the next start on, the expertise
// database path and the connection flag at once through TDM. "Применить"
// says that the program must be started again and ends it.
//
// A chosen folder or file name reaches Init.dbf as a field value, never as
// part of a statement's text, so any character in it is kept as chosen. A
// name longer than the PATH field is refused with a message naming it,
// instead of being stored cut.
//
// The grid runs over the window's own dataset on Init.dbf (InitSource),
// filtered to the handbook rows; the data module's Init, which shares the
// file and sees every change at once, stays unfiltered: the card windows
// open beside this one keep reading and raising their counters there (a
// filtered Init would hide the row "ID_ONCO" and make the next case number
// start again from 1).
//
// The window opens as a child window of the main window, from the menu
// "Сервис" and when the database did not open at start, and is freed when it
// closes.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/dataset/datasource.h"

class QCheckBox;
class QLabel;
class QPushButton;
class DataModuleTables;
class TDM;

namespace Ui {
class Setup;
}
namespace ds {
class Table;
}
namespace ui {
class DBGrid;
}

class TSetup : public QWidget {
  Q_OBJECT

 public:
  // The choosers the window asks; tests give their own.
  struct Dialogs {
    // A folder chosen starting at start, with a trailing separator; empty
    // when the user cancels.
    std::function<QString(const QString& start)> browseFolder;
    // A file chosen; empty when the user cancels.
    std::function<QString()> openFile;
    // Ends the program.
    std::function<void()> terminate;
  };
  static Dialogs DefaultDialogs();

  // data may be null (no rows are shown then); dm null: the global DM.
  explicit TSetup(DataModuleTables* data, QWidget* parent = nullptr);
  TSetup(DataModuleTables* data, TDM* dm, Dialogs dialogs, QWidget* parent = nullptr);
  ~TSetup() override;

  // The controls of the form.
  QLabel* Label2 = nullptr;
  ui::DBGrid* sohoDBGrid1 = nullptr;  // columns "Имя файла" (ID) and "Путь" (PATH, with its ellipsis)
  QCheckBox* CheckBox1 = nullptr;     // "Все файлы находятся в одном месте"
  QPushButton* Button3 = nullptr;     // "База Экспертизы: "
  QLabel* Label3 = nullptr;           // the expertise database path
  QCheckBox* ch_SBconnect = nullptr;
  QPushButton* Button1 = nullptr;  // "Применить"
  QPushButton* Button2 = nullptr;  // "Закрыть"

  // The handbook rows of Init.dbf that the grid shows.
  ds::DataSource InitSource;

  void FormCreate();
  // Opens the handbook rows; shows the expertise database path.
  void FormShow();
  // The ellipsis of the grid's current row (of row, when given).
  void sohoDBGrid1EditButtonClick(int row = -1);
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void ch_SBconnectClick();

  // Whether PATH followed by ID names an existing file or folder (relative
  // names from the data folder).
  static bool Present(const QString& path, const QString& id, const QString& dataFolder);

 private:
  ds::Table* init();
  // The module's data folder; empty without a module (names then resolve
  // as the resolver resolves a bare name).
  QString dataFolder() const;
  // False, after telling the user, when name does not fit the PATH field.
  bool fitsPathField(const QString& name, bool isFolder);
  QVariant cellRole(int row, const ds::Field& field, int role);
  TDM* dm() const;

  std::unique_ptr<Ui::Setup> ui_;
  std::unique_ptr<ds::Table> rows_;
  DataModuleTables* data_;
  TDM* dm_;
  Dialogs dialogs_;
};
