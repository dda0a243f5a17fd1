/*
 * Encodes and decodes the mark kept in an index file's header, and sorts out the open failures
 * that the repair answers by rebuilding.
 */
#include "internal/indexmark.h"

#include <cstring>

#include "index.h"
#include "internal/littleendian.h"

namespace dbf {

IndexMark readIndexMark(const char* p, size_t available) {
  IndexMark m;
  // Under 8 bytes, or without the tag, the mark reads as absent with default fields; records needs
  // 12 bytes, the table stamp the full mark.
  if (available < 8 || std::memcmp(p, "IXCT", 4) != 0) return m;
  m.present = true;
  m.counter = le::u32(p + 4);
  if (available >= 12) m.records = le::u32(p + 8);
  if (available >= size_t(kIndexMarkBytes)) {
    m.table.size = le::u32(p + 12);
    m.table.mtimeNs = int64_t(uint64_t(le::u32(p + 16)) | (uint64_t(le::u32(p + 20)) << 32));
  }
  return m;
}

void putIndexMark(char* p, const IndexMark& m) {
  std::memcpy(p, "IXCT", 4);
  le::put32(p + 4, m.counter);
  le::put32(p + 8, m.records);
  le::put32(p + 12, m.table.size);
  // The 64-bit time is stored low word first; every field is written, filling 24 bytes from p.
  le::put32(p + 16, uint32_t(uint64_t(m.table.mtimeNs)));
  le::put32(p + 20, uint32_t(uint64_t(m.table.mtimeNs) >> 32));
}

bool isIndexRefusal(const Status& st) {
  // Extensions match without regard to case, so FOO.MDX counts.
  if (st.code() != Status::Code::Corruption && st.code() != Status::Code::NotSupported) return false;
  return st.file().endsWith(QLatin1String(".mdx"), Qt::CaseInsensitive) ||
         st.file().endsWith(QLatin1String(".ntx"), Qt::CaseInsensitive);
}

}  // namespace dbf
