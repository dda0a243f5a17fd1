// Table: whole-file passes in large blocks (the scan and the delete marks).
#include <algorithm>

#include "internal/table_impl.h"

namespace dbf {

namespace {

constexpr uint32_t kScanBytes = 1024 * 1024;

}  // namespace

// Reads every record in blocks, handing each block to visit, and gives the
// delete marks seen; keeps them on the table when the file had settled.
Status Table::scanBlocks(const BlockVisitor& visit, std::shared_ptr<const std::vector<uint8_t>>* marksOut) {
  Impl& d = *d_;
  const QString& path = path_;
  const uint32_t rl = d.header.recordLength;
  // This is the number of records per read: 300-byte records give 3495 to a block, and a record
  // longer than a megabyte still gives one.
  const uint32_t block = std::max<uint32_t>(1, kScanBytes / rl);
  // The stamp and generation are taken before reading, so that keepMarks can tell whether anything
  // changed during the pass.
  auto stamp = d.file->stamp();
  const uint64_t generation = d.generation;
  // The vector is indexed by record number, so slot 0 is unused and the size is count + 1.
  auto marks = std::make_shared<std::vector<uint8_t>>(size_t(d.count) + 1, 0);
  std::vector<char> buf(size_t(block) * rl);
  const uint32_t count = d.count;
  for (uint32_t first = 1; first <= count;) {
    const uint32_t n = std::min(block, count - first + 1);
    size_t got = 0;
    Status s = d.readRecords(first, n, buf.data(), &got);
    if (!s.ok()) return s;
    // A short read leaves only whole records to mark and visit, and then fails.
    const uint32_t whole = uint32_t(got / rl);
    for (uint32_t i = 0; i < whole; ++i) (*marks)[first + i] = buf[size_t(i) * rl] == '*';
    if (whole > 0 && visit) {
      s = visit(first, whole, buf.data());
      if (!s.ok()) return s;
    }
    if (whole < n)
      return Status::Corruption(path, QStringLiteral("record %1 is cut short by the end of the file").arg(first + whole));
    first += n;
  }
  d.keepMarks(marks, stamp, count, generation);
  if (marksOut) *marksOut = std::move(marks);
  return {};
}

void Table::Impl::keepMarks(const std::shared_ptr<const std::vector<uint8_t>>& marks, const Result<FileStamp>& stamp,
                            uint32_t countBefore, uint64_t generationBefore) {
  // The old marks go first, so that a failed check never leaves stale ones in place.
  keptMarks.reset();
  // Kept only when nothing was written while they were read (a scan's
  // visitor may write).
  if (stamp.ok() && countBefore == count && generationBefore == generation && stamp.value().settled()) {
    // The stamp is read again after the pass and must equal the one taken before it.
    auto after = file->stamp();
    if (after.ok() && after.value() == stamp.value()) keptMarks = KeptMarks{marks, generation, count, stamp.value()};
  }
}

Status Table::scan(const BlockVisitor& visit) { return scanBlocks(visit, nullptr); }

Result<std::shared_ptr<const std::vector<uint8_t>>> Table::deleteMarks() {
  Impl& d = *d_;
  // Kept marks are reused only while the generation, count and file stamp are all unchanged;
  // otherwise each record's first byte is read again.
  if (d.keptMarks && d.keptMarks->generation == d.generation && d.keptMarks->count == d.count) {
    auto now = d.file->stamp();
    if (now.ok() && now.value() == d.keptMarks->stamp) return d.keptMarks->marks;
  }
  std::shared_ptr<const std::vector<uint8_t>> marks;
  Status s = headsAndMarks(1, nullptr, &marks);
  if (!s.ok()) return s;
  return marks;
}

Status Table::readHeads(size_t width, std::vector<uint8_t>& heads) { return headsAndMarks(width, &heads, nullptr); }

Status Table::headsAndMarks(size_t width, std::vector<uint8_t>* heads,
                            std::shared_ptr<const std::vector<uint8_t>>* marksOut) {
  Impl& d = *d_;
  // Each record gives between 1 and recordLength leading bytes, and out holds count × width of
  // them.
  width = std::clamp<size_t>(width, 1, d.header.recordLength);
  auto stamp = d.file->stamp();
  const uint64_t generation = d.generation;
  const uint32_t count = d.count;
  std::vector<uint8_t> local;
  std::vector<uint8_t>& out = heads ? *heads : local;
  out.resize(size_t(count) * width);
  size_t got = 0;
  Status s = d.file->readEvery(d.recordOffset(1), d.header.recordLength, width, count, out.data(), &got);
  if (!s.ok()) return s;
  // got is the number of records read, so the first one missing is got + 1.
  if (got < count)
    return Status::Corruption(path_, QStringLiteral("record %1 is cut short by the end of the file").arg(got + 1));
  auto marks = std::make_shared<std::vector<uint8_t>>(size_t(count) + 1, 0);
  // The first byte of each record's head is its delete flag.
  for (size_t i = 0; i < count; ++i) (*marks)[i + 1] = out[i * width] == '*';
  d.keepMarks(marks, stamp, count, generation);
  if (marksOut) *marksOut = std::move(marks);
  return {};
}

}  // namespace dbf
