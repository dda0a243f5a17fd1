/*
 * Maps a Registry object's root, key path and value name onto one flat INI key in the "Registry"
 * group, escaping separators so QSettings keeps the whole path in one key. Each operation opens a
 * fresh QSettings on the store file, after EnsureStoreFile has made the folder and file with
 * owner-only permissions. OpenKey only remembers the normalised key; reads come back empty and
 * writes fail until it has been called.
 */
#include "registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace ui {

namespace {

QString& storeOverride() {
  static QString p;
  return p;
}

QString normalizeKey(const QString& key) {
  // E.g. "/Control Panel/International/" becomes "Control Panel\International": separators unified
  // and empty pieces dropped.
  QStringList parts = QString(key).replace('/', '\\').split('\\', Qt::SkipEmptyParts);
  return parts.join('\\');
}

// QSettings treats '/' and '\' as group separators; keys are stored escaped.
QString settingsKey(const QString& fullName) {
  QString k = fullName;
  // '%' is escaped first so the %5C and %2F made next are not escaped again; e.g. "A\B/C%" becomes
  // "Registry/A%5CB%2FC%25".
  k.replace('%', QStringLiteral("%25"))
      .replace('\\', QStringLiteral("%5C"))
      .replace('/', QStringLiteral("%2F"));
  return QStringLiteral("Registry/") + k;
}

QSettings store() {
  Registry::EnsureStoreFile();
  return QSettings(Registry::StoreFile(), QSettings::IniFormat);
}

const char* rootName(Registry::Root r) {
  return r == Registry::HKEY_CURRENT_USER ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

}  // namespace

QString Registry::StoreFile() {
  if (!storeOverride().isEmpty()) return storeOverride();
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/harvel/harvel.ini");
}

void Registry::SetStoreFile(const QString& path) { storeOverride() = path; }

void Registry::EnsureStoreFile() {
  const QString file = StoreFile();
  const QString folder = QFileInfo(file).absolutePath();
  if (!QFileInfo::exists(folder)) {
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner;
  if (!QFileInfo::exists(file)) {
    // Created private before the first value goes in; the settings layer
    // keeps a file's permissions when it writes it anew.
    const QByteArray native = QFile::encodeName(file);
    // O_EXCL fails when the file has appeared meanwhile and O_NOFOLLOW refuses a symbolic link, so
    // an existing file is never truncated or followed.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return;
  }
  // Any permission beyond read and write for owner or user resets the file to owner read and
  // write.
  if (QFile::permissions(file) & ~(own | QFile::ReadUser | QFile::WriteUser)) QFile::setPermissions(file, own);
}

QString Registry::fullKey(const QString& key) const {
  QString k = normalizeKey(key);
  return QString::fromLatin1(rootName(RootKey)) + (k.isEmpty() ? QString() : '\\' + k);
}

bool Registry::KeyExists(const QString& key) const {
  const QString prefix = fullKey(key) + '\\';
  auto s = store();
  s.beginGroup(QStringLiteral("Registry"));
  for (QString k : s.childKeys()) {
    // Undoes settingsKey's escaping with %25 last, so a stored "%255C" comes back as "%5C" and not
    // as "\".
    k.replace(QStringLiteral("%5C"), QStringLiteral("\\"))
        .replace(QStringLiteral("%2F"), QStringLiteral("/"))
        .replace(QStringLiteral("%25"), QStringLiteral("%"));
    // The trailing separator keeps "Software\A" from matching values under "Software\AB"; a key
    // exists only when some value is stored beneath it, compared without regard to case.
    if (k.startsWith(prefix, Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool Registry::OpenKey(const QString& key, bool canCreate) {
  if (!canCreate && !KeyExists(key)) return false;
  key_ = normalizeKey(key);
  open_ = true;
  return true;
}

bool Registry::ValueExists(const QString& name) const {
  if (!open_) return false;
  return store().contains(settingsKey(fullKey(key_) + '\\' + name));
}

QString Registry::ReadString(const QString& name) const {
  if (!open_) return {};
  return store().value(settingsKey(fullKey(key_) + '\\' + name)).toString();
}

bool Registry::WriteString(const QString& name, const QString& value) {
  if (!open_) return false;
  auto s = store();
  s.setValue(settingsKey(fullKey(key_) + '\\' + name), value);
  s.sync();
  return s.status() == QSettings::NoError;
}

QVariant UserSetting(const QString& key, const QVariant& fallback) { return store().value(key, fallback); }

void SetUserSetting(const QString& key, const QVariant& value) {
  auto s = store();
  s.setValue(key, value);
  s.sync();
}

}  // namespace ui
