// Case-insensitive resolution of the file names that the card database uses.
#include "paths.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStringList>

namespace dbf {
namespace {

QMutex& driveMutex() {
  static QMutex m;
  return m;
}

QHash<QChar, QString>& driveMap() {
  static QHash<QChar, QString> m;
  return m;
}

// The entry of dir whose name equals name without regard to case; an exact
// match wins over a case-folded one so two files differing in case stay apart.
QString matchEntry(const QString& dir, const QString& name) {
  const QString exact = dir.endsWith(u'/') ? dir + name : dir + u'/' + name;
  if (QFileInfo::exists(exact)) return name;
  const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                  QDir::Name);
  for (const QString& e : entries)
    if (e.compare(name, Qt::CaseInsensitive) == 0) return e;
  return {};
}

}  // namespace

void setDriveFolder(QChar letter, const QString& folder) {
  QMutexLocker lock(&driveMutex());
  driveMap().insert(letter.toUpper(), folder);
}

QString driveFolder(QChar letter) {
  QMutexLocker lock(&driveMutex());
  return driveMap().value(letter.toUpper(), QStringLiteral("/"));
}

QString resolvePath(const QString& name, const QString& baseDir, bool* existsOut) {
  QString n = name.trimmed();
  n.replace(u'\\', u'/');
  QString root;
  if (n.size() >= 2 && n[1] == u':' && n[0].isLetter() && n[0].unicode() < 128) {
    root = driveFolder(n[0]);
    n = n.mid(2);
  } else if (n.startsWith(u'/')) {
    root = QStringLiteral("/");
  } else {
    root = baseDir.isEmpty() ? QDir::currentPath() : baseDir;
  }
  const bool trailingSlash = n.endsWith(u'/') && n.size() > 1;
  const QStringList parts = n.split(u'/', Qt::SkipEmptyParts);

  QString path = root;
  if (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  bool exists = QFileInfo::exists(path);
  for (const QString& part : parts) {
    if (part == u".") continue;
    QString next = part;
    if (exists && part != u"..") {
      const QString found = matchEntry(path, part);
      if (found.isEmpty()) exists = false;
      else next = found;
    }
    path = (path.endsWith(u'/') ? path : path + u'/') + next;
    if (exists && part == u"..") exists = QFileInfo::exists(path);
  }
  if (trailingSlash && !path.endsWith(u'/')) path += u'/';
  if (existsOut) *existsOut = exists;
  return path;
}

}  // namespace dbf
