// TStacRoutines: the code routines of the card editor TStac (which derives
// from this class, so they are called as TStac::Upper_Case ...) that the
// stage editor and the statistical forms call too. They are static and use
// no window, so they work while no card editor exists.
#pragma once

#include <QDate>
#include <QString>
#include <QVariant>

class TData;
class TDM;

class TStacRoutines {
 public:
  // The name of an ICD-10 code in the diagnosis handbook (MKB10 of Data).
  // The code is trimmed and upper-cased (Latin letters), one trailing point
  // dropped; under 3 characters the answer is empty. A code missing from the
  // handbook gives "Диагноз в справочнике МКБ10 не найден. Проверьте
  // правильность диагноза."; a code not admitted for the sex of the current
  // card while the card is being edited or inserted gives "Недопустимый
  // диагноз для мужчин!" or "Недопустимый диагноз для женщин!" (a card only
  // browsed gets the name).
  static QString MKB_Find(const QString& code);
  static QString MKB_Find(TData& data, const QString& code);
  static inline const char* const kMkbNotFound =
      "Диагноз в справочнике МКБ10 не найден. Проверьте правильность диагноза.";

  // Whether code falls into the list of codes and ranges (CodeListMatches).
  static bool Sootw(const QString& list, const QString& code);

  // The text with the small Russian letters а..я made capital; Latin
  // letters, "ё" and everything else stay as they are.
  static QString Upper_Case(const QString& s);

  // s itself when its day, month and year parts (dd.mm.yyyy) are filled,
  // otherwise "01.01.0001".
  static QString Date_kontrol(const QString& s);

  static QVariant iif(bool cond, const QVariant& a, const QVariant& b) { return cond ? a : b; }

  // The code of the tariff base for a diagnosis code (table mkb_to_mkb14 of
  // the expertise database, through DM's general query dq1, whose text is
  // put back afterwards): mkb_new of the first row as stored, else the code
  // trimmed. Errors of the expertise database are raised.
  static void TransDiag(const QString& code, QString& result);
  static void TransDiag(TDM& dm, const QString& code, QString& result);
  // The first and the last day of a date's month (Gregorian leap years).
  static QDate GetFirstDayREP(const QDate& d);
  static QDate GetLastDayREP(const QDate& d);
  // Whole days between two dates, without sign.
  static qint64 DaysInPeriod(const QDate& a, const QDate& b);
  // Full years of age at a date (one less while that year's birthday has not come).
  static int CountVozrast(const QDate& birth, const QDate& date);
};
