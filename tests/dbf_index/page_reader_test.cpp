// Pages of an index file read through the reader's windows: whatever the
// order of the reads, each gives the file's bytes, and a read beyond the end
// (the file cut shorter than the size taken) says so instead of giving stale
// bytes.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "platform/dbf/internal/pagereader.h"

using namespace dbf;

namespace {

QByteArray pattern(size_t n) {
  QByteArray b(qsizetype(n), '\0');
  std::mt19937 rng(5);
  for (auto& c : b) c = char(rng());
  return b;
}

}  // namespace

TEST(PageReader, EveryReadGivesTheFilesBytes) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/x.ntx");
  const size_t size = 3 * 1024 * 1024 + 700;  // beyond several large windows, a part page at the end
  const QByteArray bytes = pattern(size);
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  auto file = openFile(path, FileMode::ReadOnly);
  ASSERT_TRUE(file.ok());
  std::mt19937 rng(9);
  struct Walk {
    const char* what;
    std::vector<uint64_t> offsets;
  };
  std::vector<Walk> walks;
  Walk forward{"page after page", {}}, backward{"from the end back", {}}, scattered{"scattered", {}},
      streams{"two streams interleaved", {}};
  for (uint64_t o = 0; o + 1024 <= size; o += 1024) forward.offsets.push_back(o);
  backward.offsets.assign(forward.offsets.rbegin(), forward.offsets.rend());
  for (int i = 0; i < 3000; ++i) scattered.offsets.push_back(rng() % (size - 1024));  // not on pages
  for (uint64_t a = 0, b = size / 2; b + 1024 <= size; a += 1024, b += 1024) {
    streams.offsets.push_back(a);
    streams.offsets.push_back(b);
    if (a % (64 * 1024) == 0) streams.offsets.push_back(size - 1024);  // a branch near the end
  }
  walks = {forward, backward, scattered, streams};
  for (const Walk& w : walks) {
    PageReader pages(*file.value(), size);
    uint8_t page[1024];
    for (uint64_t o : w.offsets) {
      ASSERT_TRUE(pages.read(o, sizeof page, page)) << w.what << " at " << o;
      ASSERT_EQ(std::memcmp(page, bytes.constData() + o, sizeof page), 0) << w.what << " at " << o;
    }
    EXPECT_TRUE(pages.status().ok());
    // The last bytes, and nothing past them.
    uint8_t tail[700];
    EXPECT_TRUE(pages.read(size - 700, sizeof tail, tail)) << w.what;
    EXPECT_EQ(std::memcmp(tail, bytes.constData() + size - 700, sizeof tail), 0) << w.what;
    EXPECT_FALSE(pages.read(size - 699, sizeof tail, tail)) << w.what;
    EXPECT_FALSE(pages.read(size + 1024, 16, tail)) << w.what;
  }

  // Cut shorter than the size the reader was given: the pages that are
  // gone are refused, not read as whatever a window held.
  PageReader pages(*file.value(), size);
  uint8_t page[1024];
  ASSERT_TRUE(pages.read(0, sizeof page, page));
  ASSERT_TRUE(QFile::resize(path, 512 * 1024));
  EXPECT_FALSE(pages.read(2 * 1024 * 1024, sizeof page, page));
  EXPECT_TRUE(pages.status().ok());
  EXPECT_TRUE(pages.read(100 * 1024, sizeof page, page));
  EXPECT_EQ(std::memcmp(page, bytes.constData() + 100 * 1024, sizeof page), 0);
}
