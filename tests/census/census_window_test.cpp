// The census window offscreen, opened from the main window as the program
// opens it: the sheet opened through the dialog, an edit that enables
// saving, the days before and after and the new day, the close question
// answered Yes, No and Cancel and a save that fails, the delete of later
// days after a dialog cancelled and after the type of stay changed, and the
// printout as PDF. With HARVEL_SCREENSHOTS naming a folder a picture of a
// sheet is saved there; with KEEP_PDF the printout is kept there too.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

#include "../common/PdfText.h"
#include "../common/TestApplication.h"
#include "app/Start.h"
#include "census_fixture.h"
#include "../common/StartedProgram.h"
#include "database/BdeConfig.h"
#include "database/DataFile.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "platform/dataset/errors.h"
#include "platform/print/printjob.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/prompt.h"
#include "reports/Census.h"
#include "reports/FToday.h"
#include "reports/ToDayDlg.h"
#include "ui_FToday.h"
#include "ui_ToDayDlg.h"

using namespace census_test;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }
const QDate kDay(2024, 3, 5);

const auto* const kEnv = harveltest::registerApplication("census_window_test");

// Rows of department 4 (profiles 4 and 8) of type 1 on the four days from
// kDay - 1, of department 3 on kDay + 1 and of department 4, type 2, on
// kDay + 1.
std::vector<Row> censusRows() {
  std::vector<Row> rows;
  for (int d = -1; d <= 2; ++d) {
    rows.push_back({kDay.addDays(d), 4, 1, 4, {25, 0, 10 + d, 3, 0, 0, 0, 0, 1, 2, 4, 0, 0, 0, 1}});
    rows.push_back({kDay.addDays(d), 4, 1, 8, {30, 0, 20 + d, 2}});
  }
  rows.push_back({kDay.addDays(1), 3, 1, 3, {15, 0, 5}});
  rows.push_back({kDay.addDays(1), 4, 2, 4, {10, 0, 3}});
  return rows;
}

// The program on the fixture folder: data modules, the main window, the
// sheet dialog; the census opens from "Ежедневки".
class CensusWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<Folder>(censusRows(), false);
    program_.makeModules(folder_->path(), store_.path() + QStringLiteral("/store.ini"));
    TOpenForm::SetModeFactory(TOpenForm::Mode::Census, [this](TOpenForm&) -> TModeWindow* {
      return new TToDay(*data_, *dialog_);
    });
    dialog_ = std::make_unique<TDayDlg>(*data_, folder_->path(), &program_.makeMain());
    ASSERT_TRUE(program_.showMain());
    main_->N3->trigger();  // round-the-clock stay
  }
  void TearDown() override {
    dialog_.reset();  // a child of the main window
    program_.stop();
  }

  TToDay* open() {
    main_->N7->trigger();
    auto* w = dynamic_cast<TToDay*>(main_->ModeWindow());
    EXPECT_TRUE(w);
    EXPECT_EQ(w, ToDay);
    return w;
  }
  // Answers the dialog once it shows: the department of that code (if
  // any), the day, then OK or Cancel.
  void answerDialog(int otdel, const QDate& day, bool ok) {
    QTimer::singleShot(0, [=, this] {
      auto& d = *dialog_;
      for (size_t i = 0; i < d.OtdelCodes.size(); ++i)
        if (d.OtdelCodes[i] == otdel) d.ui->ComboBox1->setCurrentIndex(int(i));
      if (day.isValid()) d.ui->DateTimePicker1->setDate(day);
      (ok ? d.ui->OKBtn : d.ui->CancelBtn)->click();
    });
  }
  TToDay* openSheet(int otdel = 4, const QDate& day = kDay) {
    TToDay* w = open();
    answerDialog(otdel, day, true);
    w->ui->b_Open->click();
    EXPECT_TRUE(w->Census().IsOpen());
    return w;
  }
  // Types a count into the sheet's row of a profile through the grid.
  void type(TToDay* w, int koiki, const char* field, const QString& value) {
    ui::DBGrid* g = w->VisibleGrid();
    ASSERT_TRUE(g);
    auto& m = g->gridModel();
    int col = -1;
    for (int c = 0; c < m.columnCount(); ++c)
      if (m.columnField(c)->FieldName().compare(QLatin1String(field), Qt::CaseInsensitive) == 0) col = c;
    ASSERT_GE(col, 0);
    ds::Query& q = data_->ToDayQuery;
    int row = -1;
    for (int r = 0; r < m.rowCount(); ++r)
      if (q.rowValue(r, q.FieldByName(QStringLiteral("KOIKI"))).toInt() == koiki) row = r;
    ASSERT_GE(row, 0);
    ASSERT_TRUE(m.setData(m.index(row, col), value, Qt::EditRole));
  }
  QString iniOtdel() {
    TDataFile ini(QDir(folder_->path()).filePath(QStringLiteral("harvel.ini")));
    return ini.ReadString(QStringLiteral("ToDay"), QStringLiteral("Otdel"), QStringLiteral("<none>"));
  }

  QTemporaryDir store_;
  std::unique_ptr<Folder> folder_;
  harveltest::StartedProgram program_;
  std::unique_ptr<TData>& data_ = program_.data;
  std::unique_ptr<TOpenForm>& main_ = program_.main;
  std::unique_ptr<TDayDlg> dialog_;
};

TEST_F(CensusWindowTest, OpensThroughTheDialogAndAnEditEnablesSaving) {
  ui::ScriptedAnswers answers;
  TToDay* w = open();
  // Nothing open: the commands of a sheet are disabled, the menu joined.
  for (QToolButton* b : {w->ui->b_Save, w->ui->b_Del, w->ui->ToDayDown, w->ui->ToDayUp, w->ui->ToDayNew})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  QStringList menus;
  for (QAction* a : main_->menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus.indexOf(u("Ежедневки")), menus.indexOf(u("Режим")) + 1) << menus.join(u'|').toStdString();

  answerDialog(4, kDay, true);
  w->ui->b_Open->click();
  ASSERT_TRUE(w->Census().IsOpen());
  EXPECT_EQ(w->ui->Otdel->text(), u("Неврологическое"));
  EXPECT_EQ(w->ui->T_date->text(), QStringLiteral("05.03.2024"));
  EXPECT_EQ(w->VisibleGrid(), w->ui->DBGridEh1);
  EXPECT_TRUE(w->ui->DBGridEh2->isHidden());
  EXPECT_FALSE(w->ui->b_Save->isEnabled()) << "carried values are no change";
  EXPECT_TRUE(w->ui->ToDayDown->isEnabled());
  EXPECT_TRUE(w->ui->ToDayUp->isEnabled());
  EXPECT_TRUE(w->ui->ToDayNew->isEnabled());
  EXPECT_EQ(iniOtdel(), QStringLiteral("4"));
  // The grid: titles of several levels, the name frozen, sums in the footer.
  ui::DBGrid* g = w->ui->DBGridEh1;
  EXPECT_EQ(g->gridModel().rowCount(), 2);
  EXPECT_EQ(g->frozenColumns(), 1);
  EXPECT_EQ(g->footerText(0), u("Всего"));
  EXPECT_EQ(g->footerText(3), QStringLiteral("27"));  // N3 carried: 6 + 21
  EXPECT_FALSE(g->gridModel().flags(g->gridModel().index(0, 3)) & Qt::ItemIsEditable) << "N3";
  EXPECT_TRUE(g->gridModel().flags(g->gridModel().index(0, 4)) & Qt::ItemIsEditable) << "N4";

  type(w, 8, "N4", QStringLiteral("7"));
  EXPECT_TRUE(w->ui->b_Save->isEnabled());
  w->ui->b_Save->click();
  EXPECT_FALSE(w->ui->b_Save->isEnabled());
  EXPECT_EQ(folder_->profileDays(4, 1, 8)[kDay][3], 7);
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(u'|').toStdString();
}

TEST_F(CensusWindowTest, PreviousNextAndNewDay) {
  ui::ScriptedAnswers answers;
  TToDay* w = openSheet();
  w->ui->ToDayDown->click();
  EXPECT_EQ(w->ui->T_date->text(), QStringLiteral("04.03.2024"));
  EXPECT_FALSE(w->ui->ToDayDown->isEnabled()) << "no rows on 03.03";
  w->ui->ToDayUp->click();
  w->ui->ToDayUp->click();
  EXPECT_EQ(w->ui->T_date->text(), QStringLiteral("06.03.2024"));
  // An edit asks before moving on; Cancel stays on the day.
  type(w, 4, "N11", QStringLiteral("1"));
  answers.push(ui::Cancel);
  w->ui->ToDayUp->click();
  EXPECT_EQ(w->ui->T_date->text(), QStringLiteral("06.03.2024"));
  EXPECT_TRUE(w->ui->b_Save->isEnabled());
  answers.push(ui::No);
  w->ui->ToDayNew->click();
  EXPECT_EQ(w->ui->T_date->text(), QStringLiteral("08.03.2024"));  // the latest is 07.03
  EXPECT_FALSE(w->ui->b_Save->isEnabled());
  EXPECT_EQ(folder_->profileDays(4, 1, 4)[kDay.addDays(1)][10], 4) << "the answer No saved nothing";
  EXPECT_EQ(answers.texts(), QStringList(2, u("Сохранить сделанные изменения?")));
}

struct CloseCase {
  int answer;
  bool closes;
  bool saved;
};
class CloseQuestion : public CensusWindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseQuestion, TheMainWindowAsksAndActsOnTheAnswer) {
  const CloseCase c = GetParam();
  ui::ScriptedAnswers answers({c.answer});
  TToDay* w = openSheet();
  type(w, 4, "N4", QStringLiteral("9"));
  EXPECT_EQ(main_->close(), c.closes);
  EXPECT_EQ(answers.texts(), QStringList{u("Сохранить сделанные изменения?")});
  EXPECT_EQ(folder_->profileDays(4, 1, 4)[kDay][3], c.saved ? 9 : 3);
  // The day starts from the census carried over (6, stored 10): its end goes
  // from 7 to 9, the next day's start from 11 to 13.
  if (c.saved) {
    EXPECT_EQ(folder_->profileDays(4, 1, 4)[kDay.addDays(1)][2], 13) << "the next day shifted";
  }
}
INSTANTIATE_TEST_SUITE_P(Answers, CloseQuestion,
                         ::testing::Values(CloseCase{ui::Yes, true, true}, CloseCase{ui::No, true, false},
                                           CloseCase{ui::Cancel, false, false}));

TEST_F(CensusWindowTest, AFailedSaveKeepsTheProgramOpenWithTheEdits) {
  ui::ScriptedAnswers answers({ui::Yes});
  TToDay* w = openSheet();
  type(w, 4, "N4", QStringLiteral("9"));
  type(w, 8, "N4", QStringLiteral("6"));
  // The table refuses the second profile, halfway through the save.
  data_->ToDay.BeforePost = [](ds::Dataset& d) {
    if (d.FieldByName(QStringLiteral("KOIKI"))->AsInteger() == 8)
      throw ds::EDatabaseError(u("ToDay.dbf: запись занята другим пользователем"));
  };
  EXPECT_FALSE(main_->close());
  ASSERT_EQ(answers.texts().size(), 2) << answers.texts().join(u'|').toStdString();
  EXPECT_EQ(answers.shown()[1].icon, ui::Icon::Error);
  EXPECT_TRUE(answers.texts()[1].contains(u("05.03.2024"))) << answers.texts()[1].toStdString();
  EXPECT_TRUE(answers.texts()[1].contains(u("(код 8)"))) << answers.texts()[1].toStdString();
  EXPECT_TRUE(w->ui->b_Save->isEnabled());
  EXPECT_EQ(main_->ModeWindow(), w);
  // The same through the window's own close and its "Сохранить".
  answers.push(ui::Yes);
  EXPECT_FALSE(w->close());
  EXPECT_TRUE(w->ui->b_Save->isEnabled());
  data_->ToDay.BeforePost = nullptr;
  w->ui->b_Save->click();
  EXPECT_FALSE(w->ui->b_Save->isEnabled());
  EXPECT_EQ(folder_->profileDays(4, 1, 8)[kDay][3], 6);
  EXPECT_EQ(folder_->profileDays(4, 1, 4)[kDay.addDays(1)][2], 13);
}

TEST_F(CensusWindowTest, DeleteActsOnTheOpenSheetAfterACancelledDialogAndATypeChange) {
  ui::ScriptedAnswers answers;
  TToDay* w = openSheet(4, kDay);
  // Another department picked in the dialog, then Cancel: nothing changes.
  answerDialog(3, kDay.addDays(-3), false);
  w->ui->b_Open->click();
  EXPECT_EQ(w->Census().Otdel(), 4);
  EXPECT_EQ(w->ui->Otdel->text(), u("Неврологическое"));
  EXPECT_EQ(dialog_->ChosenOtdel(), 4);
  EXPECT_EQ(iniOtdel(), QStringLiteral("4"));
  answers.push(ui::Yes);
  w->ui->b_Del->click();
  ASSERT_EQ(answers.texts().size(), 1);
  EXPECT_TRUE(answers.texts()[0].startsWith(u("Вы действительно хотите удалить ВСЕ ежедневки")));
  std::map<std::pair<int, int>, int> later;
  for (const auto& [k, n] : readToDay(folder_->path()))
    if (std::get<0>(k) > kDay) ++later[{std::get<1>(k), std::get<2>(k)}];
  EXPECT_EQ((later[{4, 1}]), 0);
  EXPECT_EQ((later[{3, 1}]), 1);
  EXPECT_EQ((later[{4, 2}]), 1);
  EXPECT_FALSE(w->ui->ToDayUp->isEnabled());

  // Another type of stay closes the sheet: nothing left to delete or move.
  main_->N4->trigger();
  EXPECT_FALSE(w->Census().IsOpen());
  EXPECT_TRUE(w->ui->DBGridEh1->isHidden());
  EXPECT_TRUE(w->ui->DBGridEh2->isHidden());
  for (QToolButton* b : {w->ui->b_Save, w->ui->b_Del, w->ui->ToDayDown, w->ui->ToDayUp, w->ui->ToDayNew})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  // A sheet of the new type shows in the other grid.
  answerDialog(4, kDay.addDays(1), true);
  w->ui->b_Open->click();
  EXPECT_EQ(w->VisibleGrid(), w->ui->DBGridEh2);
  EXPECT_EQ(w->Census().TipStac(), 2);
  EXPECT_EQ(w->ui->DBGridEh2->gridModel().columnCount(), 13);
}

TEST_F(CensusWindowTest, EnterPostsIntoTheSheetOnlyWhileARowIsEdited) {
  ui::ScriptedAnswers answers;
  TToDay* w = openSheet();
  ui::DBGrid* g = w->ui->DBGridEh1;
  g->setFocus();
  g->setCurrentIndex(g->gridModel().index(0, 4));
  int posts = 0;
  auto after = data_->ToDayQuery.AfterPost;
  data_->ToDayQuery.AfterPost = [&](ds::Dataset&) { ++posts; };
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(g, &enter);
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(g->currentIndex().column(), 5) << "Enter moves to the next cell";
  type(w, 4, "N5", QStringLiteral("2"));
  EXPECT_EQ(data_->ToDayQuery.State(), ds::DataSetState::Edit);
  QApplication::sendEvent(g, &enter);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(data_->ToDayQuery.State(), ds::DataSetState::Browse);
  EXPECT_TRUE(w->ui->b_Save->isEnabled());
  data_->ToDayQuery.AfterPost = after;
  // Down on the last row adds no row to the sheet.
  g->setCurrentIndex(g->gridModel().index(1, 4));
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(g, &down);
  EXPECT_EQ(g->gridModel().rowCount(), 2);
}

using harveltest::pdfText;

TEST_F(CensusWindowTest, PrintsTheVisibleGridWithItsHeaderTexts) {
  ui::ScriptedAnswers answers;
  TToDay* w = openSheet();
  QTemporaryDir out;
  const QString keep = qEnvironmentVariable("KEEP_PDF");
  const QString pdf = (keep.isEmpty() ? out.path() : keep) + QStringLiteral("/census.pdf");
  {
    print::PdfRedirect redirect(pdf);
    w->ui->b_Print->click();
    ASSERT_EQ(redirect.files().size(), 1);
  }
  const QString text = pdfText(pdf);
  EXPECT_TRUE(text.contains(u("Городская клиническая больница № 1\" (круглосуточного пребывания)"))) << text.toStdString();
  EXPECT_TRUE(text.contains(u("Отделение: Неврологическое"))) << text.toStdString();
  EXPECT_TRUE(text.contains(u("за 05.03.2024"))) << text.toStdString();
  EXPECT_TRUE(text.contains(u("Движение больных за истекшие сутки"))) << text.toStdString();
  EXPECT_TRUE(text.contains(u("Всего"))) << text.toStdString();
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(u'|').toStdString();
}

TEST_F(CensusWindowTest, Screenshot) {
  const QString dir = qEnvironmentVariable("HARVEL_SCREENSHOTS");
  if (dir.isEmpty()) GTEST_SKIP() << "HARVEL_SCREENSHOTS names no folder";
  ui::ScriptedAnswers answers;
  TToDay* w = openSheet();
  type(w, 4, "N4", QStringLiteral("5"));
  QApplication::processEvents();
  main_->grab().save(dir + QStringLiteral("/census_sheet.png"));
  w->ui->DBGridEh1->horizontalScrollBar()->setValue(w->ui->DBGridEh1->horizontalScrollBar()->maximum());
  QApplication::processEvents();
  main_->grab().save(dir + QStringLiteral("/census_sheet_scrolled.png"));
  QTimer::singleShot(0, [this, dir] {
    dialog_->grab().save(dir + QStringLiteral("/census_dialog.png"));
    dialog_->ui->CancelBtn->click();
  });
  w->ui->b_Open->click();
}

}  // namespace
