// Writes through SQL: seen at once by a table opened beside, structure
// changes, row sets of datasets, and statements that must fail.
#include "fixture.h"
#include "render.h"

#include "platform/dbf/table.h"
#include "platform/sql/connection.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

namespace sql {
namespace {

using testing::CardFolder;
using testing::d;

// Prepares and binds by name, then renders every row through testing::fetchAll; the expectations
// in this file compare those rows as texts with fields joined by "|". A failed prepare is recorded
// but not fatal and gives an empty list, so the calling test goes on and its own comparison fails
// too.
QStringList query(Connection& c, const QString& text, const QVariantMap& params = {}) {
  auto st = c.prepare(text);
  EXPECT_TRUE(st.ok()) << st.status().message().toStdString();
  if (!st.ok()) return {};
  EXPECT_TRUE(st.value()->bind(params).ok());
  return testing::fetchAll(*st.value());
}

// Gives the number of records the statement touched, or -1 when it failed, so an expected count of
// 0 or more can never match a failure.
qint64 run(Connection& c, const QString& text, const QVariantMap& params = {}) {
  auto r = c.execute(text, params);
  EXPECT_TRUE(r.ok()) << r.status().message().toStdString();
  return r.ok() ? r.value() : -1;
}

// Gives the error text of a statement that must fail; when it wrongly succeeds the empty QString
// makes any later contains() check false as well.
QString failure(Connection& c, const QString& text, const QVariantMap& params = {}) {
  auto r = c.execute(text, params);
  EXPECT_FALSE(r.ok()) << text.toStdString();
  return r.ok() ? QString() : r.status().message();
}

// The table is opened shared before the connection exists, so the delete has to reach records
// through a handle that was already open. In the fixture only the fifth STACION record has ID 0,
// so "id < 1" matches it alone and the count drops from 5 to 4; record numbers start at 1.
TEST(Writes, DeleteIsSeenByATableOpenAtTheSameTime) {
  CardFolder f;
  auto table = dbf::openShared(f.file("STACION.DBF"));
  ASSERT_TRUE(table.ok());
  Connection c(f.path());
  EXPECT_EQ(run(c, "delete from \"stacion.dbf\" where (id < 1) or (id is null)"), 1);
  dbf::Record rec;
  ASSERT_TRUE(table.value()->read(5, rec).ok());
  EXPECT_TRUE(rec.deleted());
  ASSERT_TRUE(table.value()->read(1, rec).ok());
  EXPECT_FALSE(rec.deleted());
  EXPECT_EQ(query(c, "select count(*) from stacion"), QStringList{"4"});
}

// Record 2 is read before the update so that each field the statement leaves alone can be compared
// byte for byte afterwards. The statement keeps its line breaks and trailing spaces, and every
// value comes from a named parameter.
TEST(Writes, UpdateWithParametersKeepsTheOtherFieldsBytes) {
  CardFolder f;
  auto table = dbf::openShared(f.file("STACION.DBF"));
  ASSERT_TRUE(table.ok());
  dbf::Record before;
  ASSERT_TRUE(table.value()->read(2, before).ok());
  Connection c(f.path());
  EXPECT_EQ(run(c, "update stacion.dbf \n set polis=:polis,\n       seria=:seria,\n       hash=:hash       \nwhere id=:id",
                {{"polis", "77"}, {"seria", "ЕП"}, {"hash", "ABC"}, {"id", 2}}),
            1);
  dbf::Record after;
  ASSERT_TRUE(table.value()->read(2, after).ok());
  EXPECT_EQ(after.text(after.indexOf(u"POLIS")), "77");
  EXPECT_EQ(after.text(after.indexOf(u"SERIA")), "ЕП");
  // Fields the statement did not set are the very same bytes.
  for (const char* name : {"ID", "FAMILY", "DR", "DZ", "NOMIB", "STAC_DIAG"}) {
    const int i = after.indexOf(QString::fromLatin1(name));
    EXPECT_EQ(after.rawField(i), before.rawField(i)) << name;
  }
}

// The date is written as a "dd.mm.yyyy" text and KOIKI is a character field compared with a bare
// number. Of the two rows with department 1, type 1 and beds "5", only the 2 January one is after
// 1 January, so one N3 goes from 8 to 10. The delete also catches the "12" row of that day, so it
// removes 2 and leaves 3 of the 5 rows.
TEST(Writes, CensusShiftAndDeleteByDate) {
  CardFolder f;
  Connection c(f.path());
  EXPECT_EQ(run(c, "update today set N3 = N3 + 2 where t_day > \"01.01.2024\" and otdelenie = 1 and tip_stac= 1 and koiki = 5"), 1);
  EXPECT_EQ(query(c, "select t_day, n3 from today where koiki='5' and otdelenie=1 and tip_stac=1 order by t_day"),
            QStringList({"2024-01-01|7", "2024-01-02|10"}));
  EXPECT_EQ(run(c, "delete from today where t_day >\"01.01.2024\" and otdelenie = 1 and tip_stac=1"), 2);
  EXPECT_EQ(query(c, "select count(*) from today"), QStringList{"3"});
}

// The delete only marks record 1, so the insert becomes record 3. That marked record still holds
// ID 1 and NOM_MTL 1, so the update's count of 1 shows that deleted records are passed over. The
// quoted texts "1" and "03.01.2024" become a number and a date.
TEST(Writes, LeavesRewrittenByInsertOfDisplayTexts) {
  CardFolder f;
  auto table = dbf::openShared(f.file("otpusk.dbf"));
  ASSERT_TRUE(table.ok());
  Connection c(f.path());
  EXPECT_EQ(run(c, "delete from otpusk where ID=1 and NOM_MTL=1"), 1);
  EXPECT_EQ(run(c, "insert into \"otpusk.dbf\" (ID, NOM_MTL, NACH, KON) values (\"1\", \"1\", \"03.01.2024\", \"05.01.2024\")"), 1);
  EXPECT_EQ(table.value()->recordCount(), 3u);
  dbf::Record rec;
  ASSERT_TRUE(table.value()->read(3, rec).ok());
  EXPECT_EQ(rec.date(2), d(2024, 1, 3));
  EXPECT_EQ(rec.date(3), d(2024, 1, 5));
  EXPECT_EQ(rec.integer(0), 1);
  // The cached-update statement of the leaves query.
  EXPECT_EQ(run(c, "update otpusk\nset\n  NACH = :NACH,\n  KON = :KON\nwhere\n  ID = :OLD_ID and\n  NOM_MTL = :OLD_NOM_MTL",
                {{"NACH", d(2024, 1, 4)}, {"KON", "06.01.2024"}, {"OLD_ID", 1}, {"OLD_NOM_MTL", 1}}),
            1);
  EXPECT_EQ(query(c, "select nach, kon from otpusk where id=1 and nom_mtl=1"), QStringList{"2024-01-04|2024-01-06"});
}

// Only the ID 3 record of mtl matches, with START 1 February 2024; KON is not named, so it stays
// empty and reads back as NULL.
TEST(Writes, InsertFromASelect) {
  CardFolder f;
  Connection c(f.path());
  // "start" alone is a text, not the column: it fails, naming the field.
  EXPECT_TRUE(failure(c, "insert into otpusk (ID, NOM_MTL, NACH) select id, nom_mtl, \"start\" from mtl where id = 3").contains("NACH"));
  // The double quotes on m."START" follow an alias qualifier, so here they name the column rather
  // than a text.
  EXPECT_EQ(run(c, "insert into otpusk (ID, NOM_MTL, NACH) select m.id, m.nom_mtl, m.\"START\" from mtl m where m.id = 3"), 1);
  EXPECT_EQ(query(c, "select id, nom_mtl, nach, kon from otpusk where id = 3"), QStringList{"3|1|2024-02-01|NULL"});
}

// Inside single quotes a doubled quote stands for one quote. Everything after it is part of the
// value, so no second statement runs and Init keeps its 4 rows.
TEST(Writes, QuotesInAValueStayInTheValue) {
  CardFolder f;
  Connection c(f.path());
  EXPECT_EQ(run(c, "update init.dbf i set i.path='C:\\base\\x''; delete from init; --' where i.id='stac_base'"), 1);
  EXPECT_EQ(query(c, "select path from init where id='stac_base'"), QStringList{"C:\\base\\x'; delete from init; --"});
  EXPECT_EQ(query(c, "select count(*) from init"), QStringList{"4"});
}

// OTDEL holds TIP 1 with a name, TIP 2 with a blank name and TIP 0 with a blank name; TIP>0 leaves
// only TIP 2 to delete.
TEST(Writes, DepartmentsWithoutNameRemoved) {
  CardFolder f;
  Connection c(f.path());
  EXPECT_EQ(run(c, "delete from otdel where TIP>0 and Trim(NAME)=\"\""), 1);
  EXPECT_EQ(query(c, "select tip from otdel order by tip"), QStringList({"0", "1"}));
}

// The final select shows that none of the rejected statements changed record 1. TIP_STAC is one
// digit wide, so 123 cannot fit, and FAMILY is a character field being put into a date.
TEST(Writes, ValuesThatDoNotFitFailNamingTheField) {
  CardFolder f;
  Connection c(f.path());
  EXPECT_TRUE(failure(c, "update stacion set dr = 'tomorrow' where id = 1").contains("not a date"));
  EXPECT_TRUE(failure(c, "update stacion set dr = family where id = 1").contains("DR"));
  EXPECT_TRUE(failure(c, "update stacion set tip_stac = 123 where id = 1").contains("TIP_STAC"));
  EXPECT_TRUE(failure(c, "insert into otpusk (ID, NACH) values (1, 'x')").contains("not a date"));
  EXPECT_EQ(query(c, "select tip_stac, dr from stacion where id = 1"), QStringList{"1|1950-05-10"});
}

TEST(Ddl, AddUpdateDropKeepValuesAsTheUpgradeDoes) {
  CardFolder f;
  Connection c(f.path());
  // Widening a column through a temporary one, as the structure upgrade does.
  const QString t = "\"stacion.dbf\"";
  // F_TMP is never in the fixture, so this drop of a possible leftover is expected to fail.
  failure(c, "alter table " + t + " drop f_tmp");
  run(c, "alter table " + t + " add f_tmp CHAR(9)");
  run(c, "update " + t + " set f_tmp = seria");
  run(c, "alter table " + t + " drop seria");
  run(c, "alter table " + t + " add seria CHAR(9)");
  run(c, "update " + t + " set seria = f_tmp");
  run(c, "alter table " + t + " drop f_tmp");
  // The header is read straight from the file. A column that is dropped and then added again is
  // placed last, now 9 wide instead of 6, and record 1 keeps "AB12".
  auto header = dbf::readHeader(f.file("STACION.DBF"));
  ASSERT_TRUE(header.ok());
  const auto& fields = header.value().second;
  const int at = dbf::findField(fields, u"SERIA");
  ASSERT_EQ(at, int(fields.size()) - 1);
  EXPECT_EQ(fields[size_t(at)].length, 9);
  EXPECT_EQ(dbf::findField(fields, u"F_TMP"), -1);
  EXPECT_EQ(query(c, "select seria from stacion where id=1"), QStringList{"AB12"});

  // STANDART is NUMERIC 8 wide and is copied into a 15-digit column; only the two ID 1 rows have
  // values, 1234 and 5678.
  run(c, "alter table \"mtl.dbf\" add kod_mes numeric(15,0)");
  run(c, "update \"mtl.dbf\" set kod_mes = standart");
  run(c, "alter table \"mtl.dbf\" drop standart");
  EXPECT_EQ(query(c, "select kod_mes from mtl where id=1 order by nom_mtl"), QStringList({"1234", "5678"}));
  // Two columns are added in one statement. The update has no where, so it touches all 4 rows, and
  // the new character column reads back as ''.
  run(c, "alter table \"mtl.dbf\" add append NUMERIC(1,0), add vr_fio CHAR(20)");
  EXPECT_EQ(run(c, "update \"mtl.dbf\" set append=0"), 4);
  EXPECT_EQ(query(c, "select count(*) from mtl where append = 0 and vr_fio = ''"), QStringList{"4"});
}

// The upgrade's commands include spellings such as "NUMERIC (2,0)" with a space and the mixed-case
// name "Dreanim". Afterwards all 5 STACION records have 0 in the two columns that were set, '' in
// the new character column and NULL in the new date.
TEST(Ddl, StatementsOfTheStructureUpgrade) {
  CardFolder f;
  Connection c(f.path());
  const char* statements[] = {
      "alter table \"stacion.dbf\" add d_seria CHAR(10)",
      "alter table \"stacion.dbf\" add mes_acc1 NUMERIC(10, 0)",
      "alter table \"stacion.dbf\" add num_karta2 NUMERIC(2, 0)",
      "update \"stacion.dbf\" set num_karta2=0",
      "alter table \"stacion.dbf\" add date_cons DATE",
      "alter table \"stacion.dbf\" add f_street NUMERIC (2,0)",
      "alter table \"stacion.dbf\" add vov NUMERIC (1,0)",
      "update \"stacion.dbf\" set vov=0",
      "alter table \"mtl.dbf\" add vidmtl NUMERIC(1,0)",
      "alter table \"mtl.dbf\" add Dreanim char(6)",
  };
  for (const char* st : statements) {
    auto r = c.execute(st);
    EXPECT_TRUE(r.ok()) << st << ": " << r.status().message().toStdString();
  }
  EXPECT_EQ(query(c, "select count(*) from stacion where vov = 0 and num_karta2 = 0 and d_seria = '' and date_cons is null"),
            QStringList{"5"});
  auto header = dbf::readHeader(f.file("mtl.dbf"));
  ASSERT_TRUE(header.ok());
  const int dre = dbf::findField(header.value().second, u"DREANIM");
  ASSERT_GE(dre, 0);
  EXPECT_EQ(header.value().second[size_t(dre)].length, 6);
  // Adding a column twice is an error of the statement.
  EXPECT_TRUE(failure(c, "alter table \"stacion.dbf\" add vov NUMERIC (1,0)").contains("VOV", Qt::CaseInsensitive));
}

// The insert has no column list, so its values follow the declared order. 12.5 comes back as
// "12.5", the text "02.03.2024" becomes 2 March 2024, and 1 becomes true.
TEST(Ddl, CreateTableWithEveryType) {
  CardFolder f;
  Connection c(f.path());
  run(c, "create table \"new.dbf\" (a CHAR(5), b NUMERIC(5,2), dd DATE, e BOOLEAN)");
  run(c, "insert into new values ('abc', 12.5, '02.03.2024', 1)");
  EXPECT_EQ(query(c, "select * from new"), QStringList{"abc|12.5|2024-03-02|true"});
  EXPECT_TRUE(failure(c, "create table \"new.dbf\" (a CHAR(5))").contains("already exists"));
}

// While another handle holds mtl.dbf, the alter must fail with a message naming the operation.
// Once that handle is reset the same statement must succeed.
TEST(Ddl, FailsWhileTheTableIsOpenElsewhere) {
  CardFolder f;
  auto table = dbf::openShared(f.file("mtl.dbf"));
  ASSERT_TRUE(table.ok());
  Connection c(f.path());
  const QString e = failure(c, "alter table \"mtl.dbf\" add start2 date");
  EXPECT_TRUE(e.contains("alter table")) << e.toStdString();
  table.value().reset();
  run(c, "alter table \"mtl.dbf\" add start2 date");
}

// The first select makes the connection look up DEATH.DBF before it changes. The alter names it as
// "Death.dbf", and the next select must already show the new column, NULL for both IDs.
TEST(Ddl, ColumnsAddedAreSeenByTheNextStatement) {
  CardFolder f;
  Connection c(f.path());
  EXPECT_EQ(query(c, "select count(*) from death"), QStringList{"2"});
  run(c, "alter table \"Death.dbf\" add KONF_KPA DATE");
  EXPECT_EQ(query(c, "select id, konf_kpa from death order by id"), QStringList({"2|NULL", "3|NULL"}));
}

// Each error message must carry both its reason and the whole text of the statement, including the
// one with a join and the date 30 February, which does not exist.
TEST(Errors, QuoteTheStatement) {
  CardFolder f;
  Connection c(f.path());
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"select * from nosuch", "no such table"},
      {"select nosuch from stacion", "no such column"},
      {"select * from stacion where", "incomplete input"},
      {"select * from stacion where dr = \"30.02.2024\"", "invalid date"},
      {"drop table stacion", "not supported"},
      {"select cast('abc' as date) from stacion", "not a date"},
      {"select * from stacion s join mtl m on m.id=s.id where nosuch=1", "no such column"},
  };
  for (const Case& k : cases) {
    const QString e = failure(c, k.text);
    EXPECT_TRUE(e.contains(k.reason)) << k.text << ": " << e.toStdString();
    EXPECT_TRUE(e.contains(QString::fromUtf8(k.text))) << e.toStdString();
  }
}

// The file sits in "Sprav/Holiday.DBF". Below, it is reached through a backslash path with the
// extension, a forward-slash path in single quotes without it, the absolute native path with an
// alias, and a connection whose folder name is written in lower case.
TEST(Names, FoldersAndLetterCaseAsTheCardDatabaseWritesThem) {
  CardFolder f;
  ASSERT_TRUE(QDir(f.path()).mkdir("Sprav"));
  testing::writeTable(f.path() + "/Sprav", "Holiday.DBF", {dbf::FieldDef::date("HOLIDAY")}, {{d(2024, 1, 1)}, {d(2024, 1, 7)}});
  Connection c(f.path());
  EXPECT_EQ(query(c, "select count(*) from \"sprav\\holiday.dbf\""), QStringList{"2"});
  EXPECT_EQ(query(c, "select count(*) from 'SPRAV/HOLIDAY'"), QStringList{"2"});
  const QString absolute = QDir::toNativeSeparators(f.path() + "/Sprav/Holiday.DBF");
  EXPECT_EQ(query(c, "select h.holiday from \"" + absolute + "\" h where h.holiday > \"02.01.2024\""), QStringList{"2024-01-07"});
  Connection sprav(f.path() + "/sprav");
  EXPECT_EQ(query(sprav, "select count(*) from holiday"), QStringList{"2"});
  EXPECT_TRUE(failure(c, "select * from \"sprav\\nosuch.dbf\"").contains("no such table"));
}

// A connection finds a name's file once; a file made, removed or renamed in
// its folders since is found anew.
TEST(Names, FilesChangedInTheFolderAreFoundAgain) {
  CardFolder f;
  ASSERT_TRUE(QDir(f.path()).mkdir("Sprav"));
  testing::writeTable(f.path() + "/Sprav", "Holiday.DBF", {dbf::FieldDef::date("HOLIDAY")}, {{d(2024, 1, 1)}});
  // Folders last changed an hour ago, as a data folder mostly is: what was
  // found in them is kept until they change.
  auto settle = [&] {
    for (const QString& folder : {f.path(), f.path() + "/Sprav"}) {
      // Access time and modification time are both set to an hour back, in whole seconds.
      const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), old, 0), 0);
    }
  };
  Connection c(f.path());
  // The failed lookup happens before NEWTAB.DBF exists; the file appears afterwards and the
  // folders' times are then changed again.
  EXPECT_TRUE(failure(c, "select * from newtab").contains("no such table"));
  testing::writeTable(f.path(), "NEWTAB.DBF", {dbf::FieldDef::numeric("N", 3)}, {{1}, {2}});
  settle();
  EXPECT_EQ(query(c, "select count(*) from newtab"), QStringList{"2"});
  EXPECT_EQ(query(c, "select count(*) from \"sprav\\holiday.dbf\""), QStringList{"1"});

  // The subfolder's file replaced under another letter case, with other fields.
  ASSERT_TRUE(QFile::remove(f.path() + "/Sprav/Holiday.DBF"));
  // No settle follows this replacement, yet the new fields must be read: K holds 1 + 2 = 3 across
  // the two rows.
  testing::writeTable(f.path() + "/Sprav", "HOLIDAY.dbf", {dbf::FieldDef::date("DAY"), dbf::FieldDef::numeric("K", 2)},
                      {{d(2024, 1, 1), 1}, {d(2024, 1, 7), 2}});
  EXPECT_EQ(query(c, "select sum(k) from \"sprav\\holiday.dbf\""), QStringList{"3"});
  settle();
  EXPECT_EQ(query(c, "select count(*) from newtab"), QStringList{"2"});
  // Renamed away: the name no longer stands for a table.
  ASSERT_TRUE(QFile::rename(f.path() + "/NEWTAB.DBF", f.path() + "/old.dbf"));
  // The rename is also not followed by a settle; the old name must fail and the new name must give
  // the same 2 rows.
  EXPECT_TRUE(failure(c, "select * from newtab").contains("no such table"));
  EXPECT_EQ(query(c, "select count(*) from old"), QStringList{"2"});
}

// A read-only handle to terr.dbf is held during the test. Reading through SQL works, but the
// delete fails and names the file; after the handle is released all 6 rows are still there.
TEST(Writes, ATableHeldReadOnlyIsReadButNotWritten) {
  CardFolder f;
  dbf::OpenOptions ro;
  ro.readOnly = true;
  auto held = dbf::openShared(f.file("terr.dbf"), ro);
  ASSERT_TRUE(held.ok());
  Connection c(f.path());
  EXPECT_EQ(query(c, "select count(*) from terr"), QStringList{"6"});
  const QString e = failure(c, "delete from terr where kod_t = '0100'");
  EXPECT_TRUE(e.contains("terr.dbf")) << e.toStdString();
  held.value().reset();
  EXPECT_EQ(query(c, "select count(*) from terr"), QStringList{"6"});
}

// A forked child locks STACION record 1 and reports 'y' or 'n' through one pipe. It then blocks on
// the second pipe, so the lock is held while the parent runs its update.
TEST(Errors, ARecordLockedByAnotherProgramGivesLocked) {
  CardFolder f;
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another program holding card 1 in edit.
    auto t = dbf::Table::open(f.file("STACION.DBF"));
    char b = (t.ok() && t.value()->lockRecord(1).ok()) ? 'y' : 'n';
    (void)!write(ready[1], &b, 1);
    (void)!read(done[0], &b, 1);
    _exit(0);
  }
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  ASSERT_EQ(b, 'y');
  Connection c(f.path());
  auto r = c.execute("update stacion set polis = '99' where id = 1");
  // The child is released and reaped before any ASSERT on the result, so a failing check cannot
  // leave it waiting on the pipe.
  b = 'x';
  (void)!write(done[1], &b, 1);
  waitpid(child, nullptr, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), dbf::Status::Code::Locked) << r.status().message().toStdString();
  // Record 1 keeps its POLIS of "01", so the locked update changed nothing.
  EXPECT_EQ(query(c, "select polis from stacion where id = 1"), QStringList{"01"});
}

// The file is too short to be read as a table. The select and the delete both fail naming bad.dbf,
// and the file's bytes must be exactly what was written.
TEST(Errors, ADamagedTableIsNamedAndNothingIsWritten) {
  CardFolder f;
  QFile bad(f.file("bad.dbf"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("\x03\x18\x01\x01garbage");
  bad.close();
  Connection c(f.path());
  const QString e = failure(c, "select * from bad");
  EXPECT_TRUE(e.contains("bad.dbf")) << e.toStdString();
  EXPECT_TRUE(failure(c, "delete from bad").contains("bad.dbf"));
  QFile again(f.file("bad.dbf"));
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), QByteArray("\x03\x18\x01\x01garbage"));
}

// The prepared select reads one table, so each row carries its record number: ID 1 is records 1
// and 2 of MTLUSL. Field 4 (KOLVO) of record 2 is changed through the source table handle, and SQL
// sees 9 right away.
TEST(Live, RowsKnowTheirRecordsAndWritesGoBack) {
  CardFolder f;
  Connection c(f.path());
  auto st = c.prepare("select * from MTLUSL where ID=:id");
  ASSERT_TRUE(st.ok());
  Statement& s = *st.value();
  ASSERT_TRUE(s.isLive());
  ASSERT_TRUE(s.bind("id", 1).ok());
  ASSERT_TRUE(s.next().value());
  EXPECT_EQ(s.columnCount(), 5);
  EXPECT_EQ(s.recordNumber(), 1u);
  ASSERT_TRUE(s.next().value());
  EXPECT_EQ(s.recordNumber(), 2u);
  auto table = s.sourceTable();
  ASSERT_TRUE(table);
  EXPECT_TRUE(s.sourceName().endsWith("mtlusl.dbf"));
  dbf::Record rec;
  ASSERT_TRUE(table->read(s.recordNumber(), rec).ok());
  ASSERT_TRUE(rec.setNumber(4, 9));
  ASSERT_TRUE(table->update(s.recordNumber(), rec).ok());
  EXPECT_EQ(query(c, "select kolvo from mtlusl where id=1 and nom_mtl=2"), QStringList{"9"});
  // A table opened by the dataset layer is the very object SQL uses.
  auto shared = dbf::openShared(f.file("mtlusl.dbf"));
  ASSERT_TRUE(shared.ok());
  EXPECT_EQ(shared.value().get(), table.get());
}

// The row set is registered as "Query_Stac" and queried as query_stac. Терапия adds up k_day 10 +
// 5 = 15 and 10×100.5 + 5×100.5 = 1507.5; Хирургия gives 3×200 = 600, and 200.0 is printed as
// "200".
TEST(RowSets, InMemorySqlOverADataset) {
  CardFolder f;
  Connection c(f.path());
  auto rows = std::make_shared<MemoryRowSet>(dbf::FieldList{
      dbf::FieldDef::numeric("OBL", 4), dbf::FieldDef::character("POLIS", 4), dbf::FieldDef::character("naim_koika", 30),
      dbf::FieldDef::numeric("k_day", 5), dbf::FieldDef::numeric("stoimost", 10, 2)});
  rows->addRow({5400, "01", "Терапия", 10, 100.5});
  rows->addRow({5400, "02", "Терапия", 5, 100.5});
  rows->addRow({5200, "01", "Хирургия", 3, 200.0});
  c.registerRowSet("Query_Stac", rows);
  EXPECT_EQ(query(c, "select naim_koika, Sum(k_day), stoimost, Sum(k_day*stoimost) as stiom\nfrom query_stac\ngroup by naim_koika"),
            QStringList({"Терапия|15|100.5|1507.5", "Хирургия|3|200|600"}));
  // Registered as "Init", this row set stands in front of Init.dbf. Square brackets quote the
  // column named SELECT, so only row 0 changes, and the delete removes row 1 from the set itself.
  auto init = std::make_shared<MemoryRowSet>(
      dbf::FieldList{dbf::FieldDef::numeric("SELECT", 1), dbf::FieldDef::character("ID", 20), dbf::FieldDef::character("PATH", 80)});
  init->addRow({1, "terr.dbf", "old\\"});
  init->addRow({9, "recno", "4"});
  c.registerRowSet("Init", init);
  EXPECT_EQ(run(c, "update init set path=\"D:\\sprav\\\" where [select] = 1"), 1);
  EXPECT_EQ(init->value(0, 2).toString(), "D:\\sprav\\");
  EXPECT_EQ(init->value(1, 2).toString(), "4");
  EXPECT_EQ(run(c, "delete from init where id='recno'"), 1);
  EXPECT_FALSE(init->rowExists(1));
  EXPECT_EQ(query(c, "select * from init"), QStringList{"1|terr.dbf|D:\\sprav\\"});
  // It is unregistered under a name in different letter case, after which the file's 4 rows are
  // read again.
  c.unregisterRowSet("init");
  // The file of that name is reachable again.
  EXPECT_EQ(query(c, "select count(*) from init"), QStringList{"4"});
}

}  // namespace
}  // namespace sql

namespace sql {
namespace {

// The table is created with a memo field and the version option shown, then its handle is reset
// before the connection opens it. A row inserted without NOTE reads back as an empty text, not
// NULL, and upper() with like must match Cyrillic text.
TEST(Memo, ReadAndWrittenThroughSql) {
  QTemporaryDir dir;
  dbf::CreateOptions o;
  o.version = 0x83;
  auto t = dbf::Table::create(dir.path() + "/notes.dbf",
                              {dbf::FieldDef::numeric("ID", 5), dbf::FieldDef{"NOTE", dbf::FieldType::Memo, 10, 0}}, o);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  t.value().reset();
  Connection c(dir.path());
  ASSERT_TRUE(c.execute("insert into notes (ID, NOTE) values (1, 'Длинный текст заметки')").ok());
  ASSERT_TRUE(c.execute("insert into notes (ID) values (2)").ok());
  EXPECT_EQ(query(c, "select id, note from notes order by id"), QStringList({"1|Длинный текст заметки", "2|"}));
  auto u = c.execute("update notes set note = 'другой' where id = 1");
  ASSERT_TRUE(u.ok()) << u.status().message().toStdString();
  EXPECT_EQ(query(c, "select note from notes where upper(note) like 'ДРУГ%'"), QStringList{"другой"});
}

}  // namespace
}  // namespace sql
