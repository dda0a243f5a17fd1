#include "connection.h"

#include "dbf_vtab.h"
#include "functions.h"
#include "values.h"

#include "platform/dbf/file.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <map>
#include <set>

namespace sql {

namespace {

dbf::Status statusWith(dbf::Status::Code code, const QString& file, const QString& reason) {
  using C = dbf::Status::Code;
  switch (code) {
    case C::NotFound: return dbf::Status::NotFound(file, reason);
    case C::Corruption: return dbf::Status::Corruption(file, reason);
    case C::IOError: return dbf::Status::IOError(file, reason);
    case C::Locked: return dbf::Status::Locked(file, reason);
    case C::NotSupported: return dbf::Status::NotSupported(file, reason);
    default: return dbf::Status::InvalidArgument(file, reason);
  }
}

// Every failure names the statement it comes from.
dbf::Status inStatement(const dbf::Status& s, const QString& text) {
  return statusWith(s.code(), QString(), s.message() + QStringLiteral("\nin the statement: ") + text.trimmed());
}

dbf::Status sqliteError(sqlite3* db, int rc, const QString& text) {
  const QString msg = QString::fromUtf8(sqlite3_errmsg(db));
  dbf::Status::Code code = dbf::Status::Code::InvalidArgument;
  const int primary = rc & 0xff;
  if (primary == SQLITE_LOCKED || primary == SQLITE_BUSY) code = dbf::Status::Code::Locked;
  if (primary == SQLITE_IOERR) code = dbf::Status::Code::IOError;
  if (primary == SQLITE_CORRUPT) code = dbf::Status::Code::Corruption;
  if (primary == SQLITE_CANTOPEN) code = dbf::Status::Code::NotFound;
  return inStatement(statusWith(code, QString(), msg), text);
}

// Whether a virtual table declared with these fields still reads the table
// as it is: the same names, types and sizes in the same order.
bool sameFields(const dbf::FieldList& a, const dbf::FieldList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].type != b[i].type || a[i].length != b[i].length || a[i].decimals != b[i].decimals ||
        a[i].name.compare(b[i].name, Qt::CaseInsensitive) != 0)
      return false;
  return true;
}

QString sqlQuote(const QString& s) { return QLatin1Char('\'') + QString(s).replace('\'', "''") + QLatin1Char('\''); }

}  // namespace

// The shared state of a connection and its statements.
struct Engine : Catalog {
  struct Vt {
    QString name;           // SQLite table name
    dbf::FieldList fields;  // as it was declared with
    QString source;         // .dbf path or row set name
    bool rowSet = false;
  };

  sqlite3* db = nullptr;
  QString folder;
  RowSetRegistry rowSets;             // lower-case name -> rows
  std::map<QString, Vt> byKey;        // "f:" canonical path or "r:" name
  std::map<QString, QString> keyOf;   // SQLite name -> key
  int counter = 0;
  // Tables the statement being prepared will hold open.
  std::map<QString, std::shared_ptr<dbf::Table>>* holding = nullptr;
  // The names the statement being prepared resolved ("q:" quoted, "b:" bare).
  QStringList* resolving = nullptr;

  // A table name resolved to its file, kept while the folders it was found
  // through keep their entries (a statement run once per card must not list
  // the folder each time). A folder's time changes with every file made,
  // removed or renamed in it, but only within the clock's tick: a folder
  // changed in the last few seconds (not settled) is looked at anew each time.
  struct Found {
    QString path;
    QString key;  // "f:" canonical path
    QString baseFolder, fileFolder;
    dbf::FileStamp baseStamp, fileStamp;
    std::weak_ptr<dbf::Table> table;
    bool holds() const {
      return baseStamp.settled() && fileStamp.settled() && dbf::FileStamp::ofPath(baseFolder) == baseStamp &&
             (fileFolder == baseFolder || dbf::FileStamp::ofPath(fileFolder) == fileStamp);
    }
  };
  std::map<QString, Found> found;  // by "q:"/"b:" name

  ~Engine() {
    if (db) sqlite3_close_v2(db);
  }

  dbf::Status open() {
    // The engine's allocator keeps no statistics (we never ask for them):
    // counting takes a process-wide mutex on every allocation, and a
    // statement allocates for each text it hands on. Only possible before
    // SQLite starts; later it is refused and changes nothing.
    static const bool quietAllocator = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)quietAllocator;
    // One connection per engine, used by one thread at a time.
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return dbf::Status::IOError(QString(), QStringLiteral("cannot start the SQL engine"));
    // A double-quoted name that is no column must fail, not turn into text.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    rc = registerFunctions(db);
    if (rc == SQLITE_OK) rc = registerDbfModule(db);
    if (rc == SQLITE_OK) rc = registerRowSetModule(db, &rowSets);
    if (rc != SQLITE_OK) return dbf::Status::IOError(QString(), QString::fromUtf8(sqlite3_errmsg(db)));
    return {};
  }

  void forget(const QString& key) {
    auto it = byKey.find(key);
    if (it == byKey.end()) return;
    const QString drop = QStringLiteral("DROP TABLE temp.\"%1\"").arg(it->second.name);
    // A statement still reading the old table keeps it; it is only left behind.
    sqlite3_exec(db, drop.toUtf8().constData(), nullptr, nullptr, nullptr);
    keyOf.erase(it->second.name);
    byKey.erase(it);
  }

  dbf::Result<QString> ensure(const QString& key, const dbf::FieldList& fields, const QString& source, bool rowSet,
                              const QString& arg) {
    auto it = byKey.find(key);
    if (it != byKey.end() && sameFields(it->second.fields, fields)) return it->second.name;
    forget(key);
    const QString name = QStringLiteral("%1%2").arg(rowSet ? "rows_" : "dbf_").arg(++counter);
    const QString create = QStringLiteral("CREATE VIRTUAL TABLE temp.\"%1\" USING %2(%3)")
                               .arg(name, rowSet ? QStringLiteral("harvel_rows") : QStringLiteral("harvel_dbf"), sqlQuote(arg));
    char* err = nullptr;
    if (sqlite3_exec(db, create.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
      const QString msg = QString::fromUtf8(err ? err : sqlite3_errmsg(db));
      sqlite3_free(err);
      return dbf::Status::InvalidArgument(source, msg);
    }
    byKey[key] = Vt{name, fields, source, rowSet};
    keyOf[name] = key;
    return name;
  }

  // The file a table name stands for: relative to the folder, ".dbf" added
  // when the name has no extension.
  QString pathOf(const QString& name, bool* exists) const {
    QString file = name.trimmed();
    QString last = file;
    last.replace('\\', '/');
    last = last.mid(last.lastIndexOf('/') + 1);
    if (!last.contains('.')) file += QStringLiteral(".dbf");
    // The folder itself may come as the settings write it ("sprav\\").
    const QString base = dbf::resolvePath(folder.isEmpty() ? QStringLiteral(".") : folder, QString());
    return dbf::resolvePath(file, base, exists);
  }

  dbf::Result<QString> resolveTable(const QString& name, bool quoted) override {
    const QString as = (quoted ? QStringLiteral("q:") : QStringLiteral("b:")) + name;
    if (resolving && !resolving->contains(as)) resolving->append(as);
    auto rs = rowSets.find(name.toLower());
    if (rs != rowSets.end())
      return ensure(QStringLiteral("r:") + rs->first, rs->second->columns(), name, true, rs->first);
    // The file found before, while its folders kept their entries.
    auto f = found.find(as);
    if (f != found.end() && !f->second.holds()) {
      found.erase(f);
      f = found.end();
    }
    if (f == found.end()) {
      Found made;
      made.baseFolder = dbf::resolvePath(folder.isEmpty() ? QStringLiteral(".") : folder, QString());
      made.baseStamp = dbf::FileStamp::ofPath(made.baseFolder);
      bool exists = false;
      made.path = pathOf(name, &exists);
      const QFileInfo info(made.path);
      if (!exists || !info.isFile()) return dbf::Status::NotFound(made.path, QStringLiteral("no such table"));
      made.fileFolder = info.absolutePath();
      made.fileStamp = dbf::FileStamp::ofPath(made.fileFolder);
      made.key = QStringLiteral("f:") + info.canonicalFilePath();
      f = found.emplace(as, std::move(made)).first;
    }
    Found& at = f->second;
    std::shared_ptr<dbf::Table> t = at.table.lock();
    if (!t) {
      auto opened = openForSql(at.path);
      if (!opened.ok()) return opened.status();
      t = opened.value();
      at.table = t;
    }
    auto name2 = ensure(at.key, t->fields(), at.path, false, at.path);
    if (name2.ok() && holding) (*holding)[name2.value()] = t;
    return name2;
  }

  const dbf::FieldList* fields(const QString& sqliteName) override {
    auto k = keyOf.find(sqliteName);
    if (k == keyOf.end()) return nullptr;
    return &byKey[k->second].fields;
  }

  const Vt* vtByName(const QString& sqliteName) const {
    auto k = keyOf.find(sqliteName);
    if (k == keyOf.end()) return nullptr;
    auto it = byKey.find(k->second);
    return it == byKey.end() ? nullptr : &it->second;
  }

  dbf::Status runDdl(const Translation& tr);
};

dbf::Status Engine::runDdl(const Translation& tr) {
  const Ddl& d = tr.ddl;
  bool exists = false;
  const QString path = pathOf(d.table, &exists);
  if (tr.kind == StatementKind::CreateTable) {
    if (exists) return dbf::Status::InvalidArgument(path, QStringLiteral("the table already exists"));
    auto t = dbf::Table::create(path, d.columns);
    return t.ok() ? dbf::Status() : t.status();
  }
  if (!exists) return dbf::Status::NotFound(path, QStringLiteral("no such table"));
  // Structure changes rewrite the file: nobody in the program may hold it.
  forget(QStringLiteral("f:") + QFileInfo(path).canonicalFilePath());
  found.clear();
  dbf::OpenOptions o;
  o.exclusive = true;
  auto held = dbf::openShared(path, o);
  if (!held.ok()) return held.status();
  if (tr.kind == StatementKind::CreateIndex || tr.kind == StatementKind::DropIndex) {
    dbf::Table& t = *held.value();
    dbf::ProductionIndex* ix = dbf::ProductionIndex::of(t);
    dbf::Status s;
    if (tr.kind == StatementKind::CreateIndex) {
      const dbf::TagDef def{d.indexName, d.indexColumns.join(QLatin1Char('+')), d.unique};
      if (ix) {
        s = ix->createTag(def);
      } else {
        auto made = dbf::ProductionIndex::create(t, {def});
        if (!made.ok()) s = made.status();
      }
    } else {
      s = ix ? ix->deleteTag(d.indexName) : dbf::Status::NotFound(path, QStringLiteral("the table has no index %1").arg(d.indexName));
    }
    if (s.ok()) s = t.flush();
    return s;
  }
  held.value().reset();
  if (tr.kind == StatementKind::AlterTable) {
    for (const AlterAction& a : d.actions) {
      const dbf::Status s = a.add ? dbf::Table::addColumn(path, a.field) : dbf::Table::dropColumn(path, a.field.name);
      if (!s.ok()) return s;
    }
    return {};
  }
  return {};
}

struct Connection::Impl {
  std::shared_ptr<Engine> e;
};

struct Statement::Impl {
  std::shared_ptr<Engine> e;
  QString text;
  Translation tr;
  sqlite3_stmt* st = nullptr;
  std::map<QString, std::shared_ptr<dbf::Table>> tables;  // by SQLite name
  QStringList resolved;  // the table names as resolved at prepare ("q:"/"b:" name)
  std::vector<int> parameterIndexes;  // SQLite's number of each of tr.parameters
  std::vector<Column> columns;
  bool started = false;
  bool onRow = false;
  bool ddlDone = false;

  ~Impl() {
    if (st) sqlite3_finalize(st);
  }
};

Statement::Statement(std::unique_ptr<Impl> d) : d_(std::move(d)) {}
Statement::~Statement() = default;

const QString& Statement::text() const { return d_->text; }
const QString& Statement::sqliteText() const { return d_->tr.sql; }
StatementKind Statement::kind() const { return d_->tr.kind; }
const QStringList& Statement::parameterNames() const { return d_->tr.parameters; }

std::optional<dbf::FieldType> Statement::parameterType(const QString& name) const {
  auto it = d_->tr.parameterTypes.find(name.toLower());
  if (it == d_->tr.parameterTypes.end()) return std::nullopt;
  return it->second;
}

dbf::Status Statement::bind(const QString& name, const QVariant& value) {
  const QStringView n = name.startsWith(':') ? QStringView(name).mid(1) : QStringView(name);
  const QStringList& names = d_->tr.parameters;
  qsizetype at = 0;
  while (at < names.size() && names[at].compare(n, Qt::CaseInsensitive) != 0) ++at;
  if (!d_->st || at == names.size())
    return inStatement(
        dbf::Status::InvalidArgument(QString(), QStringLiteral("no parameter :%1").arg(n.toString().toLower())),
        d_->text);
  if (d_->started) reset();
  // The statement's parameters are named in SQLite as they are in
  // parameterNames(); their numbers are looked up once.
  if (d_->parameterIndexes.size() != size_t(names.size())) {
    d_->parameterIndexes.clear();
    for (const QString& p : names)
      d_->parameterIndexes.push_back(sqlite3_bind_parameter_index(d_->st, (QLatin1Char(':') + p).toUtf8().constData()));
  }
  const int idx = d_->parameterIndexes[size_t(at)];
  QString error;
  if (idx <= 0 || !bindValue(d_->st, idx, value, parameterType(names[at]), &error))
    return inStatement(dbf::Status::InvalidArgument(QString(), QStringLiteral("parameter :%1: %2").arg(names[at], error)),
                       d_->text);
  return {};
}

dbf::Status Statement::bind(const QVariantMap& values) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    const dbf::Status s = bind(it.key(), it.value());
    if (!s.ok()) return s;
  }
  return {};
}

void Statement::clearBindings() {
  if (!d_->st) return;
  if (d_->started) reset();
  sqlite3_clear_bindings(d_->st);
}

int Statement::columnCount() const { return int(d_->columns.size()); }
const Column& Statement::column(int i) const { return d_->columns[size_t(i)]; }

int Statement::columnIndex(const QString& name) const {
  for (size_t i = 0; i < d_->columns.size(); ++i)
    if (d_->columns[i].name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

dbf::Result<bool> Statement::next() {
  if (!d_->st) {
    // DDL runs once, on the first step.
    if (!d_->ddlDone) {
      d_->ddlDone = true;
      const dbf::Status s = d_->e->runDdl(d_->tr);
      if (!s.ok()) return inStatement(s, d_->text);
    }
    return false;
  }
  d_->started = true;
  const int rc = sqlite3_step(d_->st);
  if (rc == SQLITE_ROW) {
    d_->onRow = true;
    return true;
  }
  d_->onRow = false;
  if (rc == SQLITE_DONE) return false;
  const dbf::Status s = sqliteError(d_->e->db, rc, d_->text);
  sqlite3_reset(d_->st);
  d_->started = false;
  return s;
}

QVariant Statement::value(int column) const {
  if (!d_->onRow || column < 0 || column >= columnCount()) return {};
  return columnValue(d_->st, column, d_->columns[size_t(column)].type);
}

std::vector<QVariant> Statement::row() const {
  std::vector<QVariant> out;
  for (int i = 0; i < columnCount(); ++i) out.push_back(value(i));
  return out;
}

dbf::Status Statement::reset() {
  d_->onRow = false;
  d_->started = false;
  d_->ddlDone = false;
  if (d_->st) sqlite3_reset(d_->st);
  return {};
}

dbf::Result<qint64> Statement::execute() {
  reset();
  qint64 rows = 0;
  for (;;) {
    auto r = next();
    if (!r.ok()) return r.status();
    if (!r.value()) break;
    ++rows;
  }
  if (!d_->st || kind() == StatementKind::Select) return d_->st ? rows : 0;
  return qint64(sqlite3_changes64(d_->e->db));
}

dbf::Result<QString> Statement::plan() const {
  if (!d_->st) return QString();
  const QByteArray text = ("EXPLAIN QUERY PLAN " + d_->tr.sql).toUtf8();
  sqlite3_stmt* p = nullptr;
  if (sqlite3_prepare_v2(d_->e->db, text.constData(), int(text.size()), &p, nullptr) != SQLITE_OK)
    return sqliteError(d_->e->db, SQLITE_ERROR, d_->text);
  // The plan has the parameters of the statement; their values do not matter.
  QStringList lines;
  while (sqlite3_step(p) == SQLITE_ROW) lines << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(p, 3)));
  sqlite3_finalize(p);
  return lines.join(QLatin1Char('\n'));
}

void Statement::release() {
  reset();
  d_->tables.clear();
}

bool Statement::reacquire() {
  Engine& e = *d_->e;
  if (!e.db) return false;
  reset();
  // The names must still stand for the very virtual tables the statement
  // was prepared over (the same files with the same fields).
  std::map<QString, std::shared_ptr<dbf::Table>> held;
  e.holding = &held;
  struct Release {
    Engine& e;
    ~Release() { e.holding = nullptr; }
  } release{e};
  std::set<QString> names;
  for (const QString& as : d_->resolved) {
    auto r = e.resolveTable(as.mid(2), as.startsWith(QLatin1String("q:")));
    if (!r.ok()) return false;
    names.insert(r.value());
  }
  std::set<QString> before;
  for (const TableUse& u : d_->tr.tables) before.insert(u.sqliteName);
  for (const QString& n : before)
    if (!names.count(n)) return false;
  d_->tables = std::move(held);
  return true;
}

bool Statement::isLive() const { return d_->tr.live; }

std::shared_ptr<dbf::Table> Statement::sourceTable() const {
  if (!d_->tr.live || d_->tr.tables.empty()) return nullptr;
  auto it = d_->tables.find(d_->tr.tables.front().sqliteName);
  return it == d_->tables.end() ? nullptr : it->second;
}

QString Statement::sourceName() const {
  if (!d_->tr.live || d_->tr.tables.empty()) return {};
  const Engine::Vt* vt = d_->e->vtByName(d_->tr.tables.front().sqliteName);
  return vt ? vt->source : QString();
}

uint32_t Statement::recordNumber() const {
  if (!d_->tr.live || !d_->onRow) return 0;
  const int n = sqlite3_column_count(d_->st);
  const qint64 r = sqlite3_column_int64(d_->st, n - 1);
  // Rows of a row set are numbered from 1 as well; the owner subtracts one.
  return uint32_t(r);
}

Connection::Connection(const QString& folder) : d_(std::make_shared<Impl>()) {
  d_->e = std::make_shared<Engine>();
  d_->e->folder = folder;
  const dbf::Status s = d_->e->open();
  if (!s.ok()) qWarning("%s", qPrintable(s.message()));
}

Connection::~Connection() = default;

QString Connection::folder() const { return d_->e->folder; }
void Connection::setFolder(const QString& folder) {
  d_->e->folder = folder;
  d_->e->found.clear();
}

dbf::Result<std::unique_ptr<Statement>> Connection::prepare(const QString& text, const std::vector<Macro>& macros) {
  Engine& e = *d_->e;
  if (!e.db) return dbf::Status::IOError(QString(), QStringLiteral("the SQL engine did not start"));
  auto impl = std::make_unique<Statement::Impl>();
  impl->e = d_->e;
  impl->text = expandMacros(text, macros);
  e.holding = &impl->tables;
  e.resolving = &impl->resolved;
  struct Release {
    Engine& e;
    ~Release() {
      e.holding = nullptr;
      e.resolving = nullptr;
    }
  } release{e};

  TranslateOptions opts;
  for (int attempt = 0;; ++attempt) {
    auto tr = translate(impl->text, e, opts);
    if (!tr.ok()) return inStatement(tr.status(), impl->text);
    impl->tr = std::move(tr.value());
    if (impl->tr.sql.isEmpty()) return std::unique_ptr<Statement>(new Statement(std::move(impl)));  // DDL
    const QByteArray sqlText = impl->tr.sql.toUtf8();
    const int rc = sqlite3_prepare_v3(e.db, sqlText.constData(), int(sqlText.size()), 0, &impl->st, nullptr);
    if (rc == SQLITE_OK) break;
    const QString msg = QString::fromUtf8(sqlite3_errmsg(e.db));
    // The dialect let a column shared by joined tables stand unqualified and
    // took it from the first table that has it.
    static const QString kAmbiguous = QStringLiteral("ambiguous column name: ");
    if (attempt < 8 && msg.startsWith(kAmbiguous)) {
      const QString column = msg.mid(kAmbiguous.size()).toLower();
      QString alias;
      for (const TableUse& u : impl->tr.tables) {
        const dbf::FieldList* f = e.fields(u.sqliteName);
        if (f && dbf::findField(*f, column) >= 0) {
          alias = u.alias;
          break;
        }
      }
      if (!alias.isEmpty() && !opts.qualify.count(column)) {
        opts.qualify[column] = alias;
        continue;
      }
    }
    return sqliteError(e.db, rc, impl->text);
  }

  sqlite3_stmt* st = impl->st;
  const int n = sqlite3_column_count(st) - (impl->tr.live ? 1 : 0);
  const bool typed = int(impl->tr.resultTypes.size()) == n;
  for (int i = 0; i < n; ++i) {
    Column c;
    c.name = QString::fromUtf8(sqlite3_column_name(st, i));
    const char* tab = sqlite3_column_table_name(st, i);
    const char* orig = sqlite3_column_origin_name(st, i);
    if (tab && orig) {
      if (const Engine::Vt* vt = e.vtByName(QString::fromUtf8(tab))) {
        const int f = dbf::findField(vt->fields, QString::fromUtf8(orig));
        if (f >= 0) {
          const dbf::FieldDef& fd = vt->fields[size_t(f)];
          c.type = fd.type;
          c.width = fd.length;
          c.decimals = fd.decimals;
          c.table = vt->source;
          c.field = fd.name;
        }
      }
    }
    if (!c.type) {
      if (const char* decl = sqlite3_column_decltype(st, i)) c.type = typeFromDeclared(QString::fromUtf8(decl), &c.width, &c.decimals);
    }
    if (!c.type && typed) {
      if (const auto& t = impl->tr.resultTypes[size_t(i)]) {
        c.type = t->type;
        c.width = t->length;
        c.decimals = t->decimals;
      }
    }
    impl->columns.push_back(c);
  }
  return std::unique_ptr<Statement>(new Statement(std::move(impl)));
}

dbf::Result<qint64> Connection::execute(const QString& text, const QVariantMap& params, const std::vector<Macro>& macros) {
  auto st = prepare(text, macros);
  if (!st.ok()) return st.status();
  const dbf::Status s = st.value()->bind(params);
  if (!s.ok()) return s;
  return st.value()->execute();
}

void Connection::registerRowSet(const QString& name, std::shared_ptr<RowSet> rows) {
  const QString key = name.toLower();
  d_->e->forget(QStringLiteral("r:") + key);
  d_->e->rowSets[key] = std::move(rows);
}

void Connection::unregisterRowSet(const QString& name) {
  const QString key = name.toLower();
  d_->e->forget(QStringLiteral("r:") + key);
  d_->e->rowSets.erase(key);
}

}  // namespace sql
