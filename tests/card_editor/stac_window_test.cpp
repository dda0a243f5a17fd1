// The card editor on the demo folder, opened from the main window as the
// program opens it: pages and menu, browsing each type of stay, the
// validation gate, the close question, the sanctions, and the type of stay
// changed under unsaved edits. With HARVEL_SCREENSHOTS naming a folder, the
// window's pages are also saved there as pictures (for a look under Xvfb).
// The forms' classes first: the start of the program reaches the window's controls.
#include "ui_StacOperations.h"
#include "ui_StacPassport.h"
#include "ui_StacSanctions.h"
#include "ui_Stacion.h"
#include "StacWindowFixture.h"
#include "exchange/ExportRegister.h"

namespace {

TEST_F(StacWindowTest, OpensWithItsPagesMenuAndHooks) {
  ui::ScriptedAnswers answers;
  TStac* stac = open();
  ASSERT_TRUE(stac);
  EXPECT_EQ(stac->objectName(), "Stac");
  EXPECT_TRUE(main_->CardFormShown);
  EXPECT_TRUE(data_->CardFormOpen);
  EXPECT_TRUE(main_->N6->isChecked());
  QTabWidget* pages = stac->form->PageControl1;
  const QStringList captions = {S("Паспортная часть"),   S("Данные приемного покоя"), S("Диагнозы стационара"),
                                S("Операции"),           S("Результаты лечения"),     S("Данные о смерти"),
                                S("Медико-техн. лист"), S("Санкции")};
  ASSERT_EQ(pages->count(), captions.size());
  for (int i = 0; i < pages->count(); ++i) EXPECT_EQ(pages->tabText(i), captions[i]);
  EXPECT_EQ(pages->currentIndex(), 0);
  // The menu "Выписка" sits in the main menu while the window is open.
  auto menuTitles = [this] {
    QStringList t;
    for (QAction* a : main_->menuBar()->actions()) t << a->text();
    return t;
  };
  EXPECT_TRUE(menuTitles().contains(S("Выписка")));
  EXPECT_EQ(stac->N14->shortcut(), QKeySequence(Qt::Key_PageDown));
  // Fields bound on every page.
  EXPECT_EQ(stac->page1->DBEdit1->text(), f("FAMILY")->AsString().trimmed());
  EXPECT_TRUE(stac->findChild<QWidget*>("DBGridEh1"));
  EXPECT_TRUE(data_->CardScrolled && data_->EditMarked && data_->ShowStatusLine);
  EXPECT_TRUE(main_->sohoStatus1->Caption().startsWith(S("Дата рождения: ")));
  EXPECT_FALSE(stac->form->bSave->isEnabled());
  EXPECT_TRUE(answers.texts().isEmpty());

  // Closing without edits asks nothing and takes the hooks and the menu away.
  stac->close();
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Stac, nullptr);
  EXPECT_EQ(main_->ModeWindow(), nullptr);
  EXPECT_FALSE(main_->N6->isChecked());
  EXPECT_FALSE(main_->CardFormShown);
  EXPECT_FALSE(data_->CardScrolled);
  EXPECT_FALSE(menuTitles().contains(S("Выписка")));
  EXPECT_TRUE(answers.texts().isEmpty());
}

TEST_F(StacWindowTest, BrowsesTheCardsOfEachTypeOfStay) {
  ui::ScriptedAnswers answers;
  TStac* stac = open();
  ASSERT_TRUE(stac);
  for (int t = 1; t <= 4; ++t) {
    typeOfStay(t);
    ASSERT_EQ(main_->Edit1->text(), QString::number(t));
    const int count = data_->Stacion.RecordCount();
    stac->bTopClick();
    int seen = count > 0 ? 1 : 0;
    QSet<double> ids;
    if (count) ids << cardId();
    while (stac->form->bNext->isEnabled()) {
      const double before = cardId();
      stac->bNextClick();
      if (cardId() == before) {
        // From the last card a step forward finds the end, which closes the way on.
        ASSERT_FALSE(stac->form->bNext->isEnabled()) << "type " << t << ": the gate refused a stored card: "
                                                     << KontrolRecFindings(*data_).join(u'|').toStdString();
        break;
      }
      ASSERT_EQ(f("TIP_STAC")->AsInteger(), t);
      // The family name on the first page follows the card.
      ASSERT_EQ(stac->page1->DBEdit1->text(), f("FAMILY")->AsString().trimmed());
      ids << cardId();
      ++seen;
      if (seen > count) break;
    }
    EXPECT_EQ(seen, count) << "type " << t;
    EXPECT_EQ(ids.size(), count);
    // At the last card forward is closed and backward open.
    if (count > 1) {
      EXPECT_FALSE(stac->form->bBottom->isEnabled());
      stac->bTopClick();
      EXPECT_FALSE(stac->form->bTop->isEnabled());
      EXPECT_TRUE(stac->form->bNext->isEnabled());
    }
    EXPECT_EQ(stac->form->bControl->isEnabled(), count > 0);
    EXPECT_EQ(stac->form->PageControl1->isEnabled(), count > 0);
  }
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(u'|').toStdString();
}

TEST_F(StacWindowTest, EmptyRangeLeavesOnlyTheNewCardButtons) {
  ui::ScriptedAnswers answers;
  TStac* stac = open();
  ASSERT_TRUE(stac);
  // Only the cards nobody is left to see: a filter that keeps none.
  data_->Stacion.SetFilter(QStringLiteral("id=-5"));
  data_->Stacion.SetFiltered(true);
  stac->buttons();
  for (QToolButton* b : {stac->form->bTop, stac->form->bPrior, stac->form->bNext, stac->form->bBottom,
                         stac->form->bPrint, stac->form->FounRec, stac->form->bControl, stac->form->bDelete})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  for (QToolButton* b : {stac->form->bInsert, stac->form->bInterval})
    EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
  EXPECT_FALSE(stac->form->PageControl1->isEnabled());
}

TEST_F(StacWindowTest, RefusedMoveKeepsTheCardAndShowsTheFindings) {
  ui::ScriptedAnswers answers;
  TStac* stac = open();
  ASSERT_TRUE(stac);
  typeOfStay(1);
  stac->bTopClick();
  const double id = cardId();
  data_->Stacion.Edit();
  f("FAMILY")->SetAsString(QString());
  EXPECT_TRUE(stac->form->bSave->isEnabled());
  for (void (TStac::*move)() : {&TStac::bNextClick, &TStac::bBottomClick}) {
    returnWhenShown();
    (stac->*move)();
    EXPECT_EQ(cardId(), id);
    EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Edit);
    EXPECT_TRUE(shownLines_.join(u'\n').contains(S("Не указана фамилия"))) << shownLines_.join(u'|').toStdString() << "/"
                                                                 << KontrolRecFindings(*data_).join(u'|').toStdString();
    shownLines_.clear();
  }
  // Nothing reached the file.
  EXPECT_NE(fileValue(folder_, "STACION.DBF", id, "FAMILY"), QString());
}

struct CloseCase {
  int answer;
  bool closes;
  bool saved;
};

class CloseQuestion : public StacWindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseQuestion, EditThenCloseAsksAndActsOnTheAnswer) {
  const CloseCase c = GetParam();
  ui::ScriptedAnswers answers({c.answer});
  TStac* stac = open();
  ASSERT_TRUE(stac);
  stac->bTopClick();
  const double id = cardId();
  const QString old = fileValue(folder_, "STACION.DBF", id, "FATHER");
  data_->Stacion.Edit();
  f("FATHER")->SetAsString(S("Изменённый"));
  ASSERT_TRUE(mend()) << mendFindings_.join(u'|').toStdString();
  ASSERT_TRUE(stac->form->bSave->isEnabled());
  QPointer<TStac> alive(stac);
  stac->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(answers.texts(), QStringList{S("Сохранить сделанные изменения")});
  EXPECT_EQ(answers.shown()[0].buttons, ui::YesNoCancel);
  EXPECT_EQ(alive.isNull(), c.closes);
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "FATHER"), c.saved ? S("Изменённый") : old);
  if (!c.closes) {
    // The edits are still there, and so are the card rules.
    EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Edit);
    EXPECT_EQ(f("FATHER")->AsString().trimmed(), S("Изменённый"));
    EXPECT_TRUE(data_->CardFormOpen);
  } else {
    EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Browse);
    EXPECT_FALSE(data_->CardFormOpen);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseQuestion,
                         ::testing::Values(CloseCase{ui::Yes, true, true}, CloseCase{ui::No, true, false},
                                           CloseCase{ui::Cancel, false, false}));

TEST_F(StacWindowTest, SanctionsOfTheCardAreListed) {
  ui::ScriptedAnswers answers;
  TStac* stac = open();
  ASSERT_TRUE(stac);
  // The demo folder carries one sanction on each of two cards of other territories.
  bool found = false;
  for (int t = 1; t <= 4 && !found; ++t) {
    typeOfStay(t);
    found = reach(stac, [this] { return data_->Sank.RecordCount() == 1; });
  }
  ASSERT_TRUE(found);
  QTabWidget* pages = stac->form->PageControl1;
  EXPECT_TRUE(pages->isTabVisible(pages->indexOf(stac->Page(8))));
  ASSERT_EQ(stac->page8->ListBox1->count(), 1);
  EXPECT_EQ(stac->page8->ListBox1->item(0)->text(), S("МЭК (1\u00a0520,40)"));
  EXPECT_EQ(SankCount, 1);
  EXPECT_EQ(SankList.size(), 1u);
  EXPECT_EQ(SankList[0].S_SUM, 15204000);
  stac->page8->ListBox1->setCurrentRow(0);
  EXPECT_EQ(stac->page8->lbTip->text(), S("МЭК"));
  EXPECT_EQ(stac->page8->lbSUM->text(), S("1\u00a0520,40"));
  EXPECT_EQ(stac->page8->lbPENALTY->text(), S("0,00"));
  EXPECT_TRUE(stac->page8->lbDate->text().endsWith(QString::number(SankList[0].DATEREP.year())));
  // Moving on replaces the list with the next card's (none).
  reach(stac, [this] { return data_->Sank.RecordCount() == 0; });
  EXPECT_EQ(stac->page8->ListBox1->count(), 0);
  EXPECT_EQ(SankCount, 0);
  EXPECT_FALSE(pages->isTabVisible(pages->indexOf(stac->Page(8))));
  // Showing the sanctions page marks nothing as changed.
  EXPECT_FALSE(stac->form->bSave->isEnabled());
}

// The card of the demo folder that carries the table of sanction cases.
TEST_F(StacWindowTest, EverySanctionCaseShowsItsSixTexts) {
  ui::ScriptedAnswers answers;
  TStac* stac = open();
  ASSERT_TRUE(stac);
  const auto& cases = fixture::sanctionCases();
  bool found = false;
  for (int t = 1; t <= 4 && !found; ++t) {
    typeOfStay(t);
    found = reach(stac, [&] { return data_->Sank.RecordCount() == int(cases.size()); });
  }
  ASSERT_TRUE(found);
  stac->form->PageControl1->setCurrentWidget(stac->Page(8));
  QListWidget* list = stac->page8->ListBox1;
  ASSERT_EQ(list->count(), int(cases.size()));
  for (int i = 0; i < list->count(); ++i) {
    const fixture::SanctionCase& c = cases[size_t(i)];
    SCOPED_TRACE(c.tipText);
    EXPECT_EQ(list->item(i)->text(),
              S(c.tipText) + S(" (") + CurrencyText(CurrencyOf(c.sum) + CurrencyOf(c.penalty)) + S(")"));
    list->setCurrentRow(i);
    EXPECT_EQ(stac->page8->lbTip->text(), S(c.tipText));
    EXPECT_EQ(stac->page8->lbDate->text(), S(c.dateText));
    EXPECT_EQ(stac->page8->lbSUM->text(), S(c.sumText));
    EXPECT_EQ(stac->page8->lbPENALTY->text(), S(c.penaltyText));
    EXPECT_EQ(stac->page8->lbOSN->text(), S(c.osnText));
    EXPECT_EQ(stac->page8->lbCOM->text(), S(c.comment));
  }
  EXPECT_EQ(list->item(4)->text(), S("7 (1\u00a0000,50)"));
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Browse);
  EXPECT_FALSE(stac->form->bSave->isEnabled());
}

// Browsing with the sanctions page shown: the box follows the mark of each
// card, and looking changes nothing (no edit, no save, no question).
TEST_F(StacWindowTest, RepeatMarkFollowsTheCardWithoutChangingIt) {
  ui::ScriptedAnswers answers;
  typeOfStay(1);
  // One card with sanctions marked beforehand, through the data module.
  data_->Stacion.First();
  double marked = 0;
  for (; !data_->Stacion.Eof(); data_->Stacion.Next()) {
    data_->Sank.SetFilter(QStringLiteral("id=") + QString::number(qint64(cardId())));
    data_->Sank.SetFiltered(true);
    data_->Sank.Refresh();
    if (data_->Sank.RecordCount() > 0) {
      marked = cardId();
      data_->Stacion.Edit();
      f("REPEAT_UPL")->SetAsInteger(1);
      data_->Stacion.PostAndFlush();
      break;
    }
  }
  ASSERT_GT(marked, 0);
  TStac* stac = open();
  ASSERT_TRUE(stac);
  const QString path = dbf::resolvePath(QStringLiteral("STACION.DBF"), folder_);
  auto bytes = [&path] {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const QByteArray before = bytes();
  ASSERT_FALSE(before.isEmpty());
  QTabWidget* pages = stac->form->PageControl1;
  int shown = 0, ticked = 0, cleared = 0;
  stac->bTopClick();
  for (;;) {
    if (pages->isTabVisible(pages->indexOf(stac->Page(8)))) {
      pages->setCurrentWidget(stac->Page(8));
      ++shown;
      const bool mark = f("REPEAT_UPL")->AsInteger() == 1;
      EXPECT_EQ(stac->page8->CheckBox1->isChecked(), mark) << cardId();
      ++(mark ? ticked : cleared);
    } else {
      EXPECT_FALSE(stac->page8->CheckBox1->isChecked()) << cardId();
    }
    EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Browse);
    EXPECT_FALSE(stac->form->bSave->isEnabled());
    if (!stac->form->bNext->isEnabled()) break;
    const double id = cardId();
    stac->bNextClick();
    if (cardId() == id) break;
  }
  EXPECT_EQ(ticked, 1);
  EXPECT_GE(cleared, 1);
  EXPECT_GE(shown, 2);
  EXPECT_EQ(bytes(), before);
  stac->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(answers.texts().isEmpty());
  EXPECT_EQ(bytes(), before);
}

// Only the user's click changes the mark: the card goes into edit, the save
// writes it, a close answered No drops it.
TEST_F(StacWindowTest, RepeatMarkTickedSavedUntickedDropped) {
  ui::ScriptedAnswers answers({ui::No});
  TStac* stac = open();
  ASSERT_TRUE(stac);
  bool found = false;
  for (int t = 1; t <= 4 && !found; ++t) {
    typeOfStay(t);
    found = reach(stac, [this] { return data_->Sank.RecordCount() == 1; });
  }
  ASSERT_TRUE(found);
  const double id = cardId();
  ASSERT_NE(fileValue(folder_, "STACION.DBF", id, "REPEAT_UPL"), S("1"));
  stac->form->PageControl1->setCurrentWidget(stac->Page(8));
  QCheckBox* box = stac->page8->CheckBox1;
  ASSERT_FALSE(box->isChecked());
  box->click();
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Edit);
  EXPECT_TRUE(stac->form->bSave->isEnabled());
  EXPECT_EQ(f("REPEAT_UPL")->AsInteger(), 1);
  ASSERT_TRUE(mend()) << mendFindings_.join(u'|').toStdString();
  stac->SaveChanges();
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "REPEAT_UPL"), S("1"));
  EXPECT_FALSE(stac->form->bSave->isEnabled());
  box->click();
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(f("REPEAT_UPL")->AsInteger(), 0);
  EXPECT_TRUE(stac->form->bSave->isEnabled());
  stac->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(answers.texts(), QStringList{S("Сохранить сделанные изменения")});
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "REPEAT_UPL"), S("1"));
}

// A card ticked and saved here with a sanction of the month before is taken
// by the register export of the next period; before the tick it is not.
TEST_F(StacWindowTest, TickedCardIsTakenByTheNextPeriodsExport) {
  ui::ScriptedAnswers answers;
  TStac* stac = open();
  ASSERT_TRUE(stac);
  bool found = false;
  for (int t = 1; t <= 4 && !found; ++t) {
    typeOfStay(t);
    found = reach(stac, [this] { return data_->Sank.RecordCount() == 1; });
  }
  ASSERT_TRUE(found);
  const QDate reported = data_->Sank.FieldByName(QStringLiteral("DATEREP"))->AsDate();
  ASSERT_TRUE(reported.isValid());
  ExportRequest r;
  r.start = QDate(reported.year(), reported.month(), 1).addMonths(1);
  r.end = r.start.addMonths(1).addDays(-1);
  TRegisterExport exporter(*data_, folder_, fixture::BuildOptions::defaultContent().homeTerritory);
  exporter.WorkFolder = dir_.path() + QStringLiteral("/work");
  ASSERT_TRUE(QDir().mkpath(exporter.WorkFolder));
  auto exported = [&] {
    ui::LongJob job;
    return exporter.Run(r, job).cards;
  };
  const int before = exported();
  stac->form->PageControl1->setCurrentWidget(stac->Page(8));
  stac->page8->CheckBox1->click();
  ASSERT_TRUE(mend()) << mendFindings_.join(u'|').toStdString();
  stac->SaveChanges();
  EXPECT_EQ(exported(), before + 1);
}

// The details without a window: a data module over the demo folder, the
// reasons read from its protkaz.dbf.
TEST(Sanctions, DetailsOfTheFixtureCases) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path() + QStringLiteral("/data");
  ASSERT_TRUE(fixture::buildDataFolder(folder).ok());
  TData data;
  data.SetDataFolder(folder);
  const schema::TableDef* reasons = schema::findTable(u"protkaz.dbf");
  ASSERT_TRUE(reasons);
  data.qSank.DatabaseName = QFileInfo(fixture::tablePath(folder, *reasons)).absolutePath();
  for (const fixture::SanctionCase& c : fixture::sanctionCases()) {
    SCOPED_TRACE(c.tipText);
    rSank e;
    e.S_TIP = quint8(c.sTip);
    e.DATEREP = c.dateRep;
    e.S_SUM = CurrencyOf(c.sum);
    e.PENALTY = CurrencyOf(c.penalty);
    e.S_OSN = qint16(c.osn);
    e.S_COM = S(c.comment);
    const SankDetails d = SanctionDetails(e, data.qSank);
    EXPECT_EQ(d.tip, S(c.tipText));
    EXPECT_EQ(d.date, S(c.dateText));
    EXPECT_EQ(d.sum, S(c.sumText));
    EXPECT_EQ(d.penalty, S(c.penaltyText));
    EXPECT_EQ(d.osn, S(c.osnText));
    EXPECT_EQ(d.com, S(c.comment));
    EXPECT_FALSE(data.qSank.Active());
  }
}

TEST(Sanctions, NamesAndCurrency) {
  EXPECT_EQ(SanctionTypeName(2), S("МЭЭ"));
  EXPECT_EQ(SanctionTypeName(0), S("0"));
  EXPECT_EQ(SanctionTypeName(4), S("4"));
  EXPECT_EQ(MonthName(3), S("Март"));
  EXPECT_EQ(SanctionMonth(QDate(2013, 3, 15)), S("Март 2013"));
  EXPECT_EQ(SanctionMonth(QDate(812, 12, 1)), S("Декабрь 0812"));
  EXPECT_EQ(SanctionMonth(QDate()), QString());
  // Whatever the machine's locale says.
  const QLocale old;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const struct {
    double value;
    const char* text;
  } money[] = {{150.0, "150,00"},        {1520.40, "1\u00a0520,40"}, {-12.25, "-12,25"},
               {0.0, "0,00"},            {0.0001, "0,00"},           {0.005, "0,01"},
               {-0.004, "0,00"},         {999.999, "1\u00a0000,00"}, {123456789.5, "123\u00a0456\u00a0789,50"},
               {-1234567.0, "-1\u00a0234\u00a0567,00"}};
  for (const auto& m : money) EXPECT_EQ(CurrencyText(CurrencyOf(m.value)), S(m.text)) << m.value;
  QLocale::setDefault(old);
  EXPECT_EQ(CurrencyText(std::numeric_limits<qint64>::min()), S("-922\u00a0337\u00a0203\u00a0685\u00a0477,58"));
}

struct StayCase {
  int answer;
  bool changes;
  bool saved;
};

class TypeOfStayUnderEdits : public StacWindowTest, public ::testing::WithParamInterface<StayCase> {};

TEST_P(TypeOfStayUnderEdits, AsksFirst) {
  const StayCase c = GetParam();
  ui::ScriptedAnswers answers({c.answer});
  TStac* stac = open();
  ASSERT_TRUE(stac);
  typeOfStay(1);
  answers.push(c.answer);  // the first change had nothing to ask
  stac->bTopClick();
  const double id = cardId();
  const QString old = fileValue(folder_, "STACION.DBF", id, "FATHER");
  data_->Stacion.Edit();
  f("FATHER")->SetAsString(S("Другой"));
  ASSERT_TRUE(mend()) << mendFindings_.join(u'|').toStdString();
  typeOfStay(2);
  ASSERT_EQ(answers.texts(), QStringList{S("Сохранить сделанные изменения")});
  EXPECT_EQ(main_->Edit1->text(), c.changes ? "2" : "1");
  EXPECT_EQ((c.changes ? main_->N4 : main_->N3)->isChecked(), true);
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "FATHER"), c.saved ? S("Другой") : old);
  if (!c.changes) {
    EXPECT_EQ(cardId(), id);
    EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Edit);
  } else {
    EXPECT_EQ(f("TIP_STAC")->AsInteger(), data_->Stacion.IsEmpty() ? 0 : 2);
    EXPECT_FALSE(stac->form->bSave->isEnabled());
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, TypeOfStayUnderEdits,
                         ::testing::Values(StayCase{ui::Yes, true, true}, StayCase{ui::No, true, false},
                                           StayCase{ui::Cancel, false, false}));

// Not a check: pictures of every page for a look under Xvfb.
TEST_F(StacWindowTest, Screenshots) {
  const QString out = qEnvironmentVariable("HARVEL_SCREENSHOTS");
  if (out.isEmpty()) GTEST_SKIP() << "HARVEL_SCREENSHOTS names no folder";
  ui::ScriptedAnswers answers;
  TStac* stac = open();
  ASSERT_TRUE(stac);
  typeOfStay(1);
  // A card with operations, stages and sanctions where there is one.
  reach(stac, [this] { return !data_->Operat.IsEmpty() && !data_->MTL.IsEmpty(); });
  QDir().mkpath(out);
  // A second operation, drawn as a picture under the live panel of the first.
  ds::Table& oper = data_->Operat;
  oper.Append();
  oper.FieldByName("ID")->SetValue(f("ID")->Value());
  oper.FieldByName("OPERATION")->SetAsInteger(16);
  oper.FieldByName("FIO")->SetAsString(S("Петров"));
  oper.FieldByName("DATA_OPER")->SetAsDate(f("IN_STAC")->AsDate().addDays(1));
  oper.FieldByName("TIME_OPER")->SetAsString(QStringLiteral("12:00"));
  oper.PostAndFlush();
  oper.First();
  QTabWidget* pages = stac->form->PageControl1;
  // The pages a card may hide are shown for the pictures.
  for (int i = 0; i < pages->count(); ++i) pages->setTabVisible(i, true);
  for (int i = 0; i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    for (int k = 0; k < 5; ++k) QApplication::processEvents();
    const QPixmap shot = main_->screen()->grabWindow(0);
    const QPixmap own = main_->grab();
    (shot.isNull() || shot.width() < 10 ? own : shot)
        .save(QDir(out).filePath(QStringLiteral("page%1-%2.png").arg(i + 1).arg(pages->widget(i)->objectName())));
  }
  // The sanctions of a card that has some, one of them chosen.
  for (int t = 1; t <= 4; ++t) {
    typeOfStay(t);
    if (reach(stac, [this] { return data_->Sank.RecordCount() > 0; })) break;
  }
  pages->setCurrentWidget(stac->Page(8));
  stac->page8->ListBox1->setCurrentRow(0);
  for (int k = 0; k < 5; ++k) QApplication::processEvents();
  main_->grab().save(QDir(out).filePath(QStringLiteral("sanctions-chosen.png")));
}

}  // namespace

namespace {

// The hospital's level decides the third accompanying disease, on show and
// whenever the level changes.
TEST_F(StacWindowTest, ThirdAccompanyingDiseaseFollowsTheHospitalLevel) {
  ui::ScriptedAnswers answers;
  // A level outside 3 to 5 leaves the row closed as the page was made.
  main_->Urov_lpu->setText(QStringLiteral("2"));
  TStac* stac = open();
  ASSERT_TRUE(stac);
  QWidget* acc3 = stac->findChild<QWidget*>(QStringLiteral("Acc3"));
  QWidget* mes3 = stac->findChild<QWidget*>(QStringLiteral("MesAcc3"));
  ASSERT_TRUE(acc3);
  ASSERT_TRUE(mes3);
  EXPECT_FALSE(acc3->isEnabled());
  EXPECT_FALSE(mes3->isEnabled());
  main_->Urov_lpu->setText(QStringLiteral("4"));
  EXPECT_TRUE(acc3->isEnabled());
  EXPECT_TRUE(mes3->isEnabled());
  // ... and changes nothing once it is open.
  main_->Urov_lpu->setText(QStringLiteral("2"));
  EXPECT_TRUE(acc3->isEnabled());
  main_->Urov_lpu->setText(QStringLiteral("5"));
  EXPECT_TRUE(acc3->isEnabled());
}

// A save refused by the table keeps the window open with the edits, once
// the error has been shown.
TEST_F(StacWindowTest, AFailedSaveAtCloseKeepsTheWindowOpen) {
  ui::ScriptedAnswers answers({ui::Yes});
  TStac* stac = open();
  ASSERT_TRUE(stac);
  stac->bTopClick();
  const double id = cardId();
  const QString old = fileValue(folder_, "STACION.DBF", id, "FATHER");
  // The table refuses the post (as a record held by another user would).
  auto rules = data_->Stacion.BeforePost;
  data_->Stacion.BeforePost = [](ds::Dataset&) {
    throw ds::EDatabaseError(QStringLiteral("STACION.DBF: запись занята другим пользователем"));
  };
  data_->Stacion.Edit();
  f("FATHER")->SetAsString(S("Несохранённый"));
  ASSERT_TRUE(mend()) << mendFindings_.join(u'|').toStdString();
  QPointer<TStac> alive(stac);
  stac->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(answers.texts().size(), 2) << answers.texts().join(u'|').toStdString();
  EXPECT_EQ(answers.texts()[0], S("Сохранить сделанные изменения"));
  EXPECT_EQ(answers.shown()[1].icon, ui::Icon::Error);
  EXPECT_FALSE(alive.isNull());
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Edit);
  EXPECT_TRUE(data_->CardFormOpen);
  EXPECT_EQ(f("FATHER")->AsString().trimmed(), S("Несохранённый"));
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "FATHER"), old);
  data_->Stacion.BeforePost = rules;
  data_->Stacion.Cancel();
}

}  // namespace
