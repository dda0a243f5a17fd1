// The dated handbook rule and the query conditions that carry it.
#include "DataModul.h"

#include "platform/dbf/codepage.h"

// A missing begin, or a day before the begin, is never valid. Otherwise the day is valid with no
// end, on or before the end, or when the begin lies after the end, because a reversed interval
// reads as open. So with begin 01.01.2020, end 31.12.2019 and day 05.05.2021 the result is true.
bool ValidOnDate(const QDate& begin, const QDate& end, const QDate& day) {
  if (!begin.isValid() || day < begin) return false;
  return !end.isValid() || day <= end || begin > end;
}

// This is the SQL form of ValidOnDate. A blank date text gives no condition, and the date is put
// in double quotes.
QString DatedIntervalMacro(const QString& dateText) {
  const QString d = dateText.trimmed();
  if (d.isEmpty()) return {};
  return QStringLiteral(" and ((\"%1\") >= datebeg) and (((\"%1\") <= dateend) or (dateend is null) or (datebeg > dateend))")
      .arg(d);
}

// A value that is only blanks adds no condition. Exact conditions compare without regard to case.
// Otherwise the given value must start with the column's text, so a column "A1" matches the value
// "A12".
QString DatedCustomMacro(const std::vector<DatedCondition>& conditions) {
  QString out;
  for (const auto& c : conditions) {
    QString bare = c.value;
    bare.remove(' ');
    if (bare.isEmpty()) continue;
    if (c.exact)
      out += QStringLiteral(" and (upper(%1) = upper(\"%2\"))").arg(c.field, c.value);
    else
      out += QStringLiteral(" and (upper(\"%1\") like upper(%2||\"%\"))").arg(c.value, c.field);
  }
  return out;
}

// The table is closed first so the new filter and its captured copies of day and conditions hold
// from the reopen. An invalid day skips the date rule. Matching stops at the first condition that
// fails.
void OpenDated(ds::Table& handbook, const QDate& day, const std::vector<DatedCondition>& conditions) {
  handbook.Close();
  handbook.OnFilterRecord = [day, conditions](ds::Dataset& d, bool& accept) {
    accept = true;
    if (day.isValid()) accept = ValidOnDate(d.FieldByName("DATEBEG")->AsDate(), d.FieldByName("DATEEND")->AsDate(), day);
    for (const auto& c : conditions) {
      if (!accept) return;
      QString bare = c.value;
      bare.remove(' ');
      if (bare.isEmpty()) continue;
      const QString field = dbf::upperRu(d.FieldByName(c.field)->AsString().trimmed());
      const QString value = dbf::upperRu(c.value.trimmed());
      accept = c.exact ? field == value : value.startsWith(field);
    }
  };
  handbook.SetFiltered(true);
  handbook.Open();
}
