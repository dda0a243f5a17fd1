// The dialog of the monthly request offscreen on the demo folder: the
// preset month, a run with its message naming both files, an empty month, a
// folder that cannot be written, the main window's command, and a picture of
// the dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QAction>
#include <QDir>
#include <QMenu>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "app/Start.h"
#include "database/BdeConfig.h"
#include "database/DataModul.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "exchange/frmXMLExp.h"
#include "platform/widgets/prompt.h"
#include "main_window_folder.h"
#include "test_app.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

using exchangetest::app;

// Fixture: the application, the demo data folder, and the dialog with its output folder set to a
// temporary one. Every prompt is recorded and answered Ok, so no message box waits for a user.
class XmlWindow : public ::testing::Test {
 public:
  void SetUp() override {
    // The shared application object has to exist before any widget is made.
    app();
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    OpenDataFolder(data, dir.path());
    window = std::make_unique<TfXMLExp>(data, dir.path(), QStringLiteral("5400"));
    // The dialog's pair is reached through Pair(), so the output folder can be set before the
    // dialog is shown.
    window->Pair().Folder = out.path();
    // Each prompt request is stored in prompts and answered Ok at once, which keeps the modal loop
    // from blocking.
    ui::SetAnswerer([this](const ui::PromptRequest& r) {
      prompts.push_back(r);
      return int(ui::Ok);
    });
  }
  // Restores the default answerer, so later tests do not inherit this test's recorder.
  void TearDown() override { ui::SetAnswerer({}); }
  // Shows the dialog in mode 1 and runs f inside it.
  void runModal(const std::function<void()>& f) {
    // ShowInMode blocks in the dialog's modal loop. Queuing f with a zero timer runs it once that
    // loop is going, and reject ends the loop if f left the dialog open. This is also why
    // capturing by reference stays valid.
    QTimer::singleShot(0, window.get(), [&] {
      f();
      if (window->isVisible()) window->reject();
    });
    window->ShowInMode(1);
  }
  QTemporaryDir dir, out;
  TData data;
  std::unique_ptr<TfXMLExp> window;
  std::vector<ui::PromptRequest> prompts;
};

// 10 January 2024 presets index 11 (December) of 2023, and 1 July presets index 5 (June), so the
// index is the preset month minus one.
TEST_F(XmlWindow, PresetsThePreviousMonthWithTheTabsHidden) {
  struct Case {
    QDate today;
    int index, year;
  } cases[] = {{{2024, 1, 10}, 11, 2023}, {{2024, 7, 1}, 5, 2024}};
  for (const Case& c : cases) {
    window->Today = c.today;
    runModal([&] {
      EXPECT_EQ(window->cbMonth->currentIndex(), c.index);
      EXPECT_EQ(window->cbMonth->currentText(), c.index == 11 ? QString::fromUtf8("Декабрь") : QString::fromUtf8("Июнь"));
      EXPECT_EQ(window->seYear->value(), c.year);
      EXPECT_FALSE(window->pc1->tabBar()->isVisible());
      EXPECT_EQ(window->pc1->currentWidget(), window->TabSheet1);
    });
  }
  // The year range, 2010 to 3011, covers the extreme years of the file name test.
  EXPECT_EQ(window->cbMonth->count(), 12);
  EXPECT_EQ(window->seYear->minimum(), 2010);
  EXPECT_EQ(window->seYear->maximum(), 3011);
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Стационар"));
}

TEST_F(XmlWindow, OkWritesThePairOfTheDemoMonthAndNamesBothFiles) {
  // This date presets March 2024, the month whose demo cards are written.
  window->Today = QDate(2024, 4, 2);
  QStringList findings;
  // Findings go to a local list instead of the dialog's display, so the test can check them.
  window->ShowFindings = [&](const QStringList& lines) { findings = lines; };
  runModal([&] {
    window->BitBtn2->click();
    // OK leaves the dialog open, so another month can be written without reopening it.
    EXPECT_TRUE(window->isVisible());  // the dialog stays open
  });
  ASSERT_TRUE(findings.isEmpty()) << findings.join('\n').toStdString();
  ASSERT_EQ(prompts.size(), 1u);
  const TXmlPair::Outcome& o = window->LastOutcome();
  EXPECT_GT(o.cards, 0);
  // The single message holds the two full paths, case file first, separated by a line break.
  EXPECT_EQ(prompts[0].text, QString::fromUtf8("путь к сохранённыи XML: ") + o.casePath + "\n" + o.personsPath);
  EXPECT_TRUE(o.casePath.endsWith(QStringLiteral("T5400_24031.XML")));
  EXPECT_TRUE(QFile::exists(o.casePath));
  EXPECT_TRUE(QFile::exists(o.personsPath));
  // The progress bar is back at 0 after the run.
  EXPECT_EQ(window->pb1->value(), 0);
}

TEST_F(XmlWindow, AnEmptyMonthIsAWarning) {
  // This date presets January 2011, for which the demo folder has no data.
  window->Today = QDate(2011, 2, 1);
  runModal([&] { window->BitBtn2->click(); });
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].text, QString::fromUtf8("За выбранный период нет данных для выгрузки!"));
  EXPECT_EQ(prompts[0].caption, QString::fromUtf8("Стационар"));
  EXPECT_EQ(prompts[0].icon, ui::Icon::Warning);
  EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());
}

// A folder the files cannot go into: the error names the step and the file,
// once, and the dialog stays for another try.
TEST_F(XmlWindow, AWriteErrorIsShownOnceWithItsFile) {
  // An empty plain file is used as the output folder, so creating the files inside it fails.
  QFile blocker(QDir(out.path()).filePath(QStringLiteral("not-a-folder")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  window->Pair().Folder = blocker.fileName();
  window->Today = QDate(2024, 4, 2);
  runModal([&] {
    window->BitBtn2->click();
    EXPECT_TRUE(window->isVisible());
  });
  // Exactly one prompt: the error appears once, not once per file.
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].icon, ui::Icon::Error);
  EXPECT_TRUE(prompts[0].text.startsWith(QString::fromUtf8("Запрос страховой принадлежности не записан: ")))
      << prompts[0].text.toStdString();
  EXPECT_TRUE(prompts[0].text.contains(blocker.fileName())) << prompts[0].text.toStdString();
  EXPECT_EQ(window->pb1->value(), 0);
  QFileInfo still(blocker.fileName());
  // The blocker is still a plain empty file, so the failed write neither replaced nor filled it.
  EXPECT_TRUE(still.isFile());
  EXPECT_EQ(still.size(), 0);
}

// The main window's command on the demo folder: its menu group stays hidden,
// the command makes the dialog for this use, writes the month's pair into
// the program's private folder, names both files, and frees the dialog.
TEST(XmlCommand, RunsFromTheMainWindowWithItsGroupHidden) {
  app();
  exchangetest::MainWindowFolder f;
  ASSERT_TRUE(f.built);
  TData& data = *f.data;
  const QString folder = f.folder;
  QStringList findings;
  // Binds N25 to RunCommand with this test's data and a findings collector; the binding is cleared
  // after the trigger.
  TOpenForm::SetCommand(&TOpenForm::N25, [&](TOpenForm& w) {
    TfXMLExp::RunCommand(data, folder, &w, [&](const QStringList& lines) { findings = lines; });
  });
  ASSERT_TRUE(f.showMain());
  TOpenForm& main = *f.main;
  ASSERT_NE(main.XML1, nullptr);
  // The XML menu group is hidden because the settings store does not ask for it.
  EXPECT_FALSE(main.XML1->menuAction()->isVisible());
  // Shown only where the settings store asks for it.
  EXPECT_FALSE(TOpenForm::XmlExchangeShown());
  {
    // The store object goes out of scope at the end of this block, before XmlExchangeShown reads
    // it again.
    auto store = openSettingsStore();
    store->setValue(QStringLiteral("Menu/xml_exchange"), 1);
  }
  EXPECT_TRUE(TOpenForm::XmlExchangeShown());
  // Removing the Menu group hides the command again.
  openSettingsStore()->remove(QStringLiteral("Menu"));
  EXPECT_FALSE(TOpenForm::XmlExchangeShown());
  EXPECT_EQ(main.N25->text(), QString::fromUtf8("Запрос страховой принадлежности в ТФ ОМС"));
  bool shown = false;
  // Runs inside the dialog's modal loop: it checks the global dialog pointer and its parent, picks
  // March 2024, writes the pair with BitBtn2 and closes the dialog with BitBtn1.
  QTimer::singleShot(0, &main, [&] {
    ASSERT_NE(fXMLExp, nullptr);
    shown = fXMLExp->isVisible();
    EXPECT_EQ(fXMLExp->parentWidget(), &main);
    fXMLExp->cbMonth->setCurrentIndex(2);
    fXMLExp->seYear->setValue(2024);
    fXMLExp->BitBtn2->click();
    fXMLExp->BitBtn1->click();
  });
  // trigger returns only after the dialog has been closed.
  main.N25->trigger();
  TOpenForm::SetCommand(&TOpenForm::N25, {});
  EXPECT_TRUE(shown);
  // The command clears the global pointer after freeing the dialog.
  EXPECT_EQ(fXMLExp, nullptr);
  EXPECT_TRUE(findings.isEmpty()) << findings.join('\n').toStdString();
  ASSERT_EQ(f.prompts.size(), 1u);
  // Removes the fixed prefix of the message and splits the rest at the line break into the two
  // paths.
  const QStringList paths = f.prompts[0].text.mid(QString::fromUtf8("путь к сохранённыи XML: ").size()).split('\n');
  ASSERT_EQ(paths.size(), 2);
  for (const QString& p : paths) {
    EXPECT_TRUE(QFile::exists(p)) << p.toStdString();
    // No folder is set by the test here, and both files land under the system temporary path.
    EXPECT_TRUE(p.startsWith(QDir::tempPath())) << p.toStdString();
  }
  main.close();
}

// Runs only when HARVEL_SCREENSHOTS names a folder; otherwise the test is skipped.
TEST_F(XmlWindow, Picture) {
  const QByteArray shots = qgetenv("HARVEL_SCREENSHOTS");
  if (shots.isEmpty()) GTEST_SKIP() << "set HARVEL_SCREENSHOTS to a folder to take the picture";
  window->Today = QDate(2024, 4, 2);
  runModal([&] {
    // The image is grabbed inside the modal loop, while the dialog is shown and laid out.
    window->grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("xml_request.png")));
  });
}

}  // namespace
