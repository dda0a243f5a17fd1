// The main window's routines of the handbooks (the text, keyboard and date
// routines every window calls are in common/FrameRoutines.cpp).
#include "app/Start.h"

#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Resolves the name against baseDir through dbf::resolvePath and answers true only when it exists
// and is a regular file, so a folder of that name does not count.
bool isFile(const QString& name, const QString& baseDir) {
  bool exists = false;
  const QString path = dbf::resolvePath(name, baseDir, &exists);
  return exists && QFileInfo(path).isFile();
}

// The counterpart of isFile: true only when the resolved name exists and is a directory.
bool isFolder(const QString& name, const QString& baseDir) {
  bool exists = false;
  const QString path = dbf::resolvePath(name, baseDir, &exists);
  return exists && QFileInfo(path).isDir();
}

}  // namespace

// Example: Path "C:\sprav;D:" and Id "mkb.dbf" try "mkb.dbf" itself, then "C:\sprav\mkb.dbf" with
// a separator added, then "D:mkb.dbf" joined directly. Last comes the whole untrimmed Path text
// followed by Id, as a folder.
bool TOpenForm::SpravPresent(const InitRow& row, const QString& currentFolder) {
  const QString id = row.Id.trimmed();
  if (id.isEmpty()) return false;
  // The path search: the name as it stands (relative to the current folder),
  // then each folder of the list with a separator put in between.
  if (isFile(id, currentFolder)) return true;
  // Empty parts are dropped, so "a;;b" or a trailing ";" never tries a bare "\" + Id.
  const QStringList folders = row.Path.split(u';', Qt::SkipEmptyParts);
  for (const QString& folder : folders) {
    const bool joined = folder.endsWith(u':') || folder.endsWith(u'\\') || folder.endsWith(u'/');
    if (isFile(joined ? folder + id : folder + u'\\' + id, currentFolder)) return true;
  }
  // Folder handbooks (the oncology ones) are named by PATH and ID together.
  return isFolder(row.Path + id, currentFolder);
}

// Keeps going after the first missing handbook instead of stopping there. Rows whose Select is not
// 1 are ignored, and an empty list gives true.
bool TOpenForm::DetectSprav(const QList<InitRow>& rows, const QString& currentFolder) {
  bool all = true;
  for (const InitRow& row : rows)
    if (row.Select == 1 && !SpravPresent(row, currentFolder)) all = false;
  return all;
}

// A missing Init.dbf, a failed open, an absent SELECT, ID or PATH field, or any failed read all
// answer false.
bool TOpenForm::DetectSprav(const QString& folder) {
  bool exists = false;
  const QString path = dbf::resolvePath(QStringLiteral("Init.dbf"), folder, &exists);
  if (!exists) return false;
  dbf::OpenOptions opts;
  opts.readOnly = true;
  auto table = dbf::openShared(path, opts);
  if (!table.ok()) return false;
  dbf::Table& t = **table;
  const int fSelect = findField(t.fields(), u"SELECT");
  const int fId = findField(t.fields(), u"ID");
  const int fPath = findField(t.fields(), u"PATH");
  if (fSelect < 0 || fId < 0 || fPath < 0) return false;
  QList<InitRow> rows;
  dbf::Record rec = t.blankRecord();
  // Record numbers start at 1. Deleted records are skipped, and a SELECT that holds no integer
  // counts as 0.
  for (uint32_t n = 1; n <= t.recordCount(); ++n) {
    if (!t.read(n, rec).ok()) return false;
    if (rec.deleted()) continue;
    rows.append({int(rec.integer(fSelect).value_or(0)), rec.text(fId), rec.text(fPath)});
  }
  return DetectSprav(rows, folder);
}

// Only the first character of the trimmed MES code or level decides the mark, so "512" gives
// "(к)". A first digit other than 3, 4 or 5 appends nothing and does not fall back to the next
// source.
bool TOpenForm::license(QString& text, const QString& mesCode, const QString& level,
                        const QString& hospitalName) {
  auto markOf = [](QChar digit) -> QString {
    switch (digit.unicode()) {
      case u'3': return QStringLiteral("(р)");
      case u'4': return QStringLiteral("(г)");
      case u'5': return QStringLiteral("(к)");
      default: return {};
    }
  };
  const QString mes = mesCode.trimmed();
  const QString lvl = level.trimmed();
  QString mark;
  if (!mes.isEmpty())
    mark = markOf(mes.at(0));
  else if (!lvl.isEmpty())
    mark = markOf(lvl.at(0));
  else {
    // The name is upper-cased first, so "Обл" matches. "ЦРБ" is tested before "ОБЛ".
    const QString name = dbf::upperRu(hospitalName);
    mark = name.contains(QStringLiteral("ЦРБ"))   ? QStringLiteral("(р)")
           : name.contains(QStringLiteral("ОБЛ")) ? QStringLiteral("(к)")
                                                  : QStringLiteral("(г)");
  }
  text += mark;
  return false;
}

double TOpenForm::Stoim(QString& text) {
  text = QStringLiteral(" не оплачивается (превышение даты лицензии или диагноз не оплачивается)");
  return 0.0;
}

double TOpenForm::cost(QString& text) {
  text.clear();
  return 0.0;
}
