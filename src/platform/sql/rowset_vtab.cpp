/*
** The virtual table "harvel_rows": a RowSet (rowset.h) as an SQLite table,
** for SQL over the rows of an open dataset.
**
**   CREATE VIRTUAL TABLE temp.t USING harvel_rows('<key>');
**
** Argument: the key under which the connection registered the row set.
** Columns: the row set's columns, declared as for a .dbf (values.h). The
** rowid is the row number plus one. UPDATE, INSERT and DELETE go to the row
** set's setValue, appendRow and removeRow; a row set that refuses them fails
** the statement with its reason.
*/
#include "dbf_vtab.h"

#include "values.h"

#include <sqlite3.h>

#include <memory>

namespace sql {
namespace {

struct RowsVtab : sqlite3_vtab {
  std::shared_ptr<RowSet> rows;
};

struct RowsCursor : sqlite3_vtab_cursor {
  int row = -1;
  int end = 0;
};

int failWith(sqlite3_vtab* vt, const QString& message) {
  sqlite3_free(vt->zErrMsg);
  vt->zErrMsg = sqlite3_mprintf("%s", message.toUtf8().constData());
  return SQLITE_ERROR;
}

int rowsConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  auto* registry = static_cast<RowSetRegistry*>(aux);
  QString key = argc == 4 ? QString::fromUtf8(argv[3]) : QString();
  if (key.size() >= 2 && key.startsWith('\'') && key.endsWith('\'')) key = key.mid(1, key.size() - 2).replace("''", "'");
  auto it = registry->find(key);
  if (it == registry->end()) {
    *err = sqlite3_mprintf("harvel_rows: no row set named %s", key.toUtf8().constData());
    return SQLITE_ERROR;
  }
  auto vt = std::make_unique<RowsVtab>();
  vt->rows = it->second;
  const dbf::FieldList& cols = vt->rows->columns();
  QString decl = QStringLiteral("CREATE TABLE x(");
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) decl += QLatin1Char(',');
    decl += QLatin1Char('"') + QString(cols[i].name).replace('"', "\"\"") + QStringLiteral("\" ") + declaredType(cols[i]);
  }
  decl += QLatin1Char(')');
  const int rc = sqlite3_declare_vtab(db, decl.toUtf8().constData());
  if (rc != SQLITE_OK) {
    *err = sqlite3_mprintf("row set %s: %s", key.toUtf8().constData(), sqlite3_errmsg(db));
    return rc;
  }
  *out = vt.release();
  return SQLITE_OK;
}

int rowsDisconnect(sqlite3_vtab* vt) {
  delete static_cast<RowsVtab*>(vt);
  return SQLITE_OK;
}

int rowsBestIndex(sqlite3_vtab* base, sqlite3_index_info* info) {
  info->estimatedCost = std::max(1, static_cast<RowsVtab*>(base)->rows->rowCount());
  return SQLITE_OK;
}

int rowsOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = new RowsCursor;
  return SQLITE_OK;
}

int rowsClose(sqlite3_vtab_cursor* cur) {
  delete static_cast<RowsCursor*>(cur);
  return SQLITE_OK;
}

void skipRemoved(RowsCursor* cur) {
  const RowSet& rows = *static_cast<RowsVtab*>(cur->pVtab)->rows;
  while (cur->row < cur->end && !rows.rowExists(cur->row)) ++cur->row;
}

int rowsFilter(sqlite3_vtab_cursor* base, int, const char*, int, sqlite3_value**) {
  auto* cur = static_cast<RowsCursor*>(base);
  cur->row = 0;
  cur->end = static_cast<RowsVtab*>(cur->pVtab)->rows->rowCount();
  skipRemoved(cur);
  return SQLITE_OK;
}

int rowsNext(sqlite3_vtab_cursor* base) {
  auto* cur = static_cast<RowsCursor*>(base);
  ++cur->row;
  skipRemoved(cur);
  return SQLITE_OK;
}

int rowsEof(sqlite3_vtab_cursor* base) {
  auto* cur = static_cast<RowsCursor*>(base);
  return cur->row >= cur->end ? 1 : 0;
}

int rowsColumn(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int i) {
  auto* cur = static_cast<RowsCursor*>(base);
  if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
  setResult(ctx, static_cast<RowsVtab*>(cur->pVtab)->rows->value(cur->row, i));
  return SQLITE_OK;
}

int rowsRowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = static_cast<RowsCursor*>(base)->row + 1;
  return SQLITE_OK;
}

int rowsUpdate(sqlite3_vtab* base, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  RowSet& rows = *static_cast<RowsVtab*>(base)->rows;
  const dbf::FieldList& cols = rows.columns();
  if (argc == 1) {
    const dbf::Status s = rows.removeRow(int(sqlite3_value_int64(argv[0]) - 1));
    return s.ok() ? SQLITE_OK : failWith(base, s.message());
  }
  int row;
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    auto r = rows.appendRow();
    if (!r.ok()) return failWith(base, r.status().message());
    row = r.value();
    *rowid = row + 1;
  } else {
    row = int(sqlite3_value_int64(argv[0]) - 1);
    if (sqlite3_value_int64(argv[1]) != row + 1) return failWith(base, QStringLiteral("a row's number cannot be changed"));
  }
  for (int i = 0; i < argc - 2 && i < int(cols.size()); ++i) {
    if (sqlite3_value_nochange(argv[2 + i])) continue;
    QVariant v;
    QString error;
    if (!valueToVariant(argv[2 + i], cols[size_t(i)].type, &v, &error))
      return failWith(base, QStringLiteral("column %1: %2").arg(cols[size_t(i)].name, error));
    const dbf::Status s = rows.setValue(row, i, v);
    if (!s.ok()) return failWith(base, s.message());
  }
  return SQLITE_OK;
}

const sqlite3_module kModule = {
    /* iVersion    */ 1,
    /* xCreate     */ rowsConnect,
    /* xConnect    */ rowsConnect,
    /* xBestIndex  */ rowsBestIndex,
    /* xDisconnect */ rowsDisconnect,
    /* xDestroy    */ rowsDisconnect,
    /* xOpen       */ rowsOpen,
    /* xClose      */ rowsClose,
    /* xFilter     */ rowsFilter,
    /* xNext       */ rowsNext,
    /* xEof        */ rowsEof,
    /* xColumn     */ rowsColumn,
    /* xRowid      */ rowsRowid,
    /* xUpdate     */ rowsUpdate,
    /* xBegin      */ nullptr,
    /* xSync       */ nullptr,
    /* xCommit     */ nullptr,
    /* xRollback   */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename     */ nullptr,
    /* xSavepoint  */ nullptr,
    /* xRelease    */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

}  // namespace

int registerRowSetModule(sqlite3* db, RowSetRegistry* registry) {
  return sqlite3_create_module_v2(db, "harvel_rows", &kModule, registry, nullptr);
}

}  // namespace sql
