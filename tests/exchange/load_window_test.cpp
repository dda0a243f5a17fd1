// The import dialog offscreen: a folder of cards that are all present in the
// demo folder lists them in the results window and writes nothing; a
// folder without its files gives the error box and the dialog stays; the
// main window's command makes the dialog for this use and frees it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "app/Start.h"
#include "common/Kontrol.h"
#include "database/BdeConfig.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "exchange/FLoad.h"
#include "import_fixture.h"
#include "main_window_folder.h"
#include "platform/widgets/longjob.h"
#include "platform/widgets/prompt.h"
#include "platform/widgets/statusline.h"
#include "test_app.h"

namespace {

using exchangetest::app;
using importtest::U;

void picture(QWidget* w, const char* name) {
  const QByteArray shots = qgetenv("HARVEL_SCREENSHOTS");
  if (shots.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(shots));
  w->grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(QString::fromLatin1(name)));
}

class LoadWindow : public ::testing::Test {
 public:
  void SetUp() override {
    app();
    // The demo folder, and an export of its own cards.
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    importtest::makeUnpackedExport(folder());
    OpenDataFolder(data, dir.path());
    ui::SetAnswerer([this](const ui::PromptRequest& r) {
      prompts.push_back(r);
      return int(ui::Ok);
    });
  }
  void TearDown() override { ui::SetAnswerer({}); }
  QString folder() const { return QDir(unpacked.path()).filePath(QStringLiteral("u")); }

  QTemporaryDir dir, unpacked;
  TData data;
  std::vector<ui::PromptRequest> prompts;
};

TEST_F(LoadWindow, CardsAlreadyPresentAreListedInTheResultsWindow) {
  Tkontr kontr(data);
  TfmLoad window(data);
  QStringList shownLines;
  bool kontrShown = false;
  window.ShowFindings = [&](const QStringList& lines) {
    QTimer::singleShot(0, &kontr, [&] {
      kontrShown = kontr.isVisible();
      shownLines = kontr.Lines();
      kontr.resize(700, 500);
      picture(&kontr, "load_duplicates.png");
      kontr.Button1->click();
    });
    kontr.ShowFindings(lines);
  };
  window.ChooseFolder = [&](const QString&) { return folder(); };
  const auto before = importtest::digests(dir.path());
  bool accepted = false;
  QTimer::singleShot(0, &window, [&] {
    EXPECT_EQ(window.windowTitle(), U("Загрузка данных"));
    EXPECT_EQ(window.RxLabel1->text(), U("Каталог \nзагрузки:"));
    EXPECT_TRUE(window.direText->isReadOnly());
    EXPECT_EQ(window.GroupBox1->title(), U("Ход выполнения загрузки"));
    EXPECT_EQ(window.BitBtn1->text(), U("OK"));
    EXPECT_TRUE(window.BitBtn1->isDefault());
    EXPECT_EQ(window.BitBtn2->text(), U("Отмена"));
    // Nothing chosen: OK does nothing.
    window.BitBtn1->click();
    EXPECT_TRUE(window.isVisible());
    window.direButton->click();
    EXPECT_EQ(window.direText->text(), QDir::toNativeSeparators(folder()));
    picture(&window, "load_dialog.png");
    window.BitBtn1->click();
    accepted = !window.isVisible();
    if (window.isVisible()) window.reject();
  });
  EXPECT_EQ(window.exec(), QDialog::Accepted);
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(kontrShown);
  EXPECT_TRUE(prompts.empty());
  const int cards = window.Import().FolderCards();
  ASSERT_GT(cards, 10);
  // The cards, an empty line and the two lines on the oncology tables left unread.
  ASSERT_EQ(shownLines.size(), cards + 3 + 3);
  EXPECT_TRUE(shownLines[cards + 4].startsWith(U("Данные онкологии из файлов"))) << shownLines[cards + 4].toStdString();
  EXPECT_EQ(shownLines[0], U("Следующие записи уже присутствуют в базе и "));
  EXPECT_EQ(shownLines[1], U("не были добавлены: "));
  EXPECT_EQ(shownLines[2], QString());
  EXPECT_TRUE(shownLines[3].startsWith(U(" -  № и.б. "))) << shownLines[3].toStdString();
  EXPECT_EQ(window.pb1->value(), 0);
  EXPECT_EQ(importtest::changedFiles(importtest::digests(dir.path()), before), QStringList());
}

TEST_F(LoadWindow, AFolderWithoutItsFilesKeepsTheDialogOpen) {
  ASSERT_TRUE(fixture::removeImportFile(folder(), "otpusk.dbf").ok());
  TfmLoad window(data);
  window.ChooseFolder = [&](const QString&) { return folder(); };
  QTimer::singleShot(0, &window, [&] {
    window.direButton->click();
    window.BitBtn1->click();
    EXPECT_TRUE(window.isVisible());
    window.BitBtn2->click();
  });
  EXPECT_EQ(window.exec(), QDialog::Rejected);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].icon, ui::Icon::Error);
  EXPECT_EQ(prompts[0].caption, U("Загрузка базы"));
  EXPECT_TRUE(prompts[0].text.startsWith(U("В каталоге ") + folder() + U(" отсутствуют необходимые файлы выгрузки")))
      << prompts[0].text.toStdString();
  EXPECT_TRUE(prompts[0].text.contains("otpusk.dbf"));
}

// The menu item makes the dialog for this use, owned by the main window, and
// frees it when it closes.
TEST(LoadCommand, MadeForEachUseByTheMenuItem) {
  app();
  exchangetest::MainWindowFolder f;
  ASSERT_TRUE(f.built);
  TData& data = *f.data;
  TOpenForm::SetCommand(&TOpenForm::N24, [&](TOpenForm& w) { TfmLoad::RunCommand(data, &w, {}); });
  ASSERT_TRUE(f.showMain());
  TOpenForm& main = *f.main;
  EXPECT_EQ(main.N24->text(), U("Загрузка базы..."));
  bool shown = false;
  QTimer::singleShot(0, &main, [&] {
    ASSERT_NE(fmLoad, nullptr);
    shown = fmLoad->isVisible();
    EXPECT_EQ(fmLoad->parentWidget(), &main);
    fmLoad->BitBtn2->click();
  });
  main.N24->trigger();
  EXPECT_TRUE(shown);
  EXPECT_EQ(fmLoad, nullptr);
  TOpenForm::SetCommand(&TOpenForm::N24, {});
  main.close();
}

// A job that has ended gives the main window's status line back as it found
// it: after an import that lists the cards already present, no step text,
// gauge or cancel button stays there, neither while the results window
// shows nor after.
TEST(LoadCommand, StatusLineAsItWasOnceTheImportHasEnded) {
  app();
  exchangetest::MainWindowFolder f;
  ASSERT_TRUE(f.built);
  const QString unpacked = f.dir.path() + QStringLiteral("/u");
  importtest::makeUnpackedExport(unpacked);
  TData& data = *f.data;

  // What the line shows while the job runs, and while its findings show.
  ui::StatusLine* status = nullptr;
  QStringList findings;
  QString captionWithFindings;
  bool cancelWithFindings = true, gaugeWithFindings = true;
  TOpenForm::SetCommand(&TOpenForm::N24, [&](TOpenForm& w) {
    TfmLoad::RunCommand(data, &w, [&](const QStringList& lines) {
      findings = lines;
      captionWithFindings = status->Caption();
      cancelWithFindings = status->cancelButton()->isVisibleTo(status);
      gaugeWithFindings = status->gauge()->isVisibleTo(status);
    });
  });
  ASSERT_TRUE(f.showMain());
  TOpenForm& main = *f.main;
  status = main.sohoStatus1;
  status->SetCaption(U("Запись идентифицирована"));

  bool cancelWhileRunning = false, gaugeWhileRunning = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    cancelWhileRunning |= status->cancelButton()->isVisibleTo(status);
    gaugeWhileRunning |= status->gauge()->isVisibleTo(status);
  });
  QTimer::singleShot(0, &main, [&] {
    ASSERT_NE(fmLoad, nullptr);
    fmLoad->ChooseFolder = [&](const QString&) { return unpacked; };
    fmLoad->direButton->click();
    watch.start(0);
    fmLoad->BitBtn1->click();
    watch.stop();
    if (fmLoad && fmLoad->isVisible()) fmLoad->reject();
  });
  main.N24->trigger();
  TOpenForm::SetCommand(&TOpenForm::N24, {});
  EXPECT_TRUE(f.prompts.empty()) << f.prompts.front().text.toStdString();
  EXPECT_TRUE(cancelWhileRunning) << "the import could be cancelled while it ran";
  EXPECT_TRUE(gaugeWhileRunning);
  ASSERT_FALSE(findings.isEmpty());
  EXPECT_EQ(findings[0], U("Следующие записи уже присутствуют в базе и "));
  EXPECT_EQ(captionWithFindings, U("Запись идентифицирована"));
  EXPECT_FALSE(cancelWithFindings);
  EXPECT_FALSE(gaugeWithFindings);
  EXPECT_EQ(status->Caption(), U("Запись идентифицирована"));
  EXPECT_FALSE(status->cancelButton()->isVisibleTo(status));
  EXPECT_FALSE(status->gauge()->isVisibleTo(status));
  EXPECT_EQ(ui::LongJob::Current(), nullptr);
  main.close();
}

}  // namespace
