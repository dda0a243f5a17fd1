// Key encodings, the ordered key set against a reference model, cursors and
// key expressions: the parts of the indexes that need no table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <tuple>

#include "platform/dbf/internal/btreecursor.h"
#include "platform/dbf/internal/btreekeys.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/keyexpr.h"
#include "platform/dbf/record.h"

using namespace dbf;

namespace {

QByteArray bcd(double v) {
  uint8_t b[12];
  encodeBcdKey(v, b);
  return QByteArray(reinterpret_cast<const char*>(b), 12);
}

const uint8_t* u8(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }

}  // namespace

TEST(BcdKey, KnownBytes) {
  // 52 + digits before the point, digit count << 2 | 1 (sign in bit 7), digits.
  EXPECT_EQ(bcd(5).toHex(), QByteArray("350550000000000000000000"));
  EXPECT_EQ(bcd(123.45).toHex(), QByteArray("371512345000000000000000"));
  EXPECT_EQ(bcd(-1).toHex(), QByteArray("358510000000000000000000"));
  EXPECT_EQ(bcd(0).toHex(), QByteArray("340100000000000000000000"));
  EXPECT_EQ(bcd(0.05).toHex(), QByteArray("330550000000000000000000"));
  EXPECT_EQ(bcd(100).toHex(), QByteArray("370d10000000000000000000"));
}

TEST(BcdKey, RoundTrips) {
  for (double v :
       {0.0, 1.0, -1.0, 10.0, 100.0, 123.45, -0.5, 0.05, 999999999.0, 1e-3, 20241231.0, -98765.4321, -42.0, 1e6,
        123456789012345.0, 1234567890123456.0, 1e20}) {
    uint8_t b[12];
    encodeBcdKey(v, b);
    EXPECT_DOUBLE_EQ(decodeBcdKey(b), v) << v;
  }
}

// Keys as other programs write them: digits past the count (the low half
// of the last byte), nibbles above 9 (read as 9), a count below the digits
// before the point (zeros follow).
TEST(BcdKey, ForeignBytes) {
  struct Case {
    std::array<uint8_t, 12> bytes;
    double value;
  };
  const std::vector<Case> cases = {
      {{0x37, (3 << 2) | 1, 0x12, 0x3F, 0x77, 0, 0, 0, 0, 0, 0, 0}, 123},
      {{0x36, (2 << 2) | 1, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 99},
      {{0x38, (2 << 2) | 1 | 0x80, 0x42, 0x99, 0, 0, 0, 0, 0, 0, 0, 0}, -4200},
      {{0x3F, (11 << 2) | 1, 0x12, 0x34, 0x56, 0x78, 0x90, 0x1E, 0, 0, 0, 0}, 12345678901},
      {{0x3E, (10 << 2) | 1, 0x98, 0x76, 0x54, 0x32, 0x10, 0xFF, 0, 0, 0, 0}, 9876543210},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(decodeBcdKey(c.bytes.data()), c.value) << c.value;
}

TEST(NumberKey, MemcmpOrderIsNumericOrder) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  std::vector<double> values{0.0, -0.0, 1.0, -1.0, 1e-300, -1e-300};
  for (int i = 0; i < 500; ++i) values.push_back(std::round(d(rng) * 100) / 100);
  std::vector<std::pair<QByteArray, double>> keyed;
  for (double v : values) {
    uint8_t k[8];
    encodeNumberKey(v, k);
    EXPECT_EQ(decodeNumberKey(k), v == 0.0 ? 0.0 : v);
    keyed.emplace_back(QByteArray(reinterpret_cast<const char*>(k), 8), v);
  }
  std::sort(keyed.begin(), keyed.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < keyed.size(); ++i) EXPECT_LE(keyed[i - 1].second, keyed[i].second);
}

// The key set against a std::set of (collated key, recno) under random
// inserts and erases, with Cyrillic keys in both letter cases.
TEST(SortedKeys, MatchesReferenceModel) {
  const QStringList alphabet = {QStringLiteral("а"), QStringLiteral("Б"), QStringLiteral("в"),
                                QStringLiteral("Ё"), QStringLiteral("ё"), QStringLiteral("я"),
                                QStringLiteral("Я"), QStringLiteral("z"), QStringLiteral("A"),
                                QStringLiteral(" ")};
  std::mt19937 rng(11);
  SortedKeys keys(3, cp866CollationWeights());
  using Entry = std::tuple<QByteArray, uint32_t, QByteArray>;  // collation, recno, raw
  std::set<Entry> model;
  std::vector<std::pair<QByteArray, uint32_t>> live;
  for (int step = 0; step < 3000; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      QString s;
      for (int i = 0; i < 3; ++i) s += alphabet[int(rng() % uint32_t(alphabet.size()))];
      const QByteArray raw = encode(CodePage::Cp866, s);
      const uint32_t recno = uint32_t(step + 1);
      keys.insert(u8(raw), recno);
      model.insert({encode(CodePage::Cp866, upperRu(s)), recno, raw});
      live.emplace_back(raw, recno);
    } else {
      const size_t i = rng() % live.size();
      const auto [raw, recno] = live[i];
      ASSERT_TRUE(keys.erase(u8(raw), recno));
      model.erase({encode(CodePage::Cp866, upperRu(decode(CodePage::Cp866, raw))), recno, raw});
      live.erase(live.begin() + std::ptrdiff_t(i));
      EXPECT_FALSE(keys.erase(u8(raw), recno));
    }
    if (step % 250 == 0 || step == 2999) {
      ASSERT_EQ(keys.size(), model.size());
      size_t i = 0;
      for (const auto& [coll, recno, raw] : model) {
        ASSERT_EQ(keys.recnoAt(i), recno) << "at " << i;
        ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(keys.keyAt(i)), 3), raw);
        ++i;
      }
    }
  }
}

// The store in small chunks (splits, chunks emptied and dropped, appends in
// order opening new chunks) against a std::set, with the position walks in
// both directions and the bound searches on whole keys and on prefixes.
// Chunks of a hundred entries and more are searched through their samples
// (chunks of several hundred through the samples' tops as well)
// once searched a few times, and changed and split after that.
TEST(SortedKeys, ChunkedStoreMatchesReferenceModel) {
  for (size_t chunk : {size_t(2), size_t(4), size_t(7), size_t(100), size_t(600), size_t(0)}) {
    SCOPED_TRACE(chunk);
    std::mt19937 rng(uint32_t(chunk) + 5);
    SortedKeys keys(2, plainByteWeights(), chunk);
    std::set<std::pair<std::string, uint32_t>> model;
    uint32_t next = 1;
    auto randomKey = [&] { return std::string{char('A' + rng() % 5), char('a' + rng() % 3)}; };
    auto check = [&] {
      ASSERT_EQ(keys.size(), model.size());
      std::vector<std::pair<std::string, uint32_t>> ref(model.begin(), model.end());
      for (size_t i = 0; i < ref.size(); ++i) {
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(keys.keyAt(i)), 2), ref[i].first) << i;
        ASSERT_EQ(keys.recnoAt(i), ref[i].second) << i;
      }
      for (size_t i = ref.size(); i-- > 0;) ASSERT_EQ(keys.recnoAt(i), ref[i].second) << i;
      for (char a = '@'; a <= 'F'; ++a) {
        for (char b : {'`', 'a', 'b', 'c', 'd'}) {
          const std::string k{a, b};
          const auto lo = std::lower_bound(ref.begin(), ref.end(), k,
                                           [](const auto& e, const std::string& x) { return e.first < x; });
          const auto hi = std::upper_bound(ref.begin(), ref.end(), k,
                                           [](const std::string& x, const auto& e) { return x < e.first; });
          ASSERT_EQ(keys.lowerBound(u8(QByteArray::fromStdString(k)), 2), size_t(lo - ref.begin())) << k;
          ASSERT_EQ(keys.upperBound(u8(QByteArray::fromStdString(k)), 2), size_t(hi - ref.begin())) << k;
        }
        const std::string one{a};
        const auto lo1 = std::lower_bound(ref.begin(), ref.end(), one,
                                          [](const auto& e, const std::string& x) { return e.first.substr(0, 1) < x; });
        ASSERT_EQ(keys.lowerBound(u8(QByteArray::fromStdString(one)), 1), size_t(lo1 - ref.begin())) << one;
      }
      for (const auto& [k, r] : ref) ASSERT_LT(keys.find(u8(QByteArray::fromStdString(k)), r), keys.size());
      ASSERT_EQ(keys.find(u8(QByteArray("Aa")), next + 100), keys.size());
    };
    for (int round = 0; round < 6; ++round) {
      const int steps = 200 + int(rng() % 200);
      for (int s = 0; s < steps; ++s) {
        const uint32_t pick = rng() % 10;
        if (pick < 3 && !model.empty()) {  // erase a random entry
          auto it = model.begin();
          std::advance(it, rng() % model.size());
          ASSERT_TRUE(keys.erase(u8(QByteArray::fromStdString(it->first)), it->second));
          model.erase(it);
        } else {
          // Mostly keys in order (new records of one key), some anywhere.
          const std::string k = pick < 6 ? std::string("Ea") : randomKey();
          keys.insert(u8(QByteArray::fromStdString(k)), next);
          model.insert({k, next++});
        }
        if (s % 37 == 0) check();  // settles a few pending entries at a time
      }
      check();
      if (round == 2) {  // a bulk load in between
        std::vector<uint8_t> raw;
        std::vector<uint32_t> recnos;
        for (const auto& [k, r] : model) {
          raw.insert(raw.end(), k.begin(), k.end());
          recnos.push_back(r);
        }
        std::reverse(recnos.begin(), recnos.end());  // any order: pairs are sorted again
        std::vector<uint8_t> rev;
        for (size_t i = model.size(); i-- > 0;) rev.insert(rev.end(), raw.begin() + std::ptrdiff_t(2 * i), raw.begin() + std::ptrdiff_t(2 * i + 2));
        keys.assign(std::move(rev), std::move(recnos));
        check();
      }
      if (round == 4) {  // a load of entries already in order, as an index file gives them
        std::vector<uint8_t> raw;
        std::vector<uint32_t> recnos;
        for (const auto& [k, r] : model) {
          raw.insert(raw.end(), k.begin(), k.end());
          recnos.push_back(r);
        }
        keys.assign(std::move(raw), std::move(recnos));
        check();
      }
      // Most entries go, down to a few chunks.
      while (model.size() > 20) {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        ASSERT_TRUE(keys.erase(u8(QByteArray::fromStdString(it->first)), it->second));
        model.erase(it);
      }
      check();
    }
    if (chunk == 2) {
      EXPECT_GT(keys.chunkCount(), size_t(1));
    }
    keys.clear();
    EXPECT_EQ(keys.size(), 0u);
    EXPECT_EQ(keys.lowerBound(u8(QByteArray("Aa")), 2), 0u);
  }
}

// Searches in plain byte order compare a word of eight bytes at a time:
// keys of one word (numbers, dates) and longer ones (a series and number),
// probes of every length up to the key's and past it (cut to it), bytes
// on both sides of 0x80, against a sorted list. Large enough that the
// searches go through the chunks' samples; the entry found is the one at
// the position.
TEST(SortedKeys, PlainSearchesMatchAByteCompare) {
  const uint8_t alphabet[] = {0x00, 0x20, 0x41, 0x7F, 0x80, 0xC1, 0xFF};
  for (int keyLen : {8, 12, 25}) {
    SCOPED_TRACE(keyLen);
    std::mt19937 rng{uint32_t(keyLen)};
    SortedKeys keys(keyLen, plainByteWeights());
    std::vector<std::pair<std::string, uint32_t>> ref;
    for (uint32_t r = 1; r <= 20000; ++r) {
      // Long common stretches, as the series before the numbers give.
      std::string k(size_t(keyLen), char(0x41));
      for (int i = 0; i < keyLen; ++i)
        if (rng() % 3 == 0 || i >= keyLen - 3) k[size_t(i)] = char(alphabet[rng() % std::size(alphabet)]);
      keys.insert(reinterpret_cast<const uint8_t*>(k.data()), r);
      ref.emplace_back(k, r);
    }
    std::sort(ref.begin(), ref.end());
    for (int round = 0; round < 6; ++round) {  // the samples come after a few searches
      for (int probeCase = 0; probeCase < 400; ++probeCase) {
        const std::string& from = ref[rng() % ref.size()].first;
        std::string probe = from + std::string(4, char(0x41));  // a longer probe is cut
        const int len = int(rng() % uint32_t(keyLen + 5));
        // Now and then one byte off the key met, up or down.
        if (len > 0 && len <= keyLen && rng() % 2) probe[size_t(rng() % uint32_t(len))] = char(alphabet[rng() % std::size(alphabet)]);
        const size_t cut = size_t(std::min(len, keyLen));
        auto below = [&](const std::pair<std::string, uint32_t>& e) {
          return std::memcmp(e.first.data(), probe.data(), cut) < 0;
        };
        auto notAbove = [&](const std::pair<std::string, uint32_t>& e) {
          return std::memcmp(e.first.data(), probe.data(), cut) <= 0;
        };
        const size_t lo = size_t(std::partition_point(ref.begin(), ref.end(), below) - ref.begin());
        const size_t hi = size_t(std::partition_point(ref.begin(), ref.end(), notAbove) - ref.begin());
        const uint8_t* p = reinterpret_cast<const uint8_t*>(probe.data());
        ASSERT_EQ(keys.lowerBound(p, len), lo) << len;
        ASSERT_EQ(keys.upperBound(p, len), hi) << len;
        const uint8_t* entry = nullptr;
        ASSERT_EQ(keys.lowerBound(p, len, &entry), lo) << len;
        if (lo == ref.size()) {
          EXPECT_EQ(entry, nullptr);
        } else {
          ASSERT_NE(entry, nullptr);
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry), size_t(keyLen)), ref[lo].first);
          uint32_t recno = 0;
          std::memcpy(&recno, entry + keyLen, 4);
          EXPECT_EQ(recno, ref[lo].second);
        }
      }
    }
  }
}

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // (key, recno): A/1, A/3, B/2, C/5, C/4, D/6
    for (auto [k, r] : std::vector<std::pair<const char*, uint32_t>>{
             {"A", 1}, {"A", 3}, {"B", 2}, {"C", 5}, {"C", 4}, {"D", 6}})
      keys.insert(reinterpret_cast<const uint8_t*>(k), r);
  }
  static std::vector<uint32_t> forward(IndexCursor& c) {
    std::vector<uint32_t> out;
    for (bool ok = c.first(); ok; ok = c.next()) out.push_back(c.recno());
    return out;
  }
  static std::vector<uint32_t> backward(IndexCursor& c) {
    std::vector<uint32_t> out;
    for (bool ok = c.last(); ok; ok = c.prev()) out.push_back(c.recno());
    return out;
  }
  SortedKeys keys{1, plainByteWeights()};
};

TEST_F(CursorTest, WalksBothWaysAndUniqueShowsFirstRecordOfEachKey) {
  IndexCursor all(&keys, false), uniq(&keys, true);
  EXPECT_EQ(forward(all), (std::vector<uint32_t>{1, 3, 2, 4, 5, 6}));
  EXPECT_EQ(backward(all), (std::vector<uint32_t>{6, 5, 4, 2, 3, 1}));
  EXPECT_EQ(forward(uniq), (std::vector<uint32_t>{1, 2, 4, 6}));
  EXPECT_EQ(backward(uniq), (std::vector<uint32_t>{6, 4, 2, 1}));
  EXPECT_EQ(uniq.count(), 4u);
  // The holder of a key goes: the next record with it takes its place.
  keys.erase(reinterpret_cast<const uint8_t*>("A"), 1);
  EXPECT_EQ(forward(uniq), (std::vector<uint32_t>{3, 2, 4, 6}));
}

TEST_F(CursorTest, SeeksAndRanges) {
  IndexCursor c(&keys, false);
  EXPECT_TRUE(c.seekExact("C"));
  EXPECT_EQ(c.recno(), 4u);
  EXPECT_TRUE(c.seekExact("CX"));  // a longer key is cut to the tag's length
  EXPECT_EQ(c.recno(), 4u);
  EXPECT_FALSE(c.seekNearest("E"));
  EXPECT_FALSE(c.valid());
  c.setRange("B", "C");
  EXPECT_EQ(forward(c), (std::vector<uint32_t>{2, 4, 5}));
  EXPECT_EQ(backward(c), (std::vector<uint32_t>{5, 4, 2}));
  EXPECT_FALSE(c.seekExact("D"));  // outside the range
  c.setRange("E", "F");
  EXPECT_FALSE(c.first());
  EXPECT_FALSE(c.last());

  SortedKeys gap(1, plainByteWeights());
  gap.insert(reinterpret_cast<const uint8_t*>("A"), 1);
  gap.insert(reinterpret_cast<const uint8_t*>("C"), 2);
  IndexCursor g(&gap, false);
  EXPECT_FALSE(g.seekExact("B"));  // missing: no exact hit ...
  EXPECT_FALSE(g.valid());
  ASSERT_TRUE(g.seekNearest("B"));  // ... the nearest is the next key
  EXPECT_EQ(g.recno(), 2u);
}

// Seeks on a tag of numbers (keys of one word) inside and around a range,
// duplicates found at their first record, a key cut short found by its
// leading bytes.
TEST(CursorOnNumbers, SeeksInsideAndAroundARange) {
  SortedKeys keys(8, plainByteWeights());
  auto key = [](double v) {
    QByteArray k(8, '\0');
    encodeNumberKey(v, reinterpret_cast<uint8_t*>(k.data()));
    return k;
  };
  // 1..100 at records 101..200, and 50 twice more (records 7 and 300).
  for (int v = 1; v <= 100; ++v) keys.insert(u8(key(v)), uint32_t(100 + v));
  keys.insert(u8(key(50)), 300);
  keys.insert(u8(key(50)), 7);
  IndexCursor c(&keys, false);
  struct Case {
    double low, high, sought;
    bool found;
    uint32_t recno;
  };
  for (const Case& t : std::vector<Case>{{0, 0, 50, true, 7},
                                         {0, 0, 1, true, 101},
                                         {0, 0, 100, true, 200},
                                         {0, 0, 0.5, false, 0},
                                         {0, 0, 101, false, 0},
                                         {40, 60, 50, true, 7},
                                         {40, 60, 40, true, 140},
                                         {40, 60, 60, true, 160},
                                         {40, 60, 39, false, 0},
                                         {40, 60, 61, false, 0},
                                         {40, 60, 1, false, 0}}) {
    SCOPED_TRACE(testing::Message() << t.low << ".." << t.high << " " << t.sought);
    if (t.low == 0)
      c.clearRange();
    else
      c.setRange(key(t.low), key(t.high));
    EXPECT_EQ(c.seekExact(key(t.sought)), t.found);
    EXPECT_EQ(c.valid(), t.found);
    if (t.found) {
      EXPECT_EQ(c.recno(), t.recno);
      EXPECT_EQ(c.key(), key(t.sought));
    }
  }
  // The first bytes of a key: the first entry that starts with them.
  c.clearRange();
  ASSERT_TRUE(c.seekExact(key(64).left(3)));
  EXPECT_EQ(c.key().left(3), key(64).left(3));
  EXPECT_TRUE(c.prev());
  EXPECT_NE(c.key().left(3), key(64).left(3));
}

TEST_F(CursorTest, KeepsItsPlaceWhenTheKeysChange) {
  IndexCursor c(&keys, false);
  ASSERT_TRUE(c.seekExact("B"));
  keys.insert(reinterpret_cast<const uint8_t*>("A"), 9);  // before it
  EXPECT_EQ(c.recno(), 2u);
  ASSERT_TRUE(c.next());
  EXPECT_EQ(c.recno(), 4u);
  keys.erase(reinterpret_cast<const uint8_t*>("C"), 4);  // the entry under the cursor
  EXPECT_EQ(c.recno(), 5u);
}

// --- key expressions -------------------------------------------------------

namespace {
FieldList polisFields() {
  return {
      FieldDef::character("SERIA", 9), FieldDef::character("NUMBER", 16), FieldDef::character("FAMILY", 30),
      FieldDef::character("NAME", 15), FieldDef::numeric("ID", 10, 2),    FieldDef::date("DR"),
      FieldDef::logical("OK")};
}
}  // namespace

TEST(KeyExpression, ParsesTheFormsTheTablesUse) {
  struct Case {
    const char* text;
    KeyType type;
    int length;
    int single;
  } cases[] = {
      {"ID", KeyType::Numeric, 8, 4},
      {"dr", KeyType::Date, 8, 5},
      {"FAMILY", KeyType::Character, 30, 2},
      {"Seria+Number", KeyType::Character, 25, -1},
      {"Family + Name", KeyType::Character, 45, -1},
      {"UPPER(FAMILY)+NAME", KeyType::Character, 45, -1},
      {"upper(Family+Name)", KeyType::Character, 45, -1},
      {"DTOS(DR)+SERIA", KeyType::Character, 17, -1},
      {"STR(ID,10)+SERIA", KeyType::Character, 19, -1},
      {"STR(ID)", KeyType::Character, 10, -1},
      {"POLIS->SERIA", KeyType::Character, 9, 0},
  };
  for (const Case& c : cases) {
    auto e = KeyExpression::parse(QString::fromLatin1(c.text), polisFields(), QStringLiteral("x.mdx"));
    ASSERT_TRUE(e.ok()) << c.text << ": " << e.status().message().toStdString();
    EXPECT_EQ(e->type(), c.type) << c.text;
    EXPECT_EQ(e->length(), c.length) << c.text;
    EXPECT_EQ(e->singleField(), c.single) << c.text;
  }
}

TEST(KeyExpression, RejectsWhatItCannotBuild) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"ID+SERIA", "field ID is not character"},
      {"NOPE", "no field NOPE"},
      {"UPPER(FAMILY", "missing \")\""},
      {"LOWER(FAMILY)", "function LOWER() is not supported"},
      {"DTOS(SERIA)", "DTOS() needs a date field"},
      {"STR(SERIA)", "STR() needs a numeric field"},
      {"", "a field name is expected"},
      {"SERIA SERIA", "unexpected"},
  };
  for (const Case& c : cases) {
    auto e = KeyExpression::parse(QString::fromLatin1(c.text), polisFields(), QStringLiteral("/d/polis.ntx"));
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_EQ(e.status().file(), QStringLiteral("/d/polis.ntx"));
    EXPECT_TRUE(e.status().reason().contains(QString::fromLatin1(c.reason)))
        << c.text << ": " << e.status().reason().toStdString();
  }
}

TEST(KeyExpression, BuildsKeysFromRecordsAndFromValuesAlike) {
  auto fields = std::make_shared<FieldList>(polisFields());
  int offset = 1;
  for (auto& f : *fields) {
    f.offset = offset;
    offset += f.length;
  }
  Record r(fields, offset, CodePage::Cp866);
  r.setText(0, QStringLiteral("АБ"));
  r.setText(1, QStringLiteral("123"));
  r.setText(2, QStringLiteral("иванов"));
  r.setText(3, QStringLiteral("Пётр"));
  r.setNumber(4, 12.5);
  r.setDate(5, QDate(1970, 5, 1));

  auto fio = KeyExpression::parse(QStringLiteral("UPPER(FAMILY)+NAME"), *fields, {}).value();
  const QByteArray k = fio.evaluate(r.bytes());
  EXPECT_EQ(decode(CodePage::Cp866, k),
            QStringLiteral("ИВАНОВ").leftJustified(30) + QStringLiteral("Пётр").leftJustified(15));
  EXPECT_EQ(fio.keyFromValues({QStringLiteral("Иванов"), QStringLiteral("Пётр")}, CodePage::Cp866), k);
  // Fewer values: the leading part of the key.
  EXPECT_EQ(fio.keyFromValues({QStringLiteral("иванов")}, CodePage::Cp866), k.left(30));

  auto id = KeyExpression::parse(QStringLiteral("ID"), *fields, {}).value();
  EXPECT_EQ(id.evaluate(r.bytes()), id.keyFromValues({12.5}, CodePage::Cp866));
  auto dr = KeyExpression::parse(QStringLiteral("DR"), *fields, {}).value();
  EXPECT_EQ(dr.evaluate(r.bytes()), dr.keyFromValues({QDate(1970, 5, 1)}, CodePage::Cp866));
  auto mixed = KeyExpression::parse(QStringLiteral("DTOS(DR)+STR(ID,6,1)"), *fields, {}).value();
  EXPECT_EQ(mixed.evaluate(r.bytes()), QByteArray("19700501  12.5"));
}

// Large sets are sorted in parallel slices and merged: same order as a
// plain sort of (key, recno), keys sharing long prefixes included.
// The bulk sort against a plain sort by the same order: key lengths around
// and across its 8-byte steps, the plain and the Russian collation, few
// distinct bytes (long ties, as thousands of one surname give), groups larger
// than the cache that are moved while sorted, and record numbers that alone
// tell equal keys apart.
TEST(SortedKeys, BulkSortMatchesAPlainSortOfTheSameOrder) {
  struct Case {
    int keyLen;
    const uint8_t* weights;
    const char* alphabet;  // bytes a key is made of (cp866); nullptr: any byte
    int tiedFront;         // leading bytes alike in every key
    size_t n;
  };
  const char* latin = "AB ";
  const char* russian = "\x80\xa0\x81\xa1 ";  // А а Б б: alike in the collation, apart in plain bytes
  const Case cases[] = {
      {1, plainByteWeights(), latin, 0, 5000},       {3, plainByteWeights(), latin, 0, 5000},
      {8, plainByteWeights(), latin, 0, 5000},       {13, plainByteWeights(), latin, 4, 20000},
      {30, plainByteWeights(), latin, 20, 60000},    {65, plainByteWeights(), latin, 30, 200000},
      {13, cp866CollationWeights(), russian, 0, 20000}, {30, cp866CollationWeights(), russian, 9, 60000},
      {9, plainByteWeights(), " ", 9, 3000},  // every key the same: the record numbers order them
      // Any byte: every value of a digit's byte met, in every place of it.
      {8, plainByteWeights(), nullptr, 0, 50000},    {21, cp866CollationWeights(), nullptr, 3, 50000},
      {25, plainByteWeights(), nullptr, 12, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.keyLen << ", " << c.n << " entries, "
                                    << (c.weights == plainByteWeights() ? "plain" : "collation"));
    std::mt19937 rng(uint32_t(c.keyLen * 7919 + c.n));
    const size_t stride = size_t(c.keyLen) + 4, alphabet = c.alphabet ? std::strlen(c.alphabet) : 0;
    EntryBytes data(c.n * stride);
    for (size_t i = 0; i < c.n; ++i) {
      uint8_t* e = data.data() + i * stride;
      for (int b = 0; b < c.keyLen; ++b)
        e[b] = b < c.tiedFront ? 'Z' : c.alphabet ? uint8_t(c.alphabet[rng() % alphabet]) : uint8_t(rng());
      const uint32_t recno = uint32_t(c.n - i) * 2654435761u;  // distinct, in no order
      std::memcpy(e + c.keyLen, &recno, 4);
    }
    std::vector<std::vector<uint8_t>> want;
    for (size_t i = 0; i < c.n; ++i) want.emplace_back(data.data() + i * stride, data.data() + (i + 1) * stride);
    const uint8_t* w = c.weights;
    const int len = c.keyLen;
    std::stable_sort(want.begin(), want.end(), [&](const auto& a, const auto& b) {
      for (int i = 0; i < len; ++i)
        if (w[a[size_t(i)]] != w[b[size_t(i)]]) return w[a[size_t(i)]] < w[b[size_t(i)]];
      uint32_t ra, rb;
      std::memcpy(&ra, a.data() + len, 4);
      std::memcpy(&rb, b.data() + len, 4);
      return ra < rb;
    });
    EntryBytes scratch(data.size());
    sortEntryBytes(data.data(), c.n, stride, c.keyLen, c.weights, scratch.data());
    for (size_t i = 0; i < c.n; ++i) {
      const uint8_t* e = data.data() + i * stride;
      ASSERT_TRUE(std::equal(want[i].begin(), want[i].end(), e)) << "entry " << i;
    }
  }
}

TEST(SortedKeys, LargeSetsSortLikeAPlainSort) {
  // Ties through the first 26 bytes, then keys that differ from the second
  // byte on: either way the groups of the first split are sorted side by side.
  for (int tie : {26, 1}) {
    SCOPED_TRACE(tie);
    const int len = 30;
    const size_t n = 300000;
    std::mt19937 rng(3);
    std::vector<uint8_t> keys(n * len);
    std::vector<uint32_t> recnos(n);
    std::vector<std::pair<std::string, uint32_t>> ref;
    for (size_t i = 0; i < n; ++i) {
      std::string k(len, 'A');
      for (int b = tie; b < len; ++b) k[size_t(b)] = char('A' + rng() % 4);
      std::memcpy(keys.data() + i * len, k.data(), len);
      recnos[i] = uint32_t(n - i);
      ref.emplace_back(k, recnos[i]);
    }
    std::sort(ref.begin(), ref.end());
    SortedKeys s(len, plainByteWeights());
    s.assign(std::move(keys), std::move(recnos));
    ASSERT_EQ(s.size(), n);
    for (size_t i = 0; i < n; i += 997) {
      ASSERT_EQ(s.recnoAt(i), ref[i].second) << i;
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(s.keyAt(i)), len), ref[i].first) << i;
    }
    for (size_t i = 1; i < n; ++i) {
      const int c = std::memcmp(s.keyAt(i - 1), s.keyAt(i), len);
      ASSERT_TRUE(c < 0 || (c == 0 && s.recnoAt(i - 1) < s.recnoAt(i))) << i;
    }
  }
}
