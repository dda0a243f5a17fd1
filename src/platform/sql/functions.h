// The SQL functions and the collation of the dialect, registered on a
// SQLite connection:
//   collation RU        Russian order of code page 866, case folded, trailing
//                       blanks ignored (dbf::compareRu); every text column of
//                       a table is declared with it
//   upper(x), lower(x)  Cyrillic and Latin letters as the code page folds them
//   x LIKE p [ESCAPE e] % and _ wildcards, case-sensitive, trailing blanks of
//                       x ignored (fixed-width fields compare by their text)
//   harvel_date(x)      CAST(x AS DATE): day numbers, "dd.mm.yyyy" and ISO texts
//   harvel_char(x[, n]) CAST(x AS CHAR(n))
//   harvel_extract(part, date)  EXTRACT(YEAR|MONTH|DAY FROM date)
//   harvel_like(x, harvel_like_pattern(p[, e]))        x LIKE p [ESCAPE e]
//   harvel_upper_like(x, harvel_like_pattern(p[, e]))  upper(x) LIKE p [ESCAPE e]
//                       the translator writes a LIKE over a column so, which
//                       lets the table reading the column match it on the
//                       record's bytes (dbf_vtab.cpp); the result is LIKE's
//                       own in every case. harvel_like_pattern holds the
//                       pattern and its escape in one value (a blob), NULL
//                       when p is NULL.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

namespace sql {

// The escape of a LIKE: none, one UTF-16 unit, or an escape that is not one
// character (the LIKE then fails where it is evaluated).
struct LikeEscape {
  enum Kind : uint8_t { None, Unit, Invalid };
  Kind kind = None;
  char16_t unit = 0;
};

inline constexpr const char* kLikeEscapeError = "ESCAPE expression must be a single character";

// A pattern made by harvel_like_pattern, read back: its UTF-8 bytes (inside
// v) and its escape. A text value is a pattern without an escape. False
// when v is NULL.
bool likePatternOf(sqlite3_value* v, const unsigned char** pattern, int* size, LikeEscape* escape);

// The functions harvel_like (upper false) and harvel_upper_like, for a
// virtual table that takes them over (xFindFunction).
using SqlFunction = void (*)(sqlite3_context*, int, sqlite3_value**);
SqlFunction columnLikeFunction(bool upper);

// LIKE's match on UTF-16 units: p the pattern, unit(i) the i-th of the n
// units of the value (its trailing blanks already removed); % takes any
// run of units, _ one, the escaped unit is itself.
template <class Units>
bool likeUnits(QStringView p, const Units& unit, qsizetype n, const LikeEscape& escape) {
  const bool hasEsc = escape.kind == LikeEscape::Unit;
  const char16_t esc = escape.unit;
  qsizetype pi = 0, si = 0, starP = -1, starS = -1;
  const qsizetype pn = p.size();
  while (si < n) {
    if (pi < pn) {
      const char16_t c = p[pi].unicode();
      if (hasEsc && c == esc && pi + 1 < pn) {
        if (p[pi + 1].unicode() == unit(si)) {
          pi += 2;
          ++si;
          continue;
        }
      } else if (c == u'%') {
        starP = pi++;
        starS = si;
        continue;
      } else if (c == u'_' || c == unit(si)) {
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

// Returns an SQLite result code.
int registerFunctions(sqlite3* db);

// dbf::compareRu on UTF-8 bytes, without building strings (the collation RU).
int compareRuUtf8(const char* a, int na, const char* b, int nb);

}  // namespace sql
