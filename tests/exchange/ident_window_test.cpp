// The two commands offscreen, their dialogs scripted: identification
// answers and the insured-persons base rebuild with its wait box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "exchange/IdentCommands.h"
#include "exchange/PolisRebuild.h"
#include "exchange/uTmp.h"
#include "ident_fixture.h"
#include "platform/dbf/paths.h"
#include "platform/widgets/longjob.h"
#include "platform/widgets/prompt.h"
#include "test_app.h"

using namespace identtest;

namespace {

// Answers the file dialogs from a list, keeping what they were asked.
struct ScriptedFiles {
  // Paths handed to successive dialogs, first in first out; once the list is empty the chooser
  // returns an empty string, which the commands take as a cancelled dialog.
  QStringList answers;
  std::vector<ExchangeFileRequest> asked;
  // The lambda captures this, so the ScriptedFiles must outlive the command call; each request is
  // recorded before it is answered, so asked also counts cancelled dialogs.
  ChooseFile chooser() {
    return [this](const ExchangeFileRequest& r) {
      asked.push_back(r);
      return answers.isEmpty() ? QString() : answers.takeFirst();
    };
  }
};

// The identification folder opened on stay type 1, plus a shown main window that the commands use
// as parent for their message boxes and wait box.
class IdentWindow : public IdentFolder {
 public:
  void SetUp() override {
    // Runs before the folder is built and the window is made, so the tests' widgets have an
    // application to live in.
    exchangetest::app();
    IdentFolder::SetUp();
    open(dir.path());
    // Sized, placed and shown so the wait box test can compare the box's centre with the window's.
    window = std::make_unique<QMainWindow>();
    window->resize(900, 600);
    window->move(100, 80);
    window->show();
  }
  // Drops the window before the fixture's folders and data members go away.
  void TearDown() override { window.reset(); }
  std::unique_ptr<QMainWindow> window;
};

}  // namespace

// Of the two rows, 9101 is a stay-type-1 card and 777777 is no card at all, so one card is updated
// and only 777777 reaches the listing callback.
TEST_F(IdentWindow, AnswersCommand) {
  const QString path = QDir(work.path()).filePath(QStringLiteral("OUT_101_7.DBF"));
  // Aggregate order of Answer: id, polis, polObl, seria, number, vpolis, predstav, mcod, hash.
  writeAnswers(path, {{9101, "5402", "5400", "AB", "1", 3, 0, kMcod, "H"}, {777777, "5402", "5400", "", "", 3, 0, kMcod, "H"}});
  ScriptedFiles files;
  files.answers << path;
  ui::ScriptedAnswers boxes;
  QStringList listed;
  // false means no unsaved card edits; the last argument receives the lines for rows that matched
  // no card.
  RunIdentAnswersCommand(data, dm, window.get(), false, files.chooser(), [&](const QStringList& l) { listed = l; });
  ASSERT_EQ(files.asked.size(), 1u);
  EXPECT_EQ(files.asked[0].filter, TIdentAnswers::DialogFilter());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, U("Успешно обновлено 1 записей"));
  EXPECT_EQ(boxes.shown()[0].caption, U("Стационар"));
  EXPECT_EQ(boxes.shown()[0].icon, ui::Icon::Information);
  ASSERT_EQ(listed.size(), 1);
  EXPECT_TRUE(listed[0].contains(QStringLiteral("777777")));
  EXPECT_EQ(cardText(9101, "POLIS"), QStringLiteral("5402"));
}

// Each case is refused with one box: pending edits before any dialog (0 dialogs), a file of
// another hospital and an empty file after the dialog (1 dialog).
TEST_F(IdentWindow, AnswersCommandRefusalsAndCancel) {
  const QString other = QDir(work.path()).filePath(QStringLiteral("out_555.dbf"));
  writeAnswers(other, {{9101, "5402", "5400", "AB", "1", 3, 0, kMcod, "H"}});
  const QString empty = QDir(work.path()).filePath(QStringLiteral("out_101_e.dbf"));
  writeAnswers(empty, {});
  struct {
    const char* what;
    bool pending;
    QString file;
    QString text, caption;
    ui::Icon icon;
    size_t dialogs;
  } cases[] = {
      {"unsaved card edits", true, other, TIdentAnswers::BusyText(), U("Стационар"), ui::Icon::Warning, 0},
      {"another hospital", false, other, U("Файл ответов не принадлежит текущему ЛПУ!"), U("Ошибка"), ui::Icon::Error, 1},
      {"empty file", false, empty, U("Файл ответов пуст"), U("Стационар"), ui::Icon::Warning, 1},
  };
  // Snapshot of the cards, compared after the cancelled run below.
  const QStringList before = dump(file("STACION.DBF"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedFiles files;
    files.answers << c.file;
    ui::ScriptedAnswers boxes;
    RunIdentAnswersCommand(data, dm, window.get(), c.pending, files.chooser(), {});
    EXPECT_EQ(files.asked.size(), c.dialogs);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, c.text);
    EXPECT_EQ(boxes.shown()[0].caption, c.caption);
    EXPECT_EQ(boxes.shown()[0].icon, c.icon);
  }
  // Cancelled dialog: nothing at all.
  ScriptedFiles files;
  ui::ScriptedAnswers boxes;
  // files.answers is empty, so the chooser returns an empty string at once.
  RunIdentAnswersCommand(data, dm, window.get(), false, files.chooser(), {});
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(dump(file("STACION.DBF")), before);
}

// The rebuild asks one dialog per insurer, first then second, whatever the first answer was.
TEST_F(IdentWindow, RebuildCommandWithItsWaitBox) {
  const InsurerOfBase first = FirstInsurerOfBase(), second = SecondInsurerOfBase();
  // Both dialogs cancelled: no wait box, the base as it was.
  {
    ScriptedFiles files;
    int steps = 0;
    // The step callback is called once per wait-box message, so zero steps means no wait box was
    // shown.
    RunPolisRebuildCommand(data, window.get(), files.chooser(), [&](const QString&, TfmTmp&) { ++steps; });
    ASSERT_EQ(files.asked.size(), 2u);
    EXPECT_EQ(files.asked[0].title, U("База застрахованных ") + first.name);
    EXPECT_TRUE(files.asked[0].filter.startsWith(U("База ") + first.name + QStringLiteral("(polis0001.dbf)")))
        << files.asked[0].filter.toStdString();
    EXPECT_EQ(files.asked[1].title, U("База застрахованных ") + second.name);
    EXPECT_EQ(steps, 0);
    // The global wait box is null again, so no box is left behind.
    EXPECT_EQ(fmTmp, nullptr);
  }
  // Only the second insurer's file.
  const QString input = QDir(work.path()).filePath(QStringLiteral("POLIS0002.DBF"));
  {
    auto t = dbf::Table::create(input, {dbf::FieldDef::character("SERIA", 9), dbf::FieldDef::character("NUMBER", 16),
                                        dbf::FieldDef::character("FAMILY", 30), dbf::FieldDef::character("SHCOMPANY", 4)});
    ASSERT_TRUE(t.ok());
    // i % 5 is zero for i = 0, 5, …, 45, so 10 rows get code "1" and 40 get "2"; the 40 rows
    // expected in the base below are the "2" rows alone.
    for (int i = 0; i < 50; ++i) {
      dbf::Record r = t.value()->blankRecord();
      r.setText(0, QStringLiteral("AA"));
      r.setText(1, QString::number(1000 + i));
      r.setText(2, U("ВТОРАЯ"));
      r.setText(3, i % 5 ? QStringLiteral("2") : QStringLiteral("1"));
      ASSERT_TRUE(t.value()->append(r).ok());
    }
  }
  ScriptedFiles files;
  // First dialog cancelled, second answered, so only the second insurer's file is loaded.
  files.answers << QString() << input;
  QStringList seen;
  // When HARVEL_SCREENSHOTS names a folder, each step's box is saved there as
  // polis_wait_box_N.png, N counting steps from 1.
  const QByteArray shots = qgetenv("HARVEL_SCREENSHOTS");
  RunPolisRebuildCommand(data, window.get(), files.chooser(), [&](const QString& step, TfmTmp& box) {
    seen << step;
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.Label1->text(), step);
    EXPECT_EQ(box.size(), QSize(238, 58));
    EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
    // The box must be centred on the main window to within 2 pixels of Manhattan distance.
    EXPECT_LE((box.frameGeometry().center() - window->frameGeometry().center()).manhattanLength(), 2);
    if (!shots.isEmpty())
      box.grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("polis_wait_box_%1.png").arg(seen.size())));
  });
  // Delete, then load the one chosen insurer, then rebuild both indexes, in that order.
  EXPECT_EQ(seen, (QStringList{U("Удаление полиса..."), U("Загрузка полиса ") + second.shortName + QStringLiteral("..."),
                               U("Перестройка индекса polis.ntx..."), U("Перестройка индекса polis_fio.ntx...")}));
  EXPECT_EQ(fmTmp, nullptr);
  EXPECT_TRUE(data.Polis.Active());
  EXPECT_EQ(data.Polis.RecordCount(), 40);
}

// A forked child keeps the base table open while the command runs, so the rebuild cannot get
// exclusive access.
TEST_F(IdentWindow, RebuildCommandWithTheBaseHeldElsewhere) {
  const QString input = QDir(work.path()).filePath(QStringLiteral("polis0001.dbf"));
  {
    auto t = dbf::Table::create(input, {dbf::FieldDef::character("SERIA", 9), dbf::FieldDef::character("SHCOMPANY", 4)});
    ASSERT_TRUE(t.ok());
  }
  TPolisRebuild rebuild(data);
  const QString base = dbf::resolvePath(QStringLiteral("polis.dbf"), rebuild.BaseFolder());
  const int before = data.Polis.RecordCount();
  // Pipe used as a handshake: the parent blocks on read until the child reports whether it opened
  // the base.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto t = dbf::Table::open(base, {});
    (void)!write(ready[1], t.ok() ? "y" : "n", 1);
    // The child sleeps holding the table until the parent kills it with SIGKILL.
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  ScriptedFiles files;
  files.answers << input << QString();
  ui::ScriptedAnswers boxes;
  RunPolisRebuildCommand(data, window.get(), files.chooser());
  kill(child, SIGKILL);
  // Reaps the killed child so no zombie remains.
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(boxes.shown().size(), 1u);
  // The refusal leaves the base open with its old record count and no wait box.
  EXPECT_TRUE(boxes.shown()[0].text.startsWith(U("Невозможно получить монопольный доступ к таблице")));
  EXPECT_TRUE(data.Polis.Active());
  EXPECT_EQ(data.Polis.RecordCount(), before);
  EXPECT_EQ(fmTmp, nullptr);
}

// Each letter becomes a bracket class of both cases; digits and the dot stay as they are.
TEST(IdentWindowRoutines, AnyCaseMask) {
  EXPECT_EQ(AnyCaseMask(QStringLiteral("polis1.dbf")), QStringLiteral("[pP][oO][lL][iI][sS]1.[dD][bB][fF]"));
}

TEST_F(IdentWindow, RebuildCancelledFromTheStatusLineLeavesTheBase) {
  const QString input = QDir(work.path()).filePath(QStringLiteral("polis0001.dbf"));
  {
    auto t = dbf::Table::create(input, {dbf::FieldDef::character("SERIA", 9), dbf::FieldDef::character("NUMBER", 16),
                                        dbf::FieldDef::character("SHCOMPANY", 4)});
    ASSERT_TRUE(t.ok());
    // Column 1 is NUMBER and column 2 is SHCOMPANY; every row is for insurer code "1".
    for (int i = 0; i < 20000; ++i) {
      dbf::Record r = t.value()->blankRecord();
      r.setText(1, QString::number(i));
      r.setText(2, QStringLiteral("1"));
      ASSERT_TRUE(t.value()->append(r).ok());
    }
  }
  TPolisRebuild rebuild(data);
  const QString base = dbf::resolvePath(QStringLiteral("polis.dbf"), rebuild.BaseFolder());
  const QStringList before = dump(base);
  ScriptedFiles files;
  files.answers << input << QString();
  // Cancelling at the start of the load step makes the command throw ds::EAbort instead of
  // returning.
  EXPECT_THROW(RunPolisRebuildCommand(data, window.get(), files.chooser(),
                                      [&](const QString& step, TfmTmp&) {
                                        // The user's click on the status line's cancel button.
                                        if (step.startsWith(U("Загрузка"))) ui::LongJob::CancelCurrent();
                                      }),
               ds::EAbort);
  EXPECT_EQ(dump(base), before);
  EXPECT_TRUE(data.Polis.Active());
  EXPECT_EQ(fmTmp, nullptr);
  // No hidden ".polis*" files may be left in the base's folder after the abort.
  EXPECT_EQ(QDir(QFileInfo(base).path()).entryList({QStringLiteral(".polis*")}, QDir::Files | QDir::Hidden),
            QStringList());
}

TEST_F(IdentWindow, RebuildErrorNamesTheRowAndTheBaseIsOpenAgain) {
  const QString input = QDir(work.path()).filePath(QStringLiteral("polis0001.dbf"));
  {
    auto t = dbf::Table::create(input, {dbf::FieldDef::character("NUMBER", 16), dbf::FieldDef::character("SHCOMPANY", 4)});
    ASSERT_TRUE(t.ok());
    for (const char* code : {"1", "1", "??"}) {
      dbf::Record r = t.value()->blankRecord();
      r.setText(1, QString::fromLatin1(code));
      ASSERT_TRUE(t.value()->append(r).ok());
    }
  }
  TPolisRebuild rebuild(data);
  const QString base = dbf::resolvePath(QStringLiteral("polis.dbf"), rebuild.BaseFolder());
  const QStringList before = dump(base);
  ScriptedFiles files;
  files.answers << input << QString();
  try {
    RunPolisRebuildCommand(data, window.get(), files.chooser());
    // Reached only if the rebuild did not throw.
    ADD_FAILURE() << "rebuilt";
  } catch (const ds::EDatabaseError& e) {
    EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(input))) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(U("строка 3"))) << e.message().toStdString();
  }
  // The failed rebuild leaves the base's rows as they were and the table open again.
  EXPECT_EQ(dump(base), before);
  EXPECT_TRUE(data.Polis.Active());
  EXPECT_EQ(fmTmp, nullptr);
}
