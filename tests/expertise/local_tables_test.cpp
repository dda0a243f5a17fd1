// The dBASE tables of TDM: the medical-organisation handbook and the fund's
// answer file, read with the fields their users rely on.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "database/uDM.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/table.h"

namespace {

// Every value is written with setText, including numeric fields such as ID, and a short row leaves
// its later fields blank.
void makeTable(const QString& path, const dbf::FieldList& fields, const std::vector<QStringList>& rows) {
  auto t = dbf::Table::create(path, fields);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  for (const QStringList& row : rows) {
    dbf::Record r = t.value()->blankRecord();
    for (int i = 0; i < row.size(); ++i) r.setText(i, row[i]);
    ASSERT_TRUE(t.value()->append(r).ok());
  }
  ASSERT_TRUE(t.value()->flush().ok());
}

TEST(TdmTables, MedicalOrganisationsOfTheDataFolder) {
  QTemporaryDir dir;
  // The handbook lives under Sprav_OMS/XML inside the data folder.
  ASSERT_TRUE(QDir(dir.path()).mkpath("Sprav_OMS/XML"));
  makeTable(dir.filePath("Sprav_OMS/XML/MO.DBF"),
            {dbf::FieldDef::character("MCOD", 6), dbf::FieldDef::character("NAM_MOK", 250),
             dbf::FieldDef::character("KOD_LPU", 3)},
            {{"540101", "ГБУЗ Демонстрационная больница", "101"}, {"540102", "Районная больница", "102"}});
  TDM dm;
  // The folder is given with backslashes and in other letter case than the one created, and the
  // test relies on Open still finding MO.DBF.
  dm.MO.DatabaseName = dir.path() + "\\sprav_OMS\\xml";  // as the opening of the database sets it
  dm.MO.Open();
  // Locate moves the cursor to the row whose KOD_LPU is "102", and the fields below read from that
  // row.
  ASSERT_TRUE(dm.MO.Locate("KOD_LPU", "102"));
  EXPECT_EQ(dm.MO.FieldByName("MCOD")->AsString(), "540102");
  EXPECT_EQ(dm.MO.FieldByName("NAM_MOK")->AsString(), "Районная больница");
  // A field the handbook of this installation lacks is an error when read.
  EXPECT_THROW(dm.MO.FieldByName("INN")->AsString(), ds::EDatabaseError);
  dm.MO.Close();
}

TEST(TdmTables, AnswerFileWithItsNineFields) {
  QTemporaryDir dir;
  const dbf::FieldList fields = {dbf::FieldDef::numeric("ID", 10),       dbf::FieldDef::character("POLIS", 4),
                                 dbf::FieldDef::character("POL_OBL", 4), dbf::FieldDef::character("SERIA", 9),
                                 dbf::FieldDef::character("NUMBER", 16), dbf::FieldDef::numeric("VPOLIS", 1),
                                 dbf::FieldDef::numeric("PREDSTAV", 1),  dbf::FieldDef::character("MCOD", 6),
                                 dbf::FieldDef::character("HASH", 32)};
  // One answer row with all nine fields filled, numbers written as text.
  makeTable(dir.filePath("out_101_1.dbf"), fields,
            {{"17", "5401", "5400", "", "5457110891000123", "3", "0", "540101",
              "0123456789ABCDEF0123456789ABCDEF"}});
  TDM dm;
  dm.OUTF.DatabaseName = dir.path();
  dm.OUTF.TableName = "out_101_1.dbf";
  dm.OUTF.Open();
  ASSERT_EQ(dm.OUTF.RecordCount(), 1);
  EXPECT_EQ(dm.OUTF.FieldByName("ID")->AsInteger(), 17);
  EXPECT_EQ(dm.OUTF.FieldByName("NUMBER")->AsString(), "5457110891000123");
  EXPECT_EQ(dm.OUTF.FieldByName("VPOLIS")->AsInteger(), 3);
  EXPECT_EQ(dm.OUTF.FieldByName("HASH")->AsString(), "0123456789ABCDEF0123456789ABCDEF");
  dm.OUTF.Close();

  // An answer file without HASH: reading it stops the import with an error.
  dbf::FieldList short_ = fields;
  short_.pop_back();
  // Only ID and POLIS are given, so the other fields stay blank.
  makeTable(dir.filePath("out_101_2.dbf"), short_, {{"18", "5401"}});
  // The same dataset is reopened on another file after Close, by changing only TableName.
  dm.OUTF.TableName = "out_101_2.dbf";
  dm.OUTF.Open();
  EXPECT_EQ(dm.OUTF.FieldByName("ID")->AsInteger(), 18);
  EXPECT_THROW(dm.OUTF.FieldByName("HASH")->AsString(), ds::EDatabaseError);
}

}  // namespace
