// Several workstations on one table with its production index: a process
// that adds records while others open the table, read its index and change
// keys. Each record and its keys reach the files together, so nobody meets
// an index one key behind its table, and an index another process wrote is
// read against the table's count as it is now, never against the count a
// process saw when it last looked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "platform/dbf/mdxindex.h"
#include "platform/dbf/table.h"

using namespace dbf;

namespace {

const std::vector<TagDef> kTags = {
    {QStringLiteral("ID"), QStringLiteral("ID"), true},
    {QStringLiteral("FAMILY"), QStringLiteral("UPPER(FAMILY)"), false},
};

FieldList fields() { return {FieldDef::numeric("ID", 10, 0), FieldDef::character("FAMILY", 30)}; }

int waitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Keeps only the pipe ends a child needs: the parent's files and their
// locks are not the child's, as they are not another workstation's.
void closeAllBut(std::initializer_list<int> keep) {
  for (int fd = 3; fd < 1024; ++fd)
    if (std::find(keep.begin(), keep.end(), fd) == keep.end()) ::close(fd);
}

class Workstations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.path() + QStringLiteral("/STACION.DBF");
    auto t = Table::create(path, fields());
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(ProductionIndex::create(*t.value(), kTags).ok());
    Record r = t.value()->blankRecord();
    for (int id = 1; id <= 40; ++id) {
      r.setNumber(0, id);
      r.setText(1, QStringLiteral("Иванов %1").arg(id));
      ASSERT_TRUE(t.value()->append(r).ok());
    }
    ASSERT_TRUE(t.value()->flush().ok());
  }

  // Another workstation adds records firstId.. (n of them, each appended
  // and flushed, or appended alone when flush is false) and goes.
  void addElsewhere(int firstId, int n, bool flush) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      closeAllBut({});
      auto t = Table::open(path);
      if (!t.ok()) ::_exit(2);
      Record r = t.value()->blankRecord();
      for (int id = firstId; id < firstId + n; ++id) {
        r.setNumber(0, id);
        r.setText(1, QStringLiteral("Петров %1").arg(id));
        if (!t.value()->append(r).ok()) ::_exit(3);
        if (flush && !t.value()->flush().ok()) ::_exit(4);
      }
      ::_exit(0);
    }
    EXPECT_EQ(waitExit(pid), 0);
  }

  // Every record found under its keys.
  void expectWholeIndex(const QString& why) {
    auto t = Table::open(path);
    ASSERT_TRUE(t.ok()) << why.toStdString() << ": " << t.status().message().toStdString();
    ProductionIndex* ix = ProductionIndex::of(*t.value());
    ASSERT_NE(ix, nullptr);
    Record r;
    for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
      ASSERT_TRUE(t.value()->read(n, r).ok());
      EXPECT_EQ(ix->seekExact(0, QVariantList{*r.number(0)}), std::optional<uint32_t>(n)) << why.toStdString();
      EXPECT_TRUE(ix->seekExact(1, QVariantList{r.text(1).toUpper()}).has_value()) << why.toStdString();
    }
  }

  QTemporaryDir dir;
  QString path;
};

}  // namespace

// A holds the table open from before B's new card, then changes a card:
// its key (the surname) or a field outside every key, with and without
// B's flush.
TEST_F(Workstations, AChangeAfterAnotherWorkstationsNewRecordSucceeds) {
  const struct {
    bool keyChanges;
    bool flushed;
  } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  int nextId = 41;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key changes " << c.keyChanges << ", flushed " << c.flushed);
    auto a = Table::open(path);
    ASSERT_TRUE(a.ok());
    Record r;
    ASSERT_TRUE(a.value()->read(5, r).ok());
    addElsewhere(nextId, 1, c.flushed);
    ++nextId;
    ASSERT_TRUE(a.value()->lockRecord(5).ok());
    if (c.keyChanges)
      r.setText(1, QStringLiteral("Сидоров %1").arg(nextId));
    else
      r.setNumber(0, 5);  // the same value: the record is written, no key moves
    const Status st = a.value()->update(5, r);
    EXPECT_TRUE(st.ok()) << st.message().toStdString();
    a.value()->unlockRecord(5);
    EXPECT_TRUE(a.value()->flush().ok());
    a.value().reset();
    expectWholeIndex(QStringLiteral("after the change"));
  }
}

// While another process appends (each append alone, no flush), opens here
// never meet its record without its keys, and key changes here go in
// between its appends.
TEST_F(Workstations, OpensAndChangesWhileAnotherAppendsNeverMeetARefusedIndex) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    closeAllBut({ready[1]});
    auto t = Table::open(path);
    if (!t.ok()) ::_exit(2);
    Record r = t.value()->blankRecord();
    if (::write(ready[1], "y", 1) != 1) ::_exit(5);
    for (int id = 1000; id < 1400; ++id) {
      r.setNumber(0, id);
      r.setText(1, QStringLiteral("Петров %1").arg(id));
      if (!t.value()->append(r).ok()) ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  int opens = 0;
  for (int round = 0; round < 60; ++round) {
    auto t = Table::open(path);
    ASSERT_TRUE(t.ok()) << "open " << round << ": " << t.status().message().toStdString();
    ++opens;
    Record r;
    const uint32_t recno = uint32_t(1 + round % 40);
    ASSERT_TRUE(t.value()->read(recno, r).ok());
    r.setText(1, QStringLiteral("Кузнецов %1").arg(round));
    const Status st = t.value()->update(recno, r);
    ASSERT_TRUE(st.ok()) << "change " << round << ": " << st.message().toStdString();
    ASSERT_TRUE(t.value()->flush().ok());
  }
  EXPECT_EQ(waitExit(pid), 0);
  EXPECT_EQ(opens, 60);
  expectWholeIndex(QStringLiteral("after both"));
}
