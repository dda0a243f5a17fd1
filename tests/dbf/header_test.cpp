// Malformed files: each gives an error that names the file and the fault,
// and none is written to.
#include "platform/dbf/internal/header_codec.h"
#include "platform/dbf/table.h"

#include "test_util.h"

using namespace dbf;
using namespace dbftest;

namespace {

// A sound two-field table with one record: C 5 "NAME", N 4 "N".
QByteArray soundTable() {
  // The layout comes before encodeHeader. The header is a 32-byte prefix, two 32-byte descriptors
  // and one terminator byte: 97 bytes, the header length the error texts below quote.
  FieldList fields = {FieldDef::character("NAME", 5), FieldDef::numeric("N", 4)};
  format::layoutFields(fields);
  Header h;
  h.recordCount = 1;
  QByteArray b = format::encodeHeader(h, fields);
  // One record of 10 bytes: the blank delete flag, "Anna" padded to 5, and 7 right-aligned in 4,
  // which is the record length these fields give.
  b.append(" Anna    7");
  // The end mark after the last record. TablesFromOtherWritersOpen chops it to show a table opens
  // without it.
  b.append('\x1A');
  return b;
}

}  // namespace

// Reading record 1 back shows the padding is trimmed from the text and the number is parsed from
// its blanks.
TEST(Header, SoundTableOpens) {
  QTemporaryDir dir;
  const QString p = dir.path() + QStringLiteral("/t.dbf");
  writeAll(p, soundTable());
  auto t = Table::open(p);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  Record r;
  ASSERT_TRUE(t.value()->read(1, r).ok());
  EXPECT_EQ(r.text(0), QStringLiteral("Anna"));
  EXPECT_EQ(r.integer(1), 7);
}

// Offsets damaged: byte 0 is the version, 8..9 the header length and 10..11 the record length, all
// little-endian. Descriptors start at 32 and 64, with the type at +11 and the width at +16, and
// the terminator sits at 96. Each reason is matched as a substring of the status reason.
TEST(Header, MalformedHeadersEachGiveTheirError) {
  const struct Case {
    const char* what;
    std::function<void(QByteArray&)> damage;
    Status::Code code;
    const char* reason;
  } cases[] = {
      {"empty file", [](QByteArray& b) { b.clear(); }, Status::Code::Corruption, "too short to be a dBASE table (0 bytes)"},
      {"short prefix", [](QByteArray& b) { b.truncate(20); }, Status::Code::Corruption, "too short to be a dBASE table (20 bytes)"},
      {"cut inside the descriptors", [](QByteArray& b) { b.truncate(70); }, Status::Code::Corruption,
       "file is shorter than its header (70 bytes, header length 97)"},
      {"dBASE 7", [](QByteArray& b) { b[0] = 0x04; }, Status::Code::NotSupported, "dBASE 7 tables are not supported"},
      {"dBASE 7 with memo", [](QByteArray& b) { b[0] = char(0x8C); }, Status::Code::NotSupported, "dBASE 7"},
      {"not a table", [](QByteArray& b) { b[0] = 'P'; }, Status::Code::Corruption, "not a dBASE III/IV table (version byte 0x50)"},
      {"header length too small", [](QByteArray& b) { le::put16(b.data() + 8, 40); }, Status::Code::Corruption,
       "header length 40 is too small"},
      {"header length beyond file", [](QByteArray& b) { le::put16(b.data() + 8, 5000); }, Status::Code::Corruption,
       "file is shorter than its header"},
      {"header length cuts a descriptor", [](QByteArray& b) { le::put16(b.data() + 8, 80); }, Status::Code::Corruption,
       "does not hold whole field descriptors"},
      {"no terminator", [](QByteArray& b) { b[96] = 'X'; }, Status::Code::Corruption, "does not hold whole field descriptors"},
      {"record length mismatch", [](QByteArray& b) { le::put16(b.data() + 10, 12); }, Status::Code::Corruption,
       "record length 12 does not match the fields (10)"},
      {"unknown type", [](QByteArray& b) { b[32 + 11] = 'B'; }, Status::Code::Corruption, "field 1 (NAME) has unknown type 'B'"},
      {"binary type byte", [](QByteArray& b) { b[64 + 11] = 0x01; }, Status::Code::Corruption, "field 2 (N) has unknown type 0x01"},
      {"field of width 0", [](QByteArray& b) { b[64 + 16] = 0; }, Status::Code::Corruption, "field 2 (N): width 0"},
      {"nameless field", [](QByteArray& b) { b[32] = 0; }, Status::Code::Corruption, "field 1 has no name"},
      {"no fields", [](QByteArray& b) { b[32] = 0x0D; }, Status::Code::Corruption, "no fields"},
      {"date of width 6", [](QByteArray& b) { b[64 + 11] = 'D'; }, Status::Code::Corruption, "date field of width 4"},
  };
  // Each case starts from a fresh copy of the sound table and overwrites the same file, so the
  // damage never accumulates.
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString p = dir.path() + QStringLiteral("/bad.dbf");
    QByteArray bytes = soundTable();
    c.damage(bytes);
    writeAll(p, bytes);
    auto t = Table::open(p);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.status().code(), c.code);
    EXPECT_EQ(t.status().file(), p);
    EXPECT_TRUE(t.status().reason().contains(QLatin1String(c.reason))) << t.status().message().toStdString();
    // readHeader on its own must fail with exactly the reason Table::open gave.
    auto h = readHeader(p);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.status().reason(), t.status().reason());
    // The bytes are compared after both attempts, which shows neither one wrote to the file.
    EXPECT_EQ(readAll(p), bytes) << "a file that fails to open is never written";
  }
}

// A name that does not exist gives NotFound; a folder given as a table gives InvalidArgument.
TEST(Header, MissingFileIsNotFound) {
  QTemporaryDir dir;
  auto t = Table::open(dir.path() + QStringLiteral("/none.dbf"));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.status().code(), Status::Code::NotFound);
  EXPECT_EQ(Table::open(dir.path()).status().code(), Status::Code::InvalidArgument);  // a folder
}

// A width of 300 does not fit one byte: 44 (300 mod 256) goes at +16 and 1 at +17, the decimals
// byte.
TEST(Header, LongCharacterFieldsUseTheDecimalsByteAsHighByte) {
  QTemporaryDir dir;
  const QString p = dir.path() + QStringLiteral("/long.dbf");
  {
    auto t = Table::create(p, {FieldDef::character("TEXT", 300), FieldDef::character("TAIL", 2)});
    ASSERT_TRUE(t.ok());
    Record r = t.value()->blankRecord();
    // 299 letters plus '!' fill all 300 bytes, so losing the high byte of the width would drop the
    // final character.
    r.setText(0, QString(299, u'Ж') + u'!');
    r.setText(1, u"ok");
    ASSERT_TRUE(t.value()->append(r).ok());
  }
  const QByteArray b = readAll(p);
  EXPECT_EQ(uint8_t(b[32 + 16]), 300 % 256);
  EXPECT_EQ(uint8_t(b[32 + 17]), 1);
  auto t = Table::open(p);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value()->fields()[0].length, 300);
  // 301 is the delete flag plus the 300 bytes of TEXT.
  EXPECT_EQ(t.value()->fields()[1].offset, 301);
  Record r;
  ASSERT_TRUE(t.value()->read(1, r).ok());
  EXPECT_EQ(r.text(0), QString(299, u'Ж') + u'!');
  EXPECT_EQ(r.text(1), QStringLiteral("ok"));
}

TEST(Header, TablesFromOtherWritersOpen) {
  // Year byte as year - 1900, no end mark, lower-case names, bytes 12..15 used as offsets.
  QByteArray b = soundTable();
  // Byte 124 is 2024 - 1900. Byte 32 lower-cases the first letter of the first name, and byte 44
  // sets one of bytes 12..15 of that descriptor.
  b[1] = char(124);
  b[32] = 'n';
  b[32 + 12] = 1;
  b.chop(1);
  QTemporaryDir dir;
  const QString p = dir.path() + QStringLiteral("/other.dbf");
  writeAll(p, b);
  auto t = Table::open(p);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  EXPECT_EQ(t.value()->header().lastUpdate.year(), 2024);
  EXPECT_EQ(t.value()->fields()[0].name, QStringLiteral("nAME"));
  EXPECT_EQ(t.value()->recordCount(), 1u);
}

TEST(Header, YearByteOfEitherConvention) {
  // dBASE's year - 1900, and the year modulo 100 that earlier versions of
  // this program wrote: both read as the same year, and the next write
  // stores dBASE's form.
  QTemporaryDir dir;
  // 126 is 2026 - 1900 and 26 is 2026 mod 100; both must read as 2026, with month and day taken
  // from bytes 2 and 3.
  for (int byte : {126, 26}) {
    SCOPED_TRACE(byte);
    QByteArray b = soundTable();
    b[1] = char(byte);
    const QString p = dir.path() + QStringLiteral("/year%1.dbf").arg(byte);
    writeAll(p, b);
    auto t = Table::open(p);
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    EXPECT_EQ(t.value()->header().lastUpdate, QDate(2026, b[2], b[3]));
    ASSERT_TRUE(t.value()->append(t.value()->blankRecord()).ok());
    // The table is destroyed before its file is read again.
    t.value().reset();
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // After the append, byte 1 holds this year minus 1900, whichever convention the file held
    // before.
    EXPECT_EQ(uint8_t(f.read(2)[1]), uint8_t(QDate::currentDate().year() - 1900));
  }
}
