// Flushes of the production index write the changed blocks in place: tags
// whose trees grow several levels through appends and key changes, read
// back from the file after each flush, by us and by an independent reader;
// and a process killed while it appends never leaves an index that opens
// with wrong rows.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstring>
#include <random>

#include "index_fixture.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/ntxindex.h"

using namespace dbf;
using namespace fixture;

namespace {

// A wide key (120 bytes: 8 entries a block) makes deep trees from few rows.
FieldList wideFields() {
  return {FieldDef::character("K", 120), FieldDef::numeric("N", 10, 0), FieldDef::character("S", 4)};
}

const std::vector<TagDef> kWideTags = {
    {QStringLiteral("K"), QStringLiteral("K"), false},
    {QStringLiteral("N"), QStringLiteral("N"), true},
    {QStringLiteral("SK"), QStringLiteral("S+K"), false},
};

QString randomKey(std::mt19937& rng) {
  QString s;
  for (int i = 0; i < 5; ++i) s += QChar('A' + int(rng() % 26));
  return s;
}

void checkWideTags(Table& t) {
  ProductionIndex* ix = ProductionIndex::of(t);
  ASSERT_NE(ix, nullptr);
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"K"))),
            expected(t, [](auto& a, auto& b) { return byText(a.text(0), b.text(0)); }));
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"N"))),
            expected(
                t, [](auto& a, auto& b) { return byNumber(a, b, 1); }, true));
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"SK"))), expected(t, [](auto& a, auto& b) {
              if (int c = byText(a.text(2).leftJustified(4), b.text(2).leftJustified(4))) return c;
              return byText(a.text(0), b.text(0));
            }));
}

quint64 inodeOf(const QString& path) {
  struct stat sb {};
  return ::stat(QFile::encodeName(path).constData(), &sb) == 0 ? quint64(sb.st_ino) : 0;
}

std::unique_ptr<Table> openTable(const QString& path) {
  auto t = Table::open(path);
  EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
  return t.ok() ? std::move(t.value()) : nullptr;
}

class InPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.path() + QStringLiteral("/WIDE.DBF");
    mdx = dir.path() + QStringLiteral("/WIDE.MDX");
    auto t = Table::create(path, wideFields());
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(ProductionIndex::create(*t.value(), kWideTags).ok());
  }
  void fillRow(Record& r, std::mt19937& rng, double n) {
    r.setText(0, randomKey(rng));
    r.setNumber(1, n);
    r.setText(2, QString::number(rng() % 3));
  }
  QTemporaryDir dir;
  QString path, mdx;
};

}  // namespace

// Appends in random key order, each flushed: the tree grows to several
// levels (leaf, branch and root splits) without the file being replaced,
// and every reopen reads the same order as the reference.
TEST_F(InPlace, AppendsGrowTheTreeInPlace) {
  auto t = openTable(path);
  ASSERT_TRUE(t);
  const quint64 inode = inodeOf(mdx);
  std::mt19937 rng(11);
  Record r = t->blankRecord();
  for (int i = 1; i <= 1200; ++i) {
    fillRow(r, rng, double(rng() % 900));  // unique tag: repeats show once
    ASSERT_TRUE(t->append(r).ok());
    ASSERT_TRUE(t->flush().ok());
    if (i % 150 == 0 || i < 20) {
      auto again = openTable(path);  // a second reader of the file as it is now
      ASSERT_TRUE(again) << "after " << i;
      checkWideTags(*again);
    }
  }
  EXPECT_EQ(inodeOf(mdx), inode) << "the index was replaced instead of written in place";
  checkWideTags(*t);
}

// Cards appended as a hospital appends them: a code of a few values (the
// type of stay) whose runs grow in the middle of the tree, more of them at
// once than leaves are kept in memory, an amount with decimals and a date;
// each append flushed alone or a few together. Leaves that outgrow their
// block split from the block last written for them (or from the key set,
// when it was let go of); every reopen reads the order of the reference.
TEST(InPlaceRuns, AppendsIntoManyKeyRunsSplitTheirLeavesInPlace) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.path() + QStringLiteral("/RUNS.DBF");
  {
    auto t = Table::create(path, {FieldDef::numeric("TIP", 2, 0), FieldDef::numeric("SUMMA", 9, 2), FieldDef::date("DR")});
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(ProductionIndex::create(*t.value(), {{QStringLiteral("TIP"), QStringLiteral("TIP"), false},
                                                     {QStringLiteral("SUMMA"), QStringLiteral("SUMMA"), true},
                                                     {QStringLiteral("DR"), QStringLiteral("DR"), false}})
                    .ok());
  }
  const auto check = [](Table& t) {
    ProductionIndex* ix = ProductionIndex::of(t);
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"TIP"))), expected(t, [](auto& a, auto& b) { return byNumber(a, b, 0); }));
    EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"SUMMA"))),
              expected(t, [](auto& a, auto& b) { return byNumber(a, b, 1); }, true));
    EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"DR"))), expected(t, [](auto& a, auto& b) { return byDate(a, b, 2); }));
  };
  auto t = openTable(path);
  ASSERT_TRUE(t);
  const quint64 inode = inodeOf(dir.path() + QStringLiteral("/RUNS.MDX"));
  std::mt19937 rng(3);
  Record r = t->blankRecord();
  for (int i = 1; i <= 4000; ++i) {
    r.setNumber(0, double(rng() % 40));                      // 40 runs, each a leaf of its own before long
    r.setNumber(1, double(rng() % 200000) / 100.0 - 500.0);  // repeats: the first holder stays
    r.setDate(2, QDate(2020, 1, 1).addDays(int(rng() % 3000)));
    ASSERT_TRUE(t->append(r).ok());
    if (rng() % 4 != 0) {
      ASSERT_TRUE(t->flush().ok());
    }
    if (i % 500 == 0) {
      ASSERT_TRUE(t->flush().ok());
      auto again = openTable(path);
      ASSERT_TRUE(again) << "after " << i;
      check(*again);
    }
  }
  EXPECT_EQ(inodeOf(dir.path() + QStringLiteral("/RUNS.MDX")), inode) << "the index was replaced instead of written in place";
  check(*t);
}

// Key changes and appends mixed, each flushed: leaves split in the middle of
// the tree, a unique key moves to its next holder, and now and then a leaf
// empties (written whole then). Read back after every step.
TEST_F(InPlace, KeyChangesAndAppendsReadBackAfterEveryFlush) {
  auto t = openTable(path);
  ASSERT_TRUE(t);
  std::mt19937 rng(23);
  Record r = t->blankRecord();
  for (int i = 1; i <= 300; ++i) {
    fillRow(r, rng, double(i % 40));
    ASSERT_TRUE(t->append(r).ok());
  }
  ASSERT_TRUE(t->flush().ok());
  for (int step = 0; step < 400; ++step) {
    const uint32_t n = t->recordCount();
    if (rng() % 3 == 0) {
      fillRow(r, rng, double(rng() % 60));
      ASSERT_TRUE(t->append(r).ok());
    } else {
      const uint32_t recno = 1 + rng() % n;
      ASSERT_TRUE(t->read(recno, r).ok());
      if (rng() % 2) r.setText(0, randomKey(rng));
      if (rng() % 2) r.setNumber(1, double(rng() % 60));
      if (rng() % 4 == 0) r.setText(2, QString::number(rng() % 3));
      ASSERT_TRUE(t->update(recno, r).ok());
    }
    ASSERT_TRUE(t->flush().ok());
    if (step % 20 == 0) {
      auto again = openTable(path);
      ASSERT_TRUE(again) << "step " << step;
      checkWideTags(*again);
      checkWideTags(*t);
    }
  }
}

// Two writers of one table (two opens, whose locks meet as two processes'
// do), appending and flushing in turns the way two users post cards. Once
// both have flushed, whatever the order, the index holds every record of
// both. When each writer's appends follow what the other had flushed, its
// flush adds them to the file as the other left it, in place.
TEST_F(InPlace, TwoWritersInAnyOrderLeaveEveryRecordInTheIndex) {
  struct Case {
    const char* steps;  // a, b: that writer appends; A, B: it flushes; u: A changes a key and posts
    bool inPlace;
  };
  const Case cases[] = {
      {"aAbBaAbBbBaA", true},
      {"aaAbbBabABaabbAB", true},
      {"aAbuBaAbB", true},
      {"abBAbaAB", false},
      {"abbaBabA", false},
      {"aAbbaBA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    SetUp();  // a fresh table and index for each case
    const quint64 inode = inodeOf(mdx);
    auto a = openTable(path), b = openTable(path);
    ASSERT_TRUE(a && b);
    std::mt19937 rng(7);
    Record r = a->blankRecord();
    for (const char* s = c.steps; *s; ++s) {
      Table& t = (*s == 'a' || *s == 'A' || *s == 'u') ? *a : *b;
      if (*s == 'a' || *s == 'b') {
        fillRow(r, rng, double(rng() % 6));  // the unique tag meets keys it has
        ASSERT_TRUE(t.append(r).ok());
      } else if (*s == 'u') {
        const uint32_t last = t.recordCount();
        ASSERT_TRUE(t.read(last, r).ok());
        r.setText(0, randomKey(rng));
        r.setNumber(1, double(rng() % 6));
        ASSERT_TRUE(t.update(last, r).ok());
      } else {
        ASSERT_TRUE(t.flush().ok());
      }
    }
    a.reset();
    b.reset();
    auto t = openTable(path);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->recordCount(), uint32_t(std::count_if(c.steps, c.steps + std::strlen(c.steps),
                                                       [](char x) { return x == 'a' || x == 'b'; })));
    checkWideTags(*t);
    if (c.inPlace) {
      EXPECT_EQ(inodeOf(mdx), inode) << "the index was replaced instead of written in place";
    }
  }
}

// Perl's XBase::Index walks the tree from its root: it must find every key
// after in-place growth, where branch keys and leaf order both matter.
TEST_F(InPlace, IndependentReaderWalksTheGrownTree) {
  QProcess probe;
  probe.start(QStringLiteral("perl"), {QStringLiteral("-MXBase::Index"), QStringLiteral("-e1")});
  if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
    GTEST_SKIP() << "perl XBase::Index (libdbd-xbase-perl) is not installed";
  auto t = openTable(path);
  ASSERT_TRUE(t);
  std::mt19937 rng(5);
  Record r = t->blankRecord();
  for (int i = 1; i <= 700; ++i) {
    fillRow(r, rng, double(i));
    ASSERT_TRUE(t->append(r).ok());
    ASSERT_TRUE(t->flush().ok());
  }
  const char* script = R"PERL(
use strict; use XBase::Index;
my $ix = XBase::Index->new($ARGV[0], tag => $ARGV[1]) or die XBase::Index->errstr;
$ix->prepare_select;
while (my ($key, $val) = $ix->fetch) { print "$val\n"; }
)PERL";
  for (const char* tag : {"K", "SK"}) {
    QProcess p;
    p.start(QStringLiteral("perl"), {QStringLiteral("-e"), QString::fromLatin1(script), mdx, QLatin1String(tag)});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::vector<uint32_t> theirs;
    for (const QString& line : QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
      theirs.push_back(line.toUInt());
    ProductionIndex* ix = ProductionIndex::of(*t);
    EXPECT_EQ(theirs, walk(ix->cursor(ix->tagIndex(QString::fromLatin1(tag))))) << tag;
  }
}

// A flush cut short leaves the write counter odd: the open names the .mdx
// and the repair rebuilds it.
TEST_F(InPlace, AFlushCutShortIsRefused) {
  {
    auto t = openTable(path);
    Record r = t->blankRecord();
    std::mt19937 rng(1);
    fillRow(r, rng, 1);
    ASSERT_TRUE(t->append(r).ok());
    ASSERT_TRUE(t->flush().ok());
  }
  QFile f(mdx);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray head = f.read(56);
  ASSERT_EQ(head.mid(48, 4), QByteArray("IXCT"));
  head[52] = char(head[52] | 1);
  f.seek(0);
  f.write(head);
  f.close();
  auto t = Table::open(path);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.status().code(), Status::Code::Corruption);
  EXPECT_EQ(t.status().file(), mdx);
  EXPECT_TRUE(t.status().reason().contains(QStringLiteral("cut short"))) << t.status().message().toStdString();
}

// A child appends and flushes without pause and is killed at a random
// moment, many times over. Each time the table opens with an index that
// gives exactly the reference order, or the open fails naming the .mdx;
// after the repair the appends go on.
TEST_F(InPlace, AKilledWriterNeverLeavesAWrongIndex) {
  std::mt19937 rng(99);
  int refused = 0, opened = 0;
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto t = Table::open(path);
      if (!t.ok()) ::_exit(3);
      std::mt19937 crng{static_cast<uint32_t>(round)};
      Record r = t.value()->blankRecord();
      for (;;) {
        r.setText(0, randomKey(crng));
        r.setNumber(1, double(crng() % 5000));
        r.setText(2, QString::number(crng() % 3));
        if (!t.value()->append(r).ok() || !t.value()->flush().ok()) ::_exit(4);
      }
    }
    ::usleep(useconds_t(2000 + rng() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, code " << WEXITSTATUS(status);

    auto t = Table::open(path);
    if (t.ok()) {
      ++opened;
      checkWideTags(*t.value());
      continue;
    }
    ++refused;
    EXPECT_EQ(t.status().code(), Status::Code::Corruption) << t.status().message().toStdString();
    EXPECT_EQ(t.status().file(), mdx);
    OpenOptions o;
    o.exclusive = true;
    o.skipProductionIndex = true;
    auto fix = Table::open(path, o);
    ASSERT_TRUE(fix.ok());
    ASSERT_TRUE(ProductionIndex::create(*fix.value(), kWideTags).ok());
  }
  // Not a requirement, but a test that never meets a torn index shows little.
  std::printf("killed writer: %d opens, %d refusals\n", opened, refused);
}

// --- Clipper indexes ---------------------------------------------------------

namespace {

// Clipper order: the key bytes, compared plainly.
std::vector<uint32_t> ntxOrder(Table& t, bool unique) {
  return expected(
      t, [](const Record& a, const Record& b) {
        const QByteArray x = a.bytes().mid(a.fields()[0].offset, a.fields()[0].length);
        const QByteArray y = b.bytes().mid(b.fields()[0].offset, b.fields()[0].length);
        return x < y ? -1 : (x > y ? 1 : 0);
      },
      unique);
}

class NtxInPlace : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.path() + QStringLiteral("/polis.dbf");
    ntx = dir.path() + QStringLiteral("/polis.ntx");
    auto t = Table::create(path, wideFields());
    ASSERT_TRUE(t.ok());
    NtxOptions o;
    o.unique = GetParam();
    ASSERT_TRUE(ClipperIndex::build(*t.value(), ntx, QStringLiteral("K"), o).ok());
  }
  std::unique_ptr<Table> openWithIndex() {
    auto t = Table::open(path);
    EXPECT_TRUE(t.ok());
    if (!t.ok()) return nullptr;
    auto ix = ClipperIndex::open(*t.value(), ntx);
    EXPECT_TRUE(ix.ok()) << ix.status().message().toStdString();
    return ix.ok() ? std::move(t.value()) : nullptr;
  }
  static ClipperIndex* indexOf(Table& t) { return dynamic_cast<ClipperIndex*>(t.indexes().front().get()); }
  QTemporaryDir dir;
  QString path, ntx;
};

// Few distinct keys for the unique variant, so keys repeat and the first
// record of each shows.
QString ntxKey(std::mt19937& rng, bool unique) {
  return unique ? QStringLiteral("K%1").arg(rng() % 400) : randomKey(rng);
}

}  // namespace

// Appends in random order, each flushed, grow the B-tree (leaf, branch and
// root splits, separators moving up) in place; then key changes, which
// rewrite the file whole only when a separator itself changes.
TEST_P(NtxInPlace, AppendsAndKeyChangesReadBackAfterEveryFlush) {
  const bool unique = GetParam();
  auto t = openWithIndex();
  ASSERT_TRUE(t);
  const quint64 inode = inodeOf(ntx);
  std::mt19937 rng(17);
  Record r = t->blankRecord();
  for (int i = 1; i <= 900; ++i) {
    r.setText(0, ntxKey(rng, unique));
    ASSERT_TRUE(t->append(r).ok());
    ASSERT_TRUE(t->flush().ok());
    if (i % 100 == 0 || i < 10) {
      auto again = openWithIndex();
      ASSERT_TRUE(again) << "after " << i;
      EXPECT_EQ(walk(indexOf(*again)->cursor()), ntxOrder(*again, unique)) << "after " << i;
    }
  }
  EXPECT_EQ(inodeOf(ntx), inode) << "the index was replaced instead of written in place";
  for (int step = 0; step < 300; ++step) {
    const uint32_t recno = 1 + rng() % t->recordCount();
    ASSERT_TRUE(t->read(recno, r).ok());
    r.setText(0, ntxKey(rng, unique));
    ASSERT_TRUE(t->update(recno, r).ok());
    ASSERT_TRUE(t->flush().ok());
    if (step % 25 == 0) {
      auto again = openWithIndex();
      ASSERT_TRUE(again) << "step " << step;
      EXPECT_EQ(walk(indexOf(*again)->cursor()), ntxOrder(*again, unique)) << "step " << step;
    }
  }
  EXPECT_EQ(walk(indexOf(*t)->cursor()), ntxOrder(*t, unique));

  // Perl's XBase::Index walks the grown tree from its root alike.
  QProcess probe;
  probe.start(QStringLiteral("perl"), {QStringLiteral("-MXBase::Index"), QStringLiteral("-e1")});
  if (!probe.waitForFinished(20000) || probe.exitCode() != 0) return;
  const char* script = R"PERL(
use strict; use XBase::Index;
my $ix = XBase::Index->new($ARGV[0], type => 'C') or die XBase::Index->errstr;
$ix->prepare_select;
while (my ($key, $val) = $ix->fetch) { print "$val\n"; }
)PERL";
  QProcess p;
  p.start(QStringLiteral("perl"), {QStringLiteral("-e"), QString::fromLatin1(script), ntx});
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  std::vector<uint32_t> theirs;
  for (const QString& line : QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
    theirs.push_back(line.toUInt());
  EXPECT_EQ(theirs, walk(indexOf(*t)->cursor()));
}

// As for the production index: a writer killed at any moment leaves an
// .ntx that opens right or is refused naming it.
TEST_P(NtxInPlace, AKilledWriterNeverLeavesAWrongIndex) {
  const bool unique = GetParam();
  std::mt19937 rng(7);
  int refused = 0;
  for (int round = 0; round < 15; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto t = Table::open(path);
      if (!t.ok() || !ClipperIndex::open(*t.value(), ntx).ok()) ::_exit(3);
      std::mt19937 crng{static_cast<uint32_t>(round)};
      Record r = t.value()->blankRecord();
      for (;;) {
        r.setText(0, ntxKey(crng, unique));
        if (!t.value()->append(r).ok() || !t.value()->flush().ok()) ::_exit(4);
      }
    }
    ::usleep(useconds_t(2000 + rng() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, code " << WEXITSTATUS(status);
    auto t = Table::open(path);
    ASSERT_TRUE(t.ok());
    auto ix = ClipperIndex::open(*t.value(), ntx);
    if (ix.ok()) {
      EXPECT_EQ(walk(ix.value()->cursor()), ntxOrder(*t.value(), unique));
      continue;
    }
    ++refused;
    EXPECT_EQ(ix.status().code(), Status::Code::Corruption) << ix.status().message().toStdString();
    EXPECT_EQ(ix.status().file(), ntx);
    NtxOptions o;
    o.unique = unique;
    ASSERT_TRUE(ClipperIndex::build(*t.value(), ntx, QStringLiteral("K"), o).ok());
  }
  std::printf("killed .ntx writer: %d refusals in 15\n", refused);
}

INSTANTIATE_TEST_SUITE_P(PlainAndUnique, NtxInPlace, ::testing::Values(false, true));

// A record written without the index (a writer killed before its flush, or
// a program that does not keep the index) is caught even where the key
// count cannot show it: a unique index holds fewer keys than records.
TEST(IndexStaleness, AUniqueIndexMissingARecordIsRefused) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/CARDS.DBF");
  const QString ntx = dir.path() + QStringLiteral("/cards.ntx");
  {
    auto t = makeTable(path, people());
    t = reopen(t, true);
    ASSERT_TRUE(ProductionIndex::create(*t, {{QStringLiteral("ID"), QStringLiteral("ID"), true}}).ok());
    NtxOptions o;
    o.unique = true;
    ASSERT_TRUE(ClipperIndex::build(*t, ntx, QStringLiteral("FAMILY"), o).ok());
  }
  {
    OpenOptions o;
    o.skipProductionIndex = true;
    auto raw = Table::open(path, o);
    ASSERT_TRUE(raw.ok());
    Record r = raw.value()->blankRecord();
    fill(r, {777, QStringLiteral("Новиков"), QStringLiteral("Олег"), QDate(1990, 1, 1), 1});
    ASSERT_TRUE(raw.value()->append(r).ok());
  }
  auto t = Table::open(path);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.status().code(), Status::Code::Corruption);
  EXPECT_EQ(t.status().file(), dir.path() + QStringLiteral("/CARDS.MDX"));
  EXPECT_TRUE(t.status().reason().contains(QStringLiteral("the key of record 9 is missing (the table was written without its index)")))
      << t.status().message().toStdString();

  OpenOptions o;
  o.skipProductionIndex = true;
  auto plain = Table::open(path, o);
  ASSERT_TRUE(plain.ok());
  auto ix = ClipperIndex::open(*plain.value(), ntx);
  ASSERT_FALSE(ix.ok());
  EXPECT_EQ(ix.status().file(), ntx);
  EXPECT_TRUE(ix.status().reason().contains(QStringLiteral("the key of record 9 is missing (the table was written without its index)")))
      << ix.status().message().toStdString();
}
