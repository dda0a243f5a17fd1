// The page handlers of the card editor on the demo folder, through the
// window as the user reaches them: an unknown diagnosis, the result of
// treatment changed from "Смерть" and the close question, the territories of
// insurance and of residence, the accompanying diseases, the operations with
// their panels and services. With HARVEL_SCREENSHOTS naming a folder, the
// pages are also saved there as pictures.
// The forms' classes first: the start of the program reaches the window's controls.
#include "ui_StacOperations.h"
#include "ui_StacPassport.h"
#include "ui_Stacion.h"
#include "StacWindowFixture.h"

#include "card/StacPages.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbctrlgrid.h"
#include "platform/widgets/dbedit.h"

#include "ui_StacAdmission.h"
#include "ui_StacDeath.h"
#include "ui_StacDiagnoses.h"
#include "ui_StacResults.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>

namespace {

QByteArray fileBytes(const QString& folder, const char* table) {
  QFile f(dbf::resolvePath(QString::fromLatin1(table), folder));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class PagesTest : public StacWindowTest {
 protected:
  TStac* openOn(const std::function<bool()>& wanted, int tipStac = 1) {
    // Bed-days as the program counts them.
    TStacDays::Install(*data_);
    TStac* stac = open();
    if (!stac) return nullptr;
    typeOfStay(tipStac);
    if (!reach(stac, wanted)) return nullptr;
    QApplication::setActiveWindow(main_.get());
    // The services come from the demo folder's OPERUSL.dbf.
    stac->dq1.DatabaseName = QFileInfo(fixture::tablePath(folder_, *schema::findTable(u"operusl.dbf"))).path();
    stac->page4->UslVariant->setEnabled(true);
    return stac;
  }
  void show(TStac* stac, int sheet) {
    stac->form->PageControl1->setCurrentWidget(stac->Page(sheet));
    QApplication::processEvents();
  }
  // A row chosen in a lookup list, as the user's click does it: the list
  // closes, the row is reported, the close-up follows.
  void choose(ui::DBLookupComboBox* combo, const QString& text) {
    const int i = combo->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    combo->showPopup();
    combo->hidePopup();
    combo->setCurrentIndex(i);
    emit combo->activated(i);
    QApplication::processEvents();
  }
  QString terrName(const QString& code) {
    return data_->Terr_Query.Lookup(QStringLiteral("KOD_T"), code, QStringLiteral("NAIM")).toString().trimmed();
  }
  QString home() { return fixture::BuildOptions::defaultContent().homeTerritory; }
};

TEST_F(PagesTest, UnknownDiagnosisShowsLabelMessageAndKeepsTheFocus) {
  ui::ScriptedAnswers answers;
  TStac* stac = openOn([] { return true; });
  ASSERT_TRUE(stac);
  show(stac, 2);
  ui::DBEdit* edit = stac->page2->napr_diag;
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "U999");
  EXPECT_EQ(stac->page2->Text_napr_diag->text(), QString::fromUtf8(TStac::kMkbNotFound));
  stac->page2->DP->setFocus();
  EXPECT_EQ(answers.texts(),
            QStringList{S("Диагноз в справочнике МКБ10 не найден!\n\rПроверьте правильность диагноза!")});
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(f("NAPR_DIAG")->AsString().trimmed(), S("U999")) << "the value is not undone";

  // A diagnosis of women only on a man's card: the sex text, then the advice.
  data_->Stacion.FieldByName("POL")->SetAsInteger(1);
  edit->selectAll();
  QTest::keyClicks(edit, "C56");
  EXPECT_EQ(stac->page2->Text_napr_diag->text(), S("Недопустимый диагноз для мужчин!"));
  stac->page2->DP->setFocus();
  ASSERT_EQ(answers.texts().size(), 2);
  EXPECT_EQ(answers.texts()[1], S("Недопустимый диагноз для мужчин!\n\rПроверьте правильность диагноза!"));
  // A known one: nothing said, the focus goes on.
  edit->selectAll();
  QTest::keyClicks(edit, "I10");
  stac->page2->DP->setFocus();
  EXPECT_EQ(answers.texts().size(), 2);
  EXPECT_TRUE(stac->page2->DP->hasFocus());
  data_->Stacion.Cancel();
}

TEST_F(PagesTest, TimesAndDatesOfTheAdmissionPage) {
  ui::ScriptedAnswers answers;
  TStac* stac = openOn([] { return true; });
  ASSERT_TRUE(stac);
  show(stac, 2);
  ui::DBEdit* time = stac->page2->DBEdit16;
  time->setFocus();
  time->selectAll();
  QTest::keyClicks(time, "2561");
  stac->page2->DBEdit17->setFocus();
  EXPECT_EQ(answers.texts(), QStringList{S("Неверно введено время!")});
  EXPECT_TRUE(time->hasFocus());
  time->selectAll();
  QTest::keyClicks(time, "0930");
  stac->page2->DBEdit17->setFocus();
  EXPECT_EQ(answers.texts().size(), 1);
  EXPECT_EQ(stac->page2->Kolvo_day->text(), QString::number(data_->CurrentCardView().bedDays.value_or(-1)));

  // An admission after today: the bounds from the birth date, the focus back.
  ui::DBEdit* dp = stac->page2->DP;
  dp->setFocus();
  dp->selectAll();
  const QDate tomorrow = QDate::currentDate().addDays(1);
  QTest::keyClicks(dp, tomorrow.toString("ddMMyyyy"));
  stac->page2->DW->setFocus();
  ASSERT_EQ(answers.texts().size(), 2);
  EXPECT_EQ(answers.texts()[1], DateBoundsMessage(AdmissionLowerBound(f("DR")->AsDate()), QDate::currentDate()));
  EXPECT_TRUE(dp->hasFocus());
  EXPECT_TRUE(main_->sohoStatus1->Caption().contains(tomorrow.toString("dd.MM.yyyy")));
  data_->Stacion.Cancel();
}

struct DeathCase {
  std::vector<int> results;  // RES_LECEN chosen in turn
  int answer;                // to "Сохранить сделанные изменения"
  bool rowKept;
};

class DeathResult : public PagesTest, public ::testing::WithParamInterface<DeathCase> {};

TEST_P(DeathResult, LeavingDeathDropsTheRowOnlyWithTheSave) {
  const DeathCase c = GetParam();
  ui::ScriptedAnswers answers({c.answer});
  TStac* stac = openOn([this] { return f("RES_LECEN")->AsInteger() == 6; });
  ASSERT_TRUE(stac);
  const double id = cardId();
  ASSERT_FALSE(data_->Death.IsEmpty());
  const QByteArray before = fileBytes(folder_, "DEATH.DBF");
  QTabWidget* pages = stac->form->PageControl1;
  EXPECT_TRUE(pages->isTabVisible(pages->indexOf(stac->Page(5))));
  show(stac, 6);
  const auto buttons = stac->page6->DBRadioGroup11->findChildren<QRadioButton*>();
  ASSERT_EQ(buttons.size(), 6);
  for (int result : c.results) {
    buttons[result - 1]->click();
    EXPECT_EQ(f("RES_LECEN")->AsInteger(), result);
    EXPECT_EQ(pages->isTabVisible(pages->indexOf(stac->Page(5))), result == 6);
  }
  EXPECT_EQ(fileBytes(folder_, "DEATH.DBF"), before) << "nothing is deleted before the save";
  EXPECT_FALSE(data_->Death.IsEmpty());
  ASSERT_TRUE(mend()) << mendFindings_.join(u'|').toStdString();
  stac->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(answers.texts(), QStringList{S("Сохранить сделанные изменения")});
  if (c.answer == ui::No) {
    EXPECT_EQ(fileBytes(folder_, "DEATH.DBF"), before);
  }
  EXPECT_EQ(fileValue(folder_, "DEATH.DBF", id, "OSN_DISEAS") != QStringLiteral("<no row>"), c.rowKept);
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "RES_LECEN"),
            QString::number(c.answer == ui::Yes ? c.results.back() : 6));
}

INSTANTIATE_TEST_SUITE_P(Answers, DeathResult,
                         ::testing::Values(DeathCase{{2}, ui::No, true}, DeathCase{{2}, ui::Yes, false},
                                           DeathCase{{2, 6}, ui::Yes, true}, DeathCase{{3, 2}, ui::Yes, false}));

TEST_F(PagesTest, TerritoryOfInsuranceWaitsForTheSave) {
  ui::ScriptedAnswers answers({ui::No});
  TStac* stac = openOn([] { return true; });
  ASSERT_TRUE(stac);
  show(stac, 1);
  const double id = cardId();
  const QByteArray before = fileBytes(folder_, "STACION.DBF");
  ui::DBLookupComboBox* combo = stac->page1->DBLookupComboBox1;

  // The list opened and closed without a choice changes nothing.
  combo->showPopup();
  combo->hidePopup();
  QApplication::processEvents();
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Browse);

  choose(combo, terrName(QStringLiteral("6900")));
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Edit);
  EXPECT_EQ(f("POL_OBL")->AsString().trimmed(), S("6900"));
  EXPECT_EQ(f("POLIS")->AsString().trimmed(), S("6901"));
  EXPECT_EQ(fileBytes(folder_, "STACION.DBF"), before) << "not posted";
  EXPECT_TRUE(stac->form->bSave->isEnabled());
  ASSERT_TRUE(mend()) << mendFindings_.join(u'|').toStdString();
  stac->SaveChanges();
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "POL_OBL"), S("6900"));
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "POLIS"), S("6901"));

  // Chosen again and closed with No: the file keeps the saved territory.
  choose(combo, terrName(QStringLiteral("5200")));
  EXPECT_EQ(f("POLIS")->AsString().trimmed(), S("5201"));
  stac->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "POL_OBL"), S("6900"));
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "POLIS"), S("6901"));
}

struct ResidenceCase {
  const char* polis;      // the card's insurer before
  const char* territory;  // residence chosen
  const char* after;      // the card's insurer after
};

class Residence : public PagesTest, public ::testing::WithParamInterface<ResidenceCase> {};

TEST_P(Residence, ChangeKeepsAChosenInsurerAndFillsAMissingOne) {
  const ResidenceCase c = GetParam();
  ui::ScriptedAnswers answers;
  TStac* stac = openOn([this] { return f("OBL")->AsString().trimmed() == home(); });
  ASSERT_TRUE(stac);
  data_->Stacion.Edit();
  f("POLIS")->SetAsString(S(c.polis));
  data_->Stacion.Post();
  show(stac, 1);
  EXPECT_TRUE(stac->page1->Raion2->isVisibleTo(stac)) << "the district list of the home region";
  EXPECT_FALSE(stac->page1->Raion1->isVisibleTo(stac));
  EXPECT_EQ(stac->page1->Raion2->currentText(), f("RAION")->AsString().trimmed()) << "a district the list lacks shows too";
  choose(stac->page1->DBLookupComboBox2, terrName(S(c.territory)));
  EXPECT_EQ(f("OBL")->AsString().trimmed(), S(c.territory));
  EXPECT_EQ(f("POLIS")->AsString().trimmed(), S(c.after));
  const bool local = S(c.territory) == home();
  EXPECT_EQ(stac->page1->Raion2->isVisibleTo(stac), local);
  EXPECT_EQ(stac->page1->Raion1->isVisibleTo(stac), !local);
  EXPECT_EQ(stac->page1->Raion1->focusPolicy() == Qt::NoFocus, local);
  data_->Stacion.Cancel();
}

INSTANTIATE_TEST_SUITE_P(Cases, Residence,
                         ::testing::Values(ResidenceCase{"5402", "5200", "5402"},  // from the base: stays
                                           ResidenceCase{"5499", "5200", "5201"},  // not insured: replaced
                                           ResidenceCase{"", "6900", "6901"},      // none: filled
                                           ResidenceCase{"5201", "3200", "5201"}));

TEST_F(PagesTest, AccompanyingDiseaseCutBelowThreeCharactersLosesItsFlags) {
  ui::ScriptedAnswers answers;
  TStac* stac = openOn([] { return true; });
  ASSERT_TRUE(stac);
  data_->Stacion.Edit();
  f("ACCOMP1")->SetAsString(QStringLiteral("I10"));
  f("ACCOMP_L1")->SetAsInteger(5);
  data_->Stacion.Post();
  show(stac, 3);
  QListWidget* list = stac->page3->Acc_L1;
  EXPECT_TRUE(list->isEnabled());
  EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
  EXPECT_EQ(list->item(2)->checkState(), Qt::Checked);
  // Ticking "Консультация" writes the flags.
  list->item(1)->setCheckState(Qt::Checked);
  EXPECT_EQ(f("ACCOMP_L1")->AsInteger(), 7);
  ui::DBEdit* edit = stac->page3->Acc1;
  edit->setFocus();
  edit->setCursorPosition(3);
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_FALSE(list->isEnabled());
  EXPECT_EQ(f("ACCOMP_L1")->AsInteger(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list->item(i)->checkState(), Qt::Unchecked);
  data_->Stacion.Cancel();
}

TEST_F(PagesTest, OperationsAddedDeletedAndWalkedThroughTheirPanels) {
  ui::ScriptedAnswers answers({ui::No, ui::Yes});
  TStac* stac = openOn([this] { return !data_->Operat.IsEmpty(); });
  ASSERT_TRUE(stac);
  const double id = cardId();
  ds::Table& oper = data_->Operat;
  const int rows = oper.RecordCount();
  show(stac, 4);
  EXPECT_TRUE(stac->page4->OperDell->isEnabled());
  ui::DBCtrlGrid* grid = stac->page4->DBCtrlGrid3;
  EXPECT_TRUE(grid->isVisibleTo(stac));
  // Laid out while its page was hidden, the panel takes its whole height
  // once the page shows: the oncology choice below is not squeezed.
  QApplication::processEvents();
  QWidget* panel = stac->page4->OperPanel;
  EXPECT_EQ(panel->height(), panel->sizeHint().height());
  EXPECT_GE(stac->page4->DBRadioGroup16->height(), stac->page4->DBRadioGroup16->minimumSizeHint().height());

  // A new operation: the card's, live in its panel, the focus in its code.
  stac->page4->OperAdd->click();
  EXPECT_EQ(oper.State(), ds::DataSetState::Insert);
  EXPECT_EQ(oper.FieldByName("ID")->AsFloat(), id);
  ui::DBEdit* code = stac->page4->DBEdit28;
  EXPECT_TRUE(code->hasFocus());
  QTest::keyClicks(code, "2");
  // Enter goes on to the next control of the panel and fills the service list.
  QTest::keyClick(code, Qt::Key_Return);
  EXPECT_FALSE(code->hasFocus());
  EXPECT_TRUE(grid->isAncestorOf(QApplication::focusWidget()));
  EXPECT_EQ(stac->page4->UslVariant->count(), 3);
  // The service typed with a Cyrillic capital: made Latin, its name shown.
  stac->page4->UslVariant->setEditText(S("А16.14.009.001"));
  EXPECT_EQ(oper.FieldByName("USLUG")->AsString().trimmed(), S("A16.14.009.001"));
  EXPECT_EQ(stac->page4->UslNAME_lab->text(), S("Холецистэктомия малоинвазивная"));
  EXPECT_TRUE(stac->page4->UslNAME_lab->isVisibleTo(stac));
  // The operation's handbook name stays beside its code, with the service's
  // name or without it.
  EXPECT_TRUE(stac->page4->DBText18->isVisibleTo(stac));
  EXPECT_EQ(stac->page4->DBText18->text().trimmed(), S("Холецистэктомия лапароскопическая"));
  stac->page4->UslVariant->setEditText(S("A16.99"));
  EXPECT_FALSE(stac->page4->UslNAME_lab->isVisibleTo(stac));
  EXPECT_TRUE(stac->page4->DBText18->isVisibleTo(stac));
  EXPECT_EQ(stac->page4->DBText18->text().trimmed(), S("Холецистэктомия лапароскопическая"));
  oper.FieldByName("USLUG")->SetAsString(S("A16.14.020"));
  oper.FieldByName("DATA_OPER")->SetAsDate(f("IN_STAC")->AsDate());
  stac->SaveChanges();
  EXPECT_EQ(oper.RecordCount(), rows + 1);

  // Up and Down go through the panels, the focus staying in the code edit.
  code->setFocus();
  const int at = oper.RecNo();
  oper.First();
  QTest::keyClick(code, Qt::Key_Down);
  EXPECT_EQ(oper.currentRow(), 1);
  EXPECT_EQ(code->text(), oper.FieldByName("OPERATION")->AsString().trimmed());
  QTest::keyClick(code, Qt::Key_Up);
  EXPECT_EQ(oper.currentRow(), 0);
  EXPECT_TRUE(code->hasFocus());
  // A stored operation of the handbook shows its name beside its code.
  const QString stored = data_->LstOper.Lookup("ID", oper.FieldByName("OPERATION")->AsInteger(), "NAME").toString().trimmed();
  EXPECT_FALSE(stored.isEmpty());
  EXPECT_TRUE(stac->page4->DBText18->isVisibleTo(stac));
  EXPECT_EQ(stac->page4->DBText18->text().trimmed(), stored);
  Q_UNUSED(at);

  // Deleting asks; No keeps the row, Yes deletes it.
  oper.Last();
  stac->page4->OperDell->click();
  EXPECT_EQ(oper.RecordCount(), rows + 1);
  stac->page4->OperDell->click();
  ASSERT_EQ(answers.texts().size(), 2);
  EXPECT_EQ(answers.texts()[0], S(" Вы действительно хотите удалить текущую операцию? "));
  EXPECT_EQ(answers.shown()[0].icon, ui::Icon::Warning);
  EXPECT_EQ(oper.RecordCount(), rows);
  // Leaving the page takes the delete button away.
  show(stac, 6);
  EXPECT_FALSE(stac->page4->OperDell->isEnabled());
}

// A card without operations: the page's buttons stay at its foot, where
// they are with operations, instead of floating in its middle.
TEST_F(PagesTest, ButtonsOfAnEmptyOperationsPageStayAtItsFoot) {
  TStac* stac = openOn([this] { return data_->Operat.IsEmpty(); });
  ASSERT_TRUE(stac);
  show(stac, 4);
  QWidget* page = stac->page4->OperAdd->parentWidget();
  EXPECT_FALSE(stac->page4->DBCtrlGrid3->isVisibleTo(stac));
  const QPoint foot = stac->page4->OperAdd->mapTo(page, QPoint(0, stac->page4->OperAdd->height()));
  EXPECT_GT(foot.y(), page->height() - 3 * stac->page4->OperAdd->height()) << foot.y() << " of " << page->height();
}

// Not a check: pictures of the pages for a look under Xvfb.
TEST_F(PagesTest, Screenshots) {
  const QString out = qEnvironmentVariable("HARVEL_SCREENSHOTS");
  if (out.isEmpty()) GTEST_SKIP() << "HARVEL_SCREENSHOTS names no folder";
  ui::ScriptedAnswers answers;
  TStac* stac = openOn([this] { return !data_->Operat.IsEmpty() && f("ACCOMP1")->AsString().trimmed().size() >= 3; });
  if (!stac) stac = openOn([this] { return !data_->Operat.IsEmpty(); });
  ASSERT_TRUE(stac);
  QDir().mkpath(out);
  // Three operations on the card.
  ds::Table& oper = data_->Operat;
  for (int op = 2; oper.RecordCount() < 3; ++op) {
    oper.Append();
    oper.FieldByName("ID")->SetValue(f("ID")->Value());
    oper.FieldByName("OPERATION")->SetAsInteger(op);
    oper.FieldByName("FIO")->SetAsString(S("Петров"));
    oper.FieldByName("DATA_OPER")->SetAsDate(f("IN_STAC")->AsDate().addDays(1));
    oper.FieldByName("TIME_OPER")->SetAsString(QStringLiteral("12:00"));
    oper.FieldByName("USLUG")->SetAsString(S("A16.14.009.001"));
    oper.PostAndFlush();
  }
  // The middle one live, the others pictures above and below.
  oper.First();
  oper.Next();
  QTabWidget* pages = stac->form->PageControl1;
  for (int i = 0; i < pages->count(); ++i) pages->setTabVisible(i, true);
  for (int sheet : {1, 2, 3, 4, 5}) {
    show(stac, sheet);
    for (int k = 0; k < 5; ++k) QApplication::processEvents();
    main_->grab().save(QDir(out).filePath(QStringLiteral("pages-TabSheet%1.png").arg(sheet)));
  }
}

}  // namespace

namespace {

// The small handlers: keyboard layouts, the department and its profiles, the
// intoxication marks, the emergency switch, the sick leave, the fill date and
// the identification filter.
TEST_F(PagesTest, SmallHandlersOfThePages) {
  ui::ScriptedAnswers answers;
  TStac* stac = openOn([this] { return f("OBL")->AsString().trimmed() == home(); });
  ASSERT_TRUE(stac);
  // Names in Russian, codes in English.
  show(stac, 1);
  stac->page1->DBEdit1->setFocus();
  EXPECT_EQ(TOpenForm::lastLayoutRequest(), QString::fromLatin1(TOpenForm::kLayoutRussian));
  show(stac, 3);
  stac->page3->StacDiag->setFocus();
  EXPECT_EQ(TOpenForm::lastLayoutRequest(), QString::fromLatin1(TOpenForm::kLayoutEnglish));

  // A department picked: its profiles listed, the card's profile follows.
  show(stac, 2);
  data_->Stacion.Edit();
  f("OTDELENIE")->SetAsInteger(4);
  f("PROFILE")->SetAsInteger(2);
  stac->OtdelenCloseUp();
  EXPECT_EQ(data_->Koika.Filter(), S("(tip='4' or tip='8')"));
  EXPECT_EQ(f("PROFILE")->AsInteger(), 4);
  stac->ProfilExit();
  EXPECT_FALSE(data_->Koika.Filtered());

  // Intoxication: both marks as bits.
  stac->page2->Alkogol->click();
  stac->page2->Narkotik->click();
  EXPECT_EQ(f("INTOXICAT")->AsInteger(), (stac->page2->Alkogol->isChecked() ? 1 : 0) + (stac->page2->Narkotik->isChecked() ? 2 : 0));
  // Hours since onset only for an emergency.
  const auto emergency = stac->page2->DBRadioGroup15->findChildren<QRadioButton*>();
  ASSERT_EQ(emergency.size(), 2);
  emergency[1]->click();
  EXPECT_FALSE(stac->page2->DBRadioGroup5->isVisibleTo(stac));
  emergency[0]->click();
  EXPECT_TRUE(stac->page2->DBRadioGroup5->isVisibleTo(stac));

  // The sick leave unticked: its panel hidden, its fields cleared.
  show(stac, 6);
  f("BL1_START")->SetAsDate(f("IN_STAC")->AsDate());
  f("BL1_POVOD")->SetAsInteger(1);
  stac->page6->CheckBox3->setChecked(true);
  stac->CheckBox3Click();
  EXPECT_TRUE(stac->page6->BL1->isVisibleTo(stac));
  stac->page6->CheckBox3->click();
  EXPECT_FALSE(stac->page6->BL1->isVisibleTo(stac));
  EXPECT_TRUE(f("BL1_START")->IsNull());
  EXPECT_TRUE(f("BL1_POVOD")->IsNull());

  // An emptied fill date: the date message, not a conversion error.
  ui::DBEdit* fill = stac->page6->DBEdit20;
  fill->setFocus();
  fill->selectAll();
  QTest::keyClick(fill, Qt::Key_Delete);
  stac->page6->DBEdit21->setFocus();
  ASSERT_EQ(answers.texts().size(), 1);
  EXPECT_TRUE(answers.texts()[0].startsWith(S("!! НЕВЕРНО ВВЕДЕНА ДАТА !!\n\rМинимальная дата:   ")));
  EXPECT_TRUE(fill->hasFocus());
  data_->Stacion.Cancel();

  // Only the cards to identify; then all again.
  stac->form->identFilter->click();
  EXPECT_TRUE(data_->Stacion.Filtered());
  EXPECT_EQ(data_->Stacion.Filter(), IdentFilterText(home()));
  EXPECT_EQ(stac->form->bControl->isEnabled(), !data_->Stacion.IsEmpty());
  stac->form->identFilter->click();
  EXPECT_FALSE(data_->Stacion.Filtered());
  EXPECT_TRUE(stac->form->bControl->isEnabled());
}

}  // namespace

namespace {

// The toolbar's save deletes the death row of a card no longer ended by
// death, as the close's Yes does.
TEST_F(PagesTest, TheSaveButtonDropsTheDeathRowOfAResultChanged) {
  ui::ScriptedAnswers answers;
  TStac* stac = openOn([this] { return f("RES_LECEN")->AsInteger() == 6; });
  ASSERT_TRUE(stac);
  const double id = cardId();
  show(stac, 6);
  stac->page6->DBRadioGroup11->findChildren<QRadioButton*>()[1]->click();
  ASSERT_EQ(f("RES_LECEN")->AsInteger(), 2);
  EXPECT_TRUE(stac->DeathRowDropPending());
  // The rest of a discharge the validation asks for.
  f("ISHOD_LECE")->SetAsInteger(1);
  f("KOD_MES")->SetAsString(QString());
  returnWhenShown();
  stac->form->bSave->click();
  QApplication::processEvents();  // the answer to a results window that did not show goes now
  ASSERT_TRUE(shownLines_.isEmpty()) << shownLines_.join(u'|').toStdString();
  EXPECT_FALSE(stac->DeathRowDropPending());
  EXPECT_EQ(fileValue(folder_, "DEATH.DBF", id, "OSN_DISEAS"), QStringLiteral("<no row>"));
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "RES_LECEN"), S("2"));
  EXPECT_FALSE(stac->form->bSave->isEnabled());
}

}  // namespace
