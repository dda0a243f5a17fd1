/*
 * Builds the file of a table that is new and empty, with no memo fields, inside a Replacement.
 * begin() checks the table and keeps its header. append() copies each record into a batch buffer
 * that starts with that header, and writeBatch() writes the buffer at the running offset once it
 * holds about a megabyte. commit() adds the end mark and writes the last batch. It then writes the
 * header again with today's date and the count, and only after that commits the replacement.
 */
#include "table_fill.h"

#include <cstring>

#include "internal/header_codec.h"
#include "internal/littleendian.h"
#include "table.h"

namespace dbf {

namespace {
constexpr qsizetype kBatchBytes = 1 << 20;
}

Result<std::unique_ptr<TableFill>> TableFill::begin(const QString& path) {
  auto head = readHeader(path);
  if (!head.ok()) return head.status();
  const Header& h = head.value().first;
  for (const FieldDef& f : head.value().second)
    if (f.type == FieldType::Memo)
      return Status::InvalidArgument(path, QStringLiteral("a table with memo fields is filled record by record"));
  auto bytes = readWholeFile(path);
  if (!bytes.ok()) return bytes.status();
  // An empty new table is its header plus the end mark, so a headerLength of 97 means a file of
  // exactly 98 bytes.
  if (h.recordCount != 0 || bytes.value().size() != qsizetype(h.headerLength) + 1)
    return Status::InvalidArgument(path, QStringLiteral("the table is not a new, empty one"));
  auto r = Replacement::begin(path, "fill");
  if (!r.ok()) return r.status();
  return std::unique_ptr<TableFill>(
      new TableFill(path, bytes.value().left(h.headerLength), std::move(r.value()), h.recordLength));
}

TableFill::TableFill(QString path, QByteArray header, Replacement replacement, int recordLength)
    : path_(std::move(path)), header_(std::move(header)), replacement_(std::move(replacement)),
      recordLength_(recordLength) {
  // The header goes first with the count of zero; commit() writes it again.
  batch_.reserve(size_t(kBatchBytes) + size_t(recordLength_) + 1);
  batch_.assign(header_.constData(), header_.constData() + header_.size());
}

TableFill::~TableFill() = default;

Status TableFill::writeBatch() {
  Status s = replacement_.file().writeAt(written_, batch_.data(), batch_.size());
  if (!s.ok()) return s;
  // The disk takes each block while the next ones are made: the sync of
  // commit() waits for the last of them only.
  replacement_.file().startWriteback(written_, batch_.size());
  written_ += uint64_t(batch_.size());
  batch_.clear();
  return {};
}

Status TableFill::append(const Record& rec) {
  if (rec.bytes().size() != recordLength_)
    return Status::InvalidArgument(
        path_, QStringLiteral("record of %1 bytes does not fit the table (%2)").arg(rec.bytes().size()).arg(recordLength_));
  // The header keeps the count in 32 bits.
  if (count_ == 0xFFFFFFFFU) return Status::InvalidArgument(path_, QStringLiteral("the table is full"));
  const size_t at = batch_.size();
  batch_.insert(batch_.end(), rec.bytes().constData(), rec.bytes().constData() + recordLength_);
  // Any delete byte other than '*' is stored as ' '.
  if (batch_[at] != '*') batch_[at] = ' ';
  ++count_;
  // With a 97-byte header and 100-byte records, the first write comes after 10485 records, at
  // 1048597 bytes.
  return batch_.size() >= size_t(kBatchBytes) ? writeBatch() : Status();
}

Status TableFill::commit() {
  batch_.push_back(format::kEndMark);
  Status s = writeBatch();
  if (!s.ok()) return s;
  char head[7];
  format::putToday(head);
  // Three date bytes followed by the 32-bit count fill the seven header bytes from kOffDate
  // onward.
  le::put32(head + 3, count_);
  std::memcpy(header_.data() + format::kOffDate, head, sizeof head);
  // This goes at offset 0, over the header written with the first batch, which still had a count
  // of zero.
  s = replacement_.file().writeAt(0, header_.constData(), size_t(header_.size()));
  if (!s.ok()) return s;
  return replacement_.commit();
}

}  // namespace dbf
