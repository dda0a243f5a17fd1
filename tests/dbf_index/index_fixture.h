// Small tables for the index tests, and the reference order an index must
// give: computed from the records with the code-page collation, not with the
// index code.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/dbf/internal/btreecursor.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/table.h"

namespace fixture {

using namespace dbf;

// One card row; fill writes its members to fields 0 to 4 in the order of cardFields, and id is a
// double so that the rows can hold -4 and 0.5.
struct Person {
  double id;
  QString family, name;
  QDate dr;
  int tip;
};

inline FieldList cardFields() {
  return {FieldDef::numeric("ID", 10, 0), FieldDef::character("FAMILY", 20), FieldDef::character("NAME", 15),
          FieldDef::date("DR"), FieldDef::numeric("TIP", 1)};
}

// Eight rows: two families differ only in case, ids 5 and 3 each appear twice so unique tags keep
// only the first holder, one name is empty and record 4 has no valid date.
inline std::vector<Person> people() {
  return {
      {5, QStringLiteral("Щукина"), QStringLiteral("Анна"), QDate(1970, 5, 1), 1},
      {3, QStringLiteral("иванов"), QStringLiteral("Пётр"), QDate(1985, 1, 2), 2},
      {12, QStringLiteral("Ёлкин"), QStringLiteral("Иван"), QDate(1999, 12, 31), 1},
      {-4, QStringLiteral("ИВАНОВ"), QStringLiteral("Борис"), QDate(), 3},
      {5, QStringLiteral("Абрамов"), QStringLiteral("Яков"), QDate(1950, 7, 7), 2},
      {100, QStringLiteral("Smith"), QStringLiteral("John"), QDate(2001, 2, 3), 1},
      {0.5, QStringLiteral("Яковлева"), QStringLiteral("ёлка"), QDate(1970, 5, 1), 2},
      {3, QStringLiteral("Жуков"), QStringLiteral(""), QDate(1944, 6, 6), 3},
  };
}

// Field numbers follow cardFields; changing the order of either means changing the other.
inline void fill(Record& r, const Person& p) {
  r.setNumber(0, p.id);
  r.setText(1, p.family);
  r.setText(2, p.name);
  r.setDate(3, p.dr);
  r.setNumber(4, p.tip);
}

// On a failed create it records a test failure and returns nullptr. One record is reused for every
// append, which works because fill overwrites all five fields each time.
inline std::unique_ptr<Table> makeTable(const QString& path, const std::vector<Person>& rows) {
  auto t = Table::create(path, cardFields());
  EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
  if (!t.ok()) return nullptr;
  Record r = t.value()->blankRecord();
  for (const Person& p : rows) {
    fill(r, p);
    EXPECT_TRUE(t.value()->append(r).ok());
  }
  EXPECT_TRUE(t.value()->flush().ok());
  return std::move(t.value());
}

// The old handle is closed before the open, so the reopen is the only holder and an exclusive open
// can succeed. The caller's pointer is left null either way.
inline std::unique_ptr<Table> reopen(std::unique_ptr<Table>& t, bool exclusive = false) {
  const QString path = t->path();
  t.reset();
  OpenOptions o;
  o.exclusive = exclusive;
  auto r = Table::open(path, o);
  EXPECT_TRUE(r.ok()) << r.status().message().toStdString();
  return r.ok() ? std::move(r.value()) : nullptr;
}

// Record numbers in cursor order; the result is empty when first() finds nothing.
inline std::vector<uint32_t> walk(IndexCursor c) {
  std::vector<uint32_t> out;
  for (bool ok = c.first(); ok; ok = c.next()) out.push_back(c.recno());
  return out;
}

// Record numbers in the order the tag must give them: less(a, b) orders two
// records by key (ties by record number); unique keeps the first of each key.
inline std::vector<uint32_t> expected(Table& t, const std::function<int(const Record&, const Record&)>& cmp,
                                      bool unique = false) {
  std::vector<std::pair<uint32_t, Record>> recs;
  for (uint32_t n = 1; n <= t.recordCount(); ++n) {
    Record r;
    EXPECT_TRUE(t.read(n, r).ok());
    recs.emplace_back(n, r);
  }
  // stable_sort keeps records with equal keys in record-number order, which gives the tie rule.
  std::stable_sort(recs.begin(), recs.end(), [&](auto& a, auto& b) { return cmp(a.second, b.second) < 0; });
  std::vector<uint32_t> out;
  for (size_t i = 0; i < recs.size(); ++i) {
    // After sorting, equal keys sit next to each other, so skipping a record equal to its
    // predecessor keeps the lowest record number of each key.
    if (unique && i > 0 && cmp(recs[i - 1].second, recs[i].second) == 0) continue;
    out.push_back(recs[i].first);
  }
  return out;
}

inline int byNumber(const Record& a, const Record& b, int field) {
  // Blank numbers count as 0, so they tie with a real zero.
  const double x = a.number(field).value_or(0), y = b.number(field).value_or(0);
  return x < y ? -1 : (x > y ? 1 : 0);
}
inline int byDate(const Record& a, const Record& b, int field) {
  // Invalid dates count as day 0 and sort before every valid date.
  const qint64 x = a.date(field).isValid() ? a.date(field).toJulianDay() : 0;
  const qint64 y = b.date(field).isValid() ? b.date(field).toJulianDay() : 0;
  return x < y ? -1 : (x > y ? 1 : 0);
}
inline int byText(const QString& a, const QString& b) { return compareRu(a, b); }

}  // namespace fixture
