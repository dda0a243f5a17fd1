/*
 * Parses a dBASE index key expression (fields joined by "+", with UPPER(), DTOS(), STR(),
 * parentheses and alias->field) and turns records or caller values into key bytes. KeyParser reads
 * the text by recursive descent into a flat list of parts, each a field's offset, width, type and
 * operation. run() then fixes the key's type and length: a lone raw numeric or float field gives
 * an 8-byte numeric key, a lone raw date an 8-byte date key, anything else a character key whose
 * width is the sum of its parts, at most 240. evaluate() follows that choice, and keyFromValues()
 * builds the same layout from QVariant values.
 */
#include "keyexpr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dbf {

namespace {

// Blanks are dropped and at most 63 characters kept; a blank field reads as 0, and so does an
// infinite or NaN result. Example: " 12,5" becomes "12.5", then 12.5.
double parseNumber(const char* p, int n) {
  char buf[64];
  int k = 0;
  for (int i = 0; i < n && k < 63; ++i)
    if (p[i] != ' ') buf[k++] = p[i];
  buf[k] = 0;
  if (k == 0) return 0.0;
  for (int i = 0; i < k; ++i)  // dBASE writes a comma in some exports
    if (buf[i] == ',') buf[i] = '.';
  char* end = nullptr;
  const double v = std::strtod(buf, &end);
  return std::isfinite(v) ? v : 0.0;
}

// Needs eight digits laid out as year, month, day; a blank or otherwise non-digit field gives a
// null QDate, and digits that form no real date give an invalid one.
QDate parseDate(const char* p) {
  int y = 0, m = 0, d = 0;
  for (int i = 0; i < 8; ++i)
    if (p[i] < '0' || p[i] > '9') return {};
  y = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
  m = (p[4] - '0') * 10 + (p[5] - '0');
  d = (p[6] - '0') * 10 + (p[7] - '0');
  return QDate(y, m, d);
}

// dBASE's STR(): right-aligned, asterisks when the number does not fit.
void formatStr(double v, int len, int dec, uint8_t* out) {
  // Always fills exactly len bytes with no terminator. Example: 3.14159 with len 6 and dec 2
  // prints "3.14" (n = 4) and is stored as two blanks then "3.14"; 12345.6 with len 5 and dec 1
  // prints 7 characters and becomes "*****".
  char buf[128];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", dec, v);
  if (n < 0 || n > len) {
    std::memset(out, '*', size_t(len));
    return;
  }
  std::memset(out, ' ', size_t(len - n));
  std::memcpy(out + (len - n), buf, size_t(n));
}

}  // namespace

// Recursive-descent reader of the expression forms in the header comment.
class KeyParser {
 public:
  KeyParser(const QString& text, const FieldList& fields, const QString& file)
      : s_(text), fields_(fields), file_(file) {}

  Status run(KeyExpression& out) {
    std::vector<KeyExpression::Part> parts;
    Status st = expr(parts);
    if (!st.ok()) return st;
    skipBlanks();
    // Text left over after a complete expression, such as a stray ")", is refused rather than
    // ignored.
    if (pos_ < s_.size()) return error(QStringLiteral("unexpected \"%1\"").arg(s_.mid(pos_)));
    if (parts.empty()) return error(QStringLiteral("empty key"));

    out.parts_ = parts;
    const auto& p0 = parts.front();
    if (parts.size() == 1 && p0.op == KeyExpression::Op::Raw &&
        (p0.type == FieldType::Numeric || p0.type == FieldType::Float)) {
      out.type_ = KeyType::Numeric;
      out.length_ = 8;
    } else if (parts.size() == 1 && p0.op == KeyExpression::Op::Raw && p0.type == FieldType::Date) {
      out.type_ = KeyType::Date;
      out.length_ = 8;
    } else {
      out.type_ = KeyType::Character;
      int len = 0;
      for (const auto& p : parts) {
        // Raw and UPPER parts must hold text (character or logical fields); DTOS and STR parts
        // always produce text. So NAME+AGE with a numeric AGE is refused, while NAME+STR(AGE) is
        // accepted.
        const bool charOk = (p.op == KeyExpression::Op::Raw || p.op == KeyExpression::Op::Upper)
                                ? (p.type == FieldType::Character || p.type == FieldType::Logical)
                                : true;
        if (!charOk)
          return error(QStringLiteral("field %1 is not character; use STR() or DTOS() to join it")
                           .arg(fields_[size_t(p.field)].name));
        len += p.keyWidth();
      }
      if (len > 240) return error(QStringLiteral("key is %1 bytes long; at most 240 are allowed").arg(len));
      out.length_ = len;
    }
    // The field index when the key is one raw field, else -1.
    out.single_ = (parts.size() == 1 && p0.op == KeyExpression::Op::Raw) ? p0.field : -1;
    // Character fields joined as they lie side by side in the record
    // (SERIA+NUMBER, FAMILY+NAME+FATHER): the key is one run of its bytes.
    out.contiguous_ = out.type_ == KeyType::Character;
    // Contiguous means every part is raw and begins where the one before it ended. Example: fields
    // at offset 1 (width 10) and offset 11 (width 5) make a 15-byte key copied in one run from
    // offset 1. Numeric and date keys are never contiguous.
    for (size_t i = 0; i < parts.size() && out.contiguous_; ++i)
      out.contiguous_ = parts[i].op == KeyExpression::Op::Raw &&
                        (i == 0 || parts[i].offset == parts[i - 1].offset + parts[i - 1].width);
    out.text_ = s_.trimmed();
    return Status::OK();
  }

 private:
  Status error(const QString& why) const {
    return Status::InvalidArgument(file_, QStringLiteral("key expression \"%1\": %2").arg(s_, why));
  }
  void skipBlanks() {
    while (pos_ < s_.size() && s_[pos_].isSpace()) ++pos_;
  }
  // Skips blanks first, so "A + B" and "A+B" parse alike.
  bool take(QChar c) {
    skipBlanks();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Letters, digits and underscores; gives an empty string when none are at the cursor.
  QString ident() {
    skipBlanks();
    const int start = pos_;
    while (pos_ < s_.size() && (s_[pos_].isLetterOrNumber() || s_[pos_] == '_')) ++pos_;
    return s_.mid(start, pos_ - start);
  }
  // Unsigned digits only; a sign or any other character ends the number.
  bool number(int& v) {
    skipBlanks();
    const int start = pos_;
    while (pos_ < s_.size() && s_[pos_].isDigit()) ++pos_;
    if (start == pos_) return false;
    v = s_.mid(start, pos_ - start).toInt();
    return true;
  }

  // Parts of every term are appended to one flat list, so grouping parentheses do not change the
  // resulting key.
  Status expr(std::vector<KeyExpression::Part>& parts) {
    Status st = term(parts);
    if (!st.ok()) return st;
    while (take('+')) {
      st = term(parts);
      if (!st.ok()) return st;
    }
    return Status::OK();
  }

  // Without a stored offset, the offset is the record's first byte (the delete flag) plus the
  // lengths of all earlier fields.
  Status fieldRef(const QString& name, KeyExpression::Part& p) {
    const int f = findField(fields_, name);
    if (f < 0) return error(QStringLiteral("no field %1 in the table").arg(name));
    int offset = 1;
    for (int i = 0; i < f; ++i) offset += fields_[size_t(i)].length;
    const FieldDef& fd = fields_[size_t(f)];
    p.field = f;
    p.offset = fd.offset > 0 ? fd.offset : offset;
    p.width = fd.length;
    p.type = fd.type;
    return Status::OK();
  }

  Status term(std::vector<KeyExpression::Part>& parts) {
    // Each nested parenthesis or function call adds one level; a 33rd level ends the parse with an
    // error.
    if (++depth_ > 32) return error(QStringLiteral("nested too deeply"));
    if (take('(')) {
      Status st = expr(parts);
      if (!st.ok()) return st;
      if (!take(')')) return error(QStringLiteral("missing \")\""));
      --depth_;
      return Status::OK();
    }
    QString name = ident();
    if (name.isEmpty()) return error(QStringLiteral("a field name is expected at position %1").arg(pos_ + 1));
    skipBlanks();
    // The alias is read and dropped; only the field after "->" is looked up.
    if (s_.mid(pos_, 2) == QStringLiteral("->")) {  // alias->field
      pos_ += 2;
      name = ident();
      if (name.isEmpty()) return error(QStringLiteral("a field name is expected after \"->\""));
    }
    if (take('(')) {
      const QString fn = name.toUpper();
      if (fn == QStringLiteral("UPPER")) {
        std::vector<KeyExpression::Part> inner;
        Status st = expr(inner);
        if (!st.ok()) return st;
        if (!take(')')) return error(QStringLiteral("missing \")\""));
        for (auto& p : inner) {
          // Only raw parts become Upper; DTOS and STR parts inside UPPER() keep their own
          // operation.
          if (p.op == KeyExpression::Op::Raw) p.op = KeyExpression::Op::Upper;
          parts.push_back(p);
        }
      } else if (fn == QStringLiteral("DTOS") || fn == QStringLiteral("STR")) {
        KeyExpression::Part p;
        // DTOS() and STR() take one field name, not an expression.
        Status st = fieldRef(ident(), p);
        if (!st.ok()) return st;
        if (fn == QStringLiteral("DTOS")) {
          if (p.type != FieldType::Date) return error(QStringLiteral("DTOS() needs a date field"));
          p.op = KeyExpression::Op::Dtos;
        } else {
          if (p.type != FieldType::Numeric && p.type != FieldType::Float)
            return error(QStringLiteral("STR() needs a numeric field"));
          p.op = KeyExpression::Op::Str;
          // An optional length of 1 to 40, then optional decimals from 0 to length minus 1, as in
          // STR(PRICE, 10, 2).
          if (take(',')) {
            if (!number(p.strLen) || p.strLen < 1 || p.strLen > 40)
              return error(QStringLiteral("bad STR() length"));
            if (take(',') && (!number(p.strDec) || p.strDec < 0 || p.strDec >= p.strLen))
              return error(QStringLiteral("bad STR() decimals"));
          }
        }
        if (!take(')')) return error(QStringLiteral("missing \")\""));
        parts.push_back(p);
      } else {
        return error(QStringLiteral("function %1() is not supported in index keys").arg(name));
      }
    } else {
      KeyExpression::Part p;
      Status st = fieldRef(name, p);
      if (!st.ok()) return st;
      parts.push_back(p);
    }
    --depth_;
    return Status::OK();
  }

  QString s_;
  const FieldList& fields_;
  QString file_;
  int pos_ = 0;
  int depth_ = 0;
};

Result<KeyExpression> KeyExpression::parse(const QString& text, const FieldList& fields,
                                           const QString& fileName, CodePage cp) {
  KeyExpression e;
  // The code page's upper-case table is stored before parsing, because evaluatePart() uses it for
  // every Upper part.
  e.upper_ = upperCaseBytes(cp);
  KeyParser parser(text, fields, fileName);
  Status st = parser.run(e);
  if (!st.ok()) return st;
  return e;
}

// Writes the part's key width at out. A DTOS part copies the 8 stored date characters unchanged; a
// STR part reads the field as a number and formats it again.
void KeyExpression::evaluatePart(const Part& p, const char* rec, uint8_t* out) const {
  const char* src = rec + p.offset;
  switch (p.op) {
    case Op::Raw:
      std::memcpy(out, src, size_t(p.width));
      break;
    case Op::Upper:
      for (int i = 0; i < p.width; ++i) out[i] = upper_[uint8_t(src[i])];
      break;
    case Op::Dtos:
      std::memcpy(out, src, 8);
      break;
    case Op::Str:
      formatStr(parseNumber(src, p.width), p.strLen, p.strDec, out);
      break;
  }
}

// out must hold length_ bytes. rec points at the record's first byte, since part offsets count
// from there.
void KeyExpression::evaluate(const char* rec, uint8_t* out) const {
  if (type_ == KeyType::Numeric) {
    encodeNumberKey(parseNumber(rec + parts_[0].offset, parts_[0].width), out);
    return;
  }
  if (type_ == KeyType::Date) {
    encodeNumberKey(dateKeyValue(parseDate(rec + parts_[0].offset)), out);
    return;
  }
  if (contiguous_) {
    std::memcpy(out, rec + parts_[0].offset, size_t(length_));
    return;
  }
  for (const Part& p : parts_) {
    evaluatePart(p, rec, out);
    out += p.keyWidth();
  }
}

// Merges a part into the range before it only when they touch, so the ranges stay in part order
// and are not sorted. Example: (1,10) then (11,5) gives (1,15).
std::vector<std::pair<int, int>> KeyExpression::recordBytes() const {
  // Fields side by side in the record are one stretch of bytes.
  std::vector<std::pair<int, int>> out;
  for (const Part& p : parts_) {
    const int width = p.op == Op::Dtos ? 8 : p.width;
    if (!out.empty() && out.back().first + out.back().second == p.offset)
      out.back().second += width;
    else
      out.emplace_back(p.offset, width);
  }
  return out;
}

QByteArray KeyExpression::evaluate(const QByteArray& rec) const {
  QByteArray key(length_, '\0');
  evaluate(rec.constData(), reinterpret_cast<uint8_t*>(key.data()));
  return key;
}

// An empty list gives an empty key. A numeric or date key uses only the first value. A character
// key gets one blank-filled piece per value, up to the number of parts: fewer values give a
// shorter key made of the leading pieces, and extra values are ignored.
QByteArray KeyExpression::keyFromValues(const QVariantList& values, CodePage cp) const {
  QByteArray key;
  if (values.isEmpty()) return key;
  if (type_ != KeyType::Character) {
    uint8_t buf[8];
    const QVariant& v = values.front();
    const double d = type_ == KeyType::Date ? dateKeyValue(v.toDate()) : v.toDouble();
    encodeNumberKey(d, buf);
    return QByteArray(reinterpret_cast<const char*>(buf), 8);
  }
  for (int i = 0; i < values.size() && i < int(parts_.size()); ++i) {
    const Part& p = parts_[size_t(i)];
    const QVariant& v = values[i];
    QByteArray piece(p.keyWidth(), ' ');
    auto* out = reinterpret_cast<uint8_t*>(piece.data());
    switch (p.op) {
      case Op::Raw:
      case Op::Upper: {
        const QByteArray enc = encode(cp, v.toString());
        // Text longer than the field is cut to its width; shorter text keeps the blank fill.
        std::memcpy(out, enc.constData(), size_t(std::min<qsizetype>(enc.size(), p.width)));
        if (p.op == Op::Upper) {
          const uint8_t* upper = upperCaseBytes(cp);
          for (int k = 0; k < p.width; ++k) out[k] = upper[out[k]];
        }
        break;
      }
      case Op::Dtos: {
        const QDate d = v.toDate();
        // An invalid date leaves the piece as 8 blanks.
        if (d.isValid()) {
          const QByteArray s = d.toString(QStringLiteral("yyyyMMdd")).toLatin1();
          std::memcpy(out, s.constData(), size_t(std::min<qsizetype>(s.size(), 8)));
        }
        break;
      }
      case Op::Str:
        formatStr(v.toDouble(), p.strLen, p.strDec, out);
        break;
    }
    key += piece;
  }
  return key;
}

}  // namespace dbf
