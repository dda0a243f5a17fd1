// The Clipper index file (.ntx), as bytes.
//
// Layout (little-endian, pages of 1024 bytes; page 0 is the header):
//   0   signature (6)              14  key length (u16)
//   2   version (u16)              16  key decimals (u16)
//   4   file offset of the root    18  max entries a page (u16, even)
//   8   offset of the first free   20  half of that (u16)
//       page (u32, 0 when none)    22  key expression, NUL-ended (256)
//   12  entry length (key + 8)     278 unique flag
// A page: entry count n (u16), then max+1 offsets (u16, from the page start)
// of the entry slots, then the slots: child page offset (u32, 0 in leaves),
// record number (u32), key. The tree is a B-tree: keys of branch pages are
// entries too, lying between their left child and the next one; slot n holds
// only the rightmost child pointer.
// Keys are the bytes of the key expression (character keys only here).
//
// readNtx checks every count, offset and page against the bytes that are
// there and returns Corruption naming the file; it never reads outside the
// buffer, follows a page twice or recurses without bound.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "entrysink.h"
#include "pagereader.h"
#include "indexmark.h"
#include "platform/dbf/status.h"

namespace dbf {

class File;

// A page of the tree as read: its offset, its count of entries, its
// children (indices into NtxFileData::nodes; none for a leaf) and, for a
// branch, a copy of its entries (they separate its children; a leaf's are
// the entries after the leaves before it, not copied).
struct NtxNode {
  uint32_t offset = 0;
  uint32_t count = 0;
  std::vector<uint32_t> children;
  std::vector<uint8_t> sepKeys;
  std::vector<uint32_t> sepRecnos;
};

struct NtxFileData {
  QString expression;
  int keyLength = 0;
  int decimals = 0;
  bool unique = false;
  std::vector<uint8_t> keys;  // in key order (empty when they went to a sink)
  std::vector<uint32_t> recnos;
  size_t entries = 0;  // the entries of the tree
  // Filled by readNtx: the pages (root first) and the header's mark
  // (bytes 1000..1023, indexmark.h: "IXCT", a write counter that is odd
  // while a flush writes pages in place, the table's records and file
  // stamp at the last write; Clipper leaves these bytes unused).
  std::vector<NtxNode> nodes;
  bool regular = true;  // every page a leaf or a branch with all its children
  IndexMark mark;
};

constexpr int kNtxPage = 1024;
constexpr int kNtxCounterMark = 1000;

// With a sink, the entries go there in order and keys and recnos stay empty.
Result<NtxFileData> readNtx(const QByteArray& bytes, const QString& fileName, IndexEntrySink* sink = nullptr);
// The same, reading the pages as the walk needs them. Without withNodes the
// pages are checked as above but not kept (nodes stays empty): a reader
// that only wants the entries does not copy the tree's shape.
Result<NtxFileData> readNtx(PageReader& pages, const QString& fileName, IndexEntrySink* sink = nullptr,
                            bool withNodes = true);
QByteArray writeNtx(const NtxFileData& data);

// Writing an index too large to hold: the entries come one by one in key
// order (count of them in all), each page goes to the sink as it is made
// (the header page, offset 0, last). The sink's first failure ends the
// writing and is returned.
struct NtxHeaderInfo {
  QString expression;
  int keyLength = 0;
  int decimals = 0;
  bool unique = false;
};
using NtxEntrySource = std::function<void(uint8_t* key, uint32_t* recno)>;
using NtxPageSink = std::function<Status(uint64_t offset, const QByteArray& page)>;
Status writeNtxStreamed(const NtxHeaderInfo& info, uint64_t count, const NtxEntrySource& next,
                        const NtxPageSink& sink);
// The same into a file (a new one: a Replacement's), its pages gathered into
// blocks of about a megabyte, the header carrying mark. Large indexes are
// written without the whole file in memory and without a system call a page.
Status writeNtxFile(File& out, const NtxHeaderInfo& info, uint64_t count, const NtxEntrySource& next,
                    const IndexMark& mark);
// A page of entries (child page offset, record number, key); children has
// one more element than recnos for a branch (its rightmost child) and is
// empty for a leaf.
QByteArray encodeNtxPage(int keyLen, const std::vector<uint32_t>& children,
                         const std::vector<uint32_t>& recnos, const uint8_t* keys);
// Entries a page holds for this key length (even, as Clipper keeps it).
int ntxMaxItems(int keyLength);

}  // namespace dbf
