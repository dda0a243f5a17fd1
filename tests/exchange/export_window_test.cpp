// The export dialog offscreen on the demo folder: its insurer list, the
// period kept in harvel.ini, an export of the demo month and its messages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include "database/DataFile.h"
#include "database/DataModul.h"
#include "exchange/exp.h"
#include "platform/widgets/prompt.h"
#include "test_app.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

using exchangetest::app;

class ExportWindow : public ::testing::Test {
 public:
  void SetUp() override {
    app();
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    OpenDataFolder(data, dir.path());
    window = std::make_unique<TFExport>(data, dir.path(), QStringLiteral(HARVEL_HOME_TERRITORY));
    window->Exporter().WorkFolder = work.path();
  }
  // Shows the dialog modally and runs f inside it.
  int runModal(const std::function<void()>& f) {
    QTimer::singleShot(0, window.get(), [&] {
      f();
      if (window->isVisible()) window->reject();
    });
    return window->exec();
  }
  QTemporaryDir dir, work;
  TData data;
  std::unique_ptr<TFExport> window;
};

TEST_F(ExportWindow, InsurersOfTheHomeTerritoryThenOtherTerritories) {
  QStringList items;
  for (int i = 0; i < window->ComboBox1->count(); ++i) items << window->ComboBox1->itemText(i);
  ASSERT_GE(items.size(), 2);
  EXPECT_EQ(items.last(), QString::fromUtf8("ИНОГОРОДНЕЕ НАСЕЛЕНИЕ"));
  EXPECT_EQ(items.count(QString::fromUtf8("ИНОГОРОДНЕЕ НАСЕЛЕНИЕ")), 1);
  EXPECT_EQ(window->ComboBox1->currentIndex(), 0);
  EXPECT_TRUE(window->ComboBox1->isHidden());
  window->CheckBox1->setChecked(true);
  EXPECT_FALSE(window->ComboBox1->isHidden());
  window->CheckBox1->setChecked(false);
  EXPECT_TRUE(window->ComboBox1->isHidden());
}

TEST_F(ExportWindow, ExportOfTheDemoMonthAndThePeriodKept) {
  ui::ScriptedAnswers answers({ui::No});
  const int rc = runModal([&] {
    EXPECT_EQ(window->DStart->date(), QDate::currentDate());  // nothing kept yet
    EXPECT_TRUE(window->IdentAll->isChecked());
    EXPECT_TRUE(window->bOk->isEnabled());
    window->DStart->setDate({2024, 3, 1});
    window->DEnd->setDate({2024, 3, 31});
    window->bOk->click();
  });
  EXPECT_EQ(rc, QDialog::Accepted);
  ASSERT_EQ(answers.shown().size(), 1u);
  const QString text = answers.shown()[0].text;
  const QString code = QStringLiteral("%1").arg(fixture::BuildOptions::defaultContent().lpuCode.toInt(), 3,
                                                10, QLatin1Char('0'));
  const QString name = QStringLiteral("st_") + code + QStringLiteral("010324310324.zip");
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("Выгрузка данных прошла успешно."))) << text.toStdString();
  EXPECT_TRUE(text.contains(name)) << text.toStdString();
  EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(name)));
  EXPECT_GT(window->LastOutcome().cards, 0);
  EXPECT_TRUE(window->Label3->text().isEmpty());

  // The period went to harvel.ini and comes back on the next show.
  TDataFile ini(QDir(dir.path()).filePath("harvel.ini"));
  EXPECT_EQ(ini.ReadDate("export", "start", {}), QDate(2024, 3, 1));
  EXPECT_EQ(ini.ReadDate("export", "end", {}), QDate(2024, 3, 31));
  runModal([&] {
    EXPECT_EQ(window->DStart->date(), QDate(2024, 3, 1));
    EXPECT_EQ(window->DEnd->date(), QDate(2024, 3, 31));
    EXPECT_TRUE(window->bOk->isEnabled());
  });
}

TEST_F(ExportWindow, WrongPeriodAndEmptyPeriodSayWhy) {
  ui::ScriptedAnswers answers;
  runModal([&] {
    window->DStart->setDate({2024, 3, 31});
    window->DEnd->setDate({2024, 3, 1});
    window->bOk->click();
    window->DStart->setDate({2001, 1, 1});
    window->DEnd->setDate({2001, 1, 31});
    window->bOk->click();
    EXPECT_TRUE(window->bOk->isEnabled());
  });
  ASSERT_EQ(answers.texts().size(), 2);
  EXPECT_TRUE(answers.texts()[0].startsWith(QString::fromUtf8("Даты для выгрузки указаны неправильно")));
  EXPECT_EQ(answers.texts()[1], QString::fromUtf8("Отсутствуют данные для выгрузки"));
  EXPECT_TRUE(QDir(dir.path()).entryList({"st_*"}).isEmpty());
}

TEST_F(ExportWindow, CancelDuringTheExportStopsIt) {
  ui::ScriptedAnswers answers;
  runModal([&] {
    window->DStart->setDate({2024, 1, 1});
    window->DEnd->setDate({2024, 3, 31});
    // The cancel button is pressed as soon as the first step shows.
    QObject::connect(window->Gauge1, &QProgressBar::valueChanged, window.get(), [this](int v) {
      if (v >= 3 && window->bCancel->isEnabled()) window->bCancel->click();
    });
    window->bOk->click();
    EXPECT_FALSE(window->bOk->isEnabled());
  });
  ASSERT_EQ(answers.texts().size(), 1);
  EXPECT_EQ(answers.texts()[0], QString::fromUtf8("Операция выгрузки отменена пользователем!"));
  EXPECT_TRUE(QDir(dir.path()).entryList({"st_*"}).isEmpty());
}

// A damaged settings file reads as the defaults: the dialog shows today's
// period without a word, and its close writes the file anew, keeping the
// damaged bytes in a copy beside it.
TEST_F(ExportWindow, DamagedSettingsFileGivesTheDefaultsAndIsWrittenAnew) {
  const QString ini = QDir(dir.path()).filePath("harvel.ini");
  {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'x'));
  }
  ui::ScriptedAnswers answers;
  runModal([&] {
    EXPECT_EQ(window->DStart->date(), QDate::currentDate());
    EXPECT_EQ(window->DEnd->date(), QDate::currentDate());
    window->DStart->setDate({2024, 2, 1});
  });
  EXPECT_TRUE(answers.shown().empty());
  EXPECT_EQ(TDataFile::FloatToDate(TDataFile(ini).ReadFloat("export", "start", 0)), QDate(2024, 2, 1));
  QFile copy(ini + ".damaged");
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray(100, 'x'));
}

// A settings file that cannot be opened at all is named once, and the dialog
// closes without writing anything.
TEST_F(ExportWindow, UnreadableSettingsFileNamedAndTheDialogCloses) {
  const QString ini = QDir(dir.path()).filePath("harvel.ini");
  QFile::remove(ini);
  ASSERT_TRUE(QDir().mkpath(ini));  // a folder where the file should be
  ui::ScriptedAnswers answers;
  bool stayedOpen = false;
  QTimer::singleShot(5000, window.get(), [&] {  // only when it fails to close itself
    stayedOpen = true;
    window->reject();
  });
  EXPECT_EQ(window->exec(), QDialog::Rejected);
  EXPECT_FALSE(stayedOpen);
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].caption, QString::fromUtf8("Ошибка чтения файла!"));
  EXPECT_TRUE(answers.shown()[0].text.contains(QDir::toNativeSeparators(ini))) << answers.shown()[0].text.toStdString();
  EXPECT_TRUE(QFileInfo(ini).isDir());
}

// Pictures of the dialog before and during an export of the demo quarter
// (to look at; the path prefix from HARVEL_EXPORT_SHOT).
TEST_F(ExportWindow, Picture) {
  const QString prefix = qEnvironmentVariable("HARVEL_EXPORT_SHOT");
  if (prefix.isEmpty()) GTEST_SKIP() << "HARVEL_EXPORT_SHOT not set";
  ui::ScriptedAnswers answers({ui::No});
  runModal([&] {
    window->DStart->setDate({2024, 1, 1});
    window->DEnd->setDate({2024, 3, 31});
    window->CheckBox1->setChecked(true);
    window->IdentOnly->setChecked(true);
    window->grab().save(prefix + "-idle.png");
    window->CheckBox1->setChecked(false);
    window->IdentAll->setChecked(true);
    bool taken = false;
    QObject::connect(window->Gauge1, &QProgressBar::valueChanged, window.get(), [&](int v) {
      if (!taken && v >= 9) {
        taken = true;
        window->grab().save(prefix + "-running.png");
      }
    });
    window->bOk->click();
  });
}

}  // namespace
