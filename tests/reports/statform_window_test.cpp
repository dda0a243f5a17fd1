// The statistics window offscreen on the demo folder: the period from
// harvel.ini, each form built for the demo period, a picture of form No. 30
// (kept where HARVEL_STATFORM_SHOT says), the missing template, and a build
// that fails leaving the form shown before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QTemporaryDir>
#include <QToolButton>

#include "database/DataFile.h"
#include "database/DataModul.h"
#include "platform/sheet/sheet.h"
#include "platform/widgets/prompt.h"
#include "platform/workbook/opener.h"
#include "platform/workbook/workbook.h"
#include "reports/Otch.h"
#include "database/BdeConfig.h"
#include "platform/widgets/filechooser.h"
#include "tools/fixture/FixtureBuilder.h"
#include "tools/fixture/Form14Template.h"
#include "ui_Otch.h"

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "reports_test";
  static char* argv[] = {name, nullptr};
  static QApplication* a = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  (void)a;
  return *qobject_cast<QApplication*>(QApplication::instance());
}

class StatFormWindow : public ::testing::Test {
 public:
  void SetUp() override {
    app();
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    OpenDataFolder(data, dir.path());
    {
      TDataFile ini(QDir(dir.path()).filePath(QStringLiteral("harvel.ini")));
      ini.WriteFloat(QStringLiteral("statform"), QStringLiteral("start"),
                     TDataFile::DateToFloat(QDate(2024, 1, 1)));
      ini.WriteFloat(QStringLiteral("statform"), QStringLiteral("end"),
                     TDataFile::DateToFloat(QDate(2024, 3, 28)));
    }
    ui::SetAnswerer([this](const ui::PromptRequest& r) {
      prompts << r.text;
      return int(ui::Ok);
    });
    window = std::make_unique<TStatForm>(data, dir.path(), program.path());
    window->resize(1300, 700);
    window->show();
  }
  void TearDown() override {
    window.reset();
    ui::SetAnswerer({});
  }
  QTemporaryDir dir, program;
  TData data;
  QStringList prompts;
  std::unique_ptr<TStatForm> window;
};

TEST_F(StatFormWindow, BuildsEachFormForTheDemoPeriod) {
  EXPECT_EQ(window->ui->Data_start->date(), QDate(2024, 1, 1));
  EXPECT_EQ(window->ui->Data_end->date(), QDate(2024, 3, 28));

  window->ui->SpeedButton1->click();
  EXPECT_TRUE(prompts.isEmpty()) << prompts.join('\n').toStdString();
  EXPECT_EQ(window->ShownForm(), 30);
  EXPECT_TRUE(window->Sheet().text(1, 1).startsWith(QString::fromUtf8("ФОРМА № 30")));
  if (const QString shot = qEnvironmentVariable("HARVEL_STATFORM_SHOT"); !shot.isEmpty()) {
    QApplication::processEvents();
    window->grab().save(shot);
  }

  window->ui->SpeedButton3->click();
  EXPECT_TRUE(prompts.isEmpty()) << prompts.join('\n').toStdString();
  EXPECT_EQ(window->ShownForm(), 141);

  // Form No. 14: without the template a message naming it, then with it
  // a workbook handed to the desktop's spreadsheet program.
  QStringList opened;
  auto old = workbook::setDocumentOpener([&](const QString& p) {
    opened << p;
    return true;
  });
  window->ui->SpeedButton2->click();
  ASSERT_EQ(prompts.size(), 1);
  EXPECT_TRUE(prompts[0].contains(QStringLiteral("F14.xlt"))) << prompts[0].toStdString();
  EXPECT_TRUE(opened.isEmpty());
  prompts.clear();
  QDir(program.path()).mkpath(QStringLiteral("Sprav"));
  fixture::writeForm14Template(QDir(program.path()).filePath(QStringLiteral("Sprav/F14.xltx")));
  // Saved where the save dialog is answered (a folder of the user's), the
  // dialog proposing "F14.xlsx" in the data folder the first time and in
  // the folder saved to last the next time.
  QTemporaryDir store, chosen;
  setSettingsStoreFile(QDir(store.path()).filePath(QStringLiteral("store.ini")));
  const QString target = QDir(chosen.path()).filePath(QString::fromUtf8("Форма 14 за I квартал.xlsx"));
  {
    ui::ScriptedFiles files({target, QString()});
    window->ui->SpeedButton2->click();
    EXPECT_TRUE(prompts.isEmpty()) << prompts.join('\n').toStdString();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], target);
    ASSERT_EQ(files.asked().size(), 1u);
    EXPECT_EQ(files.asked()[0].kind, ui::FileRequest::Save);
    EXPECT_EQ(files.asked()[0].proposedName, QStringLiteral("F14.xlsx"));
    EXPECT_EQ(files.startedIn()[0], dir.path());
    workbook::Workbook book = workbook::Workbook::open(opened[0]);
    EXPECT_GT(book.text(9, 4).toInt(), 0);
    // Cancelled the second time: nothing more is written or opened.
    window->ui->SpeedButton2->click();
    ASSERT_EQ(files.asked().size(), 2u);
    EXPECT_EQ(files.startedIn()[1], chosen.path());
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(QDir(chosen.path()).entryList(QDir::Files).size(), 1);
  }
  setSettingsStoreFile(QString());
  workbook::setDocumentOpener(old);

  // The period goes back into harvel.ini when the window goes.
  window->ui->Data_end->setDate(QDate(2024, 2, 29));
  window.reset();
  TDataFile ini(QDir(dir.path()).filePath(QStringLiteral("harvel.ini")));
  EXPECT_EQ(TDataFile::FloatToDate(ini.ReadFloat(QStringLiteral("statform"), QStringLiteral("end"), 0)),
            QDate(2024, 2, 29));
}

TEST_F(StatFormWindow, AFailedBuildSaysWhyOnceAndKeepsTheFormShownBefore) {
  window->ui->SpeedButton1->click();
  ASSERT_EQ(window->ShownForm(), 30);
  const QString title = window->Sheet().text(1, 1);
  // A rule row with a field the census lacks.
  data.Zapoln.Close();
  for (const schema::TableDef& t : schema::tables())
    if (t.fileName.compare(QStringLiteral("zapoln.dbf"), Qt::CaseInsensitive) == 0) {
      fixture::TableRows z;
      z.columns = {"ID", "COL", "RET", "USLOV"};
      for (int id = 1; id <= 80; ++id) z.add({id, 3, QString(), QStringLiteral("[NOSUCH]>0")});
      ASSERT_TRUE(fixture::writeTable(fixture::tablePath(dir.path(), t), t, &z).ok());
    }
  data.Zapoln.Open();
  window->ui->SpeedButton1->click();
  ASSERT_EQ(prompts.size(), 1);
  EXPECT_TRUE(prompts[0].contains(QStringLiteral("zapoln.dbf"))) << prompts[0].toStdString();
  EXPECT_TRUE(prompts[0].contains(QStringLiteral("[NOSUCH]"))) << prompts[0].toStdString();
  EXPECT_EQ(window->ShownForm(), 30);
  EXPECT_EQ(window->Sheet().text(1, 1), title);
}

}  // namespace
