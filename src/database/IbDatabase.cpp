// Firebird connection of the expertise data module over Qt's QIBASE driver.
#include "IbDatabase.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>

#include "IbQuery.h"
#include "platform/dbf/paths.h"

namespace {

QString sqlErrorText(const QSqlError& e) {
  QString t = e.databaseText().trimmed();
  if (t.isEmpty()) t = e.text().trimmed();
  if (t.isEmpty()) t = e.driverText().trimmed();
  return t;
}

}  // namespace

void prepareEmbeddedEngine() {
  // The embedded engine keeps its lock files in /tmp/firebird unless told
  // otherwise. Every process that opens the same database file must use the
  // same lock folder, so the default is kept whenever it can be used; only
  // when another user owns it do we fall back to a folder of our own.
  if (qEnvironmentVariableIsSet("FIREBIRD_LOCK")) return;
  // (A machine with the Firebird server installed keeps that folder for the
  // server's user; other users may not write there.)
  const QByteArray def = QByteArrayLiteral("/tmp/firebird");
  if (!QFileInfo::exists(QString::fromLatin1(def))) return;  // the engine creates it
  if (::access(def.constData(), W_OK | X_OK) == 0) return;
  QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) base = QDir::tempPath();
  const QString own = base + QStringLiteral("/firebird-") + QString::number(getuid());
  QDir().mkpath(own);
  qputenv("FIREBIRD_LOCK", QFile::encodeName(own));
}

IbDatabase::IbDatabase()
    : connectionName_(QStringLiteral("ibdatabase-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

IbDatabase::~IbDatabase() {
  Close();
  for (IbQuery* q : queries_) q->database_ = nullptr;
  queries_.clear();
  if (QSqlDatabase::contains(connectionName_)) QSqlDatabase::removeDatabase(connectionName_);
}

bool IbDatabase::Connected() const {
  if (!QSqlDatabase::contains(connectionName_)) return false;
  return QSqlDatabase::database(connectionName_, false).isOpen();
}

QString IbDatabase::Param(const QString& name) const {
  for (const QString& line : Params) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    if (line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0) return line.mid(eq + 1);
  }
  return {};
}

bool IbDatabase::IsRemoteName(const QString& name) {
  const QString n = name.trimmed();
  if (n.startsWith(u'/') || n.startsWith(u'\\')) return false;
  const qsizetype colon = n.indexOf(u':');
  // "C:\..." is a drive letter, not a host; a host name has two characters or more.
  return colon >= 2;
}

QSqlDatabase IbDatabase::connection() const { return QSqlDatabase::database(connectionName_, false); }

void IbDatabase::Open() {
  if (Connected()) return;
  lastError_.clear();
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QIBASE"))) {
    lastError_ = QStringLiteral("The Firebird driver of Qt SQL (QIBASE) is not installed");
    throw IbError(lastError_);
  }
  QString target = DatabaseName.trimmed();
  if (target.isEmpty()) {
    lastError_ = QStringLiteral("No expertise database is named");
    throw IbError(lastError_);
  }
  if (!IsRemoteName(target)) {
    bool exists = false;
    const QString local = dbf::resolvePath(target, QString(), &exists);
    if (!exists || !QFileInfo(local).isFile()) {
      // Said here rather than by the engine, which would go on to try a
      // server on this machine and report that failure instead.
      lastError_ = QStringLiteral("%1: the database file does not exist").arg(local);
      throw IbError(lastError_);
    }
    target = local;
    prepareEmbeddedEngine();
  }

  QSqlDatabase db = QSqlDatabase::contains(connectionName_)
                        ? QSqlDatabase::database(connectionName_, false)
                        : QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), connectionName_);
  db.setDatabaseName(target);
  db.setUserName(Param(QStringLiteral("user_name")));
  db.setPassword(Param(QStringLiteral("password")));
  if (!db.open()) {
    lastError_ = sqlErrorText(db.lastError());
    if (lastError_.isEmpty()) lastError_ = QStringLiteral("%1: cannot connect").arg(target);
    db.close();
    throw IbError(lastError_);
  }
}

void IbDatabase::Close() {
  for (IbQuery* q : queries_) q->Close();
  if (QSqlDatabase::contains(connectionName_)) {
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    if (db.isOpen()) db.close();
  }
}

void IbDatabase::attach(IbQuery* q) {
  if (std::find(queries_.begin(), queries_.end(), q) == queries_.end()) queries_.push_back(q);
}

void IbDatabase::detach(IbQuery* q) {
  queries_.erase(std::remove(queries_.begin(), queries_.end(), q), queries_.end());
}

void IbTransaction::StartTransaction() {
  if (InTransaction()) throw IbError(QStringLiteral("Transaction is already active"));
  if (!db_ || !db_->Connected()) throw IbError(QStringLiteral("Database not assigned or not connected"));
  QSqlDatabase c = db_->connection();
  if (!c.transaction()) throw IbError(sqlErrorText(c.lastError()));
  active_ = true;
}

void IbTransaction::Commit() {
  if (!InTransaction()) {
    active_ = false;
    return;
  }
  active_ = false;
  QSqlDatabase c = db_->connection();
  if (!c.commit()) throw IbError(sqlErrorText(c.lastError()));
}

void IbTransaction::Rollback() {
  if (!InTransaction()) {
    active_ = false;
    return;
  }
  active_ = false;
  QSqlDatabase c = db_->connection();
  if (!c.rollback()) throw IbError(sqlErrorText(c.lastError()));
}
