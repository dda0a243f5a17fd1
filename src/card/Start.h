// TOpenForm: the main window of Harvel (global instance OpenForm).
//
// Besides the window itself the class carries small routines that every
// other window calls: filling up or cutting a text to a width (PadStr),
// switching the keyboard layout (ch_lang), full years between two dates
// (Age) and the start-up test that every handbook named in Init.dbf is
// present (DetectSprav). They are static, so they work before the main window
// exists (the splash, tests, the data module).
#pragma once

#include <QDate>
#include <QList>
#include <QMainWindow>
#include <QString>

#include <functional>

class TOpenForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TOpenForm(QWidget* parent = nullptr);
  ~TOpenForm() override;

  // --- Texts ---------------------------------------------------------------
  // S cut to W characters when it is at least W long (empty for W <= 0);
  // otherwise P is added in front (mode L/l), behind (R/r) or alternately in
  // front and behind, front first (C/c), until S is at least W long. A pad
  // text longer than one character may overshoot W; the result is not cut.
  // An empty pad text or another mode can never reach the width: S comes
  // back as it is.
  static QString PadStr(const QString& S, const QString& P, int W, QChar M);

  // The text converted from Windows-1251 to code page 866 (bytes as a table
  // stores them).
  static QByteArray DecodeStr(const QString& S);

  // --- Keyboard ------------------------------------------------------------
  // "RU" (any case) activates the Russian layout "00000419", "EN" the
  // English (United States) layout "00000409", for the whole program; any
  // other value does nothing.
  static void ch_lang(const QString& L);
  static constexpr const char* kLayoutRussian = "00000419";
  static constexpr const char* kLayoutEnglish = "00000409";
  // The switch that ch_lang hands a layout to. The keyboard layer of the
  // widgets installs its own at start; until then (and in tests) the request
  // is only recorded, and lastLayoutRequest() tells the last one.
  using LayoutSwitch = std::function<void(const QString& layoutId)>;
  static void setLayoutSwitch(LayoutSwitch s);
  static QString lastLayoutRequest();

  // --- Dates ---------------------------------------------------------------
  // Full years from B to D: year(D) - year(B), one less when D's month and
  // day come before B's. Someone born on 29 February is a year older on
  // 1 March of a non-leap year. Negative when D lies before B; 0 when either
  // date is empty.
  static int Age(const QDate& B, const QDate& D);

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
  // The same over Init.dbf of the data folder (the current folder at start).
  // A missing or unreadable Init.dbf counts as handbooks missing.
  static bool DetectSprav();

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
