// The connection to a Firebird database, as the expertise data module uses it.
//
// Qt SQL's QIBASE driver does the talking; this class keeps what the program
// sets on its database component: the database name, the parameter lines
// ("user_name=...", "password=...", "lc_ctype=..."), no login prompt, SQL
// dialect 3, and the queries that work on it.
//
// Where the database lives:
// - A local file ("/srv/stac/expert.fdb", "C:\BASE\EXPERT.FDB", "expert.fdb")
//   is opened by the embedded engine inside this process: no server is
//   needed. The name goes through the data folder's file resolver first, so
//   Windows separators, a drive letter and any letter case work as they do
//   for the dBASE tables.
// - "host:path" (or "host/port:path") names a database on a Firebird server
//   and goes to the client library unchanged.
//
// Character set: the QIBASE driver always attaches with the UTF8 client
// character set, so the "lc_ctype" line is kept for the record but the text of
// the database's WIN1251 columns is converted by the engine, both ways.
//
// Failure: Open() throws IbError with the engine's message (a missing file
// names the path); the connection stays closed. Close() first closes every
// query of the connection, as the class library does.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <vector>

#include "platform/dataset/errors.h"

class IbQuery;

// A failure of the expertise database: connection, statement or field access.
// A data-access error like any other, so it reaches the standard error box.
class IbError : public ds::EDatabaseError {
 public:
  using ds::EDatabaseError::EDatabaseError;
};

class IbDatabase {
 public:
  IbDatabase();
  ~IbDatabase();
  IbDatabase(const IbDatabase&) = delete;
  IbDatabase& operator=(const IbDatabase&) = delete;

  QString DatabaseName;
  QStringList Params;  // "name=value" lines; user_name, password and lc_ctype are understood
  bool LoginPrompt = false;
  int SQLDialect = 3;
  int IdleTimer = 0;

  bool Connected() const;
  void Open();   // throws IbError
  void Close();  // closes the queries first; harmless when closed
  QString LastError() const { return lastError_; }

  // The value of a parameter line ("user_name" -> "SYSDBA"), empty when absent.
  QString Param(const QString& name) const;

  // True when name is "host:path" (a server), false for a local file.
  static bool IsRemoteName(const QString& name);

  QSqlDatabase connection() const;

  // Queries register themselves so that Close() can close them.
  void attach(IbQuery* q);
  void detach(IbQuery* q);

 private:
  QString connectionName_;
  QString lastError_;
  std::vector<IbQuery*> queries_;
};

// The default transaction of the expertise queries. The program never starts
// one itself: each statement runs in a transaction of its own that ends with
// it, which is what the data module's users expect of a read-only tariff base.
class IbTransaction {
 public:
  explicit IbTransaction(IbDatabase* db) : db_(db) {}
  IbDatabase* DefaultDatabase() const { return db_; }
  // A closed connection has ended (rolled back) its transaction.
  bool InTransaction() const { return active_ && db_ && db_->Connected(); }
  void StartTransaction();
  void Commit();
  void Rollback();

 private:
  IbDatabase* db_;
  bool active_ = false;
};

// Sets up what the embedded Firebird engine needs in this process before the
// first connection: a lock folder this user may write. Called by IbDatabase;
// public so that the demo builder hands the same environment to isql-fb.
void prepareEmbeddedEngine();
