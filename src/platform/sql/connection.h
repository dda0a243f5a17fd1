// Local SQL over a folder of dBASE tables.
//
// A Connection runs the dialect's statements (see translator.h) with SQLite
// over the tables of one folder: bare and quoted table names and relative
// paths resolve against folder() through dbf::resolvePath, a name without an
// extension gets ".dbf". Every table is the process's shared dbf::Table
// (dbf::openShared), so rows written by SQL are seen at once by the datasets
// open on the same file, and the other way round.
//
//   sql::Connection c(dataFolder);
//   auto st = c.prepare("select * from MTLUSL where ID=:id and NOM_MTL=:nom_mtl");
//   st.value()->bind("id", 12);  st.value()->bind("nom_mtl", 1);
//   while (st.value()->next().value()) { ... st.value()->value(0) ... }
//   c.execute("delete from \"stacion.dbf\" where (id < 1) or (id is null)");
//
// Values: text is trimmed of trailing blanks, blank numbers and dates are
// null, dates are QDate, logicals bool, numbers qlonglong (no decimals) or
// double. Text compares and sorts in the Russian order of code page 866,
// without regard to letter case (dbf::compareRu); LIKE is case-sensitive, so
// the dialect's habit upper(x) like "ПАТТЕРН" is how a search ignores case.
//
// Lookups: an equality or range on a numeric or date column with a tag of
// its own in the production index reads only the records the tag names
// (Statement::plan() shows it); everything else reads the file in order.
//
// Errors: every failure (a statement the translator cannot read, an unknown
// table or column, a type error, a table that cannot be written) returns a
// Status whose message quotes the statement; a failing statement never
// reads as an empty result. There are no transactions on dBASE files: rows
// written before a failure stay written, as the old engine did.
//
// Ownership and states: statements share the connection's SQLite handle and
// may outlive the Connection object. A prepared statement holds its tables
// open (as an open query does) until it is destroyed. Structure changes
// (ALTER TABLE, CREATE/DROP INDEX) need the table closed everywhere in the
// program and fail with Locked otherwise. Not thread-safe.
#pragma once

#include "rowset.h"
#include "tokenizer.h"
#include "translator.h"

#include "platform/dbf/table.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace sql {

// A result column.
struct Column {
  QString name;                          // alias or column name, as written
  std::optional<dbf::FieldType> type;    // unknown for untyped expressions
  int width = 0;                         // of the table's field, 0 for expressions
  int decimals = 0;
  QString table;                         // path of the .dbf (or row set name) the column is read from
  QString field;                         // the field's name in that table
};

class Statement {
 public:
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  const QString& text() const;        // the statement with its macros expanded
  const QString& sqliteText() const;  // what SQLite runs (empty for DDL)
  StatementKind kind() const;
  bool isQuery() const { return kind() == StatementKind::Select; }

  // Named parameters, lower case, in order of first use. Binding converts the
  // value to the type of the column the parameter meets in the statement
  // (a date text "dd.mm.yyyy" binds as a date there); otherwise by its own
  // type (QDate as a date). Unbound parameters are NULL.
  const QStringList& parameterNames() const;
  std::optional<dbf::FieldType> parameterType(const QString& name) const;
  dbf::Status bind(const QString& name, const QVariant& value);
  dbf::Status bind(const QVariantMap& values);
  void clearBindings();

  int columnCount() const;
  const Column& column(int i) const;
  int columnIndex(const QString& name) const;  // -1 when absent; case-insensitive

  // Steps to the next row: true on a row, false after the last. The first
  // call (or the first after reset()) starts the statement.
  dbf::Result<bool> next();
  QVariant value(int column) const;  // of the current row
  std::vector<QVariant> row() const;
  dbf::Status reset();  // bindings are kept

  // Lets go of the tables the statement holds open (as a query that
  // closes does) and keeps the statement itself, prepared, with its
  // bindings. reacquire() takes the tables again before the statement runs
  // anew: true when every table name still stands for the table the
  // statement was prepared over (the same file, the same fields); false
  // when it must be prepared again. A released statement must be
  // reacquired before it steps.
  void release();
  bool reacquire();

  // SQLite's plan for the statement, one line per step ("SCAN t VIRTUAL
  // TABLE INDEX 2:..." when a tag answers it); for diagnostics and tests.
  dbf::Result<QString> plan() const;

  // Runs to the end: rows changed by UPDATE, DELETE and INSERT, 0 for DDL,
  // rows returned by a select.
  dbf::Result<qint64> execute();

  // A live query: a select over one table without grouping. Its rows are
  // records of sourceTable(); recordNumber() is the physical record number of
  // the current row, so an edit can be written back to the record.
  bool isLive() const;
  std::shared_ptr<dbf::Table> sourceTable() const;  // null for row sets
  QString sourceName() const;                       // path, or the row set's name
  // Of the current row; 0 when not live. Over a row set: the row number plus one.
  uint32_t recordNumber() const;

 private:
  friend class Connection;
  struct Impl;
  explicit Statement(std::unique_ptr<Impl> d);
  std::unique_ptr<Impl> d_;
};

class Connection {
 public:
  explicit Connection(const QString& folder = QString());
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  QString folder() const;
  void setFolder(const QString& folder);

  // Macros are expanded first, then the statement is translated and prepared.
  dbf::Result<std::unique_ptr<Statement>> prepare(const QString& text, const std::vector<Macro>& macros = {});
  // Prepares, binds and runs a statement; see Statement::execute.
  dbf::Result<qint64> execute(const QString& text, const QVariantMap& params = {}, const std::vector<Macro>& macros = {});

  // Makes rows readable (and writable, as far as the row set allows) under
  // name in this connection's statements; the name is matched without regard
  // to case and hides a file of that name. Re-registering replaces.
  void registerRowSet(const QString& name, std::shared_ptr<RowSet> rows);
  void unregisterRowSet(const QString& name);

 private:
  struct Impl;
  std::shared_ptr<Impl> d_;
};

}  // namespace sql
