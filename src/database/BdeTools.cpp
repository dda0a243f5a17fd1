// Index regeneration of a list of tables through the table layer's production index.
#include "BdeTools.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>

#include "platform/dataset/errors.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"

namespace {

// Shows the wait cursor for the life of the object, when there is a screen.
class WaitCursor {
 public:
  // The cursor is set only when the application is a QGuiApplication, so a run without a screen
  // never touches it.
  explicit WaitCursor(bool on) : on_(on && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (on_) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  }
  ~WaitCursor() {
    if (on_) QGuiApplication::restoreOverrideCursor();
  }
  // Copying is barred so that the cursor is restored exactly once.
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool on_;
};

// 1 is added so that every failed status gives a non-zero code, even a status whose own code is 0.
int codeOf(const dbf::Status& st) { return st.ok() ? 0 : 1 + int(st.code()); }

}  // namespace

QStringList cardDatabaseIndexedTables() {
  return {QStringLiteral("Death.DBF"),
          QStringLiteral("Operat.DBF"),
          QStringLiteral("stacion.DBF"),
          QStringLiteral("ToDay.DBF"),
          QStringLiteral("MTL.dbf"),
          QStringLiteral("ONCO_DECLINE.DBF"),
          QStringLiteral("ONCO_DIAGNOSTIC.DBF"),
          QStringLiteral("ONCO_DIRECTION.DBF"),
          QStringLiteral("ONCOLOGY.DBF")};
}

void TBdeTools::SetDatabaseName(const QString& folder) {
  // The same folder returns early and keeps a TableNames the caller set; a new folder replaces it
  // with every .dbf file there, sorted by name ignoring case.
  if (folder == databaseName_) return;
  databaseName_ = folder;
  const QString dir = dbf::resolvePath(folder.isEmpty() ? QStringLiteral(".") : folder, QString());
  const QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
  TableNames.clear();
  for (const QString& f : files)
    if (f.endsWith(QStringLiteral(".dbf"), Qt::CaseInsensitive)) TableNames << f;
}

int TBdeTools::RegenerateTable(const QString& path, QString* error) {
  dbf::OpenOptions opts;
  opts.exclusive = true;
  auto table = dbf::openShared(path, opts);
  // A table that cannot be opened exclusively raises an error instead of returning a code.
  if (!table.ok()) throw ds::EDatabaseError(table.status().message());
  dbf::ProductionIndex* ix = dbf::ProductionIndex::of(*table.value());
  if (!ix) return 0;  // no maintained index: nothing to rebuild
  dbf::Status st = ix->regenerate();
  // The table is flushed only after a successful rebuild, and its status becomes the result.
  if (st.ok()) st = table.value()->flush();
  if (!st.ok() && error) *error = st.message();
  return codeOf(st);
}

int TBdeTools::processTable(const QString& path, bool rebuild) {
  // A hook, when set, replaces all of the processing, including the opening check.
  if (ProcessTableFn) return ProcessTableFn(path, rebuild);
  if (rebuild) {
    QString error;
    const int code = RegenerateTable(path, &error);
    if (code != 0) lastError_ = error;
    return code;
  }
  // Opened and closed as the others, so a table that cannot be opened still
  // says so, but no longer rebuilt once one has failed.
  dbf::OpenOptions opts;
  opts.exclusive = true;
  auto table = dbf::openShared(path, opts);
  if (!table.ok()) throw ds::EDatabaseError(table.status().message());
  return 0;
}

bool TBdeTools::Regenerate() {
  WaitCursor cursor(HourGlass);
  lastError_.clear();
  bool result = true;
  const QString folder =
      dbf::resolvePath(databaseName_.isEmpty() ? QStringLiteral(".") : databaseName_, QString());
  for (const QString& name : QStringList(TableNames)) {
    if (OnProcess) OnProcess(this, name);
    const QString path = dbf::resolvePath(name, folder);
    // result is passed as rebuild, so once one table has failed the rest are only opened and
    // closed.
    const int code = processTable(path, result);
    if (result) result = code == 0;
    // Without BreakOnError the loop goes on after a failure and still reports false at the end.
    if (!result && BreakOnError) break;
  }
  return result;
}
