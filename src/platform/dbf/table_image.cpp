/*
 * Builds a table's file as a byte array in memory. append() adds records after the header and sets
 * each delete byte to ' ' or '*'. take() sets the date and count, adds the end mark and moves the
 * bytes out.
 */
#include "table_image.h"

#include <cstring>

#include "internal/header_codec.h"
#include "internal/littleendian.h"

namespace dbf {

Status TableImage::append(const char* records, size_t n) {
  // The check comes before anything is resized, so a refused batch leaves the image unchanged.
  if (uint64_t(count_) + n > 0xFFFFFFFFULL) return Status::InvalidArgument(copyPath_, QStringLiteral("the table is full"));
  const qsizetype at = bytes_.size();
  bytes_.resize(at + qsizetype(n) * recordLength_);
  char* out = bytes_.data() + at;
  std::memcpy(out, records, n * size_t(recordLength_));
  for (size_t i = 0; i < n; ++i, out += recordLength_)
    if (out[0] != '*') out[0] = ' ';
  count_ += uint32_t(n);
  return {};
}

Status TableImage::append(const Record& rec) {
  if (rec.bytes().size() != recordLength_)
    return Status::InvalidArgument(
        copyPath_, QStringLiteral("record of %1 bytes does not fit the table (%2)").arg(rec.bytes().size()).arg(recordLength_));
  return append(rec.bytes().constData(), 1);
}

QByteArray TableImage::take() {
  if (count_ > 0) {  // as the last append left the header
    char head[7];
    format::putToday(head);
    le::put32(head + 3, count_);
    std::memcpy(bytes_.data() + format::kOffDate, head, sizeof head);
  }
  bytes_.append(format::kEndMark);
  return std::move(bytes_);
}

}  // namespace dbf
