// Structure copies and structure changes.
#include "platform/dbf/file.h"
#include "platform/dbf/internal/header_codec.h"
#include "platform/dbf/table.h"
#include "platform/dbf/table_image.h"

#include "test_util.h"

#include <QDir>
#include <QFileInfo>

using namespace dbf;
using namespace dbftest;

namespace {

// Every test starts from MTL.DBF with five records, where record i holds ID i+0.5, text "J<i>.0",
// the date 2024-01-i, OTDELENIE 10+i and DETECT "Пациент <i>". Only record 2 carries a delete
// mark.
class Structure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    p = dir.path() + QStringLiteral("/MTL.DBF");
    CreateOptions co;
    co.languageByte = 0x65;
    auto t = mustCreate(p,
                        {FieldDef::numeric("ID", 10, 2), FieldDef::character("Stac_Diag", 7), FieldDef::date("START"),
                         FieldDef::numeric("OTDELENIE", 2), FieldDef::character("DETECT", 300)},
                        co);
    ASSERT_TRUE(t);
    // Only field 0 (ID) gets the index flag, and no production index is set. Later tests check
    // that this flag survives addColumn and restructure but not a retype.
    ASSERT_TRUE(t->setIndexFlags(false, {true}).ok());
    Record r = t->blankRecord();
    for (int i = 1; i <= 5; ++i) {
      r.setNumber(0, i + 0.5);
      r.setText(1, QStringLiteral("J%1.0").arg(i));
      r.setDate(2, QDate(2024, 1, i));
      r.setNumber(3, 10 + i);
      r.setText(4, QStringLiteral("Пациент %1").arg(i));
      ASSERT_TRUE(t->append(r).ok());
    }
    ASSERT_TRUE(t->setDeleted(2, true).ok());
  }
  QTemporaryDir dir;
  QString p;
};

QStringList names(const FieldList& f) {
  QStringList out;
  for (const auto& d : f) out << d.name;
  return out;
}

// Fails every write to files whose name contains `marker` once `after` bytes were written.
struct FailingWrites {
  // The budget is static, so every Wrapped file draws on one count of bytes. It is reset each time
  // a FailingWrites is built.
  static inline int budget = 0;
  class Wrapped : public ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    Status writeAt(uint64_t o, const void* b, size_t n) override {
      // A write larger than what is left fails whole, and none of its bytes reach the file. For
      // example, with a budget of 100, a 33-byte write leaves 67, and a following 300-byte write
      // fails.
      if (int(n) > budget) return Status::IOError(path(), QStringLiteral("no space left on device"));
      budget -= int(n);
      return ForwardingFile::writeAt(o, b, n);
    }
  };
  explicit FailingWrites(int bytes) {
    budget = bytes;
    // Only files whose path ends in ".tmp" are wrapped. The table itself is read and written
    // normally, while the temporary file a structure change writes runs out of space.
    setFileOpenerForTesting([](const QString& path, FileMode mode) -> Result<std::unique_ptr<File>> {
      auto f = openPosixFile(path, mode);
      if (!f.ok() || !path.endsWith(QLatin1String(".tmp"))) return f;
      return std::unique_ptr<File>(new Wrapped(std::move(f.value())));
    });
  }
  // An empty opener restores real files for the tests that follow.
  ~FailingWrites() { setFileOpenerForTesting({}); }
};

}  // namespace

TEST_F(Structure, CopyStructureWritesAFreshDbase3Header) {
  const QString dest = dir.path() + QStringLiteral("/copy.dbf");
  // Earlier content in the destination shows that the copy replaces the file rather than appending
  // to it.
  writeAll(dest, "old contents that the copy replaces");
  ASSERT_TRUE(Table::copyStructure(p, dest).ok());
  const QByteArray b = readAll(dest);
  const QDate today = QDate::currentDate();
  QByteArray expected(32, '\0');
  expected[0] = 0x03;
  // The year byte counts from 1900, so 2024 is stored as 124.
  expected[1] = char(today.year() - 1900);
  expected[2] = char(today.month());
  expected[3] = char(today.day());
  // The header length is 32 + 5 descriptors × 32 + 1 terminator byte = 193.
  le::put16(expected.data() + 8, 32 * 5 + 33);
  // The record length is one delete byte plus the field widths, which gives 328.
  le::put16(expected.data() + 10, 1 + 10 + 7 + 8 + 2 + 300);
  // The expected bytes drop the source's language byte and index flags and upper-case the names,
  // so "Stac_Diag" becomes "STAC_DIAG".
  const struct {
    const char* name;
    char type;
    int len, dec;
  } descriptors[] = {{"ID", 'N', 10, 2}, {"STAC_DIAG", 'C', 7, 0}, {"START", 'D', 8, 0}, {"OTDELENIE", 'N', 2, 0},
                     {"DETECT", 'C', 300 % 256, 1}};
  for (const auto& d : descriptors) {
    QByteArray desc(32, '\0');
    desc.replace(0, int(strlen(d.name)), d.name);
    desc[11] = d.type;
    desc[16] = char(d.len);
    desc[17] = char(d.dec);
    expected.append(desc);
  }
  // 0x0D closes the descriptors, and 0x1A follows at once because the copy holds no records.
  expected.append("\x0D\x1A", 2);
  EXPECT_EQ(b.toHex(' '), expected.toHex(' '));
  auto t = mustOpen(dest);
  EXPECT_EQ(t->recordCount(), 0u);
  EXPECT_EQ(names(t->fields()), (QStringList{"ID", "STAC_DIAG", "START", "OTDELENIE", "DETECT"}));
}

TEST_F(Structure, CopyStructureOfAMissingOrBadSourceFails) {
  const QString dest = dir.path() + QStringLiteral("/copy.dbf");
  // A missing source gives NotFound and an unreadable one gives Corruption. Neither creates the
  // destination.
  EXPECT_EQ(Table::copyStructure(dir.path() + QStringLiteral("/none.dbf"), dest).code(), Status::Code::NotFound);
  writeAll(dir.path() + QStringLiteral("/bad.dbf"), "garbage");
  EXPECT_EQ(Table::copyStructure(dir.path() + QStringLiteral("/bad.dbf"), dest).code(), Status::Code::Corruption);
  EXPECT_FALSE(QFileInfo::exists(dest));
}

// A copy made in memory is, byte for byte, the file a structure copy
// holds once the same records are appended to it (none, or the source's
// with their delete marks, an odd mark taken for a live record); a source
// with memo fields and a record of another length are refused.
TEST_F(Structure, AnImageIsTheCopyAppendingWouldLeave) {
  auto source = mustOpen(p);
  std::vector<Record> records;
  for (uint32_t n = 1; n <= source->recordCount(); ++n) {
    Record r;
    ASSERT_TRUE(source->read(n, r).ok());
    records.push_back(r);
  }
  // The fourth record gets a delete byte that is neither blank nor '*'. The comparison below
  // expects the image to write it out as a live record, as appending does.
  records[3].bytes()[0] = 'X';
  // The counts are no records, the first record, and all five, which include deleted record 2.
  for (const size_t count : {size_t(0), size_t(1), records.size()}) {
    SCOPED_TRACE(count);
    const QString dest = dir.path() + QStringLiteral("/copy%1.dbf").arg(count);
    ASSERT_TRUE(Table::copyStructure(p, dest).ok());
    {
      // The copy is closed at the end of the block, so its appended bytes are on disk before the
      // image is compared with them.
      auto copy = mustOpen(dest);
      if (count > 0) ASSERT_TRUE(copy->appendMany({records.begin(), records.begin() + qsizetype(count)}).ok());
    }
    auto image = TableImage::ofStructure(p, dest);
    ASSERT_TRUE(image.ok()) << image.status().message().toStdString();
    // Odd positions are appended as Record objects and even ones through the raw-bytes overload,
    // so both paths are compared with the file.
    for (size_t i = 0; i < count; ++i)
      if (i % 2)
        ASSERT_TRUE(image.value().append(records[i]).ok());
      else
        ASSERT_TRUE(image.value().append(records[i].bytes().constData(), 1).ok());
    EXPECT_EQ(image.value().count(), count);
    EXPECT_EQ(image.value().take().toHex(' '), readAll(dest).toHex(' '));
  }

  // The destination only names the copy. The refusal below quotes it in its message.
  auto image = TableImage::ofStructure(p, QStringLiteral("/work/copy.dbf"));
  ASSERT_TRUE(image.ok());
  auto small = mustCreate(dir.path() + QStringLiteral("/small.dbf"), {FieldDef::character("NAME", 5)});
  ASSERT_TRUE(small);
  // A record of 1 + 5 = 6 bytes does not match the 328-byte records of MTL.DBF.
  const Status s = image.value().append(small->blankRecord());
  EXPECT_EQ(s.code(), Status::Code::InvalidArgument);
  EXPECT_TRUE(s.message().contains(QStringLiteral("/work/copy.dbf"))) << s.message().toStdString();
  const QString memo = dir.path() + QStringLiteral("/memo.dbf");
  ASSERT_TRUE(mustCreate(memo, {FieldDef::character("NAME", 5), {QStringLiteral("NOTE"), FieldType::Memo, 10, 0}}));
  EXPECT_EQ(TableImage::ofStructure(memo, QStringLiteral("copy")).status().code(), Status::Code::InvalidArgument);
}

TEST_F(Structure, AddColumnKeepsRecordsDeleteMarksAndFlags) {
  // The change runs on the path alone, with no Table open. An open table makes it fail with
  // Locked.
  ASSERT_TRUE(Table::addColumn(p, FieldDef::character("HASH", 32)).ok());
  auto t = mustOpen(p);
  EXPECT_EQ(names(t->fields()), (QStringList{"ID", "Stac_Diag", "START", "OTDELENIE", "DETECT", "HASH"}));
  ASSERT_EQ(t->recordCount(), 5u);
  EXPECT_EQ(t->header().languageByte, 0x65);
  EXPECT_TRUE(t->fields()[0].indexed);
  Record r;
  for (uint32_t n = 1; n <= 5; ++n) {
    ASSERT_TRUE(t->read(n, r).ok());
    EXPECT_EQ(r.number(0), n + 0.5);
    EXPECT_EQ(r.text(4), QStringLiteral("Пациент %1").arg(n));
    // The new column is blank in every old record.
    EXPECT_EQ(r.text(5), QString());
    EXPECT_EQ(r.deleted(), n == 2);
  }
  // Names clash regardless of case, so "hash" is refused next to HASH.
  EXPECT_EQ(Table::addColumn(p, FieldDef::numeric("hash", 3)).code(), Status::Code::InvalidArgument);
}

TEST_F(Structure, DropColumn) {
  // The lookup ignores case. Once the column is dropped, START moves to index 1 and DETECT to
  // index 3.
  ASSERT_TRUE(Table::dropColumn(p, QStringLiteral("stac_diag")).ok());
  auto t = mustOpen(p);
  EXPECT_EQ(names(t->fields()), (QStringList{"ID", "START", "OTDELENIE", "DETECT"}));
  Record r;
  ASSERT_TRUE(t->read(3, r).ok());
  EXPECT_EQ(r.date(1), QDate(2024, 1, 3));
  EXPECT_EQ(r.text(3), QStringLiteral("Пациент 3"));
  // The open table is closed first, otherwise the next structure change would be refused as
  // Locked.
  t.reset();
  EXPECT_EQ(Table::dropColumn(p, QStringLiteral("NOPE")).code(), Status::Code::InvalidArgument);
}

TEST_F(Structure, RetypeColumnConvertsValues) {
  // Widen a number, a number to text, a date to text, text to a number.
  ASSERT_TRUE(Table::retypeColumn(p, QStringLiteral("OTDELENIE"), FieldDef::numeric("OTDELENIE", 5, 1)).ok());
  ASSERT_TRUE(Table::retypeColumn(p, QStringLiteral("ID"), FieldDef::character("ID", 12)).ok());
  // An empty name in the new definition keeps the column's old name.
  ASSERT_TRUE(Table::retypeColumn(p, QStringLiteral("START"), FieldDef::character("", 10)).ok());
  auto t = mustOpen(p);
  EXPECT_EQ(t->fields()[3].length, 5);
  EXPECT_EQ(t->fields()[2].name, QStringLiteral("START"));
  EXPECT_FALSE(t->fields()[0].indexed) << "a retyped field's tag no longer fits it";
  Record r;
  ASSERT_TRUE(t->read(4, r).ok());
  EXPECT_EQ(r.rawField(3), QByteArray(" 14.0"));
  EXPECT_EQ(r.text(0), QStringLiteral("4.50"));
  EXPECT_EQ(r.text(2), QStringLiteral("04.01.2024"));
  t.reset();
  // The text "5.50" converts back to the number 5.5.
  ASSERT_TRUE(Table::retypeColumn(p, QStringLiteral("ID"), FieldDef::numeric("ID", 8, 2)).ok());
  t = mustOpen(p);
  ASSERT_TRUE(t->read(5, r).ok());
  EXPECT_EQ(r.number(0), 5.5);
}

TEST_F(Structure, AValueThatDoesNotFitLeavesTheTableAsItWas) {
  const QByteArray before = readAll(p);
  const struct {
    const char* name;
    FieldDef def;
  } cases[] = {
      {"OTDELENIE", FieldDef::numeric("OTDELENIE", 1)},       // 15 does not fit N 1
      {"DETECT", FieldDef::character("DETECT", 5)},           // "Пациент 1" is 9 long
      {"STAC_DIAG", FieldDef::numeric("STAC_DIAG", 5)},       // "J1.0" is no number
      {"START", FieldDef::logical("START")},                  // a date is no logical
  };
  for (const auto& c : cases) {
    const Status s = Table::retypeColumn(p, QString::fromUtf8(c.name), c.def);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.file(), p);
    EXPECT_TRUE(s.reason().contains(QStringLiteral("does not fit"))) << s.message().toStdString();
    // The source file must be unchanged byte for byte after each refused retype.
    EXPECT_EQ(readAll(p), before) << c.name;
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"MTL.DBF"}) << "no temporary file is left";
}

TEST_F(Structure, AFailedWriteLeavesTheTableAsItWas) {
  const QByteArray before = readAll(p);
  // The new file needs at least 257 header bytes plus 5 × 338 record bytes plus 1, that is 1948,
  // so every budget here runs out before it is finished.
  for (int budget : {0, 100, 500, 1000}) {
    FailingWrites fail(budget);
    const Status s = Table::addColumn(p, FieldDef::character("NEW", 10));
    ASSERT_FALSE(s.ok()) << budget;
    EXPECT_EQ(s.code(), Status::Code::IOError);
    EXPECT_EQ(readAll(p), before);
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"MTL.DBF"});
  // Once the opener is restored, the same change succeeds, so the failures left no lock or
  // leftover file in the way.
  EXPECT_TRUE(Table::addColumn(p, FieldDef::character("NEW", 10)).ok());
}

TEST_F(Structure, APackThatFailsToWriteLosesNothing) {
  auto t = mustOpen(p);
  // 200 bytes cannot hold even the 193-byte header and one 328-byte record, so the packed copy
  // fails. The open table must still show all five records.
  FailingWrites fail(200);
  EXPECT_EQ(t->pack().code(), Status::Code::IOError);
  EXPECT_EQ(t->recordCount(), 5u);
  Record r;
  ASSERT_TRUE(t->read(5, r).ok());
  EXPECT_EQ(r.text(4), QStringLiteral("Пациент 5"));
}

TEST_F(Structure, StructureChangesNeedTheTableToThemselves) {
  auto t = mustOpen(p);
  // Any open of the table, including this process's own, makes structure changes fail with Locked.
  EXPECT_EQ(Table::addColumn(p, FieldDef::character("X", 1)).code(), Status::Code::Locked);
  // With a missing source, NotFound is reported rather than Locked, so the source is checked
  // before the destination.
  EXPECT_EQ(Table::copyStructure(dir.path() + QStringLiteral("/none.dbf"), p).code(), Status::Code::NotFound);
  auto other = Table::create(p, {FieldDef::character("X", 1)});
  EXPECT_EQ(other.status().code(), Status::Code::Locked);
  EXPECT_EQ(t->recordCount(), 5u);
}

TEST_F(Structure, RestructureMatchesFieldsByName) {
  // Fields are matched by name, ignoring case. DETECT shrinks to 100, which still holds the
  // 9-character texts, and NEW starts null. "id" keeps ID's value 1.5 and its index flag at its
  // new position 2.
  ASSERT_TRUE(Table::restructure(p, {FieldDef::character("DETECT", 100), FieldDef::numeric("NEW", 3), FieldDef::numeric("id", 10, 2)}).ok());
  auto t = mustOpen(p);
  Record r;
  ASSERT_TRUE(t->read(1, r).ok());
  EXPECT_EQ(r.text(0), QStringLiteral("Пациент 1"));
  EXPECT_TRUE(r.isNull(1));
  EXPECT_EQ(r.number(2), 1.5);
  EXPECT_TRUE(t->fields()[2].indexed);
}
