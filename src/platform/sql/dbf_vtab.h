// The SQLite virtual-table modules of the local SQL: "harvel_dbf" over a
// dBASE table file and "harvel_rows" over an in-memory RowSet (their
// manuals open dbf_vtab.cpp and rowset_vtab.cpp).
#pragma once

#include "rowset.h"

#include "platform/dbf/table.h"

#include <QString>

#include <map>
#include <memory>

struct sqlite3;

namespace sql {

int registerDbfModule(sqlite3* db);

// The process's shared table object for path: opened for writing where it
// can be, read-only when the program holds it read-only or the file cannot
// be written (a handbook on a read-only share), so reading always works and
// a write fails with the table engine's reason.
dbf::Result<std::shared_ptr<dbf::Table>> openForSql(const QString& path);

// Row sets by key; the module reads it when a "harvel_rows" table is made.
using RowSetRegistry = std::map<QString, std::shared_ptr<RowSet>>;
int registerRowSetModule(sqlite3* db, RowSetRegistry* registry);

}  // namespace sql
