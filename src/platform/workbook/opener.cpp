#include "opener.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>

#include "workbook.h"

namespace workbook {

namespace {

bool desktopOpen(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

DocumentOpener& current() {
  static DocumentOpener opener = desktopOpen;
  return opener;
}

}  // namespace

DocumentOpener setDocumentOpener(DocumentOpener opener) {
  DocumentOpener previous = current();
  current() = opener ? std::move(opener) : DocumentOpener(desktopOpen);
  return previous;
}

bool openDocument(const QString& path) { return current()(path); }

QString saveAndOpen(const Workbook& book, const QString& baseName, const QString& folder) {
  const QDir dir(folder.isEmpty() ? QDir::tempPath() : folder);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
  QString path = dir.filePath(baseName + QLatin1Char('_') + stamp + QStringLiteral(".xlsx"));
  for (int n = 2; QFile::exists(path); ++n)
    path = dir.filePath(baseName + QLatin1Char('_') + stamp + QStringLiteral("_%1.xlsx").arg(n));
  book.save(path);
  if (!openDocument(path))
    throw WorkbookError(
        QStringLiteral("Книга «%1» сохранена, но не открылась: на компьютере нет программы для файлов "
                       ".xlsx. Откройте файл вручную или установите такую программу.")
            .arg(path));
  return path;
}

}  // namespace workbook
