// Every top-level window and dialog of Harvel and Tablorn on the demo
// folder, offscreen: at its smallest each fits 1366x700 (a 1366x768 screen
// less a title bar and a panel), the main window can be resized and its
// mode window fills it at any size; and Qt's own dialogs speak Russian once
// the program has loaded Qt's translation.
#include "../common/StartedProgram.h"
#include "../common/TestApplication.h"
#include "card/FParents.h"
#include "card/Find_Dialog.h"
#include "card/Sel_Polis.h"
#include "card/Stacion.h"
#include "card/new_rec.h"
#include "common/Kontrol.h"
#include "exchange/FLoad.h"
#include "exchange/PrintReestr.h"
#include "exchange/Reestr.h"
#include "exchange/exp.h"
#include "exchange/frmXMLExp.h"
#include "exchange/uTmp.h"
#include "facility/Add_Hollyday.h"
#include "facility/Add_koika.h"
#include "facility/Dir_setup.h"
#include "facility/FSprav.h"
#include "facility/Nastr.h"
#include "facility/Rekvizit.h"
#include "platform/widgets/prompt.h"
#include "platform/widgets/translations.h"
#include "reports/FToday.h"
#include "reports/Otch.h"
#include "reports/ToDayDlg.h"
#include "stage/ExtraCriteriaMTL.h"
#include "stage/GetDetailField.h"
#include "stage/MTL.h"
#include "stage/MTLUSL.h"
#include "stage/Otpusk.h"
#include "tablorn/MainUnit.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

const auto* const kEnv = harveltest::registerApplication("windows_test");

// The room a window has on a 1366x768 screen with a title bar and a 40-pixel panel.
constexpr int kRoomWidth = 1366;
constexpr int kRoomHeight = 700;

// The window at its smallest: shown, then asked to shrink to nothing; its
// layout (or its fixed size) decides how far it goes.
QSize smallest(QWidget& w) {
  w.show();
  QCoreApplication::processEvents();
  w.resize(1, 1);
  QCoreApplication::processEvents();
  return w.size();
}

bool fits(const QSize& s) { return s.width() <= kRoomWidth && s.height() <= kRoomHeight; }

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path() + QStringLiteral("/data");
    ASSERT_TRUE(fixture::buildDataFolder(folder_).ok());
    program_.makeModules(folder_, dir_.path() + QStringLiteral("/store.ini"));
    TOpenForm::SetModeFactory(TOpenForm::Mode::Card, [this](TOpenForm&) { return new TStac(*program_.data); });
    TOpenForm::SetModeFactory(TOpenForm::Mode::Statistics, [this](TOpenForm&) {
      return new TStatForm(*program_.data, folder_, dir_.path());
    });
    dayDlg_ = std::make_unique<TDayDlg>(*program_.data, folder_);
    TOpenForm::SetModeFactory(TOpenForm::Mode::Census,
                              [this](TOpenForm&) { return new TToDay(*program_.data, *dayDlg_); });
    ASSERT_TRUE(program_.showMain());
  }
  void TearDown() override {
    program_.main.reset();
    dayDlg_.reset();
    TOpenForm::SetModeFactory(TOpenForm::Mode::Statistics, {});
    program_.stop();
  }

  QTemporaryDir dir_;
  QString folder_;
  harveltest::StartedProgram program_;
  std::unique_ptr<TDayDlg> dayDlg_;
  ui::ScriptedAnswers answers_;
};

// Each dialog and window of both programs, made as the program makes it.
TEST_F(WindowsTest, EveryWindowFitsTheScreenAtItsSmallest) {
  TData& data = *program_.data;
  QWidget* main = program_.main.get();
  using Make = std::function<std::unique_ptr<QWidget>()>;
  const std::vector<std::pair<const char*, Make>> windows = {
      {"Tkontr", [&] { return std::make_unique<Tkontr>(data); }},
      {"TSReestr", [&] { return std::make_unique<TSReestr>(folder_); }},
      {"TNast", [&] { return std::make_unique<TNast>(data); }},
      {"TAdd_Holliday", [&] { return std::make_unique<TAdd_Holliday>(data); }},
      {"TDayDlg", [&] { return std::make_unique<TDayDlg>(data, folder_); }},
      {"TFind_Dlg", [&] { return std::make_unique<TFind_Dlg>(data); }},
      {"TNewRec", [&] { return std::make_unique<TNewRec>(data); }},
      {"TAddKoika", [&] { return std::make_unique<TAddKoika>(data); }},
      {"TRekviz", [&] { return std::make_unique<TRekviz>(data); }},
      {"TFExport", [&] { return std::make_unique<TFExport>(data, folder_, QStringLiteral("1234")); }},
      {"TSprav", [&] { return std::make_unique<TSprav>(data, program_.onco.get()); }},
      {"TRPrint", [&] { return std::make_unique<TRPrint>(data); }},
      {"TSelectPolis", [&] { return std::make_unique<TSelectPolis>(data); }},
      {"TF_MTL", [&] { return std::make_unique<TF_MTL>(data); }},
      {"TfmMTLUSL", [&] { return std::make_unique<TfmMTLUSL>(data); }},
      {"TAdd_Otpusk", [&] { return std::make_unique<TAdd_Otpusk>(); }},
      {"TFormExtraCriteriaMTL", [&] { return std::make_unique<TFormExtraCriteriaMTL>(data); }},
      {"TformGetDetailField", [&] { return std::make_unique<TformGetDetailField>(folder_); }},
      {"TfmParents", [&] { return std::make_unique<TfmParents>(data, main); }},
      {"TfmLoad", [&] { return std::make_unique<TfmLoad>(data); }},
      {"TfXMLExp", [&] { return std::make_unique<TfXMLExp>(data, folder_, QStringLiteral("1234")); }},
      {"TfmTmp", [&] { return std::make_unique<TfmTmp>(main); }},
      {"TSetup", [&] { return std::make_unique<TSetup>(&data); }},
      {"TStac", [&] { return std::make_unique<TStac>(data); }},
      {"TToDay", [&] { return std::make_unique<TToDay>(data, *dayDlg_); }},
      {"TStatForm", [&] { return std::make_unique<TStatForm>(data, folder_, dir_.path()); }},
      {"TOpenForm", [&] { return std::make_unique<TOpenForm>(data, program_.dm.get(), program_.onco.get()); }},
      {"Tablorn TMainForm", [&] { return std::make_unique<TMainForm>(dir_.path()); }},
  };
  for (const auto& [name, make] : windows) {
    std::unique_ptr<QWidget> w = make();
    ASSERT_TRUE(w) << name;
    // A window the program shows as a top-level one.
    w->setParent(nullptr, w->windowFlags() | Qt::Window);
    const QSize s = smallest(*w);
    EXPECT_TRUE(fits(s)) << name << " is " << s.width() << "x" << s.height() << " at its smallest";
    // Its buttons speak Russian: no "Cancel", no "Button1", no "TEST"; a
    // Latin word is one the statistician reads as such.
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z][A-Za-z0-9]*"));
    const QStringList known = {QStringLiteral("OK"), QStringLiteral("SOFA")};
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
      if (!b->isVisibleTo(w.get())) continue;
      for (const QRegularExpressionMatch& m : latinWord.globalMatch(b->text()))
        EXPECT_TRUE(known.contains(m.captured()))
            << name << ": " << b->objectName().toStdString() << " \"" << b->text().toStdString() << "\"";
    }
    w->hide();
  }
  // The main window made in the table took the global: the started one's again.
  OpenForm = program_.main.get();
}

// The main window can be maximized and resized; each mode window fills its
// client area at any size down to the room of the screen, and its own
// smallest size fits there.
TEST_F(WindowsTest, ModeWindowsFillTheMainWindowAndGrowWithIt) {
  TOpenForm& main = *program_.main;
  EXPECT_NE(main.minimumSize(), main.maximumSize());
  EXPECT_TRUE(main.windowFlags() & Qt::WindowMaximizeButtonHint);
  for (QAction* mode : {main.N6, main.N7, main.N15}) {
    SCOPED_TRACE(mode->text().toStdString());
    mode->trigger();
    TModeWindow* w = main.ModeWindow();
    ASSERT_TRUE(w);
    auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
    ASSERT_TRUE(sub);
    for (QSize size : {QSize(kRoomWidth, kRoomHeight), QSize(1000, 650), QSize(1366, 740)}) {
      main.resize(size);
      QCoreApplication::processEvents();
      const QRect area = main.ClientArea->viewport()->rect();
      EXPECT_EQ(sub->geometry(), area) << size.width() << "x" << size.height();
    }
    main.resize(kRoomWidth, kRoomHeight);
    QCoreApplication::processEvents();
    const QSize room = main.ClientArea->viewport()->size();
    const QSize least = sub->minimumSizeHint().expandedTo(sub->minimumSize());
    EXPECT_LE(least.width(), room.width()) << w->objectName().toStdString();
    EXPECT_LE(least.height(), room.height()) << w->objectName().toStdString();
  }
}

// The place of the main window is kept in the user's settings store: a new
// start finds it where it was left, maximized or not.
TEST_F(WindowsTest, MainWindowKeepsItsPlaceBetweenRuns) {
  {
    TOpenForm first(*program_.data, program_.dm.get(), program_.onco.get());
    first.KeepPlaceInSettings();
    first.show();
    first.setGeometry(100, 80, 1000, 600);
    QCoreApplication::processEvents();
    first.close();
  }
  TOpenForm second(*program_.data, program_.dm.get(), program_.onco.get());
  second.KeepPlaceInSettings();
  EXPECT_EQ(second.size(), QSize(1000, 600));
  EXPECT_EQ(second.geometry().topLeft(), QPoint(100, 80));
  OpenForm = program_.main.get();
}

// With Qt's translation loaded, its own dialogs speak Russian: the file
// dialog's buttons and labels, the message box's buttons, the calendar's
// month names.
TEST(QtTranslation, QtsOwnDialogsSpeakRussian) {
  ASSERT_TRUE(ui::InstallRussianTranslations()) << ui::QtRussianTranslationFile().toStdString();
  auto cyrillic = [](const QString& t) {
    return std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0x0410 && c.unicode() <= 0x044F; });
  };
  QFileDialog files(nullptr, QStringLiteral("Выбор"));
  files.setOption(QFileDialog::DontUseNativeDialog, true);
  files.setAcceptMode(QFileDialog::AcceptSave);
  auto* box = files.findChild<QDialogButtonBox*>();
  ASSERT_TRUE(box);
  for (QAbstractButton* b : box->buttons()) EXPECT_TRUE(cyrillic(b->text())) << b->text().toStdString();
  QStringList labels;
  for (QLabel* l : files.findChildren<QLabel*>())
    if (!l->text().isEmpty()) labels << l->text();
  ASSERT_FALSE(labels.isEmpty());
  for (const QString& l : labels) EXPECT_TRUE(cyrillic(l)) << l.toStdString();

  QMessageBox question(QMessageBox::Question, QStringLiteral("Стационар"), QStringLiteral("?"),
                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  for (QAbstractButton* b : question.buttons()) EXPECT_TRUE(cyrillic(b->text())) << b->text().toStdString();

  QCalendarWidget calendar;
  EXPECT_EQ(calendar.locale().monthName(12, QLocale::LongFormat), QStringLiteral("декабря"));
  EXPECT_TRUE(cyrillic(calendar.locale().standaloneMonthName(1)));
}

}  // namespace
