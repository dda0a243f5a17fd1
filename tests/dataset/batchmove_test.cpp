// Batch move: rows appended by field position, into a file or a memory table.
#include "platform/dataset/batchmove.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/dataset/memtable.h"
#include "platform/dataset/table.h"

using namespace ds;

TEST(BatchMoveTest, AppendsByPositionIntoAFileWithoutEvents) {
  QTemporaryDir dir;
  // Destination fields are matched to the source fields by position, not by name: NUM to ID, NAME
  // to FAM, BIRTH to DR.
  dbf::FieldList f = {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::character("FAM", 10),
                      dbf::FieldDef::date("DR")};
  ASSERT_TRUE(dbf::Table::create(dir.filePath("copy.dbf"), f).ok());

  MemTable src("Src");
  src.AddFieldDef("NUM", FieldType::Integer);
  src.AddFieldDef("NAME", FieldType::String, 20);
  src.AddFieldDef("BIRTH", FieldType::Date);
  src.AddFieldDef("EXTRA", FieldType::String, 5);  // no fourth destination field: left out
  src.Open();
  for (int i = 1; i <= 3; ++i) {
    src.Append();
    src.FieldByName("NUM")->SetAsInteger(i);
    src.FieldByName("NAME")->SetAsString(QString("Имя%1").arg(i));
    src.FieldByName("BIRTH")->SetAsDate(QDate(2000, 1, i));
    src.Post();
  }
  // The source is left on NUM 3 before the move, and the scroll counter is installed only after
  // that, so it counts nothing but the move's own scrolls.
  src.SetIndexFieldNames("NUM");
  src.Last();
  int scrolls = 0;
  src.AfterScroll = [&](Dataset&) { ++scrolls; };

  Table dest("Dest");
  dest.DatabaseName = dir.path();
  dest.TableName = "copy.dbf";
  dest.Open();
  int posts = 0;
  // BeforePost is counted to show that Execute appends rows without firing dataset events on the
  // destination.
  dest.BeforePost = [&](Dataset&) { ++posts; };
  BatchMove bm;
  bm.Source = &src;
  bm.Destination = &dest;
  bm.Execute();
  EXPECT_EQ(bm.MovedCount(), 3);
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(src.FieldByName("NUM")->AsInteger(), 3) << "the source cursor stays";
  EXPECT_EQ(dest.RecordCount(), 3);
  dest.First();
  EXPECT_EQ(dest.FieldByName("FAM")->AsString(), "Имя1");
  EXPECT_EQ(dest.FieldByName("DR")->AsDate(), QDate(2000, 1, 1));

  // A value too wide for its field stops the move, naming the row.
  src.Append();
  // 12345678901 has 11 digits and does not fit the N(10) ID field.
  src.FieldByName("NUM")->SetAsInteger(12345678901LL);
  src.Post();
  try {
    // Execute moves the whole source again: rows 1 to 3 are written once more and row 4 fails,
    // giving 3 + 3 = 6 rows.
    bm.Execute();
    FAIL() << "moved";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.message().contains("row 4")) << e.message().toStdString();
  }
  EXPECT_EQ(dest.RecordCount(), 6) << "rows before the bad one stay written";
}
