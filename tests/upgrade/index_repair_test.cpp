// The repair of lost production indexes: header flags, tags rebuilt, the
// old "ident" tag dropped, and the helper routine for handbooks.
#include "platform/widgets/longjob.h"
#include "database/DataModulUpgrade.h"
#include "database/uFunc.h"

#include "platform/dataset/errors.h"
#include "platform/dbf/file.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/table.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using dbf::FieldDef;

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  // An unreadable or missing file gives an empty array, which then compares unequal to any real
  // contents.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // Being a void helper, a failed open returns from here and records a fatal failure; the caller
  // goes on unless it checks.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

void makeTable(const QString& path, const dbf::FieldList& fields, int rows) {
  auto t = dbf::Table::create(path, fields);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  for (int i = 1; i <= rows; ++i) {
    dbf::Record rec = (*t)->blankRecord();
    for (int f = 0; f < rec.fieldCount(); ++f)
      if (rec.fields()[f].type == dbf::FieldType::Numeric) rec.setNumber(f, i % 2 ? i : 10 + i);
    ASSERT_TRUE((*t)->append(rec).ok());
  }
  ASSERT_TRUE((*t)->flush().ok());
}

QStringList tagsOf(const QString& path) {
  auto names = GetIndexService().tagNames(path);
  EXPECT_TRUE(names.ok()) << names.status().message().toStdString();
  // On failure a nonfatal error is already recorded, and the empty list then fails any comparison
  // in the caller.
  return names.ok() ? names.value() : QStringList{};
}

class IndexRepairTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // The texts a status label shows, in turn.
  QStringList status;
  QString shown;
  void SetUp() override {
    ui::LongJob::SetDisplay([this](const ui::LongJob::State& s) {
      if (s.text != shown) status << (shown = s.text);
    });
  }
  // The file opener is reset here as well, so a test that fails before resetting it does not leave
  // it set for the next test.
  void TearDown() override {
    ui::LongJob::SetDisplay({});
    dbf::setFileOpenerForTesting({});
  }
  QString file(const QString& name) const { return dir.filePath(name); }
  void makeStacion(QList<FieldIndex> tags) {
    // Five rows give IDs 1, 12, 3, 14, 5; the tags are created after the rows, so the index covers
    // every record.
    makeTable(file("stacion.dbf"),
              {FieldDef::numeric("ID", 10), FieldDef::numeric("TIP_STAC", 1), FieldDef::numeric("IDENT", 1),
               FieldDef::numeric("NUM", 4)},
              5);
    ds::check(GetIndexService().createTags(file("stacion.dbf"), tags));
  }
};

TEST_F(IndexRepairTest, DeletedMdxGetsItsTagsBack) {
  makeStacion({{"id", "id", IndexOption::Unique}, {"tip_stac", "tip_stac", IndexOption::None}});
  ASSERT_TRUE(QFile::remove(file("stacion.mdx")));
  // With its .mdx gone the table no longer opens as it is.
  EXPECT_FALSE(dbf::Table::open(file("stacion.dbf")).ok());

  EXPECT_TRUE(TDataUpgrade::RepairIndex(dir.path(), "stacion.dbf"));
  // The label first shows which table is being repaired and is then cleared.
  EXPECT_EQ(status, (QStringList{"Восстановление индексов Stacion.dbf", ""}));
  EXPECT_EQ(tagsOf(file("stacion.dbf")), (QStringList{"ID", "TIP_STAC"}));
  auto t = dbf::Table::open(file("stacion.dbf"));
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  const dbf::ProductionIndex* ix = dbf::ProductionIndex::of(**t);
  ASSERT_NE(ix, nullptr);
  EXPECT_TRUE(ix->tagInfo(ix->tagIndex(u"ID")).unique);
  EXPECT_FALSE(ix->tagInfo(ix->tagIndex(u"TIP_STAC")).unique);
  // ID 3 is the third row written, so the unique tag finds record 3.
  EXPECT_EQ(ix->seekExact(ix->tagIndex(u"ID"), {3}), std::optional<uint32_t>(3));
  EXPECT_EQ((*t)->header().productionIndex, 1);
}

TEST_F(IndexRepairTest, EveryCardTableOfTheListIsRepaired) {
  for (const auto& repair : TDataUpgrade::CardIndexRepairs()) {
    SCOPED_TRACE(repair.table.toStdString());
    dbf::FieldList fields;
    for (const FieldIndex& tag : repair.tags)
      if (dbf::findField(fields, tag.Fields) < 0) fields.push_back(FieldDef::numeric(tag.Fields.toUpper(), 8));
    makeTable(file(repair.table), fields, 3);
    status.clear();
    EXPECT_TRUE(TDataUpgrade::RepairIndex(dir.path(), repair));
    EXPECT_EQ(status, (QStringList{repair.statusText, ""}));
    QStringList want;
    for (const FieldIndex& tag : repair.tags) want << tag.IndexName.toUpper();
    // The tags come back upper-cased and in the order of the repair's list.
    EXPECT_EQ(tagsOf(file(repair.table)), want);
  }
}

TEST_F(IndexRepairTest, PresentIndexWithFlagSetIsLeftAlone) {
  makeStacion({{"id", "id", IndexOption::Unique}, {"tip_stac", "tip_stac", IndexOption::None}});
  const QByteArray mdx = bytesOf(file("stacion.mdx"));
  const QByteArray table = bytesOf(file("stacion.dbf"));
  // A false result with nothing shown and both files byte-for-byte the same means a sound index is
  // not touched.
  EXPECT_FALSE(TDataUpgrade::RepairIndex(dir.path(), "stacion.dbf"));
  EXPECT_TRUE(status.isEmpty());
  EXPECT_EQ(bytesOf(file("stacion.mdx")), mdx);
  EXPECT_EQ(bytesOf(file("stacion.dbf")), table);
}

TEST_F(IndexRepairTest, IndexWhoseHeaderFlagIsClearIsRebuilt) {
  makeStacion({{"num", "num", IndexOption::None}});
  ClearMdxFlags(file("stacion.dbf"));  // the .mdx stays, the header no longer claims it
  EXPECT_TRUE(TDataUpgrade::RepairIndex(dir.path(), "stacion.dbf"));
  // The rebuilt tags are the card table's own pair rather than the num tag that was there, so the
  // repair takes its tags from its own list and not from the old file.
  EXPECT_EQ(tagsOf(file("stacion.dbf")), (QStringList{"ID", "TIP_STAC"}));
}

TEST_F(IndexRepairTest, IdentTagIsDroppedOnlyAmongExactlyThree) {
  using O = IndexOption;
  struct Case {
    QList<FieldIndex> tags;
    QStringList after;
  };
  // Only the first case, exactly id, tip_stac and ident, loses ident; with two or four tags ident
  // stays, and three tags without ident stay as they are.
  const Case cases[] = {
      {{{"id", "id", O::Unique}, {"tip_stac", "tip_stac", O::None}, {"ident", "ident", O::None}}, {"ID", "TIP_STAC"}},
      {{{"id", "id", O::Unique}, {"ident", "ident", O::None}}, {"ID", "IDENT"}},
      {{{"id", "id", O::Unique}, {"tip_stac", "tip_stac", O::None}, {"ident", "ident", O::None}, {"num", "num", O::None}},
       {"ID", "TIP_STAC", "IDENT", "NUM"}},
      {{{"id", "id", O::Unique}, {"tip_stac", "tip_stac", O::None}, {"num", "num", O::None}}, {"ID", "TIP_STAC", "NUM"}},
  };
  for (const auto& c : cases) {
    makeStacion(c.tags);
    // Each case returns false even when ident is dropped.
    EXPECT_FALSE(TDataUpgrade::RepairIndex(dir.path(), "stacion.dbf"));
    EXPECT_EQ(tagsOf(file("stacion.dbf")), c.after);
  }
  // Only the card table loses the tag.
  makeTable(file("mtl.dbf"), {FieldDef::numeric("ID", 10), FieldDef::numeric("IDENT", 1), FieldDef::numeric("X", 1)}, 2);
  ds::check(GetIndexService().createTags(file("mtl.dbf"), {{"id", "id", O::None}, {"ident", "ident", O::None}, {"x", "x", O::None}}));
  EXPECT_FALSE(TDataUpgrade::RepairIndex(dir.path(), "mtl.dbf"));
  // The same three-tag pattern on another table keeps all three.
  EXPECT_EQ(tagsOf(file("mtl.dbf")).size(), 3);
}

TEST_F(IndexRepairTest, AnIndexFoundSoundIsCheckedAgainOnceAFileChanges) {
  makeStacion({{"id", "id", IndexOption::Unique}, {"tip_stac", "tip_stac", IndexOption::None}});
  // Files of an hour ago: the first check is remembered.
  const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
  for (const char* f : {"stacion.dbf", "stacion.mdx"}) {
    QFile file(this->file(f));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
  }
  EXPECT_EQ(TDataUpgrade::IndexRefused(file("stacion.dbf")), QString());
  // A row appended since, as another program might (no key for it): the
  // table's time moved on, so the index is read again and refused.
  {
    QByteArray bytes = bytesOf(file("stacion.dbf"));
    // The record length sits in header bytes 10 and 11, little-endian; here it is 17, a deletion
    // byte plus the field widths 10, 1, 1 and 4.
    const int recordLength = uchar(bytes[10]) | uchar(bytes[11]) << 8;
    const int count = uchar(bytes[4]) | uchar(bytes[5]) << 8;
    bytes.chop(1);  // the end-of-file mark
    // The last record is copied, which gives a duplicate ID and a row with no key in the index.
    bytes += bytes.mid(bytes.size() - recordLength);
    bytes += '\x1a';
    bytes[4] = char(count + 1);
    writeBytes(file("stacion.dbf"), bytes);
  }
  EXPECT_NE(TDataUpgrade::IndexRefused(file("stacion.dbf")), QString());
  ASSERT_TRUE(TDataUpgrade::RepairIndex(dir.path(), "stacion.dbf"));
  EXPECT_EQ(TDataUpgrade::IndexRefused(file("stacion.dbf")), QString());
}

TEST_F(IndexRepairTest, AMissingTableIsAnErrorNamingIt) {
  try {
    TDataUpgrade::RepairIndex(dir.path(), "operat.dbf");
    ADD_FAILURE();
  } catch (const ds::EDatabaseError& e) {
    // The match ignores case because the table name may be reported with a different case.
    EXPECT_TRUE(e.message().contains("operat.dbf", Qt::CaseInsensitive)) << e.what();
  }
}

TEST_F(IndexRepairTest, UpgradeKeepsTheProductionIndexInStep) {
  // An old card table with its index: the structure changes rewrite the
  // table, and the index must still fit it afterwards.
  makeTable(file("stacion.dbf"),
            {FieldDef::numeric("ID", 10), FieldDef::numeric("TIP_STAC", 1), FieldDef::character("SERIA", 6),
             FieldDef::numeric("NAPRAVLEN", 2)},
            6);
  ds::check(GetIndexService().createTags(file("stacion.dbf"),
                                         {{"id", "id", IndexOption::Unique}, {"tip_stac", "tip_stac", IndexOption::None}}));
  makeTable(file("parents.dbf"), {FieldDef::numeric("ID", 10)}, 1);
  makeTable(file("mtl.dbf"), {FieldDef::numeric("ID", 10)}, 1);
  TDataUpgrade up;
  up.UpgradeStacion(dir.path());
  // After the upgrade SERIA is 9 wide, so the table was rewritten.
  EXPECT_EQ(TDataUpgrade::ShowDBFFile(file("stacion.dbf"), "SERIA"), 9);
  EXPECT_FALSE(TDataUpgrade::RepairIndex(dir.path(), "stacion.dbf"));
  auto t = dbf::Table::open(file("stacion.dbf"));
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  const dbf::ProductionIndex* ix = dbf::ProductionIndex::of(**t);
  ASSERT_NE(ix, nullptr);
  // Six rows hold IDs 1, 12, 3, 14, 5, 16, so ID 14 is record 4; finding it there shows the index
  // was rebuilt against the rewritten table.
  EXPECT_EQ(ix->seekExact(ix->tagIndex(u"ID"), {14}), std::optional<uint32_t>(4));
}

// --- The helper routines of the table layer ----------------------------------------------

TEST_F(IndexRepairTest, ClearMdxFlagsClearsHeaderAndEveryDescriptor) {
  const QString path = file("t.dbf");
  makeTable(path, {FieldDef::numeric("A", 2), FieldDef::numeric("B", 2), FieldDef::numeric("C", 2)}, 2);
  QByteArray bytes = bytesOf(path);
  // The header length in bytes 8 and 9 is 32 + 3 × 32 + 1 = 129: the header, three 32-byte
  // descriptors and a terminator byte.
  ASSERT_EQ(uchar(bytes[8]) | uchar(bytes[9]) << 8, 129);  // 3 fields
  // Byte 28 of the dBASE header is the production-index flag, and byte 31 of each descriptor,
  // which start at offset 32, is its per-field flag.
  bytes[28] = 1;
  for (int k = 0; k < 3; ++k) bytes[32 + 32 * k + 31] = 1;
  writeBytes(path, bytes);
  ClearMdxFlags(path);
  const QByteArray after = bytesOf(path);
  EXPECT_EQ(after[28], 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(after[32 + 32 * k + 31], 0) << k;
  // Clearing the same bytes in the copy should give exactly what is on disk.
  bytes[28] = 0;
  for (int k = 0; k < 3; ++k) bytes[32 + 32 * k + 31] = 0;
  EXPECT_EQ(after, bytes);  // nothing else changed
}

TEST_F(IndexRepairTest, ClearMdxFlagsStaysInsideTheHeader) {
  const QString path = file("t.dbf");
  makeTable(path, {FieldDef::character("A", 40)}, 2);
  QByteArray bytes = bytesOf(path);
  // The header claims ten descriptors; the terminator after the first and the
  // records follow. A record byte where a descriptor's flag would be stays.
  bytes[8] = char(32 + 10 * 32 + 1);
  bytes[9] = 0;
  // Offset 95 is where a second descriptor's flag would lie, but with one 40-character field the
  // real header ends at byte 65, so it falls inside the first record.
  bytes[64 + 31] = 1;
  writeBytes(path, bytes);
  ClearMdxFlags(path);
  EXPECT_EQ(bytesOf(path), bytes);

  // Short and missing files are left as they are.
  writeBytes(path, QByteArray("\x03\x01\x02", 3));
  ClearMdxFlags(path);
  EXPECT_EQ(bytesOf(path), QByteArray("\x03\x01\x02", 3));
  ClearMdxFlags(file("none.dbf"));
  EXPECT_FALSE(QFile::exists(file("none.dbf")));
}

TEST_F(IndexRepairTest, RebuildIndexesForAHandbook) {
  QDir(dir.path()).mkpath("sprav");
  const QString path = file("sprav/Anest.dbf");
  makeTable(path, {FieldDef::numeric("ID", 4), FieldDef::character("NAME", 20)}, 4);
  // The single-tag form takes the option, the tag name and the key field.
  RebuildIndexes("Anest.dbf", "Anest.mdx", file("sprav"), IndexOption::Unique, "ID", "ID");
  EXPECT_EQ(status, (QStringList{"Восстановление индексов Anest.dbf", ""}));
  EXPECT_EQ(tagsOf(path), QStringList{"ID"});

  // The list form, over an index that is there: it is made anew.
  status.clear();
  RebuildIndexes("Anest.dbf", "Anest.mdx", file("sprav"),
                 {{"ID", "ID", IndexOption::Unique}, {"NAME", "NAME", IndexOption::None}});
  EXPECT_EQ(tagsOf(path), (QStringList{"ID", "NAME"}));
  // Two entries, the repair text and then the cleared label, show that the existing index was made
  // again.
  EXPECT_EQ(status.size(), 2);
}

TEST_F(IndexRepairTest, RebuildIndexesLeavesTheIndexWhenTheFlagCannotBeCleared) {
  makeStacion({{"id", "id", IndexOption::Unique}});
  const QByteArray mdx = bytesOf(file("stacion.mdx"));
  // Every opening for writing is refused, so the header flag cannot be cleared while reads still
  // work.
  dbf::setFileOpenerForTesting([](const QString& p, dbf::FileMode mode) -> dbf::Result<std::unique_ptr<dbf::File>> {
    if (mode != dbf::FileMode::ReadOnly) return dbf::Status::IOError(p, "read-only medium");
    return dbf::openPosixFile(p, mode);
  });
  RebuildIndexes("stacion.dbf", "stacion.mdx", dir.path(), IndexOption::Unique, "ID", "ID");
  dbf::setFileOpenerForTesting({});
  // No status shown and no exception: the helper gives up quietly and leaves the old .mdx in
  // place.
  EXPECT_TRUE(status.isEmpty());
  EXPECT_EQ(bytesOf(file("stacion.mdx")), mdx);
  EXPECT_EQ(tagsOf(file("stacion.dbf")), QStringList{"ID"});
}

TEST_F(IndexRepairTest, RebuildIndexesReportsATagThatCannotBeMade) {
  makeTable(file("x.dbf"), {FieldDef::numeric("ID", 4)}, 2);
  try {
    RebuildIndexes("x.dbf", "x.mdx", dir.path(), IndexOption::None, "BAD", "NO_SUCH_FIELD");
    ADD_FAILURE();
  } catch (const ds::EDatabaseError& e) {
    // The message names the table even though the fault lies in the tag's field.
    EXPECT_TRUE(e.message().contains("x.")) << e.what();
  }
  EXPECT_EQ(status.last(), "");  // the label is cleared whatever happened
}

}  // namespace
