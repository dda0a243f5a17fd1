// Clipper indexes of the insured-persons base: build, seek, walk, upkeep.
#include <QFile>
#include <map>
#include <random>

#include "index_fixture.h"
#include "platform/dbf/file.h"
#include "platform/dbf/ntxbuild.h"
#include "platform/dbf/internal/ntxfile.h"
#include "platform/dbf/ntxindex.h"

using namespace dbf;
using namespace fixture;

namespace {

// The field numbers 0 to 5 that the tests pass to setText and byteOrder follow this order;
// makePolis never sets DATEUP, so it stays blank in every row.
FieldList polisFields() {
  return {FieldDef::character("SERIA", 9),   FieldDef::character("NUMBER", 16),
          FieldDef::character("FAMILY", 30), FieldDef::character("NAME", 15),
          FieldDef::character("FATHER", 20), FieldDef::date("DATEUP")};
}

// One card's five text fields, in the table's field order.
struct Insured {
  QString seria, number, family, name, father;
};

// Builds a new table from the rows, reusing one record and overwriting all five text fields for
// each row so nothing carries over; the records become 1..n in row order, and one flush comes
// after the last append.
std::unique_ptr<Table> makePolis(const QString& path, const std::vector<Insured>& rows) {
  auto t = Table::create(path, polisFields());
  EXPECT_TRUE(t.ok());
  Record r = t.value()->blankRecord();
  for (const Insured& p : rows) {
    r.setText(0, p.seria);
    r.setText(1, p.number);
    r.setText(2, p.family);
    r.setText(3, p.name);
    r.setText(4, p.father);
    EXPECT_TRUE(t.value()->append(r).ok());
  }
  EXPECT_TRUE(t.value()->flush().ok());
  return std::move(t.value());
}

// Clipper order: the stored bytes, compared plainly.
std::vector<uint32_t> byteOrder(Table& t, const std::vector<int>& fields) {
  // Reference order for a Clipper key: the stored bytes of the listed fields, padding included,
  // are joined and compared as byte arrays, giving the -1/0/1 that expected wants.
  return expected(t, [&](const Record& a, const Record& b) {
    QByteArray x, y;
    for (int f : fields) {
      // Offset and length come from the record's own field list, so a short value keeps its
      // trailing spaces; an empty SERIA gives nine spaces, which sort before any letter.
      x += a.bytes().mid(a.fields()[size_t(f)].offset, a.fields()[size_t(f)].length);
      y += b.bytes().mid(b.fields()[size_t(f)].offset, b.fields()[size_t(f)].length);
    }
    return x < y ? -1 : (x > y ? 1 : 0);
  });
}

// Each test gets a fresh temporary folder, and file() names a file inside it.
class Ntx : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString file(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
  QTemporaryDir dir;
};

// Rows 1 and 5 share SERIA+NUMBER ЕА/123456, and rows 1 and 4 share ПЕТРОВ ИВАН and differ only in
// FATHER; the seek and unique tests rely on both pairs.
std::vector<Insured> someInsured() {
  return {{QStringLiteral("ЕА"), QStringLiteral("123456"), QStringLiteral("ПЕТРОВ"), QStringLiteral("ИВАН"),
           QStringLiteral("ИВАНОВИЧ")},
          {QStringLiteral(""), QStringLiteral("7700000000000001"), QStringLiteral("СИДОРОВА"),
           QStringLiteral("АННА"), QStringLiteral("")},
          {QStringLiteral("ЕА"), QStringLiteral("000001"), QStringLiteral("АБРАМОВ"), QStringLiteral("ЯКОВ"),
           QStringLiteral("ЯКОВЛЕВИЧ")},
          {QStringLiteral("XX-12"), QStringLiteral("9"), QStringLiteral("ПЕТРОВ"), QStringLiteral("ИВАН"),
           QStringLiteral("АНДРЕЕВИЧ")},
          {QStringLiteral("ЕА"), QStringLiteral("123456"), QStringLiteral("ЁЖИКОВ"), QStringLiteral("ЕГОР"),
           QStringLiteral("")}};
}

}  // namespace

TEST_F(Ntx, BuildsBothPolisIndexesInClipperOrder) {
  auto t = makePolis(file("polis.dbf"), someInsured());
  auto polis = ClipperIndex::build(*t, file("polis.ntx"), QStringLiteral("Seria+Number"));
  ASSERT_TRUE(polis.ok()) << polis.status().message().toStdString();
  auto fio = ClipperIndex::build(*t, file("polis_fio.ntx"), QStringLiteral("Family+Name+Father"));
  ASSERT_TRUE(fio.ok());
  // Each index walks in the byte order of its fields: 0 and 1 for the polis, 2 to 4 for the name.
  EXPECT_EQ(walk(polis.value()->cursor()), byteOrder(*t, {0, 1}));
  EXPECT_EQ(walk(fio.value()->cursor()), byteOrder(*t, {2, 3, 4}));
  // Two records hold this key; the seek returns record 1.
  EXPECT_EQ(polis.value()->seekExact({QStringLiteral("ЕА"), QStringLiteral("123456")}), 1u);
  EXPECT_FALSE(polis.value()->seekExact({QStringLiteral("ЕА"), QStringLiteral("123457")}));
  // Two of the three parts act as a prefix and match records 1 and 4; 4 is returned because its
  // FATHER sorts first.
  EXPECT_EQ(fio.value()->seekExact({QStringLiteral("ПЕТРОВ"), QStringLiteral("ИВАН")}),
            4u);  // АНДРЕЕВИЧ first

  // Read back from the files.
  t = reopen(t);
  // Opening reads the expression back from the file rather than taking it from the caller.
  auto again = ClipperIndex::open(*t, file("polis.ntx"));
  ASSERT_TRUE(again.ok()) << again.status().message().toStdString();
  // The expression comes back exactly as it was written, letter case included.
  EXPECT_EQ(again.value()->expression().text(), QStringLiteral("Seria+Number"));
  EXPECT_EQ(walk(again.value()->cursor()), byteOrder(*t, {0, 1}));
}

TEST_F(Ntx, SeekOnAMissingKeyLandsOnTheNearest) {
  auto t = makePolis(file("polis.dbf"), someInsured());
  auto fio = ClipperIndex::build(*t, file("polis_fio.ntx"), QStringLiteral("Family+Name+Father")).value();
  IndexCursor c = fio->cursor();
  // No family is ПЕТРОВА; ПЕТРОВ padded with spaces sorts before it because a space is below any
  // letter, so the nearest entry after it is СИДОРОВА.
  ASSERT_TRUE(c.seekNearest(fio->makeKey({QStringLiteral("ПЕТРОВА")})));
  EXPECT_EQ(c.recno(), 2u);  // СИДОРОВА
  EXPECT_FALSE(c.seekExact(fio->makeKey({QStringLiteral("ПЕТРОВА")})));
  // The one-part key matches the start of the longer FAMILY+NAME+FATHER entries.
  ASSERT_TRUE(c.seekExact(fio->makeKey({QStringLiteral("ПЕТРОВ")})));
  EXPECT_EQ(c.recno(), 4u);
}

TEST_F(Ntx, KeepsUpWithAppendAndUpdate) {
  auto t = makePolis(file("polis.dbf"), someInsured());
  auto polis = ClipperIndex::build(*t, file("polis.ntx"), QStringLiteral("Seria+Number")).value();
  Record r = t->blankRecord();
  r.setText(0, QStringLiteral("АА"));
  r.setText(1, QStringLiteral("5"));
  ASSERT_TRUE(t->append(r).ok());
  // Changing record 3's NUMBER moves its key, so the index has to drop the old entry and insert
  // the new one, not just append.
  ASSERT_TRUE(t->read(3, r).ok());
  r.setText(1, QStringLiteral("999999"));
  ASSERT_TRUE(t->update(3, r).ok());
  ASSERT_TRUE(t->flush().ok());
  EXPECT_EQ(walk(polis->cursor()), byteOrder(*t, {0, 1}));
  t = reopen(t);
  auto again = ClipperIndex::open(*t, file("polis.ntx"));
  ASSERT_TRUE(again.ok()) << again.status().message().toStdString();
  EXPECT_EQ(walk(again.value()->cursor()), byteOrder(*t, {0, 1}));
  // The appended card is record 6, found again after the index is reread from disk.
  EXPECT_EQ(again.value()->seekExact({QStringLiteral("АА"), QStringLiteral("5")}), 6u);
}

TEST_F(Ntx, UniqueKeepsOneEntryPerKey) {
  auto t = makePolis(file("polis.dbf"), someInsured());
  // Only the unique option is set; the other build options keep their defaults.
  auto polis =
      ClipperIndex::build(*t, file("polis.ntx"), QStringLiteral("SERIA+NUMBER"), {.unique = true}).value();
  // Five rows give four entries because rows 1 and 5 share the key ЕА/123456.
  EXPECT_EQ(polis->cursor().count(), 4u);
  t = reopen(t);
  auto again = ClipperIndex::open(*t, file("polis.ntx"));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value()->unique());
  // Record 2 comes first with its nine-space SERIA, then 4 (XX-12), then 3 (ЕА 000001) and 1 (ЕА
  // 123456); record 5, the duplicate of 1, has no entry.
  EXPECT_EQ(walk(again.value()->cursor()), (std::vector<uint32_t>{2, 4, 3, 1}));
}

namespace {

// n entries of random 25-byte keys, in key order, as an index file holds them.
NtxFileData randomKeysInOrder(size_t n) {
  // Each key is 25 letters A to Z, and the generator is seeded with n, so the same n always gives
  // the same keys.
  NtxFileData d;
  d.expression = QStringLiteral("K");
  d.keyLength = 25;
  std::mt19937 rng{static_cast<uint32_t>(n)};
  // The multimap sorts by key, and equal keys stay in ascending record number, so the flat key
  // array and recnos match an index's entry order.
  std::multimap<std::string, uint32_t> ref;
  for (uint32_t i = 1; i <= n; ++i) {
    std::string k(25, ' ');
    for (char& ch : k) ch = char('A' + rng() % 26);
    ref.emplace(k, i);
  }
  for (auto& [k, r] : ref) {
    d.keys.insert(d.keys.end(), k.begin(), k.end());
    d.recnos.push_back(r);
  }
  return d;
}

}  // namespace

// Many keys, so the tree has several levels: the page writer against the
// page reader, entry for entry, with every page non-empty.
TEST(NtxFile, DeepTreesReadBackEntryForEntry) {
  // 0 and 1 cover the empty and single-entry trees; 28 is one full page for 25-byte keys
  // (ntxMaxItems), 29 and 30 just go past it, and 25000 needs several levels.
  for (size_t n : {0u, 1u, 28u, 29u, 30u, 841u, 842u, 25000u}) {
    const NtxFileData d = randomKeysInOrder(n);
    // Round trip: the page writer's image must read back as the same entries.
    auto back = readNtx(writeNtx(d), QStringLiteral("t.ntx"));
    ASSERT_TRUE(back.ok()) << n << ": " << back.status().message().toStdString();
    EXPECT_EQ(back->recnos, d.recnos) << n;
    EXPECT_EQ(back->keys, d.keys) << n;
  }
}

// Written into a file in blocks, an index is the file written whole in
// memory, byte for byte, with its mark in the header: small ones, and ones
// of several blocks whose branch pages come after their block has gone.
TEST(NtxFile, WrittenInBlocksIsTheSameFile) {
  QTemporaryDir dir;
  for (size_t n : {0u, 1u, 29u, 842u, 60000u, 150000u}) {
    const NtxFileData d = randomKeysInOrder(n);
    QByteArray want = writeNtx(d);
    // Stamped into the in-memory image at kNtxCounterMark, so the byte comparison also checks that
    // writeNtxFile puts the mark in the same place.
    const IndexMark mark{true, 6, uint32_t(n), {}};
    putIndexMark(want.data() + kNtxCounterMark, mark);
    const QString path = dir.filePath(QStringLiteral("t%1.ntx").arg(n));
    {
      auto f = openFile(path, FileMode::Create);
      ASSERT_TRUE(f.ok());
      // Counts the entries handed out; each call of the callback copies entry at's 25 key bytes
      // and record number and advances it.
      size_t at = 0;
      ASSERT_TRUE(writeNtxFile(*f.value(), {d.expression, d.keyLength, 0, false}, n,
                               [&](uint8_t* key, uint32_t* recno) {
                                 std::memcpy(key, d.keys.data() + at * 25, 25);
                                 *recno = d.recnos[at++];
                               },
                               mark)
                      .ok());
    }
    auto got = readWholeFile(path);
    ASSERT_TRUE(got.ok());
    // The size is checked on its own first so that a mismatch reports which n failed before the
    // full comparison.
    EXPECT_EQ(got->size(), want.size()) << n;
    EXPECT_TRUE(got.value() == want) << n;
  }
}

TEST(NtxFile, PagesHoldAnEvenNumberOfEntries) {
  // Each capacity given here is even: 28, 12 and 50 entries for keys of 25, 65 and 10 bytes.
  EXPECT_EQ(ntxMaxItems(25), 28);
  EXPECT_EQ(ntxMaxItems(65), 12);
  EXPECT_EQ(ntxMaxItems(10), 50);
}

TEST_F(Ntx, TwoWritersOfOneTableBothLandInTheIndex) {
  auto t = makePolis(file("polis.dbf"), someInsured());
  ASSERT_TRUE(ClipperIndex::build(*t, file("polis.ntx"), QStringLiteral("Seria+Number")).ok());
  t.reset();
  auto a = Table::open(file("polis.dbf"));
  auto b = Table::open(file("polis.dbf"));
  ASSERT_TRUE(a.ok() && b.ok());
  // Both handles keep the .ntx open while they append in turn, each flushing after its append.
  ASSERT_TRUE(ClipperIndex::open(*a.value(), file("polis.ntx")).ok());
  ASSERT_TRUE(ClipperIndex::open(*b.value(), file("polis.ntx")).ok());
  Record r = a.value()->blankRecord();
  for (int i = 0; i < 3; ++i) {
    r.setText(1, QStringLiteral("A%1").arg(i));
    ASSERT_TRUE(a.value()->append(r).ok());
    ASSERT_TRUE(a.value()->flush().ok());
    r.setText(1, QStringLiteral("B%1").arg(i));
    ASSERT_TRUE(b.value()->append(r).ok());
    ASSERT_TRUE(b.value()->flush().ok());
  }
  a.value().reset();
  b.value().reset();
  auto c = Table::open(file("polis.dbf"));
  ASSERT_TRUE(c.ok());
  auto ix = ClipperIndex::open(*c.value(), file("polis.ntx"));
  ASSERT_TRUE(ix.ok()) << ix.status().message().toStdString();
  // After three appends from each handle, all eleven records must sit in the reopened index in
  // byte order.
  EXPECT_EQ(walk(ix.value()->cursor()), byteOrder(*c.value(), {0, 1}));
}

// The build in bounded memory writes the same file as the build in memory,
// whether its keys fit one run or are merged from many (duplicates and
// deleted records included), and the index opens and finds every record.
TEST_F(Ntx, BuildInRunsWritesTheSameFile) {
  std::mt19937 rng(11);
  std::vector<Insured> rows;
  const QStringList families = {QStringLiteral("ПЕТРОВ"), QStringLiteral("ёлкин"), QStringLiteral("ABRAMS"),
                                QStringLiteral("")};
  // About two rows in three get an empty SERIA, NUMBER takes only 500 values and the families
  // include an empty and a lowercase one, so keys repeat often.
  for (int i = 0; i < 3000; ++i)
    rows.push_back({rng() % 3 ? QString() : QStringLiteral("ЕА"), QString::number(rng() % 500),
                    families[int(rng() % 4)], QString::number(rng() % 7), QString()});
  auto t = makePolis(file("polis.dbf"), rows);
  // The deleted mark must not remove the record's key; the walk below still counts all 3000 rows.
  ASSERT_TRUE(t->setDeleted(17, true).ok());
  // Keys longer and shorter than the 16 bytes the merge compares first.
  for (const char* expression : {"Seria+Number", "Family+Name+Father", "Seria"}) {
    SCOPED_TRACE(expression);
    const QString e = QString::fromLatin1(expression);
    ASSERT_TRUE(ClipperIndex::build(*t, file("memory.ntx"), e).ok());
    QFile memory(file("memory.ntx"));
    ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
    const QByteArray want = memory.readAll();
    // A 1 MiB budget holds every key in one run, while 1000 bytes forces many runs that are then
    // merged.
    for (size_t runBytes : {size_t(1) << 20, size_t(1000)}) {  // one run; many small ones
      ASSERT_TRUE(buildNtxFile(*t, file("runs.ntx"), e, runBytes).ok());
      QFile runs(file("runs.ntx"));
      ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
      EXPECT_TRUE(runs.readAll() == want) << runBytes;
      // Beside another file from the same read of the table.
      std::vector<size_t> started;
      // Two indexes are built from one pass over the table; the callback gets each file's position
      // as its turn starts, 0 and then 1.
      ASSERT_TRUE(buildNtxFiles(*t, {{file("other.ntx"), QStringLiteral("Number")}, {file("both.ntx"), e}},
                                [&](size_t i) { started.push_back(i); }, runBytes)
                      .ok());
      EXPECT_EQ(started, (std::vector<size_t>{0, 1}));
      QFile both(file("both.ntx"));
      ASSERT_TRUE(both.open(QIODevice::ReadOnly));
      EXPECT_TRUE(both.readAll() == want) << runBytes;
    }
    // Scratch files end in a tilde, and none may be left in the folder after any of the builds.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*~")}, QDir::Files), QStringList()) << "scratch files left";
    auto opened = ClipperIndex::open(*t, file("runs.ntx"));
    ASSERT_TRUE(opened.ok()) << opened.status().message().toStdString();
    EXPECT_EQ(walk(opened.value()->cursor()).size(), rows.size());
  }
}

namespace {

QByteArray contentOf(const QString& path) {
  // A file that cannot be opened reads as an empty byte array.
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::vector<Insured> manyInsured(int n) {
  // The fixed seed makes every call give the same rows; SERIA is always empty and NUMBER takes
  // values below 100000.
  std::mt19937 rng(5);
  const QStringList families = {QStringLiteral("ПЕТРОВ"), QStringLiteral("АБРАМОВА"), QStringLiteral("ёлкин")};
  std::vector<Insured> rows;
  for (int i = 0; i < n; ++i)
    rows.push_back({QString(), QString::number(rng() % 100000), families[int(rng() % 3)],
                    QString::number(rng() % 50), QString()});
  return rows;
}

}  // namespace

// The keys handed over record by record as a new table is filled give the
// files one read of the table gives; a table of another count is refused.
TEST_F(Ntx, KeysHandedOverAsTheRecordsAreMadeWriteTheSameFiles) {
  auto t = makePolis(file("polis.dbf"), manyInsured(2000));
  for (size_t runBytes : {size_t(1) << 20, size_t(1000)}) {
    SCOPED_TRACE(runBytes);
    const std::vector<NtxFileToBuild> read{{file("a.ntx"), QStringLiteral("Seria+Number")},
                                           {file("b.ntx"), QStringLiteral("Family+Name+Father")}};
    ASSERT_TRUE(buildNtxFiles(*t, read, {}, runBytes).ok());
    // These builds take each record's raw bytes as the test reads them, rather than reading the
    // table themselves.
    auto fed = NtxFilesBuild::begin(*t, {{file("fa.ntx"), read[0].expression}, {file("fb.ntx"), read[1].expression}},
                                    runBytes);
    ASSERT_TRUE(fed.ok());
    Record r = t->blankRecord();
    for (uint32_t n = 1; n <= t->recordCount(); ++n) {
      ASSERT_TRUE(t->read(n, r).ok());
      fed.value()->record(r.bytes().constData());
    }
    std::vector<size_t> started;
    ASSERT_TRUE(fed.value()->finish(*t, [&](size_t i) { started.push_back(i); }).ok());
    // Finish reports only the second file's turn, where buildNtxFiles reported both.
    EXPECT_EQ(started, std::vector<size_t>{1});
    EXPECT_TRUE(contentOf(file("fa.ntx")) == contentOf(file("a.ntx")));
    EXPECT_TRUE(contentOf(file("fb.ntx")) == contentOf(file("b.ntx")));
  }
  // Fed one record for a 2000-record table, the build must be refused.
  auto shortOne = NtxFilesBuild::begin(*t, {{file("c.ntx"), QStringLiteral("Number")}});
  ASSERT_TRUE(shortOne.ok());
  shortOne.value()->record(t->blankRecord().bytes().constData());
  const Status s = shortOne.value()->finish(*t);
  EXPECT_FALSE(s.ok());
  // The refusal names the table's file, its c.ntx is never created, and no hidden .tmp is left
  // behind.
  EXPECT_TRUE(s.message().contains(file("polis.dbf"))) << s.message().toStdString();
  EXPECT_FALSE(QFile::exists(file("c.ntx")));
  EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
}

// The files are written side by side but put in place in their order: a
// file that cannot be written leaves the files before it in place and the
// ones after it as they were, and so does a step that throws (a job called
// off between the files); nothing of the work is left in the folder.
TEST_F(Ntx, AFailureLeavesTheFilesAsOneAfterAnotherWould) {
  auto t = makePolis(file("polis.dbf"), manyInsured(3000));
  const QString old = QStringLiteral("the old index");
  // The folder does not exist, so the build cannot write this file.
  const QString missing = file("gone") + QStringLiteral("/x.ntx");  // a folder that is not there
  ASSERT_TRUE(buildNtxFile(*t, file("want.ntx"), QStringLiteral("Family+Name+Father")).ok());
  const QByteArray want = contentOf(file("want.ntx"));
  for (size_t runBytes : {size_t(1) << 20, size_t(1000)}) {
    for (int failing = 0; failing < 3; ++failing) {
      SCOPED_TRACE(::testing::Message() << runBytes << " failing " << failing);
      // Each target starts with known non-index content, so a file that was left untouched can be
      // told apart from one that was rebuilt.
      for (const char* f : {"f0.ntx", "f1.ntx", "f2.ntx"}) {
        QFile out(file(f));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(old.toUtf8());
      }
      std::vector<NtxFileToBuild> files;
      for (int i = 0; i < 3; ++i)
        files.push_back({i == failing ? missing : file(i == 0 ? "f0.ntx" : i == 1 ? "f1.ntx" : "f2.ntx"),
                         QStringLiteral("Family+Name+Father")});
      const Status s = buildNtxFiles(*t, files, {}, runBytes);
      ASSERT_FALSE(s.ok());
      EXPECT_TRUE(s.message().contains(QStringLiteral("x.ntx"))) << s.message().toStdString();
      for (int i = 0; i < 3; ++i) {
        if (i == failing) continue;
        const QByteArray now = contentOf(file(i == 0 ? "f0.ntx" : i == 1 ? "f1.ntx" : "f2.ntx"));
        // Files before the failing one hold the finished index; files after it still hold the old
        // text.
        if (i < failing) EXPECT_TRUE(now == want) << i;
        else EXPECT_EQ(now, old.toUtf8()) << i;
      }
      EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
    }
    // A step that throws as the second file's turn comes.
    for (const char* f : {"f0.ntx", "f1.ntx"}) {
      QFile out(file(f));
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(old.toUtf8());
    }
    struct CalledOff {};
    EXPECT_THROW(buildNtxFiles(
                     *t,
                     {{file("f0.ntx"), QStringLiteral("Family+Name+Father")},
                      {file("f1.ntx"), QStringLiteral("Family+Name+Father")}},
                     [](size_t i) {
                       // Throwing as the second file's turn starts must leave f0 finished and f1
                       // as it was, and must leave no scratch files in the folder.
                       if (i == 1) throw CalledOff{};
                     },
                     runBytes),
                 CalledOff);
    EXPECT_TRUE(contentOf(file("f0.ntx")) == want);
    EXPECT_EQ(contentOf(file("f1.ntx")), old.toUtf8());
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
  }
}
