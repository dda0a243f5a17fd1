#include "filechooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>
#include <QIdentityProxyModel>
#include <QLocale>

#include "registry.h"

namespace ui {

namespace {

FileAnswerer& answerer() {
  static FileAnswerer a;
  return a;
}

QString placeKey(const QString& place) { return QStringLiteral("Folders/") + place; }

// The date column of QFileSystemModel (name, size, kind, date of change).
constexpr int kChangedColumn = 3;

// The dialog's file list as Qt's model has it, with the kind, the size and
// the date of change written in Russian.
class RussianFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (!files || role != Qt::DisplayRole || index.column() < kSize || index.column() > kChanged)
      return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    const QFileInfo info = files->fileInfo(source);
    switch (index.column()) {
      case kSize:
        return info.isDir() ? QString() : sizeText(info.size());
      case kKind:
        if (info.isDir()) return QStringLiteral("Папка");
        return info.suffix().isEmpty() ? QStringLiteral("Файл") : QStringLiteral("Файл ") + info.suffix().toUpper();
      default:
        return files->lastModified(source).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
    }
  }

  // "512 байт", "12,4 КБ", "3,0 МБ": Qt's own units come from its
  // translation, which may be missing.
  static QString sizeText(qint64 size) {
    if (size < 1024) return QStringLiteral("%1 байт").arg(size);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    double v = double(size) / 1024;
    for (const char* unit : {"КБ", "МБ", "ГБ"}) {
      if (v < 1024 || qstrcmp(unit, "ГБ") == 0) return russian.toString(v, 'f', 1) + u' ' + QString::fromUtf8(unit);
      v /= 1024;
    }
    return {};
  }

 private:
  static constexpr int kSize = 1, kKind = 2, kChanged = kChangedColumn;
};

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

QString SaveFilter(const QString& filter) {
  // "label (PATTERNS) (classes)" -> "label (PATTERNS) (PATTERNS)": the name
  // the dialog shows stays, the extension it gives is the written one.
  const qsizetype last = filter.lastIndexOf(QStringLiteral(" ("));
  const qsizetype shown = last > 0 ? filter.lastIndexOf(QStringLiteral(" ("), last - 1) : -1;
  if (shown < 0) return filter;
  const QString patterns = filter.mid(shown + 1, last - shown - 1);
  return filter.left(last) + u' ' + patterns;
}

QString StartFolder(const FileRequest& request) {
  if (!request.place.isEmpty()) {
    const QString kept = UserSetting(placeKey(request.place)).toString();
    if (!kept.isEmpty() && QFileInfo(kept).isDir()) return kept;
  }
  return request.folder.isEmpty() ? QDir::currentPath() : request.folder;
}

void ShowFileColumnsInRussian(QFileDialog& dialog) {
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setProxyModel(new RussianFileColumns(&dialog));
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
    ShowFileColumnsInRussian(d);
    switch (request.kind) {
      case FileRequest::Open:
        d.setFileMode(QFileDialog::ExistingFile);
        d.setAcceptMode(QFileDialog::AcceptOpen);
        d.setOption(QFileDialog::ReadOnly, true);
        break;
      case FileRequest::Save: {
        d.setFileMode(QFileDialog::AnyFile);
        d.setAcceptMode(QFileDialog::AcceptSave);
        if (!request.defaultSuffix.isEmpty()) d.setDefaultSuffix(request.defaultSuffix);
        // A save dialog gives the proposed name the filter's extension: the
        // patterns as written ("*.xlsx"), not the letter classes that find
        // a file in any case ("Form_108.[xX][lL][sS][xX]").
        QStringList filters;
        for (const QString& f : request.filters) filters << SaveFilter(f);
        if (!filters.isEmpty()) d.setNameFilters(filters);
        if (!request.proposedName.isEmpty()) d.selectFile(QDir(start).filePath(request.proposedName));
        break;
      }
      case FileRequest::Folder:
        d.setFileMode(QFileDialog::Directory);
        d.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }
    if (request.kind == FileRequest::Open && !request.filters.isEmpty()) d.setNameFilters(request.filters);
    // Room for the list's columns, the size, kind and date of change whole.
    d.resize(d.sizeHint().expandedTo(QSize(900, 520)));
    if (auto* list = d.findChild<QTreeView*>(QStringLiteral("treeView")))
      for (int column = 1; column <= kChangedColumn; ++column)
        list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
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
