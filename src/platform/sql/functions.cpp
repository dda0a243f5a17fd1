#include "functions.h"

#include "values.h"

#include "platform/dbf/codepage.h"

#include <QDate>
#include <QString>

#include <sqlite3.h>

#include <array>
#include <cmath>

namespace sql {
namespace {

int collateRu(void*, int n1, const void* p1, int n2, const void* p2) {
  return compareRuUtf8(static_cast<const char*>(p1), n1, static_cast<const char*>(p2), n2);
}

void resultText(sqlite3_context* ctx, const QString& s) {
  const QByteArray u = s.toUtf8();
  sqlite3_result_text(ctx, u.constData(), int(u.size()), SQLITE_TRANSIENT);
}

void upperFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  resultText(ctx, dbf::upperRu(textOf(argv[0])));
}

void lowerFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  resultText(ctx, dbf::lowerRu(textOf(argv[0])));
}

// Iterative matcher with one backtrack point per '%', linear in practice.
bool likeMatch(const QString& p, const QString& s, QChar esc, bool hasEsc) {
  int pi = 0, si = 0;
  int starP = -1, starS = -1;
  const int pn = int(p.size()), sn = int(s.size());
  while (si < sn) {
    if (pi < pn) {
      QChar c = p[pi];
      if (hasEsc && c == esc && pi + 1 < pn) {
        if (p[pi + 1] == s[si]) {
          pi += 2;
          ++si;
          continue;
        }
      } else if (c == u'%') {
        starP = pi++;
        starS = si;
        continue;
      } else if (c == u'_' || c == s[si]) {
        ++pi;
        ++si;
        continue;
      }
    }
    if (starP < 0) return false;
    pi = starP + 1;
    si = ++starS;
  }
  while (pi < pn && p[pi] == u'%') ++pi;
  return pi == pn;
}

void likeFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // SQLite calls like(pattern, value[, escape]).
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  const QString pattern = textOf(argv[0]);
  QString value = textOf(argv[1]);
  qsizetype end = value.size();
  while (end > 0 && value[end - 1] == u' ') --end;
  value.truncate(end);
  QChar esc;
  bool hasEsc = false;
  if (argc == 3) {
    const QString e = textOf(argv[2]);
    if (e.size() != 1) {
      sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
      return;
    }
    esc = e[0];
    hasEsc = true;
  }
  sqlite3_result_int(ctx, likeMatch(pattern, value, esc, hasEsc) ? 1 : 0);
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
      {"upper", 1, upperFn},       {"lower", 1, lowerFn},        {"like", 2, likeFn},
      {"like", 3, likeFn},         {"harvel_date", 1, dateFn},   {"harvel_char", 1, charFn},
      {"harvel_char", 2, charFn},  {"harvel_extract", 2, extractFn},
  };
  int rc = sqlite3_create_collation(db, "RU", SQLITE_UTF8, nullptr, collateRu);
  for (const Fn& f : fns) {
    if (rc != SQLITE_OK) break;
    rc = sqlite3_create_function(db, f.name, f.args, flags, nullptr, f.fn, nullptr, nullptr);
  }
  return rc;
}

}  // namespace sql
