// The card editor's page "Медико-техн. лист" on the demo folder, opened from
// the main window with the stage editor made at start: a stage added and
// cancelled disappears, stage 1's payment kind reaches STACION.DBF only with
// the card's save, a service stage is saved with a service row still being
// entered, and a stage is deleted (only the last, after the question, by the
// button, the Delete key or the pop-up item) with its services, leaves and
// oncology case, nothing else. With HARVEL_SCREENSHOTS naming a folder the
// page and the service window are saved there as pictures.
#include "../common/FolderFiles.h"
#include "ui_MTL.h"
#include "ui_MTLUSL.h"
#include "ui_StacStages.h"
#include "ui_Stacion.h"
#include "StacWindowFixture.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/groupedheader.h"
#include "stage/ExtraCriteriaMTL.h"
#include "stage/MTL.h"
#include "stage/MTLUSL.h"
#include "stage/Otpusk.h"

#include <QRadioButton>
#include <QTest>

#include <map>

namespace {

class StagePageTest : public StacWindowTest {
 protected:
  void SetUp() override {
    StacWindowTest::SetUp();
    if (HasFatalFailure()) return;
    leaveDialog_ = std::make_unique<TAdd_Otpusk>(main_.get());
    criteria_ = std::make_unique<TFormExtraCriteriaMTL>(*data_, main_.get());
    editor_ = std::make_unique<TF_MTL>(*data_, main_.get());
    ASSERT_EQ(F_MTL, editor_.get());
  }
  void TearDown() override {
    editor_.reset();
    criteria_.reset();
    leaveDialog_.reset();
    StacWindowTest::TearDown();
  }

  // The card editor on the first card of a type of stay that satisfies wanted,
  // its stage page current.
  TStac* openOn(int typeOfStay, const std::function<bool()>& wanted) {
    TStac* stac = open();
    if (!stac) return nullptr;
    this->typeOfStay(typeOfStay);
    if (!reach(stac, wanted)) return nullptr;
    stac->form->PageControl1->setCurrentWidget(stac->Page(7));
    return stac;
  }
  ds::Field* m(const char* n) { return data_->MTL.FieldByName(QString::fromLatin1(n)); }
  QByteArray bytes(const char* file) {
    QFile f(dbf::resolvePath(QString::fromLatin1(file), folder_));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file;
    return f.readAll();
  }
  std::map<QString, QByteArray> files() { return harveltest::filesOf(folder_); }
  QStringList changed(const std::map<QString, QByteArray>& before) {
    return harveltest::changedFiles(folder_, before);
  }
  // Runs once the next modal window is up.
  static void whenModal(std::function<void(QWidget*)> act) {
    QTimer::singleShot(0, [act] { act(QApplication::activeModalWidget()); });
  }
  // The stage in a state that the editor's check and the stage's save pass
  // (a round-the-clock stage of the card's own dates).
  void cleanStage() {
    if (data_->MTL.State() == ds::DataSetState::Browse) data_->MTL.Edit();
    m("KOD_MES")->SetAsString("30101");
    m("STAC_DIAG")->SetAsString("I10");
    for (const char* n : {"MES_ACC1", "MES_ACC2", "MES_ACC3"}) m(n)->SetAsString("");
    for (const char* n : {"KURACIA", "STAN_OBSL", "STAN_LECEN", "KACH_MES", "RES_LECHEN", "ISHOD_LECE"})
      m(n)->SetAsInteger(1);
    for (const char* n : {"INTENSIV", "INTERRUPT", "REANIM", "APPEND", "APP_KD"}) m(n)->SetAsInteger(0);
    if (!m("END")->AsDate().isValid() || m("END")->AsDate() > f("OUT_STAC")->AsDate())
      m("END")->SetAsDate(f("OUT_STAC")->AsDate());
    if (m("PROFILE")->AsInteger() <= 0) m("PROFILE")->SetAsInteger(1);
    m("VR_FIO")->SetAsString(S("Петров"));
    m("VR_SPEC")->SetAsString("27");
  }

  std::unique_ptr<TAdd_Otpusk> leaveDialog_;
  std::unique_ptr<TFormExtraCriteriaMTL> criteria_;
  std::unique_ptr<TF_MTL> editor_;
};

TEST_F(StagePageTest, TheGridAndItsButtons) {
  ui::ScriptedAnswers answers;
  TStac* stac = openOn(1, [this] { return !data_->MTL.IsEmpty(); });
  ASSERT_TRUE(stac);
  Ui::StacStages& p = *stac->page7;
  EXPECT_TRUE(p.DBGridEh1->isVisible());
  EXPECT_TRUE(p.MTLDel->isEnabled());
  EXPECT_TRUE(p.MTLChange->isEnabled());
  EXPECT_FALSE(p.btMtlUsl->isEnabled());
  EXPECT_EQ(p.MTLAdd->text(), S("Добавить МТЛ"));
  EXPECT_EQ(p.MTLDel->text(), S("Удалить МТЛ"));
  EXPECT_EQ(p.MTLChange->text(), S("Изменить МТЛ"));
  EXPECT_EQ(p.btMtlUsl->text(), S("Добавить МТЛ на услугу"));
  EXPECT_EQ(stac->N10->text(), S("Удалить МТЛ"));
  // "Медико- технологический лист" over "с" and "по".
  ASSERT_TRUE(p.DBGridEh1->groupedHeader());
  const auto cells = p.DBGridEh1->groupedHeader()->cells();
  auto cellAt = [&cells](int level, int column) -> const ui::TitleCell* {
    for (const auto& c : cells)
      if (c.level == level && c.column == column) return &c;
    return nullptr;
  };
  ASSERT_TRUE(cellAt(0, 0));
  EXPECT_EQ(cellAt(0, 0)->text, S("Медико- технологический лист"));
  EXPECT_EQ(cellAt(0, 0)->columns, 2);
  ASSERT_TRUE(cellAt(1, 0) && cellAt(1, 1));
  EXPECT_EQ(cellAt(1, 0)->text, S("с"));
  EXPECT_EQ(cellAt(1, 1)->text, S("по"));
  ASSERT_TRUE(cellAt(0, 9));
  EXPECT_EQ(cellAt(0, 9)->text, S("Закончен ность случая"));
  EXPECT_EQ(cellAt(0, 9)->levels, 2);
  EXPECT_EQ(p.DBGridEh1->selectionBehavior(), QAbstractItemView::SelectRows);
  // Enter in the grid changes the current stage.
  const QVariant nom = m("NOM_MTL")->Value();
  QVariant shownNom;
  whenModal([&](QWidget* w) {
    if (w == editor_.get()) shownNom = m("NOM_MTL")->Value();
    if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
  });
  p.DBGridEh1->setFocus();
  QTest::keyClick(p.DBGridEh1, Qt::Key_Return);
  EXPECT_EQ(shownNom, nom);
  EXPECT_EQ(data_->MTL.State(), ds::DataSetState::Browse);

  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
}

// Insert adds a stage starting where the last one ended, numbered next; the
// editor's "Отмена" takes the new row away and writes nothing.
TEST_F(StagePageTest, AddedStageCancelledIsGone) {
  ui::ScriptedAnswers answers;
  TStac* stac = openOn(1, [this] { return !data_->MTL.IsEmpty(); });
  ASSERT_TRUE(stac);
  const int stages = data_->MTL.RecordCount();
  data_->MTL.Last();
  const QDate lastEnd = m("END")->AsDate();
  const auto before = files();
  QVariant start, number;
  bool shown = false;
  whenModal([&](QWidget* w) {
    shown = w == editor_.get();
    start = m("START")->Value();
    number = m("NOM_MTL")->Value();
    EXPECT_EQ(data_->MTL.State(), ds::DataSetState::Insert);
    // An oncology case entered for the new stage.
    ds::CachedTable& cases = DM_ONCO->tblOncology;
    cases.Append();
    cases.FieldByName("ID")->SetValue(f("ID")->Value());
    cases.FieldByName("NOM_MTL")->SetValue(number);
    cases.FieldByName("ID_ONCO")->SetAsInteger(990);
    cases.Post();
    EXPECT_TRUE(cases.UpdatesPending());
    editor_->form->Button2->click();
  });
  stac->page7->DBGridEh1->setFocus();
  QTest::keyClick(stac->page7->DBGridEh1, Qt::Key_Insert);
  EXPECT_TRUE(shown);
  EXPECT_EQ(start.toDate(), lastEnd);
  EXPECT_EQ(number.toInt(), stages + 1);
  EXPECT_EQ(data_->MTL.State(), ds::DataSetState::Browse);
  EXPECT_EQ(data_->MTL.RecordCount(), stages);
  // Nothing is left to save: "Сохранить" is off as before the stage.
  EXPECT_FALSE(stac->form->bSave->isEnabled());
  // A stage changed and cancelled the same.
  whenModal([&](QWidget*) {
    data_->MTL.Edit();
    m("KURACIA")->SetAsInteger(m("KURACIA")->AsInteger() == 1 ? 2 : 1);
    EXPECT_TRUE(stac->form->bSave->isEnabled());
    editor_->form->Button2->click();
  });
  stac->page7->MTLChange->click();
  EXPECT_FALSE(stac->form->bSave->isEnabled());
  EXPECT_FALSE(DM_ONCO->tblOncology.UpdatesPending());
  EXPECT_EQ(changed(before), QStringList());

  // The first stage of a card starts on the admission date: a card whose
  // only stage is deleted gets one.
  ASSERT_TRUE(reach(stac, [this] { return data_->MTL.RecordCount() == 1; }));
  stac->form->PageControl1->setCurrentWidget(stac->Page(7));
  answers.push(ui::Yes);
  stac->page7->MTLDel->click();
  ASSERT_TRUE(data_->MTL.IsEmpty());
  EXPECT_FALSE(stac->page7->DBGridEh1->isVisible());
  EXPECT_FALSE(stac->page7->MTLChange->isEnabled());
  EXPECT_FALSE(stac->page7->MTLDel->isEnabled());
  {
    whenModal([&](QWidget*) {
      start = m("START")->Value();
      number = m("NOM_MTL")->Value();
      editor_->form->Button2->click();
    });
    stac->page7->MTLAdd->click();
    EXPECT_EQ(start.toDate(), f("IN_STAC")->AsDate());
    EXPECT_EQ(number.toInt(), 1);
    EXPECT_TRUE(data_->MTL.IsEmpty());
    EXPECT_FALSE(stac->page7->DBGridEh1->isVisible());
    EXPECT_FALSE(stac->page7->MTLChange->isEnabled());
  }
  EXPECT_EQ(answers.texts(), QStringList{S(" Вы действительно хотите удалить текущий Медико-технологический лист? ")});
}

// OK on stage 1 with another payment kind: the stage is written, the card
// takes the kind in its buffer, and STACION.DBF changes only with the card's
// save.
TEST_F(StagePageTest, FirstStagesPaymentKindWaitsForTheCardsSave) {
  ui::ScriptedAnswers answers;
  TStac* stac = openOn(1, [this] {
    return !data_->MTL.IsEmpty() && data_->MTL.FieldByName("VIDMTL")->AsInteger() == 0 &&
           f("OUT_STAC")->AsDate().isValid() && f("OPLAT")->AsInteger() == 1;
  });
  ASSERT_TRUE(stac);
  ASSERT_TRUE(data_->MTL.Locate("NOM_MTL", 1));
  const double id = cardId();
  const QByteArray card = bytes("STACION.DBF"), stagesFile = bytes("MTL.DBF");
  bool accepted = false;
  whenModal([&](QWidget*) {
    cleanStage();
    const QList<QRadioButton*> kinds = editor_->form->DBRadioGroup3->findChildren<QRadioButton*>();
    EXPECT_EQ(kinds.size(), 7);
    if (kinds.size() > 1) kinds[1]->click();  // "Бюджет"
    editor_->form->Button1->click();
    accepted = !editor_->isVisible();
    if (!accepted) editor_->form->Button2->click();
  });
  stac->page7->MTLChange->click();
  ASSERT_TRUE(accepted) << answers.texts().join('|').toStdString();
  EXPECT_EQ(data_->MTL.State(), ds::DataSetState::Browse);
  EXPECT_NE(bytes("MTL.DBF"), stagesFile);
  EXPECT_EQ(fileValue(folder_, "MTL.DBF", id, "OPLAT"), "2");
  // The card has the kind, not yet its file.
  EXPECT_EQ(f("OPLAT")->AsInteger(), 2);
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Edit);
  EXPECT_TRUE(stac->form->bSave->isEnabled());
  EXPECT_EQ(bytes("STACION.DBF"), card);
  ASSERT_TRUE(mend()) << mendFindings_.join(u'|').toStdString();
  stac->SaveChanges();
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "OPLAT"), "2");
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();

  // Stage 2 of a card never touches the card's kind.
  if (reach(stac, [this] { return data_->MTL.RecordCount() >= 2 && f("OUT_STAC")->AsDate().isValid(); })) {
    stac->form->PageControl1->setCurrentWidget(stac->Page(7));
    ASSERT_TRUE(data_->MTL.Locate("NOM_MTL", 2));
    const QVariant kind = f("OPLAT")->Value();
    whenModal([&](QWidget*) {
      cleanStage();
      editor_->form->DBRadioGroup3->findChildren<QRadioButton*>().value(2)->click();
      editor_->form->Button1->click();
      if (editor_->isVisible()) editor_->form->Button2->click();
    });
    stac->page7->MTLChange->click();
    EXPECT_EQ(m("OPLAT")->AsInteger(), 3);
    EXPECT_EQ(f("OPLAT")->Value(), kind);
  }
}

// A stage for a service opens in its own window; "Сохранить" with a service
// row still being entered writes the row through its rule, then the stage.
TEST_F(StagePageTest, ServiceStageSavedWithAServiceRowBeingEntered) {
  ui::ScriptedAnswers answers;
  auto serviceStage = [this] {
    for (data_->MTL.First(); !data_->MTL.Eof(); data_->MTL.Next())
      if (m("VIDMTL")->AsInteger() == 1) return true;
    return false;
  };
  TStac* stac = openOn(2, serviceStage);
  ASSERT_TRUE(stac);
  ASSERT_TRUE(serviceStage());
  stac->page7->DBGridEh1->selectRow(data_->MTL.RecNo() - 1);
  EXPECT_EQ(stac->page7->lbMTLUSL->text(), S("Да"));
  const double id = cardId();
  const QVariant nom = m("NOM_MTL")->Value();
  auto stored = [&] {
    ds::Query q("services");
    q.DatabaseName = folder_;
    q.SetSQL(QStringLiteral("select * from mtlusl where ID=:id and NOM_MTL=:nom"));
    q.ParamByName("id")->SetValue(id);
    q.ParamByName("nom")->SetValue(nom);
    q.Open();
    return q.RecordCount();
  };
  const int before = stored();
  const QString shots = qEnvironmentVariable("HARVEL_SCREENSHOTS");
  if (!shots.isEmpty()) {
    QDir().mkpath(shots);
    for (int k = 0; k < 5; ++k) QApplication::processEvents();
    main_->grab().save(QDir(shots).filePath(QStringLiteral("stage_page.png")));
  }
  QPointer<TfmMTLUSL> window;
  bool closed = false;
  whenModal([&](QWidget* w) {
    window = qobject_cast<TfmMTLUSL*>(w);
    if (!window) {
      ADD_FAILURE() << "no service window";
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      return;
    }
    EXPECT_EQ(window->windowTitle(), S("Медико-технологический лист на услугу"));
    EXPECT_EQ(window->parent(), stac);
    data_->MTL.Edit();
    m("OTDELENIE")->SetValue(m("OTDELENIE")->AsInteger() ? m("OTDELENIE")->Value() : QVariant(1));
    if (m("PROFILE")->AsInteger() == 0) m("PROFILE")->SetAsInteger(1);
    m("END")->SetAsDate(f("OUT_STAC")->AsDate());
    window->form->DBNavigator1->button(ui::DBNavigator::Insert)->click();
    EXPECT_EQ(data_->MTLUSL.State(), ds::DataSetState::Insert);
    data_->MTLUSL.FieldByName("uslug")->SetAsString("A09.05.03");
    data_->MTLUSL.FieldByName("dokaz")->SetAsDate(m("END")->AsDate());
    data_->MTLUSL.FieldByName("kolvo")->SetAsInteger(2);
    if (!shots.isEmpty()) window->grab().save(QDir(shots).filePath(QStringLiteral("service_stage_window.png")));
    window->form->Button2->click();
    closed = !window->isVisible();
    if (!closed) window->form->Button1->click();
  });
  stac->page7->MTLChange->click();
  EXPECT_TRUE(closed) << answers.texts().join('|').toStdString();
  // The window was made for this use and is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(stored(), before + 1);
  EXPECT_EQ(data_->MTL.State(), ds::DataSetState::Browse);
  EXPECT_EQ(fileValue(folder_, "MTL.DBF", id, "ID"), QString::number(qint64(id)));
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
}

// --- Deleting a stage ---------------------------------------------------------

enum class Way { Button, Key, Popup };
struct DeleteCase {
  bool last;
  Way way;
  ui::Button answer;
};
std::string caseName(const ::testing::TestParamInfo<DeleteCase>& i) {
  const char* ways[] = {"Button", "Key", "Popup"};
  return std::string(i.param.last ? "Last" : "NotLast") + ways[int(i.param.way)] +
         (i.param.answer == ui::Yes ? "Yes" : "No");
}

class StageDelete : public StagePageTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(StageDelete, OnlyTheLastStageAfterTheQuestionWithEverythingOfIt) {
  const DeleteCase& k = GetParam();
  ui::ScriptedAnswers answers({k.answer});
  TStac* stac = openOn(1, [this] { return data_->MTL.RecordCount() == 2; });
  ASSERT_TRUE(stac);
  const QVariant id = f("ID")->Value();
  // Each stage of the card gets a service, a leave, an oncology case with a
  // refusal and a diagnostic under it, and a direction.
  auto exec = [&](const char* sql, int stage, int onco = 0) {
    ds::Query q("add");
    q.DatabaseName = folder_;
    q.SetSQL(QString::fromLatin1(sql));
    if (q.FindParam("id")) q.ParamByName("id")->SetValue(id);
    if (q.FindParam("nom")) q.ParamByName("nom")->SetValue(stage);
    if (q.FindParam("onco")) q.ParamByName("onco")->SetValue(onco);
    q.ExecSQL();
  };
  for (int stage : {1, 2}) {
    const int onco = 900 + stage;
    exec("insert into mtlusl (ID, NOM_MTL) values (:id, :nom)", stage);
    exec("insert into otpusk (ID, NOM_MTL) values (:id, :nom)", stage);
    exec("insert into ONCOLOGY (ID, NOM_MTL, ID_ONCO) values (:id, :nom, :onco)", stage, onco);
    exec("insert into ONCO_DECLINE (ID_ONCO) values (:onco)", stage, onco);
    exec("insert into ONCO_DIAGNOSTIC (ID_ONCO) values (:onco)", stage, onco);
    exec("insert into ONCO_DIRECTION (ID, NOM_MTL) values (:id, :nom)", stage);
  }
  if (DM_ONCO) DM_ONCO->CancelOncoUpdates();
  // The stage numbers left in each table, for this card.
  auto left = [&](const char* table, const char* field = "NOM_MTL") {
    ds::Query q("left");
    q.DatabaseName = folder_;
    const bool byCard = QByteArray(field) == "NOM_MTL";
    q.SetSQL(byCard ? QStringLiteral("select NOM_MTL from %1 where ID=:id").arg(QString::fromLatin1(table))
                    : QStringLiteral("select ID_ONCO from %1 where ID_ONCO >= 901 and ID_ONCO <= 902")
                          .arg(QString::fromLatin1(table)));
    if (byCard) q.ParamByName("id")->SetValue(id);
    q.Open();
    QList<int> out;
    for (q.First(); !q.Eof(); q.Next()) out << int(q.Fields(0)->AsInteger()) % 900;
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto before = files();

  ASSERT_TRUE(data_->MTL.Locate("NOM_MTL", k.last ? 2 : 1));
  switch (k.way) {
    case Way::Button: stac->page7->MTLDel->click(); break;
    case Way::Key:
      stac->page7->DBGridEh1->setFocus();
      QTest::keyClick(stac->page7->DBGridEh1, Qt::Key_Delete);
      break;
    case Way::Popup: stac->N10->trigger(); break;
  }

  if (!k.last) {
    EXPECT_EQ(answers.texts(), QStringList{S("Удаление непоследнего МТЛ невозможно!")});
  } else {
    ASSERT_EQ(answers.texts().size(), 1);
    EXPECT_EQ(answers.texts()[0], S(" Вы действительно хотите удалить текущий Медико-технологический лист? "));
    EXPECT_EQ(answers.shown()[0].icon, ui::Icon::Warning);
  }
  if (!k.last || k.answer != ui::Yes) {
    EXPECT_EQ(data_->MTL.RecordCount(), 2);
    EXPECT_EQ(changed(before), QStringList());
    return;
  }
  EXPECT_EQ(data_->MTL.RecordCount(), 1);
  EXPECT_EQ(left("MTL"), QList<int>{1});
  for (const char* t : {"mtlusl", "otpusk", "ONCOLOGY", "ONCO_DIRECTION"}) EXPECT_EQ(left(t), QList<int>{1}) << t;
  for (const char* t : {"ONCO_DECLINE", "ONCO_DIAGNOSTIC"}) EXPECT_EQ(left(t, "ID_ONCO"), QList<int>{1}) << t;
  // The oncology tables show what the files hold.
  EXPECT_FALSE(DM_ONCO->tblOncology.Locate("ID_ONCO", 902));
  // Nothing of other cards changed: the files that changed are those tables.
  QStringList written = changed(before);
  written.sort(Qt::CaseInsensitive);
  for (const QString& name : written)
    EXPECT_TRUE(QStringList({"mtl", "mtlusl", "otpusk", "oncology", "onco_decline", "onco_diagnostic", "onco_direction"})
                    .contains(QFileInfo(name).completeBaseName().toLower()))
        << name.toStdString();
  EXPECT_TRUE(stac->page7->DBGridEh1->isVisible());
  EXPECT_TRUE(stac->page7->MTLDel->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StageDelete,
    ::testing::Values(DeleteCase{true, Way::Button, ui::Yes}, DeleteCase{true, Way::Button, ui::No},
                      DeleteCase{true, Way::Key, ui::Yes}, DeleteCase{true, Way::Key, ui::No},
                      DeleteCase{true, Way::Popup, ui::Yes}, DeleteCase{true, Way::Popup, ui::No},
                      DeleteCase{false, Way::Button, ui::Yes}, DeleteCase{false, Way::Button, ui::No},
                      DeleteCase{false, Way::Key, ui::Yes}, DeleteCase{false, Way::Key, ui::No},
                      DeleteCase{false, Way::Popup, ui::Yes}, DeleteCase{false, Way::Popup, ui::No}),
    caseName);

}  // namespace
