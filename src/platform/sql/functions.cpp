#include "functions.h"

#include "values.h"

#include "platform/dbf/codepage.h"

#include <QDate>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace sql {
namespace {

// Plain ASCII text (codes, numbers, Latin names) compares without decoding:
// the code page keeps ASCII where it is, so only a-z fold and trailing
// blanks drop, exactly as dbf::compareRu does.
std::optional<int> compareAscii(const unsigned char* a, int na, const unsigned char* b, int nb) {
  for (int i = 0; i < na; ++i)
    if (a[i] >= 0x80) return std::nullopt;
  for (int i = 0; i < nb; ++i)
    if (b[i] >= 0x80) return std::nullopt;
  while (na > 0 && a[na - 1] == ' ') --na;
  while (nb > 0 && b[nb - 1] == ' ') --nb;
  const int n = std::min(na, nb);
  for (int i = 0; i < n; ++i) {
    const int ca = (a[i] >= 'a' && a[i] <= 'z') ? a[i] - 0x20 : a[i];
    const int cb = (b[i] >= 'a' && b[i] <= 'z') ? b[i] - 0x20 : b[i];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

int collateRu(void*, int n1, const void* p1, int n2, const void* p2) {
  if (auto c = compareAscii(static_cast<const unsigned char*>(p1), n1, static_cast<const unsigned char*>(p2), n2)) return *c;
  const QString a = QString::fromUtf8(static_cast<const char*>(p1), n1);
  const QString b = QString::fromUtf8(static_cast<const char*>(p2), n2);
  return dbf::compareRu(a, b);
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

}  // namespace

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
