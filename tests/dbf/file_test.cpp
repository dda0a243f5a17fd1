// Reads through File: small reads come from a mapping of the file once it
// has had a few, and must still see what every other writer wrote, where the
// file ends now, and a file cut shorter by another program.
#include "platform/dbf/file.h"
#include "platform/dbf/table.h"

#include "test_util.h"

#include <QFile>
#include <QTemporaryDir>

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
