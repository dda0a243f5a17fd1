#include "functions.h"

#include "values.h"

#include "platform/dbf/codepage.h"

#include <QDate>
#include <QString>

#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace sql {
namespace {

int collateRu(void*, int n1, const void* p1, int n2, const void* p2) {
  return compareRuUtf8(static_cast<const char*>(p1), n1, static_cast<const char*>(p2), n2);
}

void resultText(sqlite3_context* ctx, const QString& s) {
  const QByteArray u = s.toUtf8();
  sqlite3_result_text(ctx, u.constData(), int(u.size()), SQLITE_TRANSIENT);
}

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 when
// it is not one (a text that is not UTF-8 takes the slow way through QString,
// which replaces what it cannot read).
inline int sequenceLength(const unsigned char* p, qsizetype n) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  const int len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || n < len) return 0;
  for (int i = 1; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (len == 2 && b < 0xC2) return 0;                   // overlong
  if (len == 3 && b == 0xE0 && p[1] < 0xA0) return 0;   // overlong
  if (len == 3 && b == 0xED && p[1] >= 0xA0) return 0;  // a surrogate
  return len;
}

// UPPER and LOWER straight on the UTF-8 text: the letters that change are
// Latin (one byte) and Cyrillic (two bytes, staying two bytes); every other
// character is copied. False when the text is not well-formed UTF-8.
template <char16_t (*Map)(char16_t)>
bool mapUtf8(const unsigned char* p, qsizetype n, char* dst) {
  for (qsizetype i = 0; i < n;) {
    const int len = sequenceLength(p + i, n - i);
    if (len == 0) return false;
    if (len == 1) {
      dst[i] = char(Map(p[i]));
    } else if (len == 2) {
      const char16_t c = char16_t(((p[i] & 0x1F) << 6) | (p[i + 1] & 0x3F));
      const char16_t m = Map(c);
      if (m < 0x80 || m > 0x7FF) return false;  // never for these letters; kept safe
      dst[i] = char(0xC0 | (m >> 6));
      dst[i + 1] = char(0x80 | (m & 0x3F));
    } else {
      std::memcpy(dst + i, p + i, size_t(len));
    }
    i += len;
  }
  return true;
}

template <char16_t (*Map)(char16_t), QString (*Slow)(QStringView)>
void caseFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const unsigned char* t = sqlite3_value_text(argv[0]);
  const int n = sqlite3_value_bytes(argv[0]);
  // Mapped into a buffer that SQLite takes over (no copy of the result).
  if (t) {
    char* out = static_cast<char*>(sqlite3_malloc64(sqlite3_uint64(n) + 1));
    if (!out) return sqlite3_result_error_nomem(ctx);
    if (mapUtf8<Map>(t, n, out)) {
      out[n] = '\0';
      sqlite3_result_text64(ctx, out, sqlite3_uint64(n), sqlite3_free, SQLITE_UTF8);
      return;
    }
    sqlite3_free(out);
  }
  resultText(ctx, Slow(textOf(argv[0])));
}

// The same match on UTF-8 bytes: '_' takes one character (of the BMP, as
// one UTF-16 unit), a character compares by its bytes. nullopt when a text
// is not well-formed UTF-8 or holds a character beyond the BMP (those go the
// QString way, where they are two units).
std::optional<bool> likeMatchUtf8(const unsigned char* p, qsizetype pn, const unsigned char* s, qsizetype sn,
                                  int esc = -1) {
  for (qsizetype i = 0; i < pn; ++i)
    if (p[i] >= 0xF0) return std::nullopt;
  for (qsizetype i = 0; i < sn; ++i)
    if (s[i] >= 0xF0) return std::nullopt;
  qsizetype pi = 0, si = 0, starP = -1, starS = -1;
  while (si < sn) {
    const int sl = sequenceLength(s + si, sn - si);
    if (sl == 0) return std::nullopt;
    if (pi < pn) {
      const int pl = sequenceLength(p + pi, pn - pi);
      if (pl == 0) return std::nullopt;
      if (p[pi] == esc && pi + 1 < pn) {
        // The escaped character is matched as itself.
        const int el = sequenceLength(p + pi + 1, pn - pi - 1);
        if (el == 0) return std::nullopt;
        if (el == sl && std::memcmp(p + pi + 1, s + si, size_t(el)) == 0) {
          pi += 1 + el;
          si += sl;
          continue;
        }
      } else if (p[pi] == '%') {
        starP = pi++;
        starS = si;
        continue;
      } else if (p[pi] == '_' || (pl == sl && std::memcmp(p + pi, s + si, size_t(pl)) == 0)) {
        pi += pl;
        si += sl;
        continue;
      }
    }
    if (starP < 0) return false;
    pi = starP + 1;
    const int skip = sequenceLength(s + starS, sn - starS);
    if (skip == 0) return std::nullopt;
    si = starS += skip;
  }
  while (pi < pn && p[pi] == '%') ++pi;
  return pi == pn;
}

// The escape of like(p, x, e) as the function reads it.
LikeEscape escapeOf(sqlite3_value* e) {
  if (sqlite3_value_type(e) == SQLITE_TEXT && sqlite3_value_bytes(e) == 1) {
    const unsigned char* b = sqlite3_value_text(e);
    if (b && b[0] < 0x80) return {LikeEscape::Unit, char16_t(b[0])};
  }
  const QString text = textOf(e);
  if (text.size() != 1) return {LikeEscape::Invalid, 0};
  return {LikeEscape::Unit, text[0].unicode()};
}

// The value of LIKE: p and v are UTF-8 texts (neither NULL), v's trailing
// blanks do not count.
void likeResult(sqlite3_context* ctx, const unsigned char* p, qsizetype pn, const unsigned char* v, qsizetype vn,
                const LikeEscape& escape) {
  qsizetype trimmed = vn;
  while (trimmed > 0 && v[trimmed - 1] == ' ') --trimmed;
  // An escape of one ASCII character is matched on the bytes as well.
  if (escape.kind == LikeEscape::None || (escape.kind == LikeEscape::Unit && escape.unit < 0x80)) {
    const int escByte = escape.kind == LikeEscape::Unit ? int(escape.unit) : -1;
    if (const std::optional<bool> m = likeMatchUtf8(p, pn, v, trimmed, escByte)) {
      sqlite3_result_int(ctx, *m ? 1 : 0);
      return;
    }
  }
  if (escape.kind == LikeEscape::Invalid) return sqlite3_result_error(ctx, kLikeEscapeError, -1);
  const QString pattern = QString::fromUtf8(reinterpret_cast<const char*>(p), pn);
  QString value = QString::fromUtf8(reinterpret_cast<const char*>(v), vn);
  qsizetype end = value.size();
  while (end > 0 && value[end - 1] == u' ') --end;
  value.truncate(end);
  sqlite3_result_int(ctx, likeUnits(pattern, [&](qsizetype i) { return value[i].unicode(); }, end, escape) ? 1 : 0);
}

const unsigned char kNoBytes[1] = {0};

// The UTF-8 bytes of a value that is not NULL.
const unsigned char* bytesOf(sqlite3_value* v, qsizetype* n) {
  const unsigned char* t = sqlite3_value_text(v);
  *n = t ? sqlite3_value_bytes(v) : 0;
  return t ? t : kNoBytes;
}

void likeFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // SQLite calls like(pattern, value[, escape]).
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  qsizetype pn = 0, vn = 0;
  const unsigned char* p = bytesOf(argv[0], &pn);
  const unsigned char* v = bytesOf(argv[1], &vn);
  likeResult(ctx, p, pn, v, vn, argc == 3 ? escapeOf(argv[2]) : LikeEscape{});
}

// harvel_like_pattern(p[, e]): a blob of the escape's kind (a byte), its
// unit (two bytes, little-endian) and p's UTF-8.
void likePatternFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const LikeEscape escape = argc == 2 ? escapeOf(argv[1]) : LikeEscape{};
  qsizetype pn = 0;
  const unsigned char* p = bytesOf(argv[0], &pn);
  auto* out = static_cast<unsigned char*>(sqlite3_malloc64(sqlite3_uint64(pn) + 3));
  if (!out) return sqlite3_result_error_nomem(ctx);
  out[0] = escape.kind;
  out[1] = static_cast<unsigned char>(escape.unit & 0xFF);
  out[2] = static_cast<unsigned char>(escape.unit >> 8);
  if (pn) std::memcpy(out + 3, p, size_t(pn));
  sqlite3_result_blob64(ctx, out, sqlite3_uint64(pn) + 3, sqlite3_free);
}

// harvel_like(x, pattern) and harvel_upper_like(x, pattern): LIKE over x or
// over upper(x), as like() and upper() give it.
template <bool Upper>
void columnLikeFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* p = nullptr;
  int pn = 0;
  LikeEscape escape;
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || !likePatternOf(argv[1], &p, &pn, &escape))
    return sqlite3_result_null(ctx);
  qsizetype vn = 0;
  const unsigned char* v = bytesOf(argv[0], &vn);
  if (!Upper) return likeResult(ctx, p, pn, v, vn, escape);
  std::string upper(size_t(vn), '\0');
  if (mapUtf8<dbf::upperRuChar>(v, vn, upper.data())) {
    return likeResult(ctx, p, pn, reinterpret_cast<const unsigned char*>(upper.data()), vn, escape);
  }
  const QByteArray slow = dbf::upperRu(textOf(argv[0])).toUtf8();
  likeResult(ctx, p, pn, reinterpret_cast<const unsigned char*>(slow.constData()), slow.size(), escape);
}

void dateFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  QVariant out;
  QString error;
  if (!valueToVariant(argv[0], dbf::FieldType::Date, &out, &error)) {
    const QByteArray m = ("CAST AS DATE: " + error).toUtf8();
    sqlite3_result_error(ctx, m.constData(), int(m.size()));
    return;
  }
  setResult(ctx, out);
}

void charFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  QString s = textOf(argv[0]);
  if (argc == 2) {
    const int n = sqlite3_value_int(argv[1]);
    if (n >= 0 && s.size() > n) s.truncate(n);
  }
  resultText(ctx, s);
}

void extractFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  QVariant out;
  QString error;
  if (!valueToVariant(argv[1], dbf::FieldType::Date, &out, &error)) {
    const QByteArray m = ("EXTRACT: " + error).toUtf8();
    sqlite3_result_error(ctx, m.constData(), int(m.size()));
    return;
  }
  if (out.isNull()) return sqlite3_result_null(ctx);
  const QDate d = out.toDate();
  const QString part = textOf(argv[0]);
  if (part == "YEAR") sqlite3_result_int(ctx, d.year());
  else if (part == "MONTH") sqlite3_result_int(ctx, d.month());
  else if (part == "DAY") sqlite3_result_int(ctx, d.day());
  else sqlite3_result_int(ctx, 0);  // a date has no time of day
}

// The sort key byte of every UTF-16 unit, as dbf::collationKeyRu gives it.
const std::array<unsigned char, 65536>& keyTable() {
  static const std::array<unsigned char, 65536> table = [] {
    std::array<unsigned char, 65536> t{};
    for (int c = 0; c < 65536; ++c) {
      const QChar ch{char16_t(c)};
      const QByteArray k = dbf::collationKeyRu(QStringView(&ch, 1));
      t[size_t(c)] = k.isEmpty() ? 0x20 : static_cast<unsigned char>(k[0]);  // a lone blank trims to nothing
    }
    return t;
  }();
  return table;
}

// Reads UTF-16 units from UTF-8, one at a time; false at the end or on a
// malformed sequence (then *bad is set).
struct Utf8Units {
  const unsigned char* p;
  const unsigned char* end;
  char16_t pending = 0;  // the low surrogate of a pair still to give
  bool bad = false;

  bool next(char16_t* out) {
    if (pending) {
      *out = pending;
      pending = 0;
      return true;
    }
    if (p >= end) return false;
    const unsigned char b = *p;
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || end - p < len) {
      bad = true;
      return false;
    }
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        bad = true;
        return false;
      }
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *out = char16_t(0xD800 + (cp >> 10));
      pending = char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      *out = char16_t(cp);
    }
    return true;
  }
};

}  // namespace

SqlFunction columnLikeFunction(bool upper) { return upper ? columnLikeFn<true> : columnLikeFn<false>; }

bool likePatternOf(sqlite3_value* v, const unsigned char** pattern, int* size, LikeEscape* escape) {
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) return false;
  if (type == SQLITE_BLOB) {
    const auto* b = static_cast<const unsigned char*>(sqlite3_value_blob(v));
    const int n = sqlite3_value_bytes(v);
    if (b && n >= 3 && b[0] <= LikeEscape::Invalid) {
      *escape = {LikeEscape::Kind(b[0]), char16_t(b[1] | (b[2] << 8))};
      *pattern = b + 3;
      *size = n - 3;
      return true;
    }
  }
  qsizetype n = 0;
  *pattern = bytesOf(v, &n);
  *size = int(n);
  *escape = {};
  return true;
}

int compareRuUtf8(const char* a, int na, const char* b, int nb) {
  // Trailing blanks do not count (fixed-width fields compare by their text).
  while (na > 0 && a[na - 1] == ' ') --na;
  while (nb > 0 && b[nb - 1] == ' ') --nb;
  const auto& key = keyTable();
  Utf8Units ua{reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(a) + na};
  Utf8Units ub{reinterpret_cast<const unsigned char*>(b), reinterpret_cast<const unsigned char*>(b) + nb};
  for (;;) {
    char16_t ca = 0, cb = 0;
    const bool ha = ua.next(&ca);
    const bool hb = ub.next(&cb);
    if (ua.bad || ub.bad) break;
    if (!ha || !hb) return ha == hb ? 0 : (ha ? 1 : -1);
    const unsigned char ka = key[ca], kb = key[cb];
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  // Not UTF-8 after all: the slow way, through the decoder's replacement.
  return dbf::compareRu(QString::fromUtf8(a, na), QString::fromUtf8(b, nb));
}

int registerFunctions(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  struct Fn {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  } const fns[] = {
      {"upper", 1, caseFn<dbf::upperRuChar, dbf::upperRu>},       {"lower", 1, caseFn<dbf::lowerRuChar, dbf::lowerRu>},        {"like", 2, likeFn},
      {"like", 3, likeFn},         {"harvel_date", 1, dateFn},   {"harvel_char", 1, charFn},
      {"harvel_char", 2, charFn},  {"harvel_extract", 2, extractFn},
      {"harvel_like_pattern", 1, likePatternFn}, {"harvel_like_pattern", 2, likePatternFn},
      {"harvel_like", 2, columnLikeFn<false>},   {"harvel_upper_like", 2, columnLikeFn<true>},
  };
  int rc = sqlite3_create_collation(db, "RU", SQLITE_UTF8, nullptr, collateRu);
  for (const Fn& f : fns) {
    if (rc != SQLITE_OK) break;
    rc = sqlite3_create_function(db, f.name, f.args, flags, nullptr, f.fn, nullptr, nullptr);
  }
  return rc;
}

}  // namespace sql
