// Key expressions of index tags, as dBASE and Clipper write them.
//
// Supported forms (names case-insensitive, blanks allowed):
//   FIELD                      key of the field's own type (C, N/F, D)
//   ALIAS->FIELD               the alias is ignored
//   A+B+C                      character fields concatenated ("Seria+Number")
//   UPPER(expr)                upper-cased in the table's code page (Latin and
//                              Russian letters; upperCaseBytes)
//   DTOS(datefield)            the date as its 8 stored characters "yyyymmdd"
//   STR(numfield[,len[,dec]])  the number right-aligned, as dBASE's STR()
// A concatenation yields a character key; every part must then be character
// (a bare N or D field inside "+" is a type error, as in dBASE).
//
// The key is built from the record's stored bytes, so what the index holds is
// exactly what another dBASE tool would compute. Character keys are bytes of
// the table's code page; numeric and date keys are 8-byte sortable numbers
// (btreekeys.h).
#pragma once

#include <QString>
#include <QVariant>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "internal/btreekeys.h"
#include "codepage.h"
#include "field.h"
#include "status.h"

namespace dbf {

enum class KeyType : char { Character = 'C', Numeric = 'N', Date = 'D' };

class KeyExpression {
 public:
  KeyExpression() = default;
  // fileName only names the file in errors; cp is the table's code page,
  // whose rules UPPER() follows.
  static Result<KeyExpression> parse(const QString& text, const FieldList& fields, const QString& fileName,
                                     CodePage cp = CodePage::Cp866);

  const QString& text() const { return text_; }
  KeyType type() const { return type_; }
  // Bytes of the in-memory key: the character key's width, 8 for N and D.
  int length() const { return length_; }
  // The one field the key is made of, or -1 (for the header's field flags).
  int singleField() const { return single_; }

  // The key of one record; rec points at its bytes (delete flag first) and
  // holds at least recordLength bytes.
  void evaluate(const char* rec, uint8_t* out) const;
  // The bytes of a record evaluate() reads: the offset and width of each
  // stretch of the record the key's fields lie in, fields side by side
  // making one (a scan that makes keys need read no others).
  std::vector<std::pair<int, int>> recordBytes() const;
  QByteArray evaluate(const QByteArray& rec) const;
  // Whether two records hold the same bytes in every field the key is made
  // of (their keys are then the same, without working them out).
  bool sameFields(const char* a, const char* b) const {
    for (const Part& p : parts_)
      if (std::memcmp(a + p.offset, b + p.offset, size_t(std::max(p.width, p.op == Op::Dtos ? 8 : 0))) != 0)
        return false;
    return true;
  }

  // A key from field values, one value for each field of the expression in
  // order: strings (encoded in cp, upper-cased by its rules), numbers, dates. Fewer values give the
  // leading part of the key (for a nearest seek or a range on the first
  // fields); each given character field is padded with blanks to its width.
  QByteArray keyFromValues(const QVariantList& values, CodePage cp) const;

 private:
  enum class Op { Raw, Upper, Dtos, Str };
  struct Part {
    int field = -1;
    int offset = 0;  // in the record
    int width = 0;   // bytes in the record
    Op op = Op::Raw;
    int strLen = 10, strDec = 0;
    FieldType type = FieldType::Character;
    int keyWidth() const { return op == Op::Str ? strLen : (op == Op::Dtos ? 8 : width); }
  };
  friend class KeyParser;
  void evaluatePart(const Part& p, const char* rec, uint8_t* out) const;

  QString text_;
  KeyType type_ = KeyType::Character;
  int length_ = 0;
  int single_ = -1;
  bool contiguous_ = false;  // a character key whose fields are copied as they lie, side by side
  const uint8_t* upper_ = upperCaseBytes(CodePage::Cp866);  // of the table's code page
  std::vector<Part> parts_;
};

}  // namespace dbf
