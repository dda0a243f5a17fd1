// The daily bed census ("ежедневка") without its window.
//
// A sheet is the census of one department, one day and one type of stay: a
// row per bed profile of "ToDay.dbf" (keys T_DAY, OTDELENIE, TIP_STAC,
// KOIKI; counts N1 to N15). TCensus opens a sheet into the data module's
// cached query ToDayQuery, saves it into "ToDay.dbf", and answers the
// commands that move from one sheet to another. It works on the data
// module's datasets: ToDayQuery (the sheet), ToDay (the table, which it
// orders by department, type, profile and day while it lives), Nastro (the
// profiles of a department) and the spare query Query6. Every statement
// takes its values as bound parameters.
//
// Carrying over: a sheet starts with N3 (patients at the start of the day)
// equal to the previous day's end-of-day census N3 + N4 + N9 - N10 - N11 -
// N15 and with N1 (beds) equal to the previous day's N1, from the first row
// of the previous day for the same department, type and profile. Saving a
// day passes the change of each profile's end-of-day census on to N3 of
// every later day of that department, type and profile, when the next day
// has a row for it; without a row for the next day nothing later changes.
//
// Failures: OpenDay and the commands raise what the tables raise (the
// caller shows it). SaveDay checks every row before it writes anything; a
// row that cannot be saved stops it with a message naming the day and the
// profile. A write that fails halfway leaves the profiles saved before it
// saved (saved again they change nothing, as the shift is taken against
// the stored census) and puts back what was written for the failing profile.
// Single-threaded, like the data module.
#pragma once

#include <QDate>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class TData;
namespace ds {
class Query;
}

namespace reports {

// A column of the census grids: the field, its title (levels parted by
// "|"), whether the grid lets it be edited.
struct CensusColumn {
  QString field;
  QString title;
  bool readOnly = false;
};
// The columns of the grid of a type of stay: the 24-hour stay (1) has its
// own titles and the transfer columns, the other types fewer columns.
std::vector<CensusColumn> CensusColumns(int tipStac);

// The active departments (DETECT true) in the order of their code.
struct CensusDepartment {
  int code = 0;
  QString name;
};
std::vector<CensusDepartment> CensusDepartments(TData& data);
// The item to select for a saved department code: its place in the list, or
// the first item when the code is 0 or no longer among the active
// departments; -1 for an empty list.
int CensusChoiceIndex(const std::vector<CensusDepartment>& list, int savedCode);

// The department and date kept in harvel.ini, section "ToDay" ("Otdel" as
// text, "0" when none was chosen; "Data" as a date). A damaged file reads
// as these defaults; a missing or unreadable date gives today. A file that
// cannot be opened at all raises EDataFileError.
struct CensusChoice {
  int otdel = 0;
  QDate day;
};
CensusChoice ReadCensusChoice(const QString& iniFile, const QDate& today);
void WriteCensusChoice(const QString& iniFile, const CensusChoice& choice);

class TCensus {
 public:
  explicit TCensus(TData& data);
  ~TCensus();
  TCensus(const TCensus&) = delete;
  TCensus& operator=(const TCensus&) = delete;

  // Opens the sheet of the day (see the header comment): the stored rows,
  // a row for each profile of the department in nastr.dbf that has none,
  // N3 and N1 carried over. The carried values are no edit: the data
  // module's hook for edits does not run while the sheet opens.
  void OpenDay(const QDate& day, int otdel, int tipStac);
  // Closes the sheet, dropping what was not saved.
  void CloseSheet();
  bool IsOpen() const;
  QDate Day() const { return day_; }
  int Otdel() const { return otdel_; }
  int TipStac() const { return tipStac_; }

  // Whether "ToDay.dbf" holds a row of that day for the sheet's department
  // and type.
  bool HasDay(const QDate& day);

  // Writes every row of the sheet (see the header comment). False with
  // *error set when nothing or not everything could be saved.
  bool SaveDay(QString* error);

  // The day "Новая ежедневка" opens for the sheet's department and type: the
  // day after the latest stored one when that is later than 01.01.2000,
  // nothing when it is not; the day after the sheet's own day when the
  // department and type have no rows at all.
  std::optional<QDate> NewDay();

  // Deletes every row of the sheet's department and type dated after the
  // sheet's day; the number of rows deleted.
  qint64 DeleteLater();

 private:
  void orderTable();
  // The spare query Query6 with the statement, the sheet's department and
  // type bound.
  ds::Query& departmentQuery(const QString& sql);

  TData& data_;
  QString savedOrder_;
  bool ordered_ = false;
  QDate day_;
  int otdel_ = 0;
  int tipStac_ = 0;
  bool open_ = false;
};

}  // namespace reports
