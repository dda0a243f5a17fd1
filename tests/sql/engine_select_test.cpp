// Statements of the card database run against a small folder, with the rows
// they must return.
#include "fixture.h"
#include "render.h"

#include "platform/dbf/codepage.h"
#include "platform/sql/connection.h"
#include "platform/sql/functions.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace sql {
namespace {

using testing::CardFolder;
using testing::d;

// One statement of the card database, with its bound values, optional macros and the rows it must
// return. name becomes the gtest name (see the lambda at 538), so each name must be unique and
// usable as an identifier.
struct Case {
  const char* name;
  const char* text;
  QVariantMap params;
  QStringList expected;  // rows as "a|b|c"; only as many columns as the first row shows are compared
  bool sorted = false;   // compare ignoring row order
  // Passed to prepare as they are. DatedHandbook gives the key "interval" for the %INTERVAL
  // written in its text, and its one expected row depends on that condition being put in.
  std::vector<Macro> macros = {};
};

class Statements : public ::testing::TestWithParam<Case> {};

// Each case builds its own CardFolder, so no case sees another case's data.
TEST_P(Statements, ReturnTheirRows) {
  const Case& c = GetParam();
  CardFolder folder;
  Connection conn(folder.path());
  auto st = conn.prepare(QString::fromUtf8(c.text), c.macros);
  ASSERT_TRUE(st.ok()) << st.status().message().toStdString();
  ASSERT_TRUE(st.value()->bind(c.params).ok());
  // The column count comes from the first expected row: {"1|2"} gives 2, so a select * row is
  // compared only on its first two fields. When no row is expected, -1 is passed.
  const int cols = c.expected.isEmpty() ? -1 : int(c.expected.front().count('|')) + 1;
  QStringList got = testing::fetchAll(*st.value(), cols);
  QStringList want = c.expected;
  // Only cases marked sorted (CensusSums, CardsOfPeriod, LikeOnNumbers, …) sort both lists. Every
  // other case checks the order of the rows as well.
  if (c.sorted) {
    got.sort();
    want.sort();
  }
  // Joining the rows with newlines shows the full lists on failure. The SQLite text shows what the
  // statement was translated to.
  EXPECT_EQ(got.join("\n").toStdString(), want.join("\n").toStdString()) << st.value()->sqliteText().toStdString();
}

// Expected rows are rendered with dates as yyyy-MM-dd and NULL as "NULL". Russian order ignores
// case and puts Latin before Cyrillic and Ё after Я, as in TerritoriesInRussianOrder. Date text
// subtracts as days: "31.01.2024"-"01.01.2024"+1 gives the 31 of CensusSums. A parameter given as
// text ("02.02.2024") compares as a date against a date column.
const Case kCases[] = {
    {"InitByUpperId", "select * from init where upper(id)= upper(:par)", {{"par", "RECNO"}}, {"9|recno|4"}},
    {"MaxId", "select max(id) as maxid from \"stacion.dbf\"", {}, {"4"}},
    {"ServicesOfStage", "select * from MTLUSL where ID=:id and NOM_MTL=:nom_mtl", {{"id", 1}, {"nom_mtl", 2}},
     {"1|2|2024-01-16|B01.2|2"}},
    {"ServiceDuplicate", "select ID from MTLUSL where ID=:id and DOKAZ=:dokaz and\nUSLUG=:uslug and NOM_MTL=:nom_mtl",
     {{"id", 1}, {"dokaz", d(2024, 1, 11)}, {"uslug", "A16.1"}, {"nom_mtl", 1}}, {"1"}},
    {"DateParameterGivenAsText", "select ID from MTLUSL where DOKAZ=:dokaz", {{"dokaz", "02.02.2024"}}, {"3"}},
    {"TerritoriesInRussianOrder", "select naim, Trim(kod_t) as KOD_T from terr order by NAIM", {},
     {"Moscow|4500", "абакан|1900", "Алтайский|0100", "Омская|5200", "Якутия|9800", "Ёлкино|9900"}},
    {"DistinctBedProfiles", "select distinct tip, profil from lst_koiki where tip_stac=1 order by profil", {},
     {"5|Терапевтические", "12|Хирургические"}},
    {"F4000", "select SOOT from F4000.dbf\n where TBL=:tbl and KOD=:kod", {{"tbl", "4000"}, {"kod", "5"}}, {"10-11"}},
    {"DeathWithAutopsy", "select * from DEATH.dbf\n where ID=:id and (not OPENING is null)", {{"id", 2}}, {"2|2024-01-17"}},
    {"DeathWithoutAutopsy", "select * from DEATH.dbf\n where ID=:id and (not OPENING is null)", {{"id", 3}}, {}},
    {"StagesOfCard", "select * from mtl\nwhere id = :id", {{"id", 1}}, {"1|1", "1|2"}},
    {"OperationCount", "select count(id) as kolvo from operat where id=1", {}, {"2"}},
    {"Form14Row",
     "select ID,DR,IN_STAC,OUT_STAC,RES_LECEN,NAPRAVLEN,EMERGENCY,POL from STACION \n"
     "where (OUT_STAC between '01.01.2024' and '31.01.2024') and TIP_STAC=1 and NUM_KARTA=0 and ISHOD_LECE<>4\n"
     "and (STAC_DIAG between 'I21' and 'J189')",
     {}, {"1|1950-05-10|2024-01-10|2024-01-20|1|101|1|1", "2|2024-01-14|2024-01-15|2024-01-16|6|0|1|2"}},
    {"Form14DiedWithinAWeek",
     "select count(*) as CNT from stacion\n where (OUT_STAC between '01.01.2024' and '31.01.2024') and TIP_STAC=1 and "
     "RES_LECEN=6 and (OUT_STAC-DR)<=7 and NUM_KARTA=0",
     {}, {"1"}},
    {"Form14ByOnsetTime",
     "select DISE_TIME,count(*) as CNT from stacion\nwhere (OUT_STAC between '01.01.2024' and '31.01.2024') and TIP_STAC=1 and "
     "NUM_KARTA=0\nand (STAC_DIAG between 'I21' and 'J189') and DISE_TIME in (1,2)\ngroup by DISE_TIME\norder by DISE_TIME",
     {}, {"1|1", "2|1"}},
    {"Form14Operations",
     "select s.id,s.ishod_lece,s.RES_LECEN,o.operation from stacion s\njoin operat o on s.id=o.id\n"
     "where ((stacion.out_stac >= '01.01.2024' and stacion.out_stac <= '31.01.2024' and stacion.RES_LECEN <> 6)\n"
     "or (stacion.dz >=  '01.01.2024' and stacion.dz<= '31.01.2024' and stacion.RES_LECEN = 6))\nand tip_stac=1 \n"
     "and (o.operation between 10 and 11)\norder by s.id",
     {}, {"1|1|1|10", "1|1|1|11", "2|2|6|10"}},
    {"CensusSums",
     "select \"31.01.2024\"-\"01.01.2024\"+1 as DDay, tip_stac, koiki, sum(n1) as N1,sum(n3) as N3  from ToDay where n1>0 and "
     "t_day >= \"01.01.2024\" and t_day <= \"31.01.2024\" and tip_stac = 1 group by koiki, tip_stac",
     {}, {"31|1|12|4|1", "31|1|5|20|15"}, true},
    {"CardsOfPeriod",
     "select stacion.* from stacion where ((out_stac >= \"01.01.2024\" and out_stac <= \"31.01.2024\" and RES_LECEN <> 6) or "
     "(dz >=  \"01.01.2024\" and dz<= \"31.01.2024\" and RES_LECEN = 6)) and tip_stac = 1",
     {}, {"1", "2", "4"}, true},
    {"FormFrame",
     "select min(col) as MinCol, max(col) as MaxCol, min(row) as MinRow, max(row) as MaxRow from forms where forms=30 and "
     "text not like \"(____)\" and text not like \"~%\" group by tabl",
     {}, {"1|3|3|5", "2|2|20|20"}},
    {"StageOfDate",
     "select id,nom_mtl from \"mtl.dbf\" m\nwhere id=1 and cast(\"16.01.2024\" as Date) between m.\"START\" and m.\"END\"", {}, {"1|2"}},
    {"DuplicateCaseNumber",
     "select * from stacion where nomib=\"100\" and tip_stac=\"1\" and num_karta=\"0\" and id<>\"5\" and In_Stac >= \"01.01.2024\" "
     "and In_Stac <= \"31.12.2024\"",
     {}, {"1"}},
    {"CensusSheet", "select * from today where t_day =\"02.01.2024\" and otdelenie = 1 and tip_stac=1", {},
     {"2024-01-02|1|1|5", "2024-01-02|1|1|12"}, true},
    {"LastCensusDay", "select max(t_day) as Max_Day from today where otdelenie = 1 and tip_stac=1", {}, {"2024-01-02"}},
    {"ExportSelection",
     "select distinct s.* from stacion.dbf s\rwhere  ((s.out_stac >= \"01.01.2024\" and s.out_stac <= \"31.01.2024\" and RES_LECEN <> 6) "
     "or (s.dz >=  \"01.01.2024\" and s.dz<= \"31.01.2024\" and s.RES_LECEN = 6) or ((s.id in (select st.id from sank.dbf st where "
     "st.daterep between \"01.01.2024\" and \"31.01.2024\")) and s.repeat_upl=1)) and s.id >0",
     {}, {"1", "2", "3", "4"}, true},
    {"ExpertiseCardsWithJoinAndAmbiguousId",
     "select distinct s.* from stacion.dbf s \n join mtl m on m.id=s.id\nwhere (\n ((out_stac between :pDB and :pDE) and RES_LECEN<>6) or\n"
     " ((dz between :pDB and :pDE) and RES_LECEN=6)\n )  and id>0 and m.oplat=1",
     {{"pDB", d(2024, 1, 1)}, {"pDE", d(2024, 1, 31)}}, {"1"}},
    {"StageWithServices",
     "select m.stac_diag, mu.* from mtl.dbf m\njoin mtlusl.dbf mu on mu.id=m.id and mu.nom_mtl=m.nom_mtl\nwhere m.id=:id and m.nom_mtl=:nom_mtl",
     {{"id", 1}, {"nom_mtl", 1}}, {"I21.0|1|1|2024-01-11|A16.1|1"}},
    {"InsurersOfTerritory",
     "select * from company where terr=:kod_t and Trim(Upper(company)) <> \"НЕ ЗАСТРАХОВАННОЕ НАСЕЛЕНИЕ\"", {{"kod_t", "5400"}},
     {"Страховая компания"}},
    {"QuotedHandbookName", "select * from 'SPR_ONCO_DECLINES.DBF'", {}, {"1", "2", "3"}},
    {"DatedHandbook",
     "SELECT * FROM \"SPR_ONCO_DECLINES.DBF\" WHERE (1=1) %INTERVAL",
     {},
     {"1|Отказ"},
     false,
     {{"interval", " and (DATEBEG <= \"01.03.2024\" and (DATEEND >= \"01.03.2024\" or DATEEND is null or DATEBEG > DATEEND))"}}},
    {"BracketedColumn", "select id from init where [select] = 1 order by id", {}, {"COMPANY.DBF", "terr.dbf"}},
    {"UpperAndLowerFoldCyrillic", "select upper(family), lower(family) from stacion where id in (2, 4) order by id", {},
     {"ПЕТРОВ|петров", "ЁЛКИН|ёлкин"}},
    {"CyrillicComparisonIgnoresCase", "select id from stacion where family = 'Петров'", {}, {"2"}},
    {"LikeIsCaseSensitiveAndIgnoresTrailingBlanks", "select id from stacion where stac_diag like 'I2%' or family like 'пет_ов'", {},
     {"1", "2"}, true},
    {"DateParametersInLikeAndFunctions",
     "select extract(year from dr), extract(month from dr), substring(family from 2 for 3), trim(trailing 'В' from family) "
     "from stacion where id=1",
     {}, {"1950|5|ВАН|ИВАНО"}},
    {"IifAndCast", "select iif(id>1, 'many', 'one'), cast(id as char(3)) || '-' from stacion where id in (1,2) order by id", {},
     {"one|1-", "many|2-"}},
    {"GroupByWithAggregates", "select id, count(*) as c, min(nom_mtl), max(m.\"END\") from mtl m group by id order by id", {},
     {"1|2|1|2024-01-20", "2|1|1|2024-01-16", "3|1|1|2024-02-10"}},
    {"Subquery", "select family from stacion where id in (select id from operat where operation = 30)", {}, {"Ёлкин"}},
    {"OrderByRussianDescending", "select family from stacion where id > 0 order by family desc", {},
     {"Ёлкин", "ЯКОВЛЕВ", "петров", "ИВАНОВ"}},
    {"GistSignsOfDiagnosisOnDate",
     "select G.* from 'SPR_ONCO_GIST_SIGNS.DBF' G\njoin 'SPR_ONCO_SIGN_TO_DIAG.DBF' SD on SD.ID_G_S=G.ID_G_S\n"
     "where SD.DATEBEG IS NOT NULL and G.DATEBEG IS NOT NULL and\n"
     "((:out_stac) >= G.datebeg and (((:out_stac) <= G.dateend) or (G.datebeg > G.dateend) or (G.dateend is null))) and\n"
     "((:out_stac) >= SD.datebeg and (((:out_stac) <= SD.dateend) or (SD.datebeg > SD.dateend) or (SD.dateend is null))) and\n"
     "(:diag like SD.CODE_DIAG||'%')",
     {{"out_stac", d(2024, 1, 20)}, {"diag", "C34.1  "}}, {"1|Признак C34"}},
    {"ServicesOfOtherStages",
     "select mu.uslug, mu.dokaz from mtl.dbf m\njoin mtlusl.dbf mu on mu.id=m.id and mu.nom_mtl=m.nom_mtl\n"
     "where m.id=:id and m.start=:start and m.nom_mtl<>:nom_mtl",
     {{"id", 1}, {"start", d(2024, 1, 15)}, {"nom_mtl", 1}}, {"B01.2|2024-01-16"}},
    {"ImportDuplicateTest",
     "select id from stacion.dbf\nwhere family=:family and name=:name and \nfather=:father and dr=:dr and\nin_stac=:in_stac and out_stac=:out_stac",
     {{"family", "Иванов"}, {"name", "ПЁТР"}, {"father", "Иванович"}, {"dr", d(1950, 5, 10)}, {"in_stac", d(2024, 1, 10)},
      {"out_stac", d(2024, 1, 20)}},
     {"1"}},
    {"CardSearch",
     "select * from stacion where TIP_STAC=1 and upper(Family) like \"ИВАН%\" and in_stac >= \"01.01.2024\" and in_stac <= \"31.01.2024\"",
     {}, {"1"}},
    {"JoinOfASubquery",
     "select s.id, t.n from stacion s join (select id, count(*) as n from operat group by id) t on t.id = s.id order by s.id", {},
     {"1|2", "2|1", "4|1"}},
    {"LikeOnNumbers", "select id from stacion where id like '2%' or nomib like '%3'", {}, {"2", "4"}, true},
    {"OrderByAnExpressionInRussianOrder", "select upper(naim) from terr order by upper(naim) desc, 1", {},
     {"ЁЛКИНО", "ЯКУТИЯ", "ОМСКАЯ", "АЛТАЙСКИЙ", "АБАКАН", "MOSCOW"}},
    {"OrderByPositionAndAlias", "select naim as n, kod_t from terr order by 1", {},
     {"Moscow", "абакан", "Алтайский", "Омская", "Якутия", "Ёлкино"}},
    {"CommaJoin", "select s.family, o.operation from stacion s, operat o where s.id = o.id and o.operation = 30", {}, {"Ёлкин|30"}},
    {"TextInequalityWithEmpty", "select count(*) from operat o where o.complic <> ''", {}, {"2"}},
    {"NullDatesAndNumbers", "select dz, res_lecen from stacion where id = 0", {}, {"NULL|NULL"}},
};

// The fourth argument names each instance after Case::name, so a failure reports, for example,
// CardDatabase/Statements.MaxId.
INSTANTIATE_TEST_SUITE_P(CardDatabase, Statements, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Column descriptions come from the fields they read. FAMILY keeps its width of 40 and its table
// path, and the path ends in STACION.DBF although the text says stacion. An aggregate of a date
// column stays a date, and a difference of two date texts is a number.
TEST(ResultColumns, CarryTheFieldsTypesAndWidths) {
  CardFolder folder;
  Connection conn(folder.path());
  // Aggregates mixed with plain columns and no GROUP BY, which SQLite accepts, give one row. That
  // row's max(out_stac) must be the latest date in the folder.
  auto st = conn.prepare("select id, family, dr, max(out_stac) as m, \"31.01.2024\"-\"01.01.2024\" as n, count(*) from stacion");
  ASSERT_TRUE(st.ok()) << st.status().message().toStdString();
  Statement& s = *st.value();
  ASSERT_EQ(s.columnCount(), 6);
  EXPECT_EQ(s.column(0).type, dbf::FieldType::Numeric);
  EXPECT_EQ(s.column(0).width, 10);
  EXPECT_EQ(s.column(1).type, dbf::FieldType::Character);
  EXPECT_EQ(s.column(1).width, 40);
  EXPECT_EQ(s.column(1).field, "FAMILY");
  EXPECT_TRUE(s.column(1).table.endsWith("STACION.DBF"));
  EXPECT_EQ(s.column(2).type, dbf::FieldType::Date);
  EXPECT_EQ(s.column(3).type, dbf::FieldType::Date);
  EXPECT_EQ(s.column(3).name, "m");
  EXPECT_EQ(s.column(4).type, dbf::FieldType::Numeric);
  ASSERT_TRUE(s.next().value());
  EXPECT_EQ(s.value(3).typeId(), QMetaType::QDate);
  EXPECT_EQ(s.value(3).toDate(), d(2024, 2, 10));
  // 30 is the number of days from 01.01.2024 to 31.01.2024.
  EXPECT_EQ(s.value(4).toLongLong(), 30);
}

// Trim and upper keep the source width (4 for KOD_T, 30 for NAIM), while cast to char(3) sets a
// width of 3. count(*) is numeric.
TEST(ResultColumns, ExpressionsOfTextColumnsKeepTheirWidth) {
  CardFolder folder;
  Connection conn(folder.path());
  auto st = conn.prepare("select naim, Trim(kod_t) as KOD_T, upper(naim) u, cast(naim as char(3)), count(*) from terr group by naim");
  ASSERT_TRUE(st.ok()) << st.status().message().toStdString();
  const Statement& s = *st.value();
  EXPECT_EQ(s.column(1).name, "KOD_T");
  EXPECT_EQ(s.column(1).type, dbf::FieldType::Character);
  EXPECT_EQ(s.column(1).width, 4);
  EXPECT_EQ(s.column(2).width, 30);
  EXPECT_EQ(s.column(3).width, 3);
  EXPECT_EQ(s.column(4).type, dbf::FieldType::Numeric);
}

// A parameter takes its type from the column it is compared with: :a and :b from OUT_STAC in the
// between, :f and :id from their columns. :u meets an expression, upper(family), so it has no
// type. Names are listed in lower case in the order they appear, and a lookup by "A" still finds
// a.
TEST(ParameterTypes, ComeFromTheColumnTheyMeet) {
  CardFolder folder;
  Connection conn(folder.path());
  auto st = conn.prepare("select * from stacion where out_stac between :a and :b and family = :f and id = :id and upper(family)=:u");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.value()->parameterNames(), QStringList({"a", "b", "f", "id", "u"}));
  EXPECT_EQ(st.value()->parameterType("A"), dbf::FieldType::Date);
  EXPECT_EQ(st.value()->parameterType("f"), dbf::FieldType::Character);
  EXPECT_EQ(st.value()->parameterType("id"), dbf::FieldType::Numeric);
  EXPECT_FALSE(st.value()->parameterType("u").has_value());
  // A value that cannot become the parameter's type is refused when it is bound, as is a name the
  // statement lacks.
  EXPECT_FALSE(st.value()->bind("a", "not a date").ok());
  EXPECT_FALSE(st.value()->bind("id", "x1").ok());
  EXPECT_FALSE(st.value()->bind("nope", 1).ok());
}

// A parameter is named in any case, with or without its colon; a statement
// run again with new values (as a query following its master is) answers
// for them, and a value given before stays until it is given anew.
TEST(ParameterValues, BoundByNameInAnyCaseAndAgain) {
  CardFolder folder;
  Connection conn(folder.path());
  auto st = conn.prepare("select count(*) from stacion where id >= :Low and id <= :high");
  ASSERT_TRUE(st.ok());
  Statement& s = *st.value();
  // Steps to the single count row and then resets, so the statement can be run again with new
  // values.
  auto count = [&] {
    auto more = s.next();
    EXPECT_TRUE(more.ok() && more.value());
    const qint64 n = s.value(0).toLongLong();
    s.reset();
    return n;
  };
  // The name is matched with or without its colon and in any case. 1e9 for high is above every ID
  // in the folder.
  ASSERT_TRUE(s.bind(":LOW", 0).ok());
  ASSERT_TRUE(s.bind("High", 1e9).ok());
  const qint64 all = count();
  ASSERT_GT(all, 1);
  // Raising low above high gives 0. Setting low back to 0 without binding high again must give the
  // first count, which shows that a bound value survives reset.
  ASSERT_TRUE(s.bind("low", 1e9).ok());
  EXPECT_EQ(count(), 0);
  ASSERT_TRUE(s.bind(":low", 0).ok());
  EXPECT_EQ(count(), all) << "high kept its value";
  const dbf::Status none = s.bind(":NOPE", 1);
  EXPECT_FALSE(none.ok());
  // The error names the parameter in lower case with its colon, whatever case it was given in.
  EXPECT_TRUE(none.message().contains("no parameter :nope")) << none.message().toStdString();
}

}  // namespace
}  // namespace sql

namespace sql {
namespace {

// The collation's shortcut for plain ASCII text must order as compareRu.
TEST(Collation, AsciiAndCyrillicOrderAsTheCodePage) {
  // The words mix case, trailing blanks, an empty word, a lone blank, digits, '_' and Cyrillic
  // letters including Ё. All fit the 5-wide field, so none is cut short.
  QTemporaryDir dir;
  const QStringList words = {"b", "A", "a ", "ab", "AB  ", "Z", "_x", "1", "я", "Я", "ё", "а", "z9", "", " ", "ZZ", "Ж", "ж "};
  std::vector<testing::Row> rows;
  for (const QString& w : words) rows.push_back({w});
  testing::writeTable(dir.path(), "w.dbf", {dbf::FieldDef::character("W", 5)}, rows);
  Connection c(dir.path());
  auto st = c.prepare("select w from w order by w");
  ASSERT_TRUE(st.ok());
  const QStringList got = testing::fetchAll(*st.value());
  // Only neighbouring rows are checked, which is enough for the whole list to be in compareRu
  // order. The count check that follows shows that no row was lost.
  for (int i = 1; i < got.size(); ++i) EXPECT_LE(dbf::compareRu(got[i - 1], got[i]), 0) << got[i - 1].toStdString() << " / " << got[i].toStdString();
  EXPECT_EQ(got.size(), words.size());
}

}  // namespace
}  // namespace sql

namespace sql {
namespace {

// The collation works on UTF-8 bytes; it must agree with dbf::compareRu.
TEST(Collation, Utf8ComparisonAgreesWithCompareRu) {
  // The alphabet holds one character outside the 16-bit range (the emoji, a surrogate pair) next
  // to ASCII, Cyrillic, № and €. With seed 7 the words are the same on every run.
  const QString alphabet = QString::fromUtf8("aAzZ09 _-.,(ЁёАаБбЯяЖжйЙ№€😀\u0416\u0451");
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> len(0, 6), pick(0, int(alphabet.size()) - 1);
  auto word = [&] {
    QString w;
    // Words have 0 to 6 characters. A picked high surrogate is followed by its low half, the next
    // unit in the alphabet, and a picked lone low surrogate is removed again. Every word therefore
    // has valid UTF-8.
    for (int n = len(rng); n > 0; --n) {
      const QChar c = alphabet[pick(rng)];
      w += c;
      if (c.isHighSurrogate()) w += alphabet[alphabet.indexOf(c) + 1];
      if (c.isLowSurrogate()) w.chop(1);
    }
    return w;
  };
  for (int i = 0; i < 20000; ++i) {
    // Every fifth pair compares a word with the same word plus two blanks, which compareRuUtf8
    // must rank as compareRu does.
    const QString a = word(), b = i % 5 == 0 ? a + "  " : word();
    const QByteArray ua = a.toUtf8(), ub = b.toUtf8();
    const int fast = compareRuUtf8(ua.constData(), int(ua.size()), ub.constData(), int(ub.size()));
    const int slow = dbf::compareRu(a, b);
    ASSERT_EQ(fast, slow) << a.toStdString() << " / " << b.toStdString();
  }
}

}  // namespace
}  // namespace sql

namespace sql {
namespace {

// LIKE as the dialect has it, on QString: the reference the engine's own
// matcher (on the UTF-8 bytes) must agree with. Trailing blanks of the value
// do not count; '_' is one UTF-16 unit.
bool likeReference(const QString& p, QString s, QChar esc = QChar()) {
  while (s.endsWith(u' ')) s.chop(1);
  // pi indexes the pattern and si the value. An escape counts only when a character follows it, so
  // a trailing escape falls through and matches itself. '%' either matches nothing or takes one
  // more unit. For example, "ив%" against "иванов": и and в match, then % takes the rest and both
  // indexes reach the end.
  std::function<bool(int, int)> m = [&](int pi, int si) -> bool {
    if (pi == p.size()) return si == s.size();
    if (!esc.isNull() && p[pi] == esc && pi + 1 < p.size())
      return si < s.size() && p[pi + 1] == s[si] && m(pi + 2, si + 1);
    if (p[pi] == u'%') return m(pi + 1, si) || (si < s.size() && m(pi, si + 1));
    return si < s.size() && (p[pi] == u'_' || p[pi] == s[si]) && m(pi + 1, si + 1);
  };
  return m(0, 0);
}

// upper and lower are checked against upperRu and lowerRu. The texts include letters outside both
// code pages (ß, ÿ, the emoji), so the SQL functions must agree with them there too.
TEST(TextFunctions, UpperLowerAndLikeAgreeWithTheCodePageRules) {
  CardFolder folder;
  Connection conn(folder.path());
  const QStringList texts = {"", "abc XYZ", "иванов", "ЁЛКИН ёлкин", "Пётр-Ivan 12", "ѐђѓєѕіїјљњћќѝўџ",
                             "ÀÉ ß ÿ", "€ №", "😀 emoji", "  пробелы  ", "a_b%c"};
  // Runs a one-value select and returns its first column. The same connection is used throughout.
  auto one = [&](const QString& sql, const QVariantMap& params) {
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st.ok()) << st.status().message().toStdString();
    EXPECT_TRUE(st.value()->bind(params).ok());
    EXPECT_TRUE(st.value()->next().value());
    return st.value()->value(0);
  };
  for (const QString& t : texts) {
    EXPECT_EQ(one("select upper(:t)", {{"t", t}}).toString(), dbf::upperRu(t)) << t.toStdString();
    EXPECT_EQ(one("select lower(:t)", {{"t", t}}).toString(), dbf::lowerRu(t)) << t.toStdString();
  }
  const QStringList patterns = {"%", "", "_", "ив%", "%ов", "%в_н%", "ЁЛКИН%", "%😀%", "_😀%", "__", "a\\_b%", "%ё%",
                                "Пётр-Ivan 12", "%  пробелы", "%%%"};
  for (const QString& p : patterns)
    for (const QString& t : texts)
      EXPECT_EQ(one("select :t like :p", {{"t", t}, {"p", p}}).toBool(), likeReference(p, t))
          << t.toStdString() << " like " << p.toStdString();
  // With an escape character: the escaped wildcard (or escape) is itself.
  const QStringList escaped = {"a\\_b%", "a!_b%", "%\\%%", "%!%%", "\\%", "a_b!%c", "a_b\\%c", "ив\\", "!!%",
                               "%ё!ё%", "__\\ %", "%😀!%"};
  for (const char* esc : {"\\", "!"})
    for (const QString& p : escaped + patterns)
      for (const QString& t : texts + QStringList{"a%b", "!x", "\\y", "ив\\"})
        EXPECT_EQ(one(QStringLiteral("select :t like :p escape '%1'").arg(QLatin1String(esc)), {{"t", t}, {"p", p}}).toBool(),
                  likeReference(p, t, QLatin1Char(esc[0])))
            << t.toStdString() << " like " << p.toStdString() << " escape " << esc;
}

}  // namespace
}  // namespace sql

namespace sql {
namespace {

// Text columns reach SQL straight from the record's bytes: for every byte of
// both code pages, in short and wide fields, blanks and zero bytes at the
// end, the text SQL reads is the text the table engine decodes.
TEST(TextColumns, EveryByteOfBothCodePagesReadsAsTheEngineDecodesIt) {
  // Each code page gets its own table of 256 records, one for each byte value. The expected text
  // is what Record::text decodes before the record is appended.
  QTemporaryDir dir;
  for (dbf::CodePage cp : {dbf::CodePage::Cp866, dbf::CodePage::Cp1251}) {
    const QString path = dir.filePath(cp == dbf::CodePage::Cp866 ? "t866.dbf" : "t1251.dbf");
    dbf::CreateOptions o;
    o.codePage = cp;
    auto t = dbf::Table::create(path, {dbf::FieldDef::character("S", 5), dbf::FieldDef::character("W", 40)}, o);
    ASSERT_TRUE(t.ok());
    std::vector<QStringList> want;
    for (int b = 0; b < 256; b += 1) {
      dbf::Record rec = t.value()->blankRecord();
      char* bytes = rec.bytes().data();
      const int s = rec.fields()[0].offset, w = rec.fields()[1].offset;
      // For b = 1, S holds 0x01, 0xFE and then a blank. For b = 0 or 3, a zero byte comes third,
      // so text ending in zero bytes is tested as well as text ending in blanks.
      bytes[s] = char(b);
      bytes[s + 1] = char(255 - b);
      bytes[s + 2] = (b % 3) ? ' ' : '\0';  // blanks or zero bytes before the end
      // W's first 30 bytes step through the byte values by 7, (b + 7k) & 0xFF. The last 10 bytes
      // are all blanks for odd b and all zero bytes for even b.
      for (int k = 0; k < 40; ++k) bytes[w + k] = k < 30 ? char((b + 7 * k) & 0xFF) : (b % 2 ? ' ' : '\0');
      want.push_back({rec.text(0), rec.text(1)});
      ASSERT_TRUE(t.value()->append(rec).ok());
    }
    ASSERT_TRUE(t.value()->flush().ok());
    // Drops the writer after the flush, before the connection opens the same file.
    t.value().reset();
    Connection c(dir.path());
    auto st = c.prepare(QStringLiteral("select S, W from \"%1\"").arg(path));
    ASSERT_TRUE(st.ok()) << st.status().message().toStdString();
    // The rows are read in the order they were appended, so the k-th row must match want[k].
    for (const QStringList& w : want) {
      ASSERT_TRUE(st.value()->next().value());
      EXPECT_EQ(st.value()->value(0).toString(), w[0]);
      EXPECT_EQ(st.value()->value(1).toString(), w[1]);
    }
  }
}

}  // namespace
}  // namespace sql
