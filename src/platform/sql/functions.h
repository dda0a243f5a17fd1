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
#pragma once

struct sqlite3;

namespace sql {

// Returns an SQLite result code.
int registerFunctions(sqlite3* db);

// dbf::compareRu on UTF-8 bytes, without building strings (the collation RU).
int compareRuUtf8(const char* a, int na, const char* b, int nb);

}  // namespace sql
