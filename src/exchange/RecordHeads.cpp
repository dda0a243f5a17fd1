/*
 * Hands jobs the leading bytes of each live record without reading whole records one by one.
 * HeadWidth sets the byte count from the field layout, and ForEachRecordHead copies each head into
 * one reused blank record for the visitor.
 */
#include "exchange/RecordHeads.h"

#include <cstring>
#include <vector>

#include "platform/dataset/errors.h"
#include "platform/dbf/table.h"

size_t HeadWidth(const dbf::Table& t, std::initializer_list<int> fields) {
  // Starting at 1 keeps the delete mark, and a negative index is skipped. For example, a field at
  // offset 10 with length 8 ends at 18, so the width becomes 18.
  size_t width = 1;
  for (int i : fields)
    if (i >= 0) {
      const dbf::FieldDef& f = t.fields()[size_t(i)];
      width = std::max(width, size_t(f.offset) + size_t(f.length));
    }
  return width;
}

void ForEachRecordHead(dbf::Table& t, size_t width, const std::function<void(uint32_t, const dbf::Record&)>& visit) {
  dbf::Record rec = t.blankRecord();
  const size_t rl = size_t(rec.bytes().size());
  // Clamped so that a width past the record length never copies beyond the record.
  width = std::min(width, rl);
  auto one = [&](uint32_t recno, const char* head) {
    if (head[0] == '*') return;
    std::memcpy(rec.bytes().data(), head, width);
    visit(recno, rec);
  };
  // Heads up to half a record are looked at where they lie; wider ones come
  // with their records, a block at a time.
  if (width * 2 <= rl) {
    std::vector<uint8_t> heads;
    ds::check(t.readHeads(width, heads));
    for (size_t i = 0; (i + 1) * width <= heads.size(); ++i)
      one(uint32_t(i + 1), reinterpret_cast<const char*>(heads.data()) + i * width);
    return;
  }
  ds::check(t.scan([&](uint32_t first, uint32_t n, const char* bytes) {
    for (uint32_t i = 0; i < n; ++i) one(first + i, bytes + size_t(i) * rl);
    return dbf::Status();
  }));
}
