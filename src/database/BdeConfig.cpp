// Table driver configuration in the program's settings store.
#include "BdeConfig.h"

#include <QDir>
#include <QFileInfo>

#include "platform/dbf/codepage.h"
#include "platform/widgets/registry.h"

// One file for the registry values and the driver configuration: the
// registry store's, so a test that points one at a scratch file moves both.
QString settingsStoreFile() { return ui::Registry::StoreFile(); }

void setSettingsStoreFile(const QString& iniPath) { ui::Registry::SetStoreFile(iniPath); }

std::unique_ptr<QSettings> openSettingsStore() {
  ui::Registry::EnsureStoreFile();
  return std::make_unique<QSettings>(settingsStoreFile(), QSettings::IniFormat);
}

QStringList defaultBdeConfigParams() {
  return {QStringLiteral("\\System\\INIT\\MAXFILEHANDLES=100"),
          QStringLiteral("\\DRIVERS\\DBASE\\INIT\\LANGDRIVER=db866ru0"),
          QStringLiteral("\\DRIVERS\\PARADOX\\INIT\\LANGDRIVER=ancyrr")};
}

QString TBdeConfig::StoreKey(const QString& path, const QString& name) {
  QStringList parts;
  for (const QString& p : QString(path).replace(u'/', u'\\').split(u'\\', Qt::SkipEmptyParts)) parts << p;
  parts << name;
  return QString::fromLatin1(kBdeConfigGroup) + u'/' + parts.join(u'/');
}

QString TBdeConfig::Value(const QString& path, const QString& name) {
  return openSettingsStore()->value(StoreKey(path, name)).toString();
}

bool TBdeConfig::SetParam(const QString& path, const QString& name, const QString& value) {
  // A name the store cannot hold is a failed write, as a bad node path is for
  // the driver: nothing is written.
  bool ok = !name.trimmed().isEmpty() && !name.contains(u'/');
  if (!store_) store_ = openSettingsStore();
  if (ok) {
    store_->setValue(StoreKey(path, name), value);
    if (SaveConfig) {
      store_->sync();
      ok = store_->status() == QSettings::NoError;
    }
  } else if (SaveConfig) {
    store_->sync();  // saved after a failed change too
  }
  return ok;
}

bool TBdeConfig::ApplyLanguageDriver() {
  const auto cp = dbf::codePageForLanguageDriver(Value(QStringLiteral("\\DRIVERS\\DBASE\\INIT\\"),
                                                       QStringLiteral("LANGDRIVER")));
  if (!cp) return false;
  dbf::setDefaultCodePage(*cp);
  return true;
}

bool TBdeConfig::Apply() {
  for (const QString& line : Params) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) {
      if (!SetParam(QString(), QString(), QString())) return false;
      continue;
    }
    const QString value = line.mid(eq + 1);
    const QString key = line.left(eq);
    const qsizetype slash = key.lastIndexOf(u'\\');
    const QString path = key.left(slash + 1);
    const QString name = key.mid(slash + 1);
    if (!SetParam(path, name, value)) return false;
  }
  if (store_) store_->sync();
  return true;
}
