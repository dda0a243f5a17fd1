// A Firebird server of the test's own: its own configuration, security
// database, lock folder and a free port on 127.0.0.1, so a test can log in
// over the network with a right and a wrong password. Nothing of the
// machine's own Firebird set-up is touched.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateFirebirdServer {
 public:
  PrivateFirebirdServer() = default;
  ~PrivateFirebirdServer();

  static QString serverProgram();  // empty when firebird3.0-server is not installed

  // Sets up the server with one user and starts it; false with *error on failure.
  bool start(const QString& user, const QString& password, QString* error);
  int port() const { return port_; }
  QString folder() const { return dir_.path(); }
  // "127.0.0.1/port:path": a database of this server.
  QString databaseName(const QString& path) const;

 private:
  QTemporaryDir dir_;
  QProcess server_;
  int port_ = 0;
};
