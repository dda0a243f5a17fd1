#include "filechooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "registry.h"

namespace ui {

namespace {

FileAnswerer& answerer() {
  static FileAnswerer a;
  return a;
}

QString placeKey(const QString& place) { return QStringLiteral("Folders/") + place; }

}  // namespace

QString AnyCasePattern(const QString& pattern) {
  QString out;
  for (QChar c : pattern) {
    const QChar lo = c.toLower(), up = c.toUpper();
    out += lo == up ? QString(c) : QStringLiteral("[%1%2]").arg(lo, up);
  }
  return out;
}

QString FileFilter(const QString& label, const QStringList& patterns) {
  QStringList matching;
  for (const QString& p : patterns) matching << AnyCasePattern(p);
  // The dialog hides the last group in brackets (the letter classes) and
  // shows the rest: the name and the patterns as the user knows them.
  return QStringLiteral("%1 (%2) (%3)").arg(label, patterns.join(QStringLiteral(", ")), matching.join(u' '));
}

QString StartFolder(const FileRequest& request) {
  if (!request.place.isEmpty()) {
    const QString kept = UserSetting(placeKey(request.place)).toString();
    if (!kept.isEmpty() && QFileInfo(kept).isDir()) return kept;
  }
  return request.folder.isEmpty() ? QDir::currentPath() : request.folder;
}

QString ChooseFile(const FileRequest& request, QWidget* parent) {
  QString chosen;
  if (answerer()) {
    chosen = answerer()(request);
  } else {
    const QString start = StartFolder(request);
    QFileDialog d(parent, request.title, start);
    // Qt's own dialog: the same on every desktop, and translated with Qt.
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    d.setOption(QFileDialog::HideNameFilterDetails, true);
    switch (request.kind) {
      case FileRequest::Open:
        d.setFileMode(QFileDialog::ExistingFile);
        d.setAcceptMode(QFileDialog::AcceptOpen);
        d.setOption(QFileDialog::ReadOnly, true);
        break;
      case FileRequest::Save:
        d.setFileMode(QFileDialog::AnyFile);
        d.setAcceptMode(QFileDialog::AcceptSave);
        if (!request.defaultSuffix.isEmpty()) d.setDefaultSuffix(request.defaultSuffix);
        if (!request.proposedName.isEmpty()) d.selectFile(QDir(start).filePath(request.proposedName));
        break;
      case FileRequest::Folder:
        d.setFileMode(QFileDialog::Directory);
        d.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }
    if (request.kind != FileRequest::Folder && !request.filters.isEmpty()) d.setNameFilters(request.filters);
    if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()) chosen = d.selectedFiles().first();
  }
  if (chosen.isEmpty()) return {};
  chosen = QFileInfo(chosen).absoluteFilePath();
  if (!request.place.isEmpty())
    SetUserSetting(placeKey(request.place),
                   request.kind == FileRequest::Folder ? chosen : QFileInfo(chosen).absolutePath());
  return chosen;
}

void SetFileAnswerer(FileAnswerer a) { answerer() = std::move(a); }

ScriptedFiles::ScriptedFiles(std::vector<QString> answers)
    : answers_(answers.begin(), answers.end()), previous_(answerer()) {
  answerer() = [this](const FileRequest& r) {
    asked_.push_back(r);
    startedIn_ << StartFolder(r);
    if (answers_.empty()) return QString();
    QString a = answers_.front();
    answers_.pop_front();
    return a;
  };
}

ScriptedFiles::~ScriptedFiles() { answerer() = previous_; }

}  // namespace ui
