// The translator of the local-SQL dialect into SQLite's SQL.
//
// The card database's statements are written in the dBASE dialect of the
// old desktop database engine. translate() rewrites one statement:
// - Tables: bare names (stacion), quoted file names ("stacion.dbf",
//   'SPR_ONCO_DECLINES.DBF') and paths are resolved by the Catalog into the
//   names of SQLite tables; each gets an alias (the one written, or the base
//   name of the file), so "stacion.*" and "stacion.id" keep working when the
//   statement aliased the table as s.
// - Texts: single- and double-quoted texts are string literals, except a
//   double-quoted name after a dot (m."START"), which is a column. A literal
//   of the form dd.mm.yyyy is a date (an integer day number inside SQLite),
//   unless it meets a character column. Literals are always re-quoted, so a
//   literal's content can never change the statement.
// - Named parameters (:id) are collected without regard to case; where a
//   parameter meets a column (id=:id, :d between x and y, set c=:c,
//   insert values) its type is taken from that column.
// - Functions: TRIM([BOTH|LEADING|TRAILING] [c] FROM x), SUBSTRING(x FROM n
//   [FOR m]), EXTRACT(YEAR|MONTH|DAY FROM x) and CAST(x AS DATE|CHAR(n)|
//   INTEGER|FLOAT|NUMERIC) become SQLite calls; UPPER, LOWER and LIKE are the
//   connection's own Cyrillic-aware functions. "column LIKE p [ESCAPE e]" and
//   "upper(column) LIKE ..." standing whole in a condition become
//   harvel_like / harvel_upper_like(column, harvel_like_pattern(p[, e])),
//   the same value in a form the table matches while it reads (functions.h).
// - ORDER BY items get COLLATE RU, so expressions sort in the Russian order
//   as the text columns do.
// - A text compared with a date or number column that it cannot be (dr =
//   'abc') is a type error; a LIKE on a date column is an error.
// - DDL (CREATE TABLE, ALTER TABLE ADD/DROP, CREATE INDEX, DROP INDEX) is
//   parsed into a Ddl description for the table engine; it never reaches SQLite.
// A statement it cannot read fails with a reason; the caller adds the text.
#pragma once

#include "tokenizer.h"

#include "platform/dbf/field.h"
#include "platform/dbf/status.h"

#include <QString>
#include <QDate>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace sql {

// What the translator needs to know of the tables a statement names.
class Catalog {
 public:
  virtual ~Catalog() = default;
  // SQLite name of the table written as name (quoted: it was written in
  // quotes, so it is a file name or path as it stands). Error when unknown.
  virtual dbf::Result<QString> resolveTable(const QString& name, bool quoted) = 0;
  // Fields of a table by its SQLite name; nullptr when not known.
  virtual const dbf::FieldList* fields(const QString& sqliteName) = 0;
};

enum class StatementKind { Select, Insert, Update, Delete, CreateTable, AlterTable, CreateIndex, DropIndex };

struct AlterAction {
  bool add = true;
  dbf::FieldDef field;  // add: the new column; drop: only its name
};

struct Ddl {
  QString table;  // as written
  bool quoted = false;
  dbf::FieldList columns;            // CREATE TABLE
  std::vector<AlterAction> actions;  // ALTER TABLE, in order
  QString indexName;                 // CREATE / DROP INDEX
  QStringList indexColumns;          // CREATE INDEX
  bool unique = false;
};

struct TableUse {
  QString written;     // as in the statement
  QString sqliteName;  // as resolved by the catalog
  QString alias;       // alias used in the SQLite text
};

struct Translation {
  StatementKind kind = StatementKind::Select;
  QString sql;                                          // SQLite text (not for DDL)
  QStringList parameters;                               // lower case, in order of first use
  std::map<QString, dbf::FieldType> parameterTypes;     // where the parameter meets a column
  std::vector<TableUse> tables;
  // Per result column of a select, the type (and width where it follows) of
  // an expression where the translator could tell it: dates from date
  // arithmetic, MIN/MAX of a column, TRIM/UPPER of a text column, COUNT, SUM;
  // empty when the columns could not be counted (a star over unknown tables).
  std::vector<std::optional<dbf::FieldDef>> resultTypes;
  // A select over one table without grouping: its last result column is the
  // physical record number of the row (named kRecordColumn).
  bool live = false;
  Ddl ddl;
};

inline constexpr const char* kRecordColumn = "__recno";

struct TranslateOptions {
  bool addRecordNumber = true;
  // Unqualified column (lower case) -> alias to qualify it with; used after
  // SQLite found the column ambiguous in a join (the dialect took the first table).
  std::map<QString, QString> qualify;
};

dbf::Result<Translation> translate(const QString& text, Catalog& catalog, const TranslateOptions& options = {});

// dd.mm.yyyy (one- or two-digit day and month). An invalid date of that
// shape (31.02.2020) gives an invalid QDate with *shaped set.
QDate parseDialectDate(QStringView text, bool* shaped = nullptr);

}  // namespace sql
