// Several processes on one table, and a process killed while it appends.
#include "platform/dbf/table.h"

#include "test_util.h"

#include <QFileInfo>

#include <csignal>
#include <functional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace dbf;
using namespace dbftest;

namespace {

FieldList layout() { return {FieldDef::numeric("WHO", 2), FieldDef::numeric("SEQ", 8), FieldDef::character("TEXT", 200)}; }

QString textFor(int who, int seq) { return QStringLiteral("Процесс %1, запись %2 ").arg(who).arg(seq).repeated(5); }

// Child body: appends `count` records (or forever when count < 0) and exits.
[[noreturn]] void appender(const QString& path, int who, int count) {
  auto t = Table::open(path);
  if (!t.ok()) _exit(10);
  Record r = t.value()->blankRecord();
  for (int seq = 1; count < 0 || seq <= count; ++seq) {
    r.setNumber(0, who);
    r.setNumber(1, seq);
    r.setText(2, textFor(who, seq));
    if (!t.value()->append(r).ok()) _exit(11);
    if (!t.value()->flush().ok()) _exit(12);
  }
  _exit(0);
}

int waitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

TEST(Concurrency, TwoProcessesAppendingLoseNoRecord) {
  QTemporaryDir dir;
  const QString p = dir.path() + QStringLiteral("/ToDay.dbf");
  mustCreate(p, layout()).reset();
  constexpr int kEach = 400;
  std::vector<pid_t> kids;
  for (int who = 1; who <= 2; ++who) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) appender(p, who, kEach);
    kids.push_back(pid);
  }
  for (pid_t pid : kids) EXPECT_EQ(waitExit(pid), 0);

  auto t = mustOpen(p);
  ASSERT_EQ(t->recordCount(), uint32_t(2 * kEach));
  std::set<std::pair<int, int>> seen;
  std::map<int, int> lastSeq;
  Record r;
  for (uint32_t n = 1; n <= t->recordCount(); ++n) {
    ASSERT_TRUE(t->read(n, r).ok());
    const int who = int(*r.integer(0)), seq = int(*r.integer(1));
    EXPECT_EQ(r.text(2), textFor(who, seq).left(200).trimmed());
    EXPECT_TRUE(seen.insert({who, seq}).second) << "record " << n << " written twice";
    EXPECT_GT(seq, lastSeq[who]) << "each process's records keep their order";
    lastSeq[who] = seq;
  }
  EXPECT_EQ(seen.size(), size_t(2 * kEach));
  EXPECT_EQ(QFileInfo(p).size(), t->header().headerLength + 2 * kEach * t->header().recordLength + 1);
}

TEST(Concurrency, AProcessKilledWhileAppendingLeavesAConsistentTable) {
  QTemporaryDir dir;
  const QString p = dir.path() + QStringLiteral("/STACION.DBF");
  mustCreate(p, layout()).reset();
  uint32_t before = 0;
  for (int round = 0; round < 6; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) appender(p, 1, -1);
    // Wait until the child is appending (a busy machine may be slow to run
    // it), then let it go on for a moment that differs from round to round.
    const qint64 start = QFileInfo(p).size();
    for (int waited = 0; waited < 20000 && QFileInfo(p).size() < start + 4000; waited += 2) usleep(2000);
    usleep(useconds_t(1000 + round * 7000));
    kill(pid, SIGKILL);
    EXPECT_EQ(waitExit(pid), -SIGKILL);

    auto t = mustOpen(p);
    ASSERT_TRUE(t);
    const uint32_t count = t->recordCount();
    EXPECT_GT(count, before) << "round " << round << " appended nothing";
    const auto& h = t->header();
    EXPECT_GE(uint64_t(QFileInfo(p).size()), uint64_t(h.headerLength) + uint64_t(count) * h.recordLength);
    Record r;
    // Every counted record is whole; each round starts its numbering again.
    int expected = 0;
    for (uint32_t n = 1; n <= count; ++n) {
      ASSERT_TRUE(t->read(n, r).ok());
      const int seq = int(r.integer(1).value_or(-1));
      if (seq == 1) expected = 1; else ++expected;
      ASSERT_EQ(seq, expected) << "record " << n;
      ASSERT_EQ(r.text(2), textFor(1, seq).left(200).trimmed()) << "record " << n;
    }
    before = count;
  }
  // After all the kills the table still takes appends at its end.
  auto t = mustOpen(p);
  Record r = t->blankRecord();
  r.setNumber(1, 1);
  r.setText(2, textFor(1, 1));
  ASSERT_EQ(t->append(r).value(), before + 1);
}

// Two writers rewrite records of MTL.DBF whole with their own letter
// through write (rounds times each, in a child process of its own) while
// this process reads them: every read must show one writer's record, never
// the front of one and the back of the other. A record is 2,001 bytes;
// records 2 and 4 cross a 4 KiB page, where an unlocked read meets a write
// most often.
namespace {

using WriteRound = std::function<bool(Table& t, std::vector<Record>& recs, const std::vector<uint32_t>& recnos)>;
void expectWritesNeverTear(const std::vector<uint32_t>& recnos, int rounds, const WriteRound& write) {
  QTemporaryDir dir;
  const QString p = dir.path() + QStringLiteral("/MTL.DBF");
  FieldList fields;
  for (int i = 0; i < 8; ++i) fields.push_back(FieldDef::character(QStringLiteral("F%1").arg(i), 250));
  {
    auto t = mustCreate(p, fields);
    Record r = t->blankRecord();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(t->append(r).ok());
  }
  std::vector<pid_t> kids;
  for (char who : {'x', 'y'}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto t = Table::open(p);
      if (!t.ok()) _exit(10);
      std::vector<Record> recs(recnos.size(), t.value()->blankRecord());
      for (Record& r : recs)
        for (int f = 0; f < 8; ++f) r.setText(f, QString(250, QChar(who)));
      for (int i = 0; i < rounds; ++i)
        if (!write(*t.value(), recs, recnos)) _exit(11);
      _exit(0);
    }
    kids.push_back(pid);
  }
  auto t = mustOpen(p);
  Record r;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(t->refresh().ok());
    for (uint32_t n : recnos) {
      ASSERT_TRUE(t->read(n, r).ok());
      const QString first = r.text(0);
      for (int f = 1; f < 8; ++f) ASSERT_EQ(r.text(f), first) << "read " << i << ", record " << n << ", field " << f;
    }
  }
  for (pid_t pid : kids) EXPECT_EQ(waitExit(pid), 0);
}

}  // namespace

TEST(Concurrency, UpdatesFromTwoProcessesNeverTearARecord) {
  expectWritesNeverTear({2}, 3000, [](Table& t, std::vector<Record>& recs, const std::vector<uint32_t>& recnos) {
    return t.update(recnos[0], recs[0]).ok();
  });
}

// Each round a batch whose records are held and written together
// (Table::updateMany: one write lock over their span).
TEST(Concurrency, UpdatesWrittenTogetherNeverTearARecord) {
  expectWritesNeverTear({2, 3, 4}, 1000, [](Table& t, std::vector<Record>& recs, const std::vector<uint32_t>& recnos) {
    if (!t.beginUpdates().ok()) return false;
    t.holdForUpdates(2, 4);  // the other writer may hold them: then one by one
    Record read = t.blankRecord();
    for (uint32_t n : recnos)
      if (!t.readForUpdate(n, read).ok()) return false;
    const bool ok = t.updateMany(recnos.data(), recs.data(), recs.size()).ok();
    t.endUpdates();
    return ok;
  });
}
