// Queries over local SQL: parameters and macros, parameters following a
// master, live queries writing back, cached updates applied and dropped.
#include "platform/dataset/query.h"

#include <gtest/gtest.h>

#include <functional>

#include <QFile>
#include <QTemporaryDir>

#include "platform/dataset/memtable.h"
#include "platform/dataset/table.h"
#include "platform/sql/connection.h"

using namespace ds;

namespace {

// Each test gets a fresh temporary directory holding three DBF tables. The query and table helpers
// use that directory as the database.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Services of treatment stages: id, nom_mtl, uslug, kolvo.
    {
      dbf::FieldList f = {dbf::FieldDef::numeric("id", 10), dbf::FieldDef::numeric("nom_mtl", 4),
                          dbf::FieldDef::character("uslug", 9), dbf::FieldDef::numeric("kolvo", 5)};
      auto t = dbf::Table::create(dir_.filePath("mtlusl.dbf"), f);
      ASSERT_TRUE(t.ok());
      struct R {
        int id, nom;
        const char* usl;
        int kolvo;
      };
      // Four service rows. ID 1 with NOM_MTL 1 has two of them, A01 (kolvo 1) and A03 (kolvo 4),
      // which the ordering and master tests rely on.
      for (const R& r : {R{1, 1, "A01", 1}, R{1, 2, "A02", 2}, R{2, 1, "B01", 3}, R{1, 1, "A03", 4}}) {
        dbf::Record rec = t.value()->blankRecord();
        rec.setNumber(0, r.id);
        rec.setNumber(1, r.nom);
        rec.setText(2, QString::fromLatin1(r.usl));
        rec.setNumber(3, r.kolvo);
        ASSERT_TRUE(t.value()->append(rec).ok());
      }
    }
    // Leaves: ID, NOM_MTL, NACH, KON.
    {
      dbf::FieldList f = {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::numeric("NOM_MTL", 4),
                          dbf::FieldDef::date("NACH"), dbf::FieldDef::date("KON")};
      auto t = dbf::Table::create(dir_.filePath("Otpusk.dbf"), f);
      ASSERT_TRUE(t.ok());
      // Two leaves for stage 1/1, starting on 1 and 10 January 2020 and ending two days later, on
      // the 3rd and 12th.
      for (int d : {1, 10}) {
        dbf::Record rec = t.value()->blankRecord();
        rec.setNumber(0, 1);
        rec.setNumber(1, 1);
        rec.setDate(2, QDate(2020, 1, d));
        rec.setDate(3, QDate(2020, 1, d + 2));
        ASSERT_TRUE(t.value()->append(rec).ok());
      }
    }
    // Stages: ID, NOM_MTL.
    {
      dbf::FieldList f = {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::numeric("NOM_MTL", 4)};
      auto t = dbf::Table::create(dir_.filePath("MTL.DBF"), f);
      ASSERT_TRUE(t.ok());
      // Three stages, 1/1, 1/2 and 2/1, walked in this order when the table acts as a master.
      for (auto [id, nom] : std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 1}}) {
        dbf::Record rec = t.value()->blankRecord();
        rec.setNumber(0, id);
        rec.setNumber(1, nom);
        ASSERT_TRUE(t.value()->append(rec).ok());
      }
    }
  }

  // Returns an unopened query with its SQL set, so callers can bind parameters and macros before
  // Open.
  std::unique_ptr<Query> query(const QString& text) {
    auto q = std::make_unique<Query>("Q");
    q->DatabaseName = dir_.path();
    q->SetSQL(text);
    return q;
  }
  // Returns a table already opened on the named file in the test directory.
  std::unique_ptr<Table> table(const char* file) {
    auto t = std::make_unique<Table>(file);
    t->DatabaseName = dir_.path();
    t->TableName = file;
    t->Open();
    return t;
  }

  QTemporaryDir dir_;
};

// Walks the dataset from its first row to the end, collecting the field's text. The dataset is
// left at Eof.
QStringList column(Dataset& d, const char* field) {
  QStringList out;
  for (d.First(); !d.Eof(); d.Next()) out << d.FieldByName(field)->AsString();
  return out;
}

}  // namespace

TEST_F(QueryTest, ParametersAndMacros) {
  // Two :name parameters and a %order macro. ParamNames lists the parameters in order of
  // appearance, and ParamByName finds them regardless of case, as "NOM_MTL" shows.
  auto q = query("select * from MTLUSL where ID=:id and NOM_MTL=:nom_mtl %order");
  EXPECT_EQ(q->ParamNames(), (QStringList{"id", "nom_mtl"}));
  EXPECT_THROW(q->ParamByName("nope"), EDatabaseError);
  q->ParamByName("id")->SetAsInteger(1);
  q->ParamByName("NOM_MTL")->SetAsInteger(1);
  // With id 1 and nom 1 the rows are A01 (kolvo 1) and A03 (kolvo 4), so descending kolvo puts A03
  // first.
  q->MacroByName("order")->SetAsString("order by kolvo desc");
  q->Open();
  EXPECT_EQ(column(*q, "uslug"), (QStringList{"A03", "A01"}));
  // The numeric column of width 5 with no decimals comes back as an Integer field.
  EXPECT_EQ(q->FieldByName("kolvo")->DataType(), FieldType::Integer);
  EXPECT_FALSE(q->CanModify()) << "a query is read-only unless live or cached";
  q->Close();
  // Reopened with the macro emptied and nom_mtl set to 2, only A02 remains.
  q->MacroByName("order")->SetAsString("");
  q->ParamByName("nom_mtl")->SetAsInteger(2);
  q->Open();
  EXPECT_EQ(column(*q, "uslug"), (QStringList{"A02"}));
}

TEST_F(QueryTest, StatementErrorsAreRaisedWithTheStatement) {
  // A failing statement raises an error that names it and leaves the query closed. A delete run
  // through Open raises too.
  auto q = query("select * from nosuchtable");
  try {
    q->Open();
    FAIL() << "opened";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.message().contains("nosuchtable")) << e.message().toStdString();
  }
  EXPECT_FALSE(q->Active());
  auto d = query("delete from mtlusl where id=2");
  EXPECT_THROW(d->Open(), EDatabaseError);
}

// The query has no parameter values of its own, so :id and :nom_mtl take the current stage's ID
// and NOM_MTL. Each move of the stages table reruns it: 1/1 gives A01 and A03, 1/2 gives A02, 2/1
// gives B01.
TEST_F(QueryTest, ParametersFollowTheMaster) {
  auto stages = table("MTL.DBF");
  DataSource src(stages.get());
  auto q = query("select * from MTLUSL where ID=:id and NOM_MTL=:nom_mtl");
  q->SetDataSource(&src);
  q->Open();
  EXPECT_EQ(column(*q, "uslug"), (QStringList{"A01", "A03"}));
  stages->Next();
  EXPECT_EQ(column(*q, "uslug"), (QStringList{"A02"}));
  stages->Next();
  EXPECT_EQ(column(*q, "uslug"), (QStringList{"B01"}));
  // Once given, nom_mtl stays 2 while id still follows the master, so stage 1/1 yields A02.
  q->ParamByName("nom_mtl")->SetAsInteger(2);  // a given value wins over the master's
  stages->First();
  EXPECT_EQ(column(*q, "uslug"), (QStringList{"A02"}));
}

TEST_F(QueryTest, LiveQueryWritesBackAndSeesOtherWrites) {
  auto t = table("MTLUSL.DBF");
  auto q = query("select * from MTLUSL where ID=:id");
  // RequestLive asks for rows that write back to the file, and IsLive confirms the statement
  // qualifies. With id 1 there are three rows: A01, A02 and A03.
  q->RequestLive = true;
  q->ParamByName("id")->SetAsInteger(1);
  q->Open();
  ASSERT_TRUE(q->IsLive());
  ASSERT_EQ(q->RecordCount(), 3);

  // Edit through the query: the table sees it at once.
  q->First();
  q->Edit();
  q->FieldByName("kolvo")->SetAsInteger(40);
  q->Post();
  ASSERT_TRUE(t->Locate("uslug", QString("A01")));
  EXPECT_EQ(t->FieldByName("kolvo")->AsInteger(), 40);

  // Append and delete through the query.
  q->Append();
  q->FieldByName("id")->SetAsInteger(1);
  q->FieldByName("nom_mtl")->SetAsInteger(3);
  q->FieldByName("uslug")->SetAsString("C07");
  q->Post();
  // The table now holds five rows: the four written in SetUp plus C07.
  EXPECT_EQ(t->RecordCount(), 5);
  EXPECT_TRUE(t->Locate("uslug", QString("C07")));
  ASSERT_TRUE(q->Locate("uslug", QString("A02")));
  q->Delete();
  EXPECT_FALSE(t->Locate("uslug", QString("A02")));

  // Edit through the table: the live query's row shows it.
  ASSERT_TRUE(t->Locate("uslug", QString("A03")));
  t->Edit();
  t->FieldByName("kolvo")->SetAsInteger(99);
  t->Post();
  ASSERT_TRUE(q->Locate("uslug", QString("A03")));
  EXPECT_EQ(q->FieldByName("kolvo")->AsInteger(), 99);

  // ExecSQL changes are seen by the table's controls at once.
  DataSource ts(t.get());
  int changes = 0;
  ts.OnDataChange = [&](DataSource&, Field*) { ++changes; };
  auto del = query("delete from mtlusl where id=2");
  EXPECT_EQ(del->ExecSQL(), 1);
  EXPECT_GT(changes, 0);
  EXPECT_EQ(t->RecordCount(), 3);
}

TEST_F(QueryTest, CachedUpdatesThroughAnUpdateObjectAppliedOrDropped) {
  // The update object supplies the statement run for each modified row. :NACH and :KON take the
  // new values, and the OLD_ parameters take the row's values before the edit. So each row is
  // found by its original key, including its original start date.
  UpdateSQL upd;
  upd.ModifySQL =
      "update otpusk set NACH=:NACH, KON=:KON where ID=:OLD_ID and NOM_MTL=:OLD_NOM_MTL and NACH=:OLD_NACH";
  auto q = query("select * from otpusk where ID=:id and NOM_MTL=:nom");
  q->CachedUpdates = true;
  q->UpdateObject = &upd;
  q->ParamByName("id")->SetAsInteger(1);
  q->ParamByName("nom")->SetAsInteger(1);
  q->Open();
  // Both leaves of stage 1/1 match: the 1 January row first and the 10 January row second.
  ASSERT_EQ(q->RecordCount(), 2);
  auto t = table("otpusk.dbf");

  q->First();
  q->Edit();
  q->FieldByName("NACH")->SetAsDate(QDate(2020, 2, 1));
  q->Post();
  q->Next();
  q->Edit();
  q->FieldByName("KON")->SetAsDate(QDate(2020, 2, 28));
  q->Post();
  EXPECT_TRUE(q->UpdatesPending());
  t->First();
  EXPECT_EQ(t->FieldByName("NACH")->AsDate(), QDate(2020, 1, 1)) << "nothing written before ApplyUpdates";

  // CancelUpdates drops both cached edits together, restoring the first row's NACH of 1 January
  // and the last row's KON of 12 January.
  q->CancelUpdates();
  EXPECT_FALSE(q->UpdatesPending());
  q->First();
  EXPECT_EQ(q->FieldByName("NACH")->AsDate(), QDate(2020, 1, 1)) << "dropped as a whole";
  q->Last();
  EXPECT_EQ(q->FieldByName("KON")->AsDate(), QDate(2020, 1, 12));

  // The second round changes the first leaf's start to 1 March and the second leaf's end to 31
  // March, then applies. The other dates stay as written: ends on the 3rd of January and starts on
  // the 10th of January.
  q->First();
  q->Edit();
  q->FieldByName("NACH")->SetAsDate(QDate(2020, 3, 1));
  q->Post();
  q->Last();
  q->Edit();
  q->FieldByName("KON")->SetAsDate(QDate(2020, 3, 31));
  q->Post();
  q->ApplyUpdates();
  EXPECT_FALSE(q->UpdatesPending());
  EXPECT_EQ(column(*t, "NACH"), (QStringList{"01.03.2020", "10.01.2020"}));
  EXPECT_EQ(column(*t, "KON"), (QStringList{"03.01.2020", "31.03.2020"}));
}

TEST_F(QueryTest, CachedUpdatesOnALiveQueryWithoutUpdateObject) {
  auto q = query("select * from mtlusl where id=1");
  q->RequestLive = true;
  q->CachedUpdates = true;
  q->Open();
  auto t = table("mtlusl.dbf");
  // Without an update object, a live cached query writes its own cached append and delete on
  // ApplyUpdates. The count is 4 both before and after, because N01 replaces A02.
  q->Append();
  q->FieldByName("id")->SetAsInteger(1);
  q->FieldByName("uslug")->SetAsString("N01");
  q->Post();
  ASSERT_TRUE(q->Locate("uslug", QString("A02")));
  q->Delete();
  EXPECT_EQ(t->RecordCount(), 4) << "the file waits";
  q->ApplyUpdates();
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_TRUE(t->Locate("uslug", QString("N01")));
  EXPECT_FALSE(t->Locate("uslug", QString("A02")));

  // A query that is neither live nor has an update object cannot apply.
  auto plain = query("select * from mtlusl");
  // With caching on, Post succeeds into the cache; only ApplyUpdates raises, and the edit stays
  // pending.
  plain->CachedUpdates = true;
  plain->Open();
  plain->Edit();
  plain->FieldByName("kolvo")->SetAsInteger(7);
  plain->Post();
  EXPECT_THROW(plain->ApplyUpdates(), EDatabaseError);
  EXPECT_TRUE(plain->UpdatesPending());
}

TEST_F(QueryTest, StatementsOverAnOpenDataset) {
  // An in-memory table with a calculated END_DAY = N3 + N4, exposed to statements under the name
  // days through AddDataSet.
  MemTable days("Days");
  days.AddFieldDef("KOIKA", FieldType::String, 10);
  days.AddFieldDef("N3", FieldType::Integer);
  days.AddFieldDef("N4", FieldType::Integer);
  days.AddField("END_DAY", FieldType::Integer, 0, FieldKind::Calculated);
  days.OnCalcFields = [](Dataset& d) {
    d.FieldByName("END_DAY")->SetAsInteger(d.FieldByName("N3")->AsInteger() +
                                           d.FieldByName("N4")->AsInteger());
  };
  days.Open();
  for (auto [k, a, b] : std::vector<std::tuple<QString, int, int>>{
           {"хирургия", 5, 1}, {"терапия", 2, 2}, {"хирургия", 1, 0}}) {
    days.Append();
    days.FieldByName("KOIKA")->SetAsString(k);
    days.FieldByName("N3")->SetAsInteger(a);
    days.FieldByName("N4")->SetAsInteger(b);
    days.Post();
  }
  days.First();
  // Grouped sums of END_DAY: the second row alone gives 2+2 = 4, and the first and third rows
  // together give (5+1)+(1+0) = 7.
  auto q = query("select KOIKA, sum(END_DAY) as total from days group by KOIKA order by KOIKA");
  q->AddDataSet("days", &days);
  q->Open();
  EXPECT_EQ(column(*q, "KOIKA"), (QStringList{"терапия", "хирургия"}));
  EXPECT_EQ(column(*q, "total"), (QStringList{"4", "7"})) << "calculated fields are columns";
  EXPECT_EQ(days.FieldByName("N3")->AsInteger(), 5) << "reading does not move the dataset";

  int posts = 0;
  // BeforePost counts the posts the update statement makes through the dataset. One matching row
  // means one post, and N4 reads 9 afterwards.
  days.BeforePost = [&](Dataset&) { ++posts; };
  auto upd = query("update days set N4 = 9 where KOIKA = 'терапия'");
  upd->AddDataSet("days", &days);
  EXPECT_EQ(upd->ExecSQL(), 1);
  EXPECT_EQ(posts, 1) << "the dataset's rules apply";
  EXPECT_EQ(days.Lookup("KOIKA", QString("терапия"), "N4").toLongLong(), 9);
}

// A query run again and again keeps its statement; each run still sees the
// table as it is then, and a closed query holds no file.
TEST_F(QueryTest, AQueryRunAgainSeesTheTableAsItIsNow) {
  // runWith closes, rebinds id and reopens, so each call runs the statement against the table's
  // current contents.
  auto q = query("select uslug from mtlusl where id=:id order by uslug");
  auto runWith = [&](int id) {
    q->Close();
    q->ParamByName("id")->SetAsInteger(id);
    q->Open();
    return column(*q, "uslug");
  };
  EXPECT_EQ(runWith(1), (QStringList{"A01", "A02", "A03"}));
  EXPECT_EQ(runWith(2), (QStringList{"B01"}));
  q->SetSQL(q->SQLText());  // the same text again: the parameters keep their values
  // id is still 2, so only B01 is returned.
  q->Open();
  EXPECT_EQ(column(*q, "uslug"), (QStringList{"B01"}));
  q->Close();

  {
    // Closed, the query lets go of the file: it can be opened exclusively.
    dbf::OpenOptions o;
    // The new row, with id 2 and service B00, is flushed to the file and sorts before B01 in the
    // next run with id 2.
    o.exclusive = true;
    auto t = dbf::openShared(dir_.filePath("mtlusl.dbf"), o);
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    dbf::Record rec = t.value()->blankRecord();
    rec.setNumber(0, 2);
    rec.setText(2, u"B00");
    ASSERT_TRUE(t.value()->append(rec).ok());
    ASSERT_TRUE(t.value()->flush().ok());
  }
  EXPECT_EQ(runWith(2), (QStringList{"B00", "B01"}));

  // A column added in between, then the file replaced by another of the same name.
  q->Close();
  sql::Connection other(dir_.path());
  // A second connection adds a column while the query is closed. The reopened query's fields
  // include it, and id 2 still finds B00 and B01.
  ASSERT_TRUE(other.execute("alter table mtlusl add extra char(4)").ok());
  q->SetSQL("select * from mtlusl where id=:id");
  q->ParamByName("id")->SetAsInteger(2);
  q->Open();
  EXPECT_NE(q->FindField("extra"), nullptr);
  EXPECT_EQ(q->RecordCount(), 2);
  q->Close();
  // The file is deleted and created again under an upper-case name with only id and kod. Reopening
  // reads the new layout and its single row.
  ASSERT_TRUE(QFile::remove(dir_.filePath("mtlusl.dbf")));
  {
    auto t = dbf::Table::create(dir_.filePath("MTLUSL.DBF"),
                                {dbf::FieldDef::numeric("id", 10), dbf::FieldDef::character("kod", 3)});
    ASSERT_TRUE(t.ok());
    dbf::Record rec = t.value()->blankRecord();
    rec.setNumber(0, 2);
    rec.setText(1, u"NEW");
    ASSERT_TRUE(t.value()->append(rec).ok());
  }
  q->Open();
  EXPECT_EQ(column(*q, "kod"), QStringList{"NEW"});
  EXPECT_EQ(q->RecordCount(), 1);
}

// Datasets that follow a detail (a query by its parameters, a table by its
// master fields) as its master moves: the detail makes its rows anew and
// goes to its first row, and they follow it once, onto that row; a change
// of the detail's rows as a whole that is no such move (a refresh) still
// reaches them and they read anew.
TEST_F(QueryTest, FollowersOfADetailFollowEachMoveOfItsMasterOnce) {
  {
    // A card table with IDs 1 and 2 masters the stages. The stages in turn feed the services query
    // through parameters and the leaves through master fields.
    auto t = dbf::Table::create(dir_.filePath("STACION.DBF"), {dbf::FieldDef::numeric("ID", 10)});
    ASSERT_TRUE(t.ok());
    for (int id : {1, 2}) {
      dbf::Record rec = t.value()->blankRecord();
      rec.setNumber(0, id);
      ASSERT_TRUE(t.value()->append(rec).ok());
    }
  }
  auto cards = table("STACION.DBF");
  DataSource cardSource(cards.get());
  auto stages = table("MTL.DBF");
  // Stages are ordered on ID;NOM_MTL and restricted to the current card's ID.
  stages->SetIndexFieldNames("ID;NOM_MTL");
  stages->SetMasterFields("ID");
  stages->SetMasterSource(&cardSource);
  DataSource stageSource(stages.get());
  auto services = query("select * from MTLUSL where ID=:id and NOM_MTL=:nom_mtl order by uslug");
  services->SetDataSource(&stageSource);
  services->Open();
  auto leaves = table("Otpusk.dbf");
  leaves->SetIndexFieldNames("ID;NOM_MTL;NACH");
  // Leaves are restricted by both ID and NOM_MTL of the current stage and ordered by start date.
  leaves->SetMasterFields("ID;NOM_MTL");
  leaves->SetMasterSource(&stageSource);
  // opened counts reruns of the services query and scrolled counts scroll events of the leaves.
  // Each master move must bring exactly one of each.
  int opened = 0, scrolled = 0;
  services->AfterOpen = [&](Dataset&) { ++opened; };
  leaves->AfterScroll = [&](Dataset&) { ++scrolled; };
  auto dates = [&] {
    QStringList out;
    for (leaves->First(); !leaves->Eof(); leaves->Next()) out << leaves->FieldByName("NACH")->AsDate().toString("dd");
    return out;
  };

  // Card 2 leads to stage 2/1, whose only service is B01 and which has no leaves. Card 1 leads to
  // stage 1/1, with A01 and A03 and leaves starting on the 1st and 10th.
  struct Move {
    const char* what;
    std::function<void()> move;
    QStringList services, leaves;
  } moves[] = {
      {"to card 2", [&] { cards->Next(); }, {"B01"}, {}},
      {"back to card 1", [&] { cards->Prior(); }, {"A01", "A03"}, {"01", "10"}},
      {"to card 2 by Last", [&] { cards->Last(); }, {"B01"}, {}},
      {"to card 1 by First", [&] { cards->First(); }, {"A01", "A03"}, {"01", "10"}},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    opened = scrolled = 0;
    m.move();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(scrolled, 1);
    EXPECT_EQ(column(*services, "uslug"), m.services);
    EXPECT_EQ(dates(), m.leaves);
  }

  // The stages read anew: a service written meanwhile is read, and the
  // leaves stand on their first row again.
  ASSERT_TRUE(sql::Connection(dir_.path())
                  .execute("insert into mtlusl (id, nom_mtl, uslug, kolvo) values (1, 1, 'A00', 5)")
                  .ok());
  // The leaves are moved to their last row first, so landing back on day 1 shows the refresh put
  // them on their first row.
  leaves->Last();
  opened = scrolled = 0;
  stages->Refresh();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(scrolled, 1);
  EXPECT_EQ(leaves->FieldByName("NACH")->AsDate().day(), 1);
  // The row inserted through another connection now comes first among the services, sorted by
  // uslug.
  EXPECT_EQ(column(*services, "uslug"), (QStringList{"A00", "A01", "A03"}));
}
