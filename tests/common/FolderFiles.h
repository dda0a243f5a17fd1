// The bytes of every file of a folder, to tell which files a step changed.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <map>

namespace harveltest {

// Every file of folder (not its subfolders), by name.
inline std::map<QString, QByteArray> filesOf(const QString& folder) {
  std::map<QString, QByteArray> out;
  for (const QFileInfo& i : QDir(folder).entryInfoList(QDir::Files)) {
    QFile file(i.absoluteFilePath());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << i.fileName().toStdString();
    out[i.fileName()] = file.readAll();
  }
  return out;
}

// The files of folder that are new or differ from before.
inline QStringList changedFiles(const QString& folder, const std::map<QString, QByteArray>& before) {
  QStringList out;
  for (const auto& [name, bytes] : filesOf(folder))
    if (!before.count(name) || before.at(name) != bytes) out << name;
  return out;
}

}  // namespace harveltest
