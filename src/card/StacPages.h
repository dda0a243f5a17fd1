// What the pages of the card editor decide, without a window: the checks of
// the times and dates typed on the admission and results pages, the warnings
// of the diagnosis edits, the action flags of the accompanying diseases, the
// bed profiles a department allows, the services of an operation from
// OPERUSL.dbf, the insurer a territory gives and the identification filter.
//
// The card editor's handlers (StacPageHandlers.cpp) call these and do only
// what is left: showing the message, moving the focus, showing or hiding a
// control.
//
// A check answers with the message to show, or an empty text when the entry
// passes. Every date text is read as dd.mm.yyyy; a text that is no date gets
// the date message with its bounds (never a conversion error).
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <array>

#include "common/AccompFlags.h"
#include "common/StacionDays.h"

class TData;
namespace ds {
class Dataset;
class Query;
class Table;
}  // namespace ds

// --- Times and dates -----------------------------------------------------------------

// "Неверно введено время!" for a time text that, trimmed, is longer than one
// character and no time of day (hours and minutes, seconds allowed); empty
// for a valid time, a blank or a single character.
QString TimeEntryMessage(const QString& text);

// "!! НЕВЕРНО ВВЕДЕНА ДАТА !!\n\rМинимальная дата:   <min>\n\rМаксимальная дата: <max>".
QString DateBoundsMessage(const QDate& min, const QDate& max);

// The typed date text as a date: an incomplete text counts as 01.01.0001
// (TStac::Date_kontrol), a text that is no date as no date at all.
QDate TypedDate(const QString& text);

// The admission date: not after today, not before the later of the birth
// date and 01.01.1990; then, for a stay of a type above 1, no Sunday or
// holiday (the day-hospital message).
QString AdmissionDateMessage(const QString& text, const QDate& birth, const QDate& today, int tipStac,
                             const THolidays& holidays);
// The discharge date: not before the admission date, not after today; then
// the same day-off rule as the admission with its own message.
QString DischargeDateMessage(const QString& text, const QDate& admission, const QDate& today, int tipStac,
                             const THolidays& holidays);
// The fill date: not before the discharge date (when there is one) and not
// after today.
QString FillDateMessage(const QString& text, const QDate& discharge, const QDate& today);
// The lower bound of an admission date: the later of the birth date and
// 01.01.1990.
QDate AdmissionLowerBound(const QDate& birth);

// --- Diagnoses -----------------------------------------------------------------------

// The message for leaving a diagnosis edit whose label reads labelText (a
// name or a text of TStac::MKB_Find); empty when the label names a diagnosis.
QString DiagnosisWarning(const QString& labelText);

// The action flags of an accompanying disease: bit 1 "Диагностика", 2
// "Консультация", 4 "Лечение", as the items 0, 1, 2 of its list
// (AccompItems, AccompFlags, AccompCodeComplete in common/AccompFlags.h).

// --- Typing names -----------------------------------------------------------------------

// The character a name or address edit takes for a key press: a small Latin
// (a..z) or Russian (а..я) letter typed into an empty edit (trimmed) or at
// the start of the text (cursor 0) becomes capital; everything else, "ё"
// included, stays as typed.
QChar CapitalOnKeyPress(QChar typed, const QString& text, int cursor);

// --- The MES term ------------------------------------------------------------------------

// The text of MESLabel for the current card of data.Stacion: "Срок лечения
// превышает срок лечения по МЭС на N дн." when the bed-days (data.DayKalc in
// mode 1, rounded) exceed SROK of the card's KOD_MES in MES.DBF; empty
// without a code, for a code MES.DBF does not list, within the norm, or
// without the bed-day count or an open MES.DBF.
QString MesTermText(TData& data);

// --- Departments and bed profiles --------------------------------------------------------

// The filter of the bed-profile list for a department's KO (character k is
// "1" when profile k is allowed): "tip=0" when none is, else
// "(tip='2' or tip='3')" for "0110".
QString KoikaFilterText(const QString& ko);

// Filters data.Koika on the profiles the card's department (OTDELENIE, found
// in data.Otdel by TIP) allows; a department that is not there allows none.
// The filter of Otdel is switched off for the search and back on when it was
// on; the controls of Koika are disabled meanwhile. When the card's PROFILE
// is not in the list, it becomes the first listed profile, or 0 with none
// (the card goes into edit). Returns the card's profile afterwards.
int FiltrOtdel(TData& data);

// --- Services of an operation ----------------------------------------------------------

// The service code with each Cyrillic letter that looks like a Latin one made
// that Latin letter, keeping its case (а -> a, А -> A, В -> B ...).
QString UslugLookalikes(const QString& code);

// The query text of dq1 for the services of an operation whose code begins
// with a typed prefix (parameters oper and uslug, the pattern escaped with
// "\"), and for one service (parameter uslug).
extern const char* const kOperServicesSql;
extern const char* const kOneServiceSql;
// The LIKE pattern for codes beginning with prefix: %, _ and \ taken
// literally.
QString PrefixPattern(const QString& prefix);

// The services (uslug) of an operation whose code begins with prefix, in the
// order of OPERUSL.dbf, through q (opened and closed here; its SQL text put
// back afterwards). None when oper is not above 0 and prefix is empty.
QStringList OperServices(ds::Query& q, int oper, const QString& prefix);
// The name of one service, empty when OPERUSL.dbf does not list it.
QString OperServiceName(ds::Query& q, const QString& uslug);

// --- Insurers and the identification filter ------------------------------------------------

// The short code (trimmed SHCOMPANY) of the first insurer of territory terr
// whose name does not contain "Не застрахованное", looking only at that
// territory's rows (letter case of TERR ignored); empty when there is none.
// The filter of company is switched off and its current row moved.
QString FirstRealInsurer(ds::Table& company, const QString& terr);
// Whether the card's insurer polis may be replaced on a change of residence:
// it is empty, or it is an insurer named "Не застрахованное ..." in company.
bool InsurerReplaceable(ds::Table& company, const QString& polis);

// The filter that keeps the cards still to be identified, for the home
// territory home.
QString IdentFilterText(const QString& home);
