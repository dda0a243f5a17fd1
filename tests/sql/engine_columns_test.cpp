// A statement reads of each record only the columns it uses: whatever the
// columns, the plan (a scan, a tag's list, one rowid) and the records marked
// deleted on the way, the rows are those of a whole read of every record;
// a write through the table in the middle of a walk shows in the records
// the walk has not reached yet.
#include "fixture.h"
#include "render.h"

#include "platform/dbf/table.h"
#include "platform/sql/connection.h"

#include <gtest/gtest.h>

namespace sql {
namespace {

using dbf::FieldDef;

// 3000 records of a wide record (more than a read-ahead chunk holds), the
// fields far apart, every seventh record marked deleted.
class Columns : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<testing::Row> rows;
    for (int i = 1; i <= kRecords; ++i)
      rows.push_back({i, i % 10, QStringLiteral("Фамилия%1").arg(i), QString(), QDate(2024, 1, 1).addDays(i % 60),
                      QString(), i * 3});
    testing::writeTable(dir.path(), "wide.dbf",
                        {FieldDef::numeric("ID", 10), FieldDef::numeric("KIND", 2), FieldDef::character("FAMILY", 40),
                         FieldDef::character("FILL1", 250), FieldDef::date("DAY"), FieldDef::character("FILL2", 250),
                         FieldDef::numeric("LAST", 10)},
                        rows);
    conn = std::make_unique<Connection>(dir.path());
    auto made = conn->execute("create index KIND on wide (KIND)");
    ASSERT_TRUE(made.ok()) << made.status().message().toStdString();
    table = dbf::openShared(dir.filePath("wide.dbf")).value();
    for (uint32_t r = 7; r <= kRecords; r += 7) ASSERT_TRUE(table->setDeleted(r, true).ok());
    ASSERT_TRUE(table->flush().ok());
  }

  QStringList rows(const QString& text) {
    auto st = conn->prepare(text);
    EXPECT_TRUE(st.ok()) << st.status().message().toStdString();
    if (!st.ok()) return {};
    return testing::fetchAll(*st.value());
  }

  // The same rows made from whole records read by the table engine.
  QStringList expected(const std::function<bool(int id, int kind)>& keep,
                       const std::function<QString(const dbf::Record&)>& row) {
    QStringList out;
    dbf::Record rec;
    for (uint32_t r = 1; r <= table->recordCount(); ++r) {
      EXPECT_TRUE(table->read(r, rec).ok());
      if (rec.deleted()) continue;
      if (keep(int(*rec.integer(0)), int(*rec.integer(1)))) out << row(rec);
    }
    return out;
  }

  static constexpr int kRecords = 3000;
  QTemporaryDir dir;
  std::shared_ptr<dbf::Table> table;
  std::unique_ptr<Connection> conn;
};

TEST_F(Columns, AnySetOfColumnsReadsAsTheWholeRecords) {
  auto all = [](int, int) { return true; };
  auto id = [](const dbf::Record& r) { return QString::number(*r.integer(0)); };
  auto idFamily = [](const dbf::Record& r) { return QString::number(*r.integer(0)) + "|" + r.text(2); };
  auto lastOnly = [](const dbf::Record& r) { return QString::number(*r.integer(6)); };
  auto kindDayLast = [](const dbf::Record& r) {
    return QString::number(*r.integer(1)) + "|" + r.date(4).toString(Qt::ISODate) + "|" + QString::number(*r.integer(6));
  };
  const auto kind3 = [](int, int k) { return k == 3; };
  EXPECT_EQ(rows("select id from wide"), expected(all, id));
  EXPECT_EQ(rows("select last from wide"), expected(all, lastOnly));
  EXPECT_EQ(rows("select id, family from wide where kind = 3"), expected(kind3, idFamily));
  EXPECT_EQ(rows("select kind, day, last from wide where kind = 3"), expected(kind3, kindDayLast));
  EXPECT_EQ(rows("select id from wide where upper(family) like 'ФАМИЛИЯ1%' and kind = 3"),
            expected([](int i, int k) { return k == 3 && QString::number(i).startsWith('1'); }, id));
  EXPECT_EQ(rows("select last from wide where rowid = 2999"), QStringList{"8997"});
  EXPECT_EQ(rows("select last from wide where rowid = 2996"), QStringList{}) << "record 2996 is marked deleted";
  // Every column: the whole record.
  const QStringList whole = rows("select * from wide where kind = 5");
  ASSERT_EQ(whole.size(), expected([](int, int k) { return k == 5; }, id).size());
  EXPECT_TRUE(whole.front().startsWith("5|5|Фамилия5|")) << whole.front().toStdString();
}

TEST_F(Columns, AWriteInTheMiddleOfAWalkShowsInTheRecordsAhead) {
  int mark = -5;
  for (const char* text : {"select id, last from wide", "select id, last from wide where kind = 1"}) {
    --mark;
    auto st = conn->prepare(text);
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st.value()->next().value());
    const int first = st.value()->value(0).toInt();
    // Records ahead of the walk, in the read-ahead already: one changed, one
    // marked deleted, through the table the statement reads.
    const uint32_t changed = uint32_t(first + 10), gone = uint32_t(first + 40);
    dbf::Record rec;
    ASSERT_TRUE(table->read(changed, rec).ok());
    ASSERT_TRUE(rec.setNumber(6, mark));
    ASSERT_TRUE(table->update(changed, rec).ok());
    ASSERT_TRUE(table->setDeleted(gone, true).ok());
    bool sawChanged = false;
    while (st.value()->next().value()) {
      const uint32_t at = uint32_t(st.value()->value(0).toInt());
      EXPECT_NE(at, gone) << text;
      if (at == changed) {
        sawChanged = true;
        EXPECT_EQ(st.value()->value(1).toInt(), mark) << text;
      }
    }
    EXPECT_TRUE(sawChanged) << text;
    ASSERT_TRUE(table->setDeleted(gone, false).ok());
  }
}

}  // namespace
}  // namespace sql
