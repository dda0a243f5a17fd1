// TFrameRoutines: the small routines the main window TOpenForm carries for
// every other window (TOpenForm derives from this class, so they are called
// as TOpenForm::PadStr ...): filling up or cutting a text to a width, the
// code page 866 bytes of a text, a text reversed, switching the keyboard
// layout, and full years between two dates. They are static and need no
// window, so the windows below the main window call them here directly.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <functional>

class TFrameRoutines {
 public:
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

  // The text with its characters in reverse order.
  static QString RevStr(const QString& S);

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
};
