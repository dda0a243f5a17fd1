// One Table object per file within the process.
#include "table.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <memory>

namespace dbf {
namespace {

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

}  // namespace

Result<std::shared_ptr<Table>> openShared(const QString& path, const OpenOptions& opts) {
  const QFileInfo fi(path);
  const QString key = fi.exists() ? fi.canonicalFilePath() : fi.absoluteFilePath();
  QMutexLocker lock(&registryMutex());
  auto it = registry().find(key);
  if (it != registry().end()) {
    if (auto t = it->table.lock()) {
      if (opts.exclusive)
        return Status::Locked(path, QStringLiteral("the table is already open in this program; exclusive use is not possible"));
      if (it->readOnly && !opts.readOnly)
        return Status::Locked(path, QStringLiteral("the table is already open read-only in this program"));
      return t;
    }
    registry().erase(it);
  }
  auto opened = Table::open(path, opts);
  if (!opened.ok()) return opened.status();
  std::shared_ptr<Table> t(std::move(opened.value()));
  registry().insert(key, Entry{t, opts.readOnly, opts.exclusive});
  return t;
}

}  // namespace dbf
