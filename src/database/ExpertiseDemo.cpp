// Builds the demo expertise database with isql-fb.
#include "ExpertiseDemo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "IbDatabase.h"
#include "uDM.h"

#ifndef HARVEL_EXPERTISE_DEMO_SQL
#error "HARVEL_EXPERTISE_DEMO_SQL must name the demo script"
#endif

namespace {

// Stores text in *error when the caller passed a pointer, and returns false so each failure path
// is a single return.
bool fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

// Quotes s as an SQL string literal and doubles every single quote inside it, e.g. a'b becomes
// 'a''b'.
QString sqlText(QString s) { return QStringLiteral("'") + s.replace(u'\'', QStringLiteral("''")) + u'\''; }

}  // namespace

QString expertiseDemoScript() { return QStringLiteral(HARVEL_EXPERTISE_DEMO_SQL); }

bool createExpertiseDemo(const QString& fdbPath, QString* error, const QString& scriptPath) {
  QFile script(scriptPath);
  if (!script.open(QIODevice::ReadOnly))
    return fail(error, scriptPath + QStringLiteral(": cannot read the script"));
  const QByteArray body = script.readAll();

  // isql-fb is looked up on PATH first; only when it is missing is plain isql tried in the
  // Firebird 3.0 bin folder.
  QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
  if (isql.isEmpty())
    isql =
        QStandardPaths::findExecutable(QStringLiteral("isql"), {QStringLiteral("/usr/lib/firebird/3.0/bin")});
  if (isql.isEmpty())
    return fail(error, QStringLiteral("isql-fb is not installed (package firebird3.0-utils)"));

  const QFileInfo target(fdbPath);
  if (!QDir().mkpath(target.absolutePath()))
    return fail(error, target.absolutePath() + QStringLiteral(": cannot create the folder"));
  // The new database is built beside the target as "<target>.new" and the script is written as
  // "<target>.sql", so the old database is untouched until isql has succeeded.
  const QString tmpDb = target.absoluteFilePath() + QStringLiteral(".new");
  const QString tmpSql = target.absoluteFilePath() + QStringLiteral(".sql");
  // Clears a leftover .new file from an earlier run, because CREATE DATABASE fails when its file
  // already exists.
  QFile::remove(tmpDb);

  // The owner is the user the program logs in as; the embedded engine needs
  // no password to create the file, so none is written to disk.
  QString user;
  // "user_name=" is 10 characters long, so mid(10) keeps the value. The last such line wins, and
  // the user stays empty when no line has it.
  for (const QString& line : TDM::ConnectionParams())
    if (line.startsWith(QStringLiteral("user_name="))) user = line.mid(10);

  QFile sql(tmpSql);
  if (!sql.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return fail(error, tmpSql + QStringLiteral(": cannot write"));
  // The script is written as: dialect, CREATE DATABASE on the temporary file, the demo body, then
  // a final COMMIT.
  sql.write("SET SQL DIALECT 3;\n");
  sql.write(QStringLiteral("CREATE DATABASE %1 USER %2 PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1251;\n")
                .arg(sqlText(tmpDb), sqlText(user))
                .toUtf8());
  sql.write(body);
  sql.write("\nCOMMIT;\n");
  sql.close();

  prepareEmbeddedEngine();
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  // -b makes isql stop at the first error with a nonzero exit code, which the check below relies
  // on. -ch UTF8 matches the UTF-8 the script file was written in.
  p.start(isql, {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-ch"), QStringLiteral("UTF8"),
                 QStringLiteral("-i"), tmpSql});
  // False when the process does not start within 10 s or does not finish within 120 s.
  const bool finished = p.waitForStarted(10000) && p.waitForFinished(120000);
  const QString output = QString::fromUtf8(p.readAll()).trimmed();
  // The temporary script is removed on every outcome. The merged output read above is what appears
  // in error messages.
  QFile::remove(tmpSql);
  if (!finished) {
    p.kill();
    p.waitForFinished(5000);
    QFile::remove(tmpDb);
    return fail(error, QStringLiteral("isql-fb did not finish: ") + output);
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    QFile::remove(tmpDb);
    return fail(error, QStringLiteral("isql-fb failed on %1: %2").arg(scriptPath, output));
  }
  // An existing target is removed first, because QFile::rename does not overwrite an existing
  // file.
  if (target.exists() && !QFile::remove(target.absoluteFilePath())) {
    QFile::remove(tmpDb);
    return fail(error, target.absoluteFilePath() + QStringLiteral(": cannot replace the old database"));
  }
  if (!QFile::rename(tmpDb, target.absoluteFilePath())) {
    QFile::remove(tmpDb);
    return fail(error, target.absoluteFilePath() + QStringLiteral(": cannot move the new database in place"));
  }
  return true;
}
