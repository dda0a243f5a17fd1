/*
 * Starts a Firebird 3 server that belongs to one test. It picks a free loopback port and builds a
 * server root in a temporary folder: a lock folder, copied plugin and intl files, an empty
 * databases.conf, and a firebird.conf naming the port and a security database. It then uses
 * isql-fb to create that security database and one Srp user, launches the server with FIREBIRD
 * pointing at the root, and waits until the port accepts connections. databaseName uses the port
 * chosen by start, so it only names a reachable database after start has returned true. The
 * destructor stops a server that is still running.
 */
#include "private_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace {

// Binds port 0 on loopback so the system chooses a port, reads it back, and closes the socket. Any
// failure returns 0. The port is only known to be free at that moment, and the server binds it
// later.
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// True when a TCP connect to the port on loopback succeeds, which start uses to poll until the
// server is ready.
bool listening(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// True only when the file opens and every byte is written.
bool writeFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Folder of the engine's message file, which the server's own root lacks.
QString messageFolder() {
  // Looks under each folder of /usr/lib for firebird/3.0/firebird.msg and falls back to
  // /usr/lib/firebird/3.0 when none has it.
  const QStringList arches = QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& a : arches) {
    const QString dir = QStringLiteral("/usr/lib/%1/firebird/3.0").arg(a);
    if (QFileInfo::exists(dir + QStringLiteral("/firebird.msg"))) return dir;
  }
  return QStringLiteral("/usr/lib/firebird/3.0");
}

// Makes an SQL string literal by wrapping the text in single quotes and doubling the quotes
// inside, so it's becomes 'it''s'.
QString quoted(QString s) { return QStringLiteral("'") + s.replace(u'\'', QStringLiteral("''")) + u'\''; }

}  // namespace

// Returns the first of the two install paths that is executable, or an empty string.
QString PrivateFirebirdServer::serverProgram() {
  for (const char* p : {"/usr/sbin/firebird", "/usr/lib/firebird/3.0/bin/firebird"})
    if (QFileInfo(QString::fromLatin1(p)).isExecutable()) return QString::fromLatin1(p);
  return {};
}

PrivateFirebirdServer::~PrivateFirebirdServer() {
  if (server_.state() != QProcess::NotRunning) {
    // A scratch server: nothing of it needs to outlive the test, so it is not
    // given the seconds a clean shutdown takes.
    server_.terminate();
    // After terminate the server gets 300 ms, then it is killed and given up to 5 s to exit.
    if (!server_.waitForFinished(300)) {
      server_.kill();
      server_.waitForFinished(5000);
    }
  }
}

QString PrivateFirebirdServer::databaseName(const QString& path) const {
  return QStringLiteral("127.0.0.1/%1:%2").arg(port_).arg(path);
}

bool PrivateFirebirdServer::start(const QString& user, const QString& password, QString* error) {
  // Stores the reason and returns false, so each check below stays one line.
  auto fail = [&](const QString& why) {
    *error = why;
    return false;
  };
  const QString program = serverProgram();
  if (program.isEmpty()) return fail(QStringLiteral("the Firebird server is not installed"));
  const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
  if (isql.isEmpty()) return fail(QStringLiteral("isql-fb is not installed"));
  if (!dir_.isValid()) return fail(QStringLiteral("no scratch folder"));
  port_ = freePort();
  if (port_ == 0) return fail(QStringLiteral("no free port"));

  const QString root = dir_.path();
  const QString security = root + QStringLiteral("/security3.fdb");
  QDir().mkpath(root + QStringLiteral("/lock"));
  QFile::copy(QStringLiteral("/etc/firebird/3.0/plugins.conf"), root + QStringLiteral("/plugins.conf"));
  writeFile(root + QStringLiteral("/databases.conf"), QByteArray());
  // Character sets (WIN1251 of the database) come from the intl module, which
  // the server looks for under its own root.
  QDir().mkpath(root + QStringLiteral("/intl"));
  for (const char* f : {"libfbintl.so", "fbintl.conf"})
    QFile::copy(messageFolder() + QStringLiteral("/intl/") + QLatin1String(f),
                root + QStringLiteral("/intl/") + QLatin1String(f));
  const QByteArray conf = QStringLiteral(
                              "RemoteServicePort = %1\n"
                              "RemoteBindAddress = 127.0.0.1\n"
                              "SecurityDatabase = %2\n"
                              "AuthServer = Srp\n"
                              "UserManager = Srp\n")
                              .arg(port_)
                              .arg(security)
                              .toUtf8();
  if (!writeFile(root + QStringLiteral("/firebird.conf"), conf))
    return fail(QStringLiteral("cannot write firebird.conf"));

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // FIREBIRD makes both isql and the server use the scratch root, so the firebird.conf written
  // there is the one they read.
  env.insert(QStringLiteral("FIREBIRD"), root);
  env.insert(QStringLiteral("FIREBIRD_LOCK"), root + QStringLiteral("/lock"));
  env.insert(QStringLiteral("FIREBIRD_MSG"), messageFolder());

  // Writes the script to setup.sql and runs isql-fb quietly with -b, with stdout and stderr
  // merged. Success means a normal exit with code 0 within 60 s. On failure the output goes to
  // *error, and the script file is removed either way.
  auto runIsql = [&](const QStringList& args, const QString& script) {
    const QString file = root + QStringLiteral("/setup.sql");
    writeFile(file, script.toUtf8());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(isql, QStringList{QStringLiteral("-q"), QStringLiteral("-b")} + args +
                      QStringList{QStringLiteral("-i"), file});
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok) *error = QString::fromUtf8(p.readAll());
    QFile::remove(file);
    return ok;
  };
  // The security database holds the server's users; it is its own security
  // database, so the embedded isql may add the first user to it.
  if (!runIsql({}, QStringLiteral("CREATE DATABASE %1;\nCOMMIT;\n").arg(quoted(security)))) return false;
  // Connects to the security database file directly as the given user and adds that user with the
  // Srp plugin.
  if (!runIsql({QStringLiteral("-user"), user, security},
               QStringLiteral("CREATE USER %1 PASSWORD %2 USING PLUGIN Srp;\nCOMMIT;\n")
                   .arg(user, quoted(password))))
    return false;

  server_.setProcessEnvironment(env);
  server_.setProcessChannelMode(QProcess::MergedChannels);
  server_.start(program, {});
  if (!server_.waitForStarted(10000)) return fail(QStringLiteral("the server did not start"));
  QDeadlineTimer deadline(15000);
  // Polls every 50 ms for up to 15 s. If the process exits meanwhile, its merged output is
  // reported.
  while (!listening(port_)) {
    if (server_.state() == QProcess::NotRunning)
      return fail(QStringLiteral("the server stopped: ") + QString::fromUtf8(server_.readAll()));
    if (deadline.hasExpired()) return fail(QStringLiteral("the server does not listen on its port"));
    QThread::msleep(50);
  }
  return true;
}
