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

#include <bit>
#include <cstdint>
#include <cstring>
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
  // Whether this record has exactly these fields (no reference counting:
  // a scan asks it once per record).
  bool sharesFields(const std::shared_ptr<const FieldList>& fields) const { return fields_ == fields; }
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
  // L: T/t/Y/y/Д/д true, F/f/N/n/Н/н false (letters in the table's code page), else null.
  std::optional<bool> logical(int field) const;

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
  // The general cases of the inline getters below (other field types,
  // decimals, odd spacing, malformed bytes).
  std::optional<double> numberSlow(const FieldDef& f) const;
  std::optional<qint64> integerSlow(const FieldDef& f) const;
  void textIntoSlow(const FieldDef& f, QString& out) const;

  std::shared_ptr<const FieldList> fields_;
  QByteArray bytes_;
  CodePage cp_ = CodePage::Cp866;
  const char16_t* decodeMap_ = nullptr;  // decodeTable(cp_), looked up once
  QChar logicalChar(char b) const;        // the byte of an L field as a character
};

namespace detail {

static_assert(std::endian::native == std::endian::little, "record fields are read in little-endian words");

// Length of p[0..n) without its trailing blanks (and zero bytes), eight
// bytes at a time: wide fields are mostly blank, and a byte loop over them
// costs a mispredicted branch per field. `base` is the start of the record:
// a short field is read in the word that ends with it, the bytes before it
// masked off, when the word lies inside the record.
inline int trimmedLength(const char* base, const char* p, int n) {
  constexpr uint64_t kBlanks = 0x2020202020202020ULL;
  if (n > 0 && n < 8 && p + n - 8 >= base) {
    uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    const uint64_t diff = (w ^ kBlanks) & (~uint64_t(0) << (8 * (8 - n)));
    if (diff == 0) return 0;
    const int len = n - __builtin_clzll(diff) / 8;
    if (p[len - 1] != '\0') return len;
  }
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    const uint64_t diff = w ^ kBlanks;  // non-zero bytes: not a blank
    if (diff != 0) {
      // The last non-blank byte is the most significant non-zero byte.
      n -= __builtin_clzll(diff) / 8;
      if (p[n - 1] != '\0') return n;
      break;  // zero padding: the slow way
    }
    n -= 8;
  }
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return n;
}

// Julian day of a stored date "yyyyMMdd" of eight digits, or 0 when the
// bytes are not a date of the proleptic Gregorian calendar (blank,
// "00000000", a 31st of a short month, ...). Checked and converted here
// rather than through QDate's calendar code, which a scan would otherwise
// pay for in every date of every record.
inline qint64 julianDayOf(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  // Every byte 0x30..0x39: high nibble 3, and the low nibble no more than
  // 9, so adding 6 keeps the high nibble.
  if ((w & 0xF0F0F0F0F0F0F0F0ULL) != 0x3030303030303030ULL ||
      ((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) != 0x3030303030303030ULL)
    return 0;
  const uint64_t v = w - 0x3030303030303030ULL;  // byte i: digit i
  // Pairs of digits: byte 2k becomes 10 * digit 2k + digit 2k+1.
  const uint64_t pairs = ((v * 10) + (v >> 8)) & 0x00FF00FF00FF00FFULL;
  const int y = int(pairs & 0xFF) * 100 + int((pairs >> 16) & 0xFF);
  const int m = int((pairs >> 32) & 0xFF);
  const int d = int(pairs >> 48);
  static constexpr unsigned char kDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || unsigned(m - 1) > 11u || d < 1 || d > kDays[m]) return 0;
  if (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 0;
  // Days from the civil date (March-based years, so February ends a year).
  const int yy = y - (m <= 2);  // 0..9999
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return qint64(era) * 146097 + doe - 719468 + 2440588;
}

}  // namespace detail

inline void Record::textInto(int field, QString& out) const {
  const FieldDef& f = (*fields_)[size_t(field)];
  if (f.type != FieldType::Character || cp_ != CodePage::Cp866 || !decodeMap_) return textIntoSlow(f, out);
  const char* base = bytes_.constData();
  const char* p = base + f.offset;
  const int n = detail::trimmedLength(base, p, f.length);
  if (out.size() != n) {
    // Room for the whole field once, so later records never reallocate.
    if (out.capacity() < n) out.reserve(f.length);
    out.resize(n);
  }
  if (n == 0) return;
  detail::decode866Short(reinterpret_cast<const unsigned char*>(p), n, f.offset, reinterpret_cast<char16_t*>(out.data()),
                         decodeMap_);
}

inline std::optional<qint64> Record::integer(int field) const {
  const FieldDef& f = (*fields_)[size_t(field)];
  if (f.type == FieldType::Numeric || f.type == FieldType::Float) {
    // Whole numbers, right-aligned as they are written, in one pass without
    // floating point; anything else (decimals, odd spacing) goes the long way.
    const char* p = bytes_.constData() + f.offset;
    const char* const e = p + f.length;
    while (p < e && *p == ' ') ++p;
    if (p == e) return std::nullopt;
    const bool neg = *p == '-';
    if (neg || *p == '+') ++p;
    const char* digits = p;
    // At most 18 digits here, which cannot overflow; longer ones go the long way.
    const char* const last = e - digits > 18 ? digits + 18 : e;
    qint64 v = 0;
    while (p < last && unsigned(*p - '0') < 10u) v = v * 10 + (*p++ - '0');
    if (p == e && p > digits) return neg ? -v : v;
  }
  return integerSlow(f);
}

inline std::optional<double> Record::number(int field) const {
  const FieldDef& f = (*fields_)[size_t(field)];
  if (f.type == FieldType::Numeric || f.type == FieldType::Float) {
    // Right-aligned plain decimals ("  -12.50") of up to 15 digits, exactly;
    // anything else goes the long way.
    const char* p = bytes_.constData() + f.offset;
    const char* const e = p + f.length;
    while (p < e && *p == ' ') ++p;
    if (p < e) {
      const bool neg = *p == '-';
      if (neg || *p == '+') ++p;
      uint64_t mant = 0;
      int digits = 0, frac = -1;
      for (; p < e; ++p) {
        if (unsigned(*p - '0') < 10u) {
          mant = mant * 10 + uint64_t(*p - '0');
          ++digits;
        } else if ((*p == '.' || *p == ',') && frac < 0) {
          frac = int(e - p) - 1;
        } else {
          break;
        }
      }
      if (p == e && digits > 0 && digits <= 15) {
        static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const double v = frac > 0 ? double(mant) / kPow10[frac] : double(mant);
        return neg ? -v : v;
      }
    }
  }
  return numberSlow(f);
}

inline QDate Record::date(int field) const {
  const FieldDef& f = (*fields_)[size_t(field)];
  if ((f.type != FieldType::Date && f.type != FieldType::Character) || f.length < 8) return {};
  const qint64 jd = detail::julianDayOf(bytes_.constData() + f.offset);
  return jd ? QDate::fromJulianDay(jd) : QDate();
}

}  // namespace dbf
