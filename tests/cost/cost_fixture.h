// Shared set-up of the certificate tests: one QApplication for the process
// and the demo expertise database made once per test process in a folder of
// its own.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "database/BdeConfig.h"
#include "database/ExpertiseDemo.h"
#include "reports/StagePricing.h"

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

// An adult man's 24-hour stay from 4 to 14 March 2024, stage 1 of 1,
// standard completed, MES 30301 (level 2, profile group 3), hypertension.
inline reports::StageInput roundTheClock() {
  reports::StageInput in;
  in.card.id = 7;
  in.card.tipStac = 1;
  in.card.pol = 1;
  in.card.dr = QDate(1970, 5, 10);
  in.card.inStac = QDate(2024, 3, 4);
  in.card.outStac = QDate(2024, 3, 14);
  in.card.family = QString::fromUtf8("Иванов");
  in.card.name = QString::fromUtf8("Иван");
  in.card.father = QString::fromUtf8("Иванович");
  in.stage.nomMtl = 1;
  in.stage.start = QDate(2024, 3, 4);
  in.stage.end = QDate(2024, 3, 14);
  in.stage.kodMes = QStringLiteral("30301");
  in.stage.profile = 3;
  in.stage.stanLecen = 1;
  in.stage.stanObsl = 1;
  in.stage.oplat = 1;
  in.stage.stacDiag = QStringLiteral("I10");
  in.lastNomMtl = 1;
  return in;
}

// The same patient in the day hospital of a polyclinic (MES 20301).
inline reports::StageInput dayHospital() {
  reports::StageInput in = roundTheClock();
  in.card.tipStac = 2;
  in.stage.kodMes = QStringLiteral("20301");
  return in;
}

}  // namespace costtest
