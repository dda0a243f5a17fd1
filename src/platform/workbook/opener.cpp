#include "opener.h"

#include <QDesktopServices>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace workbook {

namespace {

// The desktop's opener (xdg-open) starts whether or not any program takes
// the file's type, and says nothing when none does: ask the desktop's list
// of default programs first, where there is one.
bool desktopHasProgramFor(const QString& path) {
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (xdgMime.isEmpty()) return true;  // no list to ask: let the opener try
  const QString type = QMimeDatabase().mimeTypeForFile(path).name();
  QProcess p;
  p.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), type});
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished();
    return true;
  }
  return !p.readAllStandardOutput().trimmed().isEmpty();
}

bool desktopOpen(const QString& path) {
  return desktopHasProgramFor(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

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

}  // namespace workbook
