// Reads through File: small reads come from a mapping of the file once it
// has had a few, and must still see what every other writer wrote, where the
// file ends now, and a file cut shorter by another program. An index file
// also writes small rewrites through that mapping: every other reader must
// see them as if written by the system, and a write past the end, or into a
// file cut shorter, must still land.
#include "platform/dbf/file.h"
#include "platform/dbf/table.h"

#include "test_util.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

using namespace dbf;
using namespace dbftest;

namespace {

std::unique_ptr<File> openOrFail(const QString& path, FileMode mode) {
  auto f = openFile(path, mode);
  EXPECT_TRUE(f.ok()) << f.status().message().toStdString();
  return f.ok() ? std::move(f.value()) : nullptr;
}

QByteArray pattern(qsizetype n, char seed) {
  QByteArray b(n, Qt::Uninitialized);
  for (qsizetype i = 0; i < n; ++i) b[i] = char(seed + i % 251);
  return b;
}

// Reads n bytes at off through f; what arrived.
QByteArray readBack(File& f, uint64_t off, size_t n) {
  QByteArray b(qsizetype(n), '\0');
  size_t got = 0;
  const Status s = f.readAt(off, b.data(), n, &got);
  EXPECT_TRUE(s.ok()) << s.message().toStdString();
  b.truncate(qsizetype(got));
  return b;
}

// A file of these bytes and a reader that has read it often enough to copy
// its small reads from the mapping from then on.
struct ReadFile {
  QTemporaryDir dir;
  QString path = dir.path() + QStringLiteral("/DATA.DBF");
  QByteArray bytes;
  std::unique_ptr<File> reader;

  explicit ReadFile(QByteArray content) : bytes(std::move(content)) {
    writeAll(path, bytes);
    reader = openOrFail(path, FileMode::ReadOnly);
    if (reader)
      for (int i = 0; i < 20; ++i) readBack(*reader, uint64_t(i) * 100, 100);
  }
};

// A write of b at off has just been made through writer: every reader (f's
// mapped one, the writer, a file opened now) reads it; expect follows.
void expectEveryReaderReads(ReadFile& f, File& writer, QByteArray& expect, uint64_t off, const QByteArray& b) {
  if (expect.size() < qsizetype(off) + b.size()) expect.resize(qsizetype(off) + b.size(), '\0');
  expect.replace(qsizetype(off), b.size(), b);
  auto fresh = openOrFail(f.path, FileMode::ReadOnly);
  ASSERT_TRUE(fresh);
  for (File* r : {f.reader.get(), &writer, fresh.get()}) EXPECT_EQ(readBack(*r, off, size_t(b.size())), b) << "at " << off;
}

}  // namespace

// A reader and a writer as two processes have them (two open files): every
// small read gives the bytes the writer put there last, in place or past
// the size the file had when the reader began, and stops where the file ends.
TEST(FileReads, SmallReadsSeeEveryWriteAndTheEnd) {
  ReadFile f(pattern(64 * 1024, 'a'));
  const QByteArray& first = f.bytes;
  auto writer = openOrFail(f.path, FileMode::ReadWrite);
  ASSERT_TRUE(f.reader && writer);
  File& reader = *f.reader;

  EXPECT_EQ(readBack(reader, 5000, 300), first.mid(5000, 300));
  // Rewritten in place by the other file.
  const QByteArray patch = pattern(300, 'Z');
  ASSERT_TRUE(writer->writeAt(5000, patch.constData(), size_t(patch.size())).ok());
  EXPECT_EQ(readBack(reader, 5000, 300), patch);

  // Grown by far more than any room left behind the end when it was mapped.
  const uint64_t far = 40ULL << 20;
  const QByteArray tail = pattern(4096, 'k');
  ASSERT_TRUE(writer->writeAt(far, tail.constData(), size_t(tail.size())).ok());
  const uint64_t end = far + uint64_t(tail.size());
  struct Case {
    uint64_t off;
    size_t n;
    QByteArray want;
  };
  const Case cases[] = {
      {far, 4096, tail},                             // the new end, whole
      {far + 4000, 200, tail.mid(4000)},             // across the end: cut there
      {end, 100, QByteArray()},                      // at the end: nothing
      {end + 5000, 100, QByteArray()},               // past it: nothing
      {65530, 20, first.right(6) + QByteArray(14, '\0')},  // the hole the growth left reads as zeros
      {5000, 300, patch},                            // and the old bytes are still right
  };
  for (int pass = 0; pass < 2; ++pass)  // once learning the size, once knowing it
    for (const Case& c : cases)
      EXPECT_EQ(readBack(reader, c.off, c.n), c.want) << "at " << c.off << " pass " << pass;
}

// Another program cuts the file shorter while a reader has it mapped: the
// reader's reads stop at the new end, whole pages gone or not, and nothing
// crashes.
TEST(FileReads, AFileCutShortUnderAReaderEndsItsReadsThere) {
  ReadFile f(pattern(256 * 1024, 'c'));
  const QByteArray& bytes = f.bytes;
  ASSERT_TRUE(f.reader);
  File& reader = *f.reader;
  EXPECT_EQ(readBack(reader, 200000, 1000), bytes.mid(200000, 1000));

  ASSERT_EQ(::truncate(QFile::encodeName(f.path).constData(), 10000), 0);
  EXPECT_EQ(readBack(reader, 200000, 1000), QByteArray());
  EXPECT_EQ(readBack(reader, 9000, 2000), bytes.mid(9000, 1000));
  EXPECT_EQ(readBack(reader, 100, 50), bytes.mid(100, 50));
}

// The same under a table: a record sought after its file was cut is an
// error naming the file, not a crash or a blank record.
TEST(FileReads, ATableCutShortUnderItsReaderSaysSo) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/CARDS.DBF");
  {
    auto t = Table::create(path, sampleFields());
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    Record r = t.value()->blankRecord();
    for (int i = 1; i <= 300; ++i) {
      r.setNumber(0, i);
      r.setText(1, QStringLiteral("Фамилия %1").arg(i));
      ASSERT_TRUE(t.value()->append(r).ok());
    }
  }
  auto t = Table::open(path);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  Record r;
  for (uint32_t recno : {250u, 7u, 180u, 250u, 33u, 290u, 12u, 250u, 101u, 250u, 299u, 3u}) {
    ASSERT_TRUE(t.value()->read(recno, r).ok());
    EXPECT_EQ(r.integer(0).value_or(0), qint64(recno));
  }
  const Header& h = t.value()->header();
  ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(h.headerLength + 20 * h.recordLength)), 0);
  const Status s = t.value()->read(250, r);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.message().contains(QStringLiteral("CARDS.DBF"))) << s.message().toStdString();
  ASSERT_TRUE(t.value()->read(10, r).ok());
  EXPECT_EQ(r.integer(0).value_or(0), 10);
}

// An index file's small rewrites go through its mapping: another reader
// (one copying from its own mapping, one reading anew) sees each at once,
// a write across a page boundary or past the end lands whole, and a file
// opened for reading only still reads when asked to write in place.
TEST(FileWrites, InPlaceWritesAreWhatEveryReaderReads) {
  ReadFile f(pattern(64 * 1024, 'a'));
  ASSERT_TRUE(f.reader);
  auto writer = openOrFail(f.path, FileMode::ReadWrite);
  ASSERT_TRUE(writer);
  writer->writeInPlace();
  f.reader->writeInPlace();  // read-only: asks for nothing it may not have
  for (int i = 0; i < 20; ++i) readBack(*writer, uint64_t(i) * 64, 8);  // mapped by now

  QByteArray expect = f.bytes;
  struct Case {
    uint64_t off;
    int n;
    char seed;
  };
  const Case cases[] = {
      {48, 8, 'X'},                    // a write counter
      {3072, 1024, 'P'},               // a page
      {4096 - 300, 600, 'Q'},          // across a page boundary
      {65536 - 100, 100, 'E'},         // up to the end exactly
      {65536 - 50, 150, 'G'},          // across the end: the file grows
      {65536 + 100, 200, 'H'},         // inside what the growth made
      {200000, 512, 'F'},              // far past the end, leaving a hole
      {150000, 64, 'I'},               // into the hole
  };
  for (const Case& c : cases) {
    const QByteArray b = pattern(c.n, c.seed);
    ASSERT_TRUE(writer->writeAt(c.off, b.constData(), size_t(b.size())).ok()) << "at " << c.off;
    expectEveryReaderReads(f, *writer, expect, c.off, b);
  }
  EXPECT_EQ(readWholeFile(f.path).value(), expect);
}

// A table's count goes into its header through the mapping (writeInPlaceAt)
// while its records go through the system: every reader, mapped or not,
// reads each write the moment it is made, whichever way it went, and a
// small write that does not lie inside the file goes through the system.
TEST(FileWrites, SmallRewritesInPlaceMixWithWritesThroughTheSystem) {
  ReadFile f(pattern(64 * 1024, 'c'));
  ASSERT_TRUE(f.reader);
  auto writer = openOrFail(f.path, FileMode::ReadWrite);
  ASSERT_TRUE(writer);
  const QByteArray early = pattern(7, 'e');
  ASSERT_TRUE(writer->writeInPlaceAt(1, early.constData(), 7).ok());  // not mapped yet: through the system
  EXPECT_EQ(readBack(*f.reader, 1, 7), early);
  for (int i = 0; i < 20; ++i) readBack(*writer, uint64_t(i) * 64, 8);  // mapped by now

  QByteArray expect = f.bytes;
  expect.replace(1, 7, early);
  struct Case {
    bool inPlace;
    uint64_t off;
    int n;
    char seed;
  };
  const Case cases[] = {
      {true, 1, 7, 'K'},           // a count
      {false, 65536, 868, 'R'},    // a record appended: the file grows
      {true, 1, 7, 'L'},           // the count again
      {false, 1, 7, 'M'},          // the same bytes through the system
      {true, 65536 + 800, 68, 'N'},  // inside what the growth made
      {true, 66400, 16, 'O'},      // across the end: through the system
  };
  for (const Case& c : cases) {
    const QByteArray b = pattern(c.n, c.seed);
    const Status s = c.inPlace ? writer->writeInPlaceAt(c.off, b.constData(), size_t(b.size()))
                               : writer->writeAt(c.off, b.constData(), size_t(b.size()));
    ASSERT_TRUE(s.ok()) << "at " << c.off;
    expectEveryReaderReads(f, *writer, expect, c.off, b);
  }
  ASSERT_TRUE(writer->sync().ok());
  EXPECT_EQ(readWholeFile(f.path).value(), expect);
}

// Another program cuts the file shorter under a writer that writes in
// place: the write still lands (the file grows back to hold it, as a write
// through the system would make it), and nothing crashes.
TEST(FileWrites, AnInPlaceWriteIntoAFileCutShortStillLands) {
  ReadFile f(pattern(256 * 1024, 'w'));
  auto writer = openOrFail(f.path, FileMode::ReadWrite);
  ASSERT_TRUE(writer);
  writer->writeInPlace();
  for (int i = 0; i < 20; ++i) readBack(*writer, uint64_t(i) * 64, 8);

  ASSERT_EQ(::truncate(QFile::encodeName(f.path).constData(), 10000), 0);
  const QByteArray b = pattern(1024, 'M');
  ASSERT_TRUE(writer->writeAt(200000, b.constData(), size_t(b.size())).ok());
  const QByteArray now = readWholeFile(f.path).value();
  ASSERT_EQ(now.size(), 200000 + 1024);
  EXPECT_EQ(now.mid(200000), b);
  EXPECT_EQ(now.left(10000), f.bytes.left(10000));
  EXPECT_EQ(now.mid(10000, 1000), QByteArray(1000, '\0'));
}

namespace {

constexpr uint64_t kSpan = 1ULL << 40, kSpanLen = 1ULL << 32, kWaitByte = kSpan + kSpanLen + 1;

// Whether another holder has a shared lock on the byte at off (seen from f).
bool sharedLockAt(File& f, uint64_t off) {
  const Status s = f.lock(off, 1, LockKind::Exclusive, false);
  if (s.ok()) f.unlock(off, 1);
  return !s.ok();
}

}  // namespace

// Reads close after one another share one lock of the whole span; a
// writer waiting on it gets in however long the reader goes on reading,
// and no read ever sees half of a write.
TEST(SharedReads, AWriterGetsInWhileAReaderReadsOnAndNeverTearsARead) {
  const int kRecord = 8000;  // across two pages
  ReadFile f(QByteArray(3 * kRecord, 'a'));
  ASSERT_TRUE(f.reader);
  auto writer = openOrFail(f.path, FileMode::ReadWrite);
  ASSERT_TRUE(writer);
  f.reader->keepSharedLocks(kSpan, kSpanLen, kWaitByte);
  writer->keepSharedLocks(kSpan, kSpanLen, kWaitByte);

  std::atomic<bool> written{false};
  std::atomic<int> reads{0};
  std::thread w([&] {
    // Until the reader has read a good while with the writer in its way.
    for (int i = 0; i < 200 || reads < 20000; ++i) {
      const QByteArray b(kRecord, i % 2 ? 'b' : 'a');
      if (!writer->lock(kSpan + 1, 1, LockKind::Exclusive, true).ok()) break;
      writer->writeAt(kRecord, b.constData(), size_t(b.size()));
      writer->unlock(kSpan + 1, 1);
    }
    written = true;
  });
  QByteArray got(kRecord, '\0');
  int torn = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!written && std::chrono::steady_clock::now() < giveUp) {
    size_t n = 0;
    ASSERT_TRUE(f.reader->readShared(kSpan + 1, 1, kRecord, got.data(), size_t(kRecord), &n).ok());
    ASSERT_EQ(n, size_t(kRecord));
    if (got.count(got[0]) != kRecord) ++torn;
    ++reads;
  }
  w.join();
  EXPECT_TRUE(written) << "the writer never got in past " << reads << " reads";
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

// A reader that stops reading lets go of the span within moments, though
// it never calls again: a writer of any record in it then gets its lock.
TEST(SharedReads, AReaderThatStopsLetsGoOfTheSpan) {
  ReadFile f(pattern(64 * 1024, 'r'));
  ASSERT_TRUE(f.reader);
  auto other = openOrFail(f.path, FileMode::ReadWrite);
  ASSERT_TRUE(other);
  f.reader->keepSharedLocks(kSpan, kSpanLen, kWaitByte);
  char buf[100];
  size_t n = 0;
  // Two reads in a row take the span (a machine this busy may need a few tries to see it).
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    ASSERT_TRUE(f.reader->readShared(kSpan + 5, 1, 500, buf, sizeof buf, &n).ok());
    ASSERT_TRUE(f.reader->readShared(kSpan + 6, 1, 600, buf, sizeof buf, &n).ok());
    seen = sharedLockAt(*other, kSpan + 123456);  // far from both records read
  }
  EXPECT_TRUE(seen) << "reads in a row never shared one lock";
  bool free = false;
  for (int i = 0; i < 5000 && !free; ++i) {
    free = !sharedLockAt(*other, kSpan + 123456);
    if (!free) ::usleep(1000);
  }
  EXPECT_TRUE(free) << "the span was still held seconds after the last read";
}

// A gather of a few bytes every so many bytes gives what the file holds
// there, whichever way it is read: by reads (a small range), through
// mapped windows (a large one), or by several threads at once (a range of
// many windows); places past the end are not counted.
TEST(FileGather, EveryPlaceGivesTheFilesBytes) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/BASE.DBF");
  const uint64_t size = 80ULL << 20;
  auto byteAt = [](uint64_t at) { return char((at * 2654435761ULL) >> 13); };
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, '\0');
    for (uint64_t at = 0; at < size; at += uint64_t(block.size())) {
      for (int i = 0; i < block.size(); ++i) block[i] = byteAt(at + uint64_t(i));
      ASSERT_EQ(f.write(block), block.size());
    }
  }
  auto file = openOrFail(path, FileMode::ReadOnly);
  ASSERT_TRUE(file);
  struct Case {
    uint64_t off;
    size_t stride, width, count;
  };
  const Case cases[] = {
      {993, 321, 1, 2000},                         // small: read
      {4096 * 3 + 7, 850, 11, 12000},              // some windows
      {993, 321, 11, size_t((size - 993) / 321) + 40},  // the whole file, past its end: threads
      {5, 4096, 4096, 100},                        // places that touch one another
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.count * c.width, 0xEE);
    size_t got = 0;
    ASSERT_TRUE(file->readEvery(c.off, c.stride, c.width, c.count, out.data(), &got).ok());
    const size_t held = std::min<size_t>(c.count, size_t((size - c.off - c.width) / c.stride + 1));
    EXPECT_EQ(got, held) << "at " << c.off;
    size_t wrong = 0;
    for (size_t i = 0; i < held; ++i)
      for (size_t k = 0; k < c.width; ++k)
        wrong += out[i * c.width + k] != uint8_t(byteAt(c.off + i * c.stride + k));
    EXPECT_EQ(wrong, 0u) << "at " << c.off << " every " << c.stride;
  }
}
