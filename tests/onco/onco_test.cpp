// The oncology data module: cached editing of a case with its details,
// all-or-nothing writing, index repair and the dated oncology handbooks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>

#include "database/uDM_ONCO.h"
#include "database/uFunc.h"
#include "platform/dataset/table.h"
#include "platform/dbf/file.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/widgets/prompt.h"
#include "tools/fixture/FixtureBuilder.h"
#include "../dbf/fail_one_write.h"

namespace {

// Values of one column of a table, read by another program (its own open of
// the file): what is really on disk.
QList<double> onDisk(const QString& path, const char* column) {
  QList<double> out;
  auto t = dbf::Table::open(path, {.readOnly = true});
  EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
  if (!t.ok()) return out;
  int c = -1;
  const auto& fields = t.value()->fields();
  for (int i = 0; i < int(fields.size()); ++i)
    if (fields[i].name.compare(QString::fromLatin1(column), Qt::CaseInsensitive) == 0) c = i;
  EXPECT_GE(c, 0) << column;
  dbf::Record rec;
  for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
    EXPECT_TRUE(t.value()->read(n, rec).ok());
    if (rec.deleted()) continue;
    out << rec.number(c).value_or(-1);
  }
  std::sort(out.begin(), out.end());
  return out;
}

using dbftest::FailOneWrite;

// A data folder from the fixture builder; the test runs in it. The card that
// holds the fixture's oncology case is the current stage's card.
class Onco : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path() + QStringLiteral("/data");
    fixture::BuildOptions o;
    o.content.persons = 20;
    const dbf::Status s = fixture::buildDataFolder(folder_, o);
    ASSERT_TRUE(s.ok()) << s.message().toStdString();
    catalogs_ =
        QFileInfo(fixture::tablePath(folder_, *schema::findTable(u"SPR_ONCO_TUMOR.DBF"), o.paths)).path() +
        QStringLiteral("/");
    old_ = QDir::currentPath();
    QDir::setCurrent(folder_);
  }
  void TearDown() override {
    onco_.reset();
    mtl_.reset();
    QDir::setCurrent(old_);
  }
  // The stage table and the module opened on the folder, the stage on the
  // first stage of the case's card.
  TDM_ONCO& open() {
    mtl_ = std::make_unique<ds::Table>(QStringLiteral("MTL"));
    mtl_->TableName = QStringLiteral("MTL.DBF");
    mtl_->Open();
    onco_ = std::make_unique<TDM_ONCO>();
    onco_->ShowMessage = [this](const QString& m) { messages_ << m; };
    onco_->StageSource = &mtlSource_;
    mtlSource_.SetDataSet(mtl_.get());
    onco_->initOncoCatalogs(catalogs_, folder_);
    const QList<double> cards = onDisk(file("ONCOLOGY.dbf"), "ID");
    EXPECT_EQ(cards.size(), 1);
    if (!cards.isEmpty()) {
      card_ = cards[0];
      EXPECT_TRUE(mtl_->Locate(QStringLiteral("ID;NOM_MTL"), QVariantList{card_, 1}));
    }
    return *onco_;
  }
  QString file(const char* name) const { return dbf::resolvePath(QString::fromLatin1(name), folder_); }
  static void set(ds::Dataset& d, const char* field, const QVariant& v) {
    d.FieldByName(QString::fromLatin1(field))->SetValue(v);
  }
  // A new case of stage 2 of the card with two refusals, one diagnostic and
  // one direction, all in the cache.
  void addCase(TDM_ONCO& m, int idOnco) {
    m.tblOncology.Append();
    set(m.tblOncology, "ID_ONCO", idOnco);
    set(m.tblOncology, "NOM_MTL", 2);
    set(m.tblOncology, "ID_STAGE", 3);
    m.tblOncology.Post();
    for (int dec : {1, 2}) {
      m.tblOncoDecline.Append();
      set(m.tblOncoDecline, "ID_DEC", dec);
      set(m.tblOncoDecline, "DATE_DEC", QDate(2024, 3, 1));
      m.tblOncoDecline.Post();
    }
    m.tblOncoDiagnostics.Append();
    set(m.tblOncoDiagnostics, "DIAG_TYPE", 1);
    set(m.tblOncoDiagnostics, "ID_G_S", 1);
    m.tblOncoDiagnostics.Post();
    m.tblOncoDirections.Append();
    set(m.tblOncoDirections, "NOM_MTL", 2);
    set(m.tblOncoDirections, "DIR_TYPE", 1);
    m.tblOncoDirections.Post();
  }

  QTemporaryDir dir_;
  QString folder_, old_, catalogs_;
  std::unique_ptr<ds::Table> mtl_;
  ds::DataSource mtlSource_;
  std::unique_ptr<TDM_ONCO> onco_;
  QStringList messages_;
  double card_ = 0;
};

TEST_F(Onco, OpensTheFourTablesFollowingTheStage) {
  TDM_ONCO& m = open();
  for (ds::Table* t : {(ds::Table*)&m.tblOncology, (ds::Table*)&m.tblOncoDecline,
                       (ds::Table*)&m.tblOncoDiagnostics, (ds::Table*)&m.tblOncoDirections})
    EXPECT_TRUE(t->Active()) << t->Name().toStdString();
  EXPECT_EQ(m.CatalogFolder, catalogs_);
  for (ds::Query* q : m.CatalogQueries()) EXPECT_EQ(q->DatabaseName, catalogs_) << q->Name().toStdString();
  // The case of the card with its two diagnostics, one refusal and one direction.
  ASSERT_EQ(m.tblOncology.RecordCount(), 1);
  EXPECT_EQ(m.tblOncoDiagnostics.RecordCount(), 2);
  EXPECT_EQ(m.tblOncoDecline.RecordCount(), 1);
  EXPECT_EQ(m.tblOncoDirections.RecordCount(), 1);
  // Another card has no case, and so nothing hangs on it.
  ASSERT_TRUE(mtl_->Locate(QStringLiteral("NOM_MTL"), 1));
  while (mtl_->FieldByName(QStringLiteral("ID"))->AsFloat() == card_) mtl_->Next();
  EXPECT_EQ(m.tblOncology.RecordCount(), 0);
  EXPECT_EQ(m.tblOncoDecline.RecordCount(), 0);
  EXPECT_EQ(m.tblOncoDiagnostics.RecordCount(), 0);
}

TEST_F(Onco, CachedEditsReachTheFilesOnlyWhenApplied) {
  TDM_ONCO& m = open();
  addCase(m, 7);
  // The module shows the new case with its details...
  EXPECT_EQ(m.tblOncology.RecordCount(), 2);
  EXPECT_EQ(m.tblOncoDecline.RecordCount(), 2);
  EXPECT_EQ(m.tblOncoDiagnostics.RecordCount(), 1);
  EXPECT_EQ(m.tblOncology.FieldByName(QStringLiteral("ID"))->AsFloat(), card_);  // filled by the link
  // ...the files do not, nor does any other dataset on them.
  EXPECT_EQ(onDisk(file("ONCOLOGY.dbf"), "ID_ONCO"), QList<double>{1});
  EXPECT_EQ(onDisk(file("ONCO_DECLINE.dbf"), "ID_ONCO"), QList<double>{1});
  ds::Table other(QStringLiteral("other"));
  other.TableName = QStringLiteral("ONCOLOGY.dbf");
  other.Open();
  EXPECT_EQ(other.RecordCount(), 1);

  m.ApplyOncoUpdates();
  EXPECT_EQ(onDisk(file("ONCOLOGY.dbf"), "ID_ONCO"), (QList<double>{1, 7}));
  EXPECT_EQ(onDisk(file("ONCO_DECLINE.dbf"), "ID_ONCO"), (QList<double>{1, 7, 7}));
  EXPECT_EQ(onDisk(file("ONCO_DIAGNOSTIC.dbf"), "ID_ONCO"), (QList<double>{1, 1, 7}));
  EXPECT_EQ(onDisk(file("ONCO_DIRECTION.dbf"), "NOM_MTL"), (QList<double>{1, 2}));
  EXPECT_EQ(other.RecordCount(), 2);
  for (ds::CachedTable* t : {&m.tblOncology, &m.tblOncoDecline, &m.tblOncoDiagnostics, &m.tblOncoDirections})
    EXPECT_FALSE(t->UpdatesPending()) << t->Name().toStdString();
  // The module stays on the case it wrote; applying again writes nothing twice.
  EXPECT_EQ(m.tblOncology.FieldByName(QStringLiteral("ID_ONCO"))->AsInteger(), 7);
  m.ApplyOncoUpdates();
  EXPECT_EQ(onDisk(file("ONCO_DECLINE.dbf"), "ID_ONCO"), (QList<double>{1, 7, 7}));

  // A change and a deletion of stored rows, applied.
  ASSERT_TRUE(m.tblOncology.Locate(QStringLiteral("ID_ONCO"), 1));
  m.tblOncology.Edit();
  set(m.tblOncology, "DOSE", 12.5);
  m.tblOncology.Post();
  ASSERT_EQ(m.tblOncoDiagnostics.RecordCount(), 2);
  m.tblOncoDiagnostics.Delete();
  EXPECT_EQ(onDisk(file("ONCOLOGY.dbf"), "DOSE"), (QList<double>{-1, 0}));  // 7 has none, 1 has 0
  m.ApplyOncoUpdates();
  EXPECT_EQ(onDisk(file("ONCOLOGY.dbf"), "DOSE"), (QList<double>{-1, 12.5}));
  EXPECT_EQ(onDisk(file("ONCO_DIAGNOSTIC.dbf"), "ID_ONCO"), (QList<double>{1, 7}));
}

// The cache outlives moves of the stage and the stage editor's filter.
TEST_F(Onco, CachedRowsFollowTheStageAndTheFilter) {
  TDM_ONCO& m = open();
  addCase(m, 7);
  m.tblOncology.SetFilter(QStringLiteral("NOM_MTL=2"));
  m.tblOncology.SetFiltered(true);
  ASSERT_EQ(m.tblOncology.RecordCount(), 1);
  EXPECT_EQ(m.tblOncology.FieldByName(QStringLiteral("ID_ONCO"))->AsInteger(), 7);
  EXPECT_EQ(m.tblOncoDecline.RecordCount(), 2);
  // Another card and back: the cached case and its details are still there.
  const ds::Bookmark stage = mtl_->GetBookmark();
  mtl_->First();
  while (mtl_->FieldByName(QStringLiteral("ID"))->AsFloat() == card_) mtl_->Next();
  EXPECT_EQ(m.tblOncology.RecordCount(), 0);
  EXPECT_EQ(m.tblOncoDecline.RecordCount(), 0);
  mtl_->GotoBookmark(stage);
  ASSERT_EQ(m.tblOncology.RecordCount(), 1);
  EXPECT_EQ(m.tblOncoDecline.RecordCount(), 2);
  m.tblOncology.SetFilter(QStringLiteral("NOM_MTL=1"));
  ASSERT_EQ(m.tblOncology.RecordCount(), 1);
  EXPECT_EQ(m.tblOncology.FieldByName(QStringLiteral("ID_ONCO"))->AsInteger(), 1);
  m.ApplyOncoUpdates();
  EXPECT_EQ(onDisk(file("ONCOLOGY.dbf"), "ID_ONCO"), (QList<double>{1, 7}));
  EXPECT_EQ(onDisk(file("ONCO_DECLINE.dbf"), "ID_ONCO"), (QList<double>{1, 7, 7}));
}

TEST_F(Onco, CancelShowsTheRowsAsStored) {
  TDM_ONCO& m = open();
  addCase(m, 7);
  ASSERT_TRUE(m.tblOncology.Locate(QStringLiteral("ID_ONCO"), 1));
  m.tblOncology.Edit();
  set(m.tblOncology, "DOSE", 40.0);
  m.tblOncology.Post();
  m.tblOncoDiagnostics.Delete();
  m.tblOncoDecline.Edit();  // a pending edit is cancelled too
  set(m.tblOncoDecline, "ID_DEC", 4);

  m.CancelOncoUpdates();
  EXPECT_EQ(m.tblOncoDecline.State(), ds::DataSetState::Browse);
  EXPECT_EQ(m.tblOncology.RecordCount(), 1);
  EXPECT_EQ(m.tblOncology.FieldByName(QStringLiteral("DOSE"))->AsFloat(), 0.0);
  EXPECT_EQ(m.tblOncoDiagnostics.RecordCount(), 2);
  EXPECT_EQ(m.tblOncoDecline.FieldByName(QStringLiteral("ID_DEC"))->AsInteger(), 3);
  for (ds::CachedTable* t : {&m.tblOncology, &m.tblOncoDecline, &m.tblOncoDiagnostics, &m.tblOncoDirections})
    EXPECT_FALSE(t->UpdatesPending());
  m.ApplyOncoUpdates();  // nothing left to write
  EXPECT_EQ(onDisk(file("ONCOLOGY.dbf"), "ID_ONCO"), QList<double>{1});
  EXPECT_EQ(onDisk(file("ONCO_DIAGNOSTIC.dbf"), "ID_ONCO"), (QList<double>{1, 1}));
}

// A write that fails part-way leaves no case without its details: what the
// apply wrote is undone, the changes stay cached, and a second apply writes
// each row once.
TEST_F(Onco, AFailedApplyLeavesNothingHalfWritten) {
  for (const char* failing : {"ONCO_DIAGNOSTIC.dbf", "ONCO_DIRECTION.dbf", "ONCOLOGY.dbf"}) {
    SCOPED_TRACE(failing);
    FailOneWrite fail(failing);
    TDM_ONCO& m = open();
    addCase(m, 9);
    FailOneWrite::armed = true;
    EXPECT_THROW(m.ApplyOncoUpdates(), ds::EDatabaseError);
    EXPECT_FALSE(FailOneWrite::armed);  // the failure happened
    EXPECT_EQ(onDisk(file("ONCOLOGY.dbf"), "ID_ONCO"), QList<double>{1});
    EXPECT_EQ(onDisk(file("ONCO_DECLINE.dbf"), "ID_ONCO"), QList<double>{1});
    EXPECT_EQ(onDisk(file("ONCO_DIAGNOSTIC.dbf"), "ID_ONCO"), (QList<double>{1, 1}));
    EXPECT_EQ(onDisk(file("ONCO_DIRECTION.dbf"), "NOM_MTL"), QList<double>{1});
    EXPECT_TRUE(m.tblOncology.UpdatesPending());
    EXPECT_EQ(m.tblOncoDecline.RecordCount(), 2);

    m.ApplyOncoUpdates();
    EXPECT_EQ(onDisk(file("ONCOLOGY.dbf"), "ID_ONCO"), (QList<double>{1, 9}));
    EXPECT_EQ(onDisk(file("ONCO_DECLINE.dbf"), "ID_ONCO"), (QList<double>{1, 9, 9}));
    EXPECT_EQ(onDisk(file("ONCO_DIAGNOSTIC.dbf"), "ID_ONCO"), (QList<double>{1, 1, 9}));
    EXPECT_EQ(onDisk(file("ONCO_DIRECTION.dbf"), "NOM_MTL"), (QList<double>{1, 2}));
    // The index agrees with the file after the undone writes.
    ds::Table byCase(QStringLiteral("byCase"));
    byCase.TableName = QStringLiteral("ONCO_DECLINE.dbf");
    byCase.SetIndexName(QStringLiteral("ID_ONCO"));
    byCase.Open();
    byCase.SetRange({9}, {9});
    EXPECT_EQ(byCase.RecordCount(), 2);
    byCase.Close();

    onco_.reset();
    mtl_.reset();
    TearDown();
    SetUp();
  }
}

// A value that does not fit its field stops the apply before anything is written.
TEST_F(Onco, AValueThatDoesNotFitWritesNothing) {
  TDM_ONCO& m = open();
  addCase(m, 11);
  m.tblOncoDiagnostics.Append();
  set(m.tblOncoDiagnostics, "DIAG_TYPE", 123456);  // N(1)
  m.tblOncoDiagnostics.Post();
  EXPECT_THROW(m.ApplyOncoUpdates(), ds::EDatabaseError);
  EXPECT_EQ(onDisk(file("ONCOLOGY.dbf"), "ID_ONCO"), QList<double>{1});
  EXPECT_EQ(onDisk(file("ONCO_DECLINE.dbf"), "ID_ONCO"), QList<double>{1});
}

TEST_F(Onco, ACaseRowWithoutNumbersIsRefused) {
  TDM_ONCO& m = open();
  struct {
    QVariant idOnco, stage;
    bool written;
  } cases[] = {{5, 0, false}, {5, QVariant(), false}, {QVariant(), 2, false}, {5, 2, true}};
  for (const auto& c : cases) {
    messages_.clear();
    m.tblOncology.Append();
    set(m.tblOncology, "ID_ONCO", c.idOnco);
    set(m.tblOncology, "NOM_MTL", c.stage);
    if (c.written) {
      m.tblOncology.Post();
      EXPECT_TRUE(messages_.isEmpty());
    } else {
      EXPECT_THROW(m.tblOncology.Post(), ds::EAbort);
      EXPECT_EQ(messages_, QStringList{TDM_ONCO::BadCaseMessage()});
      EXPECT_EQ(m.tblOncology.State(), ds::DataSetState::Browse);
    }
  }
  EXPECT_TRUE(TDM_ONCO::BadCaseMessage().contains(QStringLiteral("таблицу онкологических случаев")));
  EXPECT_EQ(m.tblOncology.RecordCount(), 2);
  // A refused pending edit at apply time leaves it out; the rest is written.
  m.tblOncology.Append();
  set(m.tblOncology, "ID_ONCO", 6);
  set(m.tblOncology, "NOM_MTL", 0);
  m.ApplyOncoUpdates();
  EXPECT_EQ(onDisk(file("ONCOLOGY.dbf"), "ID_ONCO"), (QList<double>{1, 5}));
}

TEST_F(Onco, DeleteOncoCaseAsksAndWritesAtOnce) {
  TDM_ONCO& m = open();
  // Three refusals and four diagnostics in all, two of each cached.
  for (int i = 0; i < 2; ++i) {
    m.tblOncoDecline.Append();
    set(m.tblOncoDecline, "ID_DEC", 1 + i);
    m.tblOncoDecline.Post();
    m.tblOncoDiagnostics.Append();
    set(m.tblOncoDiagnostics, "DIAG_TYPE", 2);
    m.tblOncoDiagnostics.Post();
  }
  ASSERT_EQ(m.tblOncoDecline.RecordCount(), 3);
  ASSERT_EQ(m.tblOncoDiagnostics.RecordCount(), 4);
  {
    ui::ScriptedAnswers answers({ui::No});
    EXPECT_FALSE(m.DeleteOncoCase());
    ASSERT_EQ(answers.texts(),
              QStringList{QStringLiteral("Вы действительно хотите удалить данные по онкологии?")});
    EXPECT_EQ(answers.shown()[0].buttons, ui::YesNo);
    EXPECT_EQ(m.tblOncology.RecordCount(), 1);
    EXPECT_EQ(m.tblOncoDecline.RecordCount(), 3);
    EXPECT_TRUE(m.tblOncoDecline.UpdatesPending());
  }
  // A refusal of another case waits in the cache: the deletion writes only
  // the rows of the case it deletes.
  m.tblOncoDecline.Append();
  set(m.tblOncoDecline, "ID_ONCO", 99);
  set(m.tblOncoDecline, "ID_DEC", 4);
  m.tblOncoDecline.Post();
  ui::ScriptedAnswers answers({ui::Yes});
  EXPECT_TRUE(m.DeleteOncoCase());
  EXPECT_EQ(m.tblOncology.RecordCount(), 0);
  EXPECT_TRUE(onDisk(file("ONCOLOGY.dbf"), "ID_ONCO").isEmpty());
  EXPECT_TRUE(onDisk(file("ONCO_DECLINE.dbf"), "ID_ONCO").isEmpty()) << "the other case's refusal stays pending";
  EXPECT_TRUE(m.tblOncoDecline.UpdatesPending());
  EXPECT_TRUE(onDisk(file("ONCO_DIAGNOSTIC.dbf"), "ID_ONCO").isEmpty());
  EXPECT_EQ(onDisk(file("ONCO_DIRECTION.dbf"), "NOM_MTL"), QList<double>{1});  // directions stay
  // Cancelling afterwards does not bring the case back; with no case, Yes still says true.
  m.CancelOncoUpdates();
  EXPECT_EQ(m.tblOncology.RecordCount(), 0);
  ui::ScriptedAnswers again({ui::Yes});
  EXPECT_TRUE(m.DeleteOncoCase());
}

TEST_F(Onco, RepairRebuildsLostIndexes) {
  for (const char* mdx : {"ONCOLOGY.mdx", "ONCO_DECLINE.mdx", "ONCO_DIAGNOSTIC.mdx", "ONCO_DIRECTION.mdx"})
    ASSERT_TRUE(QFile::remove(file(mdx))) << mdx;
  TDM_ONCO& m = open();
  struct {
    const char* table;
    QStringList tags;
  } expected[] = {{"ONCOLOGY.dbf", {"ID", "ID_ONCO"}},
                  {"ONCO_DECLINE.dbf", {"ID_ONCO"}},
                  {"ONCO_DIAGNOSTIC.dbf", {"ID_ONCO"}},
                  {"ONCO_DIRECTION.dbf", {"ID"}}};
  for (const auto& e : expected) {
    auto tags = GetIndexService().tagNames(file(e.table));
    ASSERT_TRUE(tags.ok()) << e.table << ": " << tags.status().message().toStdString();
    EXPECT_EQ(tags.value(), e.tags) << e.table;
    // Rebuilt as the tables are made: only the case number of a case is unique.
    auto t = dbf::Table::open(file(e.table), {.readOnly = true});
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    const dbf::ProductionIndex* ix = dbf::ProductionIndex::of(**t);
    ASSERT_NE(ix, nullptr);
    for (const dbf::TagInfo& tag : ix->tags())
      EXPECT_EQ(tag.unique, QString::fromLatin1(e.table) == "ONCOLOGY.dbf" && tag.name == "ID_ONCO")
          << e.table << " " << tag.name.toStdString();
  }
  // The tables open on the new tags and follow their masters.
  EXPECT_EQ(m.tblOncology.RecordCount(), 1);
  EXPECT_EQ(m.tblOncoDiagnostics.RecordCount(), 2);
  addCase(m, 8);  // a second refusal of one case under the unique tag
  m.tblOncoDecline.Append();
  set(m.tblOncoDecline, "ID_DEC", 3);
  m.tblOncoDecline.Post();
  m.ApplyOncoUpdates();
  EXPECT_EQ(onDisk(file("ONCO_DECLINE.dbf"), "ID_ONCO"), (QList<double>{1, 8, 8, 8}));
  EXPECT_EQ(m.tblOncoDecline.RecordCount(), 3);
}

TEST_F(Onco, AnIndexTheTableLayerRefusesIsRebuilt) {
  // The refusals table got a row from a program that does not keep the index.
  {
    auto t = dbf::Table::open(file("ONCO_DECLINE.dbf"), {.skipProductionIndex = true});
    ASSERT_TRUE(t.ok());
    dbf::Record r = (*t)->blankRecord();
    r.setNumber(r.indexOf(u"ID_ONCO"), 1);
    r.setNumber(r.indexOf(u"ID_DEC"), 5);
    ASSERT_TRUE((*t)->append(r).ok());
  }
  ASSERT_FALSE(dbf::Table::open(file("ONCO_DECLINE.dbf"), {.readOnly = true}).ok());
  TDM_ONCO& m = open();
  EXPECT_TRUE(dbf::Table::open(file("ONCO_DECLINE.dbf"), {.readOnly = true}).ok());
  EXPECT_EQ(m.tblOncoDecline.RecordCount(), int(onDisk(file("ONCO_DECLINE.dbf"), "ID_ONCO").count(1.0)));
}

TEST_F(Onco, PresentIndexesAreLeftAlone) {
  const QDateTime before = QFileInfo(file("ONCOLOGY.mdx")).lastModified();
  const QByteArray bytes = [&] {
    QFile f(file("ONCOLOGY.mdx"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  open();
  QFile f(file("ONCOLOGY.mdx"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), bytes);
  EXPECT_EQ(QFileInfo(file("ONCOLOGY.mdx")).lastModified(), before);
}

// The dated handbooks of histology and markers: rows valid on the date whose
// diagnosis link is valid and whose CODE_DIAG begins the diagnosis.
TEST_F(Onco, DatedCatalogRowsValidOnADate) {
  TDM_ONCO& m = open();
  auto ids = [&](const QString& date, const QString& diag, quint8 kind, const char* key) {
    ds::DataSource* s = m.OncoCatalogSource(date, diag, kind);
    EXPECT_NE(s, nullptr);
    QList<double> out;
    if (!s) return out;
    ds::Dataset& d = *s->DataSet();
    for (d.First(); !d.Eof(); d.Next()) out << d.FieldByName(QString::fromLatin1(key))->AsFloat();
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  // Histology signs: 3 ends with 2020, 4 begins in 2021 and ends before it begins (open).
  const struct {
    const char* date;
    const char* diag;
    quint8 kind;
    const char* key;
    QList<double> rows;
  } cases[] = {
      {"01.03.2024", "C34.1", 7, "ID_G_S", {1, 2, 4}},
      {"01.06.2019", "C34.1", 7, "ID_G_S", {1, 2, 3}},
      {"31.12.2020", "C34", 7, "ID_G_S", {1, 2, 3}},
      {"01.01.2021", "C3", 7, "ID_G_S", {}},  // C3 does not begin with C34
      {"01.03.2024", "C35", 7, "ID_G_S", {}},
      {"01.03.2024", "C50.1", 8, "ID_G_T", {1, 2, 3, 4}},
      {"01.03.2024", "C34.1", 10, "ID_MARK", {2}},  // ALK closed with 2020
      {"01.06.2019", "C34.1", 10, "ID_MARK", {2, 3}},
      {"01.03.2024", "C50", 10, "ID_MARK", {1}},
      {"01.03.2024", "C50.9", 11, "ID_M_R", {1, 2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(QString::fromLatin1(c.date), QString::fromLatin1(c.diag), c.kind, c.key), c.rows)
        << c.date << " " << c.diag << " kind " << int(c.kind);
  // The names of a diagnostic row come from the open handbooks.
  m.OncoCatalogSource("01.03.2024", "C34.1", 7);
  m.tblOncoDiagnostics.First();
  EXPECT_EQ(m.tblOncoDiagnostics.FieldByName("G_SIGN")->AsString(), QStringLiteral("Тип опухоли"));
}

TEST_F(Onco, CatalogSourceOfOtherKindsOpensNothing) {
  TDM_ONCO& m = open();
  for (quint8 kind : {0, 1, 2, 9, 12, 20, 255})
    EXPECT_EQ(m.OncoCatalogSource("01.03.2024", "C34", kind), nullptr);
  for (ds::Query* q : m.CatalogQueries()) EXPECT_FALSE(q->Active()) << q->Name().toStdString();
  EXPECT_THROW(m.OncoCatalogSource("31.02.2024", "C34", 7), ds::EConvertError);
  EXPECT_THROW(m.OncoCatalogSource("", "C34", 8), ds::EConvertError);
  // The dated query keeps its last date and diagnosis until the next call.
  ASSERT_NE(m.OncoCatalogSource("01.03.2024", "C34", 10), nullptr);
  EXPECT_EQ(m.OncoCatalogSource("01.03.2024", "C34", 9), nullptr);
  EXPECT_TRUE(m.queryMarkers.Active());
  EXPECT_EQ(m.queryMarkers.ParamByName("diag")->AsString(), QStringLiteral("C34"));
}

TEST_F(Onco, ReindexingClosesAndReopensTheTables) {
  TDM_ONCO& m = open();
  addCase(m, 12);
  m.CloseTables();
  for (ds::CachedTable* t : {&m.tblOncology, &m.tblOncoDecline, &m.tblOncoDiagnostics, &m.tblOncoDirections})
    EXPECT_FALSE(t->Active());
  m.OpenTables();
  EXPECT_EQ(m.tblOncology.RecordCount(), 1);  // the unapplied case went with the closing
  EXPECT_FALSE(m.tblOncology.UpdatesPending());
  EXPECT_EQ(m.tblOncoDiagnostics.RecordCount(), 2);
}

}  // namespace
