// The registry of the workstation, as a small settings store.
//
// The program writes two registry values at start (the user's short date
// format and the machine's "Path" of the program). Here they go into the
// program's settings store, an INI file in the user's configuration folder
// ("harvel/harvel.ini" under the generic configuration location; the table
// driver's configuration lives in the same file, section "BDE"). Key names
// are kept as the program writes them: root, key path and value name, e.g.
//   [Registry]
//   HKEY_CURRENT_USER\Control Panel\International\sShortDate=dd.MM.yyyy
// Registry works like the class library's registry object: choose RootKey,
// OpenKey (creating it when asked), then read and write values; a value
// written is in the file when the call returns. Tests point the store at a
// scratch file with SetStoreFile.
#pragma once

#include <QString>
#include <QVariant>

namespace ui {

class Registry {
 public:
  enum Root { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

  Root RootKey = HKEY_CURRENT_USER;
  // Opens key ("\Control Panel\International\" or "Software\ZORV_PROGRAM\harvel");
  // false when it does not exist and canCreate is false.
  bool OpenKey(const QString& key, bool canCreate);
  void CloseKey() {
    key_.clear();
    open_ = false;
  }
  bool KeyExists(const QString& key) const;
  bool ValueExists(const QString& name) const;
  QString ReadString(const QString& name) const;  // empty when absent
  // Writes name=value under the open key; false when no key is open or the file cannot be written.
  bool WriteString(const QString& name, const QString& value);

  static QString StoreFile();
  static void SetStoreFile(const QString& path);  // empty: back to the default
  // Makes the store's folder and an empty store file when they are missing,
  // readable and writable by the user only (0700 and 0600): the store may
  // hold the expertise database's password. A store left readable by others
  // by an earlier version is made private too. Every opener of the store
  // calls it first.
  static void EnsureStoreFile();

 private:
  QString fullKey(const QString& key) const;
  QString key_;
  bool open_ = false;
};

// The program's own values in the same store, outside the registry's
// section: "Windows/OpenForm" (the main window's place), "Folders/..." (the
// folder a file dialog was used in last). A missing value reads as
// fallback; a store that cannot be written loses the value in silence.
QVariant UserSetting(const QString& key, const QVariant& fallback = {});
void SetUserSetting(const QString& key, const QVariant& value);

}  // namespace ui
