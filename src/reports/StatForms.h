// The statistical forms No. 14, No. 30 and No. 14-DS, without their window.
//
// Form No. 14 (24-hour stay) is written into a workbook made from our own
// template "Sprav/F14.xltx" of the program's folder: the template's column 3
// of rows 9 to 221 holds each row's ICD-10 code list, its column 4 of rows
// 253 to 322 each row's code of "F4000.dbf"; the counts go into the cells of
// those rows. A count of 0 leaves the template's cell as it was.
//
// Forms No. 30 and No. 14-DS are drawn on a sheet by the rule engine
// (Form_zapoln) over the rule tables "strings.DBF" (which dataset feeds
// which sheet row, with a code list), "zapoln.dbf" (per row: a column, a
// condition and an increment, formulas with the record's fields in square
// brackets) and the layout "Forms.dbf" (Show_Header).
//
// Failures raise FormError with a Russian message naming the table and row
// at fault (a rule that does not parse, a placeholder of a field the dataset
// lacks, an increment that is not a number, a count cell holding text) or
// the file (a missing template). The caller builds on a sheet of its own and
// shows it only when the build ended, so a form is never shown half-filled.
// A cancelled build raises ds::EAbort through the long job it was given.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

class TData;

namespace ds {
class Dataset;
}
namespace sheet {
class Sheet;
}
namespace ui {
class LongJob;
}
namespace workbook {
class Workbook;
}

namespace reports {

class FormError : public std::runtime_error {
 public:
  explicit FormError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// The rule tables a form reads ("F4000.dbf"; "Forms.dbf", "strings.DBF",
// "zapoln.dbf"), checked before it is built: a table cut short (its header
// counts more records than the file holds whole) or without a column the
// form reads raises FormError naming the table (and the column), so a
// damaged table never builds a form with rows missing.
void CheckRuleTables(TData& data, const QStringList& fileNames);


// Full years between birth and date: 0 in the same calendar year, negative
// for a date in an earlier year.
int FullYears(const QDate& birth, const QDate& date);
// Days of a stay: 0 when admission is after discharge, 1 on the same day.
int BedDays(const QDate& admission, const QDate& discharge);
// Whether id is among the deaths already counted in a row.
bool FindWordId(const std::vector<qint64>& list, qint64 id);

// Does the code fall into the list of codes and ranges ("A00-B99, J12")?
// An empty list takes every code. Ranges of whole numbers compare as
// numbers, others by the first characters of the code.
bool MKB_Test(const QString& code, const QString& list);

// The SQL condition of a row of table 2000 from its ICD-10 code list, and
// of a row of table 4000 from its operation codes. The operation codes are
// numbers and stand in the SQL as they are: an item that is not a whole
// number raises FormError (a code list is data and never becomes SQL text).
QString DiagnosisCondition(const QString& list);
QString OperationCondition(const QString& list, const QString& where);

// The date text the forms put into their SQL (dd.mm.yyyy).
QString DateText(const QDate& d);


// The rule engine for one dataset: every record against the rows of
// Strings as filtered now, each row's fill rules from Zapoln. byProfile
// keys card records by PROFILE instead of STAC_DIAG.
void Form_zapoln(TData& data, sheet::Sheet& sheet, ds::Dataset& records, bool byProfile,
                 ui::LongJob* job = nullptr);

// Draws the layout of form number (30 or 141) from Forms as filtered now.
void Show_Header(TData& data, sheet::Sheet& sheet, int number);

// Builds form No. 30 or No. 14-DS for the period on an empty sheet.
void BuildForm30(TData& data, sheet::Sheet& sheet, const QDate& start, const QDate& end,
                 ui::LongJob* job = nullptr);
void BuildForm141(TData& data, sheet::Sheet& sheet, const QDate& start, const QDate& end,
                  ui::LongJob* job = nullptr);

// Fills form No. 14 for the period into a workbook opened from the template.
void BuildForm14(TData& data, workbook::Workbook& book, const QDate& start, const QDate& end,
                 ui::LongJob* job = nullptr);

// The template of form No. 14 beside the program: programFolder/Sprav/F14.xltx.
QString Form14Template(const QString& programFolder);

}  // namespace reports
