// Appends killed at random moments. A writer process appends cards, each
// followed by the flush, and reports every card whose append and flush
// returned; it is killed (SIGKILL) after a random time. After each of the
// thirty kills the table opens: its production index is accepted, or refused
// with an error naming the .mdx and rebuilt by the repair from the tags it
// names. Every reported card is there, and the index finds every record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <random>
#include <set>

#include "platform/dbf/index.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/table.h"

using namespace dbf;

namespace {

const std::vector<TagDef> kTags = {
    {QStringLiteral("ID"), QStringLiteral("ID"), true},
    {QStringLiteral("TIP_STAC"), QStringLiteral("TIP_STAC"), false},
};

// The writer: appends cards numbered from firstId until it is killed;
// writes each card's number to fd once its append and flush returned.
[[noreturn]] void writer(const QString& path, uint32_t firstId, int fd) {
  auto t = Table::open(path);
  if (!t.ok() || !ProductionIndex::of(*t.value())) ::_exit(3);
  Record r = t.value()->blankRecord();
  for (uint32_t id = firstId;; ++id) {
    r.setNumber(0, id);
    r.setNumber(1, 1 + id % 4);
    r.setText(2, QStringLiteral("Пациент %1").arg(id));
    if (!t.value()->append(r).ok() || !t.value()->flush().ok()) ::_exit(4);
    if (::write(fd, &id, sizeof id) != sizeof id) ::_exit(5);
  }
}

// The repair as the opening makes it: the tags the .mdx names, built anew
// from the table's records.
Status repair(const QString& path) {
  auto tags = ProductionIndex::tagDefsOf(path);
  if (!tags.ok()) return tags.status();
  OpenOptions o;
  o.exclusive = true;
  o.skipProductionIndex = true;
  auto t = Table::open(path, o);
  if (!t.ok()) return t.status();
  auto ix = ProductionIndex::create(*t.value(), tags.value());
  return ix.ok() ? Status() : ix.status();
}

TEST(KilledAppends, NoCardLostAndTheTableOpensEveryTime) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.path() + QStringLiteral("/STACION.DBF");
  {
    auto t = Table::create(path, {FieldDef::numeric("ID", 10), FieldDef::numeric("TIP_STAC", 1),
                                  FieldDef::character("FAMILY", 40), FieldDef::character("FILLER", 200)});
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    ASSERT_TRUE(ProductionIndex::create(*t.value(), kTags).ok());
  }
  std::random_device seed;
  std::mt19937 rng(seed());
  uint32_t nextId = 1;
  int repaired = 0;
  for (int kill = 0; kill < 30; ++kill) {
    SCOPED_TRACE(kill);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      writer(path, nextId, fds[1]);
    }
    ::close(fds[1]);
    // The writer is under way once its first card is reported; then it
    // lives a random while longer, up to some hundreds of appends.
    uint32_t reported = 0, id = 0;
    const bool started = ::read(fds[0], &id, sizeof id) == sizeof id;
    if (started) reported = id;
    ::usleep(useconds_t(rng() % 15000));
    ::kill(child, SIGKILL);
    while (::read(fds[0], &id, sizeof id) == sizeof id) reported = id;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started && WIFSIGNALED(status))
        << "the writer failed by itself, code " << WEXITSTATUS(status);

    auto t = Table::open(path);
    if (!t.ok()) {
      // Refused: the error names the index, and the repair brings it back.
      EXPECT_TRUE(t.status().message().contains(QStringLiteral("STACION.MDX"), Qt::CaseInsensitive))
          << t.status().message().toStdString();
      const Status s = repair(path);
      ASSERT_TRUE(s.ok()) << s.message().toStdString();
      ++repaired;
      t = Table::open(path);
    }
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    Table& table = *t.value();
    ProductionIndex* ix = ProductionIndex::of(table);
    ASSERT_NE(ix, nullptr);
    // Every reported card is in the table once; the index finds each record.
    std::set<uint32_t> ids;
    Record rec;
    const int tag = ix->tagIndex(u"ID");
    IndexCursor c = ix->cursor(tag);
    for (uint32_t n = 1; n <= table.recordCount(); ++n) {
      ASSERT_TRUE(table.read(n, rec).ok());
      const uint32_t cardId = uint32_t(rec.integer(0).value_or(0));
      EXPECT_TRUE(ids.insert(cardId).second) << "card " << cardId << " twice";
      ASSERT_TRUE(c.seekExact(ix->makeKey(tag, {cardId}))) << "card " << cardId << " not in the index";
      EXPECT_EQ(c.recno(), n);
    }
    for (uint32_t want = nextId; want <= reported; ++want)
      ASSERT_TRUE(ids.count(want)) << "card " << want << " lost";
    nextId = ids.empty() ? 1 : *ids.rbegin() + 1;
    ASSERT_GE(nextId, reported + 1);
  }
  std::printf("killed 30 times, the index repaired %d times, %u cards\n", repaired, nextId - 1);
}

}  // namespace
