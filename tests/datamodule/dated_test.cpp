// The dated handbook rule: a row is valid on a day from its begin date on,
// up to its end date, for ever when the end date is empty, and also for
// ever when the end date lies before the begin date.
#include "database/DataModul.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

namespace {

TEST(DatedHandbook, ValidOnDate) {
  const QDate b(2020, 1, 1), e(2020, 12, 31);
  struct {
    QDate begin, end, day;
    bool valid;
  } cases[] = {
      {b, e, QDate(2020, 6, 1), true},
      {b, e, b, true},                  // the first day
      {b, e, e, true},                  // the last day
      {b, e, QDate(2021, 1, 1), false}, // after the end
      {b, e, QDate(2019, 12, 31), false},
      {b, {}, QDate(2030, 1, 1), true}, // open end
      {b, QDate(2019, 5, 1), QDate(2030, 1, 1), true},  // end before begin: open
      {b, QDate(2019, 5, 1), QDate(2019, 6, 1), false}, // but not before the begin
      {{}, {}, QDate(2020, 6, 1), false},                // no begin date: never
  };
  for (const auto& c : cases)
    EXPECT_EQ(ValidOnDate(c.begin, c.end, c.day), c.valid)
        << c.begin.toString().toStdString() << " " << c.end.toString().toStdString() << " "
        << c.day.toString().toStdString();
}

TEST(DatedHandbook, QueryConditions) {
  EXPECT_EQ(DatedIntervalMacro("01.03.2024"),
            " and ((\"01.03.2024\") >= datebeg) and (((\"01.03.2024\") <= dateend) or (dateend is null) or "
            "(datebeg > dateend))");
  EXPECT_EQ(DatedIntervalMacro(""), "");
  EXPECT_EQ(DatedCustomMacro({{"CODE_DIAG", "C50.1", false}, {"KOD_T", "T1", true}, {"X", "  ", false}}),
            " and (upper(\"C50.1\") like upper(CODE_DIAG||\"%\")) and (upper(KOD_T) = upper(\"T1\"))");
  EXPECT_EQ(DatedCustomMacro({}), "");
}

// The tumour handbook of the fixture holds for C50 and C50.1 the rows T1 to
// T4 (open), "Tis" (closed at the end of 2020) and "T0" (from 2021, its end
// date before its begin date).
TEST(DatedHandbook, OpenDatedNarrowsAHandbook) {
  QTemporaryDir dir;
  fixture::BuildOptions o;
  o.withCards = false;
  ASSERT_TRUE(fixture::buildDataFolder(dir.path(), o).ok());
  ds::Table t("queryTumor");
  t.DatabaseName = QFileInfo(fixture::tablePath(dir.path(), *schema::findTable(u"SPR_ONCO_TUMOR.DBF"), o.paths)).path();
  t.TableName = "SPR_ONCO_TUMOR.DBF";
  auto codes = [&] {
    QStringList out;
    for (t.First(); !t.Eof(); t.Next())
      out << t.FieldByName("CODE_DIAG")->AsString() + ":" + t.FieldByName("KOD_T")->AsString();
    out.sort();
    return out;
  };
  const std::vector<DatedCondition> c501 = {{"CODE_DIAG", "C50.1", false}};
  OpenDated(t, QDate(2024, 3, 1), c501);
  EXPECT_EQ(codes(), QStringList({"C50.1:T1", "C50.1:T2", "C50.1:T3", "C50.1:T4", "C50:T0", "C50:T1", "C50:T2",
                                  "C50:T3", "C50:T4"}));
  OpenDated(t, QDate(2019, 6, 1), c501);
  QStringList y2019 = codes();
  EXPECT_TRUE(y2019.contains("C50:Tis"));
  EXPECT_FALSE(y2019.contains("C50:T0"));
  // Without a date every row of the diagnosis is listed.
  OpenDated(t, QDate(), c501);
  EXPECT_EQ(codes().size(), 10);
  // C34.1 matches C34 but not C50.
  OpenDated(t, QDate(2024, 3, 1), {{"CODE_DIAG", "C34.1", false}});
  for (const QString& s : codes()) EXPECT_TRUE(s.startsWith("C34:")) << s.toStdString();
}

// The same rows through local SQL, as the handbook pickers ask for them:
// "SELECT * FROM "file" WHERE (1=1)" with the interval and custom macros.
TEST(DatedHandbook, QueryTextGivesTheSameRows) {
  QTemporaryDir dir;
  fixture::BuildOptions o;
  o.withCards = false;
  ASSERT_TRUE(fixture::buildDataFolder(dir.path(), o).ok());
  const QString folder =
      QFileInfo(fixture::tablePath(dir.path(), *schema::findTable(u"SPR_ONCO_TUMOR.DBF"), o.paths)).path();
  auto viaSql = [&](const QString& date, const std::vector<DatedCondition>& c) {
    ds::Query q("queryGetDetailField");
    q.DatabaseName = folder;
    q.SetSQL("SELECT * FROM \"SPR_ONCO_TUMOR.DBF\" WHERE (1=1) %INTERVAL %CUSTOM");
    q.MacroByName("INTERVAL")->SetAsString(DatedIntervalMacro(date));
    q.MacroByName("CUSTOM")->SetAsString(DatedCustomMacro(c));
    q.Open();
    QSet<QString> out;
    for (q.First(); !q.Eof(); q.Next())
      out << q.FieldByName("CODE_DIAG")->AsString() + ":" + q.FieldByName("KOD_T")->AsString();
    return out;
  };
  auto viaFilter = [&](const QDate& day, const std::vector<DatedCondition>& c) {
    ds::Table t("t");
    t.DatabaseName = folder;
    t.TableName = "SPR_ONCO_TUMOR.DBF";
    OpenDated(t, day, c);
    QSet<QString> out;
    for (t.First(); !t.Eof(); t.Next())
      out << t.FieldByName("CODE_DIAG")->AsString() + ":" + t.FieldByName("KOD_T")->AsString();
    return out;
  };
  const std::vector<DatedCondition> c501 = {{"CODE_DIAG", "C50.1", false}};
  for (const QDate& d : {QDate(2024, 3, 1), QDate(2019, 6, 1), QDate(2020, 12, 31), QDate(2021, 1, 1)}) {
    SCOPED_TRACE(d.toString("dd.MM.yyyy").toStdString());
    QSet<QString> sql = viaSql(d.toString("dd.MM.yyyy"), c501);
    EXPECT_FALSE(sql.isEmpty());
    EXPECT_EQ(sql, viaFilter(d, c501));
  }
  EXPECT_EQ(viaSql("", c501), viaFilter(QDate(), c501));
  EXPECT_EQ(viaSql("01.03.2024", {}), viaFilter(QDate(2024, 3, 1), {}));
}

}  // namespace
