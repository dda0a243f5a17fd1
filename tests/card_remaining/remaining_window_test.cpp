// The representative dialog, the insurer picker and the intermediate card
// through the card editor on the demo folder, offscreen: the representative
// kept by OK and the card's save, dropped by Cancel, refused for a patient
// with a policy, deleted after the question; the picker driven by typing and
// Enter; an intermediate card made, its hint gone by itself, and saved; the
// final-or-intermediate switch and the serial number. With
// HARVEL_SCREENSHOTS naming a folder, the dialogs and the passport page of an
// intermediate card are saved there as pictures.
// The forms' classes first: the start of the program reaches the window's controls.
#include "ui_StacDeath.h"
#include "ui_StacPassport.h"
#include "ui_StacDiagnoses.h"
#include "ui_StacResults.h"
#include "ui_Stacion.h"
#include "StacWindowFixture.h"

#include "card/FParents.h"
#include "card/Sel_Polis.h"
#include "card/StacPages.h"
#include "card/new_rec.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/dbgrid.h"

#include <QLabel>
#include <QRadioButton>
#include <QTest>

namespace {

// Types text into a widget key by key, Cyrillic letters included.
void typeText(QWidget* w, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, c.isDigit() ? Qt::Key_0 + c.digitValue() : 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}

class RemainingTest : public StacWindowTest {
 protected:
  TStac* openOn(const std::function<bool()>& wanted) {
    TStacDays::Install(*data_);
    TStac* stac = open();
    if (!stac) return nullptr;
    typeOfStay(1);
    if (!reach(stac, wanted)) return nullptr;
    QApplication::setActiveWindow(main_.get());
    return stac;
  }
  // Whether the current card, once changed, passes the validation gate.
  // The demo's MES codes are not checked against the kind of care here: the
  // card's code is dropped.
  bool passesGate() {
    if (!f("OUT_STAC")->AsDate().isValid()) return false;
    data_->Stacion.Edit();
    f("KOD_MES")->Clear();
    const bool clean = KontrolRecFindings(*data_).isEmpty();
    data_->Stacion.Cancel();
    return clean;
  }
  // A discharged card that passes the gate, its MES code dropped and saved.
  TStac* openPassing(const std::function<bool()>& also = [] { return true; }) {
    TStac* stac = openOn([this, also] { return also() && passesGate(); });
    if (!stac) return nullptr;
    data_->Stacion.Edit();
    f("KOD_MES")->Clear();
    data_->Stacion.PostAndFlush();
    return stac;
  }
  // A card that passes the validation gate, whose representative the tests
  // may change: no policy of its own, no representative yet.
  TStac* openClean() {
    TStac* stac = openPassing([this] { return data_->Parents.IsEmpty(); });
    if (!stac) return nullptr;
    data_->Stacion.Edit();
    keptNumber_ = f("NUMBER")->AsString();
    keptSeria_ = f("SERIA")->AsString();
    f("NUMBER")->SetAsString(QString());
    f("SERIA")->SetAsString(QString());
    data_->Stacion.PostAndFlush();
    return stac;
  }
  // Runs f on the modal dialog of type D once it shows.
  template <typename D>
  void whenShown(std::function<void(D*)> f) {
    QTimer::singleShot(0, [f] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) return f(d);
      ADD_FAILURE() << "no dialog";
    });
  }
  int parentsRows(double id) {
    dbf::OpenOptions ro;
    ro.readOnly = true;
    auto t = dbf::Table::open(dbf::resolvePath(QStringLiteral("parents.dbf"), folder_), ro);
    EXPECT_TRUE(t.ok());
    if (!t.ok()) return -1;
    const int idCol = dbf::findField(t.value()->fields(), u"ID");
    int n = 0;
    dbf::Record rec;
    for (uint32_t r = 1; r <= t.value()->recordCount(); ++r)
      if (t.value()->read(r, rec).ok() && !rec.deleted() && rec.number(idCol) == id) ++n;
    return n;
  }
  QString keptNumber_, keptSeria_;
  void fillParent(TfmParents* d) {
    ds::Table& p = data_->Parents;
    p.FieldByName("SERIA")->SetAsString(QString());
    p.FieldByName("NUMBER")->SetAsString(S("5400999900000001"));
    p.FieldByName("DOC_S")->SetAsString(S("50 03"));
    p.FieldByName("DOC_N")->SetAsString(S("123456"));
    p.FieldByName("ADR")->SetAsString(S("г. Новосибирск, ул. Ленина, 1"));
    p.FieldByName("OBL")->SetAsString(f("OBL")->AsString());
    // The name and birth date come from the insured base on leaving the number.
    d->DBEdit10Exit();
  }
};

TEST_F(RemainingTest, RepresentativeKeptByOkAndTheSave) {
  ui::ScriptedAnswers answers({ui::Ok});
  TStac* stac = openClean();
  ASSERT_TRUE(stac);
  const double id = cardId();
  whenShown<TfmParents>([this](TfmParents* d) {
    EXPECT_TRUE(JustAppended);
    EXPECT_EQ(d->windowTitle(), S("Данные о представителе пациента"));
    // Empty: refused with the list, the dialog stays.
    QTest::mouseClick(static_cast<QPushButton*>(d->BitBtn2), Qt::LeftButton);
    EXPECT_TRUE(d->isVisible());
    fillParent(d);
    EXPECT_EQ(data_->Parents.FieldByName("FAMILY")->AsString(), S("БЕЗСЕРИЙНЫЙ"));
    EXPECT_EQ(data_->Parents.FieldByName("DR")->AsDate(), QDate(1971, 3, 15));
    QTest::mouseClick(static_cast<QPushButton*>(d->BitBtn2), Qt::LeftButton);
  });
  stac->page1->abcButton1->click();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].caption, S("Обнаружены ошибки"));
  EXPECT_TRUE(answers.shown()[0].text.startsWith(S("Обнаружены ошибки заполнения:\n\rНе указан номер полиса\n\r")));
  EXPECT_TRUE(stac->form->bSave->isEnabled());
  EXPECT_EQ(parentsRows(id), 0);  // nothing written before the save
  stac->form->bSave->click();
  EXPECT_FALSE(stac->form->bSave->isEnabled());
  EXPECT_EQ(parentsRows(id), 1);
  EXPECT_EQ(fileValue(folder_, "parents.dbf", id, "FAMILY"), S("БЕЗСЕРИЙНЫЙ"));
  EXPECT_EQ(stac->page1->edParentNumber->text().trimmed(), S("5400999900000001"));
  EXPECT_TRUE(stac->page1->btDelDel->isEnabled());

  // Changed again: the row is edited, not appended.
  whenShown<TfmParents>([](TfmParents* d) {
    EXPECT_FALSE(JustAppended);
    d->reject();
  });
  stac->page1->abcButton1->click();
  EXPECT_EQ(parentsRows(id), 1);
}

TEST_F(RemainingTest, CancelledRepresentativeNeverReachesTheFile) {
  ui::ScriptedAnswers answers;
  TStac* stac = openClean();
  ASSERT_TRUE(stac);
  const double id = cardId();
  whenShown<TfmParents>([this](TfmParents* d) {
    fillParent(d);
    QTest::mouseClick(static_cast<QPushButton*>(d->BitBtn1), Qt::LeftButton);
  });
  stac->page1->abcButton1->click();
  EXPECT_EQ(data_->Parents.State(), ds::DataSetState::Browse);
  EXPECT_TRUE(data_->Parents.IsEmpty());
  // A later change and save of the card writes no representative (the
  // patient has its policy back, so the card passes the gate).
  data_->Stacion.Edit();
  f("FIO")->SetAsString(S("Сидоров С.С."));
  f("NUMBER")->SetAsString(keptNumber_);
  f("SERIA")->SetAsString(keptSeria_);
  stac->form->bSave->setEnabled(true);
  stac->form->bSave->click();
  EXPECT_TRUE(answers.shown().empty()) << answers.texts().join(" | ").toStdString();
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "FIO"), S("Сидоров С.С."));
  EXPECT_EQ(parentsRows(id), 0);
  EXPECT_FALSE(stac->page1->btDelDel->isEnabled());
}

// The dialog neither posts nor cancels: a status chosen in it (which puts
// the card into edit) leaves the representative's row pending, and
// "Отмена" then leaves nothing in parents.dbf.
TEST_F(RemainingTest, StatusChosenInTheDialogPostsNoRepresentative) {
  ui::ScriptedAnswers answers;
  TStac* stac = openClean();
  ASSERT_TRUE(stac);
  const double id = cardId();
  ASSERT_EQ(data_->Stacion.State(), ds::DataSetState::Browse);
  whenShown<TfmParents>([this, id](TfmParents* d) {
    fillParent(d);
    ASSERT_GT(d->DBLookupComboBox1->count(), 1);
    emit d->DBLookupComboBox1->activated(1);
    EXPECT_NE(data_->Stacion.State(), ds::DataSetState::Browse);
    EXPECT_EQ(data_->Parents.State(), ds::DataSetState::Insert);
    EXPECT_EQ(parentsRows(id), 0);
    QTest::mouseClick(static_cast<QPushButton*>(d->BitBtn1), Qt::LeftButton);
  });
  stac->page1->abcButton1->click();
  EXPECT_EQ(data_->Parents.State(), ds::DataSetState::Browse);
  EXPECT_EQ(parentsRows(id), 0);
}

TEST_F(RemainingTest, PatientWithAPolicyGetsNoRepresentative) {
  ui::ScriptedAnswers answers({ui::Ok});
  TStac* stac = openOn([this] { return !f("NUMBER")->AsString().trimmed().isEmpty(); });
  ASSERT_TRUE(stac);
  stac->page1->abcButton1->click();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].text, S("Полис представителя необходимо указывать только при отсутствии полиса у ребенка"));
  EXPECT_EQ(answers.shown()[0].caption, S("Внимание"));
  EXPECT_EQ(answers.shown()[0].icon, ui::Icon::Information);
  EXPECT_EQ(data_->Parents.State(), ds::DataSetState::Browse);
}

TEST_F(RemainingTest, RepresentativeDeletedAfterTheQuestion) {
  ui::ScriptedAnswers answers({ui::No, ui::Yes});
  TStac* stac = openClean();
  ASSERT_TRUE(stac);
  const double id = cardId();
  // Two rows of the card: every one goes.
  for (const char* number : {"111", "222"}) {
    data_->Parents.Append();
    data_->Parents.FieldByName("NUMBER")->SetAsString(QString::fromLatin1(number));
    data_->Parents.PostAndFlush();
  }
  ASSERT_EQ(parentsRows(id), 2);
  const int others = data_->Parents.RecordCount();
  stac->page1->btDelDel->setEnabled(true);
  stac->page1->btDelDel->click();  // No
  EXPECT_EQ(parentsRows(id), 2);
  stac->page1->btDelDel->click();  // Yes
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_EQ(answers.shown()[1].text, S("Удалить представителя пациента?"));
  EXPECT_EQ(answers.shown()[1].caption, S("Стационар"));
  EXPECT_EQ(answers.shown()[1].icon, ui::Icon::Question);
  EXPECT_EQ(parentsRows(id), 0);
  EXPECT_TRUE(data_->Parents.IsEmpty());
  EXPECT_LT(data_->Parents.RecordCount(), others);
  EXPECT_FALSE(stac->page1->btDelDel->isEnabled());
}

TEST_F(RemainingTest, InsurerPickedByTypingAndEnter) {
  ui::ScriptedAnswers answers;
  TSelectPolis picker(*data_, main_.get());
  TStac* stac = openOn([] { return true; });
  ASSERT_TRUE(stac);
  whenShown<TSelectPolis>([this](TSelectPolis* d) {
    EXPECT_EQ(d->focusWidget(), d->DBGrid1);
    typeText(d->DBGrid1, S("ом"));
    EXPECT_EQ(data_->Terr_Query.FieldByName("NAIM")->AsString().trimmed(), S("Омская область"));
    EXPECT_TRUE(d->Label1->isVisible());
    EXPECT_EQ(d->Label1->text(), S("ом"));
    // The right grid shows the territory's insurers, none "not insured".
    EXPECT_EQ(data_->Polis_TerrQuery.RecordCount(), 2);
    QTest::keyClick(d->DBGrid1, Qt::Key_Backspace);
    QTest::keyClick(d->DBGrid1, Qt::Key_Backspace);
    EXPECT_FALSE(d->Label1->isVisible());
    QTest::keyClick(d->DBGrid1, Qt::Key_Backspace);  // to the first territory
    EXPECT_EQ(data_->Terr_Query.RecNo(), 1);
    typeText(d->DBGrid1, S("кр"));
    EXPECT_EQ(data_->Terr_Query.FieldByName("NAIM")->AsString().trimmed(), S("Красноярский край"));
    QTest::keyClick(d->DBGrid1, Qt::Key_Return);
    EXPECT_EQ(d->focusWidget(), d->DBGrid2);
    EXPECT_FALSE(d->Label1->isVisible());
    QTest::keyClick(d->DBGrid2, Qt::Key_Return);
  });
  stac->OtherPolisClick();
  EXPECT_EQ(f("POLIS")->AsString().trimmed(), S("0401"));
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Edit);

  // Escape with letters clears them; a second one cancels: the card keeps its insurer.
  whenShown<TSelectPolis>([](TSelectPolis* d) {
    typeText(d->DBGrid1, S("т"));
    QTest::keyClick(d->DBGrid1, Qt::Key_Escape);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->Label1->isVisible());
    QTest::keyClick(d->DBGrid1, Qt::Key_Escape);
  });
  stac->OtherPolisClick();
  EXPECT_EQ(f("POLIS")->AsString().trimmed(), S("0401"));
  // The home territory lists no "not insured" row.
  ASSERT_TRUE(data_->Terr_Query.Locate("KOD_T", QStringLiteral(HARVEL_HOME_TERRITORY)));
  for (data_->Polis_TerrQuery.First(); !data_->Polis_TerrQuery.Eof(); data_->Polis_TerrQuery.Next())
    EXPECT_FALSE(data_->Polis_TerrQuery.FieldByName("COMPANY")->AsString().contains(S("Не застрахованное")));
}

TEST_F(RemainingTest, IntermediateCardMadeHintGoneAndSaved) {
  ui::ScriptedAnswers answers;
  TStac* stac = openPassing();
  ASSERT_TRUE(stac);
  const double source = cardId();
  const int cards = data_->Stacion.RecordCount();
  // A final card: the button makes nothing and says why, once.
  stac->form->bInterval->click();
  EXPECT_EQ(data_->Stacion.RecordCount(), cards);
  EXPECT_EQ(cardId(), source);
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_TRUE(answers.shown()[0].text.contains(S("текущая карта — заключительная"))) << answers.texts()[0].toStdString();
  EXPECT_EQ(answers.shown()[0].icon, ui::Icon::Information);
  answers.clear();

  // Marked intermediate by the switch and its number.
  stac->page1->RadioButton2->click();
  EXPECT_TRUE(stac->page1->Panel14->isVisibleTo(stac));
  ui::DBEdit* num = stac->page1->num_karta;
  num->setFocus();
  num->selectAll();
  typeText(num, "x1");  // only digits are taken
  EXPECT_EQ(num->text(), QStringLiteral("1"));
  stac->page1->DBEdit12->setFocus();
  EXPECT_EQ(f("NUM_KARTA")->AsInteger(), 1);
  EXPECT_TRUE(answers.shown().empty());  // number 1 needs no previous card
  stac->bSaveClick();
  ASSERT_FALSE(stac->form->bSave->isEnabled());

  TStac::HintMilliseconds = 300;
  stac->form->bInterval->click();
  EXPECT_TRUE(answers.shown().empty()) << answers.texts().join(" | ").toStdString();
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Insert);
  const double id = cardId();
  EXPECT_GT(id, source);
  EXPECT_TRUE(f("OUT_STAC")->IsNull());
  EXPECT_EQ(f("DZ")->AsDate(), QDate::currentDate());
  EXPECT_TRUE(stac->form->bSave->isEnabled());
  // Shown as the intermediate card it is.
  EXPECT_TRUE(stac->page1->RadioButton2->isChecked());
  EXPECT_TRUE(stac->page1->Panel14->isVisibleTo(stac));
  EXPECT_EQ(num->text().trimmed(), QStringLiteral("1"));
  QPointer<QWidget> hint = stac->IntervalHint();
  ASSERT_TRUE(hint);
  EXPECT_TRUE(hint->isVisible());
  EXPECT_TRUE(static_cast<QLabel*>(hint.data())->text().startsWith(S("Промежуточная карта добавлена.")));
  // The user goes on typing while it shows; it goes by itself.
  QTRY_VERIFY_WITH_TIMEOUT(!hint, 5000);
  TStac::HintMilliseconds = 6000;

  // Number 3 without a card 2: the warning on leaving, the number stays.
  num->setFocus();
  num->selectAll();
  typeText(num, "3");
  stac->page1->DBEdit12->setFocus();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_TRUE(answers.shown()[0].text.startsWith(S("Отсутствует Предыдущая Промежуточная Карта.")));
  EXPECT_EQ(f("NUM_KARTA")->AsInteger(), 3);
  num->setFocus();
  num->selectAll();
  typeText(num, "2");
  stac->page1->DBEdit12->setFocus();
  EXPECT_EQ(answers.shown().size(), 1u);
  data_->Stacion.Edit();
  f("OUT_STAC")->SetAsDate(QDate::currentDate());
  f("OUT_STAC_T")->SetAsString(QStringLiteral("10:00"));
  stac->bSaveClick();
  EXPECT_FALSE(stac->form->bSave->isEnabled()) << shownLines_.join(" | ").toStdString();
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "NUM_KARTA"), QStringLiteral("2"));
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "FAMILY"), fileValue(folder_, "STACION.DBF", source, "FAMILY"));
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "NOMIB"), fileValue(folder_, "STACION.DBF", source, "NOMIB"));

  // Typing 0 makes the card final again and hides the number.
  num->setFocus();
  num->selectAll();
  typeText(num, "0");
  EXPECT_TRUE(stac->page1->RadioButton1->isChecked());
  EXPECT_FALSE(stac->page1->Panel14->isVisibleTo(stac));
  EXPECT_EQ(f("NUM_KARTA")->AsInteger(), 0);
}

// The remaining small handlers: capitals, the page jumps, the consent date,
// the care-leave group, the diagnosis warning of the main diagnosis.
TEST_F(RemainingTest, SmallHandlers) {
  ui::ScriptedAnswers answers({ui::Ok});
  TStac* stac = openOn([] { return true; });
  ASSERT_TRUE(stac);
  stac->form->PageControl1->setCurrentWidget(stac->Page(1));
  ui::DBEdit* family = stac->page1->DBEdit1;
  family->setFocus();
  family->selectAll();
  QTest::keyClick(family, Qt::Key_Delete);
  typeText(family, S("иванов"));
  EXPECT_EQ(family->text(), S("Иванов"));
  QTest::keyClick(family, Qt::Key_Home);
  typeText(family, S("ё"));
  EXPECT_EQ(family->text(), S("ёИванов"));

  // The last edit of the passport page opens the admission page.
  stac->page1->Next_Page2->setFocus();
  QTRY_COMPARE(stac->form->PageControl1->currentWidget(), stac->Page(2));

  // The consent date follows the consent.
  data_->Stacion.Edit();
  f("CONSENT")->SetAsString("1");
  stac->DBLookupComboBox4Click();
  EXPECT_EQ(f("DATE_CONS")->AsDate(), f("IN_STAC")->AsDate());
  f("CONSENT")->SetAsString("0");
  stac->DBLookupComboBox4Click();
  EXPECT_TRUE(f("DATE_CONS")->IsNull());

  // The care-leave group: the reason "по уходу" and the ticked sick leave.
  // The demo's reasons name the care otherwise: one is named as the rule reads it.
  ASSERT_TRUE(data_->BL.Locate("ID", 3));
  data_->BL.Edit();
  data_->BL.FieldByName("NAIM")->SetAsString(S("по уходу"));
  data_->BL.Post();
  const QVariant care = data_->BL.FieldByName("ID")->Value();
  stac->page6->CheckBox3->setChecked(true);
  f("BL1_POVOD")->SetValue(care);
  EXPECT_FALSE(stac->page6->BL_Uxod->isHidden());
  stac->page6->CheckBox3->setChecked(false);
  stac->BL_DetectChange();
  EXPECT_TRUE(stac->page6->BL_Uxod->isHidden());

  // Leaving the main diagnosis with a code the handbook lacks.
  stac->form->PageControl1->setCurrentWidget(stac->Page(3));
  f("STAC_DIAG")->SetAsString("U999");
  stac->page3->Text_StacDiag->setText(TStac::MKB_Find(*data_, "U999"));
  stac->StacDiagExit();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].text, S("Диагноз в справочнике МКБ10 не найден!\n\rПроверьте правильность диагноза!"));
  data_->Stacion.Cancel();
}

// The document dialog fills the card again from the insured base; the
// district control that shows takes the tab stop; the insurers' filter goes
// off in the territory of insurance; the causes of death are named as typed.
TEST_F(RemainingTest, DocumentsDistrictsInsurersAndCausesOfDeath) {
  ui::ScriptedAnswers answers;
  TNewRec newRec(*data_, main_.get());
  TStac* stac = openOn([] { return true; });
  ASSERT_TRUE(stac);
  data_->Stacion.Edit();
  f("SERIA")->SetAsString(QString());
  f("NUMBER")->SetAsString(S("5400999900000001"));
  whenShown<TNewRec>([](TNewRec* d) {
    EXPECT_EQ(d->windowTitle(), S("Изменить данные документа ..."));
    d->setRgIngItemIndex(0);
    d->OKBtn->click();
  });
  stac->page1->ChDoc->click();
  EXPECT_EQ(f("FAMILY")->AsString(), S("БЕЗСЕРИЙНЫЙ"));
  EXPECT_EQ(f("DR")->AsDate(), QDate(1971, 3, 15));
  // Cancel leaves the card as it is.
  f("FAMILY")->SetAsString(S("Другая"));
  whenShown<TNewRec>([](TNewRec* d) { d->CancelBtn->click(); });
  stac->page1->ChDoc->click();
  EXPECT_EQ(f("FAMILY")->AsString(), S("Другая"));
  data_->Stacion.Cancel();

  for (bool typed : {true, false}) {
    stac->page1->Raion1->setHidden(!typed);
    stac->page1->Raion2->setHidden(typed);
    stac->DBLookupComboBox2Enter();
    EXPECT_EQ(stac->page1->Raion1->focusPolicy(), typed ? Qt::StrongFocus : Qt::NoFocus);
    EXPECT_EQ(stac->page1->Raion2->focusPolicy(), typed ? Qt::NoFocus : Qt::StrongFocus);
  }

  data_->Company.SetFiltered(true);
  stac->DBLookupComboBox1Enter();
  EXPECT_FALSE(data_->Company.Filtered());
  data_->Company.SetFiltered(true);
  stac->DBLookupComboBox1Exit();
  EXPECT_FALSE(data_->Company.Filtered());

  stac->page5->DBEdit32->setText(QStringLiteral("I10"));
  EXPECT_EQ(stac->page5->d1->text(), TStac::MKB_Find(*data_, QStringLiteral("I10")));
  EXPECT_FALSE(stac->page5->d1->text().isEmpty());
  stac->page5->DBEdit35->setText(QStringLiteral("U999"));
  EXPECT_TRUE(stac->page5->d4->text().contains(S("МКБ10 не найден")));
}

// Not a check: pictures of the dialogs and of an intermediate card for a look under Xvfb.
TEST_F(RemainingTest, Screenshots) {
  const QString out = qEnvironmentVariable("HARVEL_SCREENSHOTS");
  if (out.isEmpty()) GTEST_SKIP() << "HARVEL_SCREENSHOTS names no folder";
  QDir().mkpath(out);
  ui::ScriptedAnswers answers;
  TSelectPolis picker(*data_, main_.get());
  TStac* stac = openClean();
  ASSERT_TRUE(stac);
  whenShown<TfmParents>([this, out](TfmParents* d) {
    fillParent(d);
    for (int k = 0; k < 5; ++k) QApplication::processEvents();
    d->grab().save(QDir(out).filePath(QStringLiteral("TfmParents.png")));
    d->reject();
  });
  stac->page1->abcButton1->click();
  whenShown<TSelectPolis>([out](TSelectPolis* d) {
    typeText(d->DBGrid1, S("ом"));
    for (int k = 0; k < 5; ++k) QApplication::processEvents();
    d->grab().save(QDir(out).filePath(QStringLiteral("TSelectPolis.png")));
    d->reject();
  });
  stac->OtherPolisClick();
  // An intermediate card made from this one (its policy back, so it passes
  // the gate), with the hint over the family name: the whole screen.
  data_->Stacion.Cancel();
  data_->Stacion.Edit();
  f("NUMBER")->SetAsString(keptNumber_);
  f("SERIA")->SetAsString(keptSeria_);
  f("NUM_KARTA")->SetAsInteger(1);
  stac->bSaveClick();
  ASSERT_FALSE(stac->form->bSave->isEnabled());
  stac->form->bInterval->click();
  ASSERT_TRUE(stac->IntervalHint());
  for (int k = 0; k < 5; ++k) QApplication::processEvents();
  main_->screen()->grabWindow(0).save(QDir(out).filePath(QStringLiteral("intermediate-passport.png")));
}

}  // namespace
