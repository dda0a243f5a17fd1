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

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // Days from the civil date, the year counted from March (so that the
  // leap day ends a year): days of the whole years before it, then of its
  // months before this one.
  static constexpr short kDaysBefore[13] = {0, 306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};
  const unsigned yy = unsigned(y - (m <= 2));  // 0..9999
  return qint64(yy * 365 + yy / 4 - yy / 100 + yy / 400 + unsigned(kDaysBefore[m]) + unsigned(d)) + (2440588 - 719468 - 1);
}

#if defined(__SSE2__)
// Decodes the first n (<= 16) of the 16 bytes v (at src) in code page cp
// into 16 characters at dst. ASCII and the Russian letters go by offsets
// (866: А..п 80..AF +0x390, р..я E0..EF +0x360; 1251: А..я C0..FF +0x350);
// a text holding another character (box drawing, Ё, signs) uses the table.
// The letters' characters are made a byte at a time: their high byte is 04,
// their low byte the stored one less 0x70 (866 А..п), 0xA0 (866 р..я) or
// 0xB0 (1251); bytes from 80 on compare below zero as signed bytes.
inline void decode16(__m128i v, const unsigned char* src, int n, char16_t* dst, CodePage cp, const char16_t* map) {
  const __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());  // 80..FF
  __m128i special, less;
  if (cp == CodePage::Cp866) {
    // B0..DF (the bytes less B0 fall below 30) and F0..FF.
    const __m128i fromB0 = _mm_sub_epi8(v, _mm_set1_epi8(char(0xB0)));
    special = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(fromB0, _mm_set1_epi8(0x2F)), fromB0),
                           _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(0xEF))), high));
    const __m128i fromE0 = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(0xDF))), high);
    less = _mm_add_epi8(_mm_and_si128(high, _mm_set1_epi8(0x70)), _mm_and_si128(fromE0, _mm_set1_epi8(0x30)));
  } else {
    // 80..BF.
    special = _mm_andnot_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(0xBF))), high);
    less = _mm_and_si128(high, _mm_set1_epi8(char(0xB0)));
  }
  if (unsigned(_mm_movemask_epi8(special)) & ((1u << n) - 1)) {
    for (int k = 0; k < n; ++k) dst[k] = map[src[k]];
    return;
  }
  const __m128i low = _mm_sub_epi8(v, less), highByte = _mm_and_si128(high, _mm_set1_epi8(0x04));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(low, highByte));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpackhi_epi8(low, highByte));
}

// Blank or zero bytes of v, as bits.
inline unsigned blankBytes(__m128i v) {
  return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_setzero_si128()))));
}

// A text field of up to 16 bytes, all 16 of which may be read, decoded
// into 16 characters at dst; returns its length without trailing blanks
// and zero bytes. One load, and no branch on the text's length.
inline int decodeShortField(const char* p, int length, char16_t* dst, CodePage cp, const char16_t* map) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const unsigned kept = ~blankBytes(v) & ((1u << length) - 1);
  const int n = 31 - __builtin_clz((kept << 1) | 1);  // the last kept byte's place + 1; 0 for none
  decode16(v, reinterpret_cast<const unsigned char*>(p), n, dst, cp, map);
  return n;
}

// A text field of more than 16 bytes, all of whose 16-byte blocks may be
// read, decoded into dst (room for the field rounded up to 16); returns its
// length as decodeShortField() does. Out of line: the few wide fields of a
// record would only bloat every caller.
int decodeWideField(const char* p, int length, char16_t* dst, CodePage cp, const char16_t* map);

// The same for a field of 17 to 48 bytes (names, places, codes of a card),
// in line: each block loaded once, the blocks past the text not decoded.
inline int decodeMidField(const char* p, int length, char16_t* dst, CodePage cp, const char16_t* map) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  uint64_t kept = uint64_t(~blankBytes(v0) & 0xFFFFu) | uint64_t(~blankBytes(v1) & 0xFFFFu) << 16;
  __m128i v2 = v1;
  if (length > 32) {
    v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    kept |= uint64_t(~blankBytes(v2) & 0xFFFFu) << 32;
  }
  kept &= (uint64_t(1) << length) - 1;
  const int n = kept ? 64 - __builtin_clzll(kept) : 0;
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  decode16(v0, u, std::min(n, 16), dst, cp, map);
  if (n > 16) {
    decode16(v1, u + 16, std::min(n - 16, 16), dst + 16, cp, map);
    if (n > 32) decode16(v2, u + 32, n - 32, dst + 32, cp, map);
  }
  return n;
}

// The value of eight digits (0..9 each, the first in the lowest byte).
inline uint64_t eightDigits(uint64_t w) {
  w = w * 10 + (w >> 8);  // byte 2k: the pair of digits 2k, 2k+1
  return (((w & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
          (((w >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
}

// A right-aligned plain decimal ("  -12.50", "3,5", "  1234567") of up to
// 16 bytes, read from the 16 bytes that end with it (all of which may be
// read): blanks, an optional sign, digits with at most one point to the
// end. Its digits are taken in two words of eight at once; a loop over them
// would add one multiplication's delay per digit. Returns 1 with *mantissa
// and *decimals (digits after the point) and *negative for such a number,
// 0 for a blank field, -1 for any other shape (the caller's general way
// reads it).
inline int plainDecimal16(const char* end, int length, uint64_t* mantissa, int* decimals, bool* negative) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
  const unsigned field = (0xFFFFu << (16 - length)) & 0xFFFFu;
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  const unsigned digits = unsigned(_mm_movemask_epi8(isDigit)) & field;
  const unsigned point = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')),
                                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8(','))))) & field;
  const unsigned blanks = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) & field;
  const unsigned body = digits | point;
  const unsigned first = body & (0u - body);
  // Digits (and one point) run to the end of the field.
  if (digits != 0 && (point & (point - 1)) == 0 && body + first == 0x10000u) {
    const unsigned signBit = first >> 1;
    const unsigned minus = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')))) & signBit & field;
    const unsigned plus = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')))) & signBit & field;
    if ((blanks | minus | plus) == (field & ~body)) {
      // The digits of the number; the point and every byte before them
      // (of this field or the one before it) as zeros.
      const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      const __m128i inBody = _mm_cmpgt_epi8(lane, _mm_set1_epi8(char(__builtin_ctz(first) - 1)));
      __m128i dd = _mm_and_si128(_mm_and_si128(d, isDigit), inBody);
      int after = 0;
      if (point) {
        // The digits before the point move one place on, over it.
        const int at = __builtin_ctz(point);
        after = 15 - at;
        const __m128i before = _mm_cmplt_epi8(lane, _mm_set1_epi8(char(at + 1)));
        dd = _mm_or_si128(_mm_and_si128(before, _mm_slli_si128(dd, 1)), _mm_andnot_si128(before, dd));
      }
      *mantissa = eightDigits(uint64_t(_mm_cvtsi128_si64(dd))) * 100000000 +
                  eightDigits(uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(dd, dd))));
      *decimals = after;
      *negative = minus != 0;
      return 1;
    }
  }
  return blanks == field ? 0 : -1;
}

// A right-aligned whole number ("   -12", "7") of up to 8 bytes, read from
// the 8 bytes that end with it (all of which may be read): blanks, an
// optional sign, then digits to the end. Returns 1 with *value for such a
// number, 0 for a blank field, -1 for any other shape.
inline int plainWhole8(const char* end, int length, qint64* value) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(end - 8));
  const unsigned field = (0xFFu << (8 - length)) & 0xFFu;
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  const unsigned digits = unsigned(_mm_movemask_epi8(isDigit)) & field;
  const unsigned blanks = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) & field;
  const unsigned first = digits & (0u - digits);
  // Digits run to the end of the field, blanks and at most a sign before them.
  if (digits != 0 && digits + first == 0x100u) {
    const unsigned signBit = first >> 1;
    const unsigned minus = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')))) & signBit & field;
    const unsigned plus = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')))) & signBit & field;
    if ((blanks | minus | plus) == (field & ~digits)) {
      // The digits, every byte before them as a zero.
      const uint64_t dd = uint64_t(_mm_cvtsi128_si64(_mm_and_si128(d, isDigit))) & (~uint64_t(0) << __builtin_ctz(first) * 8);
      const qint64 n = qint64(eightDigits(dd));
      *value = minus ? -n : n;
      return 1;
    }
  }
  return blanks == field ? 0 : -1;
}
#endif

// Gives out its own storage with room for `room` characters from its start.
void makeRoom(QString& out, qsizetype room);

}  // namespace detail

// Always inline: a call would cost a scan as much as the decoding of a
// short text (the compiler judges the function too big to inline by itself).
__attribute__((always_inline)) inline void Record::textInto(int field, QString& out) const {
  const FieldDef& f = (*fields_)[size_t(field)];
#if defined(__SSE2__)
  // Fields whose 16-byte blocks lie inside the record: length and
  // characters from whole blocks, without a branch on the length of the
  // text (which differs from record to record and would be mispredicted),
  // and the string's size set in place (resize() is a call into Qt for
  // every field of every record).
  const qsizetype span = (f.length + 15) & ~15;
  if (f.type == FieldType::Character && f.length > 0 && f.offset + span <= bytes_.size()) {
    const char* p = bytes_.constData() + f.offset;
    QArrayDataPointer<char16_t>& d = out.data_ptr();
    if (d.needsDetach() || d.size + d.freeSpaceAtEnd() < span) detail::makeRoom(out, span);
    char16_t* dst = d.data();
    const int n = f.length <= 16   ? detail::decodeShortField(p, f.length, dst, cp_, decodeMap_)
                  : f.length <= 48 ? detail::decodeMidField(p, f.length, dst, cp_, decodeMap_)
                                   : detail::decodeWideField(p, f.length, dst, cp_, decodeMap_);
    d.size = n;
    dst[n] = u'\0';
    return;
  }
#endif
  textIntoSlow(f, out);
}

__attribute__((always_inline)) inline std::optional<qint64> Record::integer(int field) const {
  const FieldDef& f = (*fields_)[size_t(field)];
  if (f.type == FieldType::Numeric || f.type == FieldType::Float) {
#if defined(__SSE2__)
    // Codes and counts of up to eight bytes with eight bytes of the record
    // ending with them: their shape and digits from one word, with no
    // branch on how many digits the value has.
    if (f.length == 1) {
      // Flags and one-digit codes, the most common numbers of a card.
      const unsigned c = unsigned(uchar(bytes_.constData()[f.offset])) - '0';
      if (c < 10u) return qint64(c);
      if (c == unsigned(' ' - '0')) return std::nullopt;
    } else if (unsigned(f.length - 2) < 7u && f.offset + f.length >= 8) {
      qint64 v;
      const int shape = detail::plainWhole8(bytes_.constData() + f.offset + f.length, f.length, &v);
      if (shape > 0) return v;
      if (shape == 0) return std::nullopt;
    }
#endif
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
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
#if defined(__SSE2__)
    // Wide fields (codes, amounts) of up to 16 bytes with 16 bytes of the
    // record ending with them: their digits at once.
    if (unsigned(f.length - 8) < 9u && f.offset + f.length >= 16 && f.offset + f.length <= bytes_.size()) {
      uint64_t mant;
      int frac;
      bool neg;
      const int shape = detail::plainDecimal16(bytes_.constData() + f.offset + f.length, f.length, &mant, &frac, &neg);
      if (shape > 0 && mant < (uint64_t(1) << 53)) {
        const double v = frac > 0 ? double(mant) / kPow10[frac] : double(mant);
        return neg ? -v : v;
      }
      if (shape == 0) return std::nullopt;
    }
#endif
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
