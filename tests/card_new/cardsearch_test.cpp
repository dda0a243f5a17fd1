// The card search: criteria to the cards found, on a built data folder with
// a few cards of its own, and the stepping through them.
#include "card/CardSearch.h"
#include "database/DataModul.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/paths.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <set>

namespace {

// Turns the UTF-8 literals into QString.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// Cards of type of stay 4 with names the generated ones never have, and
// one of type 1 that a search of type 4 must not see.
const int kType = 4;

// Adds seven cards with IDs 900001 to 900007 straight to STACION.DBF before the folder is opened,
// so the opened tables include them.
class CardSearchTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    fixture::TableRows st;
    st.columns = {"ID", "TIP_STAC", "FAMILY", "NAME", "FATHER", "NOMIB", "IN_STAC"};
    st.add({900001, kType, S("ЖУРАВЛЁВ"), S("ПЁТР"), S("ИВАНОВИЧ"), 700101, QDate(2024, 1, 10)});
    st.add({900002, kType, S("Журавлёва"), S("Алёна"), "", 700102, QDate(2024, 2, 15)});
    // A 12-digit NOMIB exceeds int, hence the long long literal.
    st.add({900003, kType, S("ЖУРАВЛЁВСКИЙ"), S("ИВАН"), "", 123456789012LL, QDate(2024, 3, 1)});
    st.add({900004, kType, S("Д'АРТАНЬЯН"), S("ШАРЛЬ"), "", 700104, QDate(2024, 3, 20)});
    st.add({900005, kType, "Smithson", "John", "", 700105, QDate(2024, 3, 25)});
    // Carries the sought name only as a patronymic: surname searches must not find it, but a
    // patronymic search must.
    st.add({900006, kType, S("ЖУРАВЕЛЬ"), S("ОЛЕГ"), S("ЖУРАВЛЁВИЧ"), 700106, QDate(2024, 4, 1)});
    // Has the same name, NOMIB and date as 900001, but type 1, so a type-4 search that found it
    // would be ignoring the type.
    st.add({900007, 1, S("ЖУРАВЛЁВ"), S("ПЁТР"), S("ИВАНОВИЧ"), 700101, QDate(2024, 1, 10)});
    const dbf::Status s = fixture::appendRows(dbf::resolvePath(QStringLiteral("STACION.DBF"), dir.path()), st);
    ASSERT_TRUE(s.ok()) << s.message().toStdString();
    OpenDataFolder(data, dir.path());
  }

  // Each call runs a fresh CardSearch and collects the IDs by stepping until AtEnd. All the
  // fixture IDs fit in an int.
  std::set<int> found(const card::CardSearchCriteria& c, int tip = kType) {
    card::CardSearch search(data);
    search.Run(tip, c);
    std::set<int> ids;
    for (; !search.AtEnd(); search.Next()) ids.insert(int(search.CurrentId()));
    return ids;
  }

  QTemporaryDir dir;
  TData data;
};

// The pattern is trimmed and upper-cased, with * becoming % and ? becoming _. A typed %, _ or
// backslash is escaped with a backslash, so "и_в*" gives "И\_В%".
TEST(CardSearchPattern, WildcardsAndCase) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" ив* ", "ИВ%"}, {"?ван", "_ВАН"}, {"журавлёв", "ЖУРАВЛЁВ"}, {"smith*", "SMITH%"}, {"д'арт*", "Д'АРТ%"}, {"", ""},
      // Characters of LIKE that the search does not have are typed text.
      {"100%", "100\\%"}, {"и_в*", "И\\_В%"}, {"a\\b", "A\\\\B"},
  };
  for (const auto& c : cases) EXPECT_EQ(card::WildcardToLike(S(c.in)), S(c.out)) << c.in;
}

TEST_F(CardSearchTest, CriteriaFindTheirCards) {
  using C = card::CardSearchCriteria;
  // Without a wildcard the surname must match whole. "журавлёв?" takes exactly one more character,
  // so only ЖУРАВЛЁВА matches. In the date range from 15.02 to 01.04, 900002, 900003 and 900006
  // fall on or between the ends, while 900004 (20.03) fails the surname.
  const struct {
    const char* what;
    C criteria;
    std::set<int> ids;
  } cases[] = {
      {"whole surname only", C{S("журавлёв")}, {900001}},
      {"a stored lower-case surname", C{S("ЖУРАВЛЁВА")}, {900002}},
      {"a prefix", C{S("журавлёв*")}, {900001, 900002, 900003}},
      {"one character", C{S("журавлёв?")}, {900002}},
      {"ё is not е", C{S("журавлев*")}, {}},
      {"a typed % is a percent sign", C{S("%")}, {}},
      {"a typed _ is an underscore", C{S("журавлёв_")}, {}},
      {"a typed % after a wildcard", C{S("журавлёв*%")}, {}},
      {"Latin, any case", C{"SMITH*"}, {900005}},
      {"a quote", C{S("д'артаньян")}, {900004}},
      {"a quote that would end a literal", C{S("д'*' or 1=1 or '")}, {}},
      {"name and patronymic", C{S("жур*"), S("п?тр"), S("*вич")}, {900001}},
      {"a patronymic alone", C{{}, {}, S("ЖУРАВЛЁВИЧ")}, {900006}},
      {"NOMIB", C{{}, {}, {}, "700104"}, {900004}},
      {"NOMIB of 12 digits", C{{}, {}, {}, "123456789012"}, {900003}},
      {"dates, both ends included", C{S("жур*"), {}, {}, {}, "15.02.2024", "01.04.2024"}, {900002, 900003, 900006}},
      {"from a date", C{S("жур*"), {}, {}, {}, "02.03.2024"}, {900006}},
      {"up to a date", C{S("*"), {}, {}, {}, {}, "10.01.2024"}, {900001}},
  };
  // The quote case finds nothing because the quote is matched as text inside the pattern.
  for (const auto& c : cases) EXPECT_EQ(found(c.criteria), c.ids) << c.what;
  // The other type of stay has its own card of the same name.
  EXPECT_EQ(found(C{S("журавлёв")}, 1), std::set<int>{900007});
}

TEST_F(CardSearchTest, AllBlankFindsEveryCardOfTheType) {
  int cards = 0;
  for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next())
    if (data.Stacion.FieldByName("TIP_STAC")->AsInteger() == kType) ++cards;
  EXPECT_EQ(int(found({}).size()), cards);
  // Six of the added cards have this type, so a count above 6 shows that at least one built card
  // of the type is also found.
  EXPECT_GT(cards, 6);
}

// Each bad criterion is named in the problem text, and Run throws for it. The search object is
// reused, so a Count of 0 after each throw shows a refused run leaves no results. "1234567890123"
// has one digit more than the 12-digit NOMIB found above, "31.02.2024" is no date, and
// "2024-01-01" is not in the dd.mm.yyyy form.
TEST_F(CardSearchTest, BadCriteriaAreRefusedByName) {
  using C = card::CardSearchCriteria;
  const struct {
    C criteria;
    const char* mentions;
  } cases[] = {
      {C{{}, {}, {}, "1234567890123"}, "Номер истории болезни"},
      {C{{}, {}, {}, "12a"}, "Номер истории болезни"},
      {C{{}, {}, {}, {}, "31.02.2024"}, "Дата поступления от"},
      {C{{}, {}, {}, {}, {}, "2024-01-01"}, "Дата поступления до"},
  };
  card::CardSearch search(data);
  for (const auto& c : cases) {
    const QString problem = card::CardSearchProblem(c.criteria);
    EXPECT_TRUE(problem.contains(S(c.mentions))) << problem.toStdString();
    EXPECT_THROW(search.Run(kType, c.criteria), ds::EDatabaseError);
    EXPECT_EQ(search.Count(), 0);
  }
}

TEST_F(CardSearchTest, SteppingCountsThePosition) {
  card::CardSearch search(data);
  // Run returns the number of cards found. PositionText counts from 1, and a Next past the end
  // stays AtEnd.
  ASSERT_EQ(search.Run(kType, {S("журавлёв*")}), 3);
  QStringList texts;
  for (; !search.AtEnd(); search.Next()) texts << search.PositionText();
  EXPECT_EQ(texts, QStringList({S("Запись № 1 из 3"), S("Запись № 2 из 3"), S("Запись № 3 из 3")}));
  search.Next();
  EXPECT_TRUE(search.AtEnd());
  // A run with no match returns 0 and is at its end at once.
  EXPECT_EQ(search.Run(kType, {S("нет такого")}), 0);
  EXPECT_TRUE(search.AtEnd());
}

// Snapshots the work query's SQL, its calculated-fields handler and whether it is active, then
// compares them after a search, so a search must leave Query_Stac as it found it.
TEST_F(CardSearchTest, TheWorkQueryIsNotTouched) {
  const QString sql = data.Query_Stac.SQLText();
  const bool calculated = bool(data.Query_Stac.OnCalcFields);
  const bool active = data.Query_Stac.Active();
  found({S("жур*")});
  EXPECT_EQ(data.Query_Stac.SQLText(), sql);
  EXPECT_EQ(bool(data.Query_Stac.OnCalcFields), calculated);
  EXPECT_EQ(data.Query_Stac.Active(), active);
}

}  // namespace
