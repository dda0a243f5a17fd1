// Enter as Tab, the prompt service, long jobs, keyboard layouts, the registry store.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "platform/dataset/errors.h"
#include "platform/dbf/table.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/enterastab.h"
#include "platform/widgets/fielddatalink.h"
#include "platform/widgets/keyboardlayout.h"
#include "platform/widgets/prompt.h"
#include "platform/widgets/registry.h"
#include "platform/widgets/statusline.h"

// Tab order follows creation order, so Enter from a reaches b. Enter on b stays on b because b is
// an exception. Enter from c wraps round past the disabled a and lands on b again.
TEST(EnterAsTabTest, EnterMovesToTheNextControlExceptOnExceptions) {
  QWidget form;
  auto* layout = new QVBoxLayout(&form);
  auto* a = new QLineEdit(&form);
  auto* b = new QLineEdit(&form);
  auto* c = new QLineEdit(&form);
  for (auto* w : {a, b, c}) layout->addWidget(w);
  // Declared after the form, so it is destroyed before the form and its three edits.
  ui::EnterAsTab enter(&form);
  enter.addException(b);
  form.show();
  // Makes the form the active window, so that setFocus gives real keyboard focus for hasFocus to
  // report.
  QApplication::setActiveWindow(&form);
  a->setFocus();
  ASSERT_TRUE(a->hasFocus());
  QTest::keyClick(a, Qt::Key_Return);
  EXPECT_TRUE(b->hasFocus());
  QTest::keyClick(b, Qt::Key_Return);
  EXPECT_TRUE(b->hasFocus()) << "an exception keeps Enter for itself";
  c->setFocus();
  c->setEnabled(true);
  a->setEnabled(false);
  // The keypad Enter key, sent with KeypadModifier, is expected to move focus just as Return does.
  QTest::keyClick(c, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(b->hasFocus()) << "disabled controls are passed over";
}

TEST(EnterAsTabTest, EnterLeavesADateEditForTheNextControl) {
  QWidget form;
  auto* layout = new QVBoxLayout(&form);
  auto* date = new QDateEdit(&form);
  auto* next = new QLineEdit(&form);
  layout->addWidget(date);
  layout->addWidget(next);
  ui::EnterAsTab enter(&form);
  form.show();
  QApplication::setActiveWindow(&form);
  date->setFocus();
  ASSERT_TRUE(date->hasFocus());
  // The key goes to whichever widget holds focus, as a real keypress would. The expectation is
  // that Enter passes over the date edit's own inner line edit and lands on next.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(next->hasFocus()) << "the edit inside the date edit is no next control";
}

// What a save question of a form looks like through the service.
int askToSave() {
  // Returns the button the installed answerer gives. Under ScriptedAnswers that is the next queued
  // answer, and the question is recorded as a PromptRequest.
  return ui::MessageBox("Сохранить сделанные изменения", "Внимание", ui::YesNoCancel, ui::Icon::Warning);
}

TEST(PromptTest, ScriptedAnswersDriveQuestionsAndRecordThem) {
  // Answers are taken in order: No, then Cancel. The third question finds the script empty and
  // gets Yes, the default of YesNoCancel.
  ui::ScriptedAnswers answers({ui::No, ui::Cancel});
  EXPECT_EQ(askToSave(), ui::No);
  EXPECT_EQ(askToSave(), ui::Cancel);
  EXPECT_EQ(askToSave(), ui::Yes) << "an empty script answers with the default button";
  // Every question is recorded, including the one answered by default.
  ASSERT_EQ(answers.shown().size(), 3u);
  const ui::PromptRequest& r = answers.shown()[0];
  EXPECT_EQ(r.text, "Сохранить сделанные изменения");
  EXPECT_EQ(r.caption, "Внимание");
  EXPECT_EQ(r.buttons, ui::YesNoCancel);
  EXPECT_EQ(r.icon, ui::Icon::Warning);
}

TEST(PromptTest, GuardIsSilentOnAbortAndShowsOtherErrors) {
  ui::ScriptedAnswers answers;
  // guard returns true when the callable finishes and false when it throws.
  EXPECT_TRUE(ui::guard([] {}));
  // Abort makes guard return false without showing anything, as the empty shown() list proves.
  EXPECT_FALSE(ui::guard([] { ds::Abort(); }));
  EXPECT_TRUE(answers.shown().empty());
  EXPECT_FALSE(ui::guard([] { throw ds::EDatabaseError("/data/STACION.DBF: запись занята"); }));
  ASSERT_EQ(answers.shown().size(), 1u);
  // Any other error is shown with a full stop added to its text and the application title as
  // caption.
  EXPECT_EQ(answers.shown()[0].text, "/data/STACION.DBF: запись занята.");
  EXPECT_EQ(answers.shown()[0].caption, ui::ApplicationTitle());
  ui::ShowMessage("Готово");
  // ShowMessage asks with the Ok button only.
  EXPECT_EQ(answers.shown()[1].buttons, ui::Ok);
  // push queues an answer after construction, here for the MessageDlg question.
  answers.push(ui::No);
  EXPECT_EQ(ui::MessageDlg("Закончить работу", ui::Icon::Question, ui::YesNo), ui::No);
  EXPECT_EQ(answers.shown()[2].caption, "Подтверждение");
}

// The engine's own words reach the user in Russian, whatever they name kept
// as it is; Russian texts pass unchanged.
TEST(PromptTest, EngineMessagesReadInRussian) {
  // Each case pairs an engine message with the text the user must see. Paths, tag names, field
  // names, counts and typed values stay verbatim. A mixed message translates only its English
  // tail, and an all-Russian one is unchanged.
  struct Case {
    const char* engine;
    const char* user;
  } cases[] = {
      {"/d/STACION.DBF: record 12 is locked by another user", "/d/STACION.DBF: запись 12 занята другим пользователем"},
      {"/d/STACION.DBF: the file is in use by another user", "/d/STACION.DBF: файл занят другим пользователем"},
      {"/d/STACION.MDX: index file not found", "/d/STACION.MDX: индексный файл не найден"},
      {"/d/STACION.MDX: tag TIP_STAC: 40 keys for 41 records; rebuild the index",
       "/d/STACION.MDX: тег TIP_STAC: 40 ключей на 41 записей; перестройте индексы командой «Переиндексирование "
       "базы данных»"},
      {"/d/MTL.DBF: file ends early (wanted 80 bytes at offset 4000, found 12)",
       "/d/MTL.DBF: файл обрывается: со смещения 4000 нужно 80 байт, есть 12"},
      {"Stacion: Field 'FAM' must have a value", "Stacion: Поле «FAM» должно быть заполнено"},
      {"'31.02.2024' is not a valid date", "«31.02.2024» не является правильной датой"},
      {"Stacion: Cannot add field 'X' on an open dataset",
       "Stacion: Действие «добавить поле «X»» невозможно, пока набор данных открыт"},
      {"Не удается открыть таблицу: /d/OPERAT.DBF: write failed: No space left on device",
       "Не удается открыть таблицу: /d/OPERAT.DBF: ошибка записи: на диске нет места"},
      {"Сохранить сделанные изменения?", "Сохранить сделанные изменения?"},
  };
  ui::ScriptedAnswers answers;
  for (const Case& c : cases) {
    // The translation happens in MessageBox itself, so it reaches every caller and not only guard.
    // back() checks the request just recorded.
    ui::MessageBox(QString::fromUtf8(c.engine), "Ошибка", ui::Ok, ui::Icon::Error);
    EXPECT_EQ(answers.shown().back().text, QString::fromUtf8(c.user));
  }
  // A real failure of the engine, through an event handler's guard.
  QTemporaryDir dir;
  QFile short_(dir.filePath("SHORT.DBF"));
  ASSERT_TRUE(short_.open(QIODevice::WriteOnly));
  // Writes only three bytes. The expected message reports this as too short for a dBASE table.
  short_.write("\x03\x7c\x01", 3);
  short_.close();
  // The test relies on ds::check raising the failed open status, so that guard shows it through
  // the same translation.
  ui::guard([&] { ds::check(dbf::Table::open(short_.fileName()).status()); });
  const QString shown = answers.shown().back().text;
  // startsWith allows more text after the translated reason. On failure the full shown text is
  // printed.
  EXPECT_TRUE(shown.startsWith(short_.fileName() + ": файл слишком короток для таблицы dBASE")) << shown.toStdString();
}

// A long job on the status line: its step text and gauge while it runs, the
// outer job's again when a nested one ends, nothing once the last has gone.
TEST(LongJobTest, StepTextGaugeAndNesting) {
  ui::StatusLine status;
  // The display hook is static, shared by every LongJob. It is cleared at the end so no later job
  // writes to this destroyed status line.
  ui::LongJob::SetDisplay(status.jobDisplay());
  {
    ui::LongJob job;
    job.setRange(0, 10);
    job.step("Выборка данных из Stacion");
    job.advance();
    // Range 0..10; advance() adds 1 and advance(2) adds 2, so the gauge shows 3.
    job.advance(2);
    EXPECT_EQ(status.Caption(), "Выборка данных из Stacion");
    EXPECT_EQ(status.Progress(), 3);
    EXPECT_TRUE(status.gauge()->isVisibleTo(&status));
    // A job built without Cancellable shows no cancel button.
    EXPECT_FALSE(status.cancelButton()->isVisibleTo(&status)) << "this job cannot be cancelled";
    try {
      ui::LongJob inner;
      inner.step("Восстановление индексов MTL.dbf");
      EXPECT_EQ(status.Caption(), "Восстановление индексов MTL.dbf");
      // The inner job never had setRange, and a job without a range shows no gauge.
      EXPECT_FALSE(status.gauge()->isVisibleTo(&status));
      // Throwing destroys inner during unwinding. Its end must restore the outer caption and
      // progress 3, and make job the current one again.
      throw ds::EDatabaseError("MTL.mdx: нет места на диске");
    } catch (const ds::EDatabaseError&) {
    }
    EXPECT_EQ(status.Caption(), "Выборка данных из Stacion") << "the outer job shows again";
    EXPECT_EQ(status.Progress(), 3);
    EXPECT_EQ(ui::LongJob::Current(), &job);
  }
  // Once the last job ends, the caption is empty, the gauge is at 0 and hidden, and Current() is
  // null.
  EXPECT_EQ(status.Caption(), "");
  EXPECT_EQ(status.Progress(), 0) << "the gauge is reset when the job ends";
  EXPECT_FALSE(status.gauge()->isVisibleTo(&status));
  EXPECT_EQ(ui::LongJob::Current(), nullptr);
  ui::LongJob::SetDisplay({});
}

// The cancel button of the status line stops a cancellable job at its next
// step, silently through guard(); a job that cannot be cancelled goes on.
TEST(LongJobTest, TheCancelButtonStopsACancellableJob) {
  // No answers are scripted; the shown list only proves that nothing was displayed.
  ui::ScriptedAnswers answers;
  ui::StatusLine status;
  // Showing the status line makes isVisible meaningful for the cancel button, not just
  // isVisibleTo.
  status.show();
  ui::LongJob::SetDisplay(status.jobDisplay());
  int done = 0;
  // guard returns false because the cancelled job raises an abort.
  const bool finished = ui::guard([&] {
    ui::LongJob job(ui::LongJob::Cancellable);
    job.setRange(0, 5);
    for (int i = 0; i < 5; ++i) {
      job.step(QStringLiteral("Выгрузка карты %1").arg(i + 1));
      ASSERT_TRUE(status.cancelButton()->isVisible());
      // Trace: i=0 counts done=1. At i=1 the click comes before ++done, so done=2. The cancel then
      // takes effect at the next advance or step, and the loop never reaches i=2.
      if (i == 1) QTest::mouseClick(status.cancelButton(), Qt::LeftButton);  // the user, between two steps
      ++done;
      job.advance();
    }
  });
  EXPECT_FALSE(finished);
  EXPECT_EQ(done, 2) << "the job stopped at the step after the click";
  EXPECT_TRUE(answers.shown().empty()) << "a cancelled job ends silently";
  // Ending the job hides the cancel button and clears the caption.
  EXPECT_FALSE(status.cancelButton()->isVisible());
  EXPECT_EQ(status.Caption(), "");

  ui::LongJob opening;
  // CancelCurrent targets the current job, opening. A job built without Cancellable ignores it, so
  // step does not throw.
  ui::LongJob::CancelCurrent();
  EXPECT_FALSE(opening.cancelled());
  EXPECT_NO_THROW(opening.step("Открытие файла MTL.dbf"));
  ui::LongJob::SetDisplay({});
}

// A job that advances often lets events through at most every interval:
// every advance still reaches the display and obeys a cancel, while an
// event posted meanwhile waits for the next pump.
TEST(LongJobTest, APumpIntervalLetsEventsThroughLessOftenAndKeepsTheRest) {
  int shown = 0;
  // The hook records the gauge value each time the display is updated.
  ui::LongJob::SetDisplay([&](const ui::LongJob::State& s) { shown = s.value; });
  int delivered = 0;
  QObject receiver;
  // The queued call runs only when events are processed, so delivered counts the pumps.
  auto post = [&] { QMetaObject::invokeMethod(&receiver, [&] { ++delivered; }, Qt::QueuedConnection); };
  {
    ui::LongJob job(ui::LongJob::Cancellable);
    job.setRange(0, 10);
    post();
    job.advance();
    // With no interval set, advance processes pending events.
    EXPECT_EQ(delivered, 1) << "without an interval, each advance lets events through";
    // One hour, far longer than the test, so only the first pump under the interval can happen.
    job.setPumpInterval(60 * 60 * 1000);
    post();
    // The first advance after setting an interval pumps at once.
    job.advance();  // the first pump under the interval
    EXPECT_EQ(delivered, 2);
    post();
    job.advance();
    EXPECT_EQ(delivered, 2) << "within the interval the event waits";
    // Three advances over range 0..10 give 3, although only two of them pumped events.
    EXPECT_EQ(shown, 3) << "the display sees every advance";
    job.cancel();
    // A cancel is honoured at advance even when that advance does not pump.
    EXPECT_THROW(job.advance(), ds::EAbort);
    job.setPumpInterval(0);
  }
  // Delivers the third queued call, proving it was kept and not dropped.
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered, 3);
  ui::LongJob::SetDisplay({});
}

TEST(KeyboardLayoutTest, RussianAndEnglishAreRecordedOthersIgnored) {
  // The recorded requests are static, so they are cleared first to keep other tests' switches out
  // of the list.
  ui::KeyboardLayout::ClearRequests();
  // Russian and English are accepted in any letter case; one code string is recorded per accepted
  // switch, in order.
  EXPECT_TRUE(ui::KeyboardLayout::Switch("ru"));
  EXPECT_TRUE(ui::KeyboardLayout::Switch("EN"));
  // An unsupported layout returns false and records nothing.
  EXPECT_FALSE(ui::KeyboardLayout::Switch("de"));
  EXPECT_EQ(ui::KeyboardLayout::Requests(), (QStringList{"00000419", "00000409"}));
}

TEST(RegistryTest, ValuesUnderKeysInTheStoreFile) {
  QTemporaryDir dir;
  // All Registry objects read and write this ini file; it is reset to {} at the end.
  ui::Registry::SetStoreFile(dir.filePath("store.ini"));
  ui::Registry reg;
  // With create false, opening an absent key fails.
  EXPECT_FALSE(reg.OpenKey("\\Control Panel\\International\\", false)) << "absent key, no create";
  ASSERT_TRUE(reg.OpenKey("\\Control Panel\\International\\", true));
  ASSERT_TRUE(reg.WriteString("sShortDate", "dd.MM.yyyy"));
  ui::Registry machine;
  machine.RootKey = ui::Registry::HKEY_LOCAL_MACHINE;
  ASSERT_TRUE(machine.OpenKey("Software\\ZORV_PROGRAM\\harvel", true));
  ASSERT_TRUE(machine.WriteString("Path", "/data/harvel"));

  // A fresh object finds the value, so it lives in the store file and not in the earlier Registry
  // objects.
  ui::Registry again;
  // Forward slashes and no leading or trailing separator name the same key as the backslashed path
  // above.
  ASSERT_TRUE(again.OpenKey("Control Panel/International", false));
  EXPECT_TRUE(again.ValueExists("sShortDate"));
  EXPECT_EQ(again.ReadString("sShortDate"), "dd.MM.yyyy");
  EXPECT_FALSE(again.ValueExists("Path")) << "the machine key is another root";
  ui::Registry::SetStoreFile({});
}

// The store may hold the expertise password: it is the user's alone,
// whatever the umask, and one an earlier version left open is closed.
TEST(RegistryTest, TheStoreFileIsTheUsersAlone) {
  QTemporaryDir dir;
  // The config/harvel directories do not exist yet; writing must create them.
  const QString file = dir.filePath("config/harvel/store.ini");
  ui::Registry::SetStoreFile(file);
  // A umask of 0002 would leave group access, so any lack of group or other access must come from
  // the Registry code.
  const mode_t old = ::umask(0002);
  ui::Registry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\ZORV_PROGRAM\\harvel", true));
  ASSERT_TRUE(reg.WriteString("Path", "/data/harvel"));
  ::umask(old);
  const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
  EXPECT_EQ(QFile::permissions(file) & others, QFile::Permissions()) << std::oct << int(QFile::permissions(file));
  EXPECT_TRUE(QFile::permissions(file) & QFile::WriteOwner);
  // The created directory must also deny group and others, including execute.
  EXPECT_EQ(QFile::permissions(QFileInfo(file).absolutePath()) & (others | QFile::ExeGroup | QFile::ExeOther),
            QFile::Permissions());
  // Opens the file to others by hand; merely reading it through a new Registry must take that
  // access away again.
  QFile::setPermissions(file, QFile::permissions(file) | QFile::ReadOther);
  ui::Registry again;
  ASSERT_TRUE(again.OpenKey("Software\\ZORV_PROGRAM\\harvel", false));
  EXPECT_EQ(again.ReadString("Path"), "/data/harvel");
  EXPECT_EQ(QFile::permissions(file) & others, QFile::Permissions());
  ui::Registry::SetStoreFile({});
}

// Masks are "mask;save-literals;blank" and become Qt's "mask;blank". By these cases 9 maps to 0, 0
// to 9, l to a, c to x, A to N and / to ., a leading ! is dropped, > is kept, and an empty mask
// stays empty.
TEST(EditMaskTest, ClassLibraryMasksBecomeQtMasks) {
  struct Case {
    const char* mask;
    const char* qt;
  };
  const Case cases[] = {
      {"!99/99/9999;1; ", "00.00.0000; "},
      {"!99:99;1; ", "00:00; "},
      {">l99cccc;1; ", ">a00xxxx; "},
      {"999;1; ", "000; "},
      {"", ""},
      {"00-A;0;_", "99-N;_"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::qtInputMask(c.mask), QString(c.qt)) << c.mask;
}

// A handler connected through guarded(): what it raises stops at the handler,
// never reaching Qt's event dispatch.
TEST(GuardedTest, ErrorsOfClickHandlersReachTheErrorBox) {
  ui::ScriptedAnswers answers;
  QPushButton button("Сохранить");
  int after = 0;
  QObject::connect(&button, &QPushButton::clicked, &button, ui::guarded([&] {
                     // after++ == 0 holds only on the first click, so the first click throws an
                     // error and later ones abort.
                     if (after++ == 0) throw ds::EDatabaseError("Ошибка записи");
                     ds::Abort();
                   }));
  button.show();
  QTest::mouseClick(&button, Qt::LeftButton);
  // The error box shows the message with a full stop added.
  EXPECT_EQ(answers.texts(), QStringList{"Ошибка записи."});
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(answers.shown().size(), 1u) << "an abort is silent";
  // after == 2 proves the handler ran on both clicks and nothing escaped the first one.
  EXPECT_EQ(after, 2) << "the program went on";
}

// The signal's arguments reach a handler that takes them; a member handler
// runs through guard() as well.
TEST(GuardedTest, ArgumentsAndMemberHandlers) {
  ui::ScriptedAnswers answers;
  QCheckBox box("Все файлы находятся в одном месте");
  std::vector<bool> seen;
  // guarded passes the signal's bool on to a handler that takes it.
  QObject::connect(&box, &QCheckBox::clicked, &box, ui::guarded([&](bool on) { seen.push_back(on); }));
  struct Form {
    int runs = 0;
    void Button1Click() {
      ++runs;
      throw std::runtime_error("Нет доступа к Init.dbf");
    }
  } form;
  // The member overload takes the object and a parameterless member; the signal's bool is dropped.
  // Both connections run on each click.
  QObject::connect(&box, &QCheckBox::clicked, &box, ui::guarded(&form, &Form::Button1Click));
  box.show();
  QTest::mouseClick(&box, Qt::LeftButton);
  QTest::mouseClick(&box, Qt::LeftButton);
  // The two clicks check and then uncheck the box.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(form.runs, 2);
  // A std::runtime_error is shown like a database error, with a full stop added, once per click.
  EXPECT_EQ(answers.texts(), QStringList({"Нет доступа к Init.dbf.", "Нет доступа к Init.dbf."}));
}

TEST(EditMaskTest, ValuesOfMasksThatDoNotSaveLiterals) {
  // With save-literals 0, literal characters are left out of the value.
  EXPECT_EQ(ui::maskedValue("000-000;0;_", "123-456"), "123456");
  // Blank characters are left out as well, so "12_-___" gives "12".
  EXPECT_EQ(ui::maskedValue("000-000;0;_", "12_-___"), "12");
  EXPECT_EQ(ui::maskedValue("!99:99;1; ", "12:30"), "12:30") << "literals saved: the text as shown";
  // An escaped literal (\-) is also left out: "A-12" gives "A12".
  EXPECT_EQ(ui::maskedValue(">L\\-00;0;_", "A-12"), "A12");
}
