// The statistical forms without their window: code lists, ages and days,
// the conditions of form No. 14, the rule engine over small rule tables,
// and forms No. 14, No. 30 and No. 14-DS on a fixture folder checked
// against counts made here by a plain walk over the cards.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <map>

#include "../common/SheetCells.h"
#include "common/StacionDays.h"
#include "database/DataModul.h"
#include "database/Schema.h"
#include "platform/dataset/query.h"
#include "platform/dataset/table.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/sheet/formula.h"
#include "platform/sheet/sheet.h"
#include "platform/sheet/xlsxsave.h"
#include "platform/workbook/workbook.h"
#include "reports/FormRules.h"
#include "reports/StatForms.h"
#include "tools/fixture/FixtureBuilder.h"
#include "tools/fixture/Form14Template.h"

using namespace reports;

namespace {
QString u(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TEST(MKB_Test, CodesAgainstLists) {
  struct Case {
    const char* code;
    const char* list;
    bool match;
  } cases[] = {
      {"A00", "", true},           // an empty list takes every code
      {"J18.1", "J12-J18", true},  // the first three characters compared
      {"J19", "J12-J18", false},
      {"J12", "J12-J18", true},
      {"J11.9", "J12-J18", false},
      {"5", "1-10", true},  // whole numbers compare as numbers
      {"11", "1-10", false},
      {"2", "10-20", false},  // not as texts ("2" > "10")
      {"A09.", "A09", true},  // a final dot is dropped
      {"A09.0", "A09", true},
      {"a00", "A00", false},      // Latin letters keep their case
      {"B00", "A00, B00", true},  // blanks are dropped
      {"B00", "A00,B00", true},
      {"C00", "A00,B00", false},
      {"B99.1", "A00-B99", true},
      {"I21.0", "E10-E14,I20-I25,J45", true},
      {"J45.9", "E10-E14,I20-I25,J45", true},
      {"K35", "E10-E14,I20-I25,J45", false},
      {"A00", "A00,", false},  // a final comma stays in the last item
      {"B0", "A00,B0,", false},
      {"а00", "А00", true},  // Cyrillic letters are upper-cased
      {"", "A00-B99", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MKB_Test(u(c.code), u(c.list)), c.match) << c.code << " in " << c.list;
}

TEST(Form14, AgesDaysAndCountedDeaths) {
  struct Age {
    QDate birth, date;
    int years;
  } ages[] = {
      {QDate(2000, 5, 10), QDate(2018, 5, 10), 18},  // admitted on the 18th birthday: adult
      {QDate(2000, 5, 10), QDate(2018, 5, 9), 17},
      {QDate(2020, 1, 1), QDate(2020, 12, 31), 0},  // the same calendar year
      {QDate(2020, 12, 31), QDate(2021, 1, 1), 0},
      {QDate(2021, 6, 1), QDate(2020, 6, 1), -1},  // a date before the birth
  };
  for (const Age& a : ages)
    EXPECT_EQ(FullYears(a.birth, a.date), a.years)
        << a.birth.toString().toStdString() << a.date.toString().toStdString();
  EXPECT_EQ(BedDays(QDate(2024, 3, 1), QDate(2024, 3, 1)), 1);
  EXPECT_EQ(BedDays(QDate(2024, 3, 2), QDate(2024, 3, 1)), 0);
  EXPECT_EQ(BedDays(QDate(2024, 2, 28), QDate(2024, 3, 1)), 2);
  EXPECT_TRUE(FindWordId({0, 7, 0}, 7));
  EXPECT_FALSE(FindWordId({0, 7}, 8));
}

TEST(Form14, ConditionsOfCodeLists) {
  EXPECT_EQ(DiagnosisCondition(QString()), QStringLiteral("STAC_DIAG like '%'"));
  EXPECT_EQ(DiagnosisCondition(QStringLiteral("A00-B99")),
            QStringLiteral("STAC_DIAG between 'A00' and 'B999'"));
  EXPECT_EQ(DiagnosisCondition(QStringLiteral("A00,B01")),
            QStringLiteral("( STAC_DIAG like 'A00%' or  STAC_DIAG like 'B01%' )"));
  EXPECT_EQ(DiagnosisCondition(QStringLiteral("A00,B01-B05")),
            QStringLiteral("( STAC_DIAG like 'A00%' or (STAC_DIAG between 'B01' and 'B059') )"));
  // A quote in a code list stays inside its literal.
  EXPECT_EQ(DiagnosisCondition(QStringLiteral("A0'")), QStringLiteral("STAC_DIAG like 'A0''%'"));
  EXPECT_EQ(OperationCondition(QStringLiteral("12"), {}), QStringLiteral("o.operation = 12"));
  EXPECT_EQ(OperationCondition(QStringLiteral("1-5"), {}), QStringLiteral("(o.operation between 1 and 5)"));
  EXPECT_EQ(OperationCondition(QStringLiteral("1,3-4"), {}),
            QStringLiteral("( o.operation=1 or (o.operation between 3 and 4) )"));
  try {
    OperationCondition(QStringLiteral("1;drop"), QStringLiteral("строке 4000/7 таблицы F4000.dbf"));
    FAIL();
  } catch (const FormError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("строке 4000/7 таблицы F4000.dbf")))
        << e.message().toStdString();
  }
}

namespace {

const QDate kStart(2023, 12, 1), kEnd(2024, 3, 29);

struct Card {
  qint64 id, tip, res, numKarta, ishod, emergency, napravlen, pol;
  QDate dr, in, out, dz;
  QString diag, profile;
  bool ishodBlank;
};

// The cards as they lie in STACION.DBF, read through a plain table.
std::vector<Card> readCards(const QString& folder) {
  ds::Table t;
  t.DatabaseName = folder;
  t.TableName = QStringLiteral("STACION.DBF");
  t.Open();
  std::vector<Card> cards;
  auto i = [&](const char* n) { return t.FieldByName(QString::fromLatin1(n))->AsInteger(); };
  auto d = [&](const char* n) { return t.FieldByName(QString::fromLatin1(n))->AsDate(); };
  for (t.First(); !t.Eof(); t.Next())
    cards.push_back({i("ID"), i("TIP_STAC"), i("RES_LECEN"), i("NUM_KARTA"), i("ISHOD_LECE"), i("EMERGENCY"),
                     i("NAPRAVLEN"), i("POL"), d("DR"), d("IN_STAC"), d("OUT_STAC"), d("DZ"),
                     t.FieldByName("STAC_DIAG")->AsString().trimmed(),
                     t.FieldByName("PROFILE")->AsString().trimmed(), t.FieldByName("ISHOD_LECE")->IsNull()});
  return cards;
}

bool within(const QDate& d) { return d.isValid() && d >= kStart && d <= kEnd; }

// The three characters of a diagnosis within lo..hi ("" takes all).
bool inClass(const QString& diag, const QString& range) {
  if (range.isEmpty()) return true;
  const QString lo = range.section('-', 0, 0), hi = range.section('-', 1, 1);
  const QString c = diag.left(3);
  return !c.isEmpty() && c >= lo && c <= hi;
}

using harveltest::num;
using harveltest::rowOf;

class Forms : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    OpenDataFolder(data, dir.path());
    cards = readCards(dir.path());
    ASSERT_GT(cards.size(), 10u);
  }
  // Replaces the rule tables by small ones and opens the folder again.
  void rules(const fixture::TableRows& strings, const fixture::TableRows& zapoln) {
    data.Strings.Close();
    data.Zapoln.Close();
    for (const schema::TableDef& t : schema::tables()) {
      if (t.fileName.compare(QStringLiteral("strings.DBF"), Qt::CaseInsensitive) == 0) {
        ASSERT_TRUE(fixture::writeTable(fixture::tablePath(dir.path(), t), t, &strings).ok());
      }
      if (t.fileName.compare(QStringLiteral("zapoln.dbf"), Qt::CaseInsensitive) == 0) {
        ASSERT_TRUE(fixture::writeTable(fixture::tablePath(dir.path(), t), t, &zapoln).ok());
      }
    }
    data.Strings.Open();
    data.Zapoln.Open();
  }
  QTemporaryDir dir;
  TData data;
  std::vector<Card> cards;
};

fixture::TableRows stringsRows(std::vector<QVariantList> rows) {
  fixture::TableRows t;
  t.columns = {"ID_FORMS", "ID", "ROW", "NOZ"};
  for (auto& r : rows) t.add(r);
  return t;
}
fixture::TableRows zapolnRows(std::vector<QVariantList> rows) {
  fixture::TableRows t;
  t.columns = {"ID", "COL", "RET", "USLOV"};
  for (auto& r : rows) t.add(r);
  return t;
}

}  // namespace

TEST_F(Forms, RuleEngineConditionsIncrementsAndRulesIntoOneCell) {
  // Row 50 (below the layout of the form): every card of the 24-hour stay
  // in the period; column 2 by two rules that split on the result, column 3
  // the bed-days by an increment, column 4 the dead only. Row 51: codes
  // I00-I99 only.
  rules(stringsRows({{3, 1, 50, QString()}, {3, 2, 51, QStringLiteral("I00-I99")}}),
        zapolnRows({{1, 2, QString(), QStringLiteral("[RES_LECEN]<>6")},
                    {1, 2, QString(), QStringLiteral("[RES_LECEN]=6")},
                    {1, 3, QStringLiteral("[OUT_STAC]-[IN_STAC]+1"), QString()},
                    {1, 4, QString(), QStringLiteral("[RES_LECEN]=6")},
                    {2, 2, QString(), QString()}}));
  sheet::Sheet s;
  BuildForm30(data, s, kStart, kEnd);
  qint64 all = 0, days = 0, dead = 0, circulation = 0;
  for (const Card& c : cards) {
    if (c.tip != 1) continue;
    const bool counted = c.res == 6 ? within(c.dz) : within(c.out);
    if (!counted) continue;
    ++all;
    days += c.out.isValid() ? c.in.daysTo(c.out) + 1 : 0;
    dead += c.res == 6;
    circulation += MKB_Test(c.diag, QStringLiteral("I00-I99"));
  }
  ASSERT_GT(all, 0);
  EXPECT_EQ(num(s, 50, 2), double(all));
  EXPECT_EQ(num(s, 50, 3), double(days));
  EXPECT_EQ(num(s, 50, 4), double(dead));
  EXPECT_EQ(num(s, 51, 2), double(circulation));
}

TEST_F(Forms, ABadRuleRowStopsTheFormNamingTableAndRow) {
  struct Bad {
    const char* condition;
    const char* increment;
    const char* expected;
  } bad[] = {
      {"[RES_LECEN]>>6", "", "строка 2 таблицы zapoln.dbf"},
      {"[NOSUCH]=1", "", "[NOSUCH]"},
      {"", "\"много\"", "строка 2 таблицы zapoln.dbf"},
  };
  for (const Bad& b : bad) {
    rules(stringsRows({{3, 1, 5, QString()}}),
          zapolnRows({{1, 2, QString(), QString()}, {1, 3, u(b.increment), u(b.condition)}}));
    sheet::Sheet s;
    try {
      BuildForm30(data, s, kStart, kEnd);
      ADD_FAILURE() << b.condition << b.increment;
    } catch (const sheet::FormulaError& e) {
      EXPECT_TRUE(e.message().contains(u(b.expected))) << e.message().toStdString();
    }
  }
  // A count cell that holds text.
  rules(stringsRows({{3, 1, 5, QString()}}), zapolnRows({{1, 1, QString(), QString()}}));
  sheet::Sheet s;
  s.setText(5, 1, QStringLiteral("итого"));
  EXPECT_NO_THROW(BuildForm30(data, s, kStart, kEnd));  // a build clears the sheet first
}

TEST_F(Forms, Form30CountsEqualAPlainWalkOverTheCards) {
  sheet::Sheet s;
  BuildForm30(data, s, kStart, kEnd);
  // The heading A1:H1 is merged: the rules' scratch cell B1 under it keeps
  // no formula (hidden on the sheet, it would still be in a saved workbook).
  ASSERT_TRUE(s.mergeAt(1, 2).has_value());
  EXPECT_TRUE(s.value(1, 2).isEmpty()) << s.value(1, 2).asText().toStdString();
  EXPECT_FALSE(s.value(1, 1).isEmpty());
  // Table 2000 of the fixture's form: discharged alive and dead by class.
  const int total = rowOf(s, 1, u("Всего"), rowOf(s, 1, QStringLiteral("(2000)")));
  ASSERT_GT(total, 0);
  for (const char* range : {"", "A00-B99", "I00-I99", "J00-J99", "S00-T98"}) {
    const int row = QString::fromLatin1(range).isEmpty() ? total : rowOf(s, 2, QString::fromLatin1(range));
    ASSERT_GT(row, 0) << range;
    qint64 alive = 0, dead = 0;
    for (const Card& c : cards) {
      if (c.tip != 1 || !inClass(c.diag, QString::fromLatin1(range))) continue;
      if (c.res == 6 && within(c.dz)) ++dead;
      if (c.res != 6 && within(c.out)) ++alive;
    }
    EXPECT_EQ(num(s, row, 3), double(alive)) << range;
    EXPECT_EQ(num(s, row, 4), double(dead)) << range;
  }
  // Table 3100: admissions (N4) by bed profile over the census of the period.
  ds::Table today;
  today.DatabaseName = dir.path();
  today.TableName = QStringLiteral("ToDay.dbf");
  today.Open();
  std::map<QString, qint64> n4, n1last;
  qint64 n4all = 0;
  for (today.First(); !today.Eof(); today.Next()) {
    const QDate d = today.FieldByName("T_DAY")->AsDate();
    if (today.FieldByName("TIP_STAC")->AsInteger() != 1 || today.FieldByName("N1")->AsInteger() <= 0 ||
        !within(d))
      continue;
    const QString k = today.FieldByName("KOIKI")->AsString().trimmed();
    n4[k] += today.FieldByName("N4")->AsInteger();
    n4all += today.FieldByName("N4")->AsInteger();
    if (d == kEnd) n1last[k] += today.FieldByName("N1")->AsInteger();
  }
  ASSERT_GT(n4all, 0);
  const int totalBeds = rowOf(s, 1, u("Всего"));
  EXPECT_EQ(num(s, totalBeds, 5), double(n4all));
  for (int row = 5; row < totalBeds; ++row) {
    const QString code = QString::number(row - 4);  // the fixture's profiles 1..8 in order
    EXPECT_EQ(num(s, row, 5), double(n4[code])) << row;
    EXPECT_EQ(num(s, row, 3), double(n1last[code])) << row;
  }
  // The header is drawn: the title and a frame round table 3100.
  EXPECT_TRUE(s.text(1, 1).startsWith(u("ФОРМА № 30")));
  EXPECT_EQ(s.format(4, 3).top, sheet::LineStyle::Thin);

  // Saved as a workbook, it reads back with the same values.
  const QString path = dir.filePath(QStringLiteral("f30.xlsx"));
  sheet::saveXlsx(s, path);
  workbook::Workbook book = workbook::Workbook::open(path);
  for (int row = 1; row <= s.lastRow(); ++row)
    for (int col = 1; col <= 8; ++col) EXPECT_EQ(book.text(row, col), s.text(row, col)) << row << "," << col;
}

TEST_F(Forms, Form14DSCountsEqualAPlainWalkOverTheCards) {
  sheet::Sheet s;
  BuildForm141(data, s, kStart, kEnd);
  const int classes = rowOf(s, 1, QStringLiteral("(2000)"));
  ASSERT_GT(classes, 0);
  for (const char* range : {"", "I00-I99", "J00-J99", "M00-M99"}) {
    const int row = QString::fromLatin1(range).isEmpty() ? rowOf(s, 1, u("Всего"), classes)
                                                         : rowOf(s, 2, QString::fromLatin1(range), classes);
    ASSERT_GT(row, 0) << range;
    qint64 alive = 0, dead = 0;
    for (const Card& c : cards) {
      if (c.tip == 1 || c.numKarta != 0 || !within(c.out) || !inClass(c.diag, QString::fromLatin1(range)))
        continue;
      (c.res == 6 ? dead : alive) += 1;
    }
    EXPECT_EQ(num(s, row, 3), double(alive)) << range;
    EXPECT_EQ(num(s, row, 4), double(dead)) << range;
  }
  // Table 1000, column 7: cards by their bed profile (dataset 9).
  const char* profiles[] = {"31", "32", "43", "51", "52"};
  qint64 all = 0;
  for (int k = 0; k < 5; ++k) {
    qint64 n = 0;
    for (const Card& c : cards)
      if (c.tip != 1 && c.numKarta == 0 && within(c.out) && c.profile == QString::fromLatin1(profiles[k]))
        ++n;
    all += n;
    EXPECT_EQ(num(s, 5 + k, 7), double(n)) << profiles[k];
  }
  qint64 total = 0;
  for (const Card& c : cards) total += c.tip != 1 && c.numKarta == 0 && within(c.out);
  EXPECT_EQ(num(s, 10, 7), double(total));
  EXPECT_GT(total, 0);
}

TEST_F(Forms, Form14FillsTheTemplateCells) {
  const QString tpl = dir.filePath(QStringLiteral("F14.xltx"));
  fixture::writeForm14Template(tpl);
  workbook::Workbook book = workbook::Workbook::open(tpl);
  EXPECT_EQ(book.text(148, 3), QStringLiteral("J00-J99"));
  BuildForm14(data, book, kStart, kEnd);

  // Row 9 (all codes), row 148 (J00-J99): adults and children discharged
  // alive, their bed-days, the dead.
  auto rowCounts = [&](const QString& lo, const QString& hi) {
    std::map<int, qint64> n;
    for (const Card& c : cards) {
      // A blank outcome is no outcome "<>4" to the SQL: such a card stays out.
      if (c.tip != 1 || c.numKarta != 0 || c.ishodBlank || c.ishod == 4 || !within(c.out)) continue;
      if (c.diag.isEmpty() || c.diag.left(3) < lo || c.diag.left(3) > hi) continue;
      const int age = FullYears(c.dr, c.in);
      const bool died = c.res == 6;
      if (age >= 18) {
        (died ? n[8] : n[4]) += 1;
        if (!died) n[7] += BedDays(c.in, c.out);
        if (!died) n[5] += c.emergency == 1;
      } else {
        (died ? n[27] : n[21]) += 1;
        if (!died) n[26] += BedDays(c.in, c.out);
      }
    }
    return n;
  };
  auto cell = [&](int row, int col) { return book.text(row, col).toLongLong(); };
  for (auto [row, lo, hi] :
       {std::tuple{9, "A00", "U99"}, std::tuple{148, "J00", "J99"}, std::tuple{109, "I00", "I99"}}) {
    auto n = rowCounts(QString::fromLatin1(lo), QString::fromLatin1(hi));
    for (int col : {4, 5, 7, 8, 21, 26, 27}) EXPECT_EQ(cell(row, col), n[col]) << row << "," << col;
  }
  EXPECT_GT(cell(9, 4), 0);
  // A zero leaves the template's cell as it was (empty).
  EXPECT_EQ(book.text(220, 4), QString());

  // Table 4000, row 253: every operation of a 24-hour card in the period.
  ds::Table op;
  op.DatabaseName = dir.path();
  op.TableName = QStringLiteral("OPERAT.DBF");
  op.Open();
  std::map<qint64, const Card*> byId;
  for (const Card& c : cards) byId[c.id] = &c;
  qint64 operations = 0;
  for (op.First(); !op.Eof(); op.Next()) {
    auto it = byId.find(op.FieldByName("ID")->AsInteger());
    if (it == byId.end()) continue;
    const Card& c = *it->second;
    if (c.tip != 1 || !(c.res == 6 ? within(c.dz) : within(c.out))) continue;
    const qint64 code = op.FieldByName("OPERATION")->AsInteger();
    operations += code >= 1 && code <= 70;
  }
  EXPECT_EQ(cell(253, 5), operations);
  EXPECT_GT(operations, 0);

  // Saved and read back.
  const QString saved = dir.filePath(QStringLiteral("f14.xlsx"));
  book.save(saved);
  workbook::Workbook back = workbook::Workbook::open(saved);
  for (int row : {9, 109, 148, 253})
    for (int col = 3; col <= 31; ++col)
      EXPECT_EQ(back.text(row, col), book.text(row, col)) << row << "," << col;
}

// The card pass against the engine's record-by-record pass over the card
// query (Form_zapoln over Query_Stac opened with the form's statement), side
// by side: the same counts, the same scratch cells, the same error. Among
// the rules one that reads a cell the pass itself fills (counted card by
// card, not at the end).
TEST_F(Forms, TheCardPassCountsAsTheRecordByRecordPass) {
  struct Case {
    const char* name;
    std::vector<QVariantList> strings, zapoln;
  } cases[] = {
      {"conditions, increments, calculated fields",
       {{3, 1, 50, QString()}, {3, 2, 51, QStringLiteral("I00-I99,J")}, {3, 3, 52, QStringLiteral("A00-C99")}},
       {{1, 2, QString(), QStringLiteral("[RES_LECEN]<>6")},
        {1, 3, QStringLiteral("[OUT_STAC]-[IN_STAC]+1"), QString()},
        {1, 4, QStringLiteral("[kolvo_oper]"), QStringLiteral("[oper]=1")},
        {2, 2, QString(), QStringLiteral("AND([vozr]>=40,[POL]=2)")},
        {2, 3, QStringLiteral("[vozr_day]/365"), QStringLiteral("[STAC_DIAG]<>\"\"")},
        {3, 2, QStringLiteral("1.9"), QStringLiteral("[Profile_OMS]<>-1")},
        {3, 2, QString(), QStringLiteral("[stoimost]=-1")}}},
      {"a rule that reads a cell the pass fills",
       {{3, 1, 50, QString()}, {3, 2, 51, QString()}},
       {{1, 2, QString(), QString()}, {2, 2, QString(), QStringLiteral("B50>1")}}},
      {"an increment that is no number",
       {{3, 1, 50, QString()}},
       {{1, 2, QString(), QString()}, {1, 3, QStringLiteral("\"много\""), QStringLiteral("[RES_LECEN]=6")}}},
  };
  auto fill = [](std::vector<QVariantList> rows, fixture::TableRows t) {
    for (auto& r : rows) t.add(r);
    return t;
  };
  const QString period = QStringLiteral("\"%1\"").arg(DateText(kStart)), end = QStringLiteral("\"%1\"").arg(DateText(kEnd));
  for (const Case& c : cases) {
    rules(fill(c.strings, stringsRows({})), fill(c.zapoln, zapolnRows({})));
    data.Strings.SetFiltered(false);
    data.Strings.SetFilter(QStringLiteral("id_forms=3"));
    data.Strings.SetFiltered(true);
    data.Query_Stac.Close();
    data.Query_Stac.SetSQL(QStringLiteral("select stacion.* from stacion where ((out_stac >= ") + period +
                           QStringLiteral(" and out_stac <= ") + end + QStringLiteral(" and RES_LECEN <> 6) or (dz >=  ") +
                           period + QStringLiteral(" and dz<= ") + end +
                           QStringLiteral(" and RES_LECEN = 6)) and tip_stac = 1"));
    data.Query_Stac.Open();
    sheet::Sheet old, now;
    QString oldError, nowError;
    try {
      Form_zapoln(data, old, data.Query_Stac, false);
    } catch (const sheet::FormulaError& e) {
      oldError = e.message();
    }
    try {
      FillFromCards(data, now, CardSet::Form30, kStart, kEnd, false, nullptr);
    } catch (const sheet::FormulaError& e) {
      nowError = e.message();
    }
    EXPECT_EQ(nowError, oldError) << c.name;
    if (!oldError.isEmpty()) continue;
    ASSERT_GT(old.value(50, 2).asNumber(), 1) << c.name;
    for (int row = 1; row <= 60; ++row)
      for (int col = 1; col <= 6; ++col) {
        EXPECT_EQ(now.text(row, col), old.text(row, col)) << c.name << " " << row << "," << col;
        const auto f = now.formula(row, col), g = old.formula(row, col);
        EXPECT_EQ(f ? f->text() : QString(), g ? g->text() : QString()) << c.name << " " << row << "," << col;
      }
  }
}

// A folder of several thousand cards (some deleted between them) is read
// by the card pass a block at a time on its reading threads: the sets of
// both forms, counted with the full form's rules (ages, the calendar's
// bed-days, operations, the fund's bed profile), equal the record by record
// pass over the forms' query, scratch cells included, whether the cards are
// read far ahead or one block at a time.
TEST(CardPassBlocks, ManyBlocksCountAsTheRecordByRecordPass) {
  QTemporaryDir dir;
  fixture::BuildOptions o;
  o.content.cards = 3300;
  o.content.persons = 1200;
  o.content.realFormRules = true;
  ASSERT_TRUE(fixture::buildDataFolder(dir.path(), o).ok());
  {
    auto t = dbf::Table::open(dbf::resolvePath(QStringLiteral("stacion.dbf"), dir.path()));
    ASSERT_TRUE(t.ok());
    ASSERT_GT(t.value()->recordCount(), 3000u);
    for (uint32_t r = 5; r <= t.value()->recordCount(); r += 97) ASSERT_TRUE(t.value()->setDeleted(r, true).ok());
    ASSERT_TRUE(t.value()->setDeleted(t.value()->recordCount(), true).ok());  // the last record of the last block
  }
  TData data;
  OpenDataFolder(data, dir.path());
  TStacDays::Install(data);
  const QDate s(2023, 1, 1), e(2024, 12, 31);
  const QString from = QStringLiteral("\"%1\"").arg(DateText(s)), to = QStringLiteral("\"%1\"").arg(DateText(e));
  struct Set {
    CardSet set;
    int strings;
    bool byProfile;
    QString where;
  } sets[] = {
      {CardSet::Form30, 3, false,
       QStringLiteral("((out_stac >= %1 and out_stac <= %2 and RES_LECEN <> 6) or (dz >= %1 and dz <= %2 and "
                      "RES_LECEN = 6)) and tip_stac = 1")
           .arg(from, to)},
      {CardSet::Form141, 8, false,
       QStringLiteral("out_stac >= %1 and out_stac <= %2 and tip_stac <> 1 and num_karta = 0").arg(from, to)},
      {CardSet::Form141, 9, true,
       QStringLiteral("out_stac >= %1 and out_stac <= %2 and tip_stac <> 1 and num_karta = 0").arg(from, to)},
  };
  for (const Set& c : sets) {
    data.Strings.SetFiltered(false);
    data.Strings.SetFilter(QStringLiteral("id_forms=%1").arg(c.strings));
    data.Strings.SetFiltered(true);
    data.Query_Stac.Close();
    data.Query_Stac.SetSQL(QStringLiteral("select stacion.* from stacion where ") + c.where);
    data.Query_Stac.Open();
    ASSERT_GT(data.Query_Stac.RecordCount(), 200) << c.strings;
    sheet::Sheet old;
    Form_zapoln(data, old, data.Query_Stac, c.byProfile);
    for (const size_t ahead : {size_t(32) << 20, size_t(1)}) {
      SetCardsAheadBytes(ahead);
      sheet::Sheet now;
      FillFromCards(data, now, c.set, s, e, c.byProfile, nullptr,
                    StartFromCards(data, now, c.set, s, e, c.byProfile));
      ASSERT_GT(old.lastRow(), 4);
      for (int row = 1; row <= old.lastRow(); ++row)
        for (int col = 1; col <= std::max(old.lastCol(), now.lastCol()); ++col) {
          EXPECT_EQ(now.text(row, col), old.text(row, col)) << c.strings << " " << row << "," << col;
          const auto f = now.formula(row, col), g = old.formula(row, col);
          EXPECT_EQ(f ? f->text() : QString(), g ? g->text() : QString()) << c.strings << " " << row << "," << col;
        }
    }
  }
  SetCardsAheadBytes(size_t(32) << 20);
}
