// Where the reader of an index file hands the entries of a tree, leaf by
// leaf in the file's order, instead of collecting them itself: an open of a
// large index puts them straight where they stay (SortedKeys::loadSlot).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dbf {

class IndexEntrySink {
 public:
  virtual ~IndexEntrySink() = default;
  // Before the first entry: the key length on disk and the most entries the
  // file could hold.
  virtual void begin(int keyLength, size_t room) = 0;
  // key: keyLength bytes as the file stores them.
  virtual void entry(const uint8_t* key, uint32_t recno) = 0;
};

}  // namespace dbf
