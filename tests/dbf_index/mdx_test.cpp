// The production index on real tables: every tag kind with Cyrillic keys,
// maintenance through the table, unique tags, seeks, ranges, tag changes and
// the header flags.
#include <QFile>

#include <random>

#include "index_fixture.h"
#include "platform/dbf/internal/mdxfile.h"
#include "platform/dbf/mdxindex.h"

using namespace dbf;
using namespace fixture;

namespace {

const std::vector<TagDef> kTags = {
    {QStringLiteral("ID"), QStringLiteral("ID"), true},
    {QStringLiteral("FAMILY"), QStringLiteral("FAMILY"), false},
    {QStringLiteral("FIO"), QStringLiteral("UPPER(FAMILY)+NAME"), false},
    {QStringLiteral("DR"), QStringLiteral("DR"), false},
    {QStringLiteral("TIP"), QStringLiteral("TIP"), false},
    {QStringLiteral("TIPDR"), QStringLiteral("STR(TIP,1)+DTOS(DR)"), false},
};

// Checks every tag of the table's production index against the reference order.
void checkAllTags(Table& t) {
  ProductionIndex* ix = ProductionIndex::of(t);
  ASSERT_NE(ix, nullptr);
  const auto fio = [](const Record& r) { return r.text(1).leftJustified(20) + r.text(2); };
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"ID"))),
            expected(
                t, [](auto& a, auto& b) { return byNumber(a, b, 0); }, true));
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"family"))),
            expected(t, [](auto& a, auto& b) { return byText(a.text(1), b.text(1)); }));
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"FIO"))),
            expected(t, [&](auto& a, auto& b) { return byText(fio(a), fio(b)); }));
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"DR"))),
            expected(t, [](auto& a, auto& b) { return byDate(a, b, 3); }));
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"TIP"))),
            expected(t, [](auto& a, auto& b) { return byNumber(a, b, 4); }));
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"TIPDR"))), expected(t, [](auto& a, auto& b) {
              if (int c = byNumber(a, b, 4)) return c;
              return byDate(a, b, 3);
            }));
}

class Mdx : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.path() + QStringLiteral("/CARDS.DBF");
  }
  std::unique_ptr<Table> exclusiveWithIndex(const std::vector<Person>& rows) {
    auto t = makeTable(path, rows);
    t = reopen(t, true);
    auto ix = ProductionIndex::create(*t, kTags);
    EXPECT_TRUE(ix.ok()) << ix.status().message().toStdString();
    return t;
  }
  QTemporaryDir dir;
  QString path;
};

}  // namespace

TEST_F(Mdx, EveryTagKindWalksInKeyOrderAndSurvivesReopening) {
  auto t = exclusiveWithIndex(people());
  ASSERT_TRUE(t);
  EXPECT_EQ(ProductionIndex::of(*t)->fileName(), dir.path() + QStringLiteral("/CARDS.MDX"));
  checkAllTags(*t);
  // Reopened, the table finds its .mdx through header byte 28 and reads it back.
  t = reopen(t);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->header().productionIndex, 1);
  ProductionIndex* ix = ProductionIndex::of(*t);
  ASSERT_NE(ix, nullptr);
  ASSERT_EQ(ix->tagCount(), 6);
  EXPECT_EQ(ix->tagInfo(2).expression, QStringLiteral("UPPER(FAMILY)+NAME"));
  EXPECT_TRUE(ix->tagInfo(0).unique);
  EXPECT_EQ(ix->tagInfo(3).type, KeyType::Date);
  checkAllTags(*t);
}

TEST_F(Mdx, FieldFlagsMarkFieldsWithATagOfTheirOwn) {
  auto t = exclusiveWithIndex(people());
  ASSERT_TRUE(t);
  t = reopen(t, true);
  std::vector<bool> flags;
  for (const auto& f : t->fields()) flags.push_back(f.indexed);
  EXPECT_EQ(flags, (std::vector<bool>{true, true, false, true, true}));  // NAME only inside FIO

  ProductionIndex* ix = ProductionIndex::of(*t);
  ASSERT_TRUE(ix->deleteTag(u"FAMILY").ok());
  ASSERT_TRUE(ix->createTag({QStringLiteral("NAME"), QStringLiteral("NAME")}).ok());
  EXPECT_EQ(ix->createTag({QStringLiteral("name"), QStringLiteral("FAMILY")}).code(),
            Status::Code::InvalidArgument);
  EXPECT_EQ(ix->deleteTag(u"NOPE").code(), Status::Code::NotFound);
  t = reopen(t, true);
  flags.clear();
  for (const auto& f : t->fields()) flags.push_back(f.indexed);
  EXPECT_EQ(flags, (std::vector<bool>{true, false, true, true, true}));
  ix = ProductionIndex::of(*t);
  ASSERT_NE(ix, nullptr);
  EXPECT_EQ(ix->tagIndex(u"FAMILY"), -1);
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"NAME"))),
            expected(*t, [](auto& a, auto& b) { return byText(a.text(2), b.text(2)); }));

  // Dropping every tag deletes the file and clears the flags, as dBASE does.
  for (const QString& name : {QStringLiteral("ID"), QStringLiteral("FIO"), QStringLiteral("DR"),
                              QStringLiteral("TIP"), QStringLiteral("TIPDR"), QStringLiteral("NAME")})
    ASSERT_TRUE(ProductionIndex::of(*t)->deleteTag(name).ok()) << name.toStdString();
  EXPECT_EQ(ProductionIndex::of(*t), nullptr);
  EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/CARDS.MDX")));
  t = reopen(t);
  EXPECT_EQ(t->header().productionIndex, 0);
  for (const auto& f : t->fields()) EXPECT_FALSE(f.indexed);
}

TEST_F(Mdx, TagChangesNeedExclusiveUse) {
  auto t = exclusiveWithIndex(people());
  t = reopen(t);  // shared
  ProductionIndex* ix = ProductionIndex::of(*t);
  EXPECT_EQ(ix->createTag({QStringLiteral("NAME"), QStringLiteral("NAME")}).code(), Status::Code::Locked);
  EXPECT_EQ(ix->deleteTag(u"ID").code(), Status::Code::Locked);
  EXPECT_EQ(ix->regenerate().code(), Status::Code::Locked);
  EXPECT_EQ(ProductionIndex::create(*t, kTags).status().code(), Status::Code::Locked);
}

TEST_F(Mdx, KeysFollowAppendUpdateDeleteAndPack) {
  // A new table gets its index while empty (the fixture builder's way).
  auto created = Table::create(path, cardFields());
  ASSERT_TRUE(created.ok());
  std::unique_ptr<Table> t = std::move(created.value());
  ASSERT_TRUE(ProductionIndex::create(*t, kTags).ok());
  Record r = t->blankRecord();
  for (const Person& p : people()) {
    fill(r, p);
    ASSERT_TRUE(t->append(r).ok());
    ASSERT_TRUE(t->flush().ok());
  }
  checkAllTags(*t);

  // Update of key fields: the family of record 2 and the ID of record 1.
  ASSERT_TRUE(t->read(2, r).ok());
  r.setText(1, QStringLiteral("Аксёнов"));
  ASSERT_TRUE(t->update(2, r).ok());
  ASSERT_TRUE(t->read(1, r).ok());
  r.setNumber(0, 77);
  ASSERT_TRUE(t->update(1, r).ok());
  ASSERT_TRUE(t->flush().ok());
  checkAllTags(*t);
  t = reopen(t, true);
  checkAllTags(*t);

  // Delete marks keep the keys (dBASE indexes deleted records too); pack drops them.
  ASSERT_TRUE(t->setDeleted(3, true).ok());
  ASSERT_TRUE(t->setDeleted(6, true).ok());
  checkAllTags(*t);
  ASSERT_TRUE(t->pack().ok());
  ASSERT_EQ(t->recordCount(), 6u);
  checkAllTags(*t);
  t = reopen(t);
  checkAllTags(*t);
}

TEST_F(Mdx, UniqueTagKeepsTheFirstRecordOfEachKey) {
  auto t = exclusiveWithIndex({{5, QStringLiteral("А"), {}, {}, 1},
                               {3, QStringLiteral("Б"), {}, {}, 1},
                               {5, QStringLiteral("В"), {}, {}, 1},
                               {3, QStringLiteral("Г"), {}, {}, 1},
                               {7, QStringLiteral("Д"), {}, {}, 1}});
  ProductionIndex* ix = ProductionIndex::of(*t);
  const int id = ix->tagIndex(u"ID");
  EXPECT_EQ(walk(ix->cursor(id)), (std::vector<uint32_t>{2, 1, 5}));
  EXPECT_EQ(ix->seekExact(id, {5}), 1u);

  // The holder of 5 takes another key: record 3 shows for 5 now.
  Record r;
  ASSERT_TRUE(t->read(1, r).ok());
  r.setNumber(0, 9);
  ASSERT_TRUE(t->update(1, r).ok());
  EXPECT_EQ(walk(ix->cursor(id)), (std::vector<uint32_t>{2, 3, 5, 1}));

  // Read back from the file the tag knows only the first record of each key;
  // the same change there still hands the key on.
  ASSERT_TRUE(t->flush().ok());
  t = reopen(t);
  ix = ProductionIndex::of(*t);
  ASSERT_TRUE(t->read(2, r).ok());
  r.setNumber(0, 1);
  ASSERT_TRUE(t->update(2, r).ok());
  EXPECT_EQ(walk(ix->cursor(id)), (std::vector<uint32_t>{2, 4, 3, 5, 1}));
  // An append of an existing key adds nothing visible.
  fill(r, {7, QStringLiteral("Е"), {}, {}, 1});
  ASSERT_TRUE(t->append(r).ok());
  EXPECT_EQ(walk(ix->cursor(id)), (std::vector<uint32_t>{2, 4, 3, 5, 1}));
  ASSERT_TRUE(t->flush().ok());
  t = reopen(t);
  EXPECT_EQ(walk(ProductionIndex::of(*t)->cursor(id)), (std::vector<uint32_t>{2, 4, 3, 5, 1}));
}

TEST_F(Mdx, SeeksFindExactKeysAndLandNearMissingOnes) {
  auto t = exclusiveWithIndex(people());
  ProductionIndex* ix = ProductionIndex::of(*t);
  const int family = ix->tagIndex(u"FAMILY"), id = ix->tagIndex(u"ID"), dr = ix->tagIndex(u"DR"),
            fio = ix->tagIndex(u"FIO");
  // Cyrillic through the 866 collation: either letter case finds the key.
  EXPECT_EQ(ix->seekExact(family, {QStringLiteral("ЩУКИНА")}), 1u);
  EXPECT_EQ(ix->seekExact(fio, {QStringLiteral("Иванов"), QStringLiteral("Борис")}), 4u);
  EXPECT_EQ(ix->seekExact(id, {100}), 6u);
  EXPECT_EQ(ix->seekExact(dr, {QDate(1999, 12, 31)}), 3u);
  EXPECT_FALSE(ix->seekExact(family, {QStringLiteral("Петров")}));

  IndexCursor c = ix->cursor(family);
  ASSERT_TRUE(c.seekNearest(ix->makeKey(family, {QStringLiteral("Петров")})));
  EXPECT_EQ(c.recno(), 1u);  // Щукина is the next family after Петров
  ASSERT_TRUE(c.seekNearest(ix->makeKey(family, {QStringLiteral("Б")})));
  EXPECT_EQ(c.recno(), 8u);  // Жуков; Ёлкин is last, as Ё follows Я in code page 866
  IndexCursor n = ix->cursor(id);
  ASSERT_TRUE(n.seekNearest(ix->makeKey(id, {4})));
  EXPECT_EQ(n.recno(), 1u);  // 5
  EXPECT_FALSE(n.seekNearest(ix->makeKey(id, {101})));
  // A prefix of a compound key finds the first entry that starts with it.
  IndexCursor f = ix->cursor(fio);
  ASSERT_TRUE(f.seekExact(ix->makeKey(fio, {QStringLiteral("иванов")})));
  EXPECT_EQ(f.recno(), 4u);  // Борис before Пётр
}

TEST_F(Mdx, KeysOfAWindowsTableFollowItsOwnCodePage) {
  // A Windows-1251 table: UPPER() gives 1251 capitals and the keys sort in
  // 1251's order (Ё by its byte A8, before А), where the 866 rules would
  // give other bytes and put the small letters before the capitals.
  CreateOptions co;
  co.codePage = CodePage::Cp1251;
  {
    auto created = Table::create(path, cardFields(), co);
    ASSERT_TRUE(created.ok());
    Record r = created.value()->blankRecord();
    for (const Person& p : people()) {
      fill(r, p);
      ASSERT_TRUE(created.value()->append(r).ok());
    }
  }
  OpenOptions ex;
  ex.exclusive = true;
  auto opened = Table::open(path, ex);
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(opened.value()->codePage(), CodePage::Cp1251);
  ASSERT_TRUE(ProductionIndex::create(*opened.value(), {{QStringLiteral("FAMILY"), QStringLiteral("FAMILY"), false},
                                                        {QStringLiteral("FIO"), QStringLiteral("UPPER(FAMILY)+NAME"), false}})
                  .ok());
  opened.value().reset();
  auto t = Table::open(path);  // the order is checked again as the file is read
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  ProductionIndex* ix = ProductionIndex::of(*t.value());
  const auto by1251 = [](const QString& a, const QString& b) {
    const int c = encode(CodePage::Cp1251, upperRu(a)).compare(encode(CodePage::Cp1251, upperRu(b)));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  const auto fio = [](const Record& r) { return r.text(1).leftJustified(20) + r.text(2); };
  const std::vector<uint32_t> families = walk(ix->cursor(ix->tagIndex(u"FAMILY")));
  EXPECT_EQ(families, expected(*t.value(), [&](auto& a, auto& b) { return by1251(a.text(1), b.text(1)); }));
  EXPECT_EQ(families[1], 3u);  // Ёлкин: after Smith, before Абрамов
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"FIO"))),
            expected(*t.value(), [&](auto& a, auto& b) { return by1251(fio(a), fio(b)); }));
  EXPECT_EQ(ix->seekExact(ix->tagIndex(u"FIO"), {QStringLiteral("иванов"), QStringLiteral("Пётр")}), 2u);
  EXPECT_EQ(ix->seekExact(ix->tagIndex(u"FAMILY"), {QStringLiteral("ЩУКИНА")}), 1u);

  // On disk: the UPPER key of "иванов" is the 1251 capitals.
  QFile f(dir.path() + QStringLiteral("/CARDS.MDX"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  auto data = readMdx(f.readAll(), f.fileName());
  ASSERT_TRUE(data.ok());
  const MdxTagData& tag = data->tags[1];
  const auto at = std::find(tag.recnos.begin(), tag.recnos.end(), 2u) - tag.recnos.begin();
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(tag.keys.data()) + at * tag.keyLength, 6),
            encode(CodePage::Cp1251, u"ИВАНОВ"));
}

TEST_F(Mdx, RangesOnATag) {
  auto t = exclusiveWithIndex(people());
  ProductionIndex* ix = ProductionIndex::of(*t);
  const int tip = ix->tagIndex(u"TIP");
  IndexCursor c = ix->cursor(tip);
  const QByteArray two = ix->makeKey(tip, {2});
  c.setRange(two, two);
  EXPECT_EQ(walk(c), (std::vector<uint32_t>{2, 5, 7}));
  EXPECT_EQ(c.count(), 3u);
  const int tipdr = ix->tagIndex(u"TIPDR");
  IndexCursor d = ix->cursor(tipdr);
  d.setRange(ix->makeKey(tipdr, {QStringLiteral("1")}), ix->makeKey(tipdr, {QStringLiteral("1")}));
  EXPECT_EQ(walk(d), (std::vector<uint32_t>{1, 3, 6}));
}

TEST_F(Mdx, MissingIndexFailsTheOpenUnlessSkipped) {
  auto t = exclusiveWithIndex(people());
  t.reset();
  ASSERT_TRUE(QFile::remove(dir.path() + QStringLiteral("/CARDS.MDX")));
  auto r = Table::open(path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), Status::Code::NotFound);
  EXPECT_EQ(r.status().file(), dir.path() + QStringLiteral("/CARDS.MDX"));

  // The repair: open without the index, then build it anew.
  OpenOptions o;
  o.exclusive = true;
  o.skipProductionIndex = true;
  auto t2 = Table::open(path, o);
  ASSERT_TRUE(t2.ok());
  EXPECT_EQ(ProductionIndex::of(*t2.value()), nullptr);
  ASSERT_TRUE(ProductionIndex::create(*t2.value(), kTags).ok());
  checkAllTags(*t2.value());
}

TEST_F(Mdx, RegenerateRebuildsAfterChangesBehindItsBack) {
  auto t = exclusiveWithIndex(people());
  t.reset();
  // Another program appends without maintaining the index.
  OpenOptions o;
  o.skipProductionIndex = true;
  {
    auto raw = Table::open(path, o);
    ASSERT_TRUE(raw.ok());
    Record r = raw.value()->blankRecord();
    fill(r, {1, QStringLiteral("Новиков"), QStringLiteral("Олег"), QDate(1990, 1, 1), 1});
    ASSERT_TRUE(raw.value()->append(r).ok());
  }
  auto stale = Table::open(path);
  ASSERT_FALSE(stale.ok());  // never reads rows through a stale index
  EXPECT_EQ(stale.status().code(), Status::Code::Corruption);
  EXPECT_TRUE(stale.status().reason().contains(QStringLiteral("8 keys for 9 records")))
      << stale.status().message().toStdString();

  o.exclusive = true;
  auto fix = Table::open(path, o);
  ASSERT_TRUE(fix.ok());
  ASSERT_TRUE(ProductionIndex::create(*fix.value(), kTags).ok());
  ASSERT_TRUE(ProductionIndex::of(*fix.value())->regenerate().ok());
  checkAllTags(*fix.value());
}

TEST_F(Mdx, TwoWritersOfOneTableBothLandInTheIndex) {
  auto t = exclusiveWithIndex(people());
  t.reset();
  auto a = Table::open(path);
  auto b = Table::open(path);
  ASSERT_TRUE(a.ok() && b.ok());
  Record r = a.value()->blankRecord();
  // Each posts and flushes in turn, as the program does after every change.
  for (int i = 0; i < 3; ++i) {
    fill(r, {200.0 + i, QStringLiteral("Первый"), {}, {}, 1});
    ASSERT_TRUE(a.value()->append(r).ok());
    ASSERT_TRUE(a.value()->flush().ok());
    fill(r, {300.0 + i, QStringLiteral("Второй"), {}, {}, 2});
    ASSERT_TRUE(b.value()->append(r).ok());
    ASSERT_TRUE(b.value()->flush().ok());
  }
  a.value().reset();
  b.value().reset();
  auto c = Table::open(path);
  ASSERT_TRUE(c.ok()) << c.status().message().toStdString();
  ASSERT_EQ(c.value()->recordCount(), 14u);
  checkAllTags(*c.value());
}

TEST_F(Mdx, FetcherReadsTheRecordsTheIndexPointsAt) {
  auto t = exclusiveWithIndex(people());
  ProductionIndex* ix = ProductionIndex::of(*t);
  RecordFetcher fetch(*t);
  Record a, b;
  IndexCursor c = ix->cursor(ix->tagIndex(u"FIO"));
  for (bool ok = c.first(); ok; ok = c.next()) {
    ASSERT_TRUE(fetch.read(c.recno(), a).ok());
    ASSERT_TRUE(t->read(c.recno(), b).ok());
    EXPECT_EQ(a.bytes(), b.bytes());
  }
  EXPECT_EQ(fetch.read(0, a).code(), Status::Code::InvalidArgument);
  EXPECT_EQ(fetch.read(9, a).code(), Status::Code::InvalidArgument);
}

TEST_F(Mdx, ZapEmptiesEveryTagAndAppendsStartAfresh) {
  auto t = exclusiveWithIndex(people());
  ASSERT_TRUE(t->zap().ok());
  ProductionIndex* ix = ProductionIndex::of(*t);
  for (int i = 0; i < ix->tagCount(); ++i) EXPECT_TRUE(walk(ix->cursor(i)).empty());
  Record r = t->blankRecord();
  fill(r, people()[1]);
  ASSERT_TRUE(t->append(r).ok());
  ASSERT_TRUE(t->flush().ok());
  t = reopen(t);
  checkAllTags(*t);
  EXPECT_EQ(ProductionIndex::of(*t)->seekExact(1, {QStringLiteral("Иванов")}), 1u);
}

// Random appends, key updates, delete marks and packs, each flushed; after
// every step the tags equal the reference order, in memory and read back.
TEST_F(Mdx, RandomChangesKeepEveryTagInStep) {
  auto created = Table::create(path, cardFields());
  ASSERT_TRUE(created.ok());
  std::unique_ptr<Table> t = std::move(created.value());
  ASSERT_TRUE(ProductionIndex::create(*t, kTags).ok());
  t = reopen(t, true);
  std::mt19937 rng(2024);
  const auto pool = people();
  Record r = t->blankRecord();
  for (int step = 0; step < 120; ++step) {
    const uint32_t n = t->recordCount();
    const int op = int(rng() % 10);
    if (n == 0 || op < 5) {
      Person p = pool[rng() % pool.size()];
      p.id = double(rng() % 20);
      fill(r, p);
      ASSERT_TRUE(t->append(r).ok());
    } else if (op < 8) {
      const uint32_t recno = 1 + rng() % n;
      ASSERT_TRUE(t->read(recno, r).ok());
      const Person& p = pool[rng() % pool.size()];
      if (rng() % 2) r.setText(1, p.family);
      if (rng() % 2) r.setNumber(0, double(rng() % 20));
      if (rng() % 2) r.setDate(3, p.dr);
      ASSERT_TRUE(t->update(recno, r).ok());
    } else if (op < 9) {
      ASSERT_TRUE(t->setDeleted(1 + rng() % n, true).ok());
    } else {
      ASSERT_TRUE(t->pack().ok());
    }
    ASSERT_TRUE(t->flush().ok());
    if (step % 10 == 0) {
      checkAllTags(*t);
      t = reopen(t, true);
      checkAllTags(*t);
    }
  }
}
