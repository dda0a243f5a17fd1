// Tables over dBASE files: header fields, sharing one file between datasets,
// master-detail, ranges, exclusive open, empty, post and flush.
#include "platform/dataset/table.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/dataset/batch.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/file.h"

using namespace ds;

namespace {

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    makeCards();
    makeOperations();
  }

  // A card table: ID N 10 (float), TIP_STAC N 2, FAMILY C 20, DR D, VOV L.
  void makeCards() {
    dbf::FieldList f = {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::numeric("TIP_STAC", 2),
                        dbf::FieldDef::character("FAMILY", 20), dbf::FieldDef::date("DR"),
                        dbf::FieldDef::logical("VOV")};
    auto t = dbf::Table::create(dir_.filePath("STACION.DBF"), f);
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    struct Row {
      int id, tip;
      const char* family;
    };
    for (const Row& r :
         {Row{1, 1, "Иванов"}, Row{2, 2, "Петров"}, Row{3, 1, "Сидоров"}, Row{4, 3, "Орлов"}}) {
      dbf::Record rec = t.value()->blankRecord();
      rec.setNumber(0, r.id);
      rec.setNumber(1, r.tip);
      rec.setText(2, QString::fromUtf8(r.family));
      ASSERT_TRUE(t.value()->append(rec).ok());
    }
  }

  // Operations of the cards: ID N 10, OPERATION N 4.
  void makeOperations() {
    dbf::FieldList f = {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::numeric("OPERATION", 4)};
    auto t = dbf::Table::create(dir_.filePath("OPERAT.DBF"), f);
    ASSERT_TRUE(t.ok());
    for (auto [id, op] : std::vector<std::pair<int, int>>{{1, 10}, {3, 30}, {1, 11}, {2, 20}}) {
      dbf::Record rec = t.value()->blankRecord();
      rec.setNumber(0, id);
      rec.setNumber(1, op);
      ASSERT_TRUE(t.value()->append(rec).ok());
    }
  }

  // Production indexes as the data folder has them.
  // Another writer changes a card's type of stay: the order by tags follows.
  void ordersFollowAnotherWriter();
  void makeIndexes() {
    {
      auto t = dbf::Table::open(dir_.filePath("STACION.DBF"), {.exclusive = true});
      ASSERT_TRUE(t.ok());
      auto ix = dbf::ProductionIndex::create(
          *t.value(),
          {{"ID", "ID", true}, {"TIP_STAC", "TIP_STAC", false}, {"FAMILY", "UPPER(FAMILY)", false}});
      ASSERT_TRUE(ix.ok()) << ix.status().message().toStdString();
    }
    {
      auto t = dbf::Table::open(dir_.filePath("OPERAT.DBF"), {.exclusive = true});
      ASSERT_TRUE(t.ok());
      auto ix = dbf::ProductionIndex::create(*t.value(), {{"OPERAT", "ID", false}});
      ASSERT_TRUE(ix.ok()) << ix.status().message().toStdString();
    }
  }
  void randomWrites();

  std::unique_ptr<Table> open(const char* file, const char* index = nullptr) {
    auto t = std::make_unique<Table>(file);
    t->DatabaseName = dir_.path();
    t->TableName = file;
    if (index) t->SetIndexName(index);
    t->Open();
    return t;
  }

  QTemporaryDir dir_;
};

QList<qint64> column(Dataset& d, const char* field) {
  QList<qint64> out;
  Bookmark b = d.GetBookmark();
  d.DisableControls();
  for (d.First(); !d.Eof(); d.Next()) out << d.FieldByName(field)->AsInteger();
  if (d.BookmarkValid(b)) d.GotoBookmark(b);
  d.EnableControls();
  return out;
}

}  // namespace

TEST_F(TableTest, FieldsComeFromTheHeader) {
  auto t = open("stacion.dbf");  // any letter case
  EXPECT_EQ(t->FieldByName("ID")->DataType(), FieldType::Float);
  EXPECT_EQ(t->FieldByName("TIP_STAC")->DataType(), FieldType::Smallint);
  EXPECT_EQ(t->FieldByName("FAMILY")->DataType(), FieldType::String);
  EXPECT_EQ(t->FieldByName("FAMILY")->Size(), 20);
  EXPECT_EQ(t->FieldByName("DR")->DataType(), FieldType::Date);
  EXPECT_EQ(t->FieldByName("VOV")->DataType(), FieldType::Boolean);
  EXPECT_EQ(t->FieldByName("family")->AsString(), "Иванов") << "text is right-trimmed";
  EXPECT_TRUE(t->FieldByName("DR")->IsNull()) << "a blank date reads as null";
  EXPECT_TRUE(t->FieldByName("VOV")->IsNull());
  EXPECT_EQ(t->RecordCount(), 4);
  t->Last();
  EXPECT_EQ(t->RecNo(), 4);
}

TEST_F(TableTest, MissingFileAndBadIndexAreErrors) {
  Table t("X");
  t.DatabaseName = dir_.path();
  t.TableName = "NOSUCH.DBF";
  EXPECT_THROW(t.Open(), EDatabaseError);
  EXPECT_FALSE(t.Active());
  t.TableName = "STACION.DBF";
  t.SetIndexName("NOTAG");
  EXPECT_THROW(t.Open(), EDatabaseError);
  EXPECT_FALSE(t.Active());
  t.SetIndexName("TIP_STAC");
  t.Open();
  EXPECT_EQ(column(t, "ID"), (QList<qint64>{1, 3, 2, 4}));
}

TEST_F(TableTest, TwoDatasetsOnOneFileSeeEachOthersPosts) {
  auto a = open("STACION.DBF");
  auto b = open("STACION.DBF", "ID");
  EXPECT_EQ(a->dbfTable(), b->dbfTable()) << "one table object per file";
  DataSource bs(b.get());
  int changes = 0;
  bs.OnDataChange = [&](DataSource&, Field*) { ++changes; };

  a->Append();
  a->FieldByName("ID")->SetAsFloat(5);
  a->FieldByName("FAMILY")->SetAsString("Новиков");
  a->Post();
  EXPECT_GT(changes, 0) << "b's controls are told at once";
  EXPECT_EQ(b->RecordCount(), 5);
  EXPECT_TRUE(b->Locate("ID", 5));
  EXPECT_EQ(b->FieldByName("FAMILY")->AsString(), "Новиков");

  // Edits of different fields of one row from the two datasets both land.
  a->First();  // ID 1
  b->First();  // ID 1
  a->Edit();
  b->Edit();
  a->FieldByName("FAMILY")->SetAsString("Иванова");
  b->FieldByName("TIP_STAC")->SetAsInteger(4);
  a->Post();
  b->Post();
  a->Refresh();
  EXPECT_EQ(a->FieldByName("FAMILY")->AsString(), "Иванова");
  EXPECT_EQ(a->FieldByName("TIP_STAC")->AsInteger(), 4);

  a->First();
  a->Delete();
  EXPECT_EQ(b->RecordCount(), 4);
  EXPECT_FALSE(b->Locate("ID", 1));
}

TEST_F(TableTest, PostAndFlushPersistsAcrossReopen) {
  {
    auto t = open("STACION.DBF");
    t->Last();
    t->Edit();
    t->FieldByName("DR")->SetAsDate(QDate(2000, 6, 15));
    t->FieldByName("VOV")->SetAsBoolean(true);
    t->PostAndFlush();
    EXPECT_EQ(t->State(), DataSetState::Browse);
  }
  auto t = open("STACION.DBF");
  t->Last();
  EXPECT_EQ(t->FieldByName("DR")->AsDate(), QDate(2000, 6, 15));
  EXPECT_TRUE(t->FieldByName("VOV")->AsBoolean());
  EXPECT_EQ(t->FieldByName("FAMILY")->AsString(), "Орлов");
}

TEST_F(TableTest, ValueTooWideIsRefusedAndTheRecordStaysInInsert) {
  auto t = open("STACION.DBF");
  t->Append();
  t->FieldByName("TIP_STAC")->SetAsInteger(123);  // N 2
  EXPECT_THROW(t->Post(), EDatabaseError);
  EXPECT_EQ(t->State(), DataSetState::Insert);
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 4);
}

TEST_F(TableTest, DetailFollowsMasterByTag) {
  auto cards = open("STACION.DBF", "ID");
  DataSource src(cards.get());
  auto ops = open("OPERAT.DBF", "ID");
  ops->SetMasterFields("ID");
  ops->SetMasterSource(&src);
  EXPECT_EQ(column(*ops, "OPERATION"), (QList<qint64>{10, 11}));
  cards->Next();
  EXPECT_EQ(column(*ops, "OPERATION"), (QList<qint64>{20}));
  ops->Append();
  ops->FieldByName("OPERATION")->SetAsInteger(21);
  ops->Post();
  EXPECT_EQ(ops->FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(column(*ops, "OPERATION"), (QList<qint64>{20, 21}));
  cards->Last();
  EXPECT_TRUE(ops->IsEmpty());
}

TEST_F(TableTest, RangeOnTypeOfStayAndFilter) {
  auto t = open("STACION.DBF", "TIP_STAC");
  t->SetRange({1}, {1});
  EXPECT_EQ(column(*t, "ID"), (QList<qint64>{1, 3}));
  t->SetFilter("FAMILY='Сид*'");
  t->SetFiltered(true);
  EXPECT_EQ(column(*t, "ID"), (QList<qint64>{3}));
  t->SetFiltered(false);
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_TRUE(t->FindKey({3}));
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 4);
}

TEST_F(TableTest, FilterSetBeforeOpenHoldsUnderTagAndRange) {
  makeIndexes();
  Table t("Cards");
  t.DatabaseName = dir_.path();
  t.TableName = "STACION.DBF";
  t.SetIndexName("TIP_STAC");
  t.SetFilter("FAMILY<>'Иванов'");
  t.SetFiltered(true);
  t.Open();
  EXPECT_EQ(column(t, "ID"), (QList<qint64>{3, 2, 4}));
  t.SetRange({1}, {1});
  EXPECT_EQ(column(t, "ID"), (QList<qint64>{3}));
  t.CancelRange();
  t.Close();
  t.SetFiltered(false);
  t.Open();
  EXPECT_EQ(column(t, "ID"), (QList<qint64>{1, 3, 2, 4}));
}

TEST_F(TableTest, ExclusiveOpenAndEmptyTable) {
  auto shared = open("OPERAT.DBF");
  Table ex("Ex");
  ex.DatabaseName = dir_.path();
  ex.TableName = "OPERAT.DBF";
  ex.Exclusive = true;
  EXPECT_THROW(ex.Open(), EDatabaseError) << "already open in this program";
  shared->Close();
  ex.Open();
  ex.EmptyTable();
  EXPECT_TRUE(ex.IsEmpty());
  ex.Close();
  auto again = open("OPERAT.DBF");
  EXPECT_TRUE(again->IsEmpty());
}

// Rows re-placed one at a time after each write must match a fresh read of
// the file, in both datasets on it (a reference model of the ordering).
void TableTest::randomWrites() {
  auto a = open("STACION.DBF", "TIP_STAC");
  a->SetRange({1}, {2});
  auto b = open("STACION.DBF", "FAMILY");
  std::srand(7);
  for (int step = 0; step < 150; ++step) {
    const int op = std::rand() % 4;
    Dataset& d = (std::rand() % 2) ? static_cast<Dataset&>(*a) : static_cast<Dataset&>(*b);
    if (op == 0 || d.IsEmpty()) {
      d.Append();
      d.FieldByName("ID")->SetAsInteger(100 + step);
      d.FieldByName("TIP_STAC")->SetAsInteger(1 + std::rand() % 3);
      d.FieldByName("FAMILY")->SetAsString(QString("F%1").arg(std::rand() % 5));
      d.Post();
    } else if (op == 3) {
      d.MoveBy(std::rand() % d.RecordCount());
      d.Delete();
    } else {
      d.MoveBy(std::rand() % d.RecordCount());
      d.Edit();
      if (op == 1)
        d.FieldByName("TIP_STAC")->SetAsInteger(1 + std::rand() % 3);
      else
        d.FieldByName("FAMILY")->SetAsString(QString("F%1").arg(std::rand() % 5));
      d.Post();
    }
    auto freshA = open("STACION.DBF", "TIP_STAC");
    freshA->SetRange({1}, {2});
    auto freshB = open("STACION.DBF", "FAMILY");
    ASSERT_EQ(column(*a, "ID"), column(*freshA, "ID")) << "step " << step;
    ASSERT_EQ(column(*b, "ID"), column(*freshB, "ID")) << "step " << step;
  }
}

TEST_F(TableTest, IncrementalPlacementMatchesAFreshRead) { randomWrites(); }

TEST_F(TableTest, IncrementalPlacementWithTheProductionIndex) {
  makeIndexes();
  randomWrites();
}

TEST_F(TableTest, TagsOfTheProductionIndexOrderAndLink) {
  makeIndexes();
  auto ops = open("OPERAT.DBF", "OPERAT");  // a tag that is not named like its field
  EXPECT_EQ(column(*ops, "OPERATION"), (QList<qint64>{10, 11, 20, 30}));
  auto cards = open("STACION.DBF", "FAMILY");  // UPPER(FAMILY)
  EXPECT_EQ(column(*cards, "ID"), (QList<qint64>{1, 4, 2, 3}));
  cards->SetIndexName("ID");
  DataSource src(cards.get());
  ops->SetMasterFields("ID");
  ops->SetMasterSource(&src);
  EXPECT_EQ(column(*ops, "OPERATION"), (QList<qint64>{10, 11}));
  cards->Next();
  ops->Append();
  ops->FieldByName("OPERATION")->SetAsInteger(21);
  ops->Post();
  cards->Prior();
  cards->Next();
  EXPECT_EQ(column(*ops, "OPERATION"), (QList<qint64>{20, 21})) << "the new row is found through the index";
  auto byType = open("STACION.DBF", "TIP_STAC");
  byType->SetRange({1}, {2});
  EXPECT_EQ(column(*byType, "ID"), (QList<qint64>{1, 3, 2}));
}

// A whole table in the order of a tag of numbers is taken from the tag as it
// stands: deleted records left out, equal keys in file order; a unique tag
// that hides a record of a repeated key does not lose it from the dataset.
TEST_F(TableTest, TheOrderOfANumericTagComesFromTheTag) {
  {
    auto t = dbf::Table::open(dir_.filePath("STACION.DBF"), {.exclusive = true});
    ASSERT_TRUE(t.ok());
    // Card 11 has no type of stay at all, card 12 type 0: both are key 0.
    for (auto [id, tip] : std::vector<std::pair<int, int>>{{9, 2}, {5, 1}, {7, 3}, {11, -1}, {12, 0}}) {
      dbf::Record rec = t.value()->blankRecord();
      rec.setNumber(0, id);
      if (tip >= 0) rec.setNumber(1, tip);
      ASSERT_TRUE(t.value()->append(rec).ok());
    }
    ASSERT_TRUE(t.value()->setDeleted(2, true).ok());  // card 2
  }
  makeIndexes();
  auto byType = open("STACION.DBF", "TIP_STAC");
  EXPECT_EQ(column(*byType, "ID"), (QList<qint64>{11, 12, 1, 3, 5, 9, 4, 7}));
  // Keys found through the tag: the first shown row of the value.
  struct Find {
    QVariant value;
    qint64 id;  // 0: not found
  } finds[] = {{3, 4}, {1, 1}, {0, 12}, {2, 9}, {8, 0}, {3.0, 4}};
  for (const Find& f : finds) {
    SCOPED_TRACE(f.value.toString().toStdString());
    byType->First();
    EXPECT_EQ(byType->FindKey({f.value}), f.id != 0);
    EXPECT_EQ(byType->FieldByName("ID")->AsInteger(), f.id != 0 ? f.id : 11);
  }
  auto byId = open("STACION.DBF", "ID");
  EXPECT_EQ(column(*byId, "ID"), (QList<qint64>{1, 3, 4, 5, 7, 9, 11, 12}));
  EXPECT_FALSE(byId->FindKey({2}));  // deleted
  // Whatever kind of number is sought, and nothing read on the row before
  // stays: card 11's blank fields read blank after card 1's were read.
  ASSERT_TRUE(byId->FindKey({qint64(1)}));
  EXPECT_EQ(byId->FieldByName("FAMILY")->AsString(), QStringLiteral("Иванов"));
  EXPECT_EQ(byId->FieldByName("TIP_STAC")->AsInteger(), 1);
  ASSERT_TRUE(byId->FindKey({11u}));
  EXPECT_EQ(byId->FieldByName("ID")->AsInteger(), 11);
  EXPECT_TRUE(byId->FieldByName("FAMILY")->IsNull());
  EXPECT_TRUE(byId->FieldByName("TIP_STAC")->IsNull());
  ASSERT_TRUE(byId->FindKey({qulonglong(9)}));
  EXPECT_EQ(byId->FieldByName("TIP_STAC")->AsInteger(), 2);
  EXPECT_FALSE(byId->FindKey({8.5}));
  // A second card 5: the unique tag keeps one of them, the dataset shows
  // both and finds the first.
  byId->Append();
  byId->FieldByName("ID")->SetAsInteger(5);
  byId->FieldByName("TIP_STAC")->SetAsInteger(4);
  byId->Post();
  auto again = open("STACION.DBF", "ID");
  EXPECT_EQ(column(*again, "ID"), (QList<qint64>{1, 3, 4, 5, 5, 7, 9, 11, 12}));
  EXPECT_EQ(column(*again, "TIP_STAC"), (QList<qint64>{1, 1, 3, 1, 4, 3, 2, 0, 0}));
  again->Last();
  ASSERT_TRUE(again->FindKey({5}));
  EXPECT_EQ(again->FieldByName("TIP_STAC")->AsInteger(), 1);
  EXPECT_EQ(again->RecNo(), 6);
  // A filter and a range keep to the rows they show.
  byType->SetRange({1}, {1});
  EXPECT_EQ(column(*byType, "ID"), (QList<qint64>{1, 3, 5}));
  EXPECT_FALSE(byType->FindKey({3}));
}

TEST_F(TableTest, ControlsDisabledDuringAnotherWriteHearOfItWhenEnabled) {
  auto a = open("STACION.DBF");
  auto b = open("STACION.DBF");
  DataSource bs(b.get());
  int changes = 0;
  bs.OnDataChange = [&](DataSource&, Field*) { ++changes; };
  b->DisableControls();
  a->Append();
  a->FieldByName("ID")->SetAsInteger(9);
  a->Post();
  EXPECT_EQ(changes, 0);
  b->EnableControls();
  EXPECT_GT(changes, 0);
  EXPECT_EQ(b->rowCount(), 5);
}

// Orderings by field names: numbers and dates sort as the values compare
// (blank first, equal keys in file order); a tag on the leading field
// answers ranges and master links, and the rows are the same as without it.
TEST_F(TableTest, FieldNameOrderingsWithAndWithoutTheTag) {
  {
    auto t = dbf::Table::open(dir_.filePath("STACION.DBF"));
    ASSERT_TRUE(t.ok());
    struct Row {
      int id, tip;
      QDate dr;
    };
    for (const Row& r : {Row{7, 2, QDate(1990, 5, 1)}, Row{0, 2, QDate()}, Row{5, 1, QDate(1950, 1, 1)},
                         Row{6, 2, QDate(1990, 5, 1)}}) {
      dbf::Record rec = t.value()->blankRecord();
      if (r.id) rec.setNumber(0, r.id);  // 0: the ID left blank
      rec.setNumber(1, r.tip);
      rec.setDate(3, r.dr);
      ASSERT_TRUE(t.value()->append(rec).ok());
    }
    ASSERT_TRUE(t.value()->setDeleted(3, true).ok());  // card 3 (type 1)
  }
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    auto cards = open("STACION.DBF");
    cards->SetIndexFieldNames("TIP_STAC;ID");
    EXPECT_EQ(column(*cards, "ID"), (QList<qint64>{1, 5, 0, 2, 6, 7, 4}));
    cards->SetRange({2}, {2});
    EXPECT_EQ(column(*cards, "ID"), (QList<qint64>{0, 2, 6, 7}));
    cards->SetIndexFieldNames("DR;ID");  // dates: blank first, then by day
    EXPECT_EQ(column(*cards, "ID"), (QList<qint64>{0, 1, 2, 4, 5, 6, 7}));
    cards->SetIndexFieldNames("ID");
    DataSource src(cards.get());
    auto ops = open("OPERAT.DBF");
    ops->SetIndexFieldNames("ID");
    ops->SetMasterFields("ID");
    ops->SetMasterSource(&src);
    ASSERT_TRUE(cards->Locate("ID", 1));
    EXPECT_EQ(column(*ops, "OPERATION"), (QList<qint64>{10, 11}));
    ASSERT_TRUE(cards->Locate("ID", 2));
    EXPECT_EQ(column(*ops, "OPERATION"), (QList<qint64>{20}));
    ASSERT_TRUE(cards->Locate("ID", 5));
    EXPECT_EQ(ops->RecordCount(), 0);
  };
  check("without indexes");
  makeIndexes();
  check("with the production indexes");
}

// Orderings and ranges of numbers and dates that the tags answer without
// reading the rows give the same rows, in the same order, as the rows read
// and sorted: blanks first (a blank number keys as 0 in its tag), negative
// and fractional values, equal values in file order, deleted rows left out;
// a unique tag over repeated values is not taken for every row.
TEST_F(TableTest, OrderingsFromTagsAreTheOrderingsOfTheRows) {
  dbf::FieldList f = {dbf::FieldDef::numeric("A", 6, 1), dbf::FieldDef::numeric("B", 2), dbf::FieldDef::date("D"),
                      dbf::FieldDef::numeric("N", 6)};
  {
    auto t = dbf::Table::create(dir_.filePath("MANY.DBF"), f);
    ASSERT_TRUE(t.ok());
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    for (int i = 1; i <= 600; ++i) {
      dbf::Record rec = t.value()->blankRecord();
      if (rnd(8) != 0) rec.setNumber(0, (double(rnd(400)) - 100.0) / 2);  // some blank, some 0, some below 0
      if (rnd(10) != 0) rec.setNumber(1, double(rnd(4)));
      if (rnd(6) != 0) rec.setDate(2, QDate(2020, 1, 1).addDays(rnd(90)));
      rec.setNumber(3, i);  // every row its own, for a unique tag
      ASSERT_TRUE(t.value()->append(rec).ok());
    }
    for (uint32_t n = 5; n <= 600; n += 11) ASSERT_TRUE(t.value()->setDeleted(n, true).ok());
  }
  struct Case {
    const char* order;
    QVariantList low, high;
  };
  const std::vector<Case> cases = {
      {"A", {}, {}},
      {"B;A", {}, {}},
      {"B;N", {}, {}},
      {"D;B;A", {}, {}},
      {"B;A", {2}, {2}},
      {"B;A", {0}, {0}},
      {"B;A", {1, -10}, {2, 30.5}},
      {"D;A", {QDate(2020, 2, 1)}, {QDate(2020, 2, 20)}},
      {"A;D", {-20}, {0}},
  };
  auto rows = [&](const Case& c) {
    auto t = std::make_unique<Table>("MANY");
    t->DatabaseName = dir_.path();
    t->TableName = "MANY.DBF";
    t->Open();
    t->SetIndexFieldNames(c.order);
    if (!c.low.isEmpty()) t->SetRange(c.low, c.high);
    QList<int> out;
    for (t->First(); !t->Eof(); t->Next()) out << t->RecNo();
    return out;
  };
  std::vector<QList<int>> read;
  for (const Case& c : cases) read.push_back(rows(c));
  EXPECT_EQ(read[4].size() + read[5].size() > 0, true);
  for (const std::vector<dbf::TagDef>& tags :
       {std::vector<dbf::TagDef>{{"A", "A", false}, {"B", "B", false}, {"D", "D", false}, {"N", "N", true}},
        std::vector<dbf::TagDef>{{"A", "A", true}, {"B", "B", false}, {"D", "D", false}}}) {
    {
      auto t = dbf::Table::open(dir_.filePath("MANY.DBF"), {.exclusive = true});
      ASSERT_TRUE(t.ok());
      ASSERT_TRUE(dbf::ProductionIndex::create(*t.value(), tags).ok());
    }
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(rows(cases[i]), read[i]) << cases[i].order << " case " << i;
  }
}

// Another program's change of a key (a card moved to another type of stay,
// written with its index) shows in the order taken from the tags.
TEST_F(TableTest, OrderFromTagsFollowsAnotherWritersKeys) {
  makeIndexes();
  ordersFollowAnotherWriter();
}

// The same on files nobody wrote for an hour, whose tag values the dataset
// keeps between its orderings: the other writer's change still shows.
TEST_F(TableTest, OrderFromTagsOfSettledFilesFollowsAnotherWritersKeys) {
  makeIndexes();
  struct timespec old[2];
  clock_gettime(CLOCK_REALTIME, &old[0]);
  old[0].tv_sec -= 3600;
  old[1] = old[0];
  for (const char* f : {"STACION.DBF", "STACION.MDX"})
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(dir_.filePath(QString::fromLatin1(f))).constData(), old, 0), 0);
  ordersFollowAnotherWriter();
}

void TableTest::ordersFollowAnotherWriter() {
  auto cards = open("STACION.DBF");
  cards->SetIndexFieldNames("TIP_STAC;ID");
  EXPECT_EQ(column(*cards, "ID"), (QList<qint64>{1, 3, 2, 4}));
  {
    // Another object on the file, as another process has it.
    auto other = dbf::Table::open(dir_.filePath("STACION.DBF"));
    ASSERT_TRUE(other.ok());
    dbf::Record rec;
    ASSERT_TRUE(other.value()->read(1, rec).ok());
    rec.setNumber(1, 3);
    ASSERT_TRUE(other.value()->update(1, rec).ok());
    ASSERT_TRUE(other.value()->flush().ok());
  }
  cards->Refresh();
  EXPECT_EQ(column(*cards, "ID"), (QList<qint64>{3, 2, 1, 4}));
  cards->SetRange({3}, {3});
  EXPECT_EQ(column(*cards, "ID"), (QList<qint64>{1, 4}));
}

namespace {

// A table file this user may not write (another user's file in a shared
// folder; tests run as root, so the refusal is injected): it is browsed,
// and an edit that starts says so in Russian, naming the file.
TEST_F(TableTest, AFileThatMayNotBeWrittenIsBrowsedAndAnEditSaysWhy) {
  dbf::setFileOpenerForTesting([](const QString& path, dbf::FileMode mode) -> dbf::Result<std::unique_ptr<dbf::File>> {
    if (mode != dbf::FileMode::ReadOnly && path.endsWith(QLatin1String("STACION.DBF")))
      return dbf::Status::IOError(path, QStringLiteral("cannot open: Permission denied"));
    return dbf::openPosixFile(path, mode);
  });
  struct Restore {
    ~Restore() { dbf::setFileOpenerForTesting({}); }
  } restore;
  auto t = open("STACION.DBF");
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_FALSE(t->CanModify());
  const QString file = QDir::toNativeSeparators(dir_.filePath("STACION.DBF"));
  for (auto start : {+[](Table& d) { d.Edit(); }, +[](Table& d) { d.Append(); }, +[](Table& d) { d.Delete(); }}) {
    try {
      start(*t);
      ADD_FAILURE() << "the change started";
    } catch (const EDatabaseError& e) {
      EXPECT_TRUE(e.message().startsWith(file + QStringLiteral(": файл открыт только для чтения")))
          << e.message().toStdString();
      EXPECT_TRUE(e.message().contains(QStringLiteral("попросите администратора"))) << e.message().toStdString();
    }
    EXPECT_EQ(t->State(), DataSetState::Browse);
  }
}

}  // namespace

// Rows written in a batch reach the other datasets on the file once, at its
// end: the master and what follows it are not redone for each row.
TEST_F(TableTest, ABatchTellsTheOtherDatasetsOnceAtItsEnd) {
  auto cards = open("STACION.DBF", "ID");
  DataSource src(cards.get());
  int changes = 0, scrolls = 0;
  src.OnDataChange = [&](DataSource&, Field*) { ++changes; };
  auto ops = open("OPERAT.DBF", "ID");
  ops->SetMasterFields("ID");
  ops->SetMasterSource(&src);
  cards->AfterScroll = [&](Dataset&) { ++scrolls; };
  cards->Next();  // ID 2
  changes = scrolls = 0;

  auto writer = open("STACION.DBF");
  auto opWriter = open("OPERAT.DBF");
  {
    Batch batch;
    for (int id = 5; id <= 24; ++id) {
      writer->Append();
      writer->FieldByName("ID")->SetAsInteger(id);
      writer->FieldByName("TIP_STAC")->SetAsInteger(1);
      writer->PostAndFlush();
      opWriter->Append();
      opWriter->FieldByName("ID")->SetAsInteger(2);
      opWriter->FieldByName("OPERATION")->SetAsInteger(100 + id);
      opWriter->PostAndFlush();
    }
    {
      Batch inner;  // nested: only the outermost one ends the batch
    }
    EXPECT_EQ(changes, 0) << "nobody was told row by row";
    EXPECT_EQ(cards->dbfTable()->recordCount(), 24u) << "each row is written at once";
  }
  EXPECT_EQ(changes, 1) << "the master's followers hear of it once";
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(cards->FieldByName("ID")->AsInteger(), 2) << "the current card stays";
  EXPECT_EQ(cards->RecordCount(), 24);
  EXPECT_EQ(ops->RecordCount(), 21) << "the detail follows the rows written";

  // A dataset read in the middle of a batch sees the file as it is.
  {
    Batch batch;
    writer->Append();
    writer->FieldByName("ID")->SetAsInteger(25);
    writer->Post();
    EXPECT_EQ(cards->RecordCount(), 25);
    EXPECT_TRUE(cards->Locate("ID", 25));
  }
}

// A dataset opened in the order of a tag of numbers seeks through the tag
// before it has made its list of rows (it opens without it). Whatever it
// answers then is what a dataset whose rows are made answers: the row it
// opens on, the rows FindKey, Locate and Lookup find or do not find
// (deleted cards, a unique tag's repeated key whose first card is deleted,
// a value of another kind), the record number and bookmark there.
TEST_F(TableTest, SeeksBeforeTheRowsAreMadeAnswerAsAfter) {
  {
    auto t = dbf::Table::open(dir_.filePath("STACION.DBF"), {.exclusive = true});
    ASSERT_TRUE(t.ok());
    // Records 5..10; card 11 has no type of stay, card 12 type 0; card 5
    // twice (records 6 and 10), the first of them deleted, as is card 1.
    for (auto [id, tip] : std::vector<std::pair<int, int>>{{9, 2}, {5, 1}, {7, 3}, {11, -1}, {12, 0}, {5, 4}}) {
      dbf::Record rec = t.value()->blankRecord();
      rec.setNumber(0, id);
      if (tip >= 0) rec.setNumber(1, tip);
      ASSERT_TRUE(t.value()->append(rec).ok());
    }
    ASSERT_TRUE(t.value()->setDeleted(1, true).ok());
    ASSERT_TRUE(t.value()->setDeleted(6, true).ok());
  }
  makeIndexes();
  struct Way {
    const char* name;
    std::function<bool(Table&, const char* field, const QVariant&)> seek;
  } ways[] = {
      {"FindKey", [](Table& d, const char*, const QVariant& v) { return d.FindKey({v}); }},
      {"Locate", [](Table& d, const char* field, const QVariant& v) { return d.Locate(field, v); }},
  };
  const QVariant values[] = {1, 2, 3, 4, 5, 7, 9, 12, 0, 8, 5.0, QStringLiteral("7"), QVariant()};
  for (const char* tag : {"ID", "TIP_STAC"}) {
    auto made = open("STACION.DBF", tag);
    ASSERT_GT(made->RecordCount(), 0);  // its rows made
    {
      auto lazy = open("STACION.DBF", tag);
      EXPECT_EQ(lazy->FieldByName("ID")->AsInteger(), made->FieldByName("ID")->AsInteger()) << tag;
      EXPECT_EQ(lazy->RecNo(), made->RecNo()) << tag;
    }
    for (const Way& way : ways) {
      for (const QVariant& v : values) {
        SCOPED_TRACE(std::string(tag) + " " + way.name + " " + v.toString().toStdString());
        auto lazy = open("STACION.DBF", tag);
        made->First();
        const bool found = way.seek(*made, tag, v);
        EXPECT_EQ(way.seek(*lazy, tag, v), found);
        EXPECT_EQ(lazy->FieldByName("ID")->AsInteger(), made->FieldByName("ID")->AsInteger());
        EXPECT_EQ(lazy->FieldByName("TIP_STAC")->AsInteger(), made->FieldByName("TIP_STAC")->AsInteger());
        EXPECT_EQ(lazy->RecNo(), made->RecNo());
        EXPECT_EQ(lazy->GetBookmark(), made->GetBookmark());
        EXPECT_EQ(lazy->Bof(), made->Bof());
        EXPECT_EQ(lazy->Eof(), made->Eof());
        // The next row after it: the rows made where the seek left off.
        lazy->Next();
        made->Next();
        EXPECT_EQ(lazy->RecNo(), made->RecNo());
        EXPECT_EQ(lazy->Eof(), made->Eof());
        auto other = open("STACION.DBF", tag);
        EXPECT_EQ(other->Lookup(tag, v, "ID"), made->Lookup(tag, v, "ID"));
      }
    }
  }
}

// After a seek without the rows, everything that needs them starts where
// the seek left off: moves, the count, bookmarks, an edit and its post.
TEST_F(TableTest, ASeekWithoutTheRowsLeavesTheirUsersWhereItFoundTheRow) {
  makeIndexes();
  auto made = open("STACION.DBF", "ID");
  const QList<qint64> all = column(*made, "ID");
  ASSERT_EQ(all, (QList<qint64>{1, 2, 3, 4}));
  struct Use {
    const char* name;
    std::function<void(Table&)> use;
  } uses[] = {
      {"Prior", [](Table& d) { d.Prior(); }},
      {"MoveBy", [](Table& d) { d.MoveBy(1); }},
      {"RecordCount", [](Table& d) { EXPECT_EQ(d.RecordCount(), 4); }},
      {"currentRow", [](Table& d) { EXPECT_EQ(d.currentRow(), 2); }},
      {"rowCount", [](Table& d) { EXPECT_EQ(d.rowCount(), 4); }},
      {"GotoBookmark", [](Table& d) { d.GotoBookmark(d.GetBookmark()); }},
      {"Refresh", [](Table& d) { d.Refresh(); }},
      {"SetRange", [](Table& d) { d.SetRange({2}, {4}); }},
      {"Edit",
       [](Table& d) {
         d.Edit();
         d.FieldByName("FAMILY")->SetAsString(QStringLiteral("Смирнов"));
         d.Post();
       }},
      {"Delete", [](Table& d) { d.Delete(); }},
  };
  for (const Use& u : uses) {
    SCOPED_TRACE(u.name);
    auto lazy = open("STACION.DBF", "ID");
    made->CancelRange();
    ASSERT_TRUE(lazy->FindKey({3}));
    ASSERT_TRUE(made->FindKey({3}));
    u.use(*made);
    u.use(*lazy);
    EXPECT_EQ(lazy->FieldByName("ID")->AsInteger(), made->FieldByName("ID")->AsInteger());
    EXPECT_EQ(lazy->FieldByName("FAMILY")->AsString(), made->FieldByName("FAMILY")->AsString());
    EXPECT_EQ(lazy->Bof(), made->Bof());
    EXPECT_EQ(lazy->Eof(), made->Eof());
    EXPECT_EQ(column(*lazy, "ID"), column(*made, "ID"));
    if (std::string(u.name) == "Delete") {
      // Put back for the next round.
      auto t = dbf::Table::open(dir_.filePath("STACION.DBF"));
      ASSERT_TRUE(t.ok());
      ASSERT_TRUE(t.value()->setDeleted(3, false).ok());
    }
  }
}

// Writes by others reach a dataset that has not made its rows: another
// dataset's post and its delete of the row it stands on in this process,
// another workstation's new card once the dataset is refreshed.
TEST_F(TableTest, ADatasetWithoutItsRowsSeesWritesOfOthers) {
  makeIndexes();
  auto lazy = open("STACION.DBF", "ID");
  auto writer = open("STACION.DBF");
  writer->Append();
  writer->FieldByName("ID")->SetAsInteger(20);
  writer->Post();
  ASSERT_TRUE(lazy->FindKey({20}));
  EXPECT_EQ(lazy->RecNo(), 5);

  // The row it stands on deleted elsewhere: it stands on the one after it.
  auto lazy2 = open("STACION.DBF", "ID");
  ASSERT_TRUE(lazy2->FindKey({3}));
  ASSERT_TRUE(writer->Locate("ID", 3));
  writer->Delete();
  EXPECT_EQ(lazy2->FieldByName("ID")->AsInteger(), 4);
  EXPECT_FALSE(lazy2->FindKey({3}));

  auto lazy3 = open("STACION.DBF", "ID");
  ASSERT_TRUE(lazy3->FindKey({2}));
  {
    // Another object on the file, as another workstation has it.
    auto other = dbf::Table::open(dir_.filePath("STACION.DBF"));
    ASSERT_TRUE(other.ok());
    dbf::Record rec = other.value()->blankRecord();
    rec.setNumber(0, 30);
    rec.setNumber(1, 1);
    ASSERT_TRUE(other.value()->append(rec).ok());
    ASSERT_TRUE(other.value()->flush().ok());
  }
  lazy3->Refresh();
  EXPECT_EQ(lazy3->FieldByName("ID")->AsInteger(), 2);
  ASSERT_TRUE(lazy3->FindKey({30}));
  EXPECT_EQ(lazy3->RecNo(), 6);
  EXPECT_EQ(lazy3->RecordCount(), 5);

  // Another workstation deletes the card a user stands on, and the user
  // deletes it too: no other card goes with it, with the rows made or not.
  auto setDeleted = [&](bool on) {
    auto other = dbf::Table::open(dir_.filePath("STACION.DBF"));
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.value()->setDeleted(2, on).ok());
    ASSERT_TRUE(other.value()->flush().ok());
  };
  for (bool made : {true, false}) {
    SCOPED_TRACE(made ? "rows made" : "rows not made");
    auto cards = open("STACION.DBF", "ID");
    if (made) ASSERT_EQ(cards->RecordCount(), 5);
    ASSERT_TRUE(cards->FindKey({2}));
    setDeleted(true);
    cards->Delete();
    EXPECT_EQ(column(*cards, "ID"), (QList<qint64>{1, 4, 20, 30}));
    setDeleted(false);
  }
}

// A table in physical order opens on its first live record without reading
// the delete marks of the others (an insured base of millions). Whatever it
// answers before its rows are made is what a dataset whose rows are made
// answers: the record it opens on, searches on any field, moves, the count,
// a bookmark, an edit.
TEST_F(TableTest, InPhysicalOrderAnswersBeforeTheRowsAreMadeAsAfter) {
  struct Use {
    const char* name;
    std::function<QVariant(Table&)> use;
  } uses[] = {
      {"opened on", [](Table& d) { return QVariant(d.FieldByName("ID")->AsInteger()); }},
      {"Locate FAMILY", [](Table& d) { return QVariant(d.Locate("FAMILY", QString::fromUtf8("Орлов"))); }},
      {"Locate ID", [](Table& d) { return QVariant(d.Locate("ID", 3)); }},
      {"Locate ID absent", [](Table& d) { return QVariant(d.Locate("ID", 9)); }},
      {"Lookup", [](Table& d) { return d.Lookup("ID", 2, "FAMILY"); }},
      {"FindKey without an index",
       [](Table& d) {
         try {
           return QVariant(d.FindKey({2}));
         } catch (const EDatabaseError&) {
           return QVariant(QStringLiteral("refused"));
         }
       }},
      {"Next", [](Table& d) { return QVariant(d.MoveBy(1)); }},
      {"Last", [](Table& d) { d.Last(); return QVariant(d.RecNo()); }},
      {"RecordCount", [](Table& d) { return QVariant(d.RecordCount()); }},
      {"bookmark", [](Table& d) { return QVariant::fromValue(d.GetBookmark().row); }},
      {"Edit",
       [](Table& d) {
         if (d.Eof()) return QVariant();
         d.Edit();
         d.FieldByName("FAMILY")->SetAsString(QStringLiteral("Смирнов"));
         d.Post();
         return QVariant(d.FieldByName("FAMILY")->AsString());
       }},
  };
  // The cards anew, with these records marked deleted.
  auto fresh = [&](const std::vector<uint32_t>& deleted) {
    ASSERT_TRUE(QFile::remove(dir_.filePath("STACION.DBF")));
    makeCards();
    auto t = dbf::Table::open(dir_.filePath("STACION.DBF"), {.exclusive = true});
    ASSERT_TRUE(t.ok());
    for (uint32_t n : deleted) ASSERT_TRUE(t.value()->setDeleted(n, true).ok());
  };
  const std::vector<std::vector<uint32_t>> deletions = {{}, {1, 3}, {1, 2, 3, 4}};
  for (const auto& deleted : deletions) {
    for (const Use& u : uses) {
      SCOPED_TRACE(std::string(u.name) + ", deleted: " + std::to_string(deleted.size()));
      fresh(deleted);
      QVariant made, lazy;
      QList<qint64> madeAfter, lazyAfter;
      {
        auto d = open("STACION.DBF");
        d->RecordCount();  // its rows made
        made = u.use(*d);
        madeAfter = column(*d, "ID");
      }
      fresh(deleted);
      {
        auto d = open("STACION.DBF");
        EXPECT_EQ(d->Eof(), deleted.size() == 4);
        lazy = u.use(*d);
        lazyAfter = column(*d, "ID");
      }
      EXPECT_EQ(lazy, made);
      EXPECT_EQ(lazyAfter, madeAfter);
    }
  }
}

// A detail whose master stands on no record shows the rows whose link is
// blank (the detail of a detail that is empty, at every move of the top
// master); through a tag of numbers they are among the rows keyed 0, and
// the rows are those read without the tag: neither a row of 0 nor a
// deleted one. A master on a 0 shows the rows of 0 alone.
TEST_F(TableTest, ADetailOfNoMasterRecordShowsTheRowsOfABlankLink) {
  {
    auto ops = dbf::Table::open(dir_.filePath("OPERAT.DBF"));
    ASSERT_TRUE(ops.ok());
    for (auto [id, op] : std::vector<std::pair<int, int>>{{-1, 40}, {0, 41}, {-1, 42}, {-1, 43}, {-5, 44}}) {
      dbf::Record rec = ops.value()->blankRecord();
      if (id != -1) rec.setNumber(0, id);  // -1: the card number left blank
      rec.setNumber(1, op);
      ASSERT_TRUE(ops.value()->append(rec).ok());
    }
    ASSERT_TRUE(ops.value()->setDeleted(7, true).ok());  // operation 42
    auto cards = dbf::Table::open(dir_.filePath("STACION.DBF"));
    ASSERT_TRUE(cards.ok());
    dbf::Record rec = cards.value()->blankRecord();
    rec.setNumber(0, 0);
    rec.setNumber(1, 5);
    ASSERT_TRUE(cards.value()->append(rec).ok());
  }
  auto check = [&](const char* when, const char* tag) {
    SCOPED_TRACE(when);
    auto cards = open("STACION.DBF", "TIP_STAC");
    DataSource src(cards.get());
    auto ops = open("OPERAT.DBF", tag);
    if (!tag) ops->SetIndexFieldNames("ID");
    ops->SetMasterFields("ID");
    ops->SetMasterSource(&src);
    cards->SetRange({9}, {9});  // no card
    EXPECT_EQ(column(*ops, "OPERATION"), (QList<qint64>{40, 43}));
    cards->SetRange({5}, {5});  // the card numbered 0
    EXPECT_EQ(column(*ops, "OPERATION"), (QList<qint64>{41}));
    cards->SetRange({2}, {2});
    EXPECT_EQ(column(*ops, "OPERATION"), (QList<qint64>{20}));
    cards->SetRange({9}, {9});
    EXPECT_EQ(column(*ops, "OPERATION"), (QList<qint64>{40, 43}));
  };
  check("without indexes", nullptr);
  makeIndexes();
  check("ordered by the field, with its tag", nullptr);
  check("ordered by the tag", "OPERAT");
}

// A job that rewrote fields of rows through the file's table keeps a
// dataset's rows when they are not placed by those fields: the current
// record shows the new values and the controls hear of it once enabled.
// Rows ordered or filtered by a field written, or a dataset that had not
// seen the state before the job, are left to be read again.
TEST_F(TableTest, RowsStandAfterUpdatesOfFieldsTheyAreNotPlacedBy) {
  makeIndexes();
  struct Case {
    const char* name;
    const char* index;   // the ordering's tag, or none
    const char* filter;  // Filtered with this, or none
    bool staleBefore;    // the dataset had not seen the generation before the job
    bool kept;
  };
  const Case cases[] = {{"by ID", "ID", nullptr, false, true},
                        {"physical order", nullptr, nullptr, false, true},
                        {"by the field written", "FAMILY", nullptr, false, false},
                        {"filtered", "ID", "TIP_STAC = 1", false, false},
                        {"stale", "ID", nullptr, true, false}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    auto nameOf = [&](qint64 id) { return QStringLiteral("Z%1 %2").arg(round).arg(10 - id); };
    auto cards = open("STACION.DBF", c.index);
    if (c.filter) {
      cards->SetFilter(c.filter);
      cards->SetFiltered(true);
    }
    const QList<qint64> order = column(*cards, "ID");  // the rows made
    cards->First();
    cards->Next();  // on the second row
    const qint64 current = cards->FieldByName("ID")->AsInteger();
    EXPECT_NE(cards->FieldByName("FAMILY")->AsString(), nameOf(current));  // read as it was
    DataSource src(cards.get());
    int changes = 0;
    src.OnDataChange = [&](DataSource&, Field*) { ++changes; };
    const std::shared_ptr<dbf::Table>& file = cards->dbfTable();
    if (c.staleBefore) {  // a write the dataset has not seen yet
      dbf::Record rec = file->blankRecord();
      ASSERT_TRUE(file->read(4, rec).ok());
      ASSERT_TRUE(file->update(4, rec).ok());
    }
    const quint64 before = file->generation();
    cards->DisableControls();
    // Every card's name written so that the order by names turns round.
    for (uint32_t n = 1; n <= 4; ++n) {
      dbf::Record rec = file->blankRecord();
      ASSERT_TRUE(file->read(n, rec).ok());
      rec.setText(2, nameOf(n));
      ASSERT_TRUE(file->update(n, rec).ok());
    }
    const bool kept = cards->KeepRowsAfterUpdates(before, {QStringLiteral("family")});
    EXPECT_EQ(kept, c.kept);
    cards->EnableControls();
    if (!kept) continue;
    EXPECT_GT(changes, 0);
    EXPECT_EQ(cards->FieldByName("ID")->AsInteger(), current);
    EXPECT_EQ(cards->FieldByName("FAMILY")->AsString(), nameOf(current));
    EXPECT_EQ(column(*cards, "ID"), order);
    cards->Last();
    EXPECT_EQ(cards->FieldByName("FAMILY")->AsString(), nameOf(cards->FieldByName("ID")->AsInteger()));
  }
}
