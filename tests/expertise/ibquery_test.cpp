// Parameter and money handling of the expertise queries, without a database.
#include "database/IbQuery.h"

#include <gtest/gtest.h>

namespace {

// Each case pairs a SQL text with its positional form and the names found, in order of appearance.
// Names keep their case and repeat as often as they occur. Colons inside quoted literals,
// double-quoted names, line comments and block comments are left untouched.
TEST(IbQueryText, NamedParametersBecomePositional) {
  struct Case {
    const char* in;
    const char* out;
    QStringList names;
  };
  const Case cases[] = {
      {"select * from t where a=:a and b=:B", "select * from t where a=? and b=?", {"a", "B"}},
      // one name in several places
      {"where x<=:d and (y>=:d or y is null)", "where x<=? and (y>=? or y is null)", {"d", "d"}},
      // no parameters inside literals, quoted names or comments
      {"select ':no' from t where a like '%,'||:mkb||',%'",
       "select ':no' from t where a like '%,'||?||',%'",
       {"mkb"}},
      {"select \"A:B\" from t -- :c\nwhere d=:d", "select \"A:B\" from t -- :c\nwhere d=?", {"d"}},
      {"select /* :c */ 1 from t where e=:e_1", "select /* :c */ 1 from t where e=?", {"e_1"}},
      {"select 'it''s :x' from t where f= :f", "select 'it''s :x' from t where f= ?", {"f"}},
      // a lone colon or one before a digit is not a parameter
      {"select 1 : 2, 'x':3", "select 1 : 2, 'x':3", {}},
  };
  for (const Case& c : cases) {
    QStringList names;
    EXPECT_EQ(IbQuery::PositionalText(QString::fromUtf8(c.in), &names), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(names, c.names) << c.in;
  }
}

TEST(IbQueryText, ParamNamesAreUniqueInOrder) {
  IbQuery q;
  // SQL is a list of lines, and names are collected across both of them. A repeated name is kept
  // once at its first place, and LPU and lpu count as one, keeping the first spelling.
  q.SQL = {"select 1 from t where a=:dbeg and b between :dbeg and :dend", "and c=:LPU and d=:lpu"};
  EXPECT_EQ(q.ParamNames(), QStringList({"dbeg", "dend", "LPU"}));
  // Lookup by name also ignores case, so a value set through "Lpu" reads back through "lpu".
  q.ParamByName("Lpu", 7);
  EXPECT_EQ(q.ParamValue("lpu").toInt(), 7);
}

// ParseCurrency yields an amount in ten-thousandths as an integer: "1234.5678" gives 12345678 and
// "12" gives 120000. Digits past the fourth decimal are rounded, so "1.23456" gives 12346.
TEST(IbQueryMoney, DecimalTextToTenThousandths) {
  struct Case {
    const char* text;
    bool ok;
    qint64 value;
  };
  const Case cases[] = {
      {"1234.5678", true, 12345678},
      {"-0.5", true, -5000},
      {"12", true, 120000},
      {"0.0001", true, 1},
      {".25", true, 2500},
      {"180345.6789", true, 1803456789LL},
      {"922337203685477.5807", true, 9223372036854775807LL},  // the largest NUMERIC(18,4)
      {"1.23456", true, 12346},
      {"", false, 0},
      {"-", false, 0},
      {"1,5", false, 0},
      {"1e5", false, 0},
      {"abc", false, 0},
  };
  for (const Case& c : cases) {
    // v starts at -1, so a success that leaves it unset fails the comparison.
    qint64 v = -1;
    EXPECT_EQ(IbQuery::ParseCurrency(c.text, &v), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(v, c.value) << c.text;
  }
}

// Without a database, Open throws, the query stays inactive and reading a value throws. With a
// database that was never connected, Open still throws, and a database with an empty name refuses
// to open.
TEST(IbQueryState, ClosedQueryRefusesToRun) {
  IbQuery q;
  q.SQL = {"select 1 from rdb$database"};
  EXPECT_THROW(q.Open(), IbError);
  EXPECT_FALSE(q.Active());
  EXPECT_THROW(q.Value("x"), IbError);
  IbDatabase db;
  q.SetDatabase(&db);
  EXPECT_THROW(q.Open(), IbError);  // not connected
  db.DatabaseName = "";
  EXPECT_THROW(db.Open(), IbError);
  EXPECT_FALSE(db.Connected());
}

// "host:path" and "host/port:path" are remote, while a drive path, an absolute path or a bare file
// name are local, even though "C:" contains a colon.
TEST(IbDatabaseName, ServerOrLocalFile) {
  EXPECT_TRUE(IbDatabase::IsRemoteName("localhost:/srv/expert.fdb"));
  EXPECT_TRUE(IbDatabase::IsRemoteName("server:C:\\BASE\\EXPERT.FDB"));
  EXPECT_TRUE(IbDatabase::IsRemoteName("server/3051:expert"));
  EXPECT_FALSE(IbDatabase::IsRemoteName("C:\\BASE\\EXPERT.FDB"));
  EXPECT_FALSE(IbDatabase::IsRemoteName("/srv/expert.fdb"));
  EXPECT_FALSE(IbDatabase::IsRemoteName("expert.fdb"));
}

}  // namespace
