// Field codec of a record: typed reads and writes on the stored bytes.
#include "record.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>


namespace dbf {
namespace {

static_assert(std::endian::native == std::endian::little, "trimmedLength reads words little-endian");


// Length of p[0..n) without its trailing blanks (and zero bytes), eight
// bytes at a time: wide fields are mostly blank, and a byte loop over them
// costs a mispredicted branch per field.
// `base` is the start of the record: a short field is read in the word that
// ends with it, the bytes before it masked off, when the word lies inside the
// record.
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

// The number formatted with `decimals` places, or empty when it is not finite.
QByteArray formatNumber(double value, int decimals) {
  if (!std::isfinite(value)) return {};
  if (value == 0) value = 0;  // no "-0"
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return {};
  QByteArray out(buf, int(r.ptr - buf));
  // A value that rounds to zero keeps no sign ("-0.00" -> "0.00").
  if (out.startsWith('-') && out.count('0') + out.count('.') == out.size() - 1) out.remove(0, 1);
  return out;
}

std::optional<bool> parseLogical(QChar c) {
  switch (c.unicode()) {
    case u'T': case u't': case u'Y': case u'y': case 0x0414: case 0x0434: return true;   // Д д
    case u'F': case u'f': case u'N': case u'n': case 0x041D: case 0x043D: return false;  // Н н
    default: return std::nullopt;
  }
}

}  // namespace

Record::Record(std::shared_ptr<const FieldList> fields, int recordLength, CodePage cp)
    : fields_(std::move(fields)), bytes_(recordLength, ' '), cp_(cp), decodeMap_(decodeTable(cp)) {}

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
    case FieldType::Logical: return !parseLogical(QChar(uchar(p[0]))).has_value();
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

void Record::textInto(int field, QString& out) const {
  const FieldDef& f = (*fields_)[size_t(field)];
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

std::optional<double> Record::number(int field) const {
  const FieldDef& f = (*fields_)[size_t(field)];
  if (f.type == FieldType::Date || f.type == FieldType::Logical) return std::nullopt;
  return parseNumber(bytes_.constData() + f.offset, f.length);
}

std::optional<qint64> Record::integer(int field) const {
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
    qint64 v = 0;
    // At most 18 digits here, which cannot overflow; longer ones go the long way.
    while (p < e && p - digits < 18 && unsigned(*p - '0') < 10u) v = v * 10 + (*p++ - '0');
    if (p == e && p > digits) return neg ? -v : v;
  }
  const auto v = number(field);
  if (!v) return std::nullopt;
  if (std::fabs(*v) > 9.2e18) return std::nullopt;
  return qint64(std::llround(*v));
}

QDate Record::date(int field) const {
  const FieldDef& f = (*fields_)[size_t(field)];
  if (f.type != FieldType::Date && f.type != FieldType::Character) return {};
  if (f.length < 8) return {};
  const char* p = bytes_.constData() + f.offset;
  int v[8];
  for (int i = 0; i < 8; ++i) {
    if (p[i] < '0' || p[i] > '9') return {};
    v[i] = p[i] - '0';
  }
  const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  const int m = v[4] * 10 + v[5];
  const int d = v[6] * 10 + v[7];
  // Checked and converted here rather than through QDate's calendar code,
  // which a scan would otherwise pay for in every date of every record.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return {};  // 00000000 and malformed dates
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return {};
  // Julian day number of a proleptic Gregorian date.
  const int a = (14 - m) / 12;
  const qint64 yy = y + 4800 - a;
  const int mm = m + 12 * a - 3;
  return QDate::fromJulianDay(d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045);
}

std::optional<bool> Record::logical(int field) const {
  const FieldDef& f = (*fields_)[size_t(field)];
  return parseLogical(QChar(uchar(bytes_.constData()[f.offset])));
}

void Record::setNull(int field) {
  const FieldDef& f = (*fields_)[size_t(field)];
  std::memset(bytes_.data() + f.offset, ' ', size_t(f.length));
}

bool Record::setText(int field, QStringView value) {
  const FieldDef& f = (*fields_)[size_t(field)];
  switch (f.type) {
    case FieldType::Character: {
      const QByteArray b = encode(cp_, value);
      char* p = bytes_.data() + f.offset;
      const int n = std::min<int>(int(b.size()), f.length);
      std::memcpy(p, b.constData(), size_t(n));
      std::memset(p + n, ' ', size_t(f.length - n));
      return true;
    }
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
  const QByteArray text = formatNumber(value, decimals);
  if (text.isEmpty() || text.size() > f.length) return false;
  char* p = bytes_.data() + f.offset;
  if (f.type == FieldType::Character) {
    std::memcpy(p, text.constData(), size_t(text.size()));
    std::memset(p + text.size(), ' ', size_t(f.length - text.size()));
  } else {
    const int pad = f.length - int(text.size());
    std::memset(p, ' ', size_t(pad));
    std::memcpy(p + pad, text.constData(), size_t(text.size()));
  }
  return true;
}

void Record::setDate(int field, const QDate& value) {
  const FieldDef& f = (*fields_)[size_t(field)];
  if (!value.isValid() || value.year() < 1 || value.year() > 9999 || f.length < 8) {
    setNull(field);
    return;
  }
  char buf[9];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", value.year(), value.month(), value.day());
  char* p = bytes_.data() + f.offset;
  std::memcpy(p, buf, 8);
  if (f.length > 8) std::memset(p + 8, ' ', size_t(f.length - 8));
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
