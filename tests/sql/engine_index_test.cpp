// Lookups through the tags of the production index give the rows a scan gives.
#include "fixture.h"
#include "render.h"

#include "platform/dbf/mdxindex.h"
#include "platform/dbf/table.h"
#include "platform/sql/connection.h"

#include <gtest/gtest.h>

namespace sql {
namespace {

using dbf::FieldDef;

// 2000 records: ID and VAL hold the same number (0..99), only ID has a tag;
// DT and DT2 the same date, only DT has a tag.
class Indexed : public ::testing::Test {
 protected:
  // Each value 0..99 of ID and VAL occurs 20 times (2000/100) and each date of DT and DT2 occurs
  // 40 times (2000/50), so a tagged column and its untagged twin pick out the same records for the
  // same condition.
  void SetUp() override {
    std::vector<testing::Row> rows;
    for (int i = 0; i < 2000; ++i) {
      const QDate day = QDate(2024, 1, 1).addDays(i % 50);
      rows.push_back({i % 100, i % 100, day, day, QStringLiteral("Имя%1").arg(i % 7)});
    }
    testing::writeTable(dir.path(), "big.dbf",
                        {FieldDef::numeric("ID", 10), FieldDef::numeric("VAL", 10), FieldDef::date("DT"), FieldDef::date("DT2"),
                         FieldDef::character("NAME", 10)},
                        rows);
    conn = std::make_unique<Connection>(dir.path());
    // The table is named once plainly and once as a quoted file name, and both must reach big.dbf.
    // VAL and DT2 get no tag, so conditions on them always scan.
    for (const char* ddl : {"create index ID on big (ID)", "create index DT on \"big.dbf\" (DT)", "create index NAME on big (NAME)"}) {
      auto r = conn->execute(ddl);
      ASSERT_TRUE(r.ok()) << r.status().message().toStdString();
    }
  }

  // Prepares, fetches every row and joins the rows with commas. If prepare fails, the failure is
  // recorded and an empty string is returned, so the comparison fails instead of dereferencing a
  // bad statement.
  QString one(const QString& text) {
    auto st = conn->prepare(text);
    EXPECT_TRUE(st.ok()) << st.status().message().toStdString();
    if (!st.ok()) return {};
    return testing::fetchAll(*st.value()).join(',');
  }
  // Gives the plan text of the prepared statement, which the tests search for a tag's name to see
  // whether the tag answers the condition.
  QString plan(const QString& text) {
    auto st = conn->prepare(text);
    EXPECT_TRUE(st.ok());
    return st.ok() ? st.value()->plan().value() : QString();
  }

  QTemporaryDir dir;
  std::unique_ptr<Connection> conn;
};

// Each condition on a tagged column is run beside the same condition on its untagged twin. count
// and sum together catch missing rows as well as wrong ones. The cases include values no record
// holds (7.5, -1, a text from trim) and a number given as text.
TEST_F(Indexed, ConditionsOnTaggedColumnsMatchTheScan) {
  struct Case {
    const char* tagged;
    const char* scanned;
  } cases[] = {
      {"id = 7", "val = 7"},
      {"id = '7'", "val = '7'"},
      {"id = 7.5", "val = 7.5"},
      {"id > 10 and id <= 20", "val > 10 and val <= 20"},
      {"id < 5", "val < 5"},
      {"id >= 95", "val >= 95"},
      {"id between 40 and 41", "val between 40 and 41"},
      {"id = -1", "val = -1"},
      {"id = trim('x')", "val = trim('x')"},
      {"dt = '05.01.2024'", "dt2 = '05.01.2024'"},
      {"dt between \"01.02.2024\" and \"10.02.2024\"", "dt2 between \"01.02.2024\" and \"10.02.2024\""},
      {"dt > '15.02.2024'", "dt2 > '15.02.2024'"},
  };
  for (const Case& c : cases) {
    const QString tagged = one(QStringLiteral("select count(*), sum(val) from big where ") + c.tagged);
    EXPECT_EQ(tagged, one(QStringLiteral("select count(*), sum(val) from big where ") + c.scanned)) << c.tagged;
  }
  // One absolute count, so that both sides cannot agree on a wrong answer: 20 records have ID 7.
  EXPECT_EQ(one("select count(*) from big where id = 7"), "20");
}

TEST_F(Indexed, ThePlanUsesTheTagOnlyWhereItMayAnswer) {
  // The parameter is still unbound when the plan is made, and the tag is chosen anyway. On
  // failure, the plan of a literal condition is printed.
  EXPECT_TRUE(plan("select * from big where id = :id").contains("INDEX 2:1|ID")) << plan("select * from big where id = 1").toStdString();
  const QString range = plan("select * from big where dt >= :a and dt <= :b");
  EXPECT_TRUE(range.contains("INDEX 2:6|DT")) << range.toStdString();
  EXPECT_FALSE(plan("select * from big where val = 1").contains("INDEX 2"));
  // Text compares without case; the tag holds bytes, so it is not used.
  EXPECT_FALSE(plan("select * from big where name = 'имя1'").contains("INDEX 2"));
  EXPECT_EQ(one("select count(*) from big where name = 'имя1'"), "286");
}

// The update moves the 20 records with ID 3 to 500, so the tag must drop the old keys and add the
// new ones. The delete then removes the 20 records that the scan on VAL also sees. The insert must
// add keys to both the ID tag and the DT tag.
TEST_F(Indexed, WritesThroughSqlKeepTheTagsInStep) {
  ASSERT_TRUE(conn->execute("update big set id = 500 where val = 3").ok());
  EXPECT_EQ(one("select count(*) from big where id = 500"), "20");
  EXPECT_EQ(one("select count(*) from big where id = 3"), "0");
  ASSERT_TRUE(conn->execute("delete from big where id = 4").ok());
  EXPECT_EQ(one("select count(*) from big where id = 4"), "0");
  EXPECT_EQ(one("select count(*) from big where val = 4"), "0");
  ASSERT_TRUE(conn->execute("insert into big (ID, VAL, DT) values (999, 999, '01.01.2030')").ok());
  EXPECT_EQ(one("select val from big where id = 999"), "999");
  EXPECT_EQ(one("select val from big where dt = '01.01.2030'"), "999");
}

TEST_F(Indexed, DroppedTagLeavesAScanWithTheSameRows) {
  // After the drop, the plan no longer names the tag, but the scan still finds the 20 rows.
  // Dropping a tag that does not exist fails.
  ASSERT_TRUE(conn->execute("drop index big.ID").ok());
  EXPECT_FALSE(plan("select * from big where id = 1").contains("INDEX 2:1|ID"));
  EXPECT_EQ(one("select count(*) from big where id = 7"), "20");
  EXPECT_FALSE(conn->execute("drop index big.NOSUCH").ok());
}

// The tags must still answer after the table's fields change. 40 is the number of records with i %
// 50 == 4, the day 05.01.2024.
TEST_F(Indexed, StructureChangesKeepTheTagsUsable) {
  ASSERT_TRUE(conn->execute("alter table big add extra CHAR(5)").ok());
  ASSERT_TRUE(conn->execute("alter table big drop dt2").ok());
  EXPECT_EQ(one("select count(*) from big where id = 7"), "20");
  EXPECT_EQ(one("select count(*) from big where dt = '05.01.2024'"), "40");
  EXPECT_EQ(one("select count(*) from big where val = 7"), "20");
}

// The table opened by openShared stays held while the connection tries to build a tag, so the DDL
// must fail with Locked instead of writing to a table that is in use.
TEST(IndexDdl, FailsWhileTheTableIsOpen) {
  QTemporaryDir dir;
  testing::writeTable(dir.path(), "t.dbf", {FieldDef::numeric("ID", 5)}, {{1}, {2}});
  auto held = dbf::openShared(dir.path() + "/t.dbf");
  ASSERT_TRUE(held.ok());
  Connection c(dir.path());
  auto r = c.execute("create index ID on t (ID)");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), dbf::Status::Code::Locked);
}

}  // namespace
}  // namespace sql
