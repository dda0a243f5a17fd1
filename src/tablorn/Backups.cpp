#include "Backups.h"

#include "platform/dbf/mdxindex.h"
#include "platform/dbf/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tablorn {
namespace {

QString baseOf(const QString& dbfPath) {
  const QFileInfo fi(dbfPath);
  return fi.absolutePath() + u'/' + fi.completeBaseName();
}

// The existing file of this name in any letter case, or empty.
QString existing(const QString& path) {
  const QFileInfo fi(path);
  bool found = false;
  const QString p = dbf::resolvePath(fi.fileName(), fi.absolutePath(), &found);
  return found && QFileInfo(p).isFile() ? p : QString();
}

QString nameOf(const QString& path) { return QFileInfo(path).fileName(); }

// The renames reach the disk with the folder's entry list.
void syncFolder(const QString& path) {
  const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool renameFile(const QString& from, const QString& to) {
  if (QFileInfo::exists(to)) return false;
  return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

TableFiles filesOf(const QString& dbfPath) {
  const QString base = baseOf(dbfPath);
  return {dbfPath, existing(base + QStringLiteral(".mdx")), existing(base + QStringLiteral(".dbt"))};
}

TableFiles backupNames(const QString& dbfPath, int n) {
  const QString base = baseOf(dbfPath) + (n > 0 ? u'_' + QString::number(n) : QString());
  return {base + QStringLiteral(".bak"), base + QStringLiteral(".mbk"), base + QStringLiteral(".tbk")};
}

int nextBackupNumber(const QString& dbfPath) {
  const QFileInfo fi(dbfPath);
  const QRegularExpression numbered(
      QStringLiteral("^%1_(\\d+)\\.(bak|mbk|tbk)$").arg(QRegularExpression::escape(fi.completeBaseName())),
      QRegularExpression::CaseInsensitiveOption);
  int top = 0;
  for (const QString& name : QDir(fi.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const auto m = numbered.match(name);
    if (m.hasMatch()) top = std::max(top, m.captured(1).toInt());
  }
  return top + 1;
}

SwapResult swapIn(const QString& dbfPath, const TableFiles& newFiles, const RenameFn& rename) {
  std::vector<std::pair<QString, QString>> done;
  QString failed;
  const auto move = [&](const QString& from, const QString& to) {
    if (from.isEmpty()) return true;
    if (!rename(from, to)) {
      failed = QStringLiteral("не удалось переименовать файл %1 в %2").arg(nameOf(from), nameOf(to));
      return false;
    }
    done.emplace_back(from, to);
    return true;
  };
  const auto undo = [&]() {
    QStringList stuck;
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      if (!rename(it->second, it->first))
        stuck << QStringLiteral("%1 (должен называться %2)").arg(nameOf(it->second), nameOf(it->first));
    SwapResult r;
    r.reason = failed;
    if (stuck.isEmpty())
      r.reason += QStringLiteral("; старая таблица и резервные копии оставлены как были");
    else
      r.reason += QStringLiteral("; не удалось вернуть прежние имена файлам: %1. Верните им эти имена вручную, "
                                 "прежде чем запускать Harvel")
                      .arg(stuck.join(QStringLiteral(", ")));
    return r;
  };

  const TableFiles old = filesOf(dbfPath);
  // The names the new files take: those of the old files, or the names the
  // table engine looks for beside the table.
  const QString base = baseOf(dbfPath);
  const TableFiles target{dbfPath, old.mdx.isEmpty() ? dbf::ProductionIndex::pathFor(dbfPath) : old.mdx,
                          old.dbt.isEmpty() ? base + QStringLiteral(".dbt") : old.dbt};

  // An older backup moves on, all its files to one number.
  const TableFiles backup = backupNames(dbfPath, 0);
  const TableFiles older{existing(backup.dbf), existing(backup.mdx), existing(backup.dbt)};
  if (!older.dbf.isEmpty() || !older.mdx.isEmpty() || !older.dbt.isEmpty()) {
    const TableFiles numbered = backupNames(dbfPath, nextBackupNumber(dbfPath));
    if (!move(older.dbf, numbered.dbf) || !move(older.mdx, numbered.mdx) || !move(older.dbt, numbered.dbt))
      return undo();
  }
  if (!move(old.dbf, backup.dbf) || !move(old.mdx, backup.mdx) || !move(old.dbt, backup.dbt)) return undo();
  // The table's own file last: until it is in place, a reader finds no
  // table rather than a new table beside the old index or memo file.
  if (!move(newFiles.dbt, target.dbt) || !move(newFiles.mdx, target.mdx) || !move(newFiles.dbf, target.dbf))
    return undo();
  syncFolder(dbfPath);
  return {true, {}};
}

}  // namespace tablorn
