// An equality or range on a number or date column is checked by the table
// while it reads (records that cannot meet it are not returned): the rows
// are those of the same comparison made an expression, "(COL op :v) = 1",
// which SQLite alone evaluates, whatever the value (an integer, a real, a
// text, NULL, a date), for blank, negative and fractional values, through a
// scan and through a tag's list.
#include "fixture.h"
#include "render.h"

#include "platform/sql/connection.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace sql {
namespace {

using dbf::FieldDef;

TEST(ChecksWhileReading, FindTheRowsOfTheComparisonSqliteEvaluates) {
  QTemporaryDir dir;
  const QVariant blank;
  std::vector<testing::Row> rows;
  const QVariantList amounts = {0, 2.5, -0.01, 100000.0, blank, 3, 2.49, -7};
  const QVariantList counts = {5, blank, 0, -3, 9999, 5, 2, 1};
  const QVariantList rates = {2.5, 0.001, blank, -2.5, 3, 1e6, 2.4999, 0};
  const QVariantList days = {QDate(2024, 1, 31), blank, QDate(2024, 2, 1), QDate(1999, 12, 31), QDate(2024, 1, 1),
                             QDate(2024, 2, 29), QDate(2030, 6, 1), blank};
  for (int i = 0; i < 40; ++i)
    rows.push_back({i + 1, i % 3, amounts[i % 8], counts[(i + 3) % 8], rates[(i + 5) % 8], days[(i + 1) % 8]});
  testing::writeTable(dir.path(), "t.dbf",
                      {FieldDef::numeric("ID", 5), FieldDef::numeric("KIND", 2), FieldDef::numeric("AMOUNT", 9, 2),
                       FieldDef::numeric("COUNTN", 4), FieldDef{"RATE", dbf::FieldType::Float, 12, 4}, FieldDef::date("DAY")},
                      rows);
  Connection conn(dir.path());
  ASSERT_TRUE(conn.execute("create index KIND on t (KIND)").ok());
  ASSERT_TRUE(conn.execute("delete from t where ID in (4, 17)").ok());

  const QVariantList values = {0,   3,     -7,    5,     2.5,  2.49, -0.01,      1e6,  QVariant(qlonglong(1) << 60),
                               "3", "2.5", "abc", blank, QDate(2024, 1, 31), QDate(2024, 2, 1), "31.01.2024"};
  int checked = 0;
  for (const char* column : {"AMOUNT", "COUNTN", "RATE", "DAY", "ID"}) {
    for (const char* op : {"=", "<", "<=", ">", ">=", "<>"}) {
      for (const char* where : {"", "KIND = 1 and "}) {
        const QString cmp = QStringLiteral("%1 %2 :v").arg(QLatin1String(column), QLatin1String(op));
        auto ours = conn.prepare(QStringLiteral("select ID from t where %1%2").arg(QLatin1String(where), cmp));
        auto theirs = conn.prepare(QStringLiteral("select ID from t where %1(%2) = 1").arg(QLatin1String(where), cmp));
        ASSERT_TRUE(ours.ok() && theirs.ok()) << cmp.toStdString();
        if (QLatin1String(op) != QLatin1String("<>") && QLatin1String(column) != QLatin1String("ID")) {
          const QString plan = ours.value()->plan().value();
          EXPECT_TRUE(plan.contains(";;")) << plan.toStdString();
          ++checked;
        }
        for (const QVariant& v : values) {
          const bool boundOurs = ours.value()->bind("v", v).ok();
          ASSERT_EQ(boundOurs, theirs.value()->bind("v", v).ok()) << cmp.toStdString();
          if (!boundOurs) continue;
          ours.value()->reset();
          theirs.value()->reset();
          EXPECT_EQ(testing::fetchAll(*ours.value()), testing::fetchAll(*theirs.value()))
              << where << cmp.toStdString() << " v=" << v.toString().toStdString();
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
  // An IN is left to SQLite: one walk, in the order of the records.
  auto in = conn.prepare("select ID from t where AMOUNT in (3, 2.5, -7)");
  ASSERT_TRUE(in.ok());
  EXPECT_FALSE(in.value()->plan().value().contains(";;"));
  EXPECT_EQ(testing::fetchAll(*in.value()), QStringList({"2", "6", "8", "10", "14", "16", "18", "22", "24", "26",
                                                         "30", "32", "34", "38", "40"}));
}

}  // namespace
}  // namespace sql
