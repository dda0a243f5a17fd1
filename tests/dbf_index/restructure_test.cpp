// Structure changes of an indexed table: the production index is built anew
// for the new fields, keeping the tags whose key still fits and dropping the
// others with their field flags; a damaged index does not stop the change.
#include <QFile>

#include "index_fixture.h"
#include "platform/dbf/mdxindex.h"

using namespace dbf;
using namespace fixture;

namespace {

const std::vector<TagDef> kTags = {
    {QStringLiteral("ID"), QStringLiteral("ID"), true},
    {QStringLiteral("FAMILY"), QStringLiteral("FAMILY"), false},
    {QStringLiteral("FIO"), QStringLiteral("UPPER(FAMILY)+NAME"), false},
    {QStringLiteral("DR"), QStringLiteral("DR"), false},
};

class Restructure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.path() + QStringLiteral("/CARDS.DBF");
    mdx = dir.path() + QStringLiteral("/CARDS.MDX");
    auto t = makeTable(path, people());
    t = reopen(t, true);
    ASSERT_TRUE(ProductionIndex::create(*t, kTags).ok());
  }
  QStringList tagNames(Table& t) {
    QStringList out;
    if (ProductionIndex* ix = ProductionIndex::of(t))
      for (const TagInfo& i : ix->tags()) out << i.name;
    return out;
  }
  QTemporaryDir dir;
  QString path, mdx;
};

}  // namespace

TEST_F(Restructure, DroppingAFieldDropsItsTagsAndKeepsTheRest) {
  ASSERT_TRUE(Table::dropColumn(path, QStringLiteral("NAME")).ok());
  auto t = Table::open(path);  // with its production index
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  EXPECT_EQ(tagNames(*t.value()), (QStringList{"ID", "FAMILY", "DR"}));
  ProductionIndex* ix = ProductionIndex::of(*t.value());
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"FAMILY"))),
            expected(*t.value(), [](auto& a, auto& b) { return byText(a.text(1), b.text(1)); }));
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"ID"))),
            expected(
                *t.value(), [](auto& a, auto& b) { return byNumber(a, b, 0); }, true));
}

TEST_F(Restructure, AResizedKeyFieldGetsItsTagRebuilt) {
  ASSERT_TRUE(Table::retypeColumn(path, QStringLiteral("FAMILY"), FieldDef::character("FAMILY", 30)).ok());
  auto t = Table::open(path);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  ProductionIndex* ix = ProductionIndex::of(*t.value());
  ASSERT_NE(ix, nullptr);
  EXPECT_EQ(tagNames(*t.value()), (QStringList{"ID", "FAMILY", "FIO", "DR"}));
  EXPECT_EQ(ix->tagInfo(ix->tagIndex(u"FAMILY")).keyLength, 30);
  EXPECT_EQ(ix->seekExact(ix->tagIndex(u"FAMILY"), {QStringLiteral("Щукина")}), 1u);
  EXPECT_TRUE(t.value()->fields()[1].indexed);
  // Added fields leave the index as it was, in content.
  t.value().reset();
  ASSERT_TRUE(Table::addColumn(path, FieldDef::character("HASH", 32)).ok());
  auto again = Table::open(path);
  ASSERT_TRUE(again.ok()) << again.status().message().toStdString();
  EXPECT_EQ(tagNames(*again.value()), (QStringList{"ID", "FAMILY", "FIO", "DR"}));
}

TEST_F(Restructure, NoTagLeftDeletesTheIndexAndClearsTheFlags) {
  FieldList fields = {FieldDef::character("NOTE", 10), FieldDef::numeric("TIP", 1)};
  ASSERT_TRUE(Table::restructure(path, fields).ok());
  EXPECT_FALSE(QFile::exists(mdx));
  auto t = Table::open(path);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  EXPECT_EQ(t.value()->header().productionIndex, 0);
  for (const auto& f : t.value()->fields()) EXPECT_FALSE(f.indexed);
  EXPECT_EQ(ProductionIndex::of(*t.value()), nullptr);
}

TEST_F(Restructure, ADamagedIndexDoesNotStopTheChangeAndIsRebuilt) {
  // Keys out of order in the first tag's leaf: the open refuses the index.
  QFile f(mdx);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray all = f.readAll();
  const int leaf = 3072;  // first tag: header block at page 4, its leaf at page 6
  all.replace(leaf + 8, 16, QByteArray(16, '\x7f'));
  f.seek(0);
  f.write(all);
  f.close();
  ASSERT_FALSE(Table::open(path).ok());

  ASSERT_TRUE(Table::addColumn(path, FieldDef::character("HASH", 32)).ok());
  auto t = Table::open(path);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  ProductionIndex* ix = ProductionIndex::of(*t.value());
  EXPECT_EQ(walk(ix->cursor(ix->tagIndex(u"ID"))),
            expected(
                *t.value(), [](auto& a, auto& b) { return byNumber(a, b, 0); }, true));
}
