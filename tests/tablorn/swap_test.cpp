// The swap and its backups: a rename that fails at any step, a table held
// open by another process, a second run and numbered backups. In each, the
// old data and every backup stay whole, and the report says what happened.
#include "tablorn/TableUpdate.h"
#include "tablorn_fixture.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace tablorn;
using namespace tablorn_test;
using dbf::FieldDef;

namespace {

// STACION.DBF with an index and a memo file, and a backup of an earlier
// update beside it; the shipped structure widens FAMILY.
void stacion(const Folders& f) {
  fixture::TableRows r;
  r.columns = {"ID", "FAMILY", "NOTE"};
  r.add({1, QStringLiteral("Петров"), QStringLiteral("заметка")});
  r.add({2, QStringLiteral("Сидорова"), QVariant()});
  f.old("STACION.DBF", {FieldDef::numeric("ID", 6), FieldDef::character("FAMILY", 20), memo("NOTE")}, r,
        {{"ID", "ID", false}});
  f.ship("STACION.DBF", {FieldDef::numeric("ID", 6), FieldDef::character("FAMILY", 40), memo("NOTE")});
}

void plantBackup(const Folders& f, const QString& name, const QByteArray& bytes) {
  QFile b(f.inData(name));
  ASSERT_TRUE(b.open(QIODevice::WriteOnly));
  b.write(bytes);
}

TEST(TablornSwap, ARenameFailingAtAnyStepLeavesEverythingAsItWas) {
  // Renames of a full swap: the older backup (3 files) to number 1, the old
  // files (3) to the backup names, the new files (3) in.
  for (int failAt = 1; failAt <= 9; ++failAt) {
    SCOPED_TRACE(failAt);
    Folders f;
    stacion(f);
    plantBackup(f, "STACION.bak", "older table");
    plantBackup(f, "STACION.mbk", "older index");
    plantBackup(f, "STACION.tbk", "older memo");
    const auto before = snapshot(f.data());
    TableUpdater up(f.trans(), f.data());
    int calls = 0;
    up.setRename([&](const QString& from, const QString& to) { return ++calls != failAt && renameFile(from, to); });
    const TableResult res = up.updateTable("STACION.DBF");
    EXPECT_FALSE(res.converted);
    EXPECT_TRUE(res.reason.startsWith("не удалось переименовать файл ")) << res.reason.toStdString();
    EXPECT_TRUE(res.reason.endsWith("; старая таблица и резервные копии оставлены как были")) << res.reason.toStdString();
    EXPECT_EQ(snapshot(f.data()), before);
  }
  // Without a failure the same folder is converted with all nine renames.
  Folders f;
  stacion(f);
  plantBackup(f, "STACION.bak", "older table");
  plantBackup(f, "STACION.mbk", "older index");
  plantBackup(f, "STACION.tbk", "older memo");
  TableUpdater up(f.trans(), f.data());
  int calls = 0;
  up.setRename([&](const QString& from, const QString& to) { return ++calls > 0 && renameFile(from, to); });
  ASSERT_TRUE(up.updateTable("STACION.DBF").converted);
  EXPECT_EQ(calls, 9);
}

TEST(TablornSwap, AnUndoThatFailsTooSaysWhereTheFilesAre) {
  Folders f;
  stacion(f);
  const QByteArray oldTable = digest(f.inData("STACION.DBF"));
  TableUpdater up(f.trans(), f.data());
  int calls = 0;
  // The old files step aside (1-3), the new memo file comes in (4), the
  // new index fails (5); undoing the memo file works (6), the old memo
  // file's return fails (7).
  up.setRename([&](const QString& from, const QString& to) {
    ++calls;
    return calls != 5 && calls != 7 && renameFile(from, to);
  });
  const TableResult res = up.updateTable("STACION.DBF");
  EXPECT_FALSE(res.converted);
  EXPECT_EQ(res.reason, "не удалось переименовать файл STACION_new.mdx в STACION.MDX; не удалось вернуть прежние имена "
                        "файлам: STACION.tbk (должен называться STACION.dbt). Верните им эти имена вручную, прежде чем "
                        "запускать Harvel");
  EXPECT_EQ(digest(f.inData("STACION.DBF")), oldTable);
  EXPECT_TRUE(QFileInfo::exists(f.inData("STACION.tbk")));
  EXPECT_EQ(filesIn(f.data()), QStringList({"STACION.DBF", "STACION.MDX", "STACION.tbk"}));
}

TEST(TablornSwap, SecondRunKeepsTheFirstBackupUnderTheNextNumber) {
  Folders f;
  stacion(f);
  const QByteArray original = digest(f.inData("STACION.DBF"));
  const QByteArray originalMemo = digest(f.inData("STACION.dbt"));
  ASSERT_TRUE(TableUpdater(f.trans(), f.data()).run().tables.at(0).converted);
  const QByteArray first = digest(f.inData("STACION.DBF"));
  const UpdateReport second = TableUpdater(f.trans(), f.data()).run();
  ASSERT_EQ(second.text(), "Преобразованные таблицы:\rSTACION.DBF");
  EXPECT_EQ(digest(f.inData("STACION_1.bak")), original);
  EXPECT_EQ(digest(f.inData("STACION_1.tbk")), originalMemo);
  EXPECT_EQ(digest(f.inData("STACION.bak")), first);
  EXPECT_EQ(rowsOf(f.inData("STACION.DBF"), {"ID", "FAMILY", "NOTE"}),
            QStringList({"1|Петров|заметка", "2|Сидорова|"}));
  // The backup's memo file is kept as .tbk, so the table engine does not
  // open it as it stands: its header tells its rows.
  EXPECT_EQ(dbf::readHeader(f.inData("STACION_1.bak")).value().first.recordCount, 2u);
  EXPECT_EQ(filesIn(f.data()), QStringList({"STACION.bak", "STACION.DBF", "STACION.dbt", "STACION.mbk", "STACION.MDX",
                                            "STACION.tbk", "STACION_1.bak", "STACION_1.mbk", "STACION_1.tbk"}));
}

TEST(TablornSwap, NumberedBackupsFollowTheHighestNumber) {
  Folders f;
  fixture::TableRows r;
  r.columns = {"A"};
  r.add({"x"});
  f.old("SPR.DBF", {FieldDef::character("A", 5)}, r);
  f.ship("SPR.DBF", {FieldDef::character("A", 6)});
  plantBackup(f, "SPR.BAK", "newest backup");  // another letter case
  plantBackup(f, "SPR_1.bak", "first");
  plantBackup(f, "spr_3.bak", "third");
  EXPECT_EQ(nextBackupNumber(f.inData("SPR.DBF")), 4);
  ASSERT_TRUE(TableUpdater(f.trans(), f.data()).updateTable("SPR.DBF").converted);
  EXPECT_EQ(digest(f.inData("SPR_4.bak")), QCryptographicHash::hash("newest backup", QCryptographicHash::Sha1));
  EXPECT_EQ(digest(f.inData("SPR_1.bak")), QCryptographicHash::hash("first", QCryptographicHash::Sha1));
  EXPECT_EQ(digest(f.inData("spr_3.bak")), QCryptographicHash::hash("third", QCryptographicHash::Sha1));
  EXPECT_EQ(rowsOf(f.inData("SPR.bak"), {"A"}), QStringList({"x"}));
}

// A child process holds the table open (as Harvel does) until told to go.
struct Holder {
  pid_t pid = -1;
  int release[2] = {-1, -1};
  explicit Holder(const QString& path) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(release[1]);
      auto t = dbf::Table::open(path);
      const char c = t.ok() ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      char x;
      while (read(release[0], &x, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(ready[0]);
  }
  void let_go() {
    if (pid <= 0) return;
    close(release[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid = -1;
  }
  ~Holder() { let_go(); }
};

TEST(TablornSwap, ATableHeldOpenByAnotherProcessIsRefused) {
  Folders f;
  stacion(f);
  fixture::TableRows r;
  r.columns = {"A"};
  r.add({"x"});
  f.old("MTL.DBF", {FieldDef::character("A", 5)}, r);
  f.ship("MTL.DBF", {FieldDef::character("A", 6)});
  const QByteArray stacionBefore = digest(f.inData("STACION.DBF"));
  {
    Holder harvel(f.inData("STACION.DBF"));
    const UpdateReport rep = TableUpdater(f.trans(), f.data()).run();
    ASSERT_EQ(rep.tables.size(), 2u);
    EXPECT_TRUE(rep.tables[0].converted);  // MTL.DBF
    EXPECT_FALSE(rep.tables[1].converted);
    EXPECT_EQ(rep.text(), "Преобразованные таблицы:\rMTL.DBF\r\rНе преобразованы (прежние таблицы оставлены как были):\r"
                          "STACION.DBF: Невозможно получить монопольный доступ к таблице STACION.DBF: она открыта другой "
                          "программой; закройте Harvel на всех рабочих местах и повторите обновление");
    EXPECT_EQ(digest(f.inData("STACION.DBF")), stacionBefore);
    EXPECT_FALSE(QFileInfo::exists(f.inData("STACION_new.dbf")));
    EXPECT_FALSE(QFileInfo::exists(f.inData("STACION.bak")));
  }
  // Once it is closed, the next run converts it.
  const TableResult res = TableUpdater(f.trans(), f.data()).updateTable("STACION.DBF");
  EXPECT_TRUE(res.converted) << res.reason.toStdString();
  EXPECT_EQ(digest(f.inData("STACION.bak")), stacionBefore);
}

TEST(TablornSwap, ALeftoverNewFileOfAnEarlierRunIsReplaced) {
  Folders f;
  stacion(f);
  plantBackup(f, "STACION_new.dbf", "half a table");
  plantBackup(f, "STACION_new.mdx", "half an index");
  ASSERT_TRUE(TableUpdater(f.trans(), f.data()).updateTable("STACION.DBF").converted);
  for (const QString& n : filesIn(f.data())) EXPECT_FALSE(n.contains("_new")) << n.toStdString();
}

}  // namespace
