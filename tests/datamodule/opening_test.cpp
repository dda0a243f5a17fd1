// The start-up opening driving the central data module over a built folder:
// every step finds its dataset, and the folder opens without an error.
#include "database/DataModul.h"
#include "database/DataModulOpen.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

TEST(OpeningOverTData, BuiltFolderOpensWithEveryStep) {
  QTemporaryDir dir;
  ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
  {
    TData data;
    data.SetDataFolder(dir.path());
    TDataOpening opening(data);
    opening.ExeFolder = dir.path() + '/';
    opening.HomeTerritory = QStringLiteral(HARVEL_HOME_TERRITORY);
    bool ok = false;
    try {
      ok = opening.OpenFileBase();
    } catch (const ds::EDatabaseError& e) {
      ADD_FAILURE() << e.message().toStdString();
    }
    EXPECT_TRUE(ok);
    for (ds::Dataset* d : {static_cast<ds::Dataset*>(&data.Stacion), static_cast<ds::Dataset*>(&data.MTL),
                           static_cast<ds::Dataset*>(&data.Operat), static_cast<ds::Dataset*>(&data.MKB10),
                           static_cast<ds::Dataset*>(&data.Polis), static_cast<ds::Dataset*>(&data.Otdel),
                           static_cast<ds::Dataset*>(&data.Mes), static_cast<ds::Dataset*>(&data.Terr_Query)})
      EXPECT_TRUE(d->Active()) << d->Name().toStdString();
    EXPECT_EQ(data.Stacion.RecordCount(), fixture::BuildOptions{}.content.cards);
    EXPECT_EQ(opening.KodLpu, QStringLiteral(HARVEL_DEMO_LPU));
    EXPECT_EQ(opening.UrovLpu, "4");
    const QString prefix = QStringLiteral(HARVEL_HOME_TERRITORY).left(2);
    EXPECT_EQ(opening.HomeInsurers, QStringList({prefix + "01", prefix + "02", prefix + "03", prefix + "99"}).join(", "));
    EXPECT_EQ(opening.RequiredCatalogs.size(), 22);
  }
}

}  // namespace
