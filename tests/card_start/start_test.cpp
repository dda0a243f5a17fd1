// Start of the program on a data folder: the opening, the main window with
// its menu and type of stay, the mode windows, the splash and the shutdown.
#include "../common/TestApplication.h"
#include "app/Start.h"
#include "app/open_project.h"
#include "database/BdeConfig.h"
#include "database/DataModul.h"
#include "database/DataModulOpen.h"
#include "database/DataModulUpgrade.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "database/uFunc.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/longjob.h"
#include "platform/widgets/prompt.h"
#include "platform/widgets/registry.h"
#include "platform/widgets/statusline.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A splash picture as a data folder carries one.
bool WriteSplashPicture(const QString& path) {
  QImage image(477, 304, QImage::Format_RGB32);
  image.fill(QColor(0x1c, 0x4e, 0x80));
  return image.save(path, "JPG");
}

const auto* const kEnv = harveltest::registerApplication("card_start_test");

// Answers the window's questions from a script and keeps what was asked.
struct Answers {
  ui::ScriptedAnswers scripted;
  void push(int a) { scripted.push(a); }
  QStringList asked() const { return scripted.texts(); }
};

// Rows of a table read straight from the file: column values by name.
struct FileRow {
  std::map<QString, QVariant> v;
  QVariant operator[](const char* c) const {
    auto it = v.find(QString::fromLatin1(c).toUpper());
    return it == v.end() ? QVariant() : it->second;
  }
};
std::vector<FileRow> readRows(const QString& path) {
  std::vector<FileRow> out;
  auto t = dbf::Table::open(path, {.readOnly = true});
  EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
  if (!t.ok()) return out;
  dbf::Record rec;
  for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
    EXPECT_TRUE(t.value()->read(n, rec).ok());
    if (rec.deleted()) continue;
    FileRow r;
    const auto& fields = t.value()->fields();
    for (int i = 0; i < int(fields.size()); ++i) r.v[fields[i].name.toUpper()] = rec.text(i);
    out.push_back(r);
  }
  return out;
}

QString initPathOf(const QString& folder, const char* id) {
  for (const FileRow& r : readRows(dbf::resolvePath(QStringLiteral("Init.dbf"), folder)))
    if (r["ID"].toString().trimmed() == QString::fromLatin1(id)) return r["PATH"].toString().trimmed();
  return QStringLiteral("<no row>");
}

// Writes one Init.dbf row's PATH, or removes the row (path null).
void setInitRow(const QString& folder, const char* id, const QVariant& path) {
  ds::Table init;
  init.DatabaseName = folder;
  init.TableName = QStringLiteral("Init.dbf");
  init.Open();
  ASSERT_TRUE(init.Locate(QStringLiteral("ID"), QString::fromLatin1(id)));
  if (path.isNull()) {
    init.Delete();
  } else {
    init.Edit();
    init.FieldByName(QStringLiteral("PATH"))->SetValue(path);
    init.PostAndFlush();
  }
  init.Close();
}

// One data folder made by the fixture builder, with the splash picture; the
// test runs in it as the program runs in its data folder.
class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path() + QStringLiteral("/data");
    setSettingsStoreFile(dir_.path() + QStringLiteral("/store.ini"));
    fixture::BuildOptions o;
    o.content.persons = 30;
    const dbf::Status s = fixture::buildDataFolder(folder_, o);
    ASSERT_TRUE(s.ok()) << s.message().toStdString();
    ASSERT_TRUE(WriteSplashPicture(folder_ + QStringLiteral("/Harvel.jpg")));
    old_ = QDir::currentPath();
    QDir::setCurrent(folder_);
  }
  void TearDown() override {
    window_.reset();
    onco_.reset();
    dm_.reset();
    data_.reset();
    OpenForm = nullptr;
    Data = nullptr;
    DM = nullptr;
    DM_ONCO = nullptr;
    QDir::setCurrent(old_);
    setSettingsStoreFile(QString());
    TOpenForm::SetModeFactory(TOpenForm::Mode::Card, {});
    TOpenForm::SetModeFactory(TOpenForm::Mode::Census, {});
    TOpenForm::SetCommand(&TOpenForm::N9, {});
    TOpenForm::SetLevelRule({});
  }

  // The start as the program main does it: data modules, then the main
  // window, created and shown.
  TOpenForm& start() {
    data_ = std::make_unique<TData>();
    data_->SetDataFolder(folder_);
    dm_ = std::make_unique<TDM>();
    onco_ = std::make_unique<TDM_ONCO>();
    Data = data_.get();
    DM = dm_.get();
    DM_ONCO = onco_.get();
    window_ = std::make_unique<TOpenForm>(*data_, dm_.get(), onco_.get());
    OpenForm = window_.get();
    window_->show();
    return *window_;
  }
  ds::Table& table(const char* name) { return *data_->table(QString::fromLatin1(name)); }
  QString file(const char* name) const { return dbf::resolvePath(QString::fromLatin1(name), folder_); }
  int cardsOfType(int t) {
    int n = 0;
    for (const FileRow& r : readRows(file("stacion.dbf"))) n += r["TIP_STAC"].toInt() == t;
    return n;
  }
  // Closing the window ends the tables' use: closes the datasets first so
  // the files can be read back as another program would.
  void closeTables() { data_->CloseTables(); }

  Answers answers;  // no box ever shows in a test
  QTemporaryDir dir_;
  QString folder_, old_;
  std::unique_ptr<TData> data_;
  std::unique_ptr<TDM> dm_;
  std::unique_ptr<TDM_ONCO> onco_;
  std::unique_ptr<TOpenForm> window_;
};

TEST_F(StartTest, OpensEveryTableAndShowsTheStoredTypeOfStay) {
  setInitRow(folder_, "tipstac", QStringLiteral("3"));
  TOpenForm& w = start();
  ASSERT_TRUE(w.DatabaseOpened) << answers.asked().join(u'\n').toStdString();
  EXPECT_TRUE(answers.asked().isEmpty());
  EXPECT_TRUE(w.StartupDone);
  for (const char* name : {"Init", "Stacion", "Operat", "Death", "MTL", "ToDay", "Mes", "Parents", "Sank", "tMTLUSL",
                           "tOtpusk", "reanimation", "MKB10", "Company", "napravlen", "Socium", "Polis", "Koika_oms",
                           "Naprav", "Holiday", "Kategory", "Otdel", "LstOper", "Anaest", "Compoper", "travma",
                           "lst_doc", "BL", "Koika_old", "Nastro", "Forms", "Zapoln", "Strings", "CONSENT", "lst_usl",
                           "F_STREET", "F_STATUS", "F_OKSM", "F_NPUNKT", "F_DOCS", "F_DELEGAT"})
    EXPECT_TRUE(table(name).Active()) << name;
  for (ds::Table* t : {&onco_->tblOncology, &onco_->tblOncoDecline, &onco_->tblOncoDiagnostics,
                       &onco_->tblOncoDirections})
    EXPECT_TRUE(t->Active()) << t->Name().toStdString();

  EXPECT_EQ(w.windowTitle(), QStringLiteral("СТАЦИОНАР (стационар на дому)"));
  EXPECT_EQ(w.Edit1->text(), QStringLiteral("3"));
  EXPECT_TRUE(w.N8->isChecked());
  EXPECT_FALSE(w.N4->isChecked());
  EXPECT_EQ(table("Stacion").RecordCount(), cardsOfType(3));

  // What the opening found out about the hospital.
  EXPECT_EQ(w.kod_lpu->text(), initPathOf(folder_, "lpu"));
  EXPECT_TRUE(QStringList({"3", "4", "5"}).contains(w.Urov_lpu->text()));
  EXPECT_FALSE(w.HomeInsurers.isEmpty());
  EXPECT_EQ(dm_->LpuCode, initPathOf(folder_, "lpu").toInt());
  EXPECT_TRUE(dm_->AutoConnect);
  EXPECT_TRUE(dm_->ExeFolder.endsWith(QDir::separator()));
  EXPECT_EQ(QDir(dm_->MTLIdent.DatabaseName).canonicalPath(), QDir(folder_).canonicalPath());
  EXPECT_EQ(QDir(dm_->MO.DatabaseName).canonicalPath(), QDir(file("sprav_OMS/xml")).canonicalPath());
  ASSERT_EQ(w.Opening()->RequiredCatalogs.size(), 22);
  EXPECT_EQ(data_->RequiredCatalogs, w.Opening()->RequiredCatalogs);
  EXPECT_TRUE(w.Opening()->RequiredCatalogs[0].isEmpty());
  EXPECT_TRUE(w.Opening()->RequiredCatalogs[1].endsWith(QStringLiteral("SPR_ONCO_DECLINES.DBF")));
  EXPECT_TRUE(w.Opening()->RequiredCatalogs[21].endsWith(QStringLiteral("\\Sprav_OMS\\SPR_DISEASE_CHARACTER.DBF")));
  EXPECT_TRUE(QFile::exists(folder_ + QStringLiteral("/harvel.ini")));
}

TEST_F(StartTest, MissingHandbookLeavesTheDatabaseClosedAndOpensTheSettings) {
  // The fund's territory handbook is gone from the folder Init.dbf names.
  ASSERT_TRUE(QFile::remove(dbf::resolvePath(QStringLiteral("TFOMS/terr.dbf"), folder_)));
  auto* splash = new TForm1;
  Form1 = splash;
  TOpenForm& w = start();
  EXPECT_FALSE(w.DatabaseOpened);
  EXPECT_TRUE(answers.asked().isEmpty()) << "a missing handbook is no error message";
  EXPECT_FALSE(table("Stacion").Active());
  EXPECT_FALSE(table("MKB10").Active());
  // The caption and the marked item keep their design values.
  EXPECT_EQ(w.windowTitle(), QStringLiteral("СТАЦИОНАР (круглосуточного пребывания)"));
  EXPECT_TRUE(w.N4->isChecked());
  // The first showing hid the gauge and started the timer; its tick frees
  // the splash, which opens the settings window.
  EXPECT_FALSE(splash->ProgressBar1->isVisibleTo(splash));
  EXPECT_TRUE(splash->Timer1->isActive());
  EXPECT_EQ(w.ChildNamed(QStringLiteral("Setup")), nullptr);
  splash->Timer1Timer();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Form1, nullptr);
  QWidget* setup = w.ChildNamed(QStringLiteral("Setup"));
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->windowTitle(), QStringLiteral("Настройка"));
  // Step texts of later jobs go to the status line.
  {
    ui::LongJob job(ui::LongJob::Cancellable);
    job.setRange(0, 9);
    job.step(QStringLiteral("Переиндексирование"));
    job.advance(3);
    EXPECT_EQ(w.sohoStatus1->Caption(), QStringLiteral("Переиндексирование"));
    EXPECT_EQ(w.sohoStatus1->Progress(), 3);
    EXPECT_TRUE(w.sohoStatus1->cancelButton()->isVisibleTo(w.sohoStatus1));
  }
  EXPECT_EQ(w.sohoStatus1->Caption(), QString());
  EXPECT_FALSE(w.sohoStatus1->cancelButton()->isVisibleTo(w.sohoStatus1));
  // The missing handbook is the one marked red.
  auto* grid = setup->findChild<ui::DBGrid*>(QStringLiteral("sohoDBGrid1"));
  ASSERT_NE(grid, nullptr);
  QStringList red;
  const ui::DatasetModel& m = grid->gridModel();
  for (int r = 0; r < m.rowCount(); ++r)
    if (m.data(m.index(r, 0), Qt::BackgroundRole).value<QColor>() == Qt::red) red << m.data(m.index(r, 0), Qt::DisplayRole).toString();
  EXPECT_EQ(red, QStringList{QStringLiteral("terr.dbf")});
}

TEST_F(StartTest, AFailingOpeningIsReportedAndLeavesTheDatabaseClosed) {
  // A stage table cut short stops the opening at that table.
  ASSERT_TRUE(QFile(file("mtl.dbf")).resize(20));
  auto* splash = new TForm1;
  Form1 = splash;
  TOpenForm& w = start();
  EXPECT_FALSE(w.DatabaseOpened);
  ASSERT_EQ(answers.asked().size(), 1);
  EXPECT_TRUE(answers.asked()[0].contains(QStringLiteral("MTL.DBF"), Qt::CaseInsensitive))
      << answers.asked()[0].toStdString();
  EXPECT_TRUE(answers.asked()[0].contains(QStringLiteral("Настройка"))) << "says where to mend it";
  delete splash;
  EXPECT_NE(w.ChildNamed(QStringLiteral("Setup")), nullptr);
}

TEST_F(StartTest, TheOpeningTellsItsStepsInOrder) {
  QStringList steps;
  ui::LongJob::SetDisplay([&steps](const ui::LongJob::State& s) {
    if (!s.text.isEmpty() && (steps.isEmpty() || steps.last() != s.text)) steps << s.text;
  });
  ASSERT_TRUE(QFile::remove(file("mes.mdx")));
  TOpenForm& w = start();
  ui::LongJob::SetDisplay({});
  ASSERT_TRUE(w.DatabaseOpened);
  QStringList opening;
  for (const QString& t : steps)
    if (t.startsWith(QStringLiteral("Открытие")) && !opening.contains(t)) opening << t;
  EXPECT_EQ(opening, QStringList({"Открытие справочных файлов", "Открытие файла Stacion.dbf",
                                  "Открытие файла Operat.dbf", "Открытие файла Death.dbf", "Открытие файла ToDay.dbf",
                                  "Открытие файла MTL.dbf", "Открытие файла MES.dbf"}));
  // The lost index of the standards is rebuilt under its own text; then the
  // opening's step shows again.
  const int mes = int(steps.indexOf(QStringLiteral("Открытие файла MES.dbf")));
  ASSERT_GE(mes, 0);
  ASSERT_GT(steps.size(), mes + 2);
  EXPECT_TRUE(steps[mes + 1].startsWith(QStringLiteral("Восстановление индексов"))) << steps[mes + 1].toStdString();
  EXPECT_EQ(steps[mes + 2], steps[mes]);
}

TEST_F(StartTest, ChangingTheTypeOfStayChangesCaptionAndCardRange) {
  TOpenForm& w = start();
  ASSERT_TRUE(w.DatabaseOpened);
  const struct {
    void (TOpenForm::*command)();
    QAction* TOpenForm::*item;
    int type;
    const char* caption;
  } cases[] = {
      {&TOpenForm::N4Click, &TOpenForm::N4, 2, "СТАЦИОНАР (дневной стационар при поликлинике)"},
      {&TOpenForm::N16Click, &TOpenForm::N16, 4, "СТАЦИОНАР (дневной стационар при круглосуточном стационаре)"},
      {&TOpenForm::N8Click, &TOpenForm::N8, 3, "СТАЦИОНАР (стационар на дому)"},
      {&TOpenForm::N3Click, &TOpenForm::N3, 1, "СТАЦИОНАР (круглосуточного пребывания)"},
  };
  int seen = 0;
  for (const auto& c : cases) {
    (w.*c.command)();
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(w.Edit1->text(), QString::number(c.type));
    EXPECT_TRUE((w.*c.item)->isChecked());
    ds::Table& st = table("Stacion");
    EXPECT_EQ(st.RecordCount(), cardsOfType(c.type)) << c.type;
    for (st.First(); !st.Eof(); st.Next()) EXPECT_EQ(st.FieldByName(QStringLiteral("TIP_STAC"))->AsInteger(), c.type);
    seen += st.RecordCount();
  }
  EXPECT_EQ(seen, int(readRows(file("stacion.dbf")).size())) << "every card belongs to one of the four types";
}

TEST_F(StartTest, ClosingWritesTheTypeOfStayToInit) {
  TOpenForm& w = start();
  w.N16Click();
  EXPECT_TRUE(w.close());
  closeTables();
  EXPECT_EQ(initPathOf(folder_, "tipstac"), QStringLiteral("4"));
}

TEST_F(StartTest, ClosingWithoutATypeOfStayRowWritesNothing) {
  setInitRow(folder_, "tipstac", QVariant());
  QFile f(file("Init.dbf"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  TOpenForm& w = start();
  // The show handler adds nothing here: the fixture has "stac_base".
  w.N8Click();
  EXPECT_TRUE(w.close());
  closeTables();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
}

// A mode window as the frame sees it; it records what the frame told it.
class FakeModeWindow : public TModeWindow {
 public:
  bool unsaved = false;
  std::function<void()> save;
  QList<int> types;
  int sanctions = 0;
  bool HasUnsavedChanges() const override { return unsaved; }
  bool SaveChanges() override {
    if (save) save();
    return true;
  }
  void TypeOfStayChanged(int t) override { types << t; }
  void SanctionsChanged() override { ++sanctions; }
};

// A card editor with unsaved edits: Yes saves what the card editor saves. It
// has a menu of its own, which joins the frame's.
TModeWindow* makeEditedCardWindow(TOpenForm& frame) {
  auto* w = new FakeModeWindow;
  w->setObjectName(QStringLiteral("Stac"));
  w->setWindowTitle(QStringLiteral("Карта"));
  w->unsaved = true;
  w->save = [&frame] { frame.SaveCardTables(); };
  auto* bar = new QMenuBar(w);
  bar->addMenu(QStringLiteral("Выписка"))->addAction(QStringLiteral("Печать"));
  return w;
}

TEST_F(StartTest, CancelAtTheSaveQuestionKeepsTheProgramOpenButStoresTheTypeOfStay) {
  TOpenForm::SetModeFactory(TOpenForm::Mode::Card, makeEditedCardWindow);
  TOpenForm& w = start();
  w.N6Click();
  ASSERT_NE(w.ChildNamed(QStringLiteral("Stac")), nullptr);
  // (A type of stay chosen under unsaved edits asks first; here there are none yet.)
  auto* m = static_cast<FakeModeWindow*>(w.ModeWindow());
  m->unsaved = false;
  w.N4Click();
  m->unsaved = true;
  answers.push(ui::Cancel);
  EXPECT_FALSE(w.close());
  EXPECT_EQ(answers.asked(), QStringList{QStringLiteral("Сохранить сделанные изменения")});
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(initPathOf(folder_, "tipstac"), QStringLiteral("2"));
}

TEST_F(StartTest, YesAtTheSaveQuestionPostsTheCard) {
  TOpenForm::SetModeFactory(TOpenForm::Mode::Card, makeEditedCardWindow);
  TOpenForm& w = start();
  w.N6Click();
  ds::Table& st = table("Stacion");
  ASSERT_FALSE(st.IsEmpty());
  const qint64 id = st.FieldByName(QStringLiteral("ID"))->AsInteger();
  st.Edit();
  st.FieldByName(QStringLiteral("FAMILY"))->SetValue(QStringLiteral("ПРОВЕРКИНА"));
  answers.push(ui::Yes);
  EXPECT_TRUE(w.close());
  closeTables();
  bool found = false;
  for (const FileRow& r : readRows(file("stacion.dbf")))
    if (r["ID"].toLongLong() == id) {
      found = true;
      EXPECT_EQ(r["FAMILY"].toString().trimmed(), QStringLiteral("ПРОВЕРКИНА"));
    }
  EXPECT_TRUE(found);
}

// A census whose day cannot be saved: the error shows once, the program stays
// open with the edits, and the type of stay is still kept.
TEST_F(StartTest, AFailedSaveKeepsTheProgramOpen) {
  TOpenForm::SetModeFactory(TOpenForm::Mode::Census, [](TOpenForm&) -> TModeWindow* {
    auto* w = new FakeModeWindow;
    w->unsaved = true;
    w->save = [] { throw ds::EDatabaseError(QStringLiteral("ToDay.dbf: запись занята другим пользователем")); };
    return w;
  });
  TOpenForm& w = start();
  w.N7Click();
  ASSERT_NE(w.ModeWindow(), nullptr);
  EXPECT_EQ(w.ModeWindow()->objectName(), QStringLiteral("ToDay"));
  static_cast<FakeModeWindow*>(w.ModeWindow())->unsaved = false;
  w.N8Click();
  static_cast<FakeModeWindow*>(w.ModeWindow())->unsaved = true;
  answers.push(ui::Yes);
  EXPECT_FALSE(w.close());
  EXPECT_EQ(answers.asked(), QStringList({QStringLiteral("Сохранить сделанные изменения?"),
                                          QStringLiteral("ToDay.dbf: запись занята другим пользователем.")}));
  EXPECT_TRUE(w.isVisible());
  EXPECT_NE(w.ModeWindow(), nullptr);
  EXPECT_EQ(initPathOf(folder_, "tipstac"), QStringLiteral("3"));
  // Nothing unsaved any more: the program closes without a question.
  static_cast<FakeModeWindow*>(w.ModeWindow())->unsaved = false;
  EXPECT_TRUE(w.close());
  EXPECT_EQ(answers.asked().size(), 2);
}

// The frame tells the open mode window of a new type of stay and of the
// sanctions of the current card.
TEST_F(StartTest, TheModeWindowHearsOfTheTypeOfStayAndTheSanctions) {
  TOpenForm::SetModeFactory(TOpenForm::Mode::Card, makeEditedCardWindow);
  TOpenForm& w = start();
  ASSERT_TRUE(w.DatabaseOpened);
  w.N6Click();
  auto* card = static_cast<FakeModeWindow*>(w.ModeWindow());
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(table("Sank").Active());
  const int sanctions = card->sanctions;
  card->unsaved = false;
  w.N16Click();
  w.N3Click();
  EXPECT_EQ(card->types.mid(card->types.size() - 2), QList<int>({4, 1}));
  EXPECT_EQ(card->sanctions, sanctions + 2);
  EXPECT_TRUE(answers.asked().isEmpty());
}

// A menu command that fails reports in the error box; the program goes on.
TEST_F(StartTest, AFailingCommandIsReportedAndTheProgramGoesOn) {
  int runs = 0;
  TOpenForm::SetCommand(&TOpenForm::N9, [&runs](TOpenForm&) {
    if (++runs == 1) throw ds::EDatabaseError(QStringLiteral("Реестр: нет файла reestr.dbf"));
    ds::Abort();
  });
  TOpenForm& w = start();
  ASSERT_TRUE(w.N9->isEnabled());
  w.N9->trigger();
  w.N9->trigger();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(answers.asked(), QStringList{QStringLiteral("Реестр: нет файла reestr.dbf.")});
  EXPECT_TRUE(w.isVisible());
}

TEST_F(StartTest, ExitAsksFirst) {
  TOpenForm& w = start();
  answers.push(ui::No);
  w.N13Click();
  EXPECT_EQ(answers.asked(), QStringList{QStringLiteral("Закончить работу")});
  EXPECT_TRUE(w.isVisible());
  answers.push(ui::Yes);
  w.N13Click();
  EXPECT_FALSE(w.isVisible());
}

TEST_F(StartTest, AtMostOneModeWindowIsOpen) {
  int made = 0;
  TOpenForm::SetModeFactory(TOpenForm::Mode::Card, [&made](TOpenForm& f) {
    ++made;
    return makeEditedCardWindow(f);
  });
  TOpenForm::SetModeFactory(TOpenForm::Mode::Census, [](TOpenForm&) -> TModeWindow* {
    auto* w = new FakeModeWindow;
    w->setObjectName(QStringLiteral("ToDay"));
    return w;
  });
  TOpenForm& w = start();
  w.N11Click();  // the settings window stays beside any mode
  w.N6Click();
  w.N6Click();
  EXPECT_EQ(made, 1) << "the open mode is not opened again";
  QStringList bar;
  for (QAction* a : w.menuBar()->actions()) bar << a->text();
  EXPECT_EQ(bar.mid(0, 3), QStringList({"Режим", "Выписка", "Реестр"}));
  EXPECT_TRUE(w.N6->isChecked());
  // The card editor's unsaved edits are settled first: No drops them.
  answers.push(ui::No);
  w.N7Click();
  EXPECT_EQ(answers.asked(), QStringList{QStringLiteral("Сохранить сделанные изменения")});
  EXPECT_EQ(w.ChildNamed(QStringLiteral("Stac")), nullptr);
  EXPECT_NE(w.ChildNamed(QStringLiteral("ToDay")), nullptr);
  EXPECT_NE(w.ChildNamed(QStringLiteral("Setup")), nullptr);
  EXPECT_TRUE(w.N7->isChecked());
  EXPECT_FALSE(w.N6->isChecked());
  for (QAction* a : w.menuBar()->actions())
    EXPECT_NE(a->text(), QStringLiteral("Выписка")) << "the card editor's menu went with it";
  EXPECT_EQ(w.ClientArea->subWindowList().size(), 2);
  // A mode window closed by itself clears its item.
  delete w.ChildNamed(QStringLiteral("ToDay"));
  EXPECT_FALSE(w.N7->isChecked());
  w.N6Click();
  EXPECT_TRUE(w.N6->isChecked());
}

TEST_F(StartTest, WithoutAStacBaseRowTheShowAddsItAndKeepsTheConnection) {
  setInitRow(folder_, "stac_base", QVariant());
  setInitRow(folder_, "pmSBconnect", QVariant());
  setInitRow(folder_, "tipstac", QStringLiteral("нет"));
  TOpenForm& w = start();
  EXPECT_TRUE(dm_->ExpertBasePath.isEmpty());
  EXPECT_TRUE(dm_->AutoConnect);
  EXPECT_EQ(w.Edit1->text(), QStringLiteral("1"));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("СТАЦИОНАР (круглосуточного пребывания)"));
  closeTables();
  EXPECT_EQ(initPathOf(folder_, "stac_base"), QString());
  EXPECT_EQ(initPathOf(folder_, "pmSBconnect"), QStringLiteral("1"));
}

TEST_F(StartTest, AnExpertiseBaseOnThisMachineKeepsItsStoredName) {
  const QString fdb = folder_ + QStringLiteral("/tariffs.fdb");
  QFile(fdb).open(QIODevice::WriteOnly);
  const QString stored = QStringLiteral("localhost:") + fdb;
  setInitRow(folder_, "stac_base", stored);
  start();
  EXPECT_EQ(dm_->ExpertBasePath, stored);
}

TEST_F(StartTest, AFolderWithoutInitOpensNothingAndClosesQuietly) {
  ASSERT_TRUE(QFile::remove(file("Init.dbf")));
  TOpenForm& w = start();
  EXPECT_FALSE(w.DatabaseOpened);
  const int asked = int(answers.asked().size());
  EXPECT_TRUE(w.close());
  EXPECT_EQ(int(answers.asked().size()), asked) << "closing asks and reports nothing";
  bool exists = true;
  dbf::resolvePath(QStringLiteral("Init.dbf"), folder_, &exists);
  EXPECT_FALSE(exists);
}

TEST_F(StartTest, OldStructuresAreUpgradedAndLostIndexesRebuilt) {
  // An old folder: the card table lacks the columns of later versions and
  // the operations have lost their index.
  TDataUpgrade::RunUpgradeStatement(folder_, QStringLiteral("alter table \"stacion.dbf\" drop HASH"));
  TDataUpgrade::RunUpgradeStatement(folder_, QStringLiteral("alter table \"stacion.dbf\" drop vov"));
  ASSERT_FALSE(TDataUpgrade::FindFieldDBFFile(file("stacion.dbf"), QStringLiteral("HASH")));
  ASSERT_TRUE(QFile::remove(file("operat.mdx")));
  ASSERT_TRUE(QFile::remove(file("sprav/Anest.mdx")));
  ASSERT_TRUE(QFile::remove(file("TFOMS/nozolog.mdx")));
  const QString sprav = dbf::resolvePath(QStringLiteral("sprav"), folder_);
  TDataUpgrade::RunUpgradeStatement(sprav, QStringLiteral("alter table \"holiday.dbf\" drop IDENT"));
  const size_t cards = readRows(file("stacion.dbf")).size();

  TOpenForm& w = start();
  ASSERT_TRUE(w.DatabaseOpened);
  EXPECT_TRUE(TDataUpgrade::FindFieldDBFFile(file("stacion.dbf"), QStringLiteral("HASH")));
  EXPECT_TRUE(TDataUpgrade::FindFieldDBFFile(file("stacion.dbf"), QStringLiteral("vov")));
  EXPECT_NE(table("Stacion").FindField(QStringLiteral("HASH")), nullptr);
  bool mdx = false;
  dbf::resolvePath(QStringLiteral("operat.mdx"), folder_, &mdx);
  EXPECT_TRUE(mdx);
  dbf::resolvePath(QStringLiteral("sprav/Anest.mdx"), folder_, &mdx);
  EXPECT_TRUE(mdx);
  auto codeTag = GetIndexService().tagNames(file("TFOMS/nozolog.dbf"));
  ASSERT_TRUE(codeTag.ok()) << codeTag.status().message().toStdString();
  EXPECT_EQ(codeTag.value(), QStringList{QStringLiteral("CODEIND")});
  closeTables();
  EXPECT_EQ(readRows(file("stacion.dbf")).size(), cards);
  const auto holidays = readRows(file("sprav/holiday.dbf"));
  ASSERT_FALSE(holidays.empty());
  for (const FileRow& r : holidays) EXPECT_EQ(r["IDENT"].toInt(), 1);
}

TEST_F(StartTest, CardsWithoutNumberGoAndTheCounterFollowsTheLargestId) {
  {
    ds::Table st;
    st.TableName = QStringLiteral("stacion.dbf");
    st.Open();
    st.Append();
    st.FieldByName(QStringLiteral("ID"))->SetValue(0);
    st.FieldByName(QStringLiteral("TIP_STAC"))->SetValue(1);
    st.Post();
    st.Append();  // no number at all
    st.FieldByName(QStringLiteral("TIP_STAC"))->SetValue(1);
    st.PostAndFlush();
    ds::Table op;
    op.TableName = QStringLiteral("operat.dbf");
    op.Open();
    op.Append();
    op.FieldByName(QStringLiteral("ID"))->SetValue(987654);
    op.PostAndFlush();
  }
  TOpenForm& w = start();
  ASSERT_TRUE(w.DatabaseOpened);
  closeTables();
  for (const FileRow& r : readRows(file("stacion.dbf"))) EXPECT_GE(r["ID"].toLongLong(), 1);
  EXPECT_EQ(initPathOf(folder_, "recno"), QStringLiteral("987654"));
}

TEST_F(StartTest, TheMenuIsLaidOutAsDesigned) {
  TOpenForm::SetModeFactory(TOpenForm::Mode::Card, makeEditedCardWindow);
  TOpenForm& w = start();
  QStringList top, shown;
  for (QAction* a : w.menuBar()->actions()) {
    top << a->text();
    if (a->isVisible()) shown << a->text();
  }
  EXPECT_EQ(top, QStringList({"Режим", "Реестр", "Анализ", "Тип стационара", "Сервис", "Обмен в формате XML",
                              "Помощь", "Выход"}));
  EXPECT_EQ(shown, QStringList({"Режим", "Реестр", "Тип стационара", "Сервис", "Помощь", "Выход"}));

  auto texts = [](QMenu* m) {
    QStringList t;
    for (QAction* a : m->actions()) t << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return t;
  };
  EXPECT_EQ(texts(w.N5), QStringList({"Ввод данных ", "Ежедневки", "Стат. форма"}));
  EXPECT_EQ(texts(w.N2), QStringList({"Круглосуточного пребывания", "Дневной стационар при поликлинике",
                                      "Стационар на дому", "Дневной стационар при стационаре"}));
  EXPECT_EQ(texts(w.N10),
            QStringList({"Данные о ЛПУ", "Настройка", "Справочники", "-", "Выгрузка базы...", "Загрузка базы...",
                         "Загрузить ответ на запрос идентификации...", "Загрузка", "-", "Согласование счетчиков",
                         "Переиндексирование базы данных", "-", "Загрузка базы застрахованных..."}));
  EXPECT_EQ(texts(w.XML1), QStringList({"Запрос страховой принадлежности в ТФ ОМС"}));
  EXPECT_EQ(texts(w.N20), QStringList({"О программе"}));
  EXPECT_EQ(w.N3->shortcut(), QKeySequence(QStringLiteral("Alt+1")));
  EXPECT_EQ(w.N16->shortcut(), QKeySequence(QStringLiteral("Alt+4")));

  // Hidden items stay hidden and disabled; a command nobody has built yet is
  // present and disabled; the built ones work.
  for (QAction* a : {w.Import, w.N17}) {
    EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(a->isEnabled());
  }
  EXPECT_FALSE(w.N18->isVisible());
  for (QAction* a : {w.N7, w.N15, w.N9, w.N1, w.MSprav, w.Extract, w.N24, w.N26, w.N23, w.N25})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  for (QAction* a : {w.N6, w.N11, w.N13, w.N3, w.N4, w.N8, w.N16, w.N14, w.N21})
    EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();

  // The window menu lists the open child windows.
  w.N6Click();
  emit w.N10->aboutToShow();
  EXPECT_TRUE(texts(w.N10).last().endsWith(QStringLiteral("Карта")));
}

// At the first start the window has its designed client size (793 x 704
// under the menu, with the status line), as far as the screen has room for
// it and its title bar; it can be resized and maximized.
TEST_F(StartTest, TheWindowStartsAtItsDesignedSizeWithinTheScreen) {
  TOpenForm& w = start();
  const QSize designed(793, 704 + w.menuBar()->sizeHint().height() + w.statusBar()->sizeHint().height());
  const QSize room = w.screen()->availableGeometry().size() - QSize(16, 40);
  EXPECT_EQ(w.size(), designed.boundedTo(room));
  if (designed.height() <= room.height()) {
    EXPECT_EQ(w.ClientArea->height(), 704);
  }
  EXPECT_NE(w.minimumSize(), w.maximumSize()) << "the frame can be resized";
  EXPECT_TRUE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_LE(w.minimumSizeHint().height(), 700);
}

// The program itself, started in a data folder as a user starts it: it
// keeps the date form and its folder in the registry store and stays up.
// A child process holds a table open (as Harvel on another workstation does)
// until told to go.
struct TableHolder {
  pid_t pid = -1;
  int release[2] = {-1, -1};
  explicit TableHolder(const QString& path) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid = fork();
    if (pid == 0) {
      // The files this process had open (and their locks) are not the
      // child's: it keeps only its pipes, as another program would.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != ready[1] && fd != release[0]) close(fd);
      auto t = dbf::Table::open(path);
      const char c = t.ok() ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      char x;
      while (read(release[0], &x, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(ready[0]);
  }
  ~TableHolder() {
    if (pid <= 0) return;
    close(release[1]);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

// Re-indexing: the save question of the open card editor first (Cancel
// stops, Yes saves, No drops the edits), a lost index built again, a table
// another workstation holds named; the tables open again afterwards with
// the type of stay and the sanctions as before.
TEST_F(StartTest, ReindexingAsksFirstAndReopensEverything) {
  setInitRow(folder_, "tipstac", QStringLiteral("2"));
  TOpenForm::SetModeFactory(TOpenForm::Mode::Card, makeEditedCardWindow);
  TOpenForm& w = start();
  ASSERT_TRUE(w.DatabaseOpened);
  w.N6Click();
  auto* card = static_cast<FakeModeWindow*>(w.ModeWindow());
  ASSERT_NE(card, nullptr);
  const QString done = QStringLiteral("Индексы базы данных перестроены.");

  struct Case {
    int answer;
    bool reindexed;
  } cases[] = {{ui::Cancel, false}, {ui::No, true}, {ui::Yes, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    card->unsaved = true;
    int saved = 0;
    card->save = [&] { ++saved; };
    const qsizetype before = answers.asked().size();
    answers.push(c.answer);
    EXPECT_EQ(w.ReindexCardTables(), c.reindexed);
    QStringList expect = {QStringLiteral("Сохранить сделанные изменения")};
    if (c.reindexed) expect << done;
    EXPECT_EQ(answers.asked().mid(before), expect);
    EXPECT_EQ(saved, c.answer == ui::Yes ? 1 : 0);
    for (const char* name : {"Stacion", "Operat", "Death", "MTL", "Sank"}) EXPECT_TRUE(table(name).Active()) << name;
    EXPECT_TRUE(onco_->tblOncology.Active());
    EXPECT_EQ(w.Edit1->text(), QStringLiteral("2"));
    EXPECT_EQ(table("Stacion").RecordCount(), cardsOfType(2));
  }

  // A lost index is built again.
  card->unsaved = false;
  const QString operatMdx = file("OPERAT.MDX");
  ASSERT_TRUE(QFile::remove(operatMdx));
  qsizetype before = answers.asked().size();
  EXPECT_TRUE(w.ReindexCardTables());
  EXPECT_TRUE(QFile::exists(operatMdx));
  EXPECT_EQ(answers.asked().mid(before), QStringList{done}) << answers.asked().mid(before).join('|').toStdString();

  // A card table another workstation has open: named, nothing rebuilt, and
  // everything open again.
  {
    TableHolder other(file("stacion.dbf"));
    before = answers.asked().size();
    EXPECT_FALSE(w.ReindexCardTables());
    const QStringList told = answers.asked().mid(before);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("Индексы не перестроены: "))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("stacion"), Qt::CaseInsensitive)) << told[0].toStdString();
    for (const char* name : {"Stacion", "Operat", "Death", "MTL", "Sank"})
      EXPECT_TRUE(table(name).Active()) << name << " " << told.join('|').toStdString();
    EXPECT_EQ(table("Stacion").RecordCount(), cardsOfType(2));
  }
}

// The about box: the program's name and purpose, and its version line from
// the version block and the date of the program file.
TEST_F(StartTest, TheAboutBoxGivesTheVersionOfTheProgramFile) {
  TOpenForm& w = start();
  w.N21Click();
  ASSERT_EQ(answers.scripted.shown().size(), 1u);
  const ui::PromptRequest& box = answers.scripted.shown()[0];
  EXPECT_EQ(box.caption, QStringLiteral("Информация о программе "));
  EXPECT_TRUE(box.text.startsWith(QStringLiteral("Стационар\n\nПрограмма учета больных пролеченных в стационарах\n\n")));
  EXPECT_TRUE(box.text.endsWith(TOpenForm::AboutVersionLine(QCoreApplication::applicationFilePath())));
#ifdef HARVEL_PROGRAM
  const QString program = QStringLiteral(HARVEL_PROGRAM);
  EXPECT_EQ(TOpenForm::AboutVersionLine(program),
            QStringLiteral("Версия программы %1 от %2")
                .arg(QStringLiteral(HARVEL_VERSION_TEXT),
                     QFileInfo(program).lastModified().date().toString(QStringLiteral("dd.MM.yyyy"))));
#endif
}

TEST_F(StartTest, TheProgramStartsInItsDataFolder) {
#ifndef HARVEL_PROGRAM
  GTEST_SKIP() << "Harvel is not built";
#else
  const QString program = QStringLiteral(HARVEL_PROGRAM);
  const QString config = dir_.path() + QStringLiteral("/config");
  QProcess harvel;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  harvel.setProcessEnvironment(env);
  harvel.setWorkingDirectory(folder_);
  harvel.start(program, {});
  ASSERT_TRUE(harvel.waitForStarted(10000));
  // Up and waiting for the user: still running a while after the start.
  EXPECT_FALSE(harvel.waitForFinished(4000)) << harvel.readAllStandardError().toStdString();
  harvel.kill();
  harvel.waitForFinished(5000);

  ui::Registry::SetStoreFile(config + QStringLiteral("/harvel/harvel.ini"));
  ui::Registry user;
  user.RootKey = ui::Registry::HKEY_CURRENT_USER;
  ASSERT_TRUE(user.OpenKey(QStringLiteral("\\Control Panel\\International\\"), false));
  EXPECT_EQ(user.ReadString(QStringLiteral("sShortDate")), QStringLiteral("dd.MM.yyyy"));
  ui::Registry machine;
  machine.RootKey = ui::Registry::HKEY_LOCAL_MACHINE;
  ASSERT_TRUE(machine.OpenKey(QStringLiteral("Software\\ZORV_PROGRAM\\harvel"), false));
  EXPECT_EQ(QDir(machine.ReadString(QStringLiteral("Path"))).canonicalPath(), QDir(folder_).canonicalPath());
  ui::Registry::SetStoreFile(QString());
#endif
}

// --- Steps of the opening on their own ------------------------------------------

TEST(OpeningSteps, HospitalLevelFromTheName) {
  const struct {
    const char* name;
    const char* level;
  } cases[] = {
      {"МУЗ \"Искитимская ЦРБ\"", "3"},
      {"Областная ЦРБ", "3"},  // both marks: the district hospital wins
      {"ГБУЗ Новосибирская областная клиническая больница", "5"},
      {"гбуз нсо гокб", "5"},
      {"Городская клиническая больница № 1", "4"},
      {"", "4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TDataOpening::HospitalLevel(QString::fromUtf8(c.name)), QString::fromLatin1(c.level)) << c.name;
}

TEST_F(StartTest, PolisIndexesAreRebuiltOnlyWhenMissingOrOlderThanTheTable) {
  const QString polis = dbf::resolvePath(QStringLiteral("Polis"), folder_);
  // Fresh indexes: nothing to do.
  QThread::msleep(20);
  for (const char* f : {"Polis.ntx", "polis_fio.ntx"}) {
    QFile ntx(dbf::resolvePath(QString::fromLatin1(f), polis));
    ASSERT_TRUE(ntx.open(QIODevice::ReadWrite));
    ntx.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
  }
  EXPECT_TRUE(TDataOpening::PreparePolis(polis).isEmpty());
  // One lost, one older than the table.
  ASSERT_TRUE(QFile::remove(dbf::resolvePath(QStringLiteral("Polis.ntx"), polis)));
  {
    QFile ntx(dbf::resolvePath(QStringLiteral("polis_fio.ntx"), polis));
    ASSERT_TRUE(ntx.open(QIODevice::ReadWrite));
    ntx.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime);
  }
  // Both from one read of the base, each file's step shown while its work runs.
  QStringList shown;
  const ui::LongJob::Display before = ui::LongJob::CurrentDisplay();
  ui::LongJob::SetDisplay([&](const ui::LongJob::State& s) {
    if (!s.text.isEmpty() && (shown.isEmpty() || shown.back() != s.text)) shown << s.text;
  });
  EXPECT_EQ(TDataOpening::PreparePolis(polis), QStringList({"polis.ntx", "polis_fio.ntx"}));
  ui::LongJob::SetDisplay(before);
  EXPECT_EQ(shown, QStringList({QStringLiteral("Восстановление индекса polis.ntx..."),
                                QStringLiteral("Восстановление индекса polis_fio.ntx...")}));
  bool exists = false;
  dbf::resolvePath(QStringLiteral("Polis.ntx"), polis, &exists);
  EXPECT_TRUE(exists);
  EXPECT_TRUE(TDataUpgrade::FindFieldDBFFile(dbf::resolvePath(QStringLiteral("polis.dbf"), polis),
                                             QStringLiteral("DATE_PRIK")));
}

// --- Splash ------------------------------------------------------------------------

TEST(Splash, LoadsOurPictureAndRefusesAMissingOne) {
  QTemporaryDir dir;
  TForm1 splash;
  QString error;
  EXPECT_FALSE(splash.LoadPicture(dir.filePath(QStringLiteral("Harvel.jpg")), &error));
  EXPECT_FALSE(error.isEmpty());
  ASSERT_TRUE(WriteSplashPicture(dir.filePath(QStringLiteral("Harvel.jpg"))));
  EXPECT_TRUE(splash.LoadPicture(dir.filePath(QStringLiteral("Harvel.jpg")), &error));
  EXPECT_EQ(splash.ProgressBar1->maximum(), 16);
  EXPECT_EQ(splash.ProgressBar1->format(), QStringLiteral("Открытие базы данных "));
  splash.Step();
  splash.Step();
  EXPECT_EQ(splash.ProgressBar1->value(), 2);
  // The opening's step texts reach the label.
  {
    ui::LongJob job;
    job.step(QStringLiteral("Открытие файла MTL.dbf"));
    EXPECT_EQ(splash.Label1->text(), QStringLiteral("Открытие файла MTL.dbf"));
  }
  EXPECT_EQ(splash.Label1->text(), QString());
}

}  // namespace

namespace {

// Pictures of the window and its menus for a look by eye:
// HARVEL_SCREENSHOT_DIR=/some/folder card_start_test --gtest_filter=*Pictures*
TEST_F(StartTest, PicturesOfTheWindowAndItsMenus) {
  const QString out = qEnvironmentVariable("HARVEL_SCREENSHOT_DIR");
  if (out.isEmpty()) GTEST_SKIP() << "HARVEL_SCREENSHOT_DIR not set";
  TOpenForm& w = start();
  w.N11Click();
  w.grab().save(out + QStringLiteral("/main.png"));
  for (QMenu* m : {w.N5, w.N2, w.N10, w.N20}) {
    emit m->aboutToShow();
    m->adjustSize();
    m->grab().save(out + QStringLiteral("/menu_%1.png").arg(m->objectName()));
  }
  {
    // A long job that can be cancelled, as the status line shows it.
    ui::LongJob job(ui::LongJob::Cancellable);
    job.setRange(0, 10);
    job.step(QStringLiteral("Выгрузка карт: STACION.DBF"));
    job.advance(4);
    w.grab().save(out + QStringLiteral("/main_job.png"));
  }
  std::printf("caption: %s\n", w.windowTitle().toUtf8().constData());
  TForm1 splash;
  splash.LoadPicture(folder_ + QStringLiteral("/Harvel.jpg"), nullptr);
  splash.Step();
  splash.ShowStep(QStringLiteral("Открытие файла Stacion.dbf"));
  splash.grab().save(out + QStringLiteral("/splash.png"));
}

}  // namespace
