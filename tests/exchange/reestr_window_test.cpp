// The register of services offscreen, through the main window's item
// "Реестр" as the program binds it: the period and the payment kind kept
// between uses, Cancel, no data, the sheet window (saved, printed, and a
// picture with HARVEL_SCREENSHOTS), and the unsaved work of an open card
// editor or census that a register leaves alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "../common/StartedProgram.h"
#include "../common/TestApplication.h"
#include "../sheet/xlsxread.h"
#include "app/Start.h"
#include "card/Stacion.h"
#include "common/StacionDays.h"
#include "database/BdeConfig.h"
#include "database/DataFile.h"
#include "database/DataModul.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "exchange/PrintReestr.h"
#include "exchange/Reestr.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/print/printjob.h"
#include "platform/sheet/sheet.h"
#include "platform/sheet/sheetview.h"
#include "platform/widgets/longjob.h"
#include "platform/widgets/prompt.h"
#include "reports/Census.h"
#include "reports/FToday.h"
#include "reports/ToDayDlg.h"
#include "tools/fixture/FixtureBuilder.h"
#include "ui_FToday.h"
#include "ui_ToDayDlg.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

const auto* const kEnv = harveltest::registerApplication("reestr_window_test");

// The program on a built folder with three cards of April 2023 paid as
// "Платные услуги" (OPLAT 3): the data modules, the main window with the
// card editor and the census as its modes, the register's two windows and
// the item "Реестр" bound to them.
class ReestrProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() + QStringLiteral("/data");
    ASSERT_TRUE(fixture::buildDataFolder(folder_).ok());
    fixture::TableRows cards;
    cards.columns = {"ID", "TIP_STAC", "OPLAT", "FAMILY", "NAME", "FATHER", "DR", "IN_STAC", "IN_STAC_T",
                     "OUT_STAC", "OUT_STAC_T", "RES_LECEN", "DZ", "DOKUMENT", "D_SERIA", "D_NOMBER",
                     "STAC_DIAG", "KOD_MES", "PROFILE", "OBL", "ACCOMP1", "MES_ACC1", "ACCOMP_L1"};
    const char* names[] = {"Абрамов", "Быкова", "Волков"};
    for (int i = 0; i < 3; ++i)
      cards.add({8301 + i, 1, 3, U(names[i]), U("Анна"), U("Ивановна"), QDate(1960 + i, 3, 1),
                 QDate(2023, 4, 3 + i), "09:00", QDate(2023, 4, 13), "11:00", 2, QDate(2023, 4, 13), 1,
                 "50 0" + QString::number(i), "12345" + QString::number(i), "I10", "10101", 1, 5400, "J45.0",
                 "10105", 7});
    ASSERT_TRUE(fixture::appendRows(dbf::resolvePath(QStringLiteral("STACION.DBF"), folder_), cards).ok());

    program_.makeModules(folder_, dir_.path() + QStringLiteral("/store.ini"));
    TStacDays::Install(*data_);
    TOpenForm::SetModeFactory(TOpenForm::Mode::Card, [this](TOpenForm&) { return new TStac(*data_); });
    TOpenForm::SetModeFactory(TOpenForm::Mode::Census, [this](TOpenForm&) -> TModeWindow* {
      return new TToDay(*data_, *dayDlg_);
    });
    TOpenForm::SetCommand(&TOpenForm::N9, [](TOpenForm&) {
      if (SReestr && RPrint) N9Click(*SReestr, *RPrint);
    });
    ui::SetPromptParent(&program_.makeMain());
    ASSERT_TRUE(program_.showMain());
    params_ = std::make_unique<TSReestr>(folder_, main_.get());
    sheetWindow_ = std::make_unique<TRPrint>(*data_, main_.get());
    dayDlg_ = std::make_unique<TDayDlg>(*data_, folder_, main_.get());
    ASSERT_EQ(SReestr, params_.get());
    ASSERT_EQ(RPrint, sheetWindow_.get());
    ASSERT_TRUE(main_->N9->isEnabled());
  }
  void TearDown() override {
    dayDlg_.reset();
    sheetWindow_.reset();
    params_.reset();
    ui::SetPromptParent(nullptr);
    program_.stop();
    TOpenForm::SetCommand(&TOpenForm::N9, {});
  }

  // What the user does in the parameters dialog once it shows; nullptr: OK
  // with the dialog's values. With cancel the dialog is cancelled instead.
  struct Answer {
    QDate start, end;
    int kind = -1;  // -1: as it stands
    bool cancel = false;
    std::function<void()> inDialog;  // runs in the dialog first
    std::function<void()> inSheet;   // runs in the sheet window (then closed)
  };
  // Triggers "Реестр" and plays the answer; whether the sheet window showed.
  bool runRegister(const Answer& a) {
    bool dialogDone = false, sheetShown = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!dialogDone && params_->isVisible()) {
        dialogDone = true;
        if (a.inDialog) a.inDialog();
        if (a.start.isValid()) params_->DStart->setDate(a.start);
        if (a.end.isValid()) params_->DEnd->setDate(a.end);
        if (a.kind >= 0) params_->SetItemIndex(a.kind);
        (a.cancel ? params_->Button2 : params_->Button1)->click();
      } else if (sheetWindow_->isVisible() && !sheetShown) {
        sheetShown = true;
        if (a.inSheet) a.inSheet();
        sheetWindow_->reject();
      }
    });
    poll.start();
    main_->N9->trigger();
    poll.stop();
    EXPECT_TRUE(dialogDone);
    EXPECT_FALSE(sheetWindow_->Register().Cards().Active()) << "the selection is closed after the register";
    return sheetShown;
  }
  static Answer april(int kind = 1) {
    Answer a;
    a.start = QDate(2023, 4, 1);
    a.end = QDate(2023, 4, 30);
    a.kind = kind;
    return a;
  }
  sheet::Sheet& sh() { return sheetWindow_->Sheet(); }

  QTemporaryDir dir_;
  QString folder_;
  harveltest::StartedProgram program_;
  std::unique_ptr<TData>& data_ = program_.data;
  std::unique_ptr<TOpenForm>& main_ = program_.main;
  std::unique_ptr<TSReestr> params_;
  std::unique_ptr<TRPrint> sheetWindow_;
  std::unique_ptr<TDayDlg> dayDlg_;
};

TEST_F(ReestrProgram, TheDialog) {
  EXPECT_EQ(params_->windowTitle(), U("Составление реестров"));
  EXPECT_EQ(params_->RadioGroup1->title(), U("  Вид оплаты  "));
  EXPECT_EQ(params_->ItemIndex(), 0);
  EXPECT_EQ(params_->ItemText(), U("Бюджет"));
  QStringList kinds;
  for (QRadioButton* b : params_->RadioGroup1->findChildren<QRadioButton*>()) kinds << b->text();
  EXPECT_EQ(kinds, TServiceRegister::PaymentKinds());
  EXPECT_EQ(params_->Button1->text(), U("Составить"));
  EXPECT_EQ(params_->Button2->text(), U("Отмена"));
  EXPECT_EQ(sheetWindow_->windowTitle(), U("Печать реестров"));
  // Enter moves on to the next control.
  params_->show();
  QApplication::processEvents();
  params_->activateWindow();
  params_->DStart->setFocus();
  QApplication::processEvents();
  QWidget* from = QApplication::focusWidget();
  ASSERT_TRUE(from == params_->DStart || params_->DStart->isAncestorOf(from));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(from, &enter);
  QWidget* to = QApplication::focusWidget();
  EXPECT_TRUE(to == params_->DEnd || params_->DEnd->isAncestorOf(to))
      << (to ? to->metaObject()->className() : "none") << " " << (to ? to->objectName().toStdString() : "")
      << " from " << from->metaObject()->className();
  params_->reject();
}

// The gauge shows the share of the cards written; a cancel stops the
// register without showing it and closes the selection.
TEST_F(ReestrProgram, GaugeAndCancel) {
  const ui::LongJob::Display before = ui::LongJob::CurrentDisplay();
  std::vector<ui::LongJob::State> states;
  ui::LongJob::SetDisplay([&](const ui::LongJob::State& s) { states.push_back(s); });
  ASSERT_TRUE(runRegister(april(1)));
  int top = 0;
  bool named = false;
  for (const auto& s : states)
    if (s.running) {
      EXPECT_TRUE(s.cancellable);
      named = named || s.text == U("Составление реестра");
      top = std::max(top, s.value);
    }
  EXPECT_TRUE(named);
  EXPECT_EQ(top, 100);

  ui::LongJob::SetDisplay([](const ui::LongJob::State& s) {
    if (s.running && s.value > 0) ui::LongJob::CancelCurrent();
  });
  EXPECT_FALSE(runRegister(april(1)));
  ui::LongJob::SetDisplay(before);
}

// A settings file that cannot be read: said once, naming it, and the
// dialog closes without a register.
TEST_F(ReestrProgram, UnreadableSettingsFile) {
  const QString ini = QDir(folder_).filePath(QStringLiteral("harvel.ini"));
  QFile::remove(ini);
  ASSERT_TRUE(QDir().mkpath(ini));  // a folder in its place cannot be read as a file
  ui::ScriptedAnswers answers;
  QTimer poll;
  poll.setInterval(5);
  bool sheetShown = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (sheetWindow_->isVisible()) {
      sheetShown = true;
      sheetWindow_->reject();
    }
  });
  poll.start();
  main_->N9->trigger();
  poll.stop();
  EXPECT_FALSE(sheetShown);
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_TRUE(answers.shown()[0].text.contains(QStringLiteral("harvel.ini"))) << answers.shown()[0].text.toStdString();
}

TEST_F(ReestrProgram, PeriodAndKindKeptBetweenUses) {
  ui::ScriptedAnswers answers;
  Answer first = april(1);
  first.inDialog = [this] {
    EXPECT_EQ(params_->DStart->date(), QDate::currentDate());  // nothing kept yet
    EXPECT_EQ(params_->DEnd->date(), QDate::currentDate());
  };
  first.inSheet = [this] {
    EXPECT_EQ(sh().text(6, 3), U("Платные услуги"));
    EXPECT_TRUE(sh().text(11, 3).startsWith(U("Абрамов А.И.")));
    EXPECT_EQ(sh().text(15, 1), U("Итого больных: 3"));
  };
  ASSERT_TRUE(runRegister(first));
  EXPECT_TRUE(answers.shown().empty());

  Answer second;
  second.cancel = true;
  second.inDialog = [this] {
    EXPECT_EQ(params_->DStart->date(), QDate(2023, 4, 1));
    EXPECT_EQ(params_->DEnd->date(), QDate(2023, 4, 30));
    EXPECT_EQ(params_->ItemIndex(), 1);
    params_->DEnd->setDate(QDate(2023, 4, 20));
  };
  EXPECT_FALSE(runRegister(second));
  // The period goes back into harvel.ini however the dialog closes.
  TDataFile ini(QDir(folder_).filePath(QStringLiteral("harvel.ini")));
  EXPECT_EQ(TDataFile::FloatToDate(ini.ReadFloat(QStringLiteral("reestr"), QStringLiteral("start"), 0)),
            QDate(2023, 4, 1));
  EXPECT_EQ(TDataFile::FloatToDate(ini.ReadFloat(QStringLiteral("reestr"), QStringLiteral("end"), 0)),
            QDate(2023, 4, 20));
}

TEST_F(ReestrProgram, CancelBuildsNothing) {
  ASSERT_TRUE(runRegister(april(1)));
  const QString before = sh().text(11, 3);
  Answer a = april(0);
  a.cancel = true;
  EXPECT_FALSE(runRegister(a));
  EXPECT_EQ(sh().text(11, 3), before);
  EXPECT_EQ(sh().text(6, 3), U("Платные услуги"));
}

TEST_F(ReestrProgram, NoDataSaysSoAndKeepsTheSheet) {
  ASSERT_TRUE(runRegister(april(1)));
  ui::ScriptedAnswers answers;
  EXPECT_FALSE(runRegister(april(0)));  // no card paid from the budget
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].text, U("Отсутствуют данные с заданными параметрами для составления реестров"));
  EXPECT_EQ(sh().text(6, 3), U("Платные услуги"));
  EXPECT_EQ(sh().text(15, 1), U("Итого больных: 3"));
}

TEST_F(ReestrProgram, SaveAndPrintFromTheSheetWindow) {
  QTemporaryDir out;
  const QString path = QDir(out.path()).filePath(QStringLiteral("reestr.xlsx"));
  sheetWindow_->ChooseSaveFile = [&] { return path; };
  print::PdfRedirect redirect(QDir(out.path()).filePath(QStringLiteral("reestr.pdf")));
  Answer a = april(1);
  a.inSheet = [this] {
    sheetWindow_->bSave->click();
    sheetWindow_->bPrint->click();
  };
  ASSERT_TRUE(runRegister(a));
  const QByteArray xml = testing_xlsx::zipEntry(path, QStringLiteral("xl/worksheets/sheet1.xml"));
  EXPECT_EQ(testing_xlsx::xpath(xml, QStringLiteral("//m:c[@r='D16']/m:f")).value(0).toUpper(),
            QStringLiteral("SUM(F11:F13)"));
  ASSERT_EQ(redirect.files().size(), 1);
  EXPECT_TRUE(QFileInfo(redirect.files().first()).size() > 0);

  // A file that cannot be written is named, and nothing else happens.
  ui::ScriptedAnswers answers;
  sheetWindow_->ChooseSaveFile = [&] { return QDir(out.path()).filePath(QStringLiteral("no/such/reestr.xlsx")); };
  sheetWindow_->bSave->click();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_TRUE(answers.shown()[0].text.contains(QStringLiteral("reestr.xlsx"))) << answers.shown()[0].text.toStdString();
}

TEST_F(ReestrProgram, SheetWindowPicture) {
  Answer a = april(1);
  a.inSheet = [this] {
    sheetWindow_->resize(1360, 740);
    QApplication::processEvents();
    const QByteArray shots = qgetenv("HARVEL_SCREENSHOTS");
    if (!shots.isEmpty()) {
      QDir().mkpath(QString::fromLocal8Bit(shots));
      EXPECT_TRUE(sheetWindow_->grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("reestr_sheet.png"))));
      params_->show();
      QApplication::processEvents();
      EXPECT_TRUE(params_->grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("reestr_params.png"))));
      params_->hide();
    }
    // The whole width of the register shows without scrolling.
    EXPECT_LE(sheetWindow_->F1Book61->horizontalHeader()->length(), sheetWindow_->F1Book61->viewport()->width() + 200);
  };
  ASSERT_TRUE(runRegister(a));
}

// The card editor open on a card being edited: the register neither posts
// nor cancels it, nor moves or narrows the card table.
TEST_F(ReestrProgram, CardUnderEditSurvives) {
  main_->N6->trigger();
  auto* stac = dynamic_cast<TStac*>(main_->ModeWindow());
  ASSERT_TRUE(stac);
  ds::Table& card = data_->Stacion;
  ASSERT_FALSE(card.Eof());
  const double id = card.FieldByName("ID")->AsFloat();
  const QString family = card.FieldByName("FAMILY")->AsString();
  const int inRange = card.RecordCount();
  card.Edit();
  card.FieldByName("FAMILY")->SetAsString(U("Несохраненный"));
  ASSERT_TRUE(runRegister(april(1)));
  EXPECT_EQ(main_->ModeWindow(), stac);
  EXPECT_EQ(card.State(), ds::DataSetState::Edit);
  EXPECT_EQ(card.FieldByName("ID")->AsFloat(), id);
  EXPECT_EQ(card.FieldByName("FAMILY")->AsString(), U("Несохраненный"));
  EXPECT_EQ(card.RecordCount(), inRange);
  EXPECT_EQ(main_->Edit1->text(), QStringLiteral("1"));
  // Nothing of the edit reached the file.
  card.Cancel();
  EXPECT_EQ(card.FieldByName("FAMILY")->AsString(), family);
}

// The census open with an unsaved count: still there, still unsaved.
TEST_F(ReestrProgram, UnsavedCensusEditSurvives) {
  main_->N7->trigger();
  auto* census = dynamic_cast<TToDay*>(main_->ModeWindow());
  ASSERT_TRUE(census);
  QTimer::singleShot(0, [this] {
    dayDlg_->ui->DateTimePicker1->setDate(QDate(2024, 3, 5));
    dayDlg_->ui->OKBtn->click();
  });
  census->ui->b_Open->click();
  ASSERT_TRUE(census->Census().IsOpen());
  ds::Query& q = data_->ToDayQuery;
  ASSERT_FALSE(q.Eof());
  q.Edit();
  q.FieldByName("N3")->SetAsInteger(77);
  q.Post();
  ASSERT_TRUE(census->HasUnsavedChanges());
  ASSERT_TRUE(runRegister(april(1)));
  EXPECT_EQ(main_->ModeWindow(), census);
  EXPECT_TRUE(q.Active());
  EXPECT_TRUE(census->HasUnsavedChanges());
  EXPECT_EQ(q.FieldByName("N3")->AsInteger(), 77);
}

}  // namespace
