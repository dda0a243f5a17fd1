// TOpenForm: the main window of Harvel (global instance OpenForm).
//
// The window is the frame of the program: its menu chooses one of three
// working modes (card entry "Ввод данных ", daily census "Ежедневки",
// statistical forms "Стат. форма"), of which at most one window is open at a
// time, the type of stay every mode works on ("Тип стационара", shown in the
// caption), and the service commands. Its creation opens the data folder
// (FormCreate), its first showing restores what the rest of the program reads
// from it (FormShow), and its closing asks about unsaved work and writes the
// type of stay back to Init.dbf (closeEvent).
//
// Other windows read the current type of stay from Edit1 ("1" to "4") and
// write the progress of long jobs into the status line sohoStatus1.
//
// Windows of later subsystems plug in before the window is made: a mode
// window (a TModeWindow, see ModeWindow.h) through SetModeFactory, the
// command of a menu item through SetCommand with the item's member. A menu
// item whose window nobody has plugged in stays in the menu, disabled.
//
// Besides the window itself the class carries small routines that every
// other window calls: filling up or cutting a text to a width (PadStr),
// switching the keyboard layout (ch_lang), full years between two dates
// (Age), derived from TFrameRoutines (common/FrameRoutines.h), and the
// start-up test that every handbook named in Init.dbf is present
// (DetectSprav). They are static, so they work before the main window exists
// (the splash, tests, the data module).
#pragma once

#include <QDate>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "common/Frame.h"
#include "common/FrameRoutines.h"
#include "common/ModeWindow.h"

class QAction;
class QActionGroup;
class QLineEdit;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class DataModuleTables;
class TDataOpening;
class TDM;
class TDM_ONCO;
class TLvnPrModalWM;
namespace ui {
class StatusLine;
}

class TOpenForm : public QMainWindow, public TFrame, public TFrameRoutines {
  Q_OBJECT

 public:
  // A window without a database (DatabaseOpened false).
  explicit TOpenForm(QWidget* parent = nullptr);
  // The program's main window over the data modules: the creation runs
  // FormCreate, which opens the module's data folder. dm and onco may be
  // null.
  TOpenForm(DataModuleTables& data, TDM* dm, TDM_ONCO* onco, QWidget* parent = nullptr);
  ~TOpenForm() override;

  // --- The window ----------------------------------------------------------
  // Hidden edits that other windows read.
  QLineEdit* Edit1 = nullptr;     // type of stay "1" to "4"
  QLineEdit* Urov_lpu = nullptr;  // the hospital's level "3" to "5"
  QLineEdit* kod_lpu = nullptr;   // the hospital's own code
  ui::StatusLine* sohoStatus1 = nullptr;
  QMdiArea* ClientArea = nullptr;
  // Draws the user to the modal dialog that is open (active for the run).
  TLvnPrModalWM* LvnPrModalWM1 = nullptr;

  // Menu (object names as the items are called).
  QMenu *N5 = nullptr, *N2 = nullptr, *N10 = nullptr, *XML1 = nullptr, *N20 = nullptr;
  QAction *N6 = nullptr, *N7 = nullptr, *N15 = nullptr, *N9 = nullptr, *N18 = nullptr;
  QAction *N3 = nullptr, *N4 = nullptr, *N8 = nullptr, *N16 = nullptr;
  QAction *N1 = nullptr, *N11 = nullptr, *MSprav = nullptr, *N19 = nullptr, *Extract = nullptr, *N24 = nullptr,
          *N26 = nullptr, *Import = nullptr, *N12 = nullptr, *N17 = nullptr, *N14 = nullptr, *N22 = nullptr,
          *N23 = nullptr, *N25 = nullptr, *N21 = nullptr, *N13 = nullptr;

  bool DatabaseOpened = false;  // the data folder opened at start
  bool StartupDone = false;     // the first showing has finished
  bool CardFormShown = false;   // the card editor is on screen
  QString HomeInsurers;         // insurer codes of the home territory, ", " between

  DataModuleTables* Data() const { return data_; }
  TDataOpening* Opening() const { return opening_.get(); }

  // The caption of the window for a type of stay; empty for another number.
  static QString CaptionOf(int tipStac);
  // Whether the hidden menu group "Обмен в формате XML" is shown: the
  // settings store's section [Menu] holds "xml_exchange=1".
  static bool XmlExchangeShown();

  // Handlers.
  void FormCreate();
  void FormShow();
  void Edit1Change();
  void N3Click();
  void N4Click();
  void N8Click();
  void N16Click();
  void N6Click();
  void N7Click();
  void N15Click();
  // "Данные о ЛПУ": the hospital data window (the item's command), then the
  // hospital's level from the name of the organisation chosen there.
  void N1Click();
  void N11Click();
  // "Справочники": the handbooks window (the item's command).
  void MSpravClick();
  void N13Click();
  // The hospital's level in Urov_lpu changed: the plugged level rule, then
  // the open mode window (the card editor's third accompanying disease).
  void Urov_lpuChange();
  // "Переиндексирование базы данных": the open card editor or census asks
  // its save question (Cancel stops), then the indexes of the card tables
  // are built anew; every table is open again afterwards with the type of
  // stay and the sanctions as before. A table held elsewhere or a rebuild
  // that fails is named; success is said. True when the indexes were rebuilt.
  void N14Click();
  bool ReindexCardTables();
  // "О программе": the program's name, purpose and version line.
  void N21Click();
  // "Загрузка базы застрахованных..." and "Загрузить ответ на запрос
  // идентификации...": the commands bound to N23 and N26 (the exchange
  // subsystem plugs them in).
  void N23Click();
  void N26Click();
  // "Версия программы " + the version in the program file + " от " + its date.
  static QString AboutVersionLine(const QString& programFile);

  // --- Plug-ins ------------------------------------------------------------
  enum class Mode { Card, Census, Statistics };
  // Makes the mode's window (object name "Stac", "ToDay" or "StatForm"). A
  // mode window may carry its own menu bar: its menus join the frame's after
  // "Режим" while the window is open.
  using ModeFactory = std::function<TModeWindow*(TOpenForm& frame)>;
  static void SetModeFactory(Mode mode, ModeFactory factory);
  // The command behind a menu item, named by its member (&TOpenForm::Extract,
  // &TOpenForm::N9 ...), set before the window is made. What a command
  // raises reaches the error box; the program goes on.
  using Command = std::function<void(TOpenForm& frame)>;
  using MenuItem = QAction* TOpenForm::*;
  static void SetCommand(MenuItem item, Command command);
  // The rule that runs whenever the hospital's level in Urov_lpu changes.
  static void SetLevelRule(Command rule);
  // The open mode window, or nullptr; and its mode.
  TModeWindow* ModeWindow() const { return mode_; }
  Mode ModeOfWindow() const { return modeKind_; }
  // The child window of that object name, or nullptr.
  QWidget* ChildNamed(const QString& name) const;
  // Adds a window as a child of the frame (shown).
  QMdiSubWindow* AddChild(QWidget* w);
  // What the card editor saves on the answer Yes to the close's question:
  // the pending card, operation and death records posted and each table
  // flushed. Raises when a post fails.
  void SaveCardTables();
  // The window takes the size and place (maximized or not) it had when the
  // program was closed last, kept in the user's settings store, and keeps
  // them there as it closes. The program calls it before the first showing;
  // without it (tests) the window starts at its designed size.
  void KeepPlaceInSettings();

  // --- What the windows below ask (TFrame) ---------------------------------
  QString TypeOfStayText() const override;
  QString HospitalLevelText() const override;
  QString Caption() const override;
  bool IsStartupDone() const override { return StartupDone; }
  bool IsCardFormShown() const override { return CardFormShown; }
  void SetCardFormShown(bool shown) override { CardFormShown = shown; }
  bool RoundTheClock() const override;
  void CardModeClosed() override;
  void CensusModeClosed() override;
  void ShowStatus(const QString& text) override;
  void OpenSettings() override { N11Click(); }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void buildWindow();
  void buildMenu();
  void runMode(Mode mode, QAction* own);
  void tileHorizontally();
  void fillWindowList();
  void setTypeOfStay(const QString& t);
  // The open mode window's save question when it has unsaved edits: Yes
  // saves, No drops them when discardOnNo (else leaves them), Cancel or a
  // failed save (shown) answers false.
  bool settleUnsavedWork(bool discardOnNo);
  void writeTypeOfStay();
  QAction* commandItem(QMenu* menu, const char* name, MenuItem item, const char* caption);
  void runCommand(MenuItem item);

  DataModuleTables* data_ = nullptr;
  TDM* dm_ = nullptr;
  TDM_ONCO* onco_ = nullptr;
  std::unique_ptr<TDataOpening> opening_;
  QActionGroup* stayGroup_ = nullptr;
  QList<QAction*> windowList_;
  bool shown_ = false;
  bool keepsPlace_ = false;
  bool openingReported_ = false;  // the create handler has shown why the folder did not open
  QPointer<TModeWindow> mode_;
  Mode modeKind_ = Mode::Card;

 public:

  // --- Handbooks -----------------------------------------------------------
  // One row of Init.dbf as DetectSprav reads it.
  struct InitRow {
    int Select = 0;
    QString Id;    // file or folder name
    QString Path;  // its folder, or several folders separated by ";"
  };
  // A handbook row is present when the file Id is found relative to the
  // current folder or in one of the folders of Path, or when Path followed
  // directly by Id is an existing folder.
  static bool SpravPresent(const InitRow& row, const QString& currentFolder);
  // True when every row with Select 1 is present; every row is examined.
  static bool DetectSprav(const QList<InitRow>& rows, const QString& currentFolder);
  // The same over Init.dbf of the data folder; names without a folder are
  // looked for in it. A missing or unreadable Init.dbf counts as handbooks
  // missing.
  static bool DetectSprav(const QString& dataFolder);

  // --- Routines that nothing in the program calls -------------------------
  // Appends "(р)", "(г)" or "(к)" to text: from the first digit 3, 4 or 5 of
  // the MES code, or of the level when there is no MES code, or else from the
  // hospital's name ("ЦРБ" gives "(р)", "ОБЛ" "(к)", any other "(г)").
  // Always returns false.
  static bool license(QString& text, const QString& mesCode, const QString& level,
                      const QString& hospitalName);
  static double Stoim(QString& text);
  static double cost(QString& text);
};

extern TOpenForm* OpenForm;
