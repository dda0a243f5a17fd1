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
#include <vector>

#include "keyexpr.h"
#include "status.h"

namespace dbf {

struct MdxTagData {
  QString name;  // upper case, at most 10 characters
  QString expression;
  KeyType type = KeyType::Character;
  bool unique = false;
  bool singleField = false;  // key is one field (tag header byte 480)
  int keyLength = 0;         // bytes on disk: C width, N 12, D 8
  // Entries in key order, keys in their on-disk form.
  std::vector<uint8_t> keys;
  std::vector<uint32_t> recnos;
};

struct MdxFileData {
  QString tableName;  // base name of the .dbf, upper case
  std::vector<MdxTagData> tags;
};

constexpr int kMdxMaxTags = 47;

Result<MdxFileData> readMdx(const QByteArray& bytes, const QString& fileName);
QByteArray writeMdx(const MdxFileData& data, const QDate& today);

}  // namespace dbf
