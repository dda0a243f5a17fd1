// The treatment-stage editor on the demo folder, shown as the card editor
// shows it (the stage table on a stage of the current card): Cancel and a
// check with findings write nothing, a clean save writes exactly the stage's
// leaves, a failed leave rewrite keeps the stored leaves and the window, and
// the handlers of the main page. With HARVEL_SCREENSHOTS naming a folder the
// main page is saved there as a picture.
#include "../common/FolderFiles.h"
#include "../dbf/fail_one_write.h"
#include "stage/ExtraCriteriaMTL.h"
#include "common/Kontrol.h"
#include "stage/MTL.h"
#include "stage/MTLRules.h"
#include "stage/Otpusk.h"
#include "database/DataModul.h"
#include "database/uDM_ONCO.h"
#include "platform/dbf/paths.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/prompt.h"
#include "tools/fixture/FixtureBuilder.h"

#include "ui_ExtraCriteriaMTL.h"
#include "ui_MTL.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

class StageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path();
    ASSERT_TRUE(fixture::buildDataFolder(folder_).ok());
    // Installed before the folder opens, so that otpusk.dbf goes through it.
    failing_ = std::make_unique<dbftest::FailOneWrite>("otpusk.dbf");
    data_ = std::make_unique<TData>();
    data_->ShowMessage = [](const QString& m) { ui::ShowMessage(m); };
    onco_ = std::make_unique<TDM_ONCO>();
    Data = data_.get();
    DM_ONCO = onco_.get();
    OpenDataFolder(*data_, folder_, onco_.get());
    kontr_ = std::make_unique<Tkontr>(*data_);
    leaveDialog_ = std::make_unique<TAdd_Otpusk>();
    criteria_ = std::make_unique<TFormExtraCriteriaMTL>(*data_);
    editor_ = std::make_unique<TF_MTL>(*data_);
    // The stage of the demo folder that has a leave.
    ASSERT_TRUE(data_->tOtpusk.Active() && !data_->tOtpusk.IsEmpty());
    data_->tOtpusk.First();
    id_ = data_->tOtpusk.FieldByName("ID")->Value();
    nom_ = data_->tOtpusk.FieldByName("NOM_MTL")->Value();
    ASSERT_TRUE(data_->Stacion.Locate("ID", id_));
    ASSERT_TRUE(data_->MTL.Locate("NOM_MTL", nom_));
  }
  void TearDown() override {
    editor_.reset();
    criteria_.reset();
    leaveDialog_.reset();
    kontr_.reset();
    onco_.reset();
    data_.reset();
    failing_.reset();
    Data = nullptr;
    DM_ONCO = nullptr;
  }

  ds::Field* m(const char* n) { return data_->MTL.FieldByName(QString::fromLatin1(n)); }
  ds::Field* c(const char* n) { return data_->Stacion.FieldByName(QString::fromLatin1(n)); }
  Ui::F_MTL& f() { return *editor_->form; }
  QByteArray fileBytes(const char* name) {
    QFile file(dbf::resolvePath(QString::fromLatin1(name), folder_));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
  }

  // Every file of the data folder, by name.
  std::map<QString, QByteArray> files() { return harveltest::filesOf(folder_); }
  QStringList changed(const std::map<QString, QByteArray>& before) {
    return harveltest::changedFiles(folder_, before);
  }
  std::vector<Leave> stored() {
    ds::Query q("check");
    return StoredStageLeaves(q, folder_, id_, nom_);
  }
  int otherLeaves() {
    ds::Query q("others");
    q.DatabaseName = folder_;
    q.SetSQL(QStringLiteral("select * from otpusk where not (ID=:id and NOM_MTL=:nom)"));
    q.ParamByName("id")->SetValue(id_);
    q.ParamByName("nom")->SetValue(nom_);
    q.Open();
    return q.RecordCount();
  }

  // The stage in a state that passes the check (buffer only).
  void cleanStage() {
    if (data_->MTL.State() == ds::DataSetState::Browse) data_->MTL.Edit();
    m("KOD_MES")->SetAsString("30101");
    m("STAC_DIAG")->SetAsString("I10");
    for (const char* n : {"KURACIA", "STAN_OBSL", "STAN_LECEN", "KACH_MES", "RES_LECHEN", "ISHOD_LECE"}) m(n)->SetAsInteger(1);
    for (const char* n : {"INTENSIV", "INTERRUPT", "REANIM", "APPEND", "APP_KD"}) m(n)->SetAsInteger(0);
    m("END")->SetAsDate(c("OUT_STAC")->AsDate());
    if (m("PROFILE")->AsInteger() <= 0) m("PROFILE")->SetAsInteger(1);
    m("VR_FIO")->SetAsString(S("Петров"));
    m("VR_SPEC")->SetAsString("27");
  }

  // Adds a leave through the dialog with these dates (none: as offered).
  void addLeave(std::optional<Leave> leave = {}) {
    QTimer::singleShot(0, [this, leave] {
      if (leave) {
        leaveDialog_->DateTimePicker1->setDate(leave->nach);
        leaveDialog_->DateTimePicker2->setDate(leave->kon);
      }
      offered_ = {leaveDialog_->DateTimePicker1->minimumDate(), leaveDialog_->DateTimePicker2->maximumDate()};
      leaveDialog_->OKBtn->click();
    });
    f().SpeedButton1->click();
  }
  // Answers the results window with one of its buttons once it shows.
  void answerResults(bool discard) {
    QTimer::singleShot(0, [this, discard] {
      shownLines_ = kontr_->Lines();
      (discard ? kontr_->Button2 : kontr_->Button1)->click();
    });
  }

  QTemporaryDir dir_;
  QString folder_;
  std::unique_ptr<dbftest::FailOneWrite> failing_;
  std::unique_ptr<TData> data_;
  std::unique_ptr<TDM_ONCO> onco_;
  std::unique_ptr<Tkontr> kontr_;
  std::unique_ptr<TAdd_Otpusk> leaveDialog_;
  std::unique_ptr<TFormExtraCriteriaMTL> criteria_;
  std::unique_ptr<TF_MTL> editor_;
  QVariant id_, nom_;
  Leave offered_;
  QStringList shownLines_;
};

TEST_F(StageWindow, OpensOnTheStage) {
  ui::ScriptedAnswers answers;
  editor_->show();
  EXPECT_TRUE(MtlFormShown);
  EXPECT_EQ(editor_->windowTitle(), S("Медико-технологический лист"));
  EXPECT_EQ(f().mtlTabs->count(), 2);
  EXPECT_EQ(f().mtlTabs->tabText(0), S("Основное"));
  EXPECT_EQ(f().mtlTabs->tabText(1), S("Случай с ЗНО"));
  EXPECT_EQ(f().mtlTabs->currentIndex(), 0);
  EXPECT_EQ(f().FIO->text(), c("FAMILY")->AsString().trimmed() + " " + c("NAME")->AsString().trimmed() + " " +
                                 c("FATHER")->AsString().trimmed());
  EXPECT_EQ(f().DBEdit1->text(), m("KOD_MES")->AsString());
  EXPECT_FALSE(f().Label8->text().isEmpty());
  // The stored leave, the buttons that follow it and the stage's end.
  EXPECT_EQ(data_->otpusk.RecordCount(), int(stored().size()));
  EXPECT_TRUE(f().SpeedButton3->isEnabled());
  EXPECT_TRUE(f().SpeedButton1->isEnabled());
  // Discharged in 2024: intensive care is a number of days.
  EXPECT_EQ(f().LabelIntensiv->text(), S("Количество дней интенсивной терапии"));
  EXPECT_FALSE(f().DBEdit9->isReadOnly());
  EXPECT_TRUE(f().DBEdit7->isReadOnly());
  // Round-the-clock care paid by the fund.
  EXPECT_EQ(m("VID_POM")->AsInteger(), m("OPLAT")->AsInteger() == 6 ? 32 : 31);
  EXPECT_FALSE(f().cbDopFond->isVisible());
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();

  if (const QString shots = qEnvironmentVariable("HARVEL_SCREENSHOTS"); !shots.isEmpty()) {
    QDir().mkpath(shots);
    editor_->grab().save(QDir(shots).filePath("stage_editor_main.png"));
    criteria_->show();
    criteria_->Button1->click();
    criteria_->OpenTherapies();
    criteria_->grab().save(QDir(shots).filePath("stage_extra_criteria.png"));
    criteria_->reject();
    leaveDialog_->SetBounds({QDate(2024, 3, 1), QDate(2024, 3, 15)});
    leaveDialog_->show();
    leaveDialog_->grab().save(QDir(shots).filePath("stage_leave_dialog.png"));
    leaveDialog_->reject();
  }
  f().Button2->click();
  EXPECT_FALSE(MtlFormShown);
}

TEST_F(StageWindow, CancelWritesNothing) {
  ui::ScriptedAnswers answers;
  const auto before = files();
  editor_->show();
  addLeave();
  ASSERT_EQ(data_->otpusk.RecordCount(), int(stored().size()) + 1);
  QTest::keyClick(f().DBEdit7, Qt::Key_3);
  EXPECT_EQ(m("KURACIA")->AsInteger(), 3);
  f().Button2->click();
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_EQ(editor_->result(), QDialog::Rejected);
  EXPECT_FALSE(MtlFormShown);
  // The card editor cancels the stage; nothing reached a file.
  data_->MTL.Cancel();
  EXPECT_EQ(changed(before), QStringList());
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
}

TEST_F(StageWindow, FindingsWriteNothingAndKeepTheWindow) {
  ui::ScriptedAnswers answers;
  const auto before = files();
  editor_->show();
  cleanStage();
  addLeave();
  // An oncology case entered on the stage waits in its cache too.
  ds::CachedTable& cases = onco_->tblOncology;
  cases.Append();
  cases.FieldByName("ID")->SetValue(id_);
  cases.FieldByName("NOM_MTL")->SetValue(nom_);
  cases.FieldByName("ID_ONCO")->SetAsInteger(990);
  cases.Post();
  ASSERT_TRUE(cases.UpdatesPending());
  m("KURACIA")->SetAsInteger(0);
  m("KOD_MES")->SetAsString("30101");
  answerResults(false);
  f().Button1->click();
  EXPECT_TRUE(shownLines_.contains(S("Не указана категория сложности курации"))) << shownLines_.join('|').toStdString();
  EXPECT_TRUE(editor_->isVisible());
  EXPECT_TRUE(MtlFormShown);
  // The leave added stays in the window, and no file changed.
  EXPECT_EQ(data_->otpusk.RecordCount(), int(stored().size()) + 1);
  EXPECT_EQ(changed(before), QStringList());
  // "Не сохранять внесенные изменения" closes the window as "Отмена".
  answerResults(true);
  f().Button1->click();
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_EQ(editor_->result(), QDialog::Rejected);
  EXPECT_TRUE(cases.UpdatesPending());
  // The card editor drops the stage and the oncology changes.
  data_->MTL.Cancel();
  onco_->CancelOncoUpdates();
  EXPECT_EQ(changed(before), QStringList());
}

TEST_F(StageWindow, CleanSaveWritesExactlyTheStageLeaves) {
  ui::ScriptedAnswers answers;
  const auto before = files();
  const std::vector<Leave> old = stored();
  const int others = otherLeaves();
  ASSERT_FALSE(old.empty());
  editor_->show();
  cleanStage();
  addLeave();
  // Offered from the end of the last leave to the stage's end.
  EXPECT_EQ(offered_.nach, old.back().kon);
  EXPECT_EQ(offered_.kon, m("END")->AsDate());
  const Leave added = LeavesOf(data_->otpusk).back();
  f().Button1->click();
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_EQ(editor_->result(), QDialog::Accepted);
  std::vector<Leave> expected = old;
  expected.push_back(added);
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(otherLeaves(), others);
  // The stage and the card are the card editor's to post.
  QStringList written = changed(before);
  written.removeAll("Otpusk.dbf");
  written.removeAll("Otpusk.mdx");
  EXPECT_EQ(written, QStringList());
  EXPECT_EQ(data_->MTL.State(), ds::DataSetState::Edit);
}

TEST_F(StageWindow, DeletedLeavesGoAtACleanSave) {
  ui::ScriptedAnswers answers({ui::Yes});
  editor_->show();
  cleanStage();
  f().SpeedButton3->click();
  EXPECT_EQ(data_->otpusk.RecordCount(), 0);
  EXPECT_FALSE(f().SpeedButton3->isEnabled());
  EXPECT_EQ(answers.texts(), QStringList{S("Удалить информация о ПОСЛЕДНЕМ лечебном отпуске?")});
  f().Button1->click();
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_TRUE(stored().empty());
}

TEST_F(StageWindow, AFailedLeaveRewriteKeepsTheStoredLeaves) {
  ui::ScriptedAnswers answers;
  const std::vector<Leave> old = stored();
  editor_->show();
  cleanStage();
  addLeave();
  dbftest::FailOneWrite::armed = true;
  f().Button1->click();
  EXPECT_FALSE(dbftest::FailOneWrite::armed);
  ASSERT_EQ(answers.texts().size(), 1);
  EXPECT_TRUE(answers.texts()[0].contains("otpusk.dbf")) << answers.texts()[0].toStdString();
  EXPECT_TRUE(answers.texts()[0].contains(S("сохранены как были"))) << answers.texts()[0].toStdString();
  EXPECT_TRUE(editor_->isVisible());
  EXPECT_EQ(stored(), old);
  // Pressed again once the disk is well, the leaves are written.
  const std::vector<Leave> now = LeavesOf(data_->otpusk);
  f().Button1->click();
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_EQ(stored(), now);
}

TEST_F(StageWindow, PaymentKindSetsTheKindOfCare) {
  ui::ScriptedAnswers answers;
  editor_->show();
  const QList<QRadioButton*> kinds = f().DBRadioGroup3->findChildren<QRadioButton*>();
  ASSERT_EQ(kinds.size(), 7);
  kinds[5]->click();  // "ВМП"
  EXPECT_EQ(m("OPLAT")->AsInteger(), 6);
  EXPECT_EQ(m("VID_POM")->AsInteger(), 32);
  EXPECT_TRUE(f().DBEdit19->isEnabled());
  EXPECT_TRUE(f().editVmpTalon->isEnabled());
  m("VMP_MET")->SetAsInteger(0);
  kinds[0]->click();  // "ОМС"
  EXPECT_EQ(m("VID_POM")->AsInteger(), 31);
  EXPECT_TRUE(m("VMP_MET")->IsNull());
  EXPECT_FALSE(f().DBEdit19->isEnabled());
  // The card's coupon is shown as stored.
  EXPECT_FALSE(f().editVmpTalon->isEnabled());
  EXPECT_EQ(f().editVmpTalon->text(), c("TAL_NUM")->AsString());
  kinds[6]->click();  // "Реабилитация"
  EXPECT_EQ(m("VID_POM")->AsInteger(), 5);
  f().Button2->click();
  data_->MTL.Cancel();
}

TEST_F(StageWindow, AccompanyingRowsAndCodedKeys) {
  ui::ScriptedAnswers answers;
  editor_->show();
  if (data_->MTL.State() == ds::DataSetState::Browse) data_->MTL.Edit();
  m("ACCOMP1")->SetAsString("I10");
  EXPECT_TRUE(f().Acc_L1->isEnabled());
  f().Acc_L1->item(1)->setCheckState(Qt::Checked);
  f().Acc_L1->item(2)->setCheckState(Qt::Checked);
  EXPECT_EQ(m("ACCOMP_L1")->AsInteger(), 6);
  EXPECT_FALSE(f().TAcc1->text().isEmpty());
  // A code of fewer than 3 characters clears its flags.
  m("ACCOMP1")->SetAsString("I1");
  EXPECT_FALSE(f().Acc_L1->isEnabled());
  EXPECT_EQ(m("ACCOMP_L1")->AsInteger(), 0);
  EXPECT_EQ(f().Acc_L1->item(1)->checkState(), Qt::Unchecked);
  // Digits in range are stored, others are not.
  QTest::keyClick(f().DBEdit6, Qt::Key_8);
  EXPECT_EQ(m("ISHOD_LECE")->AsInteger(), 8);
  QTest::keyClick(f().DBEdit6, Qt::Key_9);
  EXPECT_EQ(m("ISHOD_LECE")->AsInteger(), 8);
  QTest::keyClick(f().DBEdit8, Qt::Key_3);
  EXPECT_NE(m("KACH_MES")->AsInteger(), 3);
  f().Button2->click();
  data_->MTL.Cancel();
}

TEST_F(StageWindow, ExtraCriteriaLoadResetAndApply) {
  ui::ScriptedAnswers answers;
  data_->MTL.Edit();
  m("CRITERIES")->SetAsString("it2;rb4;bartel;sh0001");
  criteria_->show();
  EXPECT_EQ(criteria_->LungsIndex(), 2);
  EXPECT_EQ(criteria_->ReabilIndex(), 3);
  EXPECT_TRUE(criteria_->cbBartell->isChecked());
  ASSERT_EQ(criteria_->lbTherapyInCase->count(), 1);
  EXPECT_FALSE(criteria_->Panel1->isVisible());
  criteria_->Button4->click();
  // The next stage has none: nothing of the last one stays on show.
  m("CRITERIES")->Clear();
  criteria_->show();
  EXPECT_EQ(criteria_->Shown(), ExtraCriteria{});
  // Schemes picked in the search grid, then "Применить".
  ASSERT_TRUE(criteria_->OpenTherapies());
  criteria_->Button1->click();
  EXPECT_TRUE(criteria_->Panel1->isVisible());
  criteria_->editFilter[0]->setText(S("паклит"));
  EXPECT_TRUE(criteria_->editFilter[1]->isEnabled());
  criteria_->btnSearch->click();
  ASSERT_GT(criteria_->queryGetTherapies.RecordCount(), 0);
  criteria_->dbGridTherapies->selectRow(0);
  criteria_->btnApplyFilter->click();
  EXPECT_FALSE(criteria_->Panel1->isVisible());
  ASSERT_EQ(criteria_->lbTherapyInCase->count(), 1);
  criteria_->SetLungsIndex(1);
  criteria_->Button3->click();
  EXPECT_EQ(m("CRITERIES")->AsString(), "it1;" + criteria_->lbTherapyInCase->item(0)->text());
  // More than the field holds is refused, and the field keeps its text.
  const QString kept = m("CRITERIES")->AsString();
  for (int i = 0; i < 15; ++i) criteria_->lbTherapyInCase->addItem(QStringLiteral("sh%1").arg(i, 4, 10, QChar('0')));
  criteria_->Button3->click();
  ASSERT_EQ(answers.texts().size(), 1);
  EXPECT_TRUE(answers.texts()[0].contains(S("не помещаются"))) << answers.texts()[0].toStdString();
  EXPECT_EQ(m("CRITERIES")->AsString(), kept);
  criteria_->Button4->click();
  // Closing empties the drug fragments.
  EXPECT_EQ(criteria_->editFilter[0]->text(), QString());
  data_->MTL.Cancel();
}

TEST_F(StageWindow, NoLeaveAfterTheStageEnd) {
  ui::ScriptedAnswers answers;
  editor_->show();
  if (data_->MTL.State() == ds::DataSetState::Browse) data_->MTL.Edit();
  // The stored leave ends after the stage's new end: nowhere to put one.
  m("END")->SetAsDate(stored().back().kon.addDays(-1));
  f().SpeedButton1->click();
  ASSERT_EQ(answers.texts().size(), 1);
  EXPECT_TRUE(answers.texts()[0].contains(S("нельзя добавить лечебный отпуск"))) << answers.texts()[0].toStdString();
  EXPECT_FALSE(leaveDialog_->isVisible());
  m("END")->Clear();
  EXPECT_FALSE(f().SpeedButton1->isEnabled());
  f().Button2->click();
  data_->MTL.Cancel();
}

}  // namespace

namespace {

TEST_F(StageWindow, DepartmentDecidesTheBedProfiles) {
  ui::ScriptedAnswers answers;
  editor_->show();
  if (data_->MTL.State() == ds::DataSetState::Browse) data_->MTL.Edit();
  const QVariant department = m("OTDELENIE")->Value();
  ASSERT_TRUE(data_->Otdel.Locate("TIP", department));
  const QString ko = data_->Otdel.FieldByName("KO")->AsString();
  const QList<int> allowed = AllowedProfiles(ko);
  ASSERT_FALSE(allowed.isEmpty());
  // A profile the department does not have becomes its first one.
  m("PROFILE")->SetAsInteger(99);
  editor_->OtdelenCloseUp();
  EXPECT_EQ(m("PROFILE")->AsInteger(), allowed.first());
  EXPECT_EQ(data_->Koika.Filter(), KoikaFilterFor(ko));
  EXPECT_TRUE(f().Otdelen->isEnabled());
  // A profile it has stays.
  m("PROFILE")->SetAsInteger(allowed.last());
  editor_->OtdelenCloseUp();
  EXPECT_EQ(m("PROFILE")->AsInteger(), allowed.last());
  // A department without allowed profiles leaves profile 0.
  m("OTDELENIE")->SetAsInteger(99);
  editor_->OtdelenCloseUp();
  EXPECT_EQ(data_->Koika.Filter(), "tip=0");
  EXPECT_EQ(m("PROFILE")->AsInteger(), 0);
  f().Button2->click();
  data_->MTL.Cancel();
  data_->Koika.SetFiltered(false);
}

// The card's extra-fund mark: shown as the card holds it without putting the
// card into editing; a click leaves it in the card's buffer, unposted.
TEST_F(StageWindow, ExtraFundMarkNeverPostsTheCard) {
  ui::ScriptedAnswers answers;
  data_->Stacion.Edit();
  c("DOPFOND")->SetAsInteger(1);
  data_->Stacion.Post();
  data_->Stacion.FlushBuffers();
  const QByteArray card = fileBytes("STACION.DBF");
  editor_->show();
  EXPECT_TRUE(f().cbDopFond->isChecked());
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Browse);
  f().cbDopFond->click();
  EXPECT_EQ(c("DOPFOND")->AsInteger(), 0);
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Edit);
  EXPECT_EQ(fileBytes("STACION.DBF"), card);
  f().Button2->click();
  data_->MTL.Cancel();
  data_->Stacion.Cancel();
}

// Each opening from the editor reads the schemes valid on the discharge
// date of the card then current.
TEST_F(StageWindow, SchemesFollowTheCardAtEveryOpening) {
  ui::ScriptedAnswers answers;
  auto offered = [this](const QDate& discharge) {
    data_->Stacion.Edit();
    c("OUT_STAC")->SetAsDate(discharge);
    QStringList codes;
    QTimer::singleShot(0, [this, &codes] {
      ds::Query& q = criteria_->queryGetTherapies;
      for (q.First(); q.Active() && !q.Eof(); q.Next()) codes << q.FieldByName("CODE")->AsString().trimmed();
      criteria_->Button4->click();
    });
    criteria_->OpenFromEditor();
    data_->Stacion.Cancel();
    return codes;
  };
  const QStringList in2019 = offered(QDate(2019, 6, 1)), in2022 = offered(QDate(2022, 1, 1));
  EXPECT_TRUE(in2019.contains("sh0002")) << in2019.join(' ').toStdString();
  EXPECT_FALSE(in2019.contains("sh0003")) << in2019.join(' ').toStdString();
  EXPECT_FALSE(in2022.contains("sh0002")) << in2022.join(' ').toStdString();
  EXPECT_TRUE(in2022.contains("sh0003")) << in2022.join(' ').toStdString();
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
}

TEST_F(StageWindow, LeaveDialogRefusesAStartAfterTheEnd) {
  ui::ScriptedAnswers answers;
  leaveDialog_->SetBounds({QDate(2024, 3, 1), QDate(2024, 3, 15)});
  leaveDialog_->show();
  leaveDialog_->DateTimePicker1->setDate(QDate(2024, 3, 10));
  leaveDialog_->DateTimePicker2->setDate(QDate(2024, 3, 5));
  leaveDialog_->OKBtn->click();
  EXPECT_TRUE(leaveDialog_->isVisible());
  ASSERT_EQ(answers.texts().size(), 1);
  EXPECT_TRUE(answers.texts()[0].contains("10.03.2024")) << answers.texts()[0].toStdString();
  // The pickers keep to the bounds.
  leaveDialog_->DateTimePicker2->setDate(QDate(2024, 3, 20));
  EXPECT_EQ(leaveDialog_->DateTimePicker2->date(), QDate(2024, 3, 15));
  leaveDialog_->OKBtn->click();
  EXPECT_FALSE(leaveDialog_->isVisible());
  EXPECT_EQ(leaveDialog_->result(), QDialog::Accepted);
}

}  // namespace
