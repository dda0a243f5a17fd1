// Shared set-up of the certificate tests: one QApplication for the process
// and the demo expertise database made once per test process in a folder of
// its own.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "database/BdeConfig.h"
#include "database/ExpertiseDemo.h"

namespace costtest {

inline void app() {
  static int argc = 1;
  static char name[] = "cost_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
  }
}

// The demo expertise database of this process (made at the first call); the
// settings store lies beside it. Empty, with a failure noted, when it cannot
// be made.
inline QString demoExpertise() {
  static QTemporaryDir* dir = nullptr;
  static QString path;
  if (!dir) {
    app();
    dir = new QTemporaryDir();
    setSettingsStoreFile(dir->filePath(QStringLiteral("settings/harvel.ini")));
    QString error;
    const QString fdb = dir->filePath(QStringLiteral("expert.fdb"));
    if (createExpertiseDemo(fdb, &error))
      path = fdb;
    else
      ADD_FAILURE() << error.toStdString();
  }
  return path;
}

}  // namespace costtest
