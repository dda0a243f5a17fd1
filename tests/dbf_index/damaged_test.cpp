// Damaged index files: each is refused with its own error, naming the file.
#include <QFile>
#include <cstring>
#include <functional>
#include <random>

#include "index_fixture.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/ntxindex.h"

using namespace dbf;
using namespace fixture;

namespace {

// Writes little-endian, low byte first: 9999 (0x270F) becomes the bytes 0F 27 00 00 at off..off+3.
void put32(QByteArray& b, int off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = char(v >> (8 * i));
}
// Takes a 32-bit value but writes only its low 16 bits, low byte first; any higher bits are
// dropped.
void put16(QByteArray& b, int off, uint32_t v) {
  b[off] = char(v);
  b[off + 1] = char(v >> 8);
}

// Unlike the shared helper, this one records a test failure when the file cannot be opened.
QByteArray readAll(const QString& p) {
  QFile f(p);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}
// Only the open is asserted; the number of bytes written is not checked.
void writeAll(const QString& p, const QByteArray& b) {
  QFile f(p);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(b);
}

// One damage case: a label for failure output, the change made to a copy of the good file, the
// expected status code, and a fragment the status reason must contain.
struct Damage {
  const char* what;
  std::function<void(QByteArray&)> apply;
  Status::Code code;
  const char* reason;
};

// One tag "ID" (numeric: 12-byte keys, 16-byte entries): the tag header is
// page 4 (offset 2048), its only leaf page 6 (offset 3072).
constexpr int kTagHeader = 2048;
// Inside the leaf, a 32-bit key count sits at offset 0 and entries start at offset 8, each a
// 4-byte record number followed by the 12-byte key, as the cases below write them.
constexpr int kLeaf = 3072;

// The leaf's first two entries change places.
void swapFirstTwoKeys(QByteArray& b) {
  // The first entry is copied out before it is overwritten, because replace works in place and
  // would otherwise lose it.
  const QByteArray first = b.mid(kLeaf + 8, 16);
  b.replace(kLeaf + 8, 16, b.mid(kLeaf + 24, 16));
  b.replace(kLeaf + 24, 16, first);
}
// The leaf's last of eight entries goes, count and bytes.
void loseLastKey(QByteArray& b) {
  // Count 7 is written and the eighth entry, at 8 + 7 * 16 = 120 bytes into the leaf, is zeroed,
  // so the file holds 7 keys for the table's 8 records.
  put32(b, kLeaf, 7);
  b.replace(kLeaf + 8 + 7 * 16, 16, QByteArray(16, '\0'));
}

// polis.dbf with one record of series "ЕА" for each number, and its
// Seria+Number index polis.ntx beside it.
Result<std::unique_ptr<Table>> makePolisWithIndex(const QString& dir, std::initializer_list<const char*> numbers) {
  // Table creation, each append and the index build each return their status on failure, so the
  // caller sees the first error. On success the table comes back with the new index attached.
  auto t = Table::create(dir + QStringLiteral("/polis.dbf"),
                         {FieldDef::character("SERIA", 9), FieldDef::character("NUMBER", 16)});
  if (!t.ok()) return t.status();
  // One record is reused for every append; both fields are set again on each pass, so nothing is
  // left over from the previous number.
  Record r = t.value()->blankRecord();
  for (const char* n : numbers) {
    r.setText(0, QStringLiteral("ЕА"));
    r.setText(1, QString::fromLatin1(n));
    auto added = t.value()->append(r);
    if (!added.ok()) return added.status();
  }
  // The key joins SERIA (9 bytes) and NUMBER (16 bytes), giving the 25-byte key that the NTX cases
  // below expect.
  auto ix = ClipperIndex::build(*t.value(), dir + QStringLiteral("/polis.ntx"), QStringLiteral("Seria+Number"));
  if (!ix.ok()) return ix.status();
  return t;
}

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
  // 4096 bytes is 8 units of 512, the unit rootAt multiplies by below: page 4 is offset 2048 and
  // page 6 is offset 3072.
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
         // The leaf now claims one key, and the first two pointer slots both name page 6, its own
         // page, so a walk reaches page 6 a second time.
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
      {"keys out of order", [](QByteArray& b) { swapFirstTwoKeys(b); }, Status::Code::Corruption, "keys are out of order at entry 2"},
      {"lost key", [](QByteArray& b) { loseLastKey(b); }, Status::Code::Corruption, "7 keys for 8 records"},
      // The count is told before a key out of order, as the keys of a
      // short index are not worth looking at.
      {"lost key and keys out of order",
       [](QByteArray& b) {
         loseLastKey(b);
         swapFirstTwoKeys(b);
       },
       Status::Code::Corruption, "7 keys for 8 records"},
      {"keys out of order, then a record beyond the table",
       [](QByteArray& b) {
         // Entry 5 (8 + 5 * 16 bytes into the leaf) gets record 60, but the order fault at entry 2
         // is reported, so the first fault met along the entries wins.
         swapFirstTwoKeys(b);
         put32(b, kLeaf + 8 + 5 * 16, 60);
       },
       Status::Code::Corruption, "keys are out of order at entry 2"},
      {"unknown field", [](QByteArray& b) { std::memcpy(b.data() + kTagHeader + 24, "NOPE\0", 5); },
       Status::Code::Corruption, "no field NOPE"},
  };
  // Each case starts from a fresh copy of the good bytes, so the damages never add up. Opening the
  // table also opens its production index, and that open is what fails.
  for (const Damage& d : cases) {
    QByteArray bad = good;
    d.apply(bad);
    writeAll(mdx, bad);
    auto t = Table::open(path);
    ASSERT_FALSE(t.ok()) << d.what;
    EXPECT_EQ(t.status().code(), d.code) << d.what;
    // The status names the .MDX, not the table file that was opened.
    EXPECT_EQ(t.status().file(), mdx) << d.what;
    EXPECT_TRUE(t.status().reason().contains(QString::fromLatin1(d.reason)))
        << d.what << ": " << t.status().message().toStdString();
  }
  // Whatever the damage, the table opened without its index can rebuild it.
  OpenOptions o;
  o.exclusive = true;
  // Skipping the production index lets the table open even though the last case left a damaged MDX
  // behind. The plain open that succeeds afterwards shows that the rebuilt index replaced it.
  o.skipProductionIndex = true;
  auto t = Table::open(path, o);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(
      ProductionIndex::create(*t.value(), {{QStringLiteral("ID"), QStringLiteral("ID"), false}}).ok());
  // Closes the table, so the last open reads the index from disk.
  t.value().reset();
  EXPECT_TRUE(Table::open(path).ok());
}

TEST(DamagedNtx, EachDamageIsReportedWithTheFileName) {
  QTemporaryDir dir;
  const QString ntx = dir.path() + QStringLiteral("/polis.ntx");
  // The numbers are text, so they sort by bytes: "1000" comes before "996".
  auto t = makePolisWithIndex(dir.path(), {"1000", "999", "998", "997", "996"});
  ASSERT_TRUE(t.ok());
  // The table stops holding the index, so the file can be rewritten and reopened against the same
  // table.
  t.value()->detachIndex(t.value()->indexes().front().get());
  const QByteArray good = readAll(ntx);
  // 2048 bytes is one 1024-byte header page and one 1024-byte leaf.
  ASSERT_EQ(good.size(), 2048);
  // entry0 = 1024 + 2 + 58 = 1084. Each entry is 33 bytes: a 4-byte page pointer, a 4-byte record
  // number, then the 25-byte key.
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
      {"keys out of order",
       [&](QByteArray& b) {
         // Only the 25-byte keys of entries 0 and 1 trade places; their page and record numbers
         // stay where they were.
         const QByteArray first = b.mid(entry0 + 8, 25);
         b.replace(entry0 + 8, 25, b.mid(entry0 + 33 + 8, 25));
         b.replace(entry0 + 33 + 8, 25, first);
       },
       Status::Code::Corruption, "keys are out of order at entry 2"},
      {"record beyond the table, then keys out of order",
       [&](QByteArray& b) {
         // Entry 1's record becomes 70 and the keys of entries 2 and 3 are swapped. The record
         // fault comes earlier along the entries, so it is the one reported.
         put32(b, entry0 + 33 + 4, 70);
         const QByteArray third = b.mid(entry0 + 2 * 33 + 8, 25);
         b.replace(entry0 + 2 * 33 + 8, 25, b.mid(entry0 + 3 * 33 + 8, 25));
         b.replace(entry0 + 3 * 33 + 8, 25, third);
       },
       Status::Code::Corruption, "record 70 is beyond the table's 5 records"},
      // Damage of the pages is told before anything about the keys.
      {"keys out of order, then a page loop",
       [&](QByteArray& b) {
         // After the key swap, entry 4's page pointer is set to 1024, the leaf itself.
         const QByteArray first = b.mid(entry0 + 8, 25);
         b.replace(entry0 + 8, 25, b.mid(entry0 + 33 + 8, 25));
         b.replace(entry0 + 33 + 8, 25, first);
         put32(b, entry0 + 4 * 33, 1024);
       },
       Status::Code::Corruption, "is reached twice"},
  };
  for (const Damage& d : cases) {
    QByteArray bad = good;
    d.apply(bad);
    writeAll(ntx, bad);
    // Opened against the table that is still open, so the record count in the messages is 5.
    auto ix = ClipperIndex::open(*t.value(), ntx);
    ASSERT_FALSE(ix.ok()) << d.what;
    EXPECT_EQ(ix.status().code(), d.code) << d.what;
    EXPECT_EQ(ix.status().file(), ntx) << d.what;
    EXPECT_TRUE(ix.status().reason().contains(QString::fromLatin1(d.reason)))
        << d.what << ": " << ix.status().message().toStdString();
  }
  QFile::remove(ntx);
  // Once the file is removed, the code is NotFound, which differs from every Corruption case
  // above.
  EXPECT_EQ(ClipperIndex::open(*t.value(), ntx).status().code(), Status::Code::NotFound);
}

// Another program may keep equal keys with their record numbers in any
// order: such an index is read, and walks and seeks give the records of a
// key by record number.
TEST(DamagedNtx, EqualKeysWithRecordNumbersGoingDownAreReadInOrder) {
  QTemporaryDir dir;
  const QString ntx = dir.path() + QStringLiteral("/polis.ntx");
  // Sorted by key, this gives 3 (record 5), 5 (2, 3, 4), 7 (record 1).
  auto t = makePolisWithIndex(dir.path(), {"7", "5", "5", "5", "3"});  // records 1..5
  ASSERT_TRUE(t.ok());
  t.value()->detachIndex(t.value()->indexes().front().get());
  QByteArray bytes = readAll(ntx);
  ASSERT_EQ(bytes.size(), 2048);
  // The leaf holds (3: 5), (5: 2), (5: 3), (5: 4), (7: 1); the records of
  // key 5 are written 4, 3, 2 instead.
  const int entry0 = 1024 + 2 + 2 * 29;
  // Entries 1 and 3 get records 4 and 2, while entry 2 keeps 3, so key 5 reads 4, 3, 2 in the
  // file.
  put32(bytes, entry0 + 1 * 33 + 4, 4);
  put32(bytes, entry0 + 3 * 33 + 4, 2);
  writeAll(ntx, bytes);
  auto ix = ClipperIndex::open(*t.value(), ntx);
  ASSERT_TRUE(ix.ok()) << ix.status().message().toStdString();
  EXPECT_EQ(walk(ix.value()->cursor()), (std::vector<uint32_t>{5, 2, 3, 4, 1}));
  IndexCursor c = ix.value()->cursor();
  // An exact seek lands on the lowest record number of the key, not on the first entry in the
  // file.
  ASSERT_TRUE(c.seekExact(ix.value()->makeKey({QStringLiteral("ЕА"), QStringLiteral("5")})));
  EXPECT_EQ(c.recno(), 2u);
  // A record added to the key goes after them, and the file written from
  // the set keeps the order.
  Record r = t.value()->blankRecord();
  r.setText(0, QStringLiteral("ЕА"));
  r.setText(1, QStringLiteral("5"));
  // Record 6 gets key 5 too. After the flush and reopen, the file read back lists it after 4.
  ASSERT_TRUE(t.value()->append(r).ok());
  ASSERT_TRUE(t.value()->flush().ok());
  t.value()->detachIndex(ix.value().get());
  auto again = ClipperIndex::open(*t.value(), ntx);
  ASSERT_TRUE(again.ok()) << again.status().message().toStdString();
  EXPECT_EQ(walk(again.value()->cursor()), (std::vector<uint32_t>{5, 2, 3, 4, 6, 1}));
}

// The same for a tag of a production index: two entries of one key whose
// record numbers go down come back by record number.
TEST(DamagedMdx, EqualKeysWithRecordNumbersGoingDownAreReadInOrder) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/CARDS.DBF");
  const QString mdx = dir.path() + QStringLiteral("/CARDS.MDX");
  std::vector<uint32_t> before;
  {
    auto t = makeTable(path, people());
    t = reopen(t, true);
    auto ix = ProductionIndex::create(*t, {{QStringLiteral("ID"), QStringLiteral("ID"), false}});
    ASSERT_TRUE(ix.ok());
    // The record numbers in tag 0's key order, before any change.
    before = walk(ix.value()->cursor(0));
  }
  ASSERT_GE(before.size(), 3u);
  QByteArray bytes = readAll(mdx);
  // Entries 0 and 1 of the leaf get the key of entry 1, the greater record
  // number first.
  const uint32_t r0 = before[0], r1 = before[1];
  // Entry 0 takes entry 1's 12-byte key, which follows its 4-byte record number, so both entries
  // carry one key.
  bytes.replace(kLeaf + 8 + 4, 12, bytes.mid(kLeaf + 24 + 4, 12));
  put32(bytes, kLeaf + 8, std::max(r0, r1));
  put32(bytes, kLeaf + 24, std::min(r0, r1));
  writeAll(mdx, bytes);
  auto t = Table::open(path);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  ProductionIndex* ix = ProductionIndex::of(*t.value());
  ASSERT_NE(ix, nullptr);
  // Only the first two positions change, to ascending record numbers; the rest of the walk stays
  // as before.
  std::vector<uint32_t> want = before;
  want[0] = std::min(r0, r1);
  want[1] = std::max(r0, r1);
  EXPECT_EQ(walk(ix->cursor(0)), want);
}

// An index of several megabytes and two tags is read with its trees walked
// side by side: it opens with every entry of each tag in order, and a
// damaged tree is refused with what a walk of one tag after the other says
// first (the first tag's damage before the second's).
TEST(DamagedMdx, ALargeIndexOfTwoTagsOpensAndNamesItsFirstDamagedTag) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/CARDS.DBF");
  const QString mdx = dir.path() + QStringLiteral("/CARDS.MDX");
  const uint32_t n = 200000;
  {
    auto t = Table::create(path, {FieldDef::numeric("ID", 10), FieldDef::character("FAMILY", 20)});
    ASSERT_TRUE(t.ok());
    std::mt19937 rng(11);
    std::vector<Record> recs;
    Record r = t.value()->blankRecord();
    for (uint32_t i = 0; i < n; ++i) {
      // 7919 shares no factor with 200000, so the IDs are each of 1..n exactly once: i=0 gives 1,
      // i=1 gives 7920. The largest product, 199999 * 7919, still fits in 32 bits.
      r.setNumber(0, double((i * 7919u) % n + 1));
      // With a fixed seed and only 5000 names, most FAMILY keys repeat, so the order of equal keys
      // by record number is exercised.
      r.setText(1, QStringLiteral("FAMILY%1").arg(rng() % 5000));
      recs.push_back(r);
    }
    ASSERT_TRUE(t.value()->appendMany(recs).ok());
    t.value().reset();
    OpenOptions o;
    o.exclusive = true;
    t = Table::open(path, o);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(ProductionIndex::create(*t.value(), {{QStringLiteral("ID"), QStringLiteral("ID"), true},
                                                     {QStringLiteral("FAMILY"), QStringLiteral("FAMILY"), false}})
                    .ok());
  }
  const QByteArray good = readAll(mdx);
  // The size is at least 4 MiB (4 << 20 bytes).
  ASSERT_GE(good.size(), 4 << 20);
  auto open = [&] {
    OpenOptions o;
    // The production index is skipped here so that ProductionIndex::open can be called explicitly
    // and its own status checked.
    o.skipProductionIndex = true;
    auto t = Table::open(path, o);
    EXPECT_TRUE(t.ok());
    return std::move(t.value());
  };
  {
    auto t = open();
    auto ix = ProductionIndex::open(*t);
    ASSERT_TRUE(ix.ok()) << ix.status().message().toStdString();
    IndexCursor ids = ix.value()->cursor(ix.value()->tagIndex(u"ID"));
    uint32_t seen = 0;
    Record rec;
    for (bool ok = ids.first(); ok; ok = ids.next()) {
      ++seen;
      // As the IDs are 1..n once each, the seen-th entry in ID order must belong to the record
      // whose ID is seen; only every 997th entry is read back to check this.
      if (seen % 997 == 0) {
        ASSERT_TRUE(t->read(ids.recno(), rec).ok());
        ASSERT_EQ(*rec.integer(0), seen);
      }
    }
    EXPECT_EQ(seen, n);
    IndexCursor families = ix.value()->cursor(ix.value()->tagIndex(u"FAMILY"));
    QByteArray before;
    uint32_t lastRecno = 0, count = 0;
    for (bool ok = families.first(); ok; ok = families.next(), ++count) {
      const QByteArray key = families.key();
      // The key must grow strictly, or stay equal with a growing record number. The empty starting
      // key sorts below any real key.
      ASSERT_TRUE(before < key || (before == key && lastRecno < families.recno())) << count;
      before = key;
      lastRecno = families.recno();
    }
    EXPECT_EQ(count, n);
  }
  // Each tag's header page from its slot, and its root page from there.
  auto rootAt = [&](int tag) {
    // Reads the tag's header page number, little-endian, from its 32-byte slot starting at 544,
    // and returns that page's byte offset, where the root page number is kept. Tag 0's slot is at
    // 544 and tag 1's at 576.
    const auto* b = reinterpret_cast<const uint8_t*>(good.constData());
    const uint32_t header = uint32_t(b[544 + 32 * tag]) | uint32_t(b[545 + 32 * tag]) << 8 |
                            uint32_t(b[546 + 32 * tag]) << 16 | uint32_t(b[547 + 32 * tag]) << 24;
    return int(header) * 512;
  };
  struct Case {
    std::vector<int> tags;  // whose root goes beyond the file
    const char* named;
  };
  // Damaging both tags still names ID, because tag 0 is walked first.
  for (const Case& c : {Case{{1}, "tag FAMILY: page"}, Case{{1, 0}, "tag ID: page"}}) {
    SCOPED_TRACE(c.named);
    QByteArray bad = good;
    // A root page this large lies far beyond a file of a few megabytes.
    for (int tag : c.tags) put32(bad, rootAt(tag), 0x7FFFFF);
    writeAll(mdx, bad);
    auto t = open();
    auto ix = ProductionIndex::open(*t);
    ASSERT_FALSE(ix.ok());
    EXPECT_EQ(ix.status().code(), Status::Code::Corruption);
    EXPECT_TRUE(ix.status().reason().contains(QLatin1String(c.named))) << ix.status().message().toStdString();
    EXPECT_TRUE(ix.status().reason().contains(QLatin1String("lies outside the file")));
    EXPECT_TRUE(ix.status().message().contains(QLatin1String("CARDS.MDX")));
  }
}
