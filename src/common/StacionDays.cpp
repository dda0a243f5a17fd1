// Bed-days of a stay and the days off of the holiday handbook.
#include "common/StacionDays.h"

#include <QRegularExpression>
#include <QTime>
#include <set>

#include "database/DataModul.h"
#include "platform/dataset/dataset.h"

namespace {

// A time of day "H:MM" or "H:MM:SS"; nothing for any other text.
std::optional<QTime> timeOf(const QString& text) {
  const QString t = text.trimmed();
  for (const char* format : {"H:mm", "H:mm:ss", "HH:mm", "HH:mm:ss"}) {
    const QTime time = QTime::fromString(t, QString::fromLatin1(format));
    if (time.isValid()) return time;
  }
  return std::nullopt;
}

bool isSunday(const QDate& d) { return d.dayOfWeek() == Qt::Sunday; }

// Every date of a row within the years of the stay.
template <typename F>
void eachDate(const THolidayRow& row, const QDate& from, const QDate& to, F&& f) {
  for (int y = from.year(); y <= to.year(); ++y)
    if (const std::optional<QDate> d = TStacDays::DateInYear(row.Data, y)) f(*d);
}

}  // namespace

std::optional<QDate> TStacDays::DateInYear(const QString& DayMonth, int y) {
  static const QRegularExpression form(QStringLiteral("^(\\d{1,2})[./-](\\d{1,2})$"));
  const QRegularExpressionMatch m = form.match(DayMonth.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QDate d(y, m.captured(2).toInt(), m.captured(1).toInt());
  if (!d.isValid()) return std::nullopt;
  return d;
}

int TStacDays::In_Day(const QDate& A, const QDate& B) {
  if (!A.isValid() || !B.isValid()) return 0;
  // The first Sunday after A (a Sunday A gives the next one).
  const QDate first = A.addDays(isSunday(A) ? 7 : 7 - A.dayOfWeek());
  if (first > B) return 0;
  return int(first.daysTo(B) / 7) + 1;
}

int TStacDays::In_Day_Kalc(const QString& DayMonth, const QDate& A, const QDate& B) {
  if (!A.isValid() || !B.isValid()) return 0;
  int n = 0;
  for (int y = A.year(); y <= B.year(); ++y)
    if (const std::optional<QDate> d = DateInYear(DayMonth, y); d && A < *d && *d < B) ++n;
  return n;
}

bool TStacDays::Free_Day(const QDate& X, const THolidays& holidays) {
  if (!X.isValid()) return false;
  bool off = isSunday(X);
  for (const THolidayRow& row : holidays)
    if (DateInYear(row.Data, X.year()) == X) off = row.Ident == 1;
  return off;
}

int TStacDays::Day_Kalc(const QString& OutTime, const QString& InTime, const QDate& OutDate,
                        const QDate& InDate, int Mode, int TipStac, const THolidays& holidays) {
  const QDate floor(1900, 1, 1);
  if (!OutDate.isValid() || !InDate.isValid() || OutDate <= floor || InDate <= floor) return 0;
  // A discharge before the admission is no stay at all.
  if (OutDate < InDate) return 0;
  int d = 0;
  if (OutDate > InDate) {
    d = int(InDate.daysTo(OutDate));
  } else if (TipStac <= 1 && OutTime.trimmed().size() > 1 && InTime.trimmed().size() > 1) {
    // A short stay of the 24-hour kind counts one day from half an hour on;
    // a day hospital counts its day below, whatever the hours.
    const std::optional<QTime> out = timeOf(OutTime), in = timeOf(InTime);
    if (out && in) {
      const int minutes = std::abs(in->secsTo(*out)) / 60;
      if (minutes / 60 > 0 || minutes % 60 >= 30) d = 1;
    }
  }
  if (TipStac <= 1) return d;
  if (Mode == 1) {
    // Each day off once: Sundays after the admission up to the discharge,
    // holidays strictly inside; a working-day row gives back a Sunday.
    std::set<QDate> holidaysOff, sundaysBack;
    for (const THolidayRow& row : holidays) {
      eachDate(row, InDate, OutDate, [&](const QDate& day) {
        if (row.Ident == 1 && InDate < day && day < OutDate && !isSunday(day)) holidaysOff.insert(day);
        if (row.Ident == 2 && InDate < day && day <= OutDate && isSunday(day)) sundaysBack.insert(day);
      });
    }
    d -= In_Day(InDate, OutDate) + int(holidaysOff.size()) - int(sundaysBack.size());
  }
  return d + 1;
}

THolidays TStacDays::HolidayRows(ds::Dataset& holiday) {
  THolidays rows;
  if (!holiday.Active()) return rows;
  const ds::Field* data = holiday.FindField(QStringLiteral("DATA"));
  const ds::Field* ident = holiday.FindField(QStringLiteral("IDENT"));
  if (!data) return rows;
  const int n = holiday.rowCount();
  rows.reserve(size_t(n));
  for (int i = 0; i < n; ++i)
    rows.push_back({holiday.rowValue(i, data).toString(), ident ? holiday.rowValue(i, ident).toInt() : 1});
  return rows;
}

int TStacDays::Day_Kalc(const QString& OutTime, const QString& InTime, const QDate& OutDate,
                        const QDate& InDate, int Mode, int TipStac) {
  return Day_Kalc(OutTime, InTime, OutDate, InDate, Mode, TipStac,
                  Data ? HolidayRows(Data->Holiday) : THolidays{});
}

bool TStacDays::Free_Day(const QDate& X) {
  return Free_Day(X, Data ? HolidayRows(Data->Holiday) : THolidays{});
}

void TStacDays::Install(TData& data) {
  data.DayKalc = [&data](const QString& outTime, const QString& inTime, const QDate& outDate,
                         const QDate& inDate, int mode, int tipStac) {
    // The handbook is read only where it matters: a day hospital in mode 1.
    const THolidays rows = tipStac > 1 && mode == 1 ? HolidayRows(data.Holiday) : THolidays{};
    return double(Day_Kalc(outTime, inTime, outDate, inDate, mode, tipStac, rows));
  };
}
