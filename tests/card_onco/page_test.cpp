// The stage editor's page "Случай с ЗНО" on the demo folder: the status line
// and "Создать" by the stage's diagnoses and suspicion mark, a case created,
// filled through a picker and applied (numbered by the counter) or dropped
// by "Отменить" (the case file untouched), a second stage of a card whose
// first stage has the case, a case deleted with its refusals and
// diagnostics while the directions stay, and a direction added on the page.
// With HARVEL_SCREENSHOTS naming a folder the page is saved as a picture.
#include "stage/GetDetailField.h"
#include "stage/MTL.h"
#include "stage/StacOnco.h"
#include "database/DataModul.h"
#include "database/uDM_ONCO.h"
#include "platform/dbf/paths.h"
#include "platform/dataset/query.h"
#include "platform/dbf/table.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/dbnavigator.h"
#include "platform/widgets/prompt.h"
#include "tools/fixture/FixtureBuilder.h"

#include "ui_GetDetailField.h"
#include "ui_MTL.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(OncoPage, StatusLineAndCreateByDiagnosesAndMark) {
  struct {
    const char *main, *c1, *c2, *c3;
    int dsOnk;
    const char* status;
    bool allowed;
  } cases[] = {
      {"C50.1", "", "", "", 0, "Диагнозы, указанные в МТЛ, определены как онкологические", true},
      {"C50.1", "", "", "", 1, "Диагнозы, указанные в МТЛ, определены как онкологические", false},
      {"D70", "", "C34.1", "", 0, "Диагнозы, указанные в МТЛ, определены как онкологические", true},
      {"D70", "C81.0", "", "", 0, "Диагнозы в МТЛ не определены как онкологические", false},
      {"D70", "C81.0", "", "", 1, "Стоит отметка подозрение на ЗНО", false},
      {"I10", "", "", "", 1, "Стоит отметка подозрение на ЗНО", false},
      {"I10", "", "", "", 0, "Диагнозы в МТЛ не определены как онкологические", false},
      {"", "", "", "", 0, "Диагнозы в МТЛ не определены как онкологические", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.main) + " " + c.c1 + " " + c.c2 + " DS_ONK " + std::to_string(c.dsOnk));
    EXPECT_EQ(MtlOncoStatus(c.main, c.c1, c.c2, c.c3, c.dsOnk), S(c.status));
    EXPECT_EQ(OncoCaseAllowed(c.main, c.c1, c.c2, c.c3, c.dsOnk), c.allowed);
  }
}

class OncoPageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path();
    ASSERT_TRUE(fixture::buildDataFolder(folder_).ok());
    data_ = std::make_unique<TData>();
    data_->ShowMessage = [](const QString& m) { ui::ShowMessage(m); };
    onco_ = std::make_unique<TDM_ONCO>();
    Data = data_.get();
    DM_ONCO = onco_.get();
    OpenDataFolder(*data_, folder_, onco_.get());
    editor_ = std::make_unique<TF_MTL>(*data_);
    // No box may wait for a click that never comes; the tests that read
    // the messages install their own answers over these.
    quiet_ = std::make_unique<ui::ScriptedAnswers>();
  }
  void TearDown() override {
    if (editor_ && editor_->isVisible()) editor_->reject();
    EXPECT_TRUE(quiet_->texts().isEmpty()) << quiet_->texts().join('|').toStdString();
    quiet_.reset();
    editor_.reset();
    onco_.reset();
    data_.reset();
    Data = nullptr;
    DM_ONCO = nullptr;
  }

  ds::Field* m(const char* n) { return data_->MTL.FieldByName(QString::fromLatin1(n)); }
  Ui::F_MTL& f() { return *editor_->form; }
  QByteArray bytes(const char* table) {
    QFile file(dbf::resolvePath(QString::fromLatin1(table), folder_));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Rows of a file where a column has a value.
  int rowsWhere(const char* table, const char* column, double value) {
    dbf::OpenOptions readOnly;
    readOnly.readOnly = true;
    auto t = dbf::Table::open(dbf::resolvePath(QString::fromLatin1(table), folder_), readOnly);
    EXPECT_TRUE(t.ok());
    if (!t.ok()) return -1;
    const int col = dbf::findField(t.value()->fields(), QString::fromLatin1(column));
    dbf::Record rec;
    int n = 0;
    for (uint32_t r = 1; r <= t.value()->recordCount(); ++r) {
      EXPECT_TRUE(t.value()->read(r, rec).ok());
      if (!rec.deleted() && rec.number(col) == value) ++n;
    }
    return n;
  }
  // The card of the demo case (stage 1) or, with none, a card without a case.
  void onCaseCard(bool withCase) {
    dbf::OpenOptions readOnly;
    readOnly.readOnly = true;
    for (data_->Stacion.First(); !data_->Stacion.Eof(); data_->Stacion.Next()) {
      const double id = data_->Stacion.FieldByName("ID")->AsFloat();
      if (data_->MTL.IsEmpty() || !data_->Stacion.FieldByName("OUT_STAC")->AsDate().isValid()) continue;
      if ((rowsWhere("ONCOLOGY.dbf", "ID", id) > 0) == withCase) break;
    }
    ASSERT_FALSE(data_->Stacion.Eof());
    id_ = data_->Stacion.FieldByName("ID")->AsFloat();
    data_->MTL.First();
  }
  // The stage given C50.1 and a mark, then the editor shown on the page.
  void showWith(const char* diag, int dsOnk) {
    if (data_->MTL.State() == ds::DataSetState::Browse) data_->MTL.Edit();
    m("STAC_DIAG")->SetAsString(diag);
    m("DS_ONK")->SetAsInteger(dsOnk);
    editor_->show();
    f().mtlTabs->setCurrentWidget(f().TabSheet2);
    QApplication::processEvents();
  }
  bool groupsEnabled() {
    return f().gbParameters->isEnabled() && f().gbDiagnostics->isEnabled() && f().gbDeclines->isEnabled();
  }
  bool groupsDisabled() {
    return !f().gbParameters->isEnabled() && !f().gbDiagnostics->isEnabled() && !f().gbDeclines->isEnabled();
  }
  int counter() {
    return data_->Init.Lookup("ID", QStringLiteral("ID_ONCO"), "PATH").toString().trimmed().toInt();
  }

  QTemporaryDir dir_;
  QString folder_;
  std::unique_ptr<TData> data_;
  std::unique_ptr<TDM_ONCO> onco_;
  std::unique_ptr<TF_MTL> editor_;
  std::unique_ptr<ui::ScriptedAnswers> quiet_;
  double id_ = 0;
};

TEST_F(OncoPageWindow, CreateFillApplyNumbersTheCaseFromTheCounter) {
  onCaseCard(false);
  showWith("C50.1", 1);
  EXPECT_EQ(f().lblMTLStatus->text(), S("Диагнозы, указанные в МТЛ, определены как онкологические"));
  EXPECT_TRUE(f().buttonChangeOnco->isEnabled());
  EXPECT_FALSE(f().deleteOncoCase->isEnabled());
  EXPECT_TRUE(groupsDisabled());
  {
    // Marked as suspected only: no case.
    ui::ScriptedAnswers answers;
    f().buttonChangeOnco->click();
    EXPECT_EQ(answers.texts(), QStringList{S("Нельзя создать случай онкологии, т.к. стоит отметка \"Подозрение на ЗНО\" "
                                             "или не подходящие диагнозы в МТЛ")});
    EXPECT_TRUE(onco_->tblOncology.IsEmpty());
  }
  m("DS_ONK")->SetAsInteger(0);
  const int before = counter();
  f().buttonChangeOnco->click();
  ASSERT_EQ(onco_->tblOncology.RecordCount(), 1);
  EXPECT_TRUE(groupsEnabled());
  EXPECT_FALSE(f().buttonChangeOnco->isEnabled());
  EXPECT_TRUE(f().deleteOncoCase->isEnabled());
  // The tumour through its picker: the rows of C50 and C50.1 on the day of
  // discharge; the second row chosen.
  QStringList shown;
  QTimer::singleShot(0, [&shown] {
    TformGetDetailField* w = formGetDetailField;
    ds::Dataset* d = w->ShownDataSet();
    for (d->First(); !d->Eof(); d->Next())
      shown << d->FieldByName("CODE_DIAG")->AsString() + ":" + d->FieldByName("KOD_T")->AsString();
    w->tableCatalog->selectionModel()->select(w->tableCatalog->model()->index(1, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (const QString shots = qEnvironmentVariable("HARVEL_SCREENSHOTS"); !shots.isEmpty()) {
      QDir().mkpath(shots);
      w->grab().save(QDir(shots).filePath("onco_picker_tumor.png"));
    }
    w->form->buttonOK->click();
  });
  f().cbTumor->OnButtonClick(*f().cbTumor);
  for (const QString& s : shown) EXPECT_TRUE(s.startsWith("C50")) << s.toStdString();
  EXPECT_GE(shown.size(), 8);
  const double tumour = onco_->tblOncology.FieldByName("ID_TUMOR")->AsFloat();
  EXPECT_GT(tumour, 0);
  onco_->tblOncology.FieldByName("DOSE")->SetAsFloat(12.5);
  if (const QString shots = qEnvironmentVariable("HARVEL_SCREENSHOTS"); !shots.isEmpty()) {
    QDir().mkpath(shots);
    editor_->grab().save(QDir(shots).filePath("stage_editor_onco.png"));
  }
  f().Button7->click();
  EXPECT_EQ(rowsWhere("ONCOLOGY.dbf", "ID", id_), 1);
  EXPECT_EQ(rowsWhere("ONCOLOGY.dbf", "ID_ONCO", before + 1), 1);
  ds::Query q("q");
  q.DatabaseName = folder_;
  q.SetSQL("select * from \"ONCOLOGY.dbf\" where ID=:ID");
  q.ParamByName("ID")->SetAsFloat(id_);
  q.Open();
  EXPECT_EQ(q.FieldByName("ID_TUMOR")->AsFloat(), tumour);
  EXPECT_EQ(q.FieldByName("DOSE")->AsFloat(), 12.5);
  EXPECT_EQ(q.FieldByName("NOM_MTL")->AsInteger(), m("NOM_MTL")->AsInteger());
  EXPECT_EQ(counter(), before + 1);
  EXPECT_FALSE(onco_->tblOncology.UpdatesPending());
  // "Применить" leaves the enabling as it was.
  EXPECT_TRUE(groupsEnabled());
}

TEST_F(OncoPageWindow, CreateThenCancelLeavesTheCaseFileAsItWas) {
  onCaseCard(false);
  const QByteArray before = bytes("ONCOLOGY.dbf");
  showWith("C34.1", 0);
  f().buttonChangeOnco->click();
  ASSERT_EQ(onco_->tblOncology.RecordCount(), 1);
  f().Button5->click();
  EXPECT_TRUE(onco_->tblOncology.IsEmpty());
  EXPECT_TRUE(groupsDisabled()) << "no editing over an empty case table";
  EXPECT_EQ(bytes("ONCOLOGY.dbf"), before);
  editor_->reject();
  EXPECT_EQ(bytes("ONCOLOGY.dbf"), before);
}

TEST_F(OncoPageWindow, TheSecondStageOfACardWithACaseCannotCreateOne) {
  onCaseCard(true);
  // A second stage of the card after its first, not yet posted.
  const QDate end = m("END")->AsDate();
  data_->MTL.Append();
  m("ID")->SetAsFloat(id_);
  m("NOM_MTL")->SetAsInteger(2);
  m("VIDMTL")->SetAsInteger(0);
  m("START")->SetAsDate(end);
  m("END")->SetAsDate(end.addDays(2));
  // Shown as the stage page shows a stage it has just added.
  showWith("C50.1", 0);
  EXPECT_FALSE(f().buttonChangeOnco->isEnabled());
  EXPECT_FALSE(f().deleteOncoCase->isEnabled());
  EXPECT_TRUE(groupsDisabled());
  EXPECT_TRUE(onco_->tblOncology.IsEmpty());
  editor_->reject();
  data_->MTL.Cancel();
  // The first stage shows its own case.
  ASSERT_TRUE(data_->MTL.Locate("NOM_MTL", 1));
  editor_->show();
  EXPECT_FALSE(f().buttonChangeOnco->isEnabled());
  EXPECT_TRUE(f().deleteOncoCase->isEnabled());
  EXPECT_TRUE(groupsEnabled());
  EXPECT_EQ(onco_->tblOncology.RecordCount(), 1);
}

TEST_F(OncoPageWindow, DeletingTheCaseTakesItsRefusalsAndDiagnosticsAndKeepsTheDirections) {
  onCaseCard(true);
  editor_->show();
  ASSERT_EQ(onco_->tblOncology.RecordCount(), 1);
  const double idOnco = onco_->tblOncology.FieldByName("ID_ONCO")->AsFloat();
  ASSERT_GT(rowsWhere("ONCO_DECLINE.dbf", "ID_ONCO", idOnco), 0);
  ASSERT_GT(rowsWhere("ONCO_DIAGNOSTIC.dbf", "ID_ONCO", idOnco), 0);
  const int directions = rowsWhere("ONCO_DIRECTION.dbf", "ID", id_);
  ASSERT_GT(directions, 0);
  if (const QString shots = qEnvironmentVariable("HARVEL_SCREENSHOTS"); !shots.isEmpty()) {
    QDir().mkpath(shots);
    f().mtlTabs->setCurrentWidget(f().TabSheet2);
    for (int i = 0; i < f().oncoTabs->count(); ++i) {
      f().oncoTabs->setCurrentIndex(i);
      QApplication::processEvents();
      editor_->grab().save(QDir(shots).filePath(QStringLiteral("stage_editor_onco_case_%1.png").arg(i + 1)));
    }
  }
  EXPECT_EQ(onco_->tblOncoDirections.RecordCount(), directions);
  {
    ui::ScriptedAnswers no({ui::No});
    f().deleteOncoCase->click();
    EXPECT_EQ(rowsWhere("ONCOLOGY.dbf", "ID", id_), 1);
    EXPECT_TRUE(f().deleteOncoCase->isEnabled());
  }
  ui::ScriptedAnswers yes({ui::Yes});
  f().deleteOncoCase->click();
  EXPECT_EQ(yes.texts(), QStringList{S("Вы действительно хотите удалить данные по онкологии?")});
  EXPECT_EQ(rowsWhere("ONCOLOGY.dbf", "ID", id_), 0);
  EXPECT_EQ(rowsWhere("ONCO_DECLINE.dbf", "ID_ONCO", idOnco), 0);
  EXPECT_EQ(rowsWhere("ONCO_DIAGNOSTIC.dbf", "ID_ONCO", idOnco), 0);
  EXPECT_EQ(rowsWhere("ONCO_DIRECTION.dbf", "ID", id_), directions);
  EXPECT_TRUE(f().buttonChangeOnco->isEnabled());
  EXPECT_FALSE(f().deleteOncoCase->isEnabled());
  EXPECT_TRUE(groupsDisabled());
  // "Отмена" of the editor does not bring them back.
  editor_->reject();
  onco_->CancelOncoUpdates();
  EXPECT_EQ(rowsWhere("ONCOLOGY.dbf", "ID", id_), 0);
}

TEST_F(OncoPageWindow, ADirectionAddedOnThePageBelongsToTheCardAndTheStage) {
  // A stage only suspected of cancer has no case; its directions still show.
  onCaseCard(false);
  showWith("D70", 1);
  EXPECT_EQ(f().lblMTLStatus->text(), S("Стоит отметка подозрение на ЗНО"));
  EXPECT_TRUE(f().gbDirections->isEnabled());
  f().Button6->click();
  ds::CachedTable& dir = onco_->tblOncoDirections;
  EXPECT_EQ(dir.State(), ds::DataSetState::Insert);
  EXPECT_EQ(dir.FieldByName("ID")->AsFloat(), id_);
  EXPECT_EQ(dir.FieldByName("NOM_MTL")->AsInteger(), m("NOM_MTL")->AsInteger());
  dir.FieldByName("DIR_TYPE")->SetAsInteger(2);
  f().DBNavigator3->click(ui::DBNavigator::Post);
  EXPECT_EQ(dir.RecordCount(), 1);
  f().Button7->click();
  EXPECT_EQ(rowsWhere("ONCO_DIRECTION.dbf", "ID", id_), 1);
}

}  // namespace
