// The dialect translator on its own: text in, SQLite text and plan out.
#include "platform/sql/translator.h"

#include <gtest/gtest.h>

#include <QDate>

// Declared in Qt's namespace so argument-dependent lookup finds it, and gtest then shows QString
// values as text in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }
QT_END_NAMESPACE

namespace sql {
namespace {

// Keywords keep the case they were written in; tests compare without case.
#define EXPECT_SQL_EQ(a, b) EXPECT_EQ(QString(a).toLower(), QString(b).toLower())
// The translator's output puts single spaces between tokens, as the expected texts show, so
// fragments are written with spaces around every token.
#define CONTAINS(t, frag) (t).sql.contains(frag, Qt::CaseInsensitive)

// Tables by base name; every table is "t_<name>" with the fields given.
class FakeCatalog : public Catalog {
 public:
  // Only stacion, mtl and otpusk have fields. Other names still resolve but have no field list, so
  // columns of, say, terr or operat get no type.
  FakeCatalog() {
    tables_["t_stacion"] = {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::character("FAMILY", 40),
                            dbf::FieldDef::date("DR"), dbf::FieldDef::date("IN_STAC"), dbf::FieldDef::date("OUT_STAC"),
                            dbf::FieldDef::numeric("TIP_STAC", 1), dbf::FieldDef::character("NOMIB", 12),
                            dbf::FieldDef::character("STAC_DIAG", 7)};
    tables_["t_mtl"] = {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::date("START"), dbf::FieldDef::date("END"),
                        dbf::FieldDef::numeric("NOM_MTL", 2)};
    tables_["t_otpusk"] = {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::numeric("NOM_MTL", 2),
                           dbf::FieldDef::date("NACH"), dbf::FieldDef::date("KON")};
  }
  // Lowercases the name, turns backslashes into slashes, keeps the part after the last slash and
  // drops ".dbf". For example "C:\HARVEL\sprav\nastr.dbf" becomes nastr, then t_nastr. The base
  // name missing fails, which the Errors test relies on.
  dbf::Result<QString> resolveTable(const QString& name, bool quoted) override {
    QString n = name.toLower();
    n.replace('\\', '/');
    n = n.mid(n.lastIndexOf('/') + 1);
    if (n.endsWith(".dbf")) n.chop(4);
    // Set on every resolve, so after a translation it holds the flag of the last table resolved.
    lastQuoted = quoted;
    if (n == "missing") return dbf::Status::NotFound(name, "no such table");
    return "t_" + n;
  }
  const dbf::FieldList* fields(const QString& sqliteName) override {
    auto it = tables_.find(sqliteName);
    // A null list tells the translator the table's columns are unknown.
    return it == tables_.end() ? nullptr : &it->second;
  }
  bool lastQuoted = false;

 private:
  std::map<QString, dbf::FieldList> tables_;
};

// Records a failure together with the input and its message. It then returns an empty Translation,
// so the test goes on and its later expectations fail instead of crashing.
Translation ok(const QString& text, TranslateOptions opts = {}) {
  FakeCatalog c;
  auto r = translate(text, c, opts);
  EXPECT_TRUE(r.ok()) << text.toStdString() << ": " << r.status().message().toStdString();
  return r.ok() ? r.value() : Translation{};
}

// Fails the test when the text translates, showing the SQL it produced.
QString error(const QString& text) {
  FakeCatalog c;
  auto r = translate(text, c);
  EXPECT_FALSE(r.ok()) << text.toStdString() << " translated to " << (r.ok() ? r.value().sql.toStdString() : "");
  return r.status().message();
}

// Without the record number, the expected texts of single-table selects need no rowid column.
// LiveSelectAddsTheRecordNumber shows the form that column takes.
TranslateOptions noRecno() {
  TranslateOptions o;
  o.addRecordNumber = false;
  return o;
}

// Date literals compared with date columns become Qt Julian day numbers. For example day(2024, 1,
// 1) is 2451545 (2000-01-01) plus 8766 days, which is 2460311.
QString day(int y, int m, int d) { return QString::number(QDate(y, m, d).toJulianDay()); }

// The tokens' raw texts, joined, rebuild the input exactly: whitespace, both comment forms and all
// three quoting forms included.
TEST(Tokenizer, KeepsEveryCharacter) {
  const QString text = "select a.\"START\", 'it''s', [select] from \"x.dbf\" -- note\nwhere n>=1.5e3 and p=:par /* c */";
  auto r = tokenize(text);
  ASSERT_TRUE(r.ok());
  QString joined;
  for (const Token& t : r.value()) joined += t.raw;
  EXPECT_EQ(joined, text);
}

// Each opener left unclosed fails: single quote, double quote, bracket and block comment.
TEST(Tokenizer, ReportsUnterminatedTexts) {
  for (const char* bad : {"select 'abc", "select \"abc", "select [abc", "select /* x"}) {
    auto r = tokenize(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
}

// Macro names match without regard to case (%TABLE_NAME takes table_name). '%a' inside quotes is
// untouched, and the unknown %CUSTOM expands to nothing, leaving the trailing space.
TEST(Macros, ExpandOutsideQuotesOnly) {
  const QString out = expandMacros("SELECT * FROM %TABLE_NAME WHERE x like '%a' %interval %CUSTOM",
                                   {{"table_name", "\"F.DBF\""}, {"INTERVAL", "and y=1"}});
  EXPECT_EQ(out, "SELECT * FROM \"F.DBF\" WHERE x like '%a' and y=1 ");
}

// The SQLite name comes lowercased from the catalog. The alias defaults to the base name with its
// case as written (SPR_ONCO_DECLINES, F4000). An explicit alias such as n replaces it, and path
// prefixes are dropped.
TEST(Translate, TableNamesBareQuotedAndWithPaths) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"select * from stacion", "SELECT * FROM \"t_stacion\" AS \"stacion\""},
      {"select * from \"stacion.dbf\"", "SELECT * FROM \"t_stacion\" AS \"stacion\""},
      {"select * from 'SPR_ONCO_DECLINES.DBF'", "SELECT * FROM \"t_spr_onco_declines\" AS \"SPR_ONCO_DECLINES\""},
      {"select * from F4000.dbf where TBL=:tbl", "SELECT * FROM \"t_f4000\" AS \"F4000\" WHERE TBL = :tbl"},
      {"select * from \"C:\\HARVEL\\sprav\\nastr.dbf\" n", "SELECT * FROM \"t_nastr\" AS \"n\""},
      {"select u.name from operusl u where u.uslug=:uslug",
       "SELECT \"u\" . name FROM \"t_operusl\" AS \"u\" WHERE \"u\" . uslug = :uslug"},
  };
  for (const Case& c : cases) {
    Translation t = ok(c.in, noRecno());
    EXPECT_SQL_EQ(t.sql, c.out) << c.in;
  }
}

// Once stacion is aliased as s, a stacion qualifier is rewritten to the alias. The date text
// compared with a date column becomes a day number.
TEST(Translate, TableNameOfAnAliasedTableStillQualifies) {
  Translation t = ok(
      "select s.id,o.operation from stacion s join operat o on s.id=o.id where ((stacion.out_stac >= '01.02.2024'))",
      noRecno());
  EXPECT_TRUE(CONTAINS(t, "\"s\" . out_stac >= " + day(2024, 2, 1))) << t.sql.toStdString();
  EXPECT_FALSE(CONTAINS(t, "stacion\" .")) << t.sql.toStdString();
}

TEST(Translate, DatesInEitherQuoteBecomeDayNumbers) {
  Translation t = ok("select * from stacion where OUT_STAC between '01.01.2024' and \"31.12.2024\"");
  EXPECT_TRUE(CONTAINS(t, "BETWEEN " + day(2024, 1, 1) + " AND " + day(2024, 12, 31))) << t.sql.toStdString();
}

// Against a character column, a date-shaped text stays text on either side of the comparison. It
// is written back with single quotes, hence two occurrences.
TEST(Translate, DateShapedTextAgainstCharacterColumnStaysText) {
  Translation t = ok("select * from stacion where nomib=\"01.02.2024\" and \"01.02.2024\"=family");
  EXPECT_EQ(t.sql.count("'01.02.2024'"), 2) << t.sql.toStdString();
}

// The difference of two date literals plus 1 is Numeric. max, min, date plus number, iif with date
// branches and coalesce of dates are all Date. With aggregates in the list the select is not live.
TEST(Translate, DateArithmeticOfLiterals) {
  Translation t = ok("select \"31.01.2024\"-\"01.01.2024\"+1 as DDay, max(out_stac) as m, min(dr), out_stac+1, "
                     "iif(id > 1, dr, in_stac) d, coalesce(out_stac, dr) from stacion");
  ASSERT_EQ(t.resultTypes.size(), 6u);
  for (const auto& r : t.resultTypes) ASSERT_TRUE(r.has_value());
  EXPECT_EQ(t.resultTypes[0]->type, dbf::FieldType::Numeric);
  EXPECT_EQ(t.resultTypes[1]->type, dbf::FieldType::Date);
  EXPECT_EQ(t.resultTypes[2]->type, dbf::FieldType::Date);
  EXPECT_EQ(t.resultTypes[3]->type, dbf::FieldType::Date);
  EXPECT_EQ(t.resultTypes[4]->type, dbf::FieldType::Date);
  EXPECT_EQ(t.resultTypes[5]->type, dbf::FieldType::Date);
  EXPECT_FALSE(t.live);
}

// A text that cannot be read as its column's type fails. This covers 'abc' against a date, "1x"
// against a number, and 'soon' inserted into the date NACH.
TEST(Translate, TextsThatCannotMeetTheirColumnAreTypeErrors) {
  EXPECT_TRUE(error("select * from stacion where dr = 'abc'").contains("type mismatch"));
  EXPECT_TRUE(error("select * from stacion where id = \"1x\"").contains("type mismatch"));
  EXPECT_TRUE(error("insert into otpusk (ID, NACH) values (1, 'soon')").contains("type mismatch"));
  // Numbers written as texts, and empty texts, are fine.
  ok("select * from stacion where id = \" 12 \" and tip_stac = '' and family = 'abc' and id = '1.5'");
}

// The text has the date's shape, but February has no 31st.
TEST(Translate, InvalidDateIsAnError) {
  EXPECT_TRUE(error("select * from stacion where dr = \"31.02.2024\"").contains("invalid date"));
}

// Quotes inside literals are doubled again, and the double-quoted "a'; drop" becomes a
// single-quoted text. The quote and comment inside the texts therefore never reach the statement
// itself. The SET target also loses its qualifier.
TEST(Translate, LiteralsAreRequotedSoTheyCannotChangeTheStatement) {
  Translation t = ok("update init.dbf i set i.path='x'' or 1=1 --' where i.id=\"a'; drop\"");
  EXPECT_SQL_EQ(t.sql, "UPDATE \"t_init\" AS \"i\" SET path = 'x'' or 1=1 --' WHERE \"i\" . id = 'a''; drop'");
}

// Each value quoted with quoteText survives translation as exactly one string token whose value
// equals the original. This includes the empty text and texts holding either quote.
TEST(Translate, QuoteHelpersRoundTripAnyText) {
  for (const QString& v : {QString("O'Brien"), QString("a\"b"), QString("x'; delete from t; --"), QString("")}) {
    FakeCatalog c;
    auto r = translate("select * from stacion where family = " + quoteText(v), c);
    ASSERT_TRUE(r.ok());
    auto tokens = tokenize(r.value().sql);
    ASSERT_TRUE(tokens.ok());
    int strings = 0;
    for (const Token& t : tokens.value())
      if (t.is(TokenKind::String)) {
        EXPECT_EQ(t.value, v);
        ++strings;
      }
    EXPECT_EQ(strings, 1);
  }
  // dateLiteral writes day.month.year inside double quotes.
  EXPECT_EQ(dateLiteral(QDate(2024, 2, 1)), "\"01.02.2024\"");
}

// Names are lowercased and listed once, in order of first use, so :Id and :ID are one parameter.
// Each takes the type of the column it meets, and both bounds of BETWEEN on a date column become
// Date. :par, wrapped in upper(), gets no type at all.
TEST(Translate, ParametersAreCollectedTypedAndLowerCased) {
  Translation t = ok("select * from stacion where ID=:Id and (:pDB) <= out_stac and dr between :a and :b and "
                     "family=:fam and upper(family)=upper(:par) and id=:ID");
  EXPECT_EQ(t.parameters, QStringList({"id", "pdb", "a", "b", "fam", "par"}));
  EXPECT_EQ(t.parameterTypes["id"], dbf::FieldType::Numeric);
  EXPECT_EQ(t.parameterTypes["pdb"], dbf::FieldType::Date);
  EXPECT_EQ(t.parameterTypes["a"], dbf::FieldType::Date);
  EXPECT_EQ(t.parameterTypes["b"], dbf::FieldType::Date);
  EXPECT_EQ(t.parameterTypes["fam"], dbf::FieldType::Character);
  EXPECT_EQ(t.parameterTypes.count("par"), 0u);
}

// Numbers written as texts stay single-quoted texts even for numeric columns, while a date text
// becomes its day number. :kon takes the type of KON, its place in the column list.
TEST(Translate, InsertValuesTakeTheirColumnsTypes) {
  Translation t = ok("insert into \"otpusk.dbf\" (ID, NOM_MTL, NACH, KON) values (\"12\", \"1\", \"01.03.2024\", :kon)");
  EXPECT_TRUE(CONTAINS(t, "VALUES ( '12' , '1' , " + day(2024, 3, 1) + " , :kon )")) << t.sql.toStdString();
  EXPECT_EQ(t.parameterTypes["kon"], dbf::FieldType::Date);
  EXPECT_EQ(t.kind, StatementKind::Insert);
}

// CAST of a date text to Date becomes harvel_date over the day number. Quoted column names after a
// dot stay quoted, and a single-table select is live.
TEST(Translate, QuotedColumnAfterDotAndCastToDate) {
  Translation t = ok("select id,nom_mtl from \"mtl.dbf\" m\nwhere id=5 and cast(\"03.03.2024\" as Date) between m.\"START\" and m.\"END\"");
  EXPECT_TRUE(CONTAINS(t, "harvel_date ( " + day(2024, 3, 3) + " ) BETWEEN \"m\" . \"START\" AND \"m\" . \"END\""))
      << t.sql.toStdString();
  EXPECT_TRUE(t.live);
}

// Standard SQL forms become SQLite functions or harvel_ helpers. The TRIM side picks trim, ltrim
// or rtrim, and the character is passed second. CAST to char(n) becomes harvel_char with the
// length, while CAST to INTEGER stays as written.
TEST(Translate, StandardFunctionForms) {
  struct Case {
    const char* in;
    const char* fragment;
  } cases[] = {
      {"select trim(both 'x' from family) from stacion", "trim ( family , 'x' )"},
      {"select trim(leading from family) from stacion", "ltrim ( family )"},
      {"select trim(trailing '.' from family) from stacion", "rtrim ( family , '.' )"},
      {"select Trim(kod_t) as KOD_T from terr", "trim ( kod_t ) AS KOD_T"},
      {"select substring(family from 2 for 3) from stacion", "substr ( family , 2 , 3 )"},
      {"select substring(family from 2) from stacion", "substr ( family , 2 )"},
      {"select extract(year from dr) from stacion", "harvel_extract ( 'YEAR' , dr )"},
      {"select cast(id as char(4)) from stacion", "harvel_char ( id , 4 )"},
      {"select cast(family as integer) from stacion", "CAST ( family AS INTEGER )"},
      {"select iif(id>1, 'a', 'b') from stacion", "iif ( id > 1 , 'a' , 'b' )"},
  };
  for (const Case& c : cases) {
    Translation t = ok(c.in);
    EXPECT_TRUE(CONTAINS(t, c.fragment)) << c.in << " -> " << t.sql.toStdString();
  }
}

// A LIKE over a column becomes harvel_like / harvel_upper_like (the same
// value, a form the table can match while it reads) only where nothing
// around it binds as tightly as LIKE does.
TEST(Translate, LikesOverColumnsAsFunctionsTheTableCanMatch) {
  // The fragments also show that an ESCAPE clause becomes the second argument of
  // harvel_like_pattern. upper() on the column turns the call into harvel_upper_like, keeping the
  // pattern's own upper().
  struct Case {
    const char* in;
    const char* fragment;
  } rewritten[] = {
      {"select id from stacion where tip_stac = :tip and upper(Family) like :family escape '\\'",
       "and harvel_upper_like ( Family , harvel_like_pattern ( :family , '\\' ) )"},
      {"select id from stacion where family like 'ИВ%'", "where harvel_like ( family , harvel_like_pattern ( 'ИВ%' ) )"},
      {"select id from stacion s where (upper(s.family) like upper(:f||'%')) or id = 1",
       "( harvel_upper_like ( \"s\" . family , harvel_like_pattern ( upper ( :f || '%' ) ) ) ) or"},
      {"select id from stacion where not nomib like '%,'||cast(id as char(4))||',%' order by id",
       "not harvel_like ( nomib , harvel_like_pattern ( '%,' || harvel_char ( id , 4 ) || ',%' ) ) order"},
      {"select id from stacion where dr between :a and :b and family like :f",
       "and harvel_like ( family , harvel_like_pattern ( :f ) )"},
      {"select s.id from stacion s join mtl m on m.id = s.id and upper(s.family) like 'А%' where m.nom_mtl = 1",
       "and harvel_upper_like ( \"s\" . family , harvel_like_pattern ( 'А%' ) ) where"},
      {"select id from stacion where case when family like 'А%' then 1 else 0 end = 1",
       "when harvel_like ( family , harvel_like_pattern ( 'А%' ) ) then"},
      {"select id from stacion where id in (select id from mtl where (family like :f)) and (upper(family) like :g)",
       "( harvel_like ( family , harvel_like_pattern ( :f ) ) ) ) and ( harvel_upper_like"},
      {"delete from stacion where family like 'А%'", "where harvel_like ( family , harvel_like_pattern ( 'А%' ) )"},
  };
  for (const Case& c : rewritten) {
    Translation t = ok(c.in);
    EXPECT_TRUE(CONTAINS(t, c.fragment)) << c.in << " -> " << t.sql.toStdString();
  }
  // LIKE binds as tightly as = and IS NOT, less than ||, and its operands
  // must be whole: these stay as written.
  const char* kept[] = {
      "select id from stacion where family not like 'А%'",
      "select id from stacion where id is not family like 'А%'",
      "select id from stacion where 1 = family like 'А%'",
      "select id from stacion where family like 'А%' = 0",
      "select id from stacion where family like :f || '%' collate binary",
      "select id from stacion where family like -1",
      "select id from stacion where id between 1 and family like 'А%'",
      "select id from stacion where upper(trim(family)) like 'А%'",
      "select id from stacion where family || 'x' like 'А%'",
      "select id from stacion where :f like family",
      "select id from stacion where family like 'А%' escape :e || ''",
      "select id, family like 'А%' from stacion",
      // Outside a condition a result column would take another name.
      "select (family like 'А%') from stacion",
      "select case when family like 'А%' then 1 else 0 end from stacion",
      "select id from stacion order by (family like 'А%')",
      "update stacion set nomib = (family like 'А%') where id = 1",
      "select * from (select (family like 'А%') from stacion)",
  };
  // Both names are checked, because "harvel_upper_like" does not contain "harvel_like".
  for (const char* in : kept) {
    Translation t = ok(in);
    EXPECT_FALSE(CONTAINS(t, "harvel_like") || CONTAINS(t, "harvel_upper_like")) << in << " -> " << t.sql.toStdString();
  }
}

// A live select gets the table's rowid appended as __recno, qualified by the alias, which here is
// the base name as written. DISTINCT, aggregates, joins, comma lists and GROUP BY each make a
// select not live.
TEST(Translate, LiveSelectAddsTheRecordNumber) {
  Translation t = ok("select * from MTLUSL where ID=:id and NOM_MTL=:nom_mtl");
  EXPECT_TRUE(t.live);
  EXPECT_TRUE(CONTAINS(t, ", \"MTLUSL\" . rowid AS \"__recno\" FROM")) << t.sql.toStdString();
  for (const char* notLive : {"select distinct tip, profil from lst_koiki", "select count(id) as kolvo from operat where id=1",
                              "select s.* from stacion s join mtl m on m.id=s.id", "select a.id from stacion a, mtl b",
                              "select tip from lst_koiki group by tip"}) {
    EXPECT_FALSE(ok(notLive).live) << notLive;
  }
}

// Only SET targets lose the qualifier; the right side of i.id = i.id and the WHERE keep "i".
TEST(Translate, UpdateSetTargetsLoseTheirQualifier) {
  Translation t = ok("update init.dbf i set i.path=:val, i.id = i.id where i.id='pmSBconnect'");
  EXPECT_SQL_EQ(t.sql, "UPDATE \"t_init\" AS \"i\" SET path = :val , id = \"i\" . id WHERE \"i\" . id = 'pmSBconnect'");
}

// Every ORDER BY item without its own COLLATE gets COLLATE RU, before any direction, inside
// subqueries too. An explicit COLLATE binary is kept, and LIMIT is untouched.
TEST(Translate, OrderByItemsSortTextInTheRussianOrder) {
  Translation t = ok("select * from stacion where id in (select id from mtl order by id) order by upper(family) desc, 2 "
                     "COLLATE binary, dr limit 5");
  EXPECT_TRUE(CONTAINS(t, "order by id COLLATE RU )")) << t.sql.toStdString();
  EXPECT_TRUE(CONTAINS(t, "order by upper ( family ) COLLATE RU desc , 2 COLLATE binary , dr COLLATE RU limit 5"))
      << t.sql.toStdString();
}

// tables counts the outer table and the subquery's table. A bracketed name becomes a double-quoted
// identifier.
TEST(Translate, SubqueryTablesAndBracketNames) {
  Translation t = ok("select * from stacion s where s.id in (select st.id from sank.dbf st where st.daterep between "
                     "\"01.01.2024\" and \"31.01.2024\") and [select]=1");
  EXPECT_EQ(t.tables.size(), 2u);
  EXPECT_TRUE(CONTAINS(t, "FROM \"t_sank\" AS \"st\"")) << t.sql.toStdString();
  EXPECT_TRUE(CONTAINS(t, "\"select\" = 1")) << t.sql.toStdString();
}

// qualify gives a bare column the named alias, so the WHERE's id becomes "s".id. Columns already
// qualified keep their own alias.
TEST(Translate, AmbiguousColumnsCanBeQualified) {
  TranslateOptions o;
  o.qualify["id"] = "s";
  Translation t = ok("select distinct s.* from stacion.dbf s join mtl m on m.id=s.id where id>0", o);
  EXPECT_TRUE(CONTAINS(t, "WHERE \"s\" . id > 0")) << t.sql.toStdString();
  EXPECT_TRUE(CONTAINS(t, "\"m\" . id = \"s\" . id")) << t.sql.toStdString();
}

// DDL yields a plan in ddl rather than SQL. The table name keeps its quotes off and the quoted
// flag set. NUMERIC(10, 2) gives length 10 and 2 decimals, a drop action has add false, and
// BOOLEAN maps to Logical.
TEST(Translate, Ddl) {
  Translation t = ok("alter table \"stacion.dbf\" add d_seria CHAR(10), add mes NUMERIC (10, 2), drop old");
  EXPECT_EQ(t.kind, StatementKind::AlterTable);
  EXPECT_EQ(t.ddl.table, "stacion.dbf");
  EXPECT_TRUE(t.ddl.quoted);
  ASSERT_EQ(t.ddl.actions.size(), 3u);
  EXPECT_EQ(t.ddl.actions[0].field.type, dbf::FieldType::Character);
  EXPECT_EQ(t.ddl.actions[0].field.length, 10);
  EXPECT_EQ(t.ddl.actions[1].field.length, 10);
  EXPECT_EQ(t.ddl.actions[1].field.decimals, 2);
  EXPECT_FALSE(t.ddl.actions[2].add);
  EXPECT_EQ(t.ddl.actions[2].field.name, "old");

  t = ok("alter table \"mtl.dbf\" add start date");
  ASSERT_EQ(t.ddl.actions.size(), 1u);
  EXPECT_EQ(t.ddl.actions[0].field.type, dbf::FieldType::Date);
  t = ok("create table \"new.dbf\" (a CHAR(5), b NUMERIC(5,0), c DATE, d BOOLEAN)");
  EXPECT_EQ(t.kind, StatementKind::CreateTable);
  ASSERT_EQ(t.ddl.columns.size(), 4u);
  EXPECT_EQ(t.ddl.columns[3].type, dbf::FieldType::Logical);
  t = ok("create unique index kod on mes.dbf (kod)");
  EXPECT_EQ(t.kind, StatementKind::CreateIndex);
  EXPECT_TRUE(t.ddl.unique);
  EXPECT_EQ(t.ddl.indexName, "kod");
  EXPECT_EQ(t.ddl.indexColumns, QStringList{"kod"});
  // The index is named after the table's quoted name and a dot.
  t = ok("drop index \"mes.dbf\".kod");
  EXPECT_EQ(t.kind, StatementKind::DropIndex);
  EXPECT_EQ(t.ddl.indexName, "kod");
}

TEST(Translate, Errors) {
  struct Case {
    const char* in;
    const char* reason;
  } cases[] = {
      {"", "empty statement"},
      {"vacuum", "not supported"},
      {"select * from missing", "no such table"},
      {"select * from stacion; delete from stacion", "only one statement"},
      {"select (a from stacion", "missing ')'"},
      {"select a) from stacion", "unbalanced"},
      {"select * from where", "table name expected"},
      {"alter table x add verylongname11 char(3)", "longer than 10"},
      {"alter table x add a char(300)", "1 to 254"},
      {"alter table x add a money", "not supported"},
      {"alter table x rename a", "ADD or DROP"},
      {"select cast(a as blob) from stacion", "CAST to blob"},
      {"select extract(week from dr) from stacion", "EXTRACT"},
      {"select a % b from stacion", "unexpected"},
      {"select * from stacion where dr like '2024%'", "LIKE cannot match a date"},
  };
  // Each reason needs only to occur within the message, not equal it.
  for (const Case& c : cases) {
    const QString e = error(c.in);
    EXPECT_TRUE(e.contains(c.reason)) << c.in << ": " << e.toStdString();
  }
}

}  // namespace
}  // namespace sql
