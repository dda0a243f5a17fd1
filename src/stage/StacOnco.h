// The oncology routines of the card editor that need no window: the dated
// handbook queries behind the picker of handbook values, the diagnosis tests
// of the stage editor's oncology page, and the stage an operation date
// belongs to (for the referrals of the operations page).
//
// Dated handbook queries: a handbook row is listed when it is valid on the
// card's discharge date (ValidOnDate in database/DataModul.h: begin date
// set, the day not before it, and not after the end date unless that is
// empty or lies before the begin date) and meets every condition of the
// list. The date and the condition values are bound to the statement, never
// written into its text, so a value with a quote or a percent sign is
// compared as it stands. An empty date text lists every row.
#pragma once

#include <QString>

#include <vector>

class TData;
namespace ds {
class Query;
}

// One condition of a dated handbook query: the handbook's field, the value
// it is compared with, and the exactness mark (non-empty: the field equals
// the value; empty: the field's content begins the value, as a diagnosis
// code "C50" begins "C50.1"). A value that is blank after removing its
// spaces sets no condition.
struct fieldRec {
  QString FieldName;
  QString Value;
  QString Exact;
};

// Opens query on the handbook file (a path as RequiredCatalogs holds it)
// with the rows valid on the date text ("dd.mm.yyyy"; empty: all rows).
// A date text that is no date raises ds::EConvertError; a file name with a
// double quote, or a field name that is not a plain column name, raises
// ds::EDatabaseError naming it; a missing file or column raises the data
// layer's error. Nothing is opened on an error.
void OpenDatedQuery(const QString& file, const QString& dateText, ds::Query& query);
void OpenDatedQueryEx(const QString& file, const QString& dateText, ds::Query& query,
                      const std::vector<fieldRec>& conditions);

// A Latin letter A..Z or a..z; a digit 0..9.
bool IsLatinLetter(QChar c);
bool IsDigit(QChar c);
// An ICD-10 code as the stage editor accepts it (on the trimmed text): 3 to
// 6 characters, a Latin letter first, a point as the fourth character when
// there is one, digits everywhere else: A01, A01., A01.23.
bool IsIcdCode(const QString& code);
// The stage's diagnoses are oncological: the main code is an ICD-10 code and
// begins with "C", or begins with "D70" and one of the accompanying codes is
// an ICD-10 code lying between "C00" and "C80" in text order (so C80 counts
// and C80.1 does not).
bool IsOncoDiagnosis(const QString& main, const QString& c1, const QString& c2, const QString& c3);

// The number of the current card's stage (as stored in "mtl.dbf") whose
// start and end enclose the date text; 0 when the text is empty or no date,
// or when no stage covers the day. The card and date are bound.
int MtlNumberByDate(TData& data, const QString& dateText);
// "первом" .. "пятом" for the stages 1..5, empty for any other.
QString MtlOrdinal(int n);

// The status line of the stage editor's oncology page: "Диагнозы, указанные
// в МТЛ, определены как онкологические" when IsOncoDiagnosis holds, else
// "Стоит отметка подозрение на ЗНО" with the suspicion mark (DS_ONK 1), else
// "Диагнозы в МТЛ не определены как онкологические".
QString MtlOncoStatus(const QString& main, const QString& c1, const QString& c2, const QString& c3, int dsOnk);
// A case may be created for the stage: its diagnoses are oncological and it
// is not marked as only suspected.
bool OncoCaseAllowed(const QString& main, const QString& c1, const QString& c2, const QString& c3, int dsOnk);
