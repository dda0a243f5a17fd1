// Index regeneration of a list of tables.
#include "database/BdeTools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/dataset/errors.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/table.h"

namespace {

// Returns the file's inode number, or 0 when stat fails. The tests assert a non-zero value first,
// so 0 only ever means "missing".
ino_t inodeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_ino;
}

// A small card-like table with an .mdx of two tags.
void makeIndexedTable(const QString& path, int rows) {
  // Two fields and two tags: "ID" on ID and "FAMILY" on UPPER(FAMILY). The tests later seek by
  // both tag names.
  dbf::FieldList fields = {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::character("FAMILY", 20)};
  auto t = dbf::Table::create(path, fields);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  auto ix =
      dbf::ProductionIndex::create(*t.value(), {{"ID", "ID", false}, {"FAMILY", "UPPER(FAMILY)", false}});
  ASSERT_TRUE(ix.ok()) << ix.status().message().toStdString();
  for (int i = 0; i < rows; ++i) {
    dbf::Record r = t.value()->blankRecord();
    // IDs count down from 100 and names are "Иванов" plus the row number. Record 3 (i = 2)
    // therefore has ID 98, and record 5 (i = 4) has "Иванов4", which the FAMILY tag holds as
    // "ИВАНОВ4".
    r.setNumber(0, 100 - i);
    r.setText(1, QStringLiteral("Иванов%1").arg(i));
    ASSERT_TRUE(t.value()->append(r).ok());
  }
  // Flushes so that both files are complete before Regenerate opens the table again.
  ASSERT_TRUE(t.value()->flush().ok());
}

class BdeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString path(const QString& name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

TEST_F(BdeToolsTest, RebuildsTheIndexFileOfEachListedTable) {
  makeIndexedTable(path("Death.DBF"), 3);
  makeIndexedTable(path("stacion.dbf"), 5);
  const QString mdx1 = dbf::ProductionIndex::pathFor(path("Death.DBF"));
  const QString mdx2 = dbf::ProductionIndex::pathFor(path("stacion.dbf"));
  const ino_t before1 = inodeOf(mdx1), before2 = inodeOf(mdx2);
  ASSERT_NE(before1, 0u);
  ASSERT_NE(before2, 0u);

  TBdeTools tools;
  tools.SetDatabaseName(dir_.path());
  // The listed names differ in letter case from the files on disk, yet each table must still be
  // found and rebuilt.
  tools.TableNames = {"DEATH.dbf", "STACION.DBF"};  // any letter case
  QStringList seen;
  // OnProcess gets the tools object and the name as listed, once per table and in list order,
  // which the check on `seen` after Regenerate confirms.
  tools.OnProcess = [&](TBdeTools* sender, const QString& name) {
    EXPECT_EQ(sender, &tools);
    seen << name;
  };
  EXPECT_TRUE(tools.Regenerate());
  EXPECT_EQ(seen, tools.TableNames);
  // Each index was written anew (a new file renamed over the old one) ...
  EXPECT_NE(inodeOf(mdx1), before1);
  EXPECT_NE(inodeOf(mdx2), before2);
  // ... and still finds the records by every tag.
  auto t = dbf::Table::open(path("stacion.dbf"));
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  dbf::ProductionIndex* ix = dbf::ProductionIndex::of(*t.value());
  ASSERT_NE(ix, nullptr);
  EXPECT_EQ(ix->tagCount(), 2);
  EXPECT_EQ(ix->seekExact(ix->tagIndex(u"ID"), {98}), std::optional<uint32_t>(3));
  EXPECT_EQ(ix->seekExact(ix->tagIndex(u"FAMILY"), {QStringLiteral("ИВАНОВ4")}), std::optional<uint32_t>(5));
}

TEST_F(BdeToolsTest, TableWithoutProductionIndexSucceeds) {
  auto t = dbf::Table::create(path("plain.dbf"), {dbf::FieldDef::numeric("ID", 5)});
  ASSERT_TRUE(t.ok());
  // Resetting the handle closes the table so RegenerateTable can open it. A table without a
  // production index gives 0 and no .mdx is created for it.
  t.value().reset();
  EXPECT_EQ(TBdeTools::RegenerateTable(path("plain.dbf")), 0);
  EXPECT_FALSE(QFileInfo::exists(path("plain.mdx")));
}

// "Operat.DBF" does not exist. OnProcess is still called for it before the error is raised, so
// `seen` holds both names and the error message names the table.
TEST_F(BdeToolsTest, ATableThatCannotBeOpenedRaisesAfterItsNameWasShown) {
  makeIndexedTable(path("Death.DBF"), 2);
  TBdeTools tools;
  tools.SetDatabaseName(dir_.path());
  tools.TableNames = {"Death.DBF", "Operat.DBF"};
  QStringList seen;
  tools.OnProcess = [&](TBdeTools*, const QString& name) { seen << name; };
  try {
    tools.Regenerate();
    FAIL() << "no error";
  } catch (const ds::EDatabaseError& e) {
    EXPECT_TRUE(e.message().contains("Operat.DBF", Qt::CaseInsensitive)) << e.message().toStdString();
  }
  EXPECT_EQ(seen, tools.TableNames);
}

TEST_F(BdeToolsTest, ATableOpenElsewhereCannotBeRebuilt) {
  makeIndexedTable(path("MTL.dbf"), 2);
  // The shared open handle stays alive to the end of the test, so RegenerateTable meets a table in
  // use and throws.
  auto held = dbf::openShared(path("MTL.dbf"));
  ASSERT_TRUE(held.ok());
  EXPECT_THROW(TBdeTools::RegenerateTable(path("MTL.dbf")), ds::EDatabaseError);
}

// ProcessTableFn replaces the real rebuild. The third call returns 7, a failure, and Regenerate
// reports false in both modes. With BreakOnError it stops after three calls. Without it, all nine
// tables are still passed, but calls four to nine get rebuild = false.
TEST(BdeToolsRun, TheFirstFailureStopsTheRebuilds) {
  struct Call {
    QString name;
    bool rebuild;
  };
  for (bool breakOnError : {true, false}) {
    SCOPED_TRACE(breakOnError);
    TBdeTools tools;
    // No database folder is set, so only the file name of each path passed to ProcessTableFn is
    // compared with the list.
    tools.TableNames = cardDatabaseIndexedTables();
    ASSERT_EQ(tools.TableNames.size(), 9);
    tools.BreakOnError = breakOnError;
    std::vector<Call> calls;
    tools.ProcessTableFn = [&](const QString& p, bool rebuild) {
      calls.push_back({QFileInfo(p).fileName(), rebuild});
      return calls.size() == 3 ? 7 : 0;
    };
    EXPECT_FALSE(tools.Regenerate());
    ASSERT_EQ(calls.size(), breakOnError ? 3u : 9u);
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].name, tools.TableNames[int(i)]);
      EXPECT_EQ(calls[i].rebuild, i < 3) << i;  // tables four to nine are not rebuilt
    }
  }
}

TEST(BdeToolsRun, EmptyListTouchesNothing) {
  TBdeTools tools;
  int calls = 0;
  // Neither callback may fire for an empty list, and Regenerate still reports success.
  tools.ProcessTableFn = [&](const QString&, bool) { return ++calls, 0; };
  tools.OnProcess = [&](TBdeTools*, const QString&) { ++calls; };
  EXPECT_TRUE(tools.Regenerate());
  EXPECT_EQ(calls, 0);
}

// A new folder fills TableNames with its .dbf files in any letter case, ordered regardless of case
// (a, b, C). "notes.txt" and the folder "sub.dbf" are left out. Setting the same folder again
// keeps a list that was set by hand.
TEST_F(BdeToolsTest, NewFolderListsItsTables) {
  for (const char* name : {"b.DBF", "a.dbf", "notes.txt", "C.Dbf"}) {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QDir(dir_.path()).mkdir("sub.dbf");
  TBdeTools tools;
  tools.SetDatabaseName(dir_.path());
  EXPECT_EQ(tools.TableNames, QStringList({"a.dbf", "b.DBF", "C.Dbf"}));
  tools.TableNames = {"x.dbf"};
  tools.SetDatabaseName(dir_.path());  // the same folder again changes nothing
  EXPECT_EQ(tools.TableNames, QStringList({"x.dbf"}));
}

}  // namespace
