// The table driver's configuration, written at every start.
//
// The program keeps a few values in the persistent configuration of its table
// driver: the code page in which the dBASE tables are read (language driver
// "db866ru0", Russian DOS 866) and the number of file handles. Here that
// configuration is a section of the program's settings store, an INI file in
// the user's configuration folder:
//
//   [BDE]
//   System\INIT\MAXFILEHANDLES=100
//   DRIVERS\DBASE\INIT\LANGDRIVER=db866ru0
//   DRIVERS\PARADOX\INIT\LANGDRIVER=ancyrr
//
// so the table layer finds the dBASE language driver under the key
// "BDE/DRIVERS/DBASE/INIT/LANGDRIVER" of settingsStoreFile().
//
// TBdeConfig::Apply() writes every line of Params ("\PATH\NAME=value"): the
// value is the text after the first "=", the name the text after the last
// backslash before it. It stops at the first line that cannot be written and
// returns false; the store keeps what was written before.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

// The settings store: the INI file that stands in for the registry and the
// table driver's configuration (the file of ui::Registry, section "BDE" here;
// the expertise login in section "ExpertBase"). Tests point it at a scratch
// file.
QString settingsStoreFile();
void setSettingsStoreFile(const QString& iniPath);  // empty: back to the default
std::unique_ptr<QSettings> openSettingsStore();

// Section of the store that holds the table driver's configuration.
inline constexpr const char* kBdeConfigGroup = "BDE";

class TBdeConfig {
 public:
  QStringList Params;
  bool SaveConfig = true;  // save the store after each value written

  bool Apply();
  bool SetParam(const QString& path, const QString& name, const QString& value);

  // The store key of a configuration path and name:
  // ("\DRIVERS\DBASE\INIT\", "LANGDRIVER") -> "BDE/DRIVERS/DBASE/INIT/LANGDRIVER".
  static QString StoreKey(const QString& path, const QString& name);
  // Reads a value back (empty when absent).
  static QString Value(const QString& path, const QString& name);

  // Hands the configured dBASE language driver to the table layer as the
  // code page of tables whose header names none. An unknown or missing
  // driver leaves the table layer as it is; returns whether one was taken.
  static bool ApplyLanguageDriver();

 private:
  std::unique_ptr<QSettings> store_;
};

// The values the central data module writes at every start, in order.
QStringList defaultBdeConfigParams();
