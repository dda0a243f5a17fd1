// CachedTable and CachedUpdateBatch: edits that stay in memory until applied,
// written as one change over several tables, undone when a write fails.
#include "platform/dataset/cachedtable.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>

#include "platform/dbf/file.h"
#include "../dbf/fail_one_write.h"

using namespace ds;

namespace {

using dbftest::FailOneWrite;

// Every test starts from CASES and DETAILS holding two rows each. Tables are opened either cached
// or plain, and the files are then read back the way another program would read them.
class CachedTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // A case table and its details: CASES (ID N 4, DOSE N 5.1), DETAILS (ID N 4, KIND N 1).
    make("CASES.DBF", {dbf::FieldDef::numeric("ID", 4), dbf::FieldDef::numeric("DOSE", 5, 1)},
         {{1, 0}, {2, 0}});
    make("DETAILS.DBF", {dbf::FieldDef::numeric("ID", 4), dbf::FieldDef::numeric("KIND", 1)},
         {{1, 1}, {1, 2}});
  }
  // Each pair supplies field 0 and field 1 of one appended row.
  void make(const char* file, const dbf::FieldList& f, std::vector<std::pair<double, double>> rows) {
    auto t = dbf::Table::create(dir_.filePath(QString::fromLatin1(file)), f);
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    for (auto [a, b] : rows) {
      dbf::Record rec = t.value()->blankRecord();
      rec.setNumber(0, a);
      rec.setNumber(1, b);
      ASSERT_TRUE(t.value()->append(rec).ok());
    }
  }
  // The default is a cached table. Passing Table gives a plain one, used to see what the file
  // itself holds.
  template <class T = CachedTable>
  std::unique_ptr<T> open(const char* file) {
    auto t = std::make_unique<T>(QString::fromLatin1(file));
    t->DatabaseName = dir_.path();
    t->TableName = QString::fromLatin1(file);
    t->Open();
    return t;
  }
  // Column values of the file as another program reads it, sorted.
  std::vector<double> onDisk(const char* file, int column) {
    std::vector<double> out;
    dbf::OpenOptions readOnly;
    readOnly.readOnly = true;
    auto t = dbf::Table::open(dir_.filePath(QString::fromLatin1(file)), readOnly);
    EXPECT_TRUE(t.ok());
    if (!t.ok()) return out;
    dbf::Record rec;
    for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
      EXPECT_TRUE(t.value()->read(n, rec).ok());
      // Deleted rows are skipped, and a null number is counted as -1.
      if (!rec.deleted()) out.push_back(rec.number(column).value_or(-1));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Appends and posts a row carrying ID and one other field, with a single Post.
  static void add(Dataset& d, double id, const char* field, double v) {
    d.Append();
    d.FieldByName(QStringLiteral("ID"))->SetValue(id);
    d.FieldByName(QString::fromLatin1(field))->SetValue(v);
    d.Post();
  }

  QTemporaryDir dir_;
};

TEST_F(CachedTableTest, EditsStayInTheCacheUntilApplied) {
  auto cases = open("CASES.DBF");
  auto plain = open<Table>("CASES.DBF");
  add(*cases, 3, "DOSE", 1.5);
  ASSERT_TRUE(cases->Locate(QStringLiteral("ID"), 1));
  cases->Edit();
  cases->FieldByName(QStringLiteral("DOSE"))->SetValue(12.5);
  cases->Post();
  ASSERT_TRUE(cases->Locate(QStringLiteral("ID"), 2));
  cases->Delete();
  // The cache shows 1 and 3, because 2 is deleted. Three changes are pending: the insert, the edit
  // and the delete.
  EXPECT_EQ(cases->RecordCount(), 2);  // 1 edited, 3 cached
  EXPECT_EQ(cases->PendingCount(), 3);
  // The plain table reads the file itself, so it still sees only the two original rows.
  EXPECT_EQ(plain->RecordCount(), 2);  // the file's rows, untouched
  EXPECT_EQ(onDisk("CASES.DBF", 0), (std::vector<double>{1, 2}));

  // Apply writes all three changes at once: ID 2 is gone, ID 3 is added, and DOSE values 1.5 and
  // 12.5 are stored.
  cases->ApplyUpdates();
  EXPECT_FALSE(cases->UpdatesPending());
  EXPECT_EQ(onDisk("CASES.DBF", 0), (std::vector<double>{1, 3}));
  EXPECT_EQ(onDisk("CASES.DBF", 1), (std::vector<double>{1.5, 12.5}));
  EXPECT_EQ(plain->RecordCount(), 2);
  EXPECT_EQ(cases->RecordCount(), 2);
  cases->ApplyUpdates();  // nothing left: nothing written twice
  EXPECT_EQ(onDisk("CASES.DBF", 0), (std::vector<double>{1, 3}));
}

TEST_F(CachedTableTest, CancelShowsTheRowsAsStored) {
  auto cases = open("CASES.DBF");
  add(*cases, 3, "DOSE", 1.5);
  cases->First();
  cases->Delete();
  // An edit begun after the delete and still unposted is dropped too. CancelUpdates also returns
  // the table to Browse.
  cases->Edit();  // a pending edit is cancelled too
  cases->FieldByName(QStringLiteral("DOSE"))->SetValue(40.0);
  cases->CancelUpdates();
  EXPECT_EQ(cases->State(), DataSetState::Browse);
  EXPECT_FALSE(cases->UpdatesPending());
  EXPECT_EQ(cases->RecordCount(), 2);
  // With nothing pending, Apply leaves the file as created, with both DOSE values still 0.
  cases->ApplyUpdates();
  EXPECT_EQ(onDisk("CASES.DBF", 0), (std::vector<double>{1, 2}));
  EXPECT_EQ(onDisk("CASES.DBF", 1), (std::vector<double>{0, 0}));
}

TEST_F(CachedTableTest, OffWritesThrough) {
  auto cases = std::make_unique<CachedTable>(QStringLiteral("CASES"));
  cases->DatabaseName = dir_.path();
  cases->TableName = QStringLiteral("CASES.DBF");
  // Caching is switched off before Open, so each Post is written straight into the file.
  cases->CachedUpdates = false;
  cases->Open();
  add(*cases, 3, "DOSE", 1.5);
  EXPECT_FALSE(cases->UpdatesPending());
  EXPECT_EQ(onDisk("CASES.DBF", 0), (std::vector<double>{1, 2, 3}));
}

// A batch over two tables: a write that fails part-way undoes what the batch
// wrote, the caches stay, and the next apply writes each row once.
TEST_F(CachedTableTest, AFailedBatchLeavesNothingHalfWritten) {
  for (const char* failing : {"CASES.DBF", "DETAILS.DBF"}) {
    SCOPED_TRACE(failing);
    // SetUp is run again so each case starts from the two-row files.
    SetUp();
    // Arming makes the next write to the named file fail. Armed turning false afterwards shows
    // that the failure was actually hit.
    FailOneWrite fail(failing);
    auto cases = open("CASES.DBF");
    auto details = open("DETAILS.DBF");
    add(*details, 9, "KIND", 3);
    add(*details, 9, "KIND", 4);
    add(*cases, 9, "DOSE", 2);
    CachedUpdateBatch batch;
    batch.add(*details);
    // Details come first in the batch. When CASES fails, the rows already written to DETAILS must
    // be undone as well.
    batch.add(*cases);
    FailOneWrite::armed = true;
    EXPECT_THROW(batch.apply(), EDatabaseError);
    EXPECT_FALSE(FailOneWrite::armed);
    EXPECT_EQ(onDisk("CASES.DBF", 0), (std::vector<double>{1, 2}));
    EXPECT_EQ(onDisk("DETAILS.DBF", 0), (std::vector<double>{1, 1}));
    // The caches keep all their changes after the failure, so the second apply writes each of the
    // three rows exactly once.
    EXPECT_EQ(details->PendingCount(), 2);
    EXPECT_EQ(cases->PendingCount(), 1);

    batch.apply();
    EXPECT_EQ(onDisk("CASES.DBF", 0), (std::vector<double>{1, 2, 9}));
    EXPECT_EQ(onDisk("DETAILS.DBF", 1), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_FALSE(details->UpdatesPending());
  }
}

TEST_F(CachedTableTest, AValueThatDoesNotFitWritesNothing) {
  auto cases = open("CASES.DBF");
  auto details = open("DETAILS.DBF");
  add(*cases, 9, "DOSE", 2);
  // KIND is N(1), so 12345 cannot be stored. The batch then writes nothing, even to CASES, which
  // comes before DETAILS in it.
  add(*details, 9, "KIND", 12345);  // N(1)
  CachedUpdateBatch batch;
  batch.add(*cases);
  batch.add(*details);
  EXPECT_THROW(batch.apply(), EDatabaseError);
  EXPECT_EQ(onDisk("CASES.DBF", 0), (std::vector<double>{1, 2}));
  EXPECT_EQ(onDisk("DETAILS.DBF", 0), (std::vector<double>{1, 1}));
  EXPECT_TRUE(cases->UpdatesPending());
}

}  // namespace
