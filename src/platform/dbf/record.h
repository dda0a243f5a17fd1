// One record of a table, as its bytes, with typed access to its fields.
//
// A Record owns a copy of the record bytes (delete flag first) and shares the
// table's field list. Reading decodes only the field asked for; writing
// encodes into the bytes at once, so a Record can be handed to Table::append
// or Table::update unchanged. Text is trimmed of trailing blanks on read;
// blank numbers, dates and logicals read as null.
#pragma once

#include "codepage.h"
#include "field.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <memory>
#include <optional>

namespace dbf {

class Record {
 public:
  Record() = default;
  // A blank record (all fields blank, not deleted) for these fields.
  Record(std::shared_ptr<const FieldList> fields, int recordLength, CodePage cp);

  const FieldList& fields() const { return *fields_; }
  std::shared_ptr<const FieldList> fieldList() const { return fields_; }
  int fieldCount() const { return fields_ ? int(fields_->size()) : 0; }
  int indexOf(QStringView name) const { return fields_ ? findField(*fields_, name) : -1; }

  bool deleted() const { return !bytes_.isEmpty() && bytes_[0] == '*'; }
  void setDeleted(bool d) { bytes_[0] = d ? '*' : ' '; }

  // Null: the field is all blanks (C fields: never null, they read as "").
  bool isNull(int field) const;
  QString text(int field) const;                 // any type: the stored text, trimmed (C: decoded)
  // The same text decoded into out, reusing its storage: a scan that keeps
  // one QString per field allocates nothing per record.
  void textInto(int field, QString& out) const;
  std::optional<double> number(int field) const; // N, F (and C holding a number)
  std::optional<qint64> integer(int field) const;
  QDate date(int field) const;                   // D; invalid QDate when null or malformed
  std::optional<bool> logical(int field) const;  // L: T/t/Y/y true, F/f/N/n false, else null

  // Setters encode at once. Numbers are written right-aligned with the field's
  // decimals; a number too wide for the field is an error (returns false).
  void setNull(int field);
  bool setText(int field, QStringView value);    // C: cut to the width; other types: parsed
  bool setNumber(int field, double value);
  void setDate(int field, const QDate& value);   // invalid date: null
  void setLogical(int field, std::optional<bool> value);

  // Raw bytes of one field, as stored (for index keys).
  QByteArray rawField(int field) const;
  const QByteArray& bytes() const { return bytes_; }
  QByteArray& bytes() { return bytes_; }
  CodePage codePage() const { return cp_; }

 private:
  std::shared_ptr<const FieldList> fields_;
  QByteArray bytes_;
  CodePage cp_ = CodePage::Cp866;
  const char16_t* decodeMap_ = nullptr;  // decodeTable(cp_), looked up once
};

}  // namespace dbf
