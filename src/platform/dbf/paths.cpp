// Case-insensitive resolution of the file names that the card database uses.
#include "paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStringList>

#include <cstring>
#include <dirent.h>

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
  // Every entry but "." and "..", read as the folder lists them (no file
  // looked at on the way); of several names equal but for case, the first
  // in name order, as a sorted listing gives it.
  DIR* d = ::opendir(QFile::encodeName(dir).constData());
  if (!d) return {};
  QString best;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const QString entry = QFile::decodeName(e->d_name);
    if (entry.compare(name, Qt::CaseInsensitive) == 0 && (best.isNull() || entry < best)) best = entry;
  }
  ::closedir(d);
  return best;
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
