// The dialog of the monthly request offscreen on the demo folder: the
// preset month, a run with its message naming both files, an empty month,
// and a picture of the dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "database/DataModul.h"
#include "exchange/frmXMLExp.h"
#include "platform/widgets/prompt.h"
#include "test_app.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

using exchangetest::app;

class XmlWindow : public ::testing::Test {
 public:
  void SetUp() override {
    app();
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    OpenDataFolder(data, dir.path());
    window = std::make_unique<TfXMLExp>(data, dir.path(), QStringLiteral("5400"));
    window->Pair().Folder = out.path();
    ui::SetAnswerer([this](const ui::PromptRequest& r) {
      prompts.push_back(r);
      return int(ui::Ok);
    });
  }
  void TearDown() override { ui::SetAnswerer({}); }
  // Shows the dialog in mode 1 and runs f inside it.
  void runModal(const std::function<void()>& f) {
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
  EXPECT_EQ(window->cbMonth->count(), 12);
  EXPECT_EQ(window->seYear->minimum(), 2010);
  EXPECT_EQ(window->seYear->maximum(), 3011);
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Стационар"));
}

TEST_F(XmlWindow, OkWritesThePairOfTheDemoMonthAndNamesBothFiles) {
  window->Today = QDate(2024, 4, 2);
  QStringList findings;
  window->ShowFindings = [&](const QStringList& lines) { findings = lines; };
  runModal([&] {
    window->BitBtn2->click();
    EXPECT_TRUE(window->isVisible());  // the dialog stays open
  });
  ASSERT_TRUE(findings.isEmpty()) << findings.join('\n').toStdString();
  ASSERT_EQ(prompts.size(), 1u);
  const TXmlPair::Outcome& o = window->LastOutcome();
  EXPECT_GT(o.cards, 0);
  EXPECT_EQ(prompts[0].text, QString::fromUtf8("путь к сохранённыи XML: ") + o.casePath + "\n" + o.personsPath);
  EXPECT_TRUE(o.casePath.endsWith(QStringLiteral("T5400_24031.XML")));
  EXPECT_TRUE(QFile::exists(o.casePath));
  EXPECT_TRUE(QFile::exists(o.personsPath));
  EXPECT_EQ(window->pb1->value(), 0);
}

TEST_F(XmlWindow, AnEmptyMonthIsAWarning) {
  window->Today = QDate(2011, 2, 1);
  runModal([&] { window->BitBtn2->click(); });
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].text, QString::fromUtf8("За выбранный период нет данных для выгрузки!"));
  EXPECT_EQ(prompts[0].caption, QString::fromUtf8("Стационар"));
  EXPECT_EQ(prompts[0].icon, ui::Icon::Warning);
  EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(XmlWindow, Picture) {
  const QByteArray shots = qgetenv("HARVEL_SCREENSHOTS");
  if (shots.isEmpty()) GTEST_SKIP() << "set HARVEL_SCREENSHOTS to a folder to take the picture";
  window->Today = QDate(2024, 4, 2);
  runModal([&] {
    window->grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("xml_request.png")));
  });
}

}  // namespace
