// The built data folder the data module's tests start from: built once per
// test program and copied for each test, since tests change it.
#pragma once

#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace datamoduletest {

// Copies a folder tree.
inline bool copyTree(const QString& from, const QString& to) {
  QDir src(from);
  if (!QDir().mkpath(to)) return false;
  for (const QFileInfo& e : src.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const QString dest = QDir(to).filePath(e.fileName());
    if (e.isDir() ? !copyTree(e.filePath(), dest) : !QFile::copy(e.filePath(), dest)) return false;
  }
  return true;
}

inline QString templateFolder() {
  static QTemporaryDir dir;
  static const bool built = [] {
    auto s = fixture::buildDataFolder(dir.path(), fixture::BuildOptions{});
    EXPECT_TRUE(s.ok()) << s.message().toStdString();
    return s.ok();
  }();
  (void)built;
  return dir.path();
}

}  // namespace datamoduletest
