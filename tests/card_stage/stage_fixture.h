// A built data folder opened in the central data module, standing on the
// first stage of an adult round-the-clock card of the home territory that is
// discharged; cleanStage() puts card and stage into editing with values that
// pass every check of the stage editor, and tests break one thing at a time.
// MES.DBF gains codes whose first characters the kind-of-care rule reads.
#pragma once

#include "database/DataModul.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class StageFixture : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    fixture::TableRows mes;
    mes.columns = {"KOD", "NOZOLOG", "SROK", "KURACIA"};
    for (const char* kod : {"К0001", "K0001", "ДС001", "КС00000001", "КC00000001", "3000000000", "6001", "7001", "8001"})
      mes.add({QString::fromUtf8(kod), "I10-I25.2", 10, 2});
    ASSERT_TRUE(fixture::appendRows(QDir(dir.path()).filePath("MES.DBF"), mes).ok());
    data.ShowMessage = [this](const QString& m) { messages << m; };
    OpenDataFolder(data, dir.path());
    bool found = false;
    for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next()) {
      if (c("TIP_STAC")->AsInteger() == 1 && !data.MTL.IsEmpty() && c("OUT_STAC")->AsDate().isValid() &&
          c("POL_OBL")->AsString().trimmed() == QStringLiteral(HARVEL_HOME_TERRITORY)) {
        found = true;
        break;
      }
    }
    ASSERT_TRUE(found);
    data.MTL.First();
  }

  ds::Field* c(const char* name) { return data.Stacion.FieldByName(QString::fromLatin1(name)); }
  ds::Field* m(const char* name) { return data.MTL.FieldByName(QString::fromLatin1(name)); }
  QString file(const char* name) { return QDir(dir.path()).filePath(QString::fromLatin1(name)); }
  static QByteArray bytesOf(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
  }

  // Card and stage in editing, every check passed.
  void cleanStage() {
    const QDate in = c("IN_STAC")->AsDate(), out = c("OUT_STAC")->AsDate();
    data.Stacion.Edit();
    c("DR")->SetAsDate(in.addYears(-40));
    c("OPLAT")->SetAsInteger(1);
    data.MTL.Edit();
    m("START")->SetAsDate(in);
    m("END")->SetAsDate(out);
    m("STAC_DIAG")->SetAsString("I10");
    m("KOD_MES")->SetAsString(QString::fromUtf8("К0001"));
    for (const char* n : {"MES_ACC1", "MES_ACC2", "MES_ACC3", "ACCOMP1", "ACCOMP2", "ACCOMP3"}) m(n)->SetAsString("");
    for (const char* n : {"ACCOMP_L1", "ACCOMP_L2", "ACCOMP_L3", "INTENSIV", "INTERRUPT", "REANIM", "APPEND", "APP_KD"})
      m(n)->SetAsInteger(0);
    for (const char* n : {"KURACIA", "STAN_OBSL", "STAN_LECEN", "KACH_MES", "RES_LECHEN", "ISHOD_LECE", "OPLAT"})
      m(n)->SetAsInteger(1);
    m("PROFILE")->SetAsInteger(1);
    m("VR_FIO")->SetAsString(QString::fromUtf8("Петров"));
    m("VR_SPEC")->SetAsString("27");
  }

  QTemporaryDir dir;
  TData data;
  QStringList messages;
};
