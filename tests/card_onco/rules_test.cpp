// The oncology routines of the card editor on fixture handbooks and cards:
// the dated handbook queries (checked against the handbook narrowed by
// OpenDated, which reads the same rule without SQL), the diagnosis tests of
// the stage editor, and the stage an operation date falls into.
#include "stage/StacOnco.h"
#include "database/DataModul.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/paths.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <set>

// gtest prints a QString through this overload, as quoted text, whenever an expectation on one
// fails.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The suite builds one temporary data folder, and each test opens its own TData on it, so every
// test starts from the same fixture files.
class OncoRules : public ::testing::Test {
 protected:
  // The folder is built once for all tests of the suite, and the build must report success before
  // any test can rely on its handbooks and cards.
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    ASSERT_TRUE(fixture::buildDataFolder(dir_->path()).ok());
  }
  static void TearDownTestSuite() {
    // QTemporaryDir removes its directory and the built files when it is destroyed.
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Messages of the routines are swallowed, so a refusal shows no window during the test.
    data.ShowMessage = [](const QString&) {};
    OpenDataFolder(data, dir_->path());
    // The handbook list must hold 22 entries because tests index it by tag, for example tag 3 for
    // the tumour handbook.
    ASSERT_EQ(data.RequiredCatalogs.size(), 22);
  }
  // The handbook paths are relative to the data folder.
  QString catalog(int tag) { return dbf::resolvePath(data.RequiredCatalogs[tag], dir_->path()); }

  static QTemporaryDir* dir_;
  TData data;
};
QTemporaryDir* OncoRules::dir_ = nullptr;

// Each row becomes a "CODE_DIAG:KOD_T" key, for example "C50:T0". A set makes the comparison
// ignore row order and duplicates. The cursor is left at the end of the dataset.
QSet<QString> rowsOf(ds::Dataset& d) {
  QSet<QString> out;
  for (d.First(); !d.Eof(); d.Next())
    out << d.FieldByName("CODE_DIAG")->AsString() + ":" + d.FieldByName("KOD_T")->AsString();
  return out;
}

// Each case through the bound query and through the filter of the same rule.
TEST_F(OncoRules, DatedRowsMatchTheRuleOfTheHandbooks) {
  const QString file = catalog(3);  // the tumour handbook
  // Check the tag before the cases rely on this file's rows.
  ASSERT_TRUE(file.endsWith("SPR_ONCO_TUMOR.DBF"));
  ds::Table reference("reference");
  reference.DatabaseName = QFileInfo(file).path();
  reference.TableName = "SPR_ONCO_TUMOR.DBF";
  // Each condition is {FieldName, Value, Exact}; an empty Exact makes a prefix match, as the case
  // names show.
  struct Case {
    const char* name;
    QString date;
    std::vector<fieldRec> conditions;
    int rows;  // -1: only compared with the reference
    std::vector<QString> present, absent;
  } cases[] = {
      {"open end and end before begin on a late day", "01.03.2024", {{"CODE_DIAG", "C50.1", ""}}, 9,
       {"C50:T0", "C50.1:T4"}, {"C50:Tis", "C34:T1"}},
      {"closed row on its last day", "31.12.2020", {{"CODE_DIAG", "C50", ""}}, -1, {"C50:Tis"}, {"C50:T0", "C50.1:T1"}},
      {"end before begin: not before its begin", "01.06.2019", {{"CODE_DIAG", "C50", ""}}, -1, {"C50:Tis"}, {"C50:T0"}},
      {"no date lists every row of the diagnosis", "", {{"CODE_DIAG", "C50.1", ""}}, 10, {"C50:Tis", "C50:T0"}, {}},
      {"prefix: C34.1 takes C34, not C50", "01.03.2024", {{"CODE_DIAG", "C34.1", ""}}, 4, {"C34:T1"}, {"C50:T1"}},
      {"exact condition", "01.03.2024", {{"CODE_DIAG", "C50.1", ""}, {"KOD_T", "t2", "1"}}, 2, {"C50:T2", "C50.1:T2"}, {}},
      {"blank value sets no condition", "01.03.2024", {{"CODE_DIAG", "C61", ""}, {"KOD_T", "  ", "1"}}, 4, {"C61:T3"}, {}},
      {"a quote in a prefix value", "01.03.2024", {{"CODE_DIAG", "C50\") or (\"1\"=\"1", ""}}, 5, {"C50:T1"}, {"C50.1:T1", "C34:T1"}},
      {"a quote in an exact value", "01.03.2024", {{"KOD_T", "T1' or '1'='1", "1"}}, 0, {}, {}},
      {"a percent sign in a value", "01.03.2024", {{"CODE_DIAG", "%", ""}}, 0, {}, {}},
      {"no conditions", "01.03.2024", {}, -1, {"C16:T1", "C61:T4"}, {"C50:Tis"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ds::Query q("queryGetDetailField");
    q.DatabaseName = reference.DatabaseName;
    // The SQL path under test binds the date and the conditions to the query.
    OpenDatedQueryEx(file, c.date, q, c.conditions);
    const QSet<QString> got = rowsOf(q);
    if (c.rows >= 0) {
      EXPECT_EQ(got.size(), c.rows);
    }
    for (const QString& s : c.present) EXPECT_TRUE(got.contains(s)) << s.toStdString();
    for (const QString& s : c.absent) EXPECT_FALSE(got.contains(s)) << s.toStdString();
    // The same conditions are rebuilt for OpenDated, with exact set whenever the Exact text is
    // non-empty.
    std::vector<DatedCondition> same;
    for (const fieldRec& f : c.conditions) same.push_back({f.FieldName, f.Value, !f.Exact.isEmpty()});
    // An empty date string parses to an invalid QDate, and the reference is narrowed with that
    // date.
    OpenDated(reference, QDate::fromString(c.date, "dd.MM.yyyy"), same);
    // The SQL result and the filtered table must hold exactly the same keys, including for the
    // quote and percent cases.
    EXPECT_EQ(got, rowsOf(reference));
    // The values reach the statement as parameters, never as text.
    for (const fieldRec& f : c.conditions)
      if (f.Value.size() > 3) {
        // Values of three characters or fewer, such as "C50" or "t2", are not searched for in the
        // statement text.
        EXPECT_FALSE(q.SQLText().contains(f.Value)) << f.Value.toStdString();
      }
  }
  // Without conditions OpenDatedQuery is the same statement.
  ds::Query a("a"), b("b");
  // With an empty condition list, both entry points must return the same rows.
  OpenDatedQuery(file, "01.03.2024", a);
  OpenDatedQueryEx(file, "01.03.2024", b, {});
  EXPECT_EQ(rowsOf(a), rowsOf(b));
}

// An impossible date raises a conversion error. A field name with brackets and a file name with a
// quote both raise a database error. After all of these, the query is left closed.
TEST_F(OncoRules, DatedQueryRefusesWhatItCannotBind) {
  ds::Query q("q");
  EXPECT_THROW(OpenDatedQuery(catalog(3), "31.02.2024", q), ds::EConvertError);
  EXPECT_THROW(OpenDatedQueryEx(catalog(3), "", q, {{"CODE_DIAG) or (1", "C50", ""}}), ds::EDatabaseError);
  EXPECT_THROW(OpenDatedQuery("a\"b.dbf", "", q), ds::EDatabaseError);
  EXPECT_FALSE(q.Active());
  // A missing handbook is the data layer's error.
  EXPECT_THROW(OpenDatedQuery(QDir(dir_->path()).filePath("SPR_NONE.DBF"), "", q), ds::EDatabaseError);
}

// Accepted codes are one Latin letter, two ASCII digits, then an optional dot with up to two
// digits. Surrounding spaces and a lower-case letter are tolerated, so " c50.1 " passes while
// "A01.234" and "Д01" fail.
TEST(OncoDiagnosis, IcdCodes) {
  struct {
    const char* code;
    bool ok;
  } cases[] = {{"A01", true},     {"A01.", true},    {"A01.23", true},  {" c50.1 ", true}, {"A011", false},
               {"01.1", false},   {"A01.234", false}, {"A0", false},     {"", false},       {"AA1", false},
               {"A01,2", false},  {"Д01", false},    {"A01.2B", false}};
  for (const auto& c : cases) EXPECT_EQ(IsIcdCode(QString::fromUtf8(c.code)), c.ok) << c.code;
  EXPECT_TRUE(IsLatinLetter('a') && IsLatinLetter('Z'));
  // IsLatinLetter rejects 0x0410, the Cyrillic capital A, and IsDigit rejects 0x0660, an
  // Arabic-Indic digit, so both accept ASCII only.
  EXPECT_FALSE(IsLatinLetter(QChar(0x0410)) || IsLatinLetter('1') || IsLatinLetter('['));
  EXPECT_TRUE(IsDigit('0') && IsDigit('9'));
  EXPECT_FALSE(IsDigit('a') || IsDigit(QChar(0x0660)));
}

// A main code starting with capital C counts. A main code of D70 or D70.x counts only with a
// companion code from C00 to C80, where C80 itself counts but C80.1 and C81.0 do not.
TEST(OncoDiagnosis, StageDiagnoses) {
  struct {
    const char *main, *c1, *c2, *c3;
    bool onco;
  } cases[] = {
      {"C50.1", "", "", "", true},
      {"C80.9", "", "", "", true},       // any C code as the main one
      {"c50.1", "", "", "", false},      // the capital C only
      {"C5", "", "", "", false},         // not a code
      {"I10", "C50", "", "", false},     // companions count for D70 alone
      {"D70", "C34.1", "", "", true},
      {"D70.1", "", "", "C00", true},
      {"D70", "", "C80", "", true},      // C80 itself
      {"D70", "C80.1", "", "", false},   // but not beyond it
      {"D70", "C81.0", "", "", false},
      {"D70", "C3", "", "", false},      // a companion that is no code
      {"D70", "I10", "D50", "E11", false},
      {"D7", "C34", "", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsOncoDiagnosis(c.main, c.c1, c.c2, c.c3), c.onco) << c.main << " " << c.c1 << " " << c.c2 << " " << c.c3;
}

// Every day around a card's stay against the stages as the table holds them.
TEST_F(OncoRules, MtlNumberByDateFindsTheStageOfADay) {
  int checked = 0, twoStages = 0;
  // At most six cards with stages are checked.
  for (data.Stacion.First(); !data.Stacion.Eof() && checked < 6; data.Stacion.Next()) {
    // A card without stages is skipped and not counted.
    if (data.MTL.IsEmpty()) continue;
    struct Stage {
      int nom;
      QDate start, end;
    };
    std::vector<Stage> stages;
    for (data.MTL.First(); !data.MTL.Eof(); data.MTL.Next())
      stages.push_back({int(data.MTL.FieldByName("NOM_MTL")->AsInteger()), data.MTL.FieldByName("START")->AsDate(),
                        data.MTL.FieldByName("END")->AsDate()});
    if (stages.size() > 1) ++twoStages;
    const QDate in = data.Stacion.FieldByName("IN_STAC")->AsDate();
    // Days run from two before admission to nineteen after it.
    for (int k = -2; k < 20; ++k) {
      const QDate day = in.addDays(k);
      std::set<int> covering;
      // Only stages with both dates valid can cover a day. Where stages overlap, any covering
      // number is accepted.
      for (const Stage& s : stages)
        if (s.start.isValid() && s.end.isValid() && s.start <= day && day <= s.end) covering.insert(s.nom);
      const int got = MtlNumberByDate(data, day.toString("dd.MM.yyyy"));
      if (covering.empty())
        EXPECT_EQ(got, 0) << day.toString().toStdString();
      else
        EXPECT_TRUE(covering.count(got)) << day.toString().toStdString() << " got " << got;
    }
    // An empty date, the blank mask and an impossible date all give 0, the same as a day no stage
    // covers.
    EXPECT_EQ(MtlNumberByDate(data, ""), 0);
    EXPECT_EQ(MtlNumberByDate(data, "  .  .    "), 0);
    EXPECT_EQ(MtlNumberByDate(data, "32.01.2024"), 0);
    ++checked;
  }
  // The fixture must provide at least six cards with stages.
  EXPECT_EQ(checked, 6);
  // Ordinals exist for 1 and 4, while 6 and 0 give an empty string.
  EXPECT_EQ(MtlOrdinal(1), QString::fromUtf8("первом"));
  EXPECT_EQ(MtlOrdinal(4), QString::fromUtf8("четвёртом"));
  EXPECT_EQ(MtlOrdinal(6), QString());
  EXPECT_EQ(MtlOrdinal(0), QString());
}

}  // namespace
