// The handbook picker and the referrals of the operations page on the demo
// folder, through the card editor as the user reaches them: each handbook
// lists its rows valid on the discharge date (and for the diagnosis where
// it is chosen by one), "ОК" stores the first field of the first selected
// row, with no row or on a read-only field it says so; a referral is added
// once per date, refused without the suspicion mark, and written by the
// card's save even after a stage editor was cancelled in between. With
// HARVEL_SCREENSHOTS naming a folder the picker is saved there as a picture.
#include "ui_StacOperations.h"
#include "ui_Stacion.h"
#include "StacWindowFixture.h"

#include "platform/widgets/dbedit.h"
#include "platform/widgets/dbgrid.h"
#include "stage/GetDetailField.h"
#include "stage/MTL.h"

#include "ui_GetDetailField.h"
#include "ui_MTL.h"

#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTest>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class PickerTest : public StacWindowTest {
 protected:
  TStac* openOn(const std::function<bool()>& wanted) {
    TStac* stac = open();
    if (!stac) return nullptr;
    typeOfStay(1);
    if (!reach(stac, wanted)) return nullptr;
    return stac;
  }
  // What the picker shows when it opens: the first field of each row; then
  // rows (grid rows, in the order given) are selected and the window
  // answered by OK (twice when the first OK finds no row) or Cancel.
  struct Drive {
    QStringList shown;
    int messagesWhileOpen = 0;
    bool stillOpenAfterEmptyOk = false;
    bool scrollsSideways = true;
  };
  void drive(Drive& out, std::vector<int> select, bool ok, bool emptyOkFirst = false, const char* shot = nullptr) {
    QTimer::singleShot(0, [&out, select, ok, emptyOkFirst, shot] {
      TformGetDetailField* w = formGetDetailField;
      ASSERT_TRUE(w && w->isVisible());
      ds::Dataset* d = w->ShownDataSet();
      for (d->First(); !d->Eof(); d->Next()) out.shown << d->Fields(0)->AsString();
      QApplication::processEvents();
      out.scrollsSideways = w->tableCatalog->horizontalScrollBar()->maximum() > 0;
      if (emptyOkFirst) {
        w->form->buttonOK->click();
        out.stillOpenAfterEmptyOk = w->isVisible();
      }
      for (int r : select)
        w->tableCatalog->selectionModel()->select(w->tableCatalog->model()->index(r, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
      if (shot) {
        if (const QString shots = qEnvironmentVariable("HARVEL_SCREENSHOTS"); !shots.isEmpty()) {
          QDir().mkpath(shots);
          w->grab().save(QDir(shots).filePath(QString::fromLatin1(shot)));
        }
      }
      if (ok)
        w->form->buttonOK->click();
      else
        w->form->buttonCancel->click();
    });
  }
  QByteArray fileBytes(const char* table) {
    QFile f(dbf::resolvePath(QString::fromLatin1(table), folder_));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static QStringList numbers(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i) out << QString::number(i);
    return out;
  }
};

TEST_F(PickerTest, OperationPickersListTheirHandbooksAndStoreTheFirstField) {
  TStac* stac = openOn([this] { return !data_->Operat.IsEmpty() && f("OUT_STAC")->AsDate().isValid(); });
  ASSERT_TRUE(stac);
  stac->form->PageControl1->setCurrentWidget(stac->Page(4));
  ds::Table& oper = data_->Operat;
  Ui::StacOperations& p = *stac->page4;
  struct Case {
    QToolButton* button;
    const char* field;
    int rows;
  } cases[] = {{p.btUslugType, "ID_U_TYPE", 6},
               {p.btSurgeryType, "ID_SURGERY", 5},
               {p.btTherapyLine, "ID_T_LINE", 4},
               {p.btTherapyCycle, "ID_T_CYCLE", 3},
               {p.btRadTherapy, "ID_R_TYPE", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ui::ScriptedAnswers answers;
    Drive d;
    // Rows 3 and 2 chosen in that order: the first in grid order counts.
    drive(d, {2, 1}, true, true, c.button == p.btUslugType ? "onco_picker.png" : nullptr);
    c.button->click();
    EXPECT_EQ(d.shown, numbers(c.rows));
    EXPECT_TRUE(d.stillOpenAfterEmptyOk);
    // Every column in sight, its title and values whole.
    EXPECT_FALSE(d.scrollsSideways);
    EXPECT_EQ(answers.texts(),
              QStringList{S("Поле не выбрано, щёлкните по нужному полю, нажмите ОК или нажмите отмена")});
    EXPECT_EQ(oper.FieldByName(c.field)->AsInteger(), 2);
    EXPECT_EQ(oper.State(), ds::DataSetState::Edit);
  }
  EXPECT_EQ(formGetDetailField->windowTitle(), S("Описание значения полей"));

  // Cancel, and the close box, change nothing.
  oper.FieldByName("ID_U_TYPE")->SetAsInteger(5);
  Drive cancelled;
  drive(cancelled, {0}, false);
  p.btUslugType->click();
  EXPECT_EQ(oper.FieldByName("ID_U_TYPE")->AsInteger(), 5);
  QTimer::singleShot(0, [] { formGetDetailField->close(); });
  p.btUslugType->click();
  EXPECT_EQ(oper.FieldByName("ID_U_TYPE")->AsInteger(), 5);

  // A read-only field: the message, nothing stored.
  oper.FieldByName("ID_U_TYPE")->ReadOnly = true;
  {
    ui::ScriptedAnswers answers;
    Drive d;
    drive(d, {0}, true);
    p.btUslugType->click();
    EXPECT_EQ(answers.texts(), QStringList{S("Чтобы редактировать записи нажмите \"Изменить\"")});
    EXPECT_EQ(oper.FieldByName("ID_U_TYPE")->AsInteger(), 5);
  }
  oper.FieldByName("ID_U_TYPE")->ReadOnly = false;
  oper.Cancel();
}

// The stage editor's handbooks: by the stage's diagnosis and the discharge
// date, the histology and markers through the oncology module, the
// hospitals all.
TEST_F(PickerTest, StageHandbooksFollowTheDiagnosisAndTheDate) {
  TStac* stac = openOn([this] { return !data_->MTL.IsEmpty() && f("OUT_STAC")->AsDate().isValid(); });
  ASSERT_TRUE(stac);
  data_->Stacion.Edit();
  f("OUT_STAC")->SetAsDate(QDate(2024, 3, 1));
  data_->MTL.Edit();
  data_->MTL.FieldByName("STAC_DIAG")->SetAsString("C50.1");
  ui::DBEdit edit;
  edit.setDataSource(&data_->MTLSource);
  edit.setDataField("CHARACTER");
  struct Case {
    int tag;
    int rows;
  } cases[] = {{2, 8}, {3, 9}, {4, 6}, {5, 4}, {7, 3}, {8, 4}, {10, 1}, {11, 2}, {18, 7}, {19, 4}, {21, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    edit.setProperty("tag", c.tag);
    Drive d;
    drive(d, {}, false);
    EXPECT_FALSE(GetDetailField(*data_, &edit));
    EXPECT_EQ(d.shown.size(), c.rows) << d.shown.join(',').toStdString();
    EXPECT_FALSE(d.scrollsSideways);
  }
  // The hospitals: every row, whatever the date.
  edit.setProperty("tag", 20);
  Drive lpu;
  drive(lpu, {}, false);
  GetDetailField(*data_, &edit);
  ds::Table all("LPU");
  all.DatabaseName = QFileInfo(dbf::resolvePath(data_->RequiredCatalogs[20], folder_)).path();
  all.TableName = "LPU.DBF";
  all.Open();
  EXPECT_EQ(lpu.shown.size(), all.RecordCount());
  EXPECT_GT(lpu.shown.size(), 3);

  // The character of the disease: the first field of the chosen row.
  edit.setProperty("tag", 21);
  Drive pick;
  drive(pick, {2}, true);
  EXPECT_TRUE(GetDetailField(*data_, &edit));
  EXPECT_EQ(data_->MTL.FieldByName("CHARACTER")->AsInteger(), 3);
  EXPECT_FALSE(pick.scrollsSideways);

  // Without a discharge date the dated handbooks list every row of the
  // diagnosis, and those of the oncology module say what is missing.
  f("OUT_STAC")->Clear();
  edit.setProperty("tag", 3);
  Drive undated;
  drive(undated, {}, false);
  GetDetailField(*data_, &edit);
  EXPECT_EQ(undated.shown.size(), 10);
  edit.setProperty("tag", 7);
  ui::ScriptedAnswers answers;
  EXPECT_FALSE(GetDetailField(*data_, &edit));
  ASSERT_EQ(answers.texts().size(), 1);
  EXPECT_TRUE(answers.texts()[0].contains(S("Укажите дату выписки")));
  data_->MTL.Cancel();
  data_->Stacion.Cancel();
}

// --- Referrals -----------------------------------------------------------------------------

class ReferralTest : public PickerTest {
 protected:
  void SetUp() override {
    PickerTest::SetUp();
    stac_ = openOn([this] { return !data_->Operat.IsEmpty() && !data_->MTL.IsEmpty(); });
    ASSERT_TRUE(stac_);
    stac_->form->PageControl1->setCurrentWidget(stac_->Page(4));
    data_->MTL.First();
    start_ = data_->MTL.FieldByName("START")->AsDate();
    ASSERT_TRUE(start_.isValid());
    id_ = cardId();
  }
  void mark(int dsOnk) {
    data_->MTL.First();
    data_->MTL.Edit();
    data_->MTL.FieldByName("DS_ONK")->SetAsInteger(dsOnk);
    data_->MTL.Post();
  }
  void operationOn(const QDate& day) {
    data_->Operat.First();
    data_->Operat.Edit();
    if (day.isValid())
      data_->Operat.FieldByName("DATA_OPER")->SetAsDate(day);
    else
      data_->Operat.FieldByName("DATA_OPER")->Clear();
    data_->Operat.FieldByName("USLUG")->SetAsString("A16.20.011");
    data_->Operat.Post();
  }
  int storedReferrals() {
    ds::Query q("q");
    q.DatabaseName = folder_;
    q.SetSQL("select * from \"ONCO_DIRECTION.dbf\" where ID=:ID and USLUG_FROM='A16.20.011'");
    q.ParamByName("ID")->SetAsFloat(id_);
    q.Open();
    int n = 0;
    for (q.First(); !q.Eof(); q.Next()) {
      ++n;
      EXPECT_EQ(q.FieldByName("NOM_MTL")->AsInteger(), 1);
      EXPECT_EQ(q.FieldByName("DATE_USLUG")->AsDate(), start_);
    }
    return n;
  }
  TStac* stac_ = nullptr;
  QDate start_;
  double id_ = 0;
};

TEST_F(ReferralTest, OncePerDateAndOnlyWithTheSuspicionMark) {
  struct Case {
    const char* name;
    int dsOnk;
    int dayOffset;  // from the first stage's start; 9999: no date; -400: before every stage
    int clicks;
    int pending;
    const char* message;
  } cases[] = {
      {"no suspicion mark", 0, 0, 1, 0, "В первом МТЛ должна стоять отметка \"Подозрение на ЗНО\""},
      {"once", 1, 0, 1, 1, nullptr},
      {"twice", 1, 0, 2, 1, nullptr},
      {"no operation date", 1, 9999, 1, 0, "У операции не указана дата"},
      {"a day no stage covers", 1, -400, 1, 0, "не входит ни в один МТЛ карты"},
  };
  const QByteArray before = fileBytes("ONCO_DIRECTION.dbf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mark(c.dsOnk);
    operationOn(c.dayOffset == 9999 ? QDate() : start_.addDays(c.dayOffset));
    ui::ScriptedAnswers answers;
    for (int i = 0; i < c.clicks; ++i) stac_->page4->Button3->click();
    ASSERT_EQ(int(stac_->PendingReferrals().size()), c.pending);
    if (c.message) {
      ASSERT_EQ(answers.texts().size(), 1);
      EXPECT_TRUE(answers.texts()[0].contains(S(c.message))) << answers.texts()[0].toStdString();
    } else {
      EXPECT_TRUE(answers.texts().isEmpty());
      const TStac::Referral& r = stac_->PendingReferrals().front();
      EXPECT_EQ(r.id.toDouble(), id_);
      EXPECT_EQ(r.nom, 1);
      EXPECT_EQ(r.day, start_);
      EXPECT_TRUE(stac_->form->bSave->isEnabled());
    }
    // Nothing is written before the card's save; a close with No drops it.
    EXPECT_EQ(fileBytes("ONCO_DIRECTION.dbf"), before);
    stac_->DiscardChanges();
    EXPECT_TRUE(stac_->PendingReferrals().empty());
    EXPECT_FALSE(onco_->tblOncoDirections.UpdatesPending());
  }
  EXPECT_EQ(fileBytes("ONCO_DIRECTION.dbf"), before);
}

TEST_F(ReferralTest, TheCardsSaveWritesItAfterACancelledStageEditor) {
  TF_MTL editor(*data_);
  mark(1);
  operationOn(start_);
  stac_->page4->Button3->click();
  ASSERT_EQ(stac_->PendingReferrals().size(), 1u);
  // The stage editor opened and cancelled: the oncology changes go, the
  // referral stays.
  stac_->form->PageControl1->setCurrentWidget(stac_->Page(7));
  data_->MTL.First();
  QTimer::singleShot(0, [&editor] { editor.form->Button2->click(); });
  stac_->MTLChangeClick();
  EXPECT_EQ(stac_->PendingReferrals().size(), 1u);
  EXPECT_TRUE(onco_->tblOncoDirections.UpdatesPending());
  EXPECT_EQ(storedReferrals(), 0);
  // A second click of the same date adds nothing.
  stac_->form->PageControl1->setCurrentWidget(stac_->Page(4));
  stac_->page4->Button3->click();
  EXPECT_EQ(stac_->PendingReferrals().size(), 1u);
  stac_->bSaveClick();
  EXPECT_TRUE(stac_->PendingReferrals().empty());
  EXPECT_EQ(storedReferrals(), 1);
  EXPECT_EQ(fileValue(folder_, "ONCO_DIRECTION.dbf", id_, "USLUG_FROM"), "A16.20.011");
  // And once stored, a further click finds it on disk.
  stac_->page4->Button3->click();
  EXPECT_TRUE(stac_->PendingReferrals().empty());
  EXPECT_EQ(storedReferrals(), 1);
}

TEST_F(ReferralTest, MovingToAnotherCardWritesIt) {
  mark(1);
  operationOn(start_);
  stac_->page4->Button3->click();
  ASSERT_EQ(stac_->PendingReferrals().size(), 1u);
  stac_->bTopClick();
  EXPECT_TRUE(stac_->PendingReferrals().empty());
  EXPECT_EQ(storedReferrals(), 1);
}

// A case written by "Применить" on a new stage whose editor is then
// cancelled goes with the stage: no case waits for a later stage of that
// number.
TEST_F(ReferralTest, ACaseAppliedOnANewStageThatIsCancelledGoesWithIt) {
  TF_MTL editor(*data_);
  const int stages = data_->MTL.RecordCount();
  auto casesOfCard = [this] {
    ds::Query q("q");
    q.DatabaseName = folder_;
    q.SetSQL("select * from \"ONCOLOGY.dbf\" where ID=:ID");
    q.ParamByName("ID")->SetAsFloat(id_);
    q.Open();
    return q.RecordCount();
  };
  const int before = casesOfCard();
  int whileOpen = -1;
  stac_->form->PageControl1->setCurrentWidget(stac_->Page(7));
  QTimer::singleShot(0, [&] {
    data_->MTL.FieldByName("STAC_DIAG")->SetAsString("C50.1");
    data_->MTL.FieldByName("DS_ONK")->SetAsInteger(0);
    editor.form->buttonChangeOnco->click();
    editor.form->Button7->click();
    whileOpen = casesOfCard();
    editor.form->Button2->click();
  });
  stac_->MTLAddClick();
  EXPECT_EQ(whileOpen, before + 1);
  EXPECT_EQ(data_->MTL.RecordCount(), stages);
  EXPECT_EQ(casesOfCard(), before);
}

// Deleting a stage re-reads the oncology tables: a referral of the deleted
// stage goes with it, one of another stage stays pending.
TEST_F(ReferralTest, ADeletedStageTakesItsReferralsAlong) {
  mark(1);
  operationOn(start_);
  stac_->page4->Button3->click();
  ASSERT_EQ(stac_->PendingReferrals().size(), 1u);
  stac_->form->PageControl1->setCurrentWidget(stac_->Page(7));
  data_->MTL.Last();
  const bool ofTheDeleted = data_->MTL.FieldByName("NOM_MTL")->AsInteger() == 1;
  ui::ScriptedAnswers yes({ui::Yes});
  stac_->MTLDelClick();
  EXPECT_EQ(stac_->PendingReferrals().size(), ofTheDeleted ? 0u : 1u);
  EXPECT_EQ(onco_->tblOncoDirections.UpdatesPending(), !ofTheDeleted);
  stac_->bSaveClick();
  EXPECT_EQ(storedReferrals(), ofTheDeleted ? 0 : 1);
}

}  // namespace
