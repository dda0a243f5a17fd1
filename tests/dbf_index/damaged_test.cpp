// Damaged index files: each is refused with its own error, naming the file.
#include <QFile>
#include <cstring>
#include <functional>

#include "index_fixture.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/ntxindex.h"

using namespace dbf;
using namespace fixture;

namespace {

void put32(QByteArray& b, int off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = char(v >> (8 * i));
}
void put16(QByteArray& b, int off, uint32_t v) {
  b[off] = char(v);
  b[off + 1] = char(v >> 8);
}

QByteArray readAll(const QString& p) {
  QFile f(p);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}
void writeAll(const QString& p, const QByteArray& b) {
  QFile f(p);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(b);
}

struct Damage {
  const char* what;
  std::function<void(QByteArray&)> apply;
  Status::Code code;
  const char* reason;
};

// One tag "ID" (numeric: 12-byte keys, 16-byte entries): the tag header is
// page 4 (offset 2048), its only leaf page 6 (offset 3072).
constexpr int kTagHeader = 2048;
constexpr int kLeaf = 3072;

}  // namespace

TEST(DamagedMdx, EachDamageIsReportedWithTheFileName) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/CARDS.DBF");
  const QString mdx = dir.path() + QStringLiteral("/CARDS.MDX");
  {
    auto t = makeTable(path, people());
    t = reopen(t, true);
    ASSERT_TRUE(ProductionIndex::create(*t, {{QStringLiteral("ID"), QStringLiteral("ID"), false}}).ok());
  }
  const QByteArray good = readAll(mdx);
  ASSERT_EQ(good.size(), 4096);

  const std::vector<Damage> cases = {
      {"cut short", [](QByteArray& b) { b.truncate(1000); }, Status::Code::Corruption,
       "too short for a dBASE IV index"},
      {"block size", [](QByteArray& b) { put16(b, 22, 0); }, Status::Code::Corruption,
       "not a dBASE IV index: block size"},
      {"tag count", [](QByteArray& b) { put16(b, 28, 60); }, Status::Code::Corruption, "claims 60 tags"},
      {"tag header page", [](QByteArray& b) { put32(b, 544, 9999); }, Status::Code::Corruption,
       "header page 9999 lies outside"},
      {"key type", [](QByteArray& b) { b[kTagHeader + 9] = 'X'; }, Status::Code::Corruption,
       "unknown key type"},
      {"key length", [](QByteArray& b) { put16(b, kTagHeader + 12, 13); }, Status::Code::Corruption,
       "bad key length 13"},
      {"descending", [](QByteArray& b) { b[kTagHeader + 8] = char(0x18); }, Status::Code::NotSupported,
       "descending"},
      {"root page", [](QByteArray& b) { put32(b, kTagHeader, 5000); }, Status::Code::Corruption,
       "page 5000 lies outside"},
      {"page loop",
       [](QByteArray& b) {
         put32(b, kLeaf, 1);
         put32(b, kLeaf + 8, 6);
         put32(b, kLeaf + 8 + 16, 6);
       },
       Status::Code::Corruption, "page 6 is reached twice"},
      {"key count", [](QByteArray& b) { put32(b, kLeaf, 200); }, Status::Code::Corruption,
       "claims 200 keys, at most 63 fit"},
      {"record number 0", [](QByteArray& b) { put32(b, kLeaf + 8, 0); }, Status::Code::Corruption,
       "record number 0"},
      {"record beyond the table", [](QByteArray& b) { put32(b, kLeaf + 8, 50); }, Status::Code::Corruption,
       "record 50 is beyond the table's 8 records"},
      {"keys out of order",
       [](QByteArray& b) {
         const QByteArray first = b.mid(kLeaf + 8, 16);
         b.replace(kLeaf + 8, 16, b.mid(kLeaf + 24, 16));
         b.replace(kLeaf + 24, 16, first);
       },
       Status::Code::Corruption, "keys are out of order at entry 2"},
      {"lost key",
       [](QByteArray& b) {
         put32(b, kLeaf, 7);
         b.replace(kLeaf + 8 + 7 * 16, 16, QByteArray(16, '\0'));
       },
       Status::Code::Corruption, "7 keys for 8 records"},
      {"unknown field", [](QByteArray& b) { std::memcpy(b.data() + kTagHeader + 24, "NOPE\0", 5); },
       Status::Code::Corruption, "no field NOPE"},
  };
  for (const Damage& d : cases) {
    QByteArray bad = good;
    d.apply(bad);
    writeAll(mdx, bad);
    auto t = Table::open(path);
    ASSERT_FALSE(t.ok()) << d.what;
    EXPECT_EQ(t.status().code(), d.code) << d.what;
    EXPECT_EQ(t.status().file(), mdx) << d.what;
    EXPECT_TRUE(t.status().reason().contains(QString::fromLatin1(d.reason)))
        << d.what << ": " << t.status().message().toStdString();
  }
  // Whatever the damage, the table opened without its index can rebuild it.
  OpenOptions o;
  o.exclusive = true;
  o.skipProductionIndex = true;
  auto t = Table::open(path, o);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(
      ProductionIndex::create(*t.value(), {{QStringLiteral("ID"), QStringLiteral("ID"), false}}).ok());
  t.value().reset();
  EXPECT_TRUE(Table::open(path).ok());
}

TEST(DamagedNtx, EachDamageIsReportedWithTheFileName) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/polis.dbf");
  const QString ntx = dir.path() + QStringLiteral("/polis.ntx");
  auto t = Table::create(path, {FieldDef::character("SERIA", 9), FieldDef::character("NUMBER", 16)});
  ASSERT_TRUE(t.ok());
  Record r = t.value()->blankRecord();
  for (int i = 0; i < 5; ++i) {
    r.setText(0, QStringLiteral("ЕА"));
    r.setText(1, QString::number(1000 - i));
    ASSERT_TRUE(t.value()->append(r).ok());
  }
  ASSERT_TRUE(ClipperIndex::build(*t.value(), ntx, QStringLiteral("Seria+Number")).ok());
  t.value()->detachIndex(t.value()->indexes().front().get());
  const QByteArray good = readAll(ntx);
  ASSERT_EQ(good.size(), 2048);
  const int entry0 = 1024 + 2 + 2 * 29;  // first slot: 29 offsets of 2 bytes after the count

  const std::vector<Damage> cases = {
      {"cut short", [](QByteArray& b) { b.truncate(500); }, Status::Code::Corruption,
       "too short for a Clipper index"},
      {"signature", [](QByteArray& b) { put16(b, 0, 0x99); }, Status::Code::Corruption,
       "not a Clipper index"},
      {"entry size", [](QByteArray& b) { put16(b, 12, 99); }, Status::Code::Corruption, "bad key length 25"},
      {"root outside", [](QByteArray& b) { put32(b, 4, 1024 * 50); }, Status::Code::Corruption,
       "lies outside the file"},
      {"root not on a page", [](QByteArray& b) { put32(b, 4, 1000); }, Status::Code::Corruption,
       "lies outside the file"},
      {"key count", [](QByteArray& b) { put16(b, 1024, 29); }, Status::Code::Corruption,
       "claims 29 keys, at most 28 fit"},
      {"slot offset", [](QByteArray& b) { put16(b, 1026, 1020); }, Status::Code::Corruption,
       "entry 0 lies outside the page"},
      {"page loop", [&](QByteArray& b) { put32(b, entry0, 1024); }, Status::Code::Corruption,
       "is reached twice"},
      {"record beyond the table", [&](QByteArray& b) { put32(b, entry0 + 4, 77); }, Status::Code::Corruption,
       "record 77 is beyond the table's 5 records"},
      {"other key", [](QByteArray& b) { std::memcpy(b.data() + 22, "SERIA\0", 6); }, Status::Code::Corruption,
       "is 9 bytes in the table, 25 in the index"},
      {"stale", [](QByteArray& b) { put16(b, 1024, 4); }, Status::Code::Corruption, "4 keys for 5 records"},
  };
  for (const Damage& d : cases) {
    QByteArray bad = good;
    d.apply(bad);
    writeAll(ntx, bad);
    auto ix = ClipperIndex::open(*t.value(), ntx);
    ASSERT_FALSE(ix.ok()) << d.what;
    EXPECT_EQ(ix.status().code(), d.code) << d.what;
    EXPECT_EQ(ix.status().file(), ntx) << d.what;
    EXPECT_TRUE(ix.status().reason().contains(QString::fromLatin1(d.reason)))
        << d.what << ": " << ix.status().message().toStdString();
  }
  QFile::remove(ntx);
  EXPECT_EQ(ClipperIndex::open(*t.value(), ntx).status().code(), Status::Code::NotFound);
}
