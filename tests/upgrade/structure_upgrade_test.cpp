// The upgrade of an old data folder: widths, retypes, additions, moves,
// values kept, a second run that changes nothing, and failures that leave
// the tables as they were.
#include "database/DataModulUpgrade.h"

#include "platform/dataset/errors.h"
#include "platform/dbf/file.h"
#include "platform/dbf/table.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

using dbf::FieldDef;
using dbf::FieldList;

// A row of test values: field name -> text (dates as yyyy-MM-dd, "" for null).
using Row = std::map<QString, QString>;

// Builds a table at path with the given fields and appends one record per row; a row names only
// the fields it sets, and a name missing from the layout fails the test and ends this helper
// there. The table is flushed once, after all appends.
void writeTable(const QString& path, const FieldList& fields, const std::vector<Row>& rows) {
  auto t = dbf::Table::create(path, fields);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  for (const Row& row : rows) {
    // Each row starts from a blank record, so fields the row leaves out or gives as "" stay blank,
    // which readTable later reads back as "".
    dbf::Record rec = (*t)->blankRecord();
    for (const auto& [name, value] : row) {
      const int f = rec.indexOf(name);
      ASSERT_GE(f, 0) << name.toStdString();
      // An empty value is skipped rather than written, keeping the field null instead of storing
      // an empty text.
      if (value.isEmpty()) continue;
      // Dates go through setDate from yyyy-MM-dd text and every other type through setText, whose
      // false result (e.g. a value that does not fit) fails the test.
      if (rec.fields()[f].type == dbf::FieldType::Date)
        rec.setDate(f, QDate::fromString(value, Qt::ISODate));
      else
        ASSERT_TRUE(rec.setText(f, value)) << name.toStdString();
    }
    ASSERT_TRUE((*t)->append(rec).ok());
  }
  ASSERT_TRUE((*t)->flush().ok());
}

// All rows of a table as field name -> text, in record order.
std::vector<Row> readTable(const QString& path) {
  std::vector<Row> out;
  // Opened read-only, so reading a table before and after the upgrade does not itself change the
  // bytes that other tests compare.
  auto t = dbf::Table::open(path, dbf::OpenOptions{.readOnly = true});
  EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
  // On a failed open the caller gets no rows, which then shows up as a size mismatch rather than a
  // crash.
  if (!t.ok()) return out;
  dbf::Record rec = (*t)->blankRecord();
  // Record numbers run from 1 to recordCount and each is read into the same record; deleted
  // records are not skipped, which the stopped-fill test relies on when it expects four rows.
  for (uint32_t n = 1; n <= (*t)->recordCount(); ++n) {
    EXPECT_TRUE((*t)->read(n, rec).ok());
    Row row;
    for (int f = 0; f < rec.fieldCount(); ++f) {
      // Names are upper-cased so rows can be looked up by upper-case name whatever case the header
      // stores, e.g. a column added as d_seria is found as D_SERIA.
      const QString name = rec.fields()[f].name.toUpper();
      // An invalid date and a null field both become "", matching the "" that writeTable uses for
      // null.
      if (rec.fields()[f].type == dbf::FieldType::Date)
        row[name] = rec.date(f).isValid() ? rec.date(f).toString(Qt::ISODate) : QString();
      else
        row[name] = rec.isNull(f) ? QString() : rec.text(f);
    }
    out.push_back(row);
  }
  return out;
}

FieldList fieldsOf(const QString& path) {
  // Only the header is read; the second member of the returned pair is the field list.
  auto h = dbf::readHeader(path);
  EXPECT_TRUE(h.ok()) << h.status().message().toStdString();
  // An empty list on failure makes every column lookup in expectLayout miss, so the test reports
  // the missing column.
  return h.ok() ? h.value().second : FieldList{};
}

QByteArray bytesOf(const QString& path) {
  // The whole file is read so comparisons see any change to header or records, not just to values.
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

// The layout the upgrade must leave: name -> (type, width, decimals).
struct Expect {
  // Column name as findField looks it up.
  const char* name;
  // DBF type letter, compared against the field's type converted to char, e.g. 'C', 'N' or 'D'.
  char type;
  // Field length, compared against the header's length for that column.
  int width;
};

// Checks each listed column's type and width only; columns not listed, and the order of columns,
// are not checked here.
void expectLayout(const QString& path, std::initializer_list<Expect> expected) {
  const FieldList fields = fieldsOf(path);
  for (const Expect& e : expected) {
    const int at = dbf::findField(fields, QString::fromLatin1(e.name));
    // The ASSERT ends this helper at the first absent column, so later columns of the same list
    // are not reported.
    ASSERT_GE(at, 0) << path.toStdString() << ": no column " << e.name;
    EXPECT_EQ(char(fields[at].type), e.type) << e.name;
    EXPECT_EQ(fields[at].length, e.width) << e.name;
  }
}

// Each test gets its own temporary folder, removed with the fixture, so tables written by one test
// never reach another.
class UpgradeTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString data() const { return dir.path(); }
  // Holiday.dbf lives in this subfolder; UpgradeHoliday is given it, while the other upgrades take
  // the data folder itself.
  QString sprav() const { return dir.filePath("sprav"); }
  QString file(const QString& name) const { return dir.filePath(name); }

  // The tables as an old version of the program left them: narrow codes and
  // numbers, none of the later columns, the stage's MES code in STANDART and
  // its diagnosis in DIAGNOZ.
  void writeOldFolder() {
    // The sprav subfolder must exist before Holiday.dbf can be created in it.
    QDir(data()).mkpath("sprav");
    writeTable(file("sprav/Holiday.dbf"), {FieldDef::date("DATA")},
               {{{"DATA", "2018-01-01"}}, {{"DATA", "2018-01-07"}}});
    // Values sit at the edges of the old widths: NAPRAVLEN 99 and NOMIB 9999999999 fill their
    // numeric widths, KATEGOR -9 uses its sign, and SERIA has six characters, so a widening that
    // lost a digit or a character would show in the kept-values check.
    writeTable(file("STACION.DBF"),
               {FieldDef::numeric("ID", 10), FieldDef::numeric("TIP_STAC", 1), FieldDef::character("FAMILY", 40),
                FieldDef::numeric("NAPRAVLEN", 2), FieldDef::numeric("KATEGOR", 2), FieldDef::character("NAPR_DIAG", 6),
                FieldDef::character("COMP1", 6), FieldDef::character("COMP2", 6), FieldDef::character("COMP3", 6),
                FieldDef::character("ACCOMP1", 6), FieldDef::character("ACCOMP2", 6), FieldDef::character("ACCOMP3", 6),
                FieldDef::character("STAC_DIAG", 6), FieldDef::numeric("NOMIB", 10), FieldDef::character("NUMBER", 10),
                FieldDef::character("SERIA", 6), FieldDef::date("IN_STAC")},
               {{{"ID", "1"}, {"TIP_STAC", "1"}, {"FAMILY", QStringLiteral("Иванов")}, {"NAPRAVLEN", "99"},
                 {"KATEGOR", "12"}, {"NAPR_DIAG", "I21.0"}, {"COMP1", "J18.9"}, {"COMP2", ""}, {"COMP3", "E11.9"},
                 {"ACCOMP1", "I10"}, {"ACCOMP2", ""}, {"ACCOMP3", "K29.7"}, {"STAC_DIAG", "I21.1"},
                 {"NOMIB", "9999999999"}, {"NUMBER", "5400123456"}, {"SERIA", QStringLiteral("НСО-12")},
                 {"IN_STAC", "2019-03-04"}},
                {{"ID", "2"}, {"TIP_STAC", "2"}, {"FAMILY", QStringLiteral("Петрова")}, {"NAPRAVLEN", ""},
                 {"KATEGOR", "-9"}, {"NAPR_DIAG", ""}, {"COMP1", ""}, {"COMP2", ""}, {"COMP3", ""}, {"ACCOMP1", ""},
                 {"ACCOMP2", ""}, {"ACCOMP3", ""}, {"STAC_DIAG", "Z00"}, {"NOMIB", "17"}, {"NUMBER", ""},
                 {"SERIA", ""}, {"IN_STAC", ""}}});
    // A one-row parents table; UpgradeStacion also adds columns to it, as the statement list in
    // StatementsAreTheOnesTheOldFolderNeeds shows.
    writeTable(file("parents.dbf"), {FieldDef::numeric("ID", 10), FieldDef::character("FAMILY", 40)},
               {{{"ID", "1"}, {"FAMILY", QStringLiteral("Иванова")}}});
    writeTable(file("Death.dbf"),
               {FieldDef::numeric("ID", 10), FieldDef::character("DEATH", 6), FieldDef::character("DISEASE", 6),
                FieldDef::character("OSN_DISEAS", 6), FieldDef::character("OTHER_DIS", 6)},
               {{{"ID", "2"}, {"DEATH", "I46.1"}, {"DISEASE", "I21.9"}, {"OSN_DISEAS", ""}, {"OTHER_DIS", "E11"}}});
    // Row 1 carries a MES code and a diagnosis that must move to KOD_MES and STAC_DIAG; row 2 has
    // the code blank, so the move must also carry a null.
    writeTable(file("mtl.dbf"),
               {FieldDef::numeric("ID", 10), FieldDef::numeric("INTENSIV", 1), FieldDef::numeric("STANDART", 10),
                FieldDef::character("DIAGNOZ", 6)},
               {{{"ID", "1"}, {"INTENSIV", "3"}, {"STANDART", "301234567"}, {"DIAGNOZ", "I21.1"}},
                {{"ID", "2"}, {"INTENSIV", ""}, {"STANDART", ""}, {"DIAGNOZ", "Z00"}}});
  }

  // Holiday first, then STACION (which also changes parents and mtl), Death and mtl; the
  // stopped-run test compares against a full run in this same order.
  void upgradeAll(TDataUpgrade& up) {
    up.UpgradeHoliday(sprav());
    up.UpgradeStacion(data());
    up.UpgradeDeath(data());
    up.UpgradeMtl(data());
  }
};

TEST_F(UpgradeTest, OldFolderReachesTheCurrentLayoutWithEveryValueKept) {
  writeOldFolder();
  // The old contents are read before upgrading so every value can be compared with what the
  // upgrade leaves.
  const auto oldStacion = readTable(file("STACION.DBF"));
  const auto oldDeath = readTable(file("Death.dbf"));
  const auto oldMtl = readTable(file("mtl.dbf"));
  const auto oldParents = readTable(file("parents.dbf"));

  TDataUpgrade up;
  upgradeAll(up);

  // Holiday gains a one-digit numeric IDENT column.
  expectLayout(file("sprav/Holiday.dbf"), {{"IDENT", 'N', 1}});
  expectLayout(file("STACION.DBF"),
               {{"NAPRAVLEN", 'N', 3}, {"KATEGOR", 'N', 3}, {"NAPR_DIAG", 'C', 7}, {"COMP1", 'C', 7},
                {"COMP2", 'C', 7}, {"COMP3", 'C', 7}, {"ACCOMP1", 'C', 7}, {"ACCOMP2", 'C', 7}, {"ACCOMP3", 'C', 7},
                {"STAC_DIAG", 'C', 7}, {"NOMIB", 'N', 12}, {"NUMBER", 'C', 16}, {"SERIA", 'C', 9},
                {"D_SERIA", 'C', 10}, {"D_NOMBER", 'C', 10}, {"MES_ACC1", 'N', 10}, {"MES_ACC2", 'N', 10},
                {"MES_ACC3", 'N', 10}, {"POL_OBL", 'C', 4}, {"KOD_LPU", 'C', 3}, {"NUM_KARTA", 'N', 2},
                {"CONSENT", 'C', 1}, {"DATE_CONS", 'D', 8}, {"F_STREET", 'N', 2}, {"F_NPUNKT", 'N', 2},
                {"F_OKSM", 'C', 3}, {"F_DELEGAT", 'N', 2}, {"F_STATUS", 'N', 2}, {"F_DOCS", 'N', 2},
                {"F_PLACEW", 'C', 150}, {"VOV", 'N', 1}, {"DATE_N", 'D', 8}, {"DATE_E", 'D', 8}, {"VPOLIS", 'N', 1},
                {"MCOD", 'C', 6}, {"HASH", 'C', 32}});
  expectLayout(file("parents.dbf"), {{"DOC_S", 'C', 10}, {"DOC_N", 'C', 10}, {"ADR", 'C', 250}, {"OBL", 'C', 4}});
  expectLayout(file("Death.dbf"),
               {{"DEATH", 'C', 7}, {"DISEASE", 'C', 7}, {"OSN_DISEAS", 'C', 7}, {"OTHER_DIS", 'C', 7}});
  expectLayout(file("mtl.dbf"),
               {{"INTENSIV", 'N', 2}, {"KOD_MES", 'N', 15}, {"STAC_DIAG", 'C', 7}, {"START", 'D', 8}, {"END", 'D', 8},
                {"APPEND", 'N', 1}, {"APP_KD", 'N', 3}, {"VR_SPEC", 'C', 9}, {"VR_FIO", 'C', 20},
                {"NOM_MTL", 'N', 1}, {"ACCOMP1", 'C', 7}, {"MES_ACC1", 'N', 15}, {"ACCOMP_L1", 'N', 1},
                {"ACCOMP2", 'C', 7}, {"ACCOMP3", 'C', 7}, {"RES_LECHEN", 'N', 1}, {"ISHOD_LECE", 'N', 1},
                {"EXTREN", 'N', 1}, {"PROFILE", 'N', 2}, {"DETECT", 'C', 100}, {"REANIM", 'N', 5}, {"OPLAT", 'N', 1},
                {"OTDELENIE", 'N', 2}, {"COMP1", 'C', 7}, {"COMP2", 'C', 7}, {"COMP3", 'C', 7}, {"DREANIM", 'C', 7},
                {"VIDMTL", 'N', 1}});
  // The old mtl columns must be gone after their values moved, not kept beside the new ones.
  EXPECT_LT(dbf::findField(fieldsOf(file("mtl.dbf")), u"STANDART"), 0);
  EXPECT_LT(dbf::findField(fieldsOf(file("mtl.dbf")), u"DIAGNOZ"), 0);
  // A retyped column moves to the end of the record.
  EXPECT_EQ(fieldsOf(file("Death.dbf")).back().name.toUpper(), "OTHER_DIS");

  // Every old value is still there, under the same column or its new name.
  auto expectKept = [](const std::vector<Row>& before, const std::vector<Row>& after,
                       const std::map<QString, QString>& renamed = {}) {
    // Rows are matched by position, so the upgrade must keep record order and count.
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
      for (const auto& [name, value] : before[i]) {
        // An old name listed in renamed is looked up under its new name; e.g. STANDART 301234567
        // of row 0 must reappear as KOD_MES 301234567.
        const QString now = renamed.count(name) ? renamed.at(name) : name;
        ASSERT_TRUE(after[i].count(now)) << now.toStdString();
        // Text is compared, so a widened NOMIB must still read 9999999999 and a widened SERIA its
        // six characters.
        EXPECT_EQ(after[i].at(now), value) << "row " << i << " " << name.toStdString();
      }
  };
  const auto newStacion = readTable(file("STACION.DBF"));
  expectKept(oldStacion, newStacion);
  expectKept(oldDeath, readTable(file("Death.dbf")));
  expectKept(oldParents, readTable(file("parents.dbf")));
  const auto newMtl = readTable(file("mtl.dbf"));
  // The only renames are on mtl; the other tables keep their column names.
  expectKept(oldMtl, newMtl, {{"STANDART", "KOD_MES"}, {"DIAGNOZ", "STAC_DIAG"}});

  // Columns that start with a value.
  for (const Row& r : newStacion) {
    // Columns the upgrade adds and then updates start at 0 in every row, while D_SERIA, added
    // without an update, stays blank.
    EXPECT_EQ(r.at("NUM_KARTA"), "0");
    EXPECT_EQ(r.at("VOV"), "0");
    EXPECT_EQ(r.at("D_SERIA"), "");
  }
  for (const Row& r : newMtl) {
    EXPECT_EQ(r.at("APPEND"), "0");
    EXPECT_EQ(r.at("APP_KD"), "0");
  }
  // Every holiday row gets IDENT 1 from the update that follows the add.
  for (const Row& r : readTable(file("sprav/Holiday.dbf"))) EXPECT_EQ(r.at("IDENT"), "1");
}

TEST_F(UpgradeTest, ASecondRunChangesNothing) {
  writeOldFolder();
  TDataUpgrade up;
  upgradeAll(up);
  const QStringList files{"sprav/Holiday.dbf", "STACION.DBF", "parents.dbf", "Death.dbf", "mtl.dbf"};
  std::map<QString, QByteArray> before;
  for (const QString& f : files) before[f] = bytesOf(file(f));

  QStringList statements;
  // The constructor takes a callback that receives each statement with its folder; forwarding to
  // RunUpgradeStatement keeps the upgrade's effect while recording the text.
  TDataUpgrade counting([&](const QString& folder, const QString& sql) {
    statements << sql;
    TDataUpgrade::RunUpgradeStatement(folder, sql);
  });
  upgradeAll(counting);
  // No statement on the second run means each step judges from the tables as they stand that its
  // work is done.
  EXPECT_TRUE(statements.isEmpty()) << statements.join("\n").toStdString();
  // Byte equality also rules out rewrites that do not go through statements, such as a retype or a
  // move.
  for (const QString& f : files) EXPECT_EQ(bytesOf(file(f)), before[f]) << f.toStdString();
}

TEST_F(UpgradeTest, StatementsAreTheOnesTheOldFolderNeeds) {
  writeOldFolder();
  QStringList statements;
  TDataUpgrade up([&](const QString& folder, const QString& sql) {
    statements << sql;
    TDataUpgrade::RunUpgradeStatement(folder, sql);
  });
  up.UpgradeHoliday(sprav());
  up.UpgradeStacion(data());
  // QStringList::value returns an empty string past the end, so a short list fails these
  // comparisons instead of crashing; the first two statements are Holiday's add and then its fill.
  EXPECT_EQ(statements.value(0), "alter table \"Holiday.dbf\" add IDENT NUMERIC(1,0)");
  EXPECT_EQ(statements.value(1), "update \"Holiday.dbf\" set IDENT=1");
  // The texts are compared exactly, including the lower-case table names and the space in "NUMERIC
  // (2,0)".
  EXPECT_TRUE(statements.contains("alter table \"stacion.dbf\" add d_seria CHAR(10)"));
  EXPECT_TRUE(statements.contains("alter table \"stacion.dbf\" add f_street NUMERIC (2,0)"));
  EXPECT_TRUE(statements.contains("update \"stacion.dbf\" set num_karta=0"));
  // The parents.dbf and mtl.dbf statements come from UpgradeStacion, since only Holiday and
  // Stacion ran here.
  EXPECT_TRUE(statements.contains("alter table \"parents.dbf\" add obl CHAR(4)"));
  EXPECT_TRUE(statements.contains("update \"mtl.dbf\" set app_kd=0"));
}

TEST_F(UpgradeTest, SeriaIsWidenedOnlyFromExactlySixCharacters) {
  const QString path = file("stacion.dbf");
  for (int width : {6, 7, 8, 9}) {
    SCOPED_TRACE(width);
    // The same path is written anew for each width; row 1 fills SERIA to its width with 'Я' and
    // row 2 leaves it null.
    writeTable(path, {FieldDef::numeric("ID", 10), FieldDef::character("SERIA", width)},
               {{{"ID", "1"}, {"SERIA", QString(width, u'Я')}}, {{"ID", "2"}, {"SERIA", ""}}});
    const QByteArray before = bytesOf(path);
    TDataUpgrade up;
    // RetypeIfWidth reports whether it changed the column: true for width 6, false for 7, 8 and 9.
    EXPECT_EQ(up.RetypeIfWidth(data(), "stacion.dbf", "SERIA", 6, "CHAR(9)"), width == 6);
    // ShowDBFFile gives the column's width from the header: 9 after the retype, otherwise the
    // width written.
    EXPECT_EQ(TDataUpgrade::ShowDBFFile(path, "SERIA"), width == 6 ? 9 : width);
    if (width != 6) {
      // A width that is not retyped must leave the file byte for byte as it was.
      EXPECT_EQ(bytesOf(path), before);
    }
    const auto rows = readTable(path);
    // The value survives in both cases, e.g. six 'Я' still read as six after widening to 9.
    EXPECT_EQ(rows[0].at("SERIA"), QString(width, u'Я'));
    EXPECT_EQ(rows[1].at("SERIA"), "");
    EXPECT_EQ(rows[1].at("ID"), "2");
  }
}

TEST_F(UpgradeTest, HalfDoneMovesAndAdditionsAreFinished) {
  // A run that stopped after adding KOD_MES (still blank) and some of the
  // step-3 columns, with NUM_KARTA already holding values.
  writeTable(file("mtl.dbf"),
             {FieldDef::numeric("ID", 10), FieldDef::numeric("STANDART", 10), FieldDef::numeric("KOD_MES", 15)},
             {{{"ID", "1"}, {"STANDART", "401"}, {"KOD_MES", ""}}});
  // NUM_KARTA holds 3 and D_SERIA "AB", as if an earlier run had added and filled them.
  writeTable(file("stacion.dbf"),
             {FieldDef::numeric("ID", 10), FieldDef::character("D_SERIA", 10), FieldDef::numeric("NUM_KARTA", 2)},
             {{{"ID", "1"}, {"D_SERIA", "AB"}, {"NUM_KARTA", "3"}}});
  // An empty parents table is enough for the parts of UpgradeStacion that change it.
  writeTable(file("parents.dbf"), {FieldDef::numeric("ID", 10)}, {});
  TDataUpgrade up;
  up.UpgradeStacion(data());
  up.UpgradeMtl(data());
  const Row mtl = readTable(file("mtl.dbf"))[0];
  // The blank KOD_MES left by the stopped run is filled from STANDART, which is then dropped.
  EXPECT_EQ(mtl.at("KOD_MES"), "401");
  EXPECT_EQ(mtl.count("STANDART"), 0u);
  const Row st = readTable(file("stacion.dbf"))[0];
  EXPECT_EQ(st.at("D_SERIA"), "AB");
  EXPECT_EQ(st.at("NUM_KARTA"), "3");  // not reset: the column was not added in this run
  // Columns of the same step that were still missing, such as POL_OBL, are added.
  EXPECT_EQ(st.count("POL_OBL"), 1u);
}

TEST_F(UpgradeTest, AFillStoppedHalfWayIsFinishedByTheNextStart) {
  // The fill of VOV stopped after the first row; the row after the last live
  // one is deleted (blank too, and no reason to fill).
  writeTable(file("stacion.dbf"), {FieldDef::numeric("ID", 10), FieldDef::numeric("VOV", 1)},
             {{{"ID", "1"}, {"VOV", "1"}}, {{"ID", "2"}, {"VOV", ""}}, {{"ID", "3"}, {"VOV", ""}},
              {{"ID", "4"}, {"VOV", ""}}});
  {
    // Record 4, the last, is marked deleted in a separate open and flushed before the upgrade
    // runs.
    auto t = dbf::Table::open(file("stacion.dbf"));
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE((*t)->setDeleted(4, true).ok());
    ASSERT_TRUE((*t)->flush().ok());
  }
  // Minimal parents and mtl tables, since UpgradeStacion changes them too.
  writeTable(file("parents.dbf"), {FieldDef::numeric("ID", 10)}, {});
  writeTable(file("mtl.dbf"), {FieldDef::numeric("ID", 10)}, {});
  TDataUpgrade up;
  up.UpgradeStacion(data());
  const auto rows = readTable(file("stacion.dbf"));
  // The deleted record is still returned by readTable, so four rows come back; only rows 0 to 2
  // are checked.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].at("VOV"), "1");  // a value of its own is kept
  // Blank VOV values in live rows are filled with 0.
  EXPECT_EQ(rows[1].at("VOV"), "0");
  EXPECT_EQ(rows[2].at("VOV"), "0");
  // A finished fill is left alone by the start after.
  const QByteArray done = bytesOf(file("stacion.dbf"));
  // A second call on the same object must not rewrite the file once the fill is complete.
  up.UpgradeStacion(data());
  EXPECT_EQ(bytesOf(file("stacion.dbf")), done);
}

TEST_F(UpgradeTest, AFailedRetypeLeavesTheOldTableReadable) {
  writeOldFolder();
  const QString path = file("Death.dbf");
  const QByteArray before = bytesOf(path);
  // The new file beside the table cannot be written.
  dbf::setFileOpenerForTesting([](const QString& p, dbf::FileMode mode) -> dbf::Result<std::unique_ptr<dbf::File>> {
    if (mode == dbf::FileMode::Create) return dbf::Status::IOError(p, "disk full");
    return dbf::openPosixFile(p, mode);
  });
  TDataUpgrade up;
  try {
    // The retype must raise EDatabaseError whose message names both the reason and the table.
    up.UpgradeDeath(data());
    ADD_FAILURE() << "the retype must fail";
  } catch (const ds::EDatabaseError& e) {
    EXPECT_TRUE(e.message().contains("disk full")) << e.what();
    EXPECT_TRUE(e.message().contains("Death.dbf")) << e.what();
  }
  // The hook is cleared before the checks and before the second UpgradeDeath, which must be able
  // to create its new file.
  dbf::setFileOpenerForTesting({});
  // The failed retype leaves the table byte for byte as before and no *.tmp file in the folder.
  EXPECT_EQ(bytesOf(path), before);
  EXPECT_EQ(readTable(path)[0].at("DEATH"), "I46.1");
  EXPECT_EQ(QDir(data()).entryList({"*.tmp"}, QDir::Files), QStringList{});
  // And the next start finishes the job.
  up.UpgradeDeath(data());
  // A later call with working file creation widens DEATH to 7 and keeps its value.
  EXPECT_EQ(TDataUpgrade::ShowDBFFile(path, "DEATH"), 7);
  EXPECT_EQ(readTable(path)[0].at("DEATH"), "I46.1");
}

TEST_F(UpgradeTest, AFailingStatementEndsTheUpgradeWithItsText) {
  writeOldFolder();
  // Statements containing vov go to ds::DatabaseError, which the test expects to raise
  // EDatabaseError; every other statement is accepted without being run.
  TDataUpgrade up([](const QString&, const QString& sql) {
    if (sql.contains("vov")) ds::DatabaseError("table is locked");
  });
  try {
    up.UpgradeStacion(data());
    ADD_FAILURE();
  } catch (const ds::EDatabaseError& e) {
    // The message reaches the caller unchanged, not wrapped or extended.
    EXPECT_EQ(e.message(), "table is locked");
  }
}

TEST_F(UpgradeTest, AMissingTableIsAnErrorNamingIt) {
  // The sprav folder exists but holds no Holiday.dbf.
  QDir(data()).mkpath("sprav");
  TDataUpgrade up;
  try {
    up.UpgradeHoliday(sprav());
    ADD_FAILURE();
  } catch (const ds::EDatabaseError& e) {
    EXPECT_TRUE(e.message().contains("Holiday.dbf")) << e.what();
  }
}

TEST(UpgradeHeader, ReadsColumnsAndWidthsFromTheHeader) {
  QTemporaryDir dir;
  const QString path = dir.filePath("t.dbf");
  // A three-column table with no rows; SERIA is stored in lower case.
  writeTable(path, {FieldDef::numeric("ID", 10), FieldDef::character("seria", 6), FieldDef::date("DR")}, {});
  // Field lookup ignores case but needs the whole name, so "SER" does not match SERIA.
  EXPECT_TRUE(TDataUpgrade::FindFieldDBFFile(path, "Seria"));
  EXPECT_TRUE(TDataUpgrade::FindFieldDBFFile(path, "dr"));
  EXPECT_FALSE(TDataUpgrade::FindFieldDBFFile(path, "SER"));
  EXPECT_EQ(TDataUpgrade::ShowDBFFile(path, "SERIA"), 6);
  EXPECT_EQ(TDataUpgrade::ShowDBFFile(path, "ID"), 10);
  // An absent column reads as width 0.
  EXPECT_EQ(TDataUpgrade::ShowDBFFile(path, "NONE"), 0);
  // ReadDBFHeader returns the fixed 32-byte header that precedes the field descriptors.
  EXPECT_EQ(TDataUpgrade::ReadDBFHeader(path).size(), 32);
  EXPECT_TRUE(TDataUpgrade::GetFileDate(path).isValid());
  EXPECT_TRUE(TDataUpgrade::DetectFile(path));

  // Files that are not there or not tables read as empty headers.
  const QString missing = dir.filePath("none.dbf");
  // A missing file reads as 32 zero bytes, and every other query on it as not found, zero or
  // invalid.
  EXPECT_EQ(TDataUpgrade::ReadDBFHeader(missing), QByteArray(32, '\0'));
  EXPECT_FALSE(TDataUpgrade::FindFieldDBFFile(missing, "ID"));
  EXPECT_EQ(TDataUpgrade::ShowDBFFile(missing, "ID"), 0);
  EXPECT_FALSE(TDataUpgrade::GetFileDate(missing).isValid());
  EXPECT_FALSE(TDataUpgrade::DetectFile(missing));

  // A header that claims more descriptors than the file holds.
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray bytes = f.readAll();
  // Keeps the 32-byte header, the first 32-byte descriptor and 10 bytes of the second.
  bytes.truncate(32 + 32 + 10);  // the first descriptor and a piece of the second
  // In the DBF header, bytes 8 and 9 hold the header length, little-endian; 0x7FFF claims far more
  // descriptors than the 74 bytes left hold.
  bytes[8] = char(0xFF);
  bytes[9] = char(0x7F);
  f.resize(0);
  f.write(bytes);
  f.close();
  // The complete first descriptor is still read, while the cut second one is not reported as a
  // column.
  EXPECT_TRUE(TDataUpgrade::FindFieldDBFFile(path, "ID"));
  EXPECT_FALSE(TDataUpgrade::FindFieldDBFFile(path, "SERIA"));
}

TEST(UpgradeHeader, PackTableRemovesDeletedRows) {
  QTemporaryDir dir;
  const QString path = dir.filePath("t.dbf");
  // Three rows; record 2 is then marked deleted and flushed.
  writeTable(path, {FieldDef::numeric("ID", 3)}, {{{"ID", "1"}}, {{"ID", "2"}}, {{"ID", "3"}}});
  {
    auto t = dbf::Table::open(path);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE((*t)->setDeleted(2, true).ok());
    ASSERT_TRUE((*t)->flush().ok());
  }
  // PackTable rewrites the table without deleted records, so IDs 1 and 3 remain in their order.
  TDataUpgrade::PackTable(path);
  const auto rows = readTable(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("ID"), "1");
  EXPECT_EQ(rows[1].at("ID"), "3");
  // A missing table throws EDatabaseError rather than being ignored.
  EXPECT_THROW(TDataUpgrade::PackTable(dir.filePath("none.dbf")), ds::EDatabaseError);
}

TEST(UpgradeStatements, ColumnTypesOfTheUpgrade) {
  struct Case {
    const char* text;
    bool ok;
    char type;
    int width, decimals;
  };
  // Accepted: upper or lower case, a space before the parenthesis or after the comma, and DATE
  // with its fixed width 8; rejected: CHAR without width, widths 0 and 300, NUMERIC(2,2) with
  // decimals equal to the width, DATE with a width, and VARCHAR.
  const Case cases[] = {
      {"CHAR(10)", true, 'C', 10, 0},       {"char(6)", true, 'C', 6, 0},
      {"NUMERIC(10, 0)", true, 'N', 10, 0}, {"NUMERIC (2,0)", true, 'N', 2, 0},
      {"numeric(15,0)", true, 'N', 15, 0},  {"NUMERIC(12,2)", true, 'N', 12, 2},
      {"DATE", true, 'D', 8, 0},            {"date", true, 'D', 8, 0},
      {"CHAR", false, 0, 0, 0},             {"CHAR(0)", false, 0, 0, 0},
      {"CHAR(300)", false, 0, 0, 0},        {"NUMERIC(2,2)", false, 0, 0, 0},
      {"DATE(8)", false, 0, 0, 0},          {"VARCHAR(10)", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    dbf::FieldDef def;
    ASSERT_EQ(TDataUpgrade::ParseColumnType(c.text, def), c.ok) << c.text;
    // On a rejected text the contents of def are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(char(def.type), c.type) << c.text;
    EXPECT_EQ(def.length, c.width) << c.text;
    EXPECT_EQ(def.decimals, c.decimals) << c.text;
  }
}

TEST(UpgradeStatements, RunByLocalSqlWithErrorsThatQuoteTheStatement) {
  QTemporaryDir dir;
  // The file is T.DBF while the statements name "t.dbf", so the test expects the statements to
  // find the table whatever the letter case of its name.
  writeTable(dir.filePath("T.DBF"), {FieldDef::numeric("ID", 3), FieldDef::character("NAME", 5)},
             {{{"ID", "1"}, {"NAME", "abc"}}, {{"ID", "999"}, {"NAME", ""}}});
  TDataUpgrade::RunUpgradeStatement(dir.path(), "alter table \"t.dbf\" add small NUMERIC (2,0)");
  // The update sets every row, including row 2 whose NAME is null.
  TDataUpgrade::RunUpgradeStatement(dir.path(), "update \"t.dbf\" set small=7");
  for (const Row& r : readTable(dir.filePath("T.DBF"))) EXPECT_EQ(r.at("SMALL"), "7");
  // Adding an existing column, naming a missing table and dropping an absent column each must
  // throw with a non-empty message.
  for (const char* bad : {"alter table \"t.dbf\" add small NUMERIC(2,0)", "update \"none.dbf\" set x=1",
                          "alter table \"t.dbf\" drop nothing"}) {
    try {
      TDataUpgrade::RunUpgradeStatement(dir.path(), bad);
      ADD_FAILURE() << bad;
    } catch (const ds::EDatabaseError& e) {
      EXPECT_FALSE(e.message().isEmpty()) << bad;
    }
  }
  // Dropping an existing column removes it from the header.
  TDataUpgrade::RunUpgradeStatement(dir.path(), "alter table \"t.dbf\" drop small");
  EXPECT_LT(dbf::findField(fieldsOf(dir.filePath("T.DBF")), u"SMALL"), 0);
}

}  // namespace

namespace {

// Stops the upgrade after a number of statements, as a start that is killed
// there: the statements before have run, nothing after runs.
struct Stopped {};

class StoppedUpgradeTest : public UpgradeTest {
 protected:
  // Snapshot of all five tables' rows keyed by their path; two snapshots are equal only if every
  // table has the same rows with the same values.
  std::map<QString, std::vector<Row>> tables() {
    std::map<QString, std::vector<Row>> out;
    for (const char* t : {"sprav/Holiday.dbf", "STACION.DBF", "parents.dbf", "Death.dbf", "mtl.dbf"})
      out[QString::fromLatin1(t)] = readTable(file(QString::fromLatin1(t)));
    return out;
  }
};

TEST_F(StoppedUpgradeTest, AStartStoppedAtEachStepIsFinishedByTheNext) {
  writeOldFolder();
  {
    // A full uninterrupted run on the old folder gives the state every interrupted run must reach.
    TDataUpgrade whole;
    upgradeAll(whole);
  }
  const auto expected = tables();
  // These confirm the expected state includes the filled columns, so a run that skipped a fill
  // would differ from it.
  ASSERT_EQ(expected.at("STACION.DBF").at(0).at("NUM_KARTA"), "0");
  ASSERT_EQ(expected.at("STACION.DBF").at(1).at("VOV"), "0");
  ASSERT_EQ(expected.at("sprav/Holiday.dbf").at(1).at("IDENT"), "1");

  bool finished = false;
  int stops = 0;
  // Limit 0 stops before the first statement, limit 1 after one, and so on; the loop ends with the
  // first limit that no statement reaches.
  for (int limit = 0; !finished; ++limit) {
    SCOPED_TRACE(limit);
    // Each attempt starts again from the old folder, written over the tables the previous attempt
    // left.
    writeOldFolder();
    int run = 0;
    TDataUpgrade stopping([&](const QString& folder, const QString& statement) {
      // Statement number limit, counting from 0, throws instead of running, so the statements
      // before it have run and none after it does.
      if (run++ == limit) throw Stopped{};
      TDataUpgrade::RunUpgradeStatement(folder, statement);
    });
    try {
      upgradeAll(stopping);
      finished = true;
    } catch (const Stopped&) {
      ++stops;
    }
    // A fresh upgrade must then bring the half-upgraded folder to exactly the full run's state.
    TDataUpgrade again;
    upgradeAll(again);
    EXPECT_EQ(tables(), expected);
    // Ends the loop if the upgrade ever issues 200 statements without finishing.
    ASSERT_LT(limit, 200);
  }
  // More than 20 stops means the upgrade issued more than 20 statements, each tried as a place to
  // stop.
  EXPECT_GT(stops, 20) << "every statement of the upgrade was a place to stop";
}

// What a structure change that was killed before its rename left beside the
// table goes at the next start; a temporary of a table another workstation
// is rewriting right now stays.
TEST_F(StoppedUpgradeTest, LeftoverTemporariesGoUnlessTheirTableIsInUse) {
  writeOldFolder();
  // Creates a small file under the given name that is not a valid table.
  auto plant = [&](const char* name) {
    QFile f(file(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("half a table");
  };
  // Names of the form table file, a word with digits, then .tmp mark temporaries; the .bak name
  // does not.
  plant("STACION.DBF.restructure-4242.tmp");
  plant("mtl.dbf.pack-17-2.tmp");
  plant("Death.mdx.new-99.tmp");
  plant("Death.dbf.restructure-5.tmp");
  plant("STACION.DBF.bak");  // no temporary: a copy the user keeps
  // Death.dbf is held exclusively, as by a restructure under way elsewhere.
  auto held = dbf::Table::open(file("Death.dbf"), {.exclusive = true});
  ASSERT_TRUE(held.ok());
  // The returned names are bare file names, not paths.
  const QStringList removed = TDataUpgrade::RemoveLeftoverTemporaries(data());
  EXPECT_EQ(QSet<QString>(removed.begin(), removed.end()),
            QSet<QString>({"STACION.DBF.restructure-4242.tmp", "mtl.dbf.pack-17-2.tmp"}));
  for (const char* kept : {"Death.mdx.new-99.tmp", "Death.dbf.restructure-5.tmp", "STACION.DBF.bak"})
    EXPECT_TRUE(QFile::exists(file(QString::fromLatin1(kept)))) << kept;
  held.value().reset();
  // With Death released, the next call removes its two temporaries and only those.
  EXPECT_EQ(TDataUpgrade::RemoveLeftoverTemporaries(data()).size(), 2);
  EXPECT_TRUE(QFile::exists(file("STACION.DBF.bak")));
  // STACION.DBF itself is still intact beside its removed temporary.
  EXPECT_EQ(readTable(file("STACION.DBF")).size(), 2u);
}

}  // namespace
