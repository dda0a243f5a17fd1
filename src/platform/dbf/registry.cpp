// One Table object per file within the process.
#include "table.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <memory>

namespace dbf {
namespace {

// One registry entry per file key, with the open mode of the object it names; the weak pointer
// keeps no table open, so the entry goes stale once its last owner lets go.
struct Entry {
  std::weak_ptr<Table> table;
  bool readOnly = false;
  bool exclusive = false;
};

QMutex& registryMutex() {
  static QMutex m;
  return m;
}
QHash<QString, Entry>& registry() {
  static QHash<QString, Entry> r;
  return r;
}

// Tables kept open for the next openShared (keepShared), by the same key.
QMutex& keptMutex() {
  static QMutex m;
  return m;
}
QHash<QString, std::shared_ptr<Table>>& kept() {
  static QHash<QString, std::shared_ptr<Table>> k;
  return k;
}

// An existing file is keyed by its canonical path so different spellings of it share one object; a
// not-yet-existing file has no canonical path, so its absolute path is used.
QString keyOf(const QString& path) {
  const QFileInfo fi(path);
  return fi.exists() ? fi.canonicalFilePath() : fi.absoluteFilePath();
}

}  // namespace

// Only shared read-write tables are kept; if the file already has a live object, this one is
// destroyed on return instead of replacing it.
void keepShared(std::unique_ptr<Table> table) {
  if (!table || table->exclusive() || table->readOnly()) return;
  const QString key = keyOf(table->path());
  std::shared_ptr<Table> t(std::move(table));
  {
    QMutexLocker lock(&registryMutex());
    auto it = registry().find(key);
    if (it != registry().end() && !it->table.expired()) return;  // the file has its object: this one goes
    registry().insert(key, Entry{t, false, false});
  }
  QMutexLocker lock(&keptMutex());
  kept().insert(key, std::move(t));
}

void releaseKeptTables() {
  QHash<QString, std::shared_ptr<Table>> gone;
  {
    QMutexLocker lock(&keptMutex());
    // Swapping empties the keep list under the lock, while the tables close when the local copy
    // goes out of scope.
    gone.swap(kept());
  }
  // The tables close here, outside the lock.
}

void releaseKeptTable(const QString& path) {
  std::shared_ptr<Table> gone;
  QMutexLocker lock(&keptMutex());
  if (kept().isEmpty()) return;
  gone = kept().take(keyOf(path));
  lock.unlock();
}

Result<std::shared_ptr<Table>> openShared(const QString& path, const OpenOptions& opts) {
  // The kept reference is dropped first so that it alone cannot turn an exclusive open into
  // Locked.
  if (opts.exclusive) releaseKeptTable(path);
  const QString key = keyOf(path);
  QMutexLocker lock(&registryMutex());
  auto it = registry().find(key);
  if (it != registry().end()) {
    if (auto t = it->table.lock()) {
      if (opts.exclusive)
        return Status::Locked(path, QStringLiteral("the table is already open in this program; exclusive use is not possible"));
      // A read-write object may serve a read-only request, but not the reverse.
      if (it->readOnly && !opts.readOnly)
        return Status::Locked(path, QStringLiteral("the table is already open read-only in this program"));
      return t;
    }
    registry().erase(it);
  }
  // Opening under the registry lock stops two threads from creating two objects for one file.
  auto opened = Table::open(path, opts);
  if (!opened.ok()) return opened.status();
  std::shared_ptr<Table> t(std::move(opened.value()));
  registry().insert(key, Entry{t, opts.readOnly, opts.exclusive});
  return t;
}

}  // namespace dbf
