// Our mark in the header of an index file, in bytes the index format leaves
// unused (an .mdx from byte 48, an .ntx from byte 1000), so other dBASE
// programs read and write the file as they always did:
//
//   0   "IXCT"
//   4   write counter (u32): even while the file is whole, odd while pages
//       are written in place (indexfile.h)
//   8   the table's record count at the index's last write (u32)
//   12  the table file's size then (u32, its low 32 bits)
//   16  the table file's modification time then (i64, nanoseconds)
//
// The last two tell whether the table was written after the index: by this
// program, whose next flush stamps the index again, or by another program
// that does not keep the index (a surname changed in place). An index whose
// stamp is not the table's is checked against the records before it is used
// (verifyAgainstTable, mdxindex.h and ntxindex.h). Files written before the
// stamp was kept have zeros there: they are checked once, then stamped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dbf/file.h"

namespace dbf {

struct TableStamp {
  uint32_t size = 0;
  int64_t mtimeNs = 0;
  bool known() const { return mtimeNs != 0; }
  static TableStamp of(const FileStamp& s) { return s.size < 0 ? TableStamp() : TableStamp{uint32_t(s.size), s.mtimeNs}; }
  bool operator==(const TableStamp&) const = default;
};

struct IndexMark {
  bool present = false;  // the bytes hold our mark
  uint32_t counter = 0;
  uint32_t records = 0;
  TableStamp table;
  // Nothing tells that the table changed since the index was last written.
  bool vouchesFor(uint32_t tableRecords, const TableStamp& now) const {
    return present && !(counter & 1) && records == tableRecords && table.known() && table == now;
  }
};

constexpr int kIndexMarkBytes = 24;

// available: the bytes at p; the counter needs 8, the count 12, the stamp 24
// (a shorter header reads as no mark).
IndexMark readIndexMark(const char* p, size_t available);
void putIndexMark(char* p, const IndexMark& mark);  // writes kIndexMarkBytes

}  // namespace dbf
