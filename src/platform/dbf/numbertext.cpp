#include "numbertext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace dbf {

int formatNumber(double value, int decimals, char* buf, size_t cap) {
  if (!std::isfinite(value)) return 0;
  if (value == 0) value = 0;  // no "-0"
  char* const end = buf + cap;
  if (std::fabs(value) < 1e15 && std::trunc(value) == value) {
    // Whole numbers (codes, counts, most amounts): integer digits, then
    // the zero decimals; the same text as the general way below.
    auto r = std::to_chars(buf, end, static_cast<long long>(value));
    if (r.ec != std::errc()) return 0;
    char* p = r.ptr;
    if (decimals > 0) {
      if (end - p < decimals + 1) return 0;
      *p++ = '.';
      std::memset(p, '0', size_t(decimals));
      p += decimals;
    }
    return int(p - buf);
  }
  auto r = std::to_chars(buf, end, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return 0;
  int n = int(r.ptr - buf);
  // A value that rounds to zero keeps no sign ("-0.00" -> "0.00").
  if (buf[0] == '-' && std::all_of(buf + 1, buf + n, [](char c) { return c == '0' || c == '.'; })) {
    std::memmove(buf, buf + 1, size_t(n - 1));
    --n;
  }
  return n;
}

QString numberText(double value, int decimals) {
  if (!std::isfinite(value)) return {};
  char buf[400];
  if (decimals < 0) {
    if (std::trunc(value) == value) {
      decimals = 0;
    } else {
      // 15 significant digits, as a number is shown where its places are
      // not known, then the shortest fixed text of what that leaves.
      char sci[32];
      auto s = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 14);
      double rounded = value;
      std::from_chars(sci, s.ptr, rounded, std::chars_format::scientific);
      if (rounded == 0) rounded = 0;
      auto r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed);
      return r.ec == std::errc() ? QString::fromLatin1(buf, int(r.ptr - buf)) : QString();
    }
  }
  const int n = formatNumber(value, std::min(decimals, 100), buf, sizeof buf);
  return QString::fromLatin1(buf, n);
}

QString valueText(const QVariant& value, int decimals) {
  if (!value.isValid() || value.isNull()) return {};
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
      return numberText(value.toDouble(), decimals);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
      // Exact beyond 2^53, where a double would not be.
      if (decimals <= 0) return value.toString();
      return numberText(value.toDouble(), decimals);
    default:
      return value.toString();
  }
}

}  // namespace dbf
