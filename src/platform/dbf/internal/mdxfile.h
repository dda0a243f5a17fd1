// The dBASE IV production index file (.mdx), as bytes.
//
// Layout (little-endian; "page" = 512 bytes, "block" = blockFactor pages,
// 1024 bytes as dBASE IV makes them):
//   0      version (2)               24  production flag (1)
//   1..3   created YY MM DD          25  tag slots (48)
//   4..19  table base name           26  tag slot length (32)
//   20     pages per block (u16)     28  tags in use (u16)
//   22     bytes per block (u16)     32  pages in file (u32)
//   44..46 last update YY MM DD      36  first free page (u32)
//   48..71 our mark (indexmark.h; dBASE leaves the bytes from 48 to the
//          tag table unused): "IXCT", the write counter, even when the file
//          is whole, odd while a flush writes pages in place (see
//          mdxindex.h), and the table's record count and file stamp the
//          index was last written for
//   544 + 32*i: tag slot i: header page (u32), name (11), key format 0x10,
//               left/right/parent links of the name tree, 0x02, key type.
//   tag header (one block at its page): root page (u32), tag size in pages,
//               key format (0x10, +0x40 unique, +0x08 descending), key type,
//               key length @12, keys per block @14, date flag @16,
//               entry length @18, unique @23, key expression @24 (NUL-ended),
//               first and last leaf page @248/@252.
//   tree block: key count (u32), u32, then entries of entry length:
//               (record number or child page, key); a branch has one child
//               pointer more after its last entry, a leaf has 0 there.
//               A branch's key i is the greatest key below child i.
// Keys: character bytes; numeric 12-byte BCD; date 8-byte double (day number).
//
// readMdx checks every count, length and page number against the bytes that
// are there and returns Corruption naming the file and the tag; it never
// reads outside the buffer, follows a page twice or recurses without bound.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "entrysink.h"
#include "indexmark.h"
#include "pagereader.h"
#include "platform/dbf/keyexpr.h"
#include "platform/dbf/status.h"

namespace dbf {

// The tree of a tag as the file lays it out, levels from the leaves up:
// pages[0] are the leaves in key order, pages[l] the branches of level l;
// counts[0][j] is the number of entries of leaf j, counts[l][b] the number
// of children of branch b (children are the consecutive nodes below).
// bounds holds, for every leaf but the last, the key (on-disk form) that the
// branches above keep for it. regular is false for a tree whose leaves are
// not all at one depth; such a file is read, but rewritten whole.
struct MdxTreeShape {
  bool regular = true;
  uint32_t headerPage = 0;
  std::vector<std::vector<uint32_t>> pages, counts;
  std::vector<uint8_t> bounds;
};

struct MdxTagData {
  QString name;  // upper case, at most 10 characters
  QString expression;
  KeyType type = KeyType::Character;
  bool unique = false;
  bool singleField = false;  // key is one field (tag header byte 480)
  int keyLength = 0;         // bytes on disk: C width, N 12, D 8
  // Entries in key order, keys in their on-disk form (empty when they
  // went to a sink).
  std::vector<uint8_t> keys;
  std::vector<uint32_t> recnos;
  MdxTreeShape shape;  // filled by readMdx and writeMdx
  QByteArray header;   // the tag's header page as read (readMdx)
};

struct MdxFileData {
  QString tableName;  // base name of the .dbf, upper case
  std::vector<MdxTagData> tags;
  IndexMark mark;              // bytes 48..71 (indexmark.h)
  uint32_t pagesInFile = 0;    // byte 32
  // Filled by readMdx: the file's header pages and its size as read.
  QByteArray head;
  uint64_t fileSize = 0;
};

constexpr int kMdxMaxTags = 47;
constexpr int kMdxPage = 512;
constexpr int kMdxBlockFactor = 2;
constexpr int kMdxBlock = kMdxPage * kMdxBlockFactor;
constexpr int kMdxCounterMark = 48;  // the mark (indexmark.h)
constexpr int kMdxTagHeaderBytes = 512;

// Entry length and entries a block for a key of this on-disk length.
int mdxItemLength(int keyLength);
int mdxMaxKeys(int keyLength);

// headersOnly: the tags' definitions without their keys (the trees are not
// read, so damage there does not matter).
// expectedEntries: the entries a tag is likely to hold (the table's
// records), room made for them at once; 0 when not known.
// sinkFor: asked for each tag, once its header is read and before its tree
// is, where its entries go; a tag it gives no sink for keeps them in its
// keys and recnos (so do all when there is no sinkFor).
using MdxSinkFor = std::function<IndexEntrySink*(size_t tag, const MdxTagData& header)>;
Result<MdxFileData> readMdx(const QByteArray& bytes, const QString& fileName, bool headersOnly = false,
                            size_t expectedEntries = 0, const MdxSinkFor& sinkFor = {});
// The same, reading the pages as the walks need them. threads: the tags'
// trees may be walked on this many threads side by side (pages must then
// be read from memory, and sinkFor's sinks be apart); a walk that met a
// fault on a page of a file shown in place (runStoppingAtFaults) makes the
// answer an IOError and sets *faulted.
Result<MdxFileData> readMdx(PageReader& pages, const QString& fileName, bool headersOnly = false,
                            size_t expectedEntries = 0, const MdxSinkFor& sinkFor = {}, unsigned threads = 1,
                            bool* faulted = nullptr);
// The whole file; fills the shape of each tag of data (the tags' other
// fields are read only).
QByteArray writeMdx(MdxFileData& data, const QDate& today);

// One tree block: a leaf of (record number, key) entries, or a branch of
// child pages with a key between each two (keys are on-disk form).
QByteArray encodeMdxLeaf(int itemLen, int keyLen, const std::vector<uint32_t>& recnos, const uint8_t* keys);
QByteArray encodeMdxBranch(int itemLen, int keyLen, const std::vector<uint32_t>& children, const uint8_t* keys);

}  // namespace dbf
