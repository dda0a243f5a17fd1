// Bed-days of a stay and the days off of the holiday handbook: the
// class-level routines of the card editor (TStac derives them: TStac::Day_Kalc
// and its helpers).
//
// They use no window and no state of a card: only their arguments and the
// rows of the holiday handbook "holiday.DBF" (DATA "dd.mm", IDENT 1 a
// holiday, 2 a working day on a weekend), so the data module counts bed-days
// in its calculated fields whether or not a card editor is open (main.cpp
// installs Day_Kalc into Data->DayKalc through Install).
//
// Day_Kalc, whole days:
//   - 0 when either date is empty or not after 01.01.1900, and 0 when the
//     discharge lies before the admission (a card the validation refuses);
//   - discharge after admission: the days between the two dates;
//   - the same day, 24-hour stay: 1 when both times are given (longer than
//     one character once trimmed) and lie 30 minutes or more apart, else 0;
//     a time text that is no time counts as not given;
//   - a day hospital or hospital at home (the card's own type of stay above
//     1): in mode 1 the days off within the stay are taken off, then one day
//     is added (the admission day counts). A day off is taken off once: a
//     Sunday after the admission day up to and including the discharge day,
//     or a holiday row's date strictly between admission and discharge. A
//     working-day row adds a day back only when it falls on such a Sunday
//     (a working Saturday was never taken off). Rows whose DATA is no date in
//     a year of the stay (29.02 in a common year, a typing error) are passed
//     over for that year.
//
// In_Day, In_Day_Kalc and Free_Day are the helpers the card editor's date
// checks use; their rules are written at each.
#pragma once

#include <QDate>
#include <QString>
#include <optional>
#include <vector>

namespace ds {
class Dataset;
}
class TData;

// One row of the holiday handbook.
struct THolidayRow {
  QString Data;   // "dd.mm"
  int Ident = 0;  // 1 holiday, 2 working day on a weekend
};
using THolidays = std::vector<THolidayRow>;

class TStacDays {
 public:
  // Bed-days of a stay (see the header comment).
  static int Day_Kalc(const QString& OutTime, const QString& InTime, const QDate& OutDate,
                      const QDate& InDate, int Mode, int TipStac, const THolidays& holidays);
  // The same over the holiday handbook of the program's data module (none
  // while it is closed).
  static int Day_Kalc(const QString& OutTime, const QString& InTime, const QDate& OutDate,
                      const QDate& InDate, int Mode, int TipStac);
  // The number of Sundays D with A < D <= B.
  static int In_Day(const QDate& A, const QDate& B);
  // The number of years y from the year of A to the year of B for which the
  // date DayMonth of year y lies strictly between A and B; a year in which
  // DayMonth is no date counts nothing.
  static int In_Day_Kalc(const QString& DayMonth, const QDate& A, const QDate& B);
  // Whether X is a day off: a Sunday, unless a row of its date says
  // otherwise (IDENT 1 a day off, any other a working day; the last matching
  // row in stored order decides).
  static bool Free_Day(const QDate& X, const THolidays& holidays);
  static bool Free_Day(const QDate& X);

  // The date DayMonth ("dd.mm", blanks around it allowed) in year y, or
  // nothing when it is no date that year.
  static std::optional<QDate> DateInYear(const QString& DayMonth, int y);
  // The rows of an open holiday handbook in stored order, read without
  // moving its current record (a window may show it); none when it is
  // closed.
  static THolidays HolidayRows(ds::Dataset& holiday);
  // Makes data count bed-days: its DayKalc hook is Day_Kalc over its own
  // holiday handbook, read at each count.
  static void Install(TData& data);
};
