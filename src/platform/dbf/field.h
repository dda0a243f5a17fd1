// Field descriptors of a dBASE table, as the header stores them.
#pragma once

#include <QString>

#include <vector>

namespace dbf {

enum class FieldType : char {
  Character = 'C',
  Numeric = 'N',
  Float = 'F',
  Date = 'D',
  Logical = 'L',
  Memo = 'M',
};

struct FieldDef {
  QString name;          // ASCII, at most 10 characters; compared case-insensitively
  FieldType type = FieldType::Character;
  int length = 1;        // bytes in the record (C up to 65535 through the decimals byte)
  int decimals = 0;      // N and F only
  bool indexed = false;  // descriptor byte 31: the field has a tag in the production index
  int offset = 0;        // filled by the table: byte offset in the record (the delete flag is byte 0)

  static FieldDef character(QString n, int len) { return {std::move(n), FieldType::Character, len, 0}; }
  static FieldDef numeric(QString n, int len, int dec = 0) { return {std::move(n), FieldType::Numeric, len, dec}; }
  static FieldDef date(QString n) { return {std::move(n), FieldType::Date, 8, 0}; }
  static FieldDef logical(QString n) { return {std::move(n), FieldType::Logical, 1, 0}; }
};

using FieldList = std::vector<FieldDef>;

// Index of the field named name (case-insensitive), or -1.
int findField(const FieldList& fields, QStringView name);

}  // namespace dbf
