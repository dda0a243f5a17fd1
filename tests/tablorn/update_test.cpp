// The update of one data folder, table by table: the work list, fields by
// name, the conversion table, memo and index files, and the report.
#include <sys/resource.h>

#include <csignal>

#include "tablorn/FieldConvert.h"
#include "tablorn/TableUpdate.h"
#include "tablorn_fixture.h"

using namespace tablorn;
using namespace tablorn_test;
using dbf::FieldDef;
using dbf::FieldType;

namespace {

// One row of the conversion table: the old and new definitions of the field, the value put in the
// old table's only row, and either the text the new field must show or the part of the reason a
// refused table must give.
struct ConvertCase {
  const char* what;
  FieldDef from;
  FieldDef to;
  QVariant value;
  const char* expected;  // the new field's text; nullptr: the table is not converted
  // Checked only when expected is nullptr, as a substring of the reason; the empty default would
  // match any reason, so each refused case gives its own part.
  const char* reasonPart = "";
};

// One old table T.DBF of the field V (with ID beside it) and a shipped
// structure with V changed; returns the result and the new rows.
TableResult convertOne(const ConvertCase& c, QStringList* rows) {
  // A fresh temporary folder for each case, so no case sees the files of another.
  Folders f;
  FieldDef from = c.from, to = c.to;
  // Both definitions are renamed V, so the names written in the cases do not matter and the
  // shipped V always has the old V as its namesake.
  from.name = to.name = QStringLiteral("V");
  fixture::TableRows r;
  r.columns = {QStringLiteral("ID"), QStringLiteral("V")};
  // ID 1 beside V makes the expected row text "1|..." and the reason of a refused table begin with
  // "запись 1".
  r.add({1, c.value});
  f.old(QStringLiteral("T.DBF"), {FieldDef::numeric(QStringLiteral("ID"), 5), from}, r);
  f.ship(QStringLiteral("T.DBF"), {FieldDef::numeric(QStringLiteral("ID"), 5), to});
  // Taken before the update: a refused table must leave every file of the data folder with the
  // same SHA-1 digest.
  const auto before = snapshot(f.data());
  TableResult res = TableUpdater(f.trans(), f.data()).updateTable(QStringLiteral("T.DBF"));
  // Only a converted table leaves a new T.DBF to read; rows is left untouched otherwise.
  if (res.converted) {
    *rows = rowsOf(f.inData(QStringLiteral("T.DBF")), {QStringLiteral("ID"), QStringLiteral("V")});
  } else {
    EXPECT_EQ(snapshot(f.data()), before) << "a table not converted leaves the folder as it was";
  }
  return res;
}

// Runs each case through a whole update of its own table, not through the conversion function
// alone, so the report and the folder are checked too.
TEST(TablornConvert, EachPairOfTypes) {
  // c1 is the narrowest text field (it holds the "T" of a logical) and c4 the narrow one that
  // "Ким" fits and "Иванов" does not.
  const FieldDef c1 = FieldDef::character("V", 1), c4 = FieldDef::character("V", 4), c10 = FieldDef::character("V", 10),
                 c20 = FieldDef::character("V", 20);
  // n82 to n51 gives the decimal cases: 12.5 keeps its one decimal in N 5,1, while 12.25 would
  // lose its second one and is refused.
  const FieldDef n5 = FieldDef::numeric("V", 5), n4 = FieldDef::numeric("V", 4), n8 = FieldDef::numeric("V", 8),
                 n82 = FieldDef::numeric("V", 8, 2), n51 = FieldDef::numeric("V", 5, 1);
  const FieldDef f82{"V", FieldType::Float, 8, 2}, d = FieldDef::date("V"), l = FieldDef::logical("V");
  // The worked values: 12.5 from N 8,2 into C 10 gives "12.50", keeping the old field's two
  // decimals; " 42,5" with a leading space and a comma goes into N 8,2 as "42.50"; a date goes
  // into text as dd.MM.yyyy and text into a date is stored as yyyyMMdd; a blank value passes even
  // between types that cannot convert, such as D into N.
  const std::vector<ConvertCase> cases = {
      {"same type and width, bytes as they are", c10, c10, QStringLiteral("Иванов"), "Иванов"},
      {"text into a wider field", c10, c20, QStringLiteral("Иванов"), "Иванов"},
      {"text into a narrower field it fits", c10, c4, QStringLiteral("Ким"), "Ким"},
      {"text longer than the narrower field", c10, c4, QStringLiteral("Иванов"), nullptr, "не помещается в новое поле V (C 4)"},
      {"number into a wider field", n5, n8, 123, "123"},
      {"number with decimals into fewer that hold it", n82, n51, 12.5, "12.5"},
      {"number losing a decimal", n82, n51, 12.25, nullptr, "потеряло бы знаки после запятой"},
      {"number too big for the narrower field", n8, n4, 123456, nullptr, "не помещается"},
      {"N into F", n82, f82, -3.75, "-3.75"},
      {"number into text", n82, c10, 12.5, "12.50"},
      {"number into text too narrow", n8, c1, 42, nullptr, "не помещается"},
      {"text into number", c10, n82, QStringLiteral(" 42,5"), "42.50"},
      {"text that is no number", c10, n5, QStringLiteral("4x"), nullptr, "не является числом"},
      {"date into text", d, c10, QDate(2024, 3, 1), "01.03.2024"},
      {"date into text too narrow", d, c4, QDate(2024, 3, 1), nullptr, "не помещается"},
      {"text into date", c10, d, QStringLiteral("01.03.2024"), "20240301"},
      {"text into date, stored form", c10, d, QStringLiteral("20240301"), "20240301"},
      {"text that is no date", c10, d, QStringLiteral("32.13.2024"), nullptr, "не является датой"},
      {"logical into text", l, c1, true, "T"},
      {"text into logical", c1, l, QStringLiteral("F"), "F"},
      {"text into logical, Russian", c4, l, QStringLiteral("да"), "T"},
      {"text that is no logical", c4, l, QStringLiteral("abc"), nullptr, "не является логическим значением"},
      {"date into number: no conversion", d, n8, QDate(2024, 3, 1), nullptr, "нельзя преобразовать в тип нового поля V (N 8)"},
      {"logical into date: no conversion", l, d, true, nullptr, "нельзя преобразовать"},
      {"a blank value goes into any type", d, n8, QVariant(), ""},
      {"blank text into a number", c10, n5, QStringLiteral(""), ""},
  };
  // ASSERT_TRUE inside the loop stops the whole test at the first case that should convert and
  // does not; the trace names that case.
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList rows;
    const TableResult res = convertOne(c, &rows);
    if (c.expected) {
      ASSERT_TRUE(res.converted) << res.reason.toStdString();
      EXPECT_EQ(rows, QStringList{QStringLiteral("1|") + QString::fromUtf8(c.expected)});
    } else {
      EXPECT_FALSE(res.converted);
      EXPECT_TRUE(res.reason.contains(QString::fromUtf8(c.reasonPart))) << res.reason.toStdString();
      // Every refusal names the record and its value first, whatever the reason that follows.
      EXPECT_TRUE(res.reason.startsWith(QStringLiteral("запись 1: значение"))) << res.reason.toStdString();
    }
  }
}

// The shipped structure reorders the fields, adds NEWF between them and drops GONE; values follow
// the field names.
TEST(TablornUpdate, FieldsMatchedByNameNotPosition) {
  Folders f;
  fixture::TableRows r;
  r.columns = {"A", "B", "GONE"};
  r.add({QStringLiteral("альфа"), 1, QStringLiteral("x")});
  r.add({QStringLiteral("бета"), 2, QStringLiteral("y")});
  f.old("STACION.DBF", {FieldDef::character("A", 10), FieldDef::numeric("B", 3), FieldDef::character("GONE", 5)}, r);
  // New order, a new field between, the old third one gone; "a" differs in
  // case only and is not the same name.
  f.ship("STACION.DBF", {FieldDef::numeric("B", 3), FieldDef::character("NEWF", 5), FieldDef::character("A", 10)});
  // updateTable converts one named table, without the work list that run builds.
  TableResult res = TableUpdater(f.trans(), f.data()).updateTable("STACION.DBF");
  ASSERT_TRUE(res.converted) << res.reason.toStdString();
  EXPECT_EQ(res.rows, 2u);
  const QString p = f.inData("STACION.DBF");
  // The new table takes the shipped field order, not the old one.
  EXPECT_EQ(fieldNames(p), QStringList({"B", "NEWF", "A"}));
  // NEWF has no old namesake, so it is left blank in each row; GONE's values are not carried.
  EXPECT_EQ(rowsOf(p, {"B", "NEWF", "A"}), QStringList({"1||альфа", "2||бета"}));
  // The old table is kept whole as STACION.bak, with its old fields in their old order and its
  // rows.
  EXPECT_EQ(fieldNames(f.inData("STACION.bak")), QStringList({"A", "B", "GONE"}));
  EXPECT_EQ(rowsOf(f.inData("STACION.bak"), {"A", "B", "GONE"}), QStringList({"альфа|1|x", "бета|2|y"}));
}

// matchFields takes the old names first and the new names second: ID is old 0 and new 2, DR old 2
// and new 0.
TEST(TablornUpdate, MatchIsExactAndFirstNamesake) {
  const auto filds = TableUpdater::matchFields({"ID", "fam", "DR", "X"}, {"DR", "FAM", "ID"});
  // Two matches only: "fam" and "FAM" differ in case and are not paired, and X has no new
  // namesake.
  ASSERT_EQ(filds.size(), 2u);
  // The matches come in the order of the old names, ID before DR.
  EXPECT_EQ(filds[0].FieldName, "ID");
  EXPECT_EQ(filds[0].NewIndex, 2);
  EXPECT_EQ(filds[0].OldIndex, 0);
  EXPECT_EQ(filds[1].FieldName, "DR");
  EXPECT_EQ(filds[1].NewIndex, 0);
  EXPECT_EQ(filds[1].OldIndex, 2);
}

// Neither an empty table nor a table with no field in common is refused.
TEST(TablornUpdate, ZeroRowsAndNoFieldInCommon) {
  Folders f;
  fixture::TableRows none;
  none.columns = {"A"};
  f.old("EMPTY.DBF", {FieldDef::character("A", 10)}, none);
  f.ship("EMPTY.DBF", {FieldDef::character("A", 12)});
  fixture::TableRows three;
  three.columns = {"A"};
  for (int i = 0; i < 3; ++i) three.add({QString::number(i)});
  f.old("OTHER.DBF", {FieldDef::character("A", 10)}, three);
  // Z has no old namesake, so OTHER keeps its three rows, each blank.
  f.ship("OTHER.DBF", {FieldDef::numeric("Z", 4)});
  const UpdateReport rep = TableUpdater(f.trans(), f.data()).run();
  ASSERT_EQ(rep.tables.size(), 2u);
  EXPECT_TRUE(rep.tables[0].converted);
  EXPECT_TRUE(rep.tables[1].converted);
  EXPECT_TRUE(rowsOf(f.inData("EMPTY.DBF"), {"A"}).isEmpty());
  EXPECT_EQ(rowsOf(f.inData("OTHER.DBF"), {"Z"}), QStringList({"", "", ""})) << "rows carried as empty rows";
  // The report lists the converted tables in work order, with "\r" between lines.
  EXPECT_EQ(rep.text(), "Преобразованные таблицы:\rEMPTY.DBF\rOTHER.DBF");
}

// A row marked deleted in the old table is left out of the new one.
TEST(TablornUpdate, DeletedRowsAreNotCarried) {
  Folders f;
  fixture::TableRows r;
  r.columns = {"A"};
  r.add({"keep"});
  r.add({"gone"});
  f.old("T.DBF", {FieldDef::character("A", 10)}, r);
  {
    auto t = dbf::Table::open(f.inData("T.DBF"));
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.value()->setDeleted(2, true).ok());
  }
  f.ship("T.DBF", {FieldDef::character("A", 10)});
  ASSERT_TRUE(TableUpdater(f.trans(), f.data()).updateTable("T.DBF").converted);
  EXPECT_EQ(rowsOf(f.inData("T.DBF"), {"A"}), QStringList({"keep"}));
}

TEST(TablornUpdate, MemoTableGetsAMemoFileOfItsOwn) {
  Folders f;
  fixture::TableRows r;
  r.columns = {"ID", "NOTE", "SHORT"};
  // A note of over 600 characters, then a row with no memo text and no SHORT, and a short memo.
  r.add({1, QStringLiteral("Первая заметка врача, длинная: ") + QString(600, u'ж'), QStringLiteral("кратко")});
  r.add({2, QVariant(), QVariant()});
  r.add({3, QStringLiteral("третья"), QStringLiteral("мемо")});
  f.old("MEMO.DBF", {FieldDef::numeric("ID", 5), memo("NOTE"), FieldDef::character("SHORT", 10)}, r);
  // NOTE stays a memo; SHORT becomes a memo; a new memo field stays empty.
  f.ship("MEMO.DBF", {FieldDef::numeric("ID", 5), memo("NOTE"), memo("SHORT"), memo("EXTRA")});
  const QByteArray oldMemo = digest(f.inData("MEMO.dbt"));
  // A non-empty digest shows the old table has a memo file at all, so the later comparisons mean
  // something.
  ASSERT_FALSE(oldMemo.isEmpty());
  TableResult res = TableUpdater(f.trans(), f.data()).updateTable("MEMO.DBF");
  ASSERT_TRUE(res.converted) << res.reason.toStdString();
  EXPECT_EQ(rowsOf(f.inData("MEMO.DBF"), {"ID", "NOTE", "SHORT", "EXTRA"}),
            QStringList({"1|Первая заметка врача, длинная: " + QString(600, u'ж') + "|кратко|", "2|||",
                         "3|третья|мемо|"}));
  // The old memo file went with the backup, which still reads whole.
  EXPECT_EQ(digest(f.inData("MEMO.tbk")), oldMemo);
  // The new table has its own MEMO.dbt, built from the carried texts.
  EXPECT_NE(digest(f.inData("MEMO.dbt")), oldMemo);
  // The new memo file is made under a _new name and renamed in, leaving no file under that name.
  EXPECT_FALSE(QFileInfo::exists(f.inData("MEMO_new.dbt")));

  // A memo text back into a C field: it must fit.
  f.ship("MEMO.DBF", {FieldDef::numeric("ID", 5), FieldDef::character("NOTE", 10)});
  res = TableUpdater(f.trans(), f.data()).updateTable("MEMO.DBF");
  EXPECT_FALSE(res.converted);
  // The reason quotes the value cut to its first 40 characters (the 31 of "Первая заметка врача,
  // длинная: " and 9 "ж") followed by "...".
  EXPECT_TRUE(res.reason.contains("запись 1: значение «Первая заметка врача, длинная: жжжжжжжжж...» поля NOTE (M 10) "
                                  "не помещается в новое поле NOTE (C 10)"))
      << res.reason.toStdString();
}

TEST(TablornUpdate, IndexRebuiltFromTheTagsThatStillFit) {
  Folders f;
  fixture::TableRows r;
  r.columns = {"ID", "FAMILY", "OLDCODE"};
  // IDs run backwards (record 1 holds ID 50, record 50 holds ID 1), so finding each ID shows that
  // the index, not the record order, leads to its row.
  for (int i = 1; i <= 50; ++i) r.add({51 - i, QStringLiteral("Фамилия%1").arg(i % 7), QStringLiteral("K%1").arg(i)});
  f.old("STACION.DBF", {FieldDef::numeric("ID", 8), FieldDef::character("FAMILY", 20), FieldDef::character("OLDCODE", 5)},
        r, {{"ID", "ID", false}, {"FAM", "UPPER(FAMILY)", false}, {"OLDCODE", "OLDCODE", false}});
  f.ship("STACION.DBF", {FieldDef::numeric("ID", 10), FieldDef::character("FAMILY", 30), FieldDef::date("DR")});
  const QByteArray oldIndex = digest(f.inData("STACION.MDX"));
  TableResult res = TableUpdater(f.trans(), f.data()).updateTable("STACION.DBF");
  ASSERT_TRUE(res.converted) << res.reason.toStdString();
  // A tag is kept when its expression still finds its fields, even widened (ID 8 to 10, FAMILY 20
  // to 30), and dropped otherwise.
  EXPECT_EQ(res.keptTags, QStringList({"ID", "FAM"}));
  EXPECT_EQ(res.droppedTags, QStringList({"OLDCODE"}));
  // The old MDX is not changed; it is kept under the backup name .mbk.
  EXPECT_EQ(digest(f.inData("STACION.mbk")), oldIndex) << "the old index goes with the backup";

  // The new table opens with its index, which finds every row.
  auto t = dbf::Table::open(f.inData("STACION.DBF"));
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  // The production index the open table found beside it; nullptr would mean it found none.
  auto* ix = dbf::ProductionIndex::of(*t.value());
  ASSERT_NE(ix, nullptr);
  EXPECT_EQ(ix->tagCount(), 2);
  const int idTag = ix->tagIndex(u"ID");
  ASSERT_GE(idTag, 0);
  for (int id = 1; id <= 50; ++id) {
    // For each ID from 1 to 50, the ID tag gives the record number, and that record must hold the
    // same ID.
    const auto recno = ix->seekExact(idTag, {id});
    ASSERT_TRUE(recno.has_value()) << id;
    dbf::Record rec;
    ASSERT_TRUE(t.value()->read(*recno, rec).ok());
    EXPECT_EQ(rec.integer(0).value_or(-1), id);
  }
  // The header says the table has a production index, and the field flags mark ID (field 0)
  // indexed and DR (field 2), which no tag uses, not.
  EXPECT_TRUE(t.value()->header().productionIndex);
  EXPECT_TRUE(t.value()->fields()[0].indexed);
  EXPECT_FALSE(t.value()->fields()[2].indexed);
}

// Every entry of each tag, in key order.
std::vector<std::pair<QByteArray, uint32_t>> entriesOf(const dbf::ProductionIndex& ix, int tag) {
  std::vector<std::pair<QByteArray, uint32_t>> out;
  dbf::IndexCursor c = ix.cursor(tag);
  for (bool on = c.first(); on; on = c.next()) out.emplace_back(c.key(), c.recno());
  return out;
}

// The index of the new table is made from the rows as they are written
// (the deleted ones left out, so numbered anew; a converted field's keys):
// it is the index a build that reads the new table makes.
TEST(TablornUpdate, TheIndexMadeWithTheRowsIsTheOneTheirTableGives) {
  Folders f;
  fixture::TableRows r;
  r.columns = {"ID", "FAMILY", "CODE"};
  // 7919 shares no factor with 1000, so i*7919 % 1000 gives 300 different IDs in a scattered order
  // (i = 1 gives 919, i = 2 gives 838); FAMILY takes 13 values and CODE only 5.
  for (int i = 1; i <= 300; ++i) r.add({(i * 7919) % 1000, QStringLiteral("фамилия%1").arg(i % 13), QStringLiteral("K%1").arg(i % 5)});
  f.old("STACION.DBF", {FieldDef::numeric("ID", 8), FieldDef::character("FAMILY", 20), FieldDef::character("CODE", 5)},
        r, {{"ID", "ID", false}, {"FAM", "UPPER(FAMILY)", false}, {"CODE", "CODE", true}});
  const std::vector<dbf::TagDef> tags = {{"ID", "ID", false}, {"FAM", "UPPER(FAMILY)", false}, {"CODE", "CODE", true}};
  {
    auto t = dbf::Table::open(f.inData("STACION.DBF"));
    ASSERT_TRUE(t.ok());
    // Records 1, 2, 150 and 300 are deleted: the first, one in the middle and the last, so the new
    // table holds 296 rows, numbered anew.
    for (uint32_t n : {1u, 2u, 150u, 300u}) ASSERT_TRUE(t.value()->setDeleted(n, true).ok());
  }
  // CODE moves to the front and ID and FAMILY are widened, so the index keys come from the
  // converted fields.
  f.ship("STACION.DBF", {FieldDef::character("CODE", 5), FieldDef::numeric("ID", 10), FieldDef::character("FAMILY", 30)});
  TableResult res = TableUpdater(f.trans(), f.data()).updateTable("STACION.DBF");
  ASSERT_TRUE(res.converted) << res.reason.toStdString();
  ASSERT_EQ(res.rows, 296u);

  // The new table is copied to another folder without its MDX, so the reference build touches
  // nothing in the data folder.
  QTemporaryDir other;
  const QString copy = other.path() + QStringLiteral("/STACION.DBF");
  ASSERT_TRUE(QFile::copy(f.inData("STACION.DBF"), copy));
  dbf::OpenOptions o;
  o.exclusive = true;
  // skipProductionIndex keeps the open from looking for an index beside the copy; create then
  // builds one from the copy's rows with the same tags.
  o.skipProductionIndex = true;
  auto read = dbf::Table::open(copy, o);
  ASSERT_TRUE(read.ok());
  auto built = dbf::ProductionIndex::create(*read.value(), tags);
  ASSERT_TRUE(built.ok()) << built.status().message().toStdString();

  auto t = dbf::Table::open(f.inData("STACION.DBF"));
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  auto* made = dbf::ProductionIndex::of(*t.value());
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->tagCount(), 3);
  // Every tag gives the same keys with the same record numbers, in the same order, in both
  // indexes.
  for (const char* tag : {"ID", "FAM", "CODE"}) {
    SCOPED_TRACE(tag);
    const auto entries = entriesOf(*made, made->tagIndex(QString::fromLatin1(tag)));
    // The ID tag has an entry for each of the 296 rows; only its count is fixed here.
    if (std::string(tag) == "ID") EXPECT_EQ(entries.size(), 296u);
    EXPECT_EQ(entries, entriesOf(*built.value(), built.value()->tagIndex(QString::fromLatin1(tag))));
  }
  // The header's flags as the build sets them.
  EXPECT_EQ(t.value()->header().productionIndex, read.value()->header().productionIndex);
  for (size_t i = 0; i < t.value()->fields().size(); ++i)
    EXPECT_EQ(t.value()->fields()[i].indexed, read.value()->fields()[i].indexed) << i;
}

// The only tag uses CODE, which the shipped structure replaces with NAME.
TEST(TablornUpdate, NoTagFitsNoIndexLeft) {
  Folders f;
  fixture::TableRows r;
  r.columns = {"CODE"};
  r.add({"A"});
  f.old("SPR.DBF", {FieldDef::character("CODE", 5)}, r, {{"CODE", "CODE", false}});
  f.ship("SPR.DBF", {FieldDef::character("NAME", 5)});
  ASSERT_TRUE(TableUpdater(f.trans(), f.data()).updateTable("SPR.DBF").converted);
  // With no tag left, no MDX is written for the new table.
  EXPECT_FALSE(QFileInfo::exists(f.inData("SPR.MDX")));
  // The old index still goes with the backup as SPR.mbk.
  EXPECT_TRUE(QFileInfo::exists(f.inData("SPR.mbk")));
  auto t = dbf::Table::open(f.inData("SPR.DBF"));
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  // The new header does not claim a production index that is not there.
  EXPECT_FALSE(t.value()->header().productionIndex);
}

TEST(TablornUpdate, WorkListInNameOrderWithNamesakesInAnyCase) {
  Folders f;
  fixture::TableRows none;
  none.columns = {"A"};
  // Old tables under mixed letter cases, each with no rows.
  for (const char* n : {"STACION.DBF", "mtl.dbf", "Death.dbf"}) f.old(n, {FieldDef::character("A", 5)}, none);
  // The names in TransFiles differ in case from the old ones; extra.dbf has no old namesake.
  for (const char* n : {"stacion.dbf", "MTL.DBF", "death.DBF", "extra.dbf"}) f.ship(n, {FieldDef::character("A", 6)});
  QFile txt(f.trans() + "/readme.txt");
  ASSERT_TRUE(txt.open(QIODevice::WriteOnly));
  txt.close();
  TableUpdater up(f.trans(), f.data());
  // The work list holds only shipped tables with an old namesake, under their TransFiles names,
  // sorted without regard to case; extra.dbf and readme.txt are left out.
  EXPECT_EQ(up.workList(), QStringList({"death.DBF", "MTL.DBF", "stacion.dbf"}));
  const UpdateReport rep = up.run();
  EXPECT_EQ(rep.text(), "Преобразованные таблицы:\rdeath.DBF\rMTL.DBF\rstacion.dbf");
  // The tables keep the names they had in the data folder.
  EXPECT_EQ(filesIn(f.data()), QStringList({"Death.bak", "Death.dbf", "mtl.bak", "mtl.dbf", "STACION.bak", "STACION.DBF"}));
  // mtl.dbf, under its data-folder name, now holds the shipped structure.
  EXPECT_EQ(fieldNames(f.inData("mtl.dbf")), QStringList({"A"}));

  // The TransFiles folder chosen as the data folder: nothing to do.
  EXPECT_TRUE(TableUpdater(f.trans(), f.trans()).workList().isEmpty());
  // A data folder that does not exist gives an empty work list, not a failure.
  EXPECT_TRUE(TableUpdater(f.trans(), f.dir.path() + "/nowhere").workList().isEmpty());
}

TEST(TablornUpdate, AFailingTableKeepsItsFilesAndTheOthersGoOn) {
  Folders f;
  fixture::TableRows bad;
  bad.columns = {"A"};
  // Row 1's "12" would convert into N 5; row 2's "twelve" cannot, so the whole table is refused.
  bad.add({"12"});
  bad.add({"twelve"});
  f.old("A.DBF", {FieldDef::character("A", 10)}, bad, {{"A", "A", false}});
  f.ship("A.DBF", {FieldDef::numeric("A", 5)});
  fixture::TableRows good;
  good.columns = {"B"};
  good.add({"b"});
  f.old("B.DBF", {FieldDef::character("B", 1)}, good);
  f.ship("B.DBF", {FieldDef::character("B", 2)});
  const auto aBefore = digest(f.inData("A.DBF"));
  const auto aIndex = digest(f.inData("A.MDX"));
  // run goes on to B after A fails; each table is converted or refused on its own.
  const UpdateReport rep = TableUpdater(f.trans(), f.data()).run();
  ASSERT_EQ(rep.tables.size(), 2u);
  EXPECT_FALSE(rep.tables[0].converted);
  EXPECT_TRUE(rep.tables[1].converted);
  // A's table and its index keep their bytes.
  EXPECT_EQ(digest(f.inData("A.DBF")), aBefore);
  EXPECT_EQ(digest(f.inData("A.MDX")), aIndex);
  EXPECT_EQ(filesIn(f.data()), QStringList({"A.DBF", "A.MDX", "B.bak", "B.DBF"})) << "no _new file, no backup of A";
  // A blank line separates the converted tables from the refused ones, and each refused table is
  // given as "name: reason", with advice on what to do.
  EXPECT_EQ(rep.text(),
            "Преобразованные таблицы:\rB.DBF\r\rНе преобразованы (прежние таблицы оставлены как были):\r"
            "A.DBF: запись 2: значение «twelve» поля A (C 10) не является числом для нового поля A (N 5); "
            "исправьте значение в Harvel или структуру в TransFiles и повторите обновление");
}

TEST(TablornUpdate, DamagedShippedOrOldTableIsReported) {
  Folders f;
  fixture::TableRows r;
  r.columns = {"A"};
  r.add({"x"});
  f.old("A.DBF", {FieldDef::character("A", 5)}, r);
  // The shipped A.DBF is a file of bytes that are no table.
  QFile shipped(f.trans() + "/A.DBF");
  ASSERT_TRUE(shipped.open(QIODevice::WriteOnly));
  shipped.write("not a table");
  shipped.close();
  f.old("B.DBF", {FieldDef::character("A", 5)}, r);
  f.ship("B.DBF", {FieldDef::character("A", 6)});
  QFile old(f.inData("B.DBF"));
  ASSERT_TRUE(old.resize(40));  // cut inside the field descriptors
  const auto before = snapshot(f.data());
  const UpdateReport rep = TableUpdater(f.trans(), f.data()).run();
  ASSERT_EQ(rep.tables.size(), 2u);
  // A damaged shipped file and a damaged old table get different reasons and different advice.
  EXPECT_EQ(rep.tables[0].reason,
            "файл новой структуры TransFiles/A.DBF не читается (повреждён или недоступен); замените его файлом из поставки");
  EXPECT_EQ(rep.tables[1].reason,
            "таблицу B.DBF не удалось открыть (файл повреждён или недоступен); проверьте файл и повторите обновление");
  // Neither damaged table changes anything in the data folder.
  EXPECT_EQ(snapshot(f.data()), before);
}

TEST(TablornUpdate, CancelStopsTheTableUnderWayAndTheRest) {
  Folders f;
  fixture::TableRows r;
  r.columns = {"A"};
  // 10000 rows, so the progress callback is called inside the rows before the end.
  for (int i = 0; i < 10000; ++i) r.add({QString::number(i)});
  f.old("A.DBF", {FieldDef::character("A", 5)}, r);
  f.ship("A.DBF", {FieldDef::character("A", 6)});
  f.old("B.DBF", {FieldDef::character("A", 5)}, r);
  f.ship("B.DBF", {FieldDef::character("A", 6)});
  const auto before = snapshot(f.data());
  std::vector<Progress> seen;
  // The callback's return value decides whether the update goes on: false cancels.
  const UpdateReport rep = TableUpdater(f.trans(), f.data()).run([&](const Progress& p) {
    seen.push_back(p);
    return p.row < 4096;  // the first report inside the rows cancels
  });
  // The cancel stops the table under way and every table after it; B is never started.
  EXPECT_TRUE(rep.cancelled);
  ASSERT_EQ(rep.tables.size(), 2u);
  EXPECT_FALSE(rep.tables[0].converted);
  EXPECT_FALSE(rep.tables[1].converted);
  // A cancelled table leaves no new file or backup behind.
  EXPECT_EQ(snapshot(f.data()), before);
  ASSERT_EQ(seen.size(), 2u) << "the table's start, then its rows";
  EXPECT_EQ(seen[0].tableCount, 2);
  // The first report inside the rows comes at row 4096 of 10000, and it is the one that cancels.
  EXPECT_EQ(seen[1].row, 4096u);
  EXPECT_EQ(seen[1].rowCount, 10000u);
}

// The shipped T.DBF is created directly in code page 1251, while the old table is in 866.
TEST(TablornUpdate, TextMovesIntoTheCodePageOfTheNewStructure) {
  Folders f;
  fixture::TableRows r;
  r.columns = {"FAM"};
  r.add({QStringLiteral("Ёлкина-Щукина")});
  f.old("T.DBF", {FieldDef::character("FAM", 20)}, r);  // code page 866
  dbf::CreateOptions co;
  co.codePage = dbf::CodePage::Cp1251;
  co.languageByte = dbf::languageByteFor(dbf::CodePage::Cp1251);
  ASSERT_TRUE(dbf::Table::create(f.trans() + "/T.DBF", {FieldDef::character("FAM", 20)}, co).ok());
  ASSERT_TRUE(TableUpdater(f.trans(), f.data()).updateTable("T.DBF").converted);
  auto t = dbf::Table::open(f.inData("T.DBF"));
  ASSERT_TRUE(t.ok());
  // The new table takes the language byte of the shipped structure.
  EXPECT_EQ(t.value()->header().languageByte, co.languageByte);
  dbf::Record rec;
  ASSERT_TRUE(t.value()->read(1, rec).ok());
  // The text reads back the same after the move between code pages.
  EXPECT_EQ(rec.text(0), "Ёлкина-Щукина");
  // The field's stored bytes are the 1251 encoding: 13 characters, one byte each, with the rest of
  // the 20 padded.
  EXPECT_EQ(rec.rawField(0).left(13), dbf::encode(dbf::CodePage::Cp1251, u"Ёлкина-Щукина"));
}

}  // namespace

// A table of many rows (some deleted, over several blocks of reading),
// with fields that go as they are, fields converted, one dropped and one
// new: the new table holds, record for record, what the conversion table
// makes of each row not deleted, in their order.
TEST(TablornUpdate, EveryRowAsTheConversionTableMakesIt) {
  Folders f;
  // Each field either goes as it is (CODE, NOTE), is widened (ID, NAME, SUM), changes type (DR
  // from D to C 10), is dropped (GONE) or is new (NEW).
  const dbf::FieldList oldFields = {FieldDef::numeric("ID", 7),      FieldDef::character("NAME", 20),
                                    FieldDef::character("CODE", 5),  FieldDef::date("DR"),
                                    FieldDef::numeric("SUM", 8, 2),  FieldDef::character("GONE", 3),
                                    FieldDef::character("NOTE", 40)};
  const dbf::FieldList newFields = {FieldDef::character("CODE", 5),  FieldDef::numeric("ID", 9),
                                    FieldDef::character("NAME", 30), FieldDef::character("DR", 10),
                                    FieldDef::numeric("SUM", 10, 2), FieldDef::character("NEW", 4),
                                    FieldDef::character("NOTE", 40)};
  fixture::TableRows r;
  r.columns = {"ID", "NAME", "CODE", "DR", "SUM", "GONE", "NOTE"};
  // 30000 rows, enough to be read in several blocks.
  const int rows = 30000;
  for (int i = 1; i <= rows; ++i)
    r.add({i, i % 5 ? QStringLiteral("Фамилия %1").arg(i) : QString(), QStringLiteral("K%1").arg(i % 1000),
           i % 3 ? QVariant(QDate(1950, 1, 1).addDays(i)) : QVariant(), i % 4 ? QVariant(i * 1.25) : QVariant(),
           "abc", QStringLiteral("примечание %1").arg(i * 7)});
  f.old("T.DBF", oldFields, r, {{"ID", "ID", false}, {"NAME", "NAME", false}});
  {
    auto t = dbf::Table::open(f.inData("T.DBF"));
    ASSERT_TRUE(t.ok());
    // Every 7th record is deleted: 30000 / 7 gives 4285, leaving 25715 rows.
    for (uint32_t n = 7; n <= uint32_t(rows); n += 7) ASSERT_TRUE(t.value()->setDeleted(n, true).ok());
  }
  f.ship("T.DBF", newFields);
  QTemporaryDir before;
  // A copy of the old table taken before the update, to read the old rows from.
  ASSERT_TRUE(QFile::copy(f.inData("T.DBF"), before.filePath("T.DBF")));

  const TableResult res = TableUpdater(f.trans(), f.data()).updateTable("T.DBF");
  ASSERT_TRUE(res.converted) << res.reason.toStdString();
  EXPECT_EQ(res.rows, uint32_t(rows - rows / 7));
  // Both tags use fields that are still there, so both are kept.
  EXPECT_EQ(res.keptTags, QStringList({"ID", "NAME"}));

  dbf::OpenOptions ro;
  ro.readOnly = true;
  ro.skipProductionIndex = true;
  auto oldT = dbf::Table::open(before.filePath("T.DBF"), ro);
  auto newT = dbf::Table::open(f.inData("T.DBF"), ro);
  ASSERT_TRUE(oldT.ok() && newT.ok());
  ASSERT_EQ(newT.value()->recordCount(), res.rows);
  dbf::Record in, got;
  uint32_t at = 0;
  for (uint32_t n = 1; n <= oldT.value()->recordCount(); ++n) {
    ASSERT_TRUE(oldT.value()->read(n, in).ok());
    if (in.deleted()) continue;
    // Each expected row starts blank in the new structure; a field with no old namesake, such as
    // NEW, stays blank.
    dbf::Record expected = newT.value()->blankRecord();
    for (int to = 0; to < int(newFields.size()); ++to) {
      // The old field of the same name as the new one, or a negative index when there is none.
      const int from = dbf::findField(in.fields(), newT.value()->fields()[size_t(to)].name);
      if (from >= 0) {
        // convertValue writes the converted value into the expected row; each value here must
        // convert.
        ASSERT_EQ(convertValue(*oldT.value(), in, from, *newT.value(), expected, to), ConvertResult::Ok);
      }
    }
    // New record numbers count only the rows not deleted, so at runs behind n.
    ASSERT_TRUE(newT.value()->read(++at, got).ok());
    // The two rows must agree byte for byte, deleted flag included.
    ASSERT_EQ(got.bytes(), expected.bytes()) << "row " << n;
  }
}

// The new table's file is byte for byte the one the table layer makes when
// the same records are appended to a table created with the shipped
// structure one at a time and synced (header, date, count, end mark).
TEST(TablornUpdate, NewFileAsAppendsOneAtATimeWouldLeaveIt) {
  Folders f;
  fixture::TableRows r;
  r.columns = {"ID", "NAME"};
  // 20000 rows, with record 3 deleted below.
  for (int i = 1; i <= 20000; ++i) r.add({i, QStringLiteral("Имя %1").arg(i)});
  f.old("T.DBF", {FieldDef::numeric("ID", 7), FieldDef::character("NAME", 20)}, r);
  {
    auto t = dbf::Table::open(f.inData("T.DBF"));
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.value()->setDeleted(3, true).ok());
  }
  // The shipped structure puts NAME before ID and widens NAME.
  const dbf::FieldList shipped = {FieldDef::character("NAME", 25), FieldDef::numeric("ID", 7)};
  f.ship("T.DBF", shipped);
  QTemporaryDir ref;
  {
    // readHeader gives the shipped header and its fields; the reference table is created with its
    // version, language byte and the code page that byte gives.
    const auto head = dbf::readHeader(f.trans() + "/T.DBF");
    ASSERT_TRUE(head.ok());
    dbf::CreateOptions co;
    co.version = head.value().first.version;
    co.languageByte = head.value().first.languageByte;
    co.codePage = dbf::codePageForLanguageByte(head.value().first.languageByte);
    auto made = dbf::Table::create(ref.filePath("T.DBF"), head.value().second, co);
    ASSERT_TRUE(made.ok());
    dbf::Record rec = made.value()->blankRecord();
    for (int i = 1; i <= 20000; ++i) {
      // Record 3 is skipped as the update skips the deleted row.
      if (i == 3) continue;
      rec = made.value()->blankRecord();
      // Field 0 is NAME and field 1 is ID in the shipped order.
      rec.setText(0, QStringLiteral("Имя %1").arg(i));
      rec.setNumber(1, i);
      ASSERT_TRUE(made.value()->append(rec).ok());
    }
    // sync writes out the header, with its record count, as the table layer leaves it.
    ASSERT_TRUE(made.value()->sync().ok());
  }
  ASSERT_TRUE(TableUpdater(f.trans(), f.data()).updateTable("T.DBF").converted);
  EXPECT_TRUE(digest(f.inData("T.DBF")) == digest(ref.filePath("T.DBF")));
  // Both sizes are compared too, so a mismatch shows in numbers and not only in digests.
  EXPECT_EQ(QFileInfo(f.inData("T.DBF")).size(), QFileInfo(ref.filePath("T.DBF")).size());
}

// A disk that fills while the new table is written: the table is not
// converted, the reason says so, and the data folder is as it was (no new
// or scratch file left).
TEST(TablornUpdate, AFullDiskLeavesTheFolderAsItWas) {
  Folders f;
  fixture::TableRows r;
  r.columns = {"ID", "NAME"};
  for (int i = 1; i <= 30000; ++i) r.add({i, QStringLiteral("Имя %1").arg(i)});
  // 30000 rows with an index on ID.
  f.old("T.DBF", {FieldDef::numeric("ID", 7), FieldDef::character("NAME", 20)}, r, {{"ID", "ID", false}});
  f.ship("T.DBF", {FieldDef::numeric("ID", 7), FieldDef::character("NAME", 30)});
  const auto before = snapshot(f.data());
  rlimit saved{};
  // The limit on the size of a written file, kept to put back after the update.
  getrlimit(RLIMIT_FSIZE, &saved);
  // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of ending the
  // process.
  auto* handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit l = saved;
  // Each new row takes 1 + 7 + 30 = 38 bytes, so 30000 rows need about 1,140,000 bytes, well past
  // the 200000-byte limit.
  l.rlim_cur = 200000;  // the new table needs about a megabyte
  setrlimit(RLIMIT_FSIZE, &l);
  const TableResult res = TableUpdater(f.trans(), f.data()).updateTable("T.DBF");
  // The limit and the handler are put back right after the update, before the checks, so later
  // writes are not held to them.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, handler);
  EXPECT_FALSE(res.converted);
  // The reason names free space as the cause of the failure.
  EXPECT_TRUE(res.reason.contains(QStringLiteral("свободное место"))) << res.reason.toStdString();
  // A failed write leaves no new or scratch file: each file in the folder keeps its name and
  // digest.
  EXPECT_EQ(snapshot(f.data()), before);
}
