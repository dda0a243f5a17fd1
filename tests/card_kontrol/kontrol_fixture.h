// A built data folder opened in the central data module, with a card of
// round-the-clock care put into editing in a state that passes every
// validation rule (the clean card); tests break one thing at a time.
#pragma once

#include "database/DataModul.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class KontrolFixture : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    // MES codes whose first characters the kind-of-care rule reads.
    fixture::TableRows mes;
    mes.columns = {"KOD", "NOZOLOG", "SROK", "KURACIA"};
    for (const char* kod : {"К0001", "ДС001", "9С001"}) mes.add({QString::fromUtf8(kod), "I10-I25.2", 10, 2});
    ASSERT_TRUE(fixture::appendRows(QDir(dir.path()).filePath("MES.DBF"), mes).ok());
    prepareFolder();
    data.ShowMessage = [this](const QString& m) { messages << m; };
    OpenDataFolder(data, dir.path());
  }
  // The built folder changed before the data module opens it.
  virtual void prepareFolder() {}

  ds::Field* f(const char* name) { return data.Stacion.FieldByName(QString::fromLatin1(name)); }
  QString file(const char* name) { return QDir(dir.path()).filePath(QString::fromLatin1(name)); }
  static QByteArray bytesOf(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
  }

  // Goes to the first round-the-clock card with stages and without a
  // representative and puts it into editing with values that pass every rule.
  void cleanCard() {
    data.Stacion.CheckBrowseMode();
    bool found = false;
    for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next())
      if (f("TIP_STAC")->AsInteger() == 1 && !data.MTL.IsEmpty() && data.Parents.IsEmpty()) {
        found = true;
        break;
      }
    ASSERT_TRUE(found);
    data.MTL.First();
    const QDate start = data.MTL.rowValue(0, data.MTL.FieldByName("START")).toDate();
    const QDate end = data.MTL.rowValue(data.MTL.rowCount() - 1, data.MTL.FieldByName("END")).toDate();
    ASSERT_TRUE(start.isValid() && end.isValid());
    if (data.MTL.FieldByName("OPLAT")->AsInteger() == 6) {
      data.MTL.Edit();
      data.MTL.FieldByName("OPLAT")->SetAsInteger(1);
      data.MTL.Post();
    }
    data.Stacion.Edit();
    f("DOKUMENT")->SetAsInteger(14);
    f("FAMILY")->SetAsString(QString::fromUtf8("Проверкин"));
    f("NAME")->SetAsString(QString::fromUtf8("Иван"));
    f("IN_STAC")->SetAsDate(start);
    f("OUT_STAC")->SetAsDate(end);
    f("DR")->SetAsDate(start.addYears(-40));
    f("RAION")->SetAsString(QString::fromUtf8("Центральный"));
    f("PUNCT")->SetAsString(QString::fromUtf8("Новосибирск"));
    f("OPLAT")->SetAsInteger(1);
    f("POLIS")->SetAsString(QStringLiteral(HARVEL_HOME_TERRITORY).left(2) + "02");
    f("POL_OBL")->SetAsString(QStringLiteral(HARVEL_HOME_TERRITORY));
    f("OBL")->SetAsString(QStringLiteral(HARVEL_HOME_TERRITORY));
    f("SOCIUM")->SetAsString("01");
    f("KATEGOR")->SetAsInteger(5);
    f("POL")->SetAsInteger(1);
    f("PROFILE")->SetAsInteger(5);
    f("OTDELENIE")->SetAsInteger(3);
    f("RW_RESULT")->SetAsInteger(2);
    f("AIDS_RESUL")->SetAsInteger(2);
    f("NOMIB")->SetAsInteger(777777);
    f("NUM_KARTA")->SetAsInteger(1);
    f("STAC_DIAG")->SetAsString("I10");
    f("KOD_MES")->SetAsString("30101");
    for (const char* n : {"MES_ACC1", "MES_ACC2", "MES_ACC3", "ACCOMP1", "ACCOMP2", "ACCOMP3"}) f(n)->SetAsString("");
    for (const char* n : {"ACCOMP_L1", "ACCOMP_L2", "ACCOMP_L3", "TRAVMA"}) f(n)->SetAsInteger(0);
    f("RES_LECEN")->SetAsInteger(1);
    f("ISHOD_LECE")->SetAsInteger(1);
    f("NUMBER")->SetAsString("5400123456789012");
    f("BL1_VOZR")->SetAsInteger(0);
  }

  QTemporaryDir dir;
  TData data;
  QStringList messages;
};
