// Dataset semantics on memory tables: event order, aborts, navigation,
// searching, ranges, calculated and lookup fields, master-detail, controls.
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>

#include "platform/dataset/memtable.h"

using namespace ds;

namespace {

// A small patients table: ID, NAME, TIP.
std::unique_ptr<MemTable> patients() {
  // Rows are appended in the physical order of IDs 3, 1, 2, 4, and the table is left on the first
  // row, ID 3. Tests that cancel or restore values rely on that row.
  auto t = std::make_unique<MemTable>("Patients");
  t->AddFieldDef("ID", FieldType::Integer);
  t->AddFieldDef("NAME", FieldType::String, 20);
  t->AddFieldDef("TIP", FieldType::Smallint);
  t->Open();
  const std::vector<std::tuple<int, QString, int>> rows = {
      {3, "Сидоров", 1}, {1, "Иванов", 2}, {2, "Петров", 1}, {4, "Яковлев", 2}};
  for (auto& [id, name, tip] : rows) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(id);
    t->FieldByName("NAME")->SetAsString(name);
    t->FieldByName("TIP")->SetAsInteger(tip);
    t->Post();
  }
  t->First();
  return t;
}

// Records the events of a dataset in firing order.
struct Recorder {
  QStringList log;
  void attach(Dataset& d) {
    // Every handler logs the name of its event. The names are string literals, so the captured
    // pointers stay valid.
    auto rec = [this](const char* n) { return [this, n](Dataset&) { log << n; }; };
    d.BeforeInsert = rec("BeforeInsert");
    d.AfterInsert = rec("AfterInsert");
    d.BeforeEdit = rec("BeforeEdit");
    d.AfterEdit = rec("AfterEdit");
    d.BeforePost = rec("BeforePost");
    d.AfterPost = rec("AfterPost");
    d.BeforeCancel = rec("BeforeCancel");
    d.AfterCancel = rec("AfterCancel");
    d.BeforeDelete = rec("BeforeDelete");
    d.AfterDelete = rec("AfterDelete");
    d.BeforeScroll = rec("BeforeScroll");
    d.AfterScroll = rec("AfterScroll");
    d.OnNewRecord = rec("OnNewRecord");
  }
  QString take() {
    QString s = log.join(',');
    log.clear();
    return s;
  }
};

// Collects the visible names in dataset order and goes back to the starting row if its bookmark is
// still valid. The walk still fires scroll events.
QStringList names(Dataset& d) {
  QStringList out;
  Bookmark b = d.GetBookmark();
  d.DisableControls();
  d.First();
  while (!d.Eof()) {
    out << d.FieldByName("NAME")->AsString();
    d.Next();
  }
  if (b.valid() && d.BookmarkValid(b)) d.GotoBookmark(b);
  d.EnableControls();
  return out;
}

}  // namespace

TEST(DatasetEvents, OrderOfAppendEditPostCancelDeleteAndScroll) {
  auto t = patients();
  Recorder r;
  r.attach(*t);

  t->Append();
  // A new record scrolls before OnNewRecord runs. It then counts as unmodified until a field is
  // set.
  EXPECT_EQ(r.take(), "BeforeInsert,BeforeScroll,OnNewRecord,AfterInsert,AfterScroll");
  EXPECT_EQ(t->State(), DataSetState::Insert);
  EXPECT_FALSE(t->Modified()) << "the new record is not modified until the user edits";
  t->FieldByName("ID")->SetAsInteger(9);
  t->Post();
  EXPECT_EQ(r.take(), "BeforePost,AfterPost");

  t->Edit();
  EXPECT_EQ(r.take(), "BeforeEdit,AfterEdit");
  t->Cancel();
  EXPECT_EQ(r.take(), "BeforeCancel,AfterCancel");

  t->Insert();
  r.take();
  t->Cancel();
  // Cancelling an insert scrolls back onto the row that was current before it.
  EXPECT_EQ(r.take(), "BeforeCancel,BeforeScroll,AfterCancel,AfterScroll");

  t->First();
  EXPECT_EQ(r.take(), "BeforeScroll,AfterScroll");
  t->Delete();
  EXPECT_EQ(r.take(), "BeforeDelete,BeforeScroll,AfterDelete,AfterScroll");

  // Moving while editing a modified record posts it first.
  t->Edit();
  t->FieldByName("NAME")->SetAsString("Новое");
  r.take();
  t->Next();
  // Moving off a modified edit posts it first, and only then scrolls.
  EXPECT_EQ(r.take(), "BeforePost,AfterPost,BeforeScroll,AfterScroll");
  // ... and an unmodified new record is dropped.
  t->Append();
  r.take();
  t->First();
  // The unmodified append is cancelled, including its scroll back, before First makes its own
  // move. The count is 4 original rows, plus ID 9, minus the deleted row, which is 4.
  EXPECT_EQ(r.take(), "BeforeCancel,BeforeScroll,AfterCancel,AfterScroll,BeforeScroll,AfterScroll");
  EXPECT_EQ(t->RecordCount(), 4);
}

TEST(DatasetEvents, OpenFiresAfterOpenThenAfterScroll) {
  MemTable t("T");
  t.AddFieldDef("A", FieldType::Integer);
  QStringList log;
  t.BeforeOpen = [&](Dataset&) { log << "BeforeOpen"; };
  t.AfterOpen = [&](Dataset&) { log << "AfterOpen"; };
  t.AfterScroll = [&](Dataset&) { log << "AfterScroll"; };
  t.Open();
  EXPECT_EQ(log.join(','), "BeforeOpen,AfterOpen,AfterScroll");
  // An empty table that has just been opened is at both Bof and Eof.
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.IsEmpty());
}

TEST(DatasetEvents, AbortInBeforePostKeepsTheEditAndWritesNothing) {
  auto t = patients();
  t->BeforePost = [](Dataset& d) {
    if (d.FieldByName("NAME")->AsString().isEmpty()) Abort();
  };
  t->Edit();
  t->FieldByName("NAME")->Clear();
  // Abort in BeforePost stops the Post while keeping the Edit state and the null the user entered.
  // Cancel then restores the stored name.
  EXPECT_THROW(t->Post(), EAbort);
  EXPECT_EQ(t->State(), DataSetState::Edit);
  EXPECT_TRUE(t->FieldByName("NAME")->IsNull()) << "the user's entry stays";
  t->Cancel();
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Сидоров");
}

TEST(DatasetEvents, AbortInValidateKeepsThePreviousValue) {
  auto t = patients();
  int changes = 0;
  Field* id = t->FieldByName("ID");
  id->OnValidate = [](Field& f) {
    // OnValidate reads the incoming value. Aborting there restores 3 and skips OnChange. OldValue
    // keeps the stored 3 until Post.
    if (f.AsInteger() < 1) Abort();  // the rule sees the new value
  };
  id->OnChange = [&](Field&) { ++changes; };
  t->Edit();
  EXPECT_THROW(id->SetAsInteger(0), EAbort);
  EXPECT_EQ(id->AsInteger(), 3);
  EXPECT_EQ(changes, 0);
  id->SetAsInteger(7);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(id->OldValue().toLongLong(), 3);
  t->Post();
  EXPECT_EQ(id->AsInteger(), 7);
}

TEST(DatasetEvents, FailingNewRecordHandlerLeavesBrowseState) {
  auto t = patients();
  t->OnNewRecord = [](Dataset&) { throw EDatabaseError("no counter"); };
  // A throwing OnNewRecord leaves the dataset in Browse with no row added.
  EXPECT_THROW(t->Append(), EDatabaseError);
  EXPECT_EQ(t->State(), DataSetState::Browse);
  EXPECT_EQ(t->RecordCount(), 4);
}

TEST(DatasetNavigation, BofEofAndMoveBy) {
  auto t = patients();
  t->SetIndexFieldNames("ID");
  t->First();
  EXPECT_TRUE(t->Bof());
  EXPECT_FALSE(t->Eof());
  EXPECT_EQ(t->RecNo(), 1);
  // From row 1 of four, a move of 10 can only go 3 rows, to ID 4. MoveBy returns that count and
  // sets Eof.
  EXPECT_EQ(t->MoveBy(10), 3);
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 4);
  int scrolls = 0;
  t->AfterScroll = [&](Dataset&) { ++scrolls; };
  t->Next();  // already at the end: no move, no event
  EXPECT_EQ(scrolls, 0);
  t->Prior();
  EXPECT_EQ(scrolls, 1);
  EXPECT_FALSE(t->Eof());
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3);
  Bookmark b = t->GetBookmark();
  t->First();
  t->GotoBookmark(b);
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3);
}

TEST(DatasetNavigation, EditOnEmptyDatasetInserts) {
  MemTable t("T");
  t.AddFieldDef("A", FieldType::Integer);
  t.Open();
  t.Edit();
  EXPECT_EQ(t.State(), DataSetState::Insert);
}

TEST(DatasetNavigation, WritesNeedEditState) {
  auto t = patients();
  // Assigning a field in Browse state throws. Once the table is closed, navigation and field reads
  // throw as well.
  EXPECT_THROW(t->FieldByName("ID")->SetAsInteger(5), EDatabaseError);
  t->Close();
  EXPECT_THROW(t->First(), EDatabaseError);
  EXPECT_THROW(t->FieldByName("ID")->AsInteger(), EDatabaseError);
  // FindField returns null for an unknown name, while FieldByName throws for it.
  EXPECT_EQ(t->FindField("nope"), nullptr);
  t->Open();
  EXPECT_THROW(t->FieldByName("nope"), EDatabaseError);
  EXPECT_EQ(t->RecordCount(), 4) << "a memory table keeps its rows across Close";
}

TEST(DatasetSearch, LocateLookupFindKey) {
  auto t = patients();
  Recorder r;
  r.attach(*t);
  EXPECT_TRUE(t->Locate("NAME", QString("петров"), loCaseInsensitive));
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(r.take(), "BeforeScroll,AfterScroll");
  EXPECT_FALSE(t->Locate("NAME", QString("Петр")));
  // A prefix matches only when loPartialKey is given. Several fields are separated by semicolons,
  // with one value for each.
  EXPECT_TRUE(t->Locate("NAME", QString("Петр"), loPartialKey));
  EXPECT_TRUE(t->Locate("TIP;NAME", QVariantList{2, "Яковлев"}));
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 4);
  r.take();

  EXPECT_EQ(t->Lookup("ID", 3, "NAME").toString(), "Сидоров");
  EXPECT_FALSE(t->Lookup("ID", 99, "NAME").isValid());
  QVariantList both = t->Lookup("ID", 1, "NAME;TIP").toList();
  ASSERT_EQ(both.size(), 2);
  EXPECT_EQ(both[1].toLongLong(), 2);
  // Lookup neither moves the cursor nor fires events. A miss gives an invalid variant, and several
  // result fields come back as a list.
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 4) << "Lookup does not move";
  EXPECT_EQ(r.take(), "");

  // FindKey needs an ordering and throws without one.
  EXPECT_THROW(t->FindKey({1}), EDatabaseError) << "no index";
  t->SetIndexFieldNames("NAME");
  EXPECT_EQ(names(*t), (QStringList{"Иванов", "Петров", "Сидоров", "Яковлев"}));
  EXPECT_TRUE(t->FindKey({"Сидоров"}));
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3);
  // A failed FindKey does not move the cursor. FindNearest lands on the next key in order, which
  // is the row after Сидоров.
  EXPECT_FALSE(t->FindKey({"Смирнов"}));
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3);
  t->FindNearest({"Смирнов"});
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Яковлев");
  // A text that cannot convert to the integer field throws a conversion error.
  EXPECT_THROW(t->Locate("ID", QString("x1")), EConvertError);
}

TEST(DatasetRange, RangeOnIndexFieldsAndCancel) {
  auto t = patients();
  t->SetIndexFieldNames("TIP;ID");
  // The range covers only the first ordering field, TIP 1, ordered by ID: Петров (2), then Сидоров
  // (3).
  t->SetRange({1}, {1});
  EXPECT_TRUE(t->Bof());
  EXPECT_EQ(names(*t), (QStringList{"Петров", "Сидоров"}));
  // A row posted out of the range leaves it on the next re-read.
  t->Edit();
  t->FieldByName("TIP")->SetAsInteger(2);
  t->Post();
  t->Refresh();
  EXPECT_EQ(t->RecordCount(), 1);
  // A row appended inside it is shown.
  t->Append();
  t->FieldByName("TIP")->SetAsInteger(1);
  t->FieldByName("NAME")->SetAsString("Новиков");
  // ID 0 sorts before Сидоров (3) inside TIP 1.
  t->FieldByName("ID")->SetAsInteger(0);
  t->Post();
  EXPECT_EQ(names(*t), (QStringList{"Новиков", "Сидоров"}));
  // This range spans both fields: TIP 2 with ID from 2 to 4. That covers Петров, now TIP 2 with ID
  // 2, and Яковлев with ID 4, but not Иванов with ID 1.
  t->SetRange({2, 2}, {2, 4});
  EXPECT_EQ(names(*t), (QStringList{"Петров", "Яковлев"}));
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 5);
}

TEST(DatasetFields, CalculatedAndLookupFields) {
  MemTable kinds("Kinds");
  kinds.AddFieldDef("KOD", FieldType::Integer);
  kinds.AddFieldDef("NAME", FieldType::String, 20);
  kinds.Open();
  for (auto [k, n] : std::vector<std::pair<int, QString>>{{1, "Круглосуточный"}, {2, "Дневной"}}) {
    kinds.Append();
    kinds.FieldByName("KOD")->SetAsInteger(k);
    kinds.FieldByName("NAME")->SetAsString(n);
    kinds.Post();
  }
  MemTable t("T");
  t.AddFieldDef("ID", FieldType::Integer);
  t.AddFieldDef("TIP", FieldType::Smallint);
  Field* label = t.AddField("LABEL", FieldType::String, 30, FieldKind::Calculated);
  Field* kind = t.AddField("KIND", FieldType::String, 20, FieldKind::Lookup);
  // KIND shows the NAME of the kinds row whose KOD equals this row's TIP.
  kind->LookupDataSet = &kinds;
  kind->LookupKeyFields = "KOD";
  kind->LookupResultField = "NAME";
  kind->KeyFields = "TIP";
  int calcs = 0;
  t.OnCalcFields = [&](Dataset& d) {
    ++calcs;
    d.FieldByName("LABEL")->SetAsString("№" + d.FieldByName("ID")->AsString());
  };
  t.Open();
  t.Append();
  t.FieldByName("ID")->SetAsInteger(5);
  // OnCalcFields runs again on each field assignment while editing, so the label follows ID
  // straight away.
  EXPECT_EQ(label->AsString(), "№5") << "recomputed on each assignment while editing";
  kind->SetValue(2);  // a lookup assignment sets the key
  EXPECT_EQ(t.FieldByName("TIP")->AsInteger(), 2);
  EXPECT_EQ(kind->AsString(), "Дневной");
  t.Post();
  t.Append();
  t.FieldByName("ID")->SetAsInteger(6);
  t.FieldByName("TIP")->SetAsInteger(1);
  t.Post();
  // rowText reads a field of a given row without moving the cursor.
  EXPECT_EQ(t.rowText(0, kind), "Дневной");
  EXPECT_EQ(t.rowText(1, label), "№6");
  EXPECT_GT(calcs, 0);
  // A calculated field can be written only inside OnCalcFields, so a direct assignment throws.
  EXPECT_THROW(label->SetAsString("x"), EDatabaseError)
      << "calculated fields are written only in OnCalcFields";
}

TEST(DatasetLinks, DetailFollowsMasterAndTakesItsKey) {
  auto master = patients();
  master->SetIndexFieldNames("ID");
  DataSource src(master.get());
  MemTable ops("Ops");
  ops.AddFieldDef("ID", FieldType::Integer);
  ops.AddFieldDef("NAME", FieldType::String, 20);
  ops.SetIndexFieldNames("ID");
  ops.Open();
  const std::vector<std::pair<int, QString>> rows = {{1, "a"}, {2, "b"}, {1, "c"}, {3, "d"}};
  for (auto& [id, n] : rows) {
    ops.Append();
    ops.FieldByName("ID")->SetAsInteger(id);
    ops.FieldByName("NAME")->SetAsString(n);
    ops.Post();
  }
  int detailScrolls = 0;
  ops.AfterScroll = [&](Dataset&) { ++detailScrolls; };
  // The detail shows only the ops rows whose ID equals the master's current ID.
  ops.SetMasterFields("ID");
  ops.SetMasterSource(&src);
  master->First();  // ID 1
  EXPECT_EQ(names(ops), (QStringList{"a", "c"}));
  detailScrolls = 0;
  master->Next();  // ID 2
  EXPECT_EQ(detailScrolls, 1) << "the detail scrolls with its master";
  EXPECT_EQ(names(ops), (QStringList{"b"}));
  ops.Append();
  // A new detail row is filled with the master's key before the user sets any field.
  EXPECT_EQ(ops.FieldByName("ID")->AsInteger(), 2) << "a new detail row carries the master key";
  ops.FieldByName("NAME")->SetAsString("e");
  ops.Post();
  EXPECT_EQ(names(ops), (QStringList{"b", "e"}));
  master->Last();  // ID 4: no rows
  EXPECT_TRUE(ops.IsEmpty());
  // Controls disabled: the detail waits for EnableControls.
  master->DisableControls();
  master->First();
  EXPECT_TRUE(ops.IsEmpty());
  master->EnableControls();
  EXPECT_EQ(names(ops), (QStringList{"a", "c"}));
}

TEST(DatasetLinks, DataSourceNotifications) {
  auto t = patients();
  DataSource src(t.get());
  QStringList log;
  src.OnStateChange = [&](DataSource& s) { log << QString("state:%1").arg(int(s.DataSet()->State())); };
  src.OnDataChange = [&](DataSource&, Field* f) { log << (f ? "field:" + f->FieldName() : QString("data")); };
  t->Edit();
  t->FieldByName("NAME")->SetAsString("X");
  t->Post();
  // State is logged as its integer value: 2 appears during the edit, and 1 is the last entry after
  // Post.
  EXPECT_TRUE(log.contains("state:2"));
  EXPECT_TRUE(log.contains("field:NAME"));
  EXPECT_EQ(log.last(), "state:1");
  log.clear();
  t->DisableControls();
  t->Next();
  t->Next();
  // Disabled controls suppress notifications. EnableControls then sends one data change with no
  // field.
  EXPECT_TRUE(log.isEmpty());
  t->EnableControls();
  EXPECT_TRUE(log.contains("data"));
}

TEST(DatasetFilter, FilterAndOnFilterRecord) {
  auto t = patients();
  t->SetFilter("TIP=1");
  EXPECT_EQ(t->RecordCount(), 4) << "the text alone filters nothing";
  t->SetFiltered(true);
  EXPECT_EQ(t->RecordCount(), 2);
  // Field names match regardless of case, and values may be quoted. TIP 2 or the name Петров gives
  // Иванов, Яковлев and Петров, which is 3 rows.
  t->SetFilter("(tip='2') or (name='Петров')");
  EXPECT_EQ(t->RecordCount(), 3);
  t->OnFilterRecord = [](Dataset& d, bool& accept) { accept = d.FieldByName("ID")->AsInteger() != 4; };
  t->Refresh();
  // After Refresh, OnFilterRecord is applied on top of the text filter, so ID 4 is dropped and 2
  // rows remain.
  EXPECT_EQ(t->RecordCount(), 2);
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 4);
  // A filter naming an unknown field is refused when the text is set.
  EXPECT_THROW(t->SetFilter("nosuch=1"), EDatabaseError);
}

// A filter set while the dataset is closed applies from the next open on,
// whatever was set before the close.
TEST(DatasetFilter, SetWhileClosedAppliesOnOpen) {
  struct Case {
    const char* what;
    // Runs on the closed table and may open and close it itself. afterOpen, when set, runs after
    // the final Open.
    std::function<void(MemTable&)> whileClosed;  // may open and close again
    std::function<void(MemTable&)> afterOpen;
    QStringList shown;
  };
  const auto acceptNot4 = [](Dataset& d, bool& accept) { accept = d.FieldByName("ID")->AsInteger() != 4; };
  const std::vector<Case> cases = {
      {"text and Filtered set before open",
       [](MemTable& t) {
         t.SetFilter("TIP=1");
         t.SetFiltered(true);
       },
       nullptr, {"Сидоров", "Петров"}},
      {"Filtered switched on before open, text set while open",
       [](MemTable& t) {
         t.Open();
         t.SetFilter("TIP=2");
         t.Close();
         t.SetFiltered(true);
       },
       nullptr, {"Иванов", "Яковлев"}},
      {"filter changed while closed, then reopened",
       [](MemTable& t) {
         t.Open();
         t.SetFilter("TIP=1");
         t.SetFiltered(true);
         t.Close();
         t.SetFilter("TIP=2");
       },
       nullptr, {"Иванов", "Яковлев"}},
      {"Filtered switched off while closed",
       [](MemTable& t) {
         t.SetFilter("TIP=1");
         t.SetFiltered(true);
         t.Open();
         t.Close();
         t.SetFiltered(false);
       },
       nullptr, {"Сидоров", "Иванов", "Петров", "Яковлев"}},
      {"filter-record event set before open",
       [&](MemTable& t) {
         t.OnFilterRecord = acceptNot4;
         t.SetFiltered(true);
       },
       nullptr, {"Сидоров", "Иванов", "Петров"}},
      {"text and event together before open",
       [&](MemTable& t) {
         t.SetFilter("TIP=2");
         t.OnFilterRecord = acceptNot4;
         t.SetFiltered(true);
       },
       nullptr, {"Иванов"}},
      {"with an ordering set before open",
       [](MemTable& t) {
         t.SetIndexFieldNames("NAME");
         t.SetFilter("TIP=1");
         t.SetFiltered(true);
       },
       nullptr, {"Петров", "Сидоров"}},
      {"with a range set after open",
       [](MemTable& t) {
         t.SetIndexFieldNames("TIP;NAME");
         t.SetFilter("NAME<>'Яковлев'");
         t.SetFiltered(true);
       },
       [](MemTable& t) { t.SetRange({2}, {2}); }, {"Иванов"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = patients();  // rows stay in the memory table across a close
    t->Close();
    c.whileClosed(*t);
    t->Open();
    if (c.afterOpen) c.afterOpen(*t);
    EXPECT_EQ(t->RecordCount(), int(c.shown.size()));
    // Checks that Open lands on the first shown row, not on the first stored one.
    EXPECT_EQ(t->FieldByName("NAME")->AsString().toStdString(), c.shown.value(0).toStdString())
        << "the open lands on the first shown row";
    EXPECT_EQ(names(*t).join(',').toStdString(), c.shown.join(',').toStdString());
  }
}

TEST(DatasetFilter, BadFilterSetWhileClosedFailsTheOpen) {
  auto t = patients();
  t->Close();
  t->SetFilter("nosuch=1");
  t->SetFiltered(true);
  // A filter that does not parse, set while closed, fails the next Open and leaves the dataset
  // inactive.
  EXPECT_THROW(t->Open(), EDatabaseError);
  EXPECT_FALSE(t->Active());
  t->SetFilter("TIP=1");
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_THROW(t->SetFilter("nosuch=1"), EDatabaseError);
  // While the dataset is open, a bad text is refused and the filter already in force stays.
  EXPECT_EQ(t->Filter(), "TIP=1") << "a filter that does not parse leaves the one in force";
  t->Close();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
}

TEST(DatasetFields, DefaultsBeforeNewRecordHandler) {
  MemTable t("T");
  t.AddFieldDef("POL", FieldType::Smallint);
  t.AddFieldDef("CONSENT", FieldType::String, 1);
  t.AddFieldDef("DATE_E", FieldType::Date);
  t.Open();
  t.FieldByName("POL")->DefaultExpression = "1";
  t.FieldByName("CONSENT")->DefaultExpression = "'0'";
  t.FieldByName("DATE_E")->DefaultExpression = "31.12.9999";
  int polSeen = -1;
  // Default expressions are applied before OnNewRecord, so the handler already sees POL 1.
  t.OnNewRecord = [&](Dataset& d) { polSeen = int(d.FieldByName("POL")->AsInteger()); };
  t.Append();
  EXPECT_EQ(polSeen, 1);
  EXPECT_EQ(t.FieldByName("CONSENT")->AsString(), "0");
  // A date default in the dd.MM.yyyy form is parsed into a date.
  EXPECT_EQ(t.FieldByName("DATE_E")->AsDate(), QDate(9999, 12, 31));
  t.FieldByName("POL")->Required = true;
  t.FieldByName("POL")->Clear();
  // A required field that is null fails the Post.
  EXPECT_THROW(t.Post(), EDatabaseError);
}

TEST(DatasetSearch, LocateThroughTheOrderingFindsTheFirstInOrder) {
  MemTable t("T");
  t.AddFieldDef("K", FieldType::Integer);
  t.AddFieldDef("N", FieldType::Integer);
  t.Open();
  for (auto [k, n] : std::vector<std::pair<int, int>>{{2, 1}, {1, 2}, {2, 3}, {3, 4}, {2, 5}}) {
    t.Append();
    t.FieldByName("K")->SetAsInteger(k);
    t.FieldByName("N")->SetAsInteger(n);
    t.Post();
  }
  t.SetIndexFieldNames("K");
  t.Last();
  ASSERT_TRUE(t.Locate("K", 2));
  // The ordering keeps equal keys in physical order. The rows with K 2 are N 1, 3 and 5, so N 1 is
  // found first, at position 2 right after K 1.
  EXPECT_EQ(t.FieldByName("N")->AsInteger(), 1) << "equal keys keep the physical order";
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_FALSE(t.Locate("K", 9));
  // A failed Locate leaves the cursor where it was.
  EXPECT_EQ(t.FieldByName("N")->AsInteger(), 1);
  EXPECT_EQ(t.Lookup("K", 3, "N").toLongLong(), 4);
  EXPECT_FALSE(t.Lookup("K", 0, "N").isValid());
  t.SetFilter("N<>1");
  t.SetFiltered(true);
  ASSERT_TRUE(t.Locate("K", 2));
  // The filter hides N 1, so Locate finds the next K 2 in order, which is N 3.
  EXPECT_EQ(t.FieldByName("N")->AsInteger(), 3) << "only visible rows are found";
}
