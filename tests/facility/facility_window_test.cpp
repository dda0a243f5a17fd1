// The facility windows and the handbooks window offscreen on the demo folder,
// opened from the main window's "Сервис" as the program opens them: TNast
// (organisation, departments, beds, the level afterwards), TAddKoika,
// TRekviz, TSprav with each of its pages and TAdd_Holliday. With
// HARVEL_SCREENSHOTS naming a folder, pictures of TNast, TRekviz and every
// page of TSprav are saved there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "../common/StartedProgram.h"
#include "../common/TestApplication.h"
#include "app/Start.h"
#include "database/BdeConfig.h"
#include "database/DataModul.h"
#include "database/FacilityData.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "facility/Add_Hollyday.h"
#include "facility/Add_koika.h"
#include "facility/FSprav.h"
#include "facility/Nastr.h"
#include "facility/Rekvizit.h"
#include "platform/dbf/table.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/prompt.h"
#include "tools/fixture/FixtureBuilder.h"
#include "ui_Add_Hollyday.h"
#include "ui_Add_koika.h"
#include "ui_FSprav.h"
#include "ui_Nastr.h"
#include "ui_Rekvizit.h"

// googletest uses a PrintTo overload for the argument's type, so a failed comparison of QStrings
// prints the text in quotes instead of raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The Cyrillic literals in this file are UTF-8 bytes, and this turns them into QString. The u"..."
// literals passed to findTable and indexOf are char16_t literals, not calls to this function.
QString u(const char* s) { return QString::fromUtf8(s); }

// Runs during static initialisation, before any test body.
const auto* const kEnv = harveltest::registerApplication("facility_window_test");

// The program on a demo folder: data modules, the main window with its
// commands "Данные о ЛПУ" and "Справочники", and the windows made at start.
class FacilityWindows : public ::testing::Test {
 protected:
  // Order matters here. The data folder must exist before the modules open it. The two menu
  // commands must be set before the main window shows, so that its actions run the modal windows.
  // The windows are made after showMain because main_ is their parent.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(fixture::buildDataFolder(dir_.path()).ok());
    // Settings go to a second temporary folder, so each test starts from an empty store.
    program_.makeModules(dir_.path(), store_.path() + QStringLiteral("/store.ini"));
    // Nothing happens while the global Nast is null.
    TOpenForm::SetCommand(&TOpenForm::N1, [](TOpenForm&) {
      if (Nast) Nast->exec();
    });
    TOpenForm::SetCommand(&TOpenForm::MSprav, [](TOpenForm&) {
      if (Sprav) Sprav->exec();
    });
    ASSERT_TRUE(program_.showMain());
    nast_ = std::make_unique<TNast>(*data_, main_.get());
    holiday_ = std::make_unique<TAdd_Holliday>(*data_, main_.get());
    koika_ = std::make_unique<TAddKoika>(*data_, main_.get());
    rekviz_ = std::make_unique<TRekviz>(*data_, main_.get());
    sprav_ = std::make_unique<TSprav>(*data_, onco_.get(), main_.get());
  }
  // The windows are destroyed before the program stops because they hold references into data_ and
  // are children of main_. The commands are then cleared, so no later fixture calls into a window
  // freed here.
  void TearDown() override {
    sprav_.reset();
    rekviz_.reset();
    koika_.reset();
    holiday_.reset();
    nast_.reset();
    program_.stop();
    TOpenForm::SetCommand(&TOpenForm::N1, {});
    TOpenForm::SetCommand(&TOpenForm::MSprav, {});
  }

  // Runs step once the modal window shows (several steps, in order).
  void whenShown(std::function<void()> step) {
    // A zero-delay timer fires from the event loop that exec() runs, so the step runs while the
    // modal window is up. Steps posted in one test run in the order they were posted.
    QTimer::singleShot(0, [step] { ui::guard(step); });
  }
  QString screenshots() const { return qEnvironmentVariable("HARVEL_SCREENSHOTS"); }
  void save(QWidget* w, const char* name) {
    // With the variable unset or empty, no picture is taken and no folder is made.
    if (screenshots().isEmpty()) return;
    QDir().mkpath(screenshots());
    // Lets pending layout and paint events finish, so the grabbed picture shows the final state.
    QApplication::processEvents();
    w->grab().save(QDir(screenshots()).filePath(QString::fromLatin1(name)));
  }
  QString initPath(int select, const char* id) {
    auto t = dbf::Table::open(fixture::tablePath(dir_.path(), *schema::findTable(u"Init.dbf")),
                              {.readOnly = true, .exclusive = false, .codePage = {}});
    EXPECT_TRUE(t.ok());
    dbf::Record r;
    for (uint32_t i = 1; i <= t.value()->recordCount(); ++i) {
      EXPECT_TRUE(t.value()->read(i, r).ok());
      if (!r.deleted() && r.number(r.indexOf(u"SELECT")).value_or(-1) == select && r.text(r.indexOf(u"ID")) == id)
        return r.text(r.indexOf(u"PATH"));
    }
    return QStringLiteral("<none>");
  }
  // Counts undeleted rows on disk, independent of any filter or unposted state of data_->Otdel.
  int departmentsInFile() {
    auto t = dbf::Table::open(fixture::tablePath(dir_.path(), *schema::findTable(u"OTDEL.DBF")),
                              {.readOnly = true, .exclusive = false, .codePage = {}});
    EXPECT_TRUE(t.ok());
    int n = 0;
    dbf::Record r;
    for (uint32_t i = 1; i <= t.value()->recordCount(); ++i) {
      EXPECT_TRUE(t.value()->read(i, r).ok());
      n += !r.deleted();
    }
    return n;
  }

  QTemporaryDir dir_, store_;
  harveltest::StartedProgram program_;
  // These references alias the program's own pointers, so they see the modules made by
  // makeModules. They must be declared after program_, because they are initialised from it.
  std::unique_ptr<TData>& data_ = program_.data;
  std::unique_ptr<TDM_ONCO>& onco_ = program_.onco;
  std::unique_ptr<TOpenForm>& main_ = program_.main;
  std::unique_ptr<TNast> nast_;
  std::unique_ptr<TAdd_Holliday> holiday_;
  std::unique_ptr<TAddKoika> koika_;
  std::unique_ptr<TRekviz> rekviz_;
  std::unique_ptr<TSprav> sprav_;
};

// --- TNast ------------------------------------------------------------------------------

TEST_F(FacilityWindows, HospitalDataWindowChangesTheOrganisationAndTheLevel) {
  // No answers are queued; the last check expects that no message was shown at all.
  ui::ScriptedAnswers answers;
  ASSERT_EQ(main_->Urov_lpu->text(), "4");
  bool checked = false;
  whenShown([&] {
    auto& f = *nast_->ui;
    // The demo folder holds ten organisations, and the current one is read from Init.dbf.
    EXPECT_EQ(f.ComboBox1->count(), 10);
    EXPECT_EQ(f.ComboBox1->currentText(), u("ГБУЗ НСО \"Городская клиническая больница № 1\""));
    // Every department shows, the beds follow the first.
    EXPECT_FALSE(data_->Otdel.Filtered());
    EXPECT_EQ(data_->Otdel.RecordCount(), departmentsInFile());
    const QString first = data_->Otdel.FieldByName("NAME")->AsString().trimmed();
    EXPECT_EQ(f.Koiki->title(), u("  Койки в ") + first + u(" отделении  "));
    EXPECT_GT(f.sohoDBGrid2->gridModel().rowCount(), 0);
    EXPECT_EQ(data_->Nastro.MasterSource(), &data_->OtdelSource);
    // Another department: the caption follows.
    data_->Otdel.Next();
    EXPECT_EQ(f.Koiki->title(), u("  Койки в ") + data_->Otdel.FieldByName("NAME")->AsString().trimmed() +
                                    u(" отделении  "));
    save(nast_.get(), "nast.png");
    // Choosing another organisation and pressing Button1 saves it and closes. The checks after
    // trigger() then expect its code 103 in Init.dbf, level 3 in the main window, the DETECT
    // filter restored, and the beds detached from the departments.
    f.ComboBox1->setCurrentIndex(f.ComboBox1->findText(u("ГБУЗ НСО \"Искитимская ЦРБ\"")));
    checked = true;
    f.Button1->click();
  });
  // trigger() returns only after Button1 closes the modal window. checked proves that the queued
  // step really ran.
  main_->N1->trigger();
  ASSERT_TRUE(checked);
  EXPECT_EQ(initPath(0, "lpu"), "103");
  EXPECT_EQ(main_->Urov_lpu->text(), "3");
  EXPECT_TRUE(data_->Otdel.Filtered());
  EXPECT_EQ(data_->Otdel.Filter(), "DETECT='True'");
  EXPECT_EQ(data_->Nastro.MasterSource(), nullptr);
  EXPECT_TRUE(answers.shown().empty());
}

TEST_F(FacilityWindows, DepartmentsAndBedsAreAddedAndDeleted) {
  ui::ScriptedAnswers answers;
  const int before = departmentsInFile();
  // Shown non-modally, so the test drives the window directly. Waiting for activation gives the
  // grids real focus events later.
  nast_->show();
  auto& f = *nast_->ui;
  nast_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(nast_.get()));
  // A department typed in the grid gets a bed chosen in TAddKoika.
  f.Otdel_add->click();
  ui::DBGrid* g = f.DBGrid1;
  QApplication::processEvents();
  const QModelIndex cell = g->currentIndex();
  ASSERT_TRUE(cell.isValid());
  ASSERT_TRUE(g->gridModel().setData(cell, u("Гнойная хирургия"), Qt::EditRole));
  data_->Otdel.Post();
  // TIP is read after Post, because the bed rows link to it through ID_OTDEL.
  const int tip = int(data_->Otdel.FieldByName("TIP")->AsInteger());
  EXPECT_EQ(data_->Nastro.RecordCount(), 0);
  QString chosen;
  // Pressing Insert in the beds grid opens TAddKoika. Next moves off the first row, so the check
  // proves the picked row is the one saved rather than a default. Return takes it.
  whenShown([&] {
    EXPECT_GT(koika_->ui->DBGrid1->gridModel().rowCount(), 0);
    data_->QKoiki.Next();
    chosen = data_->QKoiki.FieldByName("profil")->AsString();
    QTest::keyClick(koika_->ui->DBGrid1, Qt::Key_Return);
  });
  QTest::keyClick(f.sohoDBGrid2, Qt::Key_Insert);
  ASSERT_EQ(data_->Nastro.RecordCount(), 1);
  EXPECT_EQ(data_->Nastro.FieldByName("ID_OTDEL")->AsInteger(), tip);
  EXPECT_EQ(data_->Nastro.FieldByName("lst_koika")->AsString(), chosen);
  EXPECT_EQ(f.Koiki->title(), u("  Койки в Гнойная хирургия отделении  "));
  // Cancel in TAddKoika adds nothing.
  whenShown([&] { koika_->ui->Button2->click(); });
  f.SpeedButton1->click();
  EXPECT_EQ(data_->Nastro.RecordCount(), 1);
  // The bed goes after the question (Del), answered No, then Yes.
  answers.push(ui::No);
  answers.push(ui::Yes);
  QTest::keyClick(f.sohoDBGrid2, Qt::Key_Delete);
  EXPECT_EQ(data_->Nastro.RecordCount(), 1);
  f.bDelete->click();
  EXPECT_EQ(data_->Nastro.RecordCount(), 0);
  ASSERT_EQ(answers.texts().size(), 2);
  EXPECT_EQ(answers.texts()[0], u(" Вы действительно хотите удалить текущую койку? "));

  // A department added and left without a name goes when the grid is left.
  f.Otdel_add->click();
  ASSERT_TRUE(g->gridModel().setData(g->currentIndex(), QStringLiteral("   "), Qt::EditRole));
  // Being typed (a window system may have let the grid post the new row first).
  EXPECT_NE(data_->Otdel.State(), ds::DataSetState::Browse);
  // Moving focus from the grid to the combo box makes the grid leave the row. The blank department
  // is then dropped, so only the named one from above adds to the count.
  nast_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(nast_.get()));
  g->setFocus();
  QApplication::processEvents();
  f.ComboBox1->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(data_->Otdel.State(), ds::DataSetState::Browse);
  EXPECT_EQ(departmentsInFile(), before + 1);
  EXPECT_EQ(data_->Otdel.RecordCount(), before + 1);

  // The new department goes after the question; one in use stays, and the
  // message says how many rows name it.
  ASSERT_TRUE(data_->Otdel.Locate("TIP", tip));
  answers.push(ui::Yes);
  f.Otdel_Del->click();
  EXPECT_EQ(departmentsInFile(), before);
  // Department 4 is named by the demo cards. Yes to the question is followed by an Ok to the
  // message, and the row stays.
  ASSERT_TRUE(data_->Otdel.Locate("TIP", 4));
  answers.push(ui::Yes);
  answers.push(ui::Ok);
  f.Otdel_Del->click();
  EXPECT_TRUE(data_->Otdel.Locate("TIP", 4));
  EXPECT_TRUE(answers.texts().last().contains(u("карт больных"))) << answers.texts().last().toStdString();
  nast_->hide();
}

// The pickers made for the main window open above the window they are
// opened from: a window manager keeps a dialog above the window it belongs
// to, and one left to the main window would hide behind "Данные о ЛПУ"
// while holding the keyboard.
TEST_F(FacilityWindows, PickersOpenAboveTheHospitalDataWindow) {
  ui::ScriptedAnswers answers;
  nast_->show();
  nast_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(nast_.get()));
  ASSERT_TRUE(data_->Otdel.Locate("TIP", 1));
  // Each picker is opened from its button in TNast. Inside the step, its native window's transient
  // parent must be TNast's window, not the main window's.
  struct {
    const char* what;
    QDialog* dialog;
    QAbstractButton* opener;
  } cases[] = {{"TAddKoika", koika_.get(), nast_->ui->SpeedButton1}, {"TRekviz", rekviz_.get(), nast_->ui->Rekvisit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool shown = false;
    whenShown([&] {
      ASSERT_TRUE(c.dialog->isVisible());
      ASSERT_TRUE(c.dialog->windowHandle());
      EXPECT_EQ(c.dialog->windowHandle()->transientParent(), nast_->windowHandle());
      shown = true;
      // reject() closes the picker so click() returns and the next case can run.
      c.dialog->reject();
    });
    c.opener->click();
    EXPECT_TRUE(shown);
  }
  nast_->hide();
}

// --- TRekviz ----------------------------------------------------------------------------

TEST_F(FacilityWindows, RequisitesAreShownAndSavedAfterTheQuestion) {
  // The first showing edits nothing, so SaveRek closes without a question; Det stays empty.
  ui::ScriptedAnswers answers;
  // Closing without an edit asks nothing.
  bool shown = false;
  nast_->show();
  whenShown([&] {
    auto& f = *rekviz_->ui;
    EXPECT_EQ(f.Naim->text(), u("ГБУЗ НСО \"Городская клиническая больница № 1\""));
    EXPECT_EQ(f.InnProd->text(), "5406012345");
    EXPECT_EQ(f.Det->text(), "");
    // Every value reads whole, the fund's long name too, on a 1366-pixel screen.
    QApplication::processEvents();
    EXPECT_GT(f.NaimPok->text().size(), 70);
    for (QLineEdit* e : {f.AddrProd, f.TelProd, f.InnProd, f.NaimPok, f.AddrPok, f.TelPok, f.InnPok})
      EXPECT_GE(e->width(), e->fontMetrics().horizontalAdvance(e->text())) << e->objectName().toStdString();
    // 1366 pixels is the screen width the whole window must fit, with every field still showing
    // its text whole.
    EXPECT_LE(rekviz_->width(), 1366);
    save(rekviz_.get(), "rekviz.png");
    shown = true;
    f.SaveRek->click();
  });
  nast_->ui->Rekvisit->click();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(answers.shown().empty());

  // Letters do not enter the telephone; the typed digits are saved on Yes.
  answers.push(ui::Yes);
  whenShown([&] {
    auto& f = *rekviz_->ui;
    f.TelPok->clear();
    // Letters and '-' are refused as they are typed, so "2a1b0-" leaves "210". Det turns to "*"
    // once a value has changed.
    QTest::keyClicks(f.TelPok, QStringLiteral("2a1b0-"));
    EXPECT_EQ(f.TelPok->text(), "210");
    EXPECT_EQ(f.Det->text(), "*");
    // InnPok holds at most 15 characters, so a 20-digit text is cut to its first 15, and that is
    // what Init.dbf receives.
    f.InnPok->setText(u("12345678901234567890"));
    EXPECT_EQ(f.InnPok->text().size(), 15);
    f.SaveRek->click();
  });
  nast_->ui->Rekvisit->click();
  // Exactly one question was asked, and its Yes saved both values under SELECT 4.
  ASSERT_EQ(answers.texts(), QStringList{u(" Сохранить изменения? ")});
  EXPECT_EQ(initPath(4, "tel"), "210");
  EXPECT_EQ(initPath(4, "inn"), "123456789012345");
  nast_->hide();
}

// --- TSprav --------------------------------------------------------------------------------

TEST_F(FacilityWindows, HandbooksWindowPages) {
  ui::ScriptedAnswers answers;
  bool done = false;
  whenShown([&] {
    auto& f = *sprav_->ui;
    EXPECT_EQ(f.NameLpu->text(), u("ГБУЗ НСО \"Городская клиническая больница № 1\""));
    EXPECT_EQ(f.actualDate->date(), QDate::currentDate());
    // The catalogue-type combo box is filled with 19 entries when the window opens.
    EXPECT_EQ(f.cbCatalogType->count(), 19);

    // The insured: count, the name search, then the policy search.
    f.PageControl1->setCurrentWidget(f.TabSheet3);
    EXPECT_EQ(f.Label3->text(), QString::number(data_->Polis.RecordCount()));
    // The insured list is read-only on this page, and searching starts by surname with the series
    // field hidden.
    EXPECT_FALSE(f.AddPolis->isEnabled());
    EXPECT_FALSE(f.DelPolis->isEnabled());
    EXPECT_TRUE(f.rbFio->isChecked());
    EXPECT_TRUE(f.Edit1->isHidden());
    f.Edit3->setText(u("ГОДОВОЙ"));
    f.Edit4->setText(u("Пётр"));
    f.BitBtn1->click();
    EXPECT_EQ(data_->Polis.FieldByName("FAMILY")->AsString(), u("ГОДОВОЙ"));
    save(sprav_.get(), "sprav_1_polis.png");
    // Switching to series and number hides the name fields. The series edit makes typed letters
    // upper case.
    f.rbSN->click();
    EXPECT_FALSE(f.rbFio->isChecked());
    EXPECT_TRUE(f.Edit3->isHidden());
    EXPECT_FALSE(f.Edit1->isHidden());
    QTest::keyClicks(f.Edit1, QStringLiteral("ab"));
    EXPECT_EQ(f.Edit1->text(), QStringLiteral("AB"));
    f.Edit1->clear();
    f.Edit2->setText(QStringLiteral("5400999900000001"));
    f.BitBtn1->click();
    EXPECT_EQ(data_->Polis.FieldByName("FAMILY")->AsString(), u("БЕЗСЕРИЙНЫЙ"));
    save(sprav_.get(), "sprav_1_polis_number.png");
    // Nobody with the policy: the window says so, once, naming it.
    const int before = answers.texts().size();
    f.Edit2->setText(QStringLiteral("5400999900000002"));
    answers.push(ui::Ok);
    f.BitBtn1->click();
    ASSERT_EQ(answers.texts().size(), before + 1);
    EXPECT_EQ(answers.texts().last(), u("Застрахованный с полисом «5400999900000002» в базе «polis.dbf» не найден.\n"
                                        "Проверьте серию и номер полиса."));

    f.PageControl1->setCurrentWidget(f.TabSheet4);
    EXPECT_GT(f.DBGridEh3->gridModel().rowCount(), 0);
    save(sprav_.get(), "sprav_2_operations.png");
    f.PageControl1->setCurrentWidget(f.TabSheet5);
    EXPECT_GT(f.DBGridEh4->gridModel().rowCount(), 0);
    EXPECT_GT(f.DBGridEh5->gridModel().rowCount(), 0);
    save(sprav_.get(), "sprav_3_complications.png");

    // Holidays: the exception in aqua unless current.
    f.PageControl1->setCurrentWidget(f.TabSheet1);
    auto& hm = f.DBGridEh6->gridModel();
    int exception = -1;
    for (int r = 0; r < hm.rowCount(); ++r)
      if (hm.data(hm.index(r, 0), Qt::DisplayRole).toString() == "27.04") exception = r;
    ASSERT_GE(exception, 0);
    data_->Holiday.First();
    EXPECT_EQ(hm.data(hm.index(exception, 1), Qt::BackgroundRole).value<QBrush>().color(), QColor(0, 255, 255));
    EXPECT_FALSE(hm.data(hm.index(0, 1), Qt::BackgroundRole).isValid());
    save(sprav_.get(), "sprav_4_holidays.png");
    ASSERT_TRUE(data_->Holiday.Locate("DATA", QStringLiteral("27.04")));
    EXPECT_FALSE(hm.data(hm.index(hm.currentRow(), 1), Qt::BackgroundRole).isValid());

    // MES: three rows cover I10, then the message and the first row.
    f.PageControl1->setCurrentWidget(f.TabSheet6);
    EXPECT_FALSE(f.Button2->isEnabled());
    f.MaskEdit1->setFocus();
    QTest::keyClicks(f.MaskEdit1, QStringLiteral("i10"));
    EXPECT_TRUE(f.Button2->isEnabled());
    QStringList found;
    for (int i = 0; i < 3; ++i) {
      f.Button2->click();
      EXPECT_EQ(f.FindDetect->text(), u("Запись найдена"));
      found << data_->Mes.FieldByName("KOD")->AsString();
    }
    EXPECT_EQ(found, (QStringList{"10101", "20101", "30101"}));
    save(sprav_.get(), "sprav_5_mes.png");
    answers.push(ui::Ok);
    QTest::keyClick(f.MaskEdit1, Qt::Key_Return);
    EXPECT_EQ(answers.texts().last(), u("Заболевание в базе МЭС не найдено!"));
    EXPECT_EQ(f.FindDetect->text(), "");
    EXPECT_TRUE(data_->Mes.Bof());
    QTest::keyClick(f.MaskEdit1, Qt::Key_Escape);
    EXPECT_FALSE(f.Button2->isEnabled());

    // Oncology: the refusals valid on a date.
    f.PageControl1->setCurrentWidget(f.TabSheetOnco);
    // The refusals valid on 1 June 2019 number four; by 1 June 2022 one of them has ended, leaving
    // three.
    f.actualDate->setDate(QDate(2019, 6, 1));
    f.btnFilterApply->click();
    EXPECT_EQ(f.RxDBGrid1->gridModel().rowCount(), 4);
    f.actualDate->setDate(QDate(2022, 6, 1));
    f.btnFilterApply->click();
    EXPECT_EQ(f.RxDBGrid1->gridModel().rowCount(), 3);
    save(sprav_.get(), "sprav_6_onco.png");
    done = true;
    f.Button1->click();
  });
  // Opens TSprav modally through the main window's command; Button1 in the step closes it.
  main_->MSprav->trigger();
  EXPECT_TRUE(done);
  // The page shown last stays for the next showing.
  EXPECT_EQ(sprav_->ui->PageControl1->currentWidget(), sprav_->ui->TabSheetOnco);
}

// --- TAdd_Holliday -------------------------------------------------------------------------------

TEST_F(FacilityWindows, HolidayDialogTakesOnlyARealDate) {
  ui::ScriptedAnswers answers;
  const int before = data_->Holiday.RecordCount();
  auto& f = *sprav_->ui;
  whenShown([&] {
    auto& h = *holiday_->ui;
    // 30.02 is no real date and is refused with a message, leaving the dialog open. 07.01 is
    // already in the handbook and is refused too. 29.02 is accepted, since only day and month are
    // given.
    h.MaskEdit1->setText(QStringLiteral("30.02"));
    answers.push(ui::Ok);
    h.Button1->click();
    EXPECT_TRUE(holiday_->isVisible());
    EXPECT_EQ(answers.texts().last(), u("Неверно указана дата"));
    h.MaskEdit1->setText(QStringLiteral("07.01"));
    answers.push(ui::Ok);
    h.Button1->click();
    EXPECT_TRUE(holiday_->isVisible());
    EXPECT_EQ(answers.texts().last(), u("Такая дата в справочнике уже есть!"));
    h.MaskEdit1->setText(QStringLiteral("29.02"));
    h.Edit1->setText(u("Перенос"));
    h.CheckBox1->setChecked(true);
    h.Button1->click();
  });
  // Shown non-modally so the page can be set before Button4 opens the holiday dialog modally.
  sprav_->show();
  f.PageControl1->setCurrentWidget(f.TabSheet1);
  f.Button4->click();
  EXPECT_EQ(holiday_->result(), QDialog::Accepted);
  EXPECT_EQ(data_->Holiday.RecordCount(), before + 1);
  ASSERT_TRUE(data_->Holiday.Locate("DATA", QStringLiteral("29.02")));
  // IDENT 2 is the value stored when CheckBox1 is checked.
  EXPECT_EQ(data_->Holiday.FieldByName("IDENT")->AsInteger(), 2);
  // Deleting the current date after the question.
  answers.push(ui::No);
  f.Button3->click();
  EXPECT_EQ(data_->Holiday.RecordCount(), before + 1);
  answers.push(ui::Yes);
  f.Button3->click();
  EXPECT_EQ(data_->Holiday.RecordCount(), before);
  EXPECT_FALSE(data_->Holiday.Locate("DATA", QStringLiteral("29.02")));
  EXPECT_EQ(answers.texts().last(), u("Удалить текущую дату?"));
  sprav_->hide();
}

}  // namespace
