// Field codec of a record: typed reads and writes on the stored bytes.
#include "record.h"

#include "numbertext.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>


namespace dbf {
namespace {

using detail::trimmedLength;

inline bool isBlankRange(const char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return false;
  return true;
}

// Parses the ASCII number of an N/F field ("  -12.50", "3,5"). Plain decimal
// texts of up to 15 digits take the exact fast path; anything else (exponent,
// long mantissa) goes through QByteArray::toDouble, which ignores the locale.
std::optional<double> parseNumber(const char* p, int n) {
  int i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
  int end = n;
  while (end > i && (p[end - 1] == ' ' || p[end - 1] == '\0')) --end;
  if (i == end) return std::nullopt;
  bool neg = false;
  int j = i;
  if (p[j] == '-' || p[j] == '+') {
    neg = p[j] == '-';
    ++j;
  }
  uint64_t mant = 0;
  int digits = 0, frac = 0;
  bool point = false, ok = j < end;
  for (int k = j; k < end; ++k) {
    const char c = p[k];
    if (c >= '0' && c <= '9') {
      mant = mant * 10 + uint64_t(c - '0');
      if (++digits > 15) {
        ok = false;
        break;
      }
      if (point) ++frac;
    } else if ((c == '.' || c == ',') && !point) {
      point = true;
    } else {
      ok = false;
      break;
    }
  }
  if (ok && digits > 0) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    double v = double(mant) / kPow10[frac];
    return neg ? -v : v;
  }
  QByteArray text(p + i, end - i);
  text.replace(',', '.');
  bool parsed = false;
  const double v = text.toDouble(&parsed);
  if (!parsed || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Russian programs write "Д" (да) and "Н" (нет): the byte is read in the
// table's code page, where the letters have different bytes (866: 84/8D,
// 1251: C4/CD).
std::optional<bool> parseLogical(QChar c) {
  switch (c.unicode()) {
    case u'T': case u't': case u'Y': case u'y': case 0x0414: case 0x0434: return true;   // Д д
    case u'F': case u'f': case u'N': case u'n': case 0x041D: case 0x043D: return false;  // Н н
    default: return std::nullopt;
  }
}

// Blanks into p[0..n), a word at a time (the last word overlapping the one
// before it): most fields are padded by a few bytes, for which a call to
// memset costs more than the stores.
inline void fillBlanks(char* p, int n) {
  constexpr uint64_t kBlanks = 0x2020202020202020ULL;
  if (n >= 8) {
    for (int i = 0; i + 8 < n; i += 8) std::memcpy(p + i, &kBlanks, 8);
    std::memcpy(p + n - 8, &kBlanks, 8);
  } else if (n >= 4) {
    std::memcpy(p, &kBlanks, 4);
    std::memcpy(p + n - 4, &kBlanks, 4);
  } else if (n > 0) {
    p[0] = p[n / 2] = p[n - 1] = ' ';
  }
}

// The leading characters of s[0..n) that are ASCII or the Russian letters
// А..я (not Ё) encoded into dst, eight at a time where they can be, the
// bytes encodeTo gives them (ASCII as it is; 866: А..п 80..AF, р..я
// E0..EF; 1251: А..я C0..FF); returns how many. The rest (Ё, signs) is
// left to encodeTo.
int encodeRussian(CodePage cp, const char16_t* s, int n, char* dst) {
  const bool is866 = cp == CodePage::Cp866;
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i cyrOffset = _mm_set1_epi16(short(is866 ? 0x390 : 0x350));
  const __m128i upperBack = _mm_set1_epi16(short(is866 ? 0x30 : 0));
  // Eight characters to eight bytes (in the low half of *out); false when
  // one of them is neither ASCII nor a letter А..я.
  const auto encode8 = [&](__m128i c, __m128i* out) {
    // Lanes that are zero after a saturating subtraction lie in the range.
    const __m128i ascii = _mm_cmpeq_epi16(_mm_subs_epu16(c, _mm_set1_epi16(0x7F)), zero);
    const __m128i cyr = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(c, _mm_set1_epi16(0x410)), _mm_set1_epi16(0x3F)), zero);
    if (_mm_movemask_epi8(_mm_or_si128(ascii, cyr)) != 0xFFFF) return false;
    const __m128i upper = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(c, _mm_set1_epi16(0x440)), _mm_set1_epi16(0x0F)), zero);
    const __m128i offset = _mm_and_si128(cyr, _mm_sub_epi16(cyrOffset, _mm_and_si128(upper, upperBack)));
    *out = _mm_packus_epi16(_mm_sub_epi16(c, offset), zero);
    return true;
  };
  __m128i bytes;
  for (; i + 8 <= n; i += 8) {
    if (!encode8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), &bytes)) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), bytes);
  }
  if (i == n) return n;
  // A short text, or the end of a longer one: its last eight characters
  // (the ones before them written again, the same), or for four to seven
  // characters its first four and last four (overlapping).
  if (n >= 8) {
    if (n - i < 8 && encode8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 8)), &bytes)) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + n - 8), bytes);
      return n;
    }
  } else if (n >= 4) {
    const __m128i c = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + n - 4)));
    if (encode8(c, &bytes)) {
      const uint64_t b = uint64_t(_mm_cvtsi128_si64(bytes));
      const uint32_t head = uint32_t(b), tail = uint32_t(b >> 32);
      std::memcpy(dst, &head, 4);
      std::memcpy(dst + n - 4, &tail, 4);
      return n;
    }
  }
#endif
  // The rest, a character at a time.
  for (; i < n; ++i) {
    const char16_t c = s[i];
    if (c < 0x80) {
      dst[i] = char(c);
    } else if (unsigned(c - 0x410) < 0x40u) {
      dst[i] = char(c - (is866 ? (c < 0x440 ? 0x390 : 0x360) : 0x350));
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

namespace detail {

#if defined(__SSE2__)
int decodeWideField(const char* p, int length, char16_t* dst, CodePage cp, const char16_t* map) {
  int n;
  if (length <= 64) {
    uint64_t kept = 0;  // bit i: byte i is neither a blank nor a zero byte
    for (int i = 0; i < length; i += 16)
      kept |= uint64_t(~blankBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) & 0xFFFFu) << i;
    if (length < 64) kept &= (uint64_t(1) << length) - 1;
    n = kept ? 64 - __builtin_clzll(kept) : 0;
  } else {
    // The text of a wide field (an address, a note) mostly ends early: its
    // blocks are looked at from the last one back.
    int i = (length - 1) & ~15;
    unsigned kept = ~blankBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) & ((1u << (length - i)) - 1);
    while (kept == 0 && i > 0) {
      i -= 16;
      kept = ~blankBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) & 0xFFFFu;
    }
    n = kept ? i + 32 - __builtin_clz(kept) : 0;
  }
  int i = 0;
  do {
    decode16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), reinterpret_cast<const unsigned char*>(p + i),
             std::min(n - i, 16), dst + i, cp, map);
    i += 16;
  } while (i < n);
  return n;
}
#endif

void makeRoom(QString& out, qsizetype room) {
  // reserve() detaches a shared string and leaves no free space before the
  // characters; one more than asked, as reserve() reallocates whenever the
  // room asked for would fill the string exactly.
  out.reserve(room + 1);
}

}  // namespace detail

namespace {
// "00" to "99": two digits of a date or a number at a time.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[size_t(2 * i)] = char('0' + i / 10);
    t[size_t(2 * i + 1)] = char('0' + i % 10);
  }
  return t;
}();
}  // namespace

Record::Record(std::shared_ptr<const FieldList> fields, int recordLength, CodePage cp)
    : fields_(std::move(fields)), bytes_(recordLength, ' '), cp_(cp), decodeMap_(decodeTable(cp)) {}

QChar Record::logicalChar(char b) const {
  const char16_t* map = decodeMap_ ? decodeMap_ : decodeTable(cp_);
  return QChar(map[uchar(b)]);
}

bool Record::isNull(int field) const {
  const FieldDef& f = (*fields_)[size_t(field)];
  if (f.type == FieldType::Character) return false;
  const char* p = bytes_.constData() + f.offset;
  if (isBlankRange(p, f.length)) return true;
  switch (f.type) {
    case FieldType::Date: {
      for (int i = 0; i < f.length; ++i)
        if (p[i] != '0' && p[i] != ' ') return false;
      return true;
    }
    case FieldType::Logical: return !parseLogical(logicalChar(p[0])).has_value();
    case FieldType::Numeric:
    case FieldType::Float: return !parseNumber(p, f.length).has_value();
    default: return false;
  }
}

QString Record::text(int field) const {
  const FieldDef& f = (*fields_)[size_t(field)];
  const char* p = bytes_.constData() + f.offset;
  const int end = trimmedLength(bytes_.constData(), p, f.length);
  int begin = 0;
  if (f.type != FieldType::Character)
    while (begin < end && p[begin] == ' ') ++begin;
  if (begin == end) return QString();  // blank fields are common; no allocation for them
  return decode(cp_, p + begin, end - begin);
}

void Record::textIntoSlow(const FieldDef& f, QString& out) const {
  const char* p = bytes_.constData() + f.offset;
  const int end = trimmedLength(bytes_.constData(), p, f.length);
  int begin = 0;
  if (f.type != FieldType::Character)
    while (begin < end && p[begin] == ' ') ++begin;
  const qsizetype n = end - begin;
  if (out.size() != n) {
    // Room for the whole field once, so later records never reallocate.
    if (out.capacity() < n) out.reserve(f.length);
    out.resize(n);
  }
  if (n == 0) return;
  decodeTo(cp_, p + begin, n, reinterpret_cast<char16_t*>(out.data()));
}

std::optional<double> Record::numberSlow(const FieldDef& f) const {
  if (f.type == FieldType::Date || f.type == FieldType::Logical) return std::nullopt;
  return parseNumber(bytes_.constData() + f.offset, f.length);
}

std::optional<qint64> Record::integerSlow(const FieldDef& f) const {
  const auto v = numberSlow(f);
  if (!v) return std::nullopt;
  if (std::fabs(*v) > 9.2e18) return std::nullopt;
  return qint64(std::llround(*v));
}

std::optional<bool> Record::logical(int field) const {
  const FieldDef& f = (*fields_)[size_t(field)];
  return parseLogical(logicalChar(bytes_.constData()[f.offset]));
}

void Record::setNull(int field) {
  const FieldDef& f = (*fields_)[size_t(field)];
  fillBlanks(bytes_.data() + f.offset, f.length);
}

bool Record::setText(int field, QStringView value) {
  const FieldDef& f = (*fields_)[size_t(field)];
  if (f.type == FieldType::Character) {
    // One byte a character: the text goes straight into the record.
    char* p = bytes_.data() + f.offset;
    const int n = int(std::min<qsizetype>(value.size(), f.length));
    const int done = encodeRussian(cp_, value.utf16(), n, p);
    if (done < n) encodeTo(cp_, value.sliced(done, n - done), p + done);
    fillBlanks(p + n, f.length - n);
    return true;
  }
  switch (f.type) {
    case FieldType::Character:
      break;
    case FieldType::Numeric:
    case FieldType::Float: {
      const QByteArray b = value.toLatin1();
      if (value.trimmed().isEmpty()) {
        setNull(field);
        return true;
      }
      const auto v = parseNumber(b.constData(), int(b.size()));
      return v && setNumber(field, *v);
    }
    case FieldType::Date: {
      const QString t = value.trimmed().toString();
      if (t.isEmpty()) {
        setNull(field);
        return true;
      }
      QDate d = QDate::fromString(t, QStringLiteral("yyyyMMdd"));
      if (!d.isValid()) d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
      if (!d.isValid()) d = QDate::fromString(t, Qt::ISODate);
      if (!d.isValid()) return false;
      setDate(field, d);
      return true;
    }
    case FieldType::Logical: {
      const QStringView t = value.trimmed();
      if (t.isEmpty() || t == u"?") {
        setLogical(field, std::nullopt);
        return true;
      }
      const auto v = parseLogical(t[0]);
      if (!v) return false;
      setLogical(field, v);
      return true;
    }
    case FieldType::Memo:
      return false;  // memo text goes through Table::setMemo
  }
  return false;
}

bool Record::setNumber(int field, double value) {
  const FieldDef& f = (*fields_)[size_t(field)];
  if (f.type == FieldType::Date || f.type == FieldType::Logical) return false;
  // A memo field holds its block number, right-aligned like a number.
  const int decimals = f.type == FieldType::Character || f.type == FieldType::Memo ? 0 : f.decimals;
  if ((f.type == FieldType::Numeric || f.type == FieldType::Float) && value > -1e15 && value < 1e15) {
    // A whole number (codes, counts, most amounts) written from the right
    // end of the field straight into the record: the text formatNumber
    // gives, without making it apart first. A card has dozens of them.
    const bool negative = value < 0;
    uint64_t v = uint64_t(negative ? -value : value);
    if (double(v) == (negative ? -value : value)) {
      static constexpr uint64_t kPow10[] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL,
                                            10000000ULL, 100000000ULL, 1000000000ULL, 10000000000ULL,
                                            100000000000ULL, 1000000000000ULL, 10000000000000ULL,
                                            100000000000000ULL, 1000000000000000ULL};
      // Room for the digits: the field less the sign and the decimals
      // (no v < 10^15 needs more than fifteen).
      const int room = f.length - int(negative) - (decimals > 0 ? decimals + 1 : 0);
      if (room < 16 && (room <= 0 || v >= kPow10[room])) return false;
      char* const p = bytes_.data() + f.offset;
      int at = f.length;
      if (decimals > 0) {
        at -= decimals;
        std::memset(p + at, '0', size_t(decimals));
        p[--at] = '.';
      }
      const int units = at;
      while (v >= 10) {
        at -= 2;
        std::memcpy(p + at, &kDigitPairs[2 * (v % 100)], 2);
        v /= 100;
      }
      // An odd count of digits leaves the first; zero is its own digit.
      if (v != 0 || at == units) p[--at] = char('0' + v);
      if (negative) p[--at] = '-';
      fillBlanks(p, at);
      return true;
    }
  }
  char text[400];
  const int n = formatNumber(value, decimals, text, sizeof text);
  if (n == 0 || n > f.length) return false;
  char* p = bytes_.data() + f.offset;
  if (f.type == FieldType::Character) {
    std::memcpy(p, text, size_t(n));
    std::memset(p + n, ' ', size_t(f.length - n));
  } else {
    const int pad = f.length - n;
    std::memset(p, ' ', size_t(pad));
    std::memcpy(p + pad, text, size_t(n));
  }
  return true;
}


void Record::setDate(int field, const QDate& value) {
  const FieldDef& f = (*fields_)[size_t(field)];
  // The day's year, month and day from its day number (proleptic
  // Gregorian, as QDate counts), by the year counted from March and the
  // month's days as a straight line (Neri and Schneider's way: a few
  // multiplications, where QDate asks its calendar three times for them,
  // which a card of a dozen dates pays on every save).
  constexpr qint64 kFirst = 1721426, kLast = 5373484;  // 0001-01-01 and 9999-12-31
  const qint64 jd = value.isValid() ? value.toJulianDay() : 0;
  if (jd < kFirst || jd > kLast || f.length < 8) {
    setNull(field);
    return;
  }
  const uint32_t n = uint32_t(jd - 1721120);        // days since 0000-03-01 (> 0 for every day kept)
  const uint32_t n1 = 4 * n + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t n2 = (n1 % 146097) | 3;            // 4 * (day of the century) + 3
  const uint64_t p2 = uint64_t(2939745) * n2;
  const uint32_t yearOfCentury = uint32_t(p2 >> 32);
  const uint32_t dayOfYear = uint32_t(p2) / 2939745 / 4;
  const uint32_t n3 = 2141 * dayOfYear + 197913;
  const uint32_t januaryOn = dayOfYear >= 306;      // January and February end the year from March
  const uint32_t y = 100 * century + yearOfCentury + januaryOn;
  const uint32_t m = (n3 >> 16) - 12 * januaryOn;
  const uint32_t d = (n3 & 0xFFFF) / 2141 + 1;
  char* p = bytes_.data() + f.offset;
  std::memcpy(p, &kDigitPairs[2 * (y / 100)], 2);
  std::memcpy(p + 2, &kDigitPairs[2 * (y % 100)], 2);
  std::memcpy(p + 4, &kDigitPairs[2 * m], 2);
  std::memcpy(p + 6, &kDigitPairs[2 * d], 2);
  fillBlanks(p + 8, f.length - 8);
}

void Record::setLogical(int field, std::optional<bool> value) {
  const FieldDef& f = (*fields_)[size_t(field)];
  char* p = bytes_.data() + f.offset;
  p[0] = value ? (*value ? 'T' : 'F') : ' ';
  if (f.length > 1) std::memset(p + 1, ' ', size_t(f.length - 1));
}

QByteArray Record::rawField(int field) const {
  const FieldDef& f = (*fields_)[size_t(field)];
  return bytes_.mid(f.offset, f.length);
}

}  // namespace dbf
