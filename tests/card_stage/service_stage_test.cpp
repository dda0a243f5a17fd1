// The treatment stage for a service, TfmMTLUSL, on the demo folder: its
// checks on close, the "A1120018" rules, a pending service row posted
// through its rule before the checks, and Cancel keeping written services.
#include "common/Kontrol.h"
#include "stage/MTLUSL.h"
#include "database/DataModul.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/prompt.h"
#include "tools/fixture/FixtureBuilder.h"

#include "ui_MTLUSL.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Builds a QString from a UTF-8 literal, so the Cyrillic texts the checks report can be compared
// exactly.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// Expects ServiceDiagnosisName to keep up to 78 characters on one line and to break a longer name
// after the 78th: 100 characters become 78, a newline, then 22. StagedService ignores surrounding
// spaces but matches only the whole code, so "A11200181" fails. ServiceStageText passes only "1",
// "2" and "3" and turns everything else, including "12" and "", into "".
TEST(ServiceStageRules, NameStagedServiceAndItsStage) {
  const QString longName(100, u'я');
  EXPECT_EQ(ServiceDiagnosisName(S("Острый аппендицит")), S("Острый аппендицит"));
  EXPECT_EQ(ServiceDiagnosisName(QString(78, u'я')), QString(78, u'я'));
  EXPECT_EQ(ServiceDiagnosisName(longName), QString(78, u'я') + "\n" + QString(22, u'я'));
  EXPECT_TRUE(StagedService("A1120018"));
  EXPECT_TRUE(StagedService(" A1120018 "));
  EXPECT_FALSE(StagedService("A11200181"));
  EXPECT_FALSE(StagedService("B01.047.1"));
  for (const char* t : {"1", "2", "3"}) EXPECT_EQ(ServiceStageText(t), t);
  for (const char* t : {"4", "0", "12", "a", ""}) EXPECT_EQ(ServiceStageText(t), "") << t;
}

// Builds the demo folder in a temporary directory and opens it. It then walks the cards until one
// has a stage with VIDMTL 1, leaving both datasets on that card and stage, and only then creates
// the service window.
class ServiceStage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture::buildDataFolder(dir_.path()).ok());
    data_ = std::make_unique<TData>();
    // Messages from the data module go to the platform prompt.
    data_->ShowMessage = [](const QString& m) { ui::ShowMessage(m); };
    Data = data_.get();
    OpenDataFolder(*data_, dir_.path());
    kontr_ = std::make_unique<Tkontr>(*data_);
    // Walks the stages of the current card and returns at the first one with VIDMTL 1, so MTL
    // stays on that stage.
    auto serviceStage = [this] {
      for (data_->MTL.First(); !data_->MTL.Eof(); data_->MTL.Next())
        if (data_->MTL.FieldByName("VIDMTL")->AsInteger() == 1) return true;
      return false;
    };
    bool found = false;
    // When serviceStage succeeds, the condition ends the loop before Next runs, so Stacion stays
    // on the matching card.
    for (data_->Stacion.First(); !data_->Stacion.Eof() && !(found = serviceStage()); data_->Stacion.Next()) {
    }
    ASSERT_TRUE(found);
    window_ = std::make_unique<TfmMTLUSL>(*data_);
  }
  // The window and the results window were built on *data_, so they go first. Data is cleared last
  // so that no global pointer outlives the module.
  void TearDown() override {
    window_.reset();
    kontr_.reset();
    data_.reset();
    Data = nullptr;
  }
  ds::Field* m(const char* n) { return data_->MTL.FieldByName(QString::fromLatin1(n)); }
  ds::Field* s(const char* n) { return data_->MTLUSL.FieldByName(QString::fromLatin1(n)); }
  // Counts through a separate query on the folder, not through the MTLUSL dataset, so only rows
  // already written for this card ID and stage NOM_MTL are counted.
  int storedServices() {
    ds::Query q("count");
    q.DatabaseName = dir_.path();
    q.SetSQL(QStringLiteral("select * from mtlusl where ID=:id and NOM_MTL=:nom"));
    q.ParamByName("id")->SetValue(data_->Stacion.FieldByName("ID")->Value());
    q.ParamByName("nom")->SetValue(m("NOM_MTL")->Value());
    q.Open();
    return q.RecordCount();
  }
  // The zero-delay timer fires once the results window's own event loop runs after the save click.
  // It records the lines shown and presses Button2 when discard is set, otherwise Button1; the
  // cancelling test below shows which of these leaves the editor open.
  void answerResults(bool discard) {
    QTimer::singleShot(0, [this, discard] {
      shown_ = kontr_->Lines();
      (discard ? kontr_->Button2 : kontr_->Button1)->click();
    });
  }

  // Declared first so it is destroyed last, after every object that reads the folder.
  QTemporaryDir dir_;
  std::unique_ptr<TData> data_;
  std::unique_ptr<Tkontr> kontr_;
  std::unique_ptr<TfmMTLUSL> window_;
  // Lines of the results window as captured by answerResults.
  QStringList shown_;
};

// Each case first resets the stage to a state with no findings, breaks one thing, expects exactly
// its lines in order, then cancels the buffer.
TEST_F(ServiceStage, EachCheckAlone) {
  ui::ScriptedAnswers answers;
  window_->show();
  ASSERT_GT(data_->MTLUSL.RecordCount(), 0);
  if (const QString shots = qEnvironmentVariable("HARVEL_SCREENSHOTS"); !shots.isEmpty()) {
    QDir().mkpath(shots);
    window_->grab().save(QDir(shots).filePath("service_stage.png"));
  }
  // The discharge date serves as the stage end, so the end-after-discharge check passes unless a
  // case moves it.
  const QDate out = data_->Stacion.FieldByName("OUT_STAC")->AsDate();
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    QStringList lines;
  };
  // Clearing END gives two lines, because the start is then also reported as later than the
  // missing end.
  const std::vector<Case> cases = {
      {"clean", [] {}, {}},
      {"1 no start", [&] { m("START")->Clear(); }, {S("Не указана дата начала МТЛ")}},
      {"2 no end", [&] { m("END")->Clear(); },
       {S("Не указано дата завершения МТЛ"), S("Дата начала МТЛ превышает дату завершения МТЛ")}},
      {"3 end after discharge", [&] { m("END")->SetAsDate(out.addDays(1)); }, {S("Дата завершения МТЛ превышает дату выписки")}},
      {"4 start after end", [&] { m("START")->SetAsDate(m("END")->AsDate().addDays(1)); },
       {S("Дата начала МТЛ превышает дату завершения МТЛ")}},
      {"5 department", [&] { m("OTDELENIE")->SetAsInteger(0); }, {S("Не указано отделение")}},
      {"6 diagnosis", [&] { m("STAC_DIAG")->SetAsString(""); }, {S("Не указан диагноз")}},
      {"7 bed profile", [&] { m("PROFILE")->SetAsInteger(0); }, {S("Не указан профиль койки")}},
  };
  for (const Case& c : cases) {
    data_->MTL.Edit();
    // Start and end are set again on every pass, and a profile of 0 is replaced, because either
    // would add findings to the clean case.
    m("START")->SetAsDate(data_->Stacion.FieldByName("IN_STAC")->AsDate());
    m("END")->SetAsDate(out);
    if (m("PROFILE")->AsInteger() == 0) m("PROFILE")->SetAsInteger(1);
    c.breakIt();
    // The services must still be present, since an empty service list adds a finding of its own.
    ASSERT_GT(data_->MTLUSL.RecordCount(), 0) << c.what;
    EXPECT_EQ(MtlUslFindings(*data_), c.lines) << c.what;
    // Cancel drops the buffer, so the next case starts from the stored stage.
    data_->MTL.Cancel();
  }
  // 8: a stage without services.
  ASSERT_GT(data_->MTLUSL.RecordCount(), 0);
  while (!data_->MTLUSL.IsEmpty()) data_->MTLUSL.Delete();
  // contains is used because deleting every row may leave other findings beside this one.
  EXPECT_TRUE(MtlUslFindings(*data_).contains(S("Не была добавлена ни одна услуга")));
  window_->form->Button1->click();
}

// With A1120018 the rule shows the stage editor, disables the quantity and forces the quantity to
// 1. Any other code undoes all three.
TEST_F(ServiceStage, StagedServiceTakesOneAndAStage) {
  ui::ScriptedAnswers answers;
  window_->show();
  Ui::fmMTLUSL& f = *window_->form;
  // Showing changes no stored quantity.
  const QByteArray before = [this] {
    QFile file(QDir(dir_.path()).filePath("mtlusl.dbf"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }();
  EXPECT_FALSE(f.EcoStageEh2->isVisible());
  EXPECT_TRUE(f.DBNumberEditEh1->isEnabled());
  data_->MTLUSL.Append();
  s("uslug")->SetAsString("A1120018");
  s("kolvo")->SetAsInteger(5);
  window_->ServiceRule();
  EXPECT_TRUE(f.EcoStageEh2->isVisible());
  EXPECT_FALSE(f.DBNumberEditEh1->isEnabled());
  EXPECT_EQ(s("kolvo")->AsInteger(), 1);
  // The stage of the service: "4" is emptied, "2" stays.
  f.EcoStageEh2->setFocus();
  f.EcoStageEh2->clear();
  // The keys go through the editor's input filter, so the "4" is refused as ServiceStageText
  // refuses it and the field stays empty.
  QTest::keyClicks(f.EcoStageEh2, "4");
  EXPECT_EQ(f.EcoStageEh2->text(), "");
  QTest::keyClicks(f.EcoStageEh2, "2");
  EXPECT_EQ(f.EcoStageEh2->text(), "2");
  // Another service frees the quantity and hides the stage.
  s("uslug")->SetAsString("B01.047.1");
  window_->ServiceRule();
  EXPECT_FALSE(f.EcoStageEh2->isVisible());
  EXPECT_TRUE(f.DBNumberEditEh1->isEnabled());
  // Cancelling the appended row must leave the file byte for byte as it was.
  data_->MTLUSL.Cancel();
  QFile file(QDir(dir_.path()).filePath("mtlusl.dbf"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
  window_->form->Button1->click();
}

// A stored "A1120018" with another quantity: shown as stored, and the
// quantity becomes 1 only when the row is changed.
TEST_F(ServiceStage, AStoredStagedServiceKeepsItsQuantityUntilChanged) {
  ui::ScriptedAnswers answers;
  {
    // Written straight to the file with KOLVO 3 and STAGE 2 before the window shows, so the window
    // reads it as a stored row.
    ds::Query q("add");
    q.DatabaseName = dir_.path();
    q.SetSQL(QStringLiteral("insert into mtlusl (ID, NOM_MTL, DOKAZ, USLUG, KOLVO, STAGE) values (:id, :nom, :d, :u, 3, 2)"));
    q.ParamByName("id")->SetValue(data_->Stacion.FieldByName("ID")->Value());
    q.ParamByName("nom")->SetValue(m("NOM_MTL")->Value());
    q.ParamByName("d")->SetValue(m("END")->AsDate());
    q.ParamByName("u")->SetValue(QStringLiteral("A1120018"));
    q.ExecSQL();
  }
  const QString file = QDir(dir_.path()).filePath("mtlusl.dbf");
  auto bytes = [&file] {
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  };
  const QByteArray before = bytes();
  window_->show();
  Ui::fmMTLUSL& f = *window_->form;
  // Locate leaves the row in Browse. The rule still shows the stage and locks the quantity, but it
  // neither changes 3 nor puts the row into editing.
  ASSERT_TRUE(data_->MTLUSL.Locate("uslug", QStringLiteral("A1120018")));
  window_->ServiceRule();
  EXPECT_TRUE(f.EcoStageEh2->isVisible());
  EXPECT_FALSE(f.DBNumberEditEh1->isEnabled());
  EXPECT_EQ(s("kolvo")->AsInteger(), 3);
  EXPECT_EQ(data_->MTLUSL.State(), ds::DataSetState::Browse);
  EXPECT_EQ(bytes(), before);
  // Changed, it takes 1.
  data_->MTLUSL.Edit();
  window_->ServiceRule();
  EXPECT_EQ(s("kolvo")->AsInteger(), 1);
  data_->MTLUSL.Cancel();
  window_->form->Button1->click();
  EXPECT_EQ(bytes(), before);
}

TEST_F(ServiceStage, SaveWithAPendingServicePostsItThroughItsRule) {
  ui::ScriptedAnswers answers;
  window_->show();
  const int before = storedServices();
  const QDate end = m("END")->AsDate();
  // A refused row keeps the window open with the row.
  data_->MTLUSL.Append();
  s("uslug")->SetAsString("A05.10.06");
  s("dokaz")->SetAsDate(end.addDays(1));
  s("kolvo")->SetAsInteger(1);
  window_->form->Button2->click();
  EXPECT_TRUE(window_->isVisible());
  ASSERT_EQ(answers.texts().size(), 1);
  EXPECT_TRUE(answers.texts()[0].contains(S("Неверная дата оказания услуги")));
  EXPECT_EQ(data_->MTLUSL.State(), ds::DataSetState::Insert);
  // Mended, it is written and the window closes.
  s("dokaz")->SetAsDate(end);
  window_->form->Button2->click();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->result(), QDialog::Accepted);
  EXPECT_EQ(storedServices(), before + 1);
}

// The services of the stage as the file holds them: code and quantity, in order.
QStringList servicesOf(const QString& folder, const QVariant& id, const QVariant& nom) {
  // Reads the file directly and gives entries such as "A05.10.06x2", code then quantity. Sorting
  // makes comparisons independent of row order.
  ds::Query q("rows");
  q.DatabaseName = folder;
  q.SetSQL(QStringLiteral("select * from mtlusl where ID=:id and NOM_MTL=:nom"));
  q.ParamByName("id")->SetValue(id);
  q.ParamByName("nom")->SetValue(nom);
  q.Open();
  QStringList out;
  for (q.First(); !q.Eof(); q.Next())
    out << q.FieldByName("uslug")->AsString().trimmed() + u'x' + q.FieldByName("kolvo")->AsString();
  out.sort();
  return out;
}

// Findings keep the window open; "Отмена" and "Не сохранять внесенные
// изменения" both put the stage's services back as the window found them:
// a service added goes, one deleted or changed comes back as it was.
TEST_F(ServiceStage, FindingsKeepTheWindowAndCancelPutsTheServicesBack) {
  // Runs once for each answer; each pass shows the window again and starts from the folder that
  // the previous pass restored.
  for (const bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "discard" : "cancel");
    ui::ScriptedAnswers answers;
    window_->show();
    const QVariant id = data_->Stacion.FieldByName("ID")->Value(), nom = m("NOM_MTL")->Value();
    const QStringList before = servicesOf(dir_.path(), id, nom);
    ASSERT_FALSE(before.isEmpty());
    // Both the changed and the added row are posted, so they reach the file (checked just below)
    // and cancelling has to undo written rows.
    data_->MTLUSL.First();
    data_->MTLUSL.Edit();
    s("kolvo")->SetAsInteger(s("kolvo")->AsInteger() + 5);
    data_->MTLUSL.Post();
    data_->MTLUSL.Append();
    s("uslug")->SetAsString("A05.10.06");
    s("dokaz")->SetAsDate(m("END")->AsDate());
    s("kolvo")->SetAsInteger(2);
    data_->MTLUSL.Post();
    EXPECT_NE(servicesOf(dir_.path(), id, nom), before);
    data_->MTL.Edit();
    // A department of 0 gives exactly one finding, so the save stops at the results window.
    m("OTDELENIE")->SetAsInteger(0);
    answerResults(discard);
    window_->form->Button2->click();
    EXPECT_EQ(shown_, QStringList{S("Не указано отделение")});
    if (!discard) {
      EXPECT_TRUE(window_->isVisible());
      window_->form->Button1->click();
    }
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(window_->result(), QDialog::Rejected);
    // The stage may still be in Edit, and it is cancelled so the next pass can start editing
    // again.
    if (data_->MTL.Editing()) data_->MTL.Cancel();
    EXPECT_EQ(servicesOf(dir_.path(), id, nom), before);
  }
}

}  // namespace
