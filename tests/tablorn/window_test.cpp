// The window offscreen: the start-up check with and without "mtl.dbf" in
// each place, the folder choice, and an update with its final message
// (messages and the folder browser answered by the test).
#include "../common/TestApplication.h"
#include "tablorn/Dialogs.h"
#include "tablorn/MainUnit.h"
#include "tablorn_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

using namespace tablorn_test;
using dbf::FieldDef;

namespace {

// Looks up a button by its object name; the lookup returns null when no child has that name, so a
// renamed widget makes the calling test crash rather than fail cleanly.
QPushButton* button(const TMainForm& w, const char* name) { return w.findChild<QPushButton*>(QString::fromLatin1(name)); }
QLabel* label1(const TMainForm& w) { return w.findChild<QLabel*>(QStringLiteral("Label1")); }
QProgressBar* gauge(const TMainForm& w) { return w.findChild<QProgressBar*>(QStringLiteral("Gauge")); }

const auto* const kEnv = harveltest::registerApplication("tablorn_window_test");

// The program's folder (with TransFiles) and a data folder; the current
// folder is the data folder while the test runs, as at a start from it.
struct ProgramPlace {
  Folders f;
  QStringList messages;
  // Captured when the object is built, before any test changes the current folder, so the
  // destructor can put it back.
  QString before = QDir::currentPath();
  QString app() const { return f.dir.path() + QStringLiteral("/"); }

  // Every message text is recorded in messages, and any call to the folder browser fails the test;
  // tests that expect a folder choice install their own handlers after this.
  ProgramPlace() {
    tablorn::setDialogsForTesting([this](const QString& t) { messages << t; },
                                  [](const QString&) {
                                    ADD_FAILURE() << "unexpected folder browser";
                                    return QString();
                                  });
  }
  // The current folder is restored in the body, so it has moved out of the data folder before the
  // members, f among them, are destroyed.
  ~ProgramPlace() {
    tablorn::setDialogsForTesting({}, {});
    QDir::setCurrent(before);
  }
  // The old table in the data folder has ID width 5 and one row with ID 7; the shipped one widens
  // ID to 8 and adds NEW, so an update must carry 7 over and leave NEW blank.
  void mtl(bool shipped, bool inData) {
    fixture::TableRows r;
    r.columns = {"ID"};
    r.add({7});
    if (inData) f.old("MTL.DBF", {FieldDef::numeric("ID", 5)}, r);
    if (shipped) f.ship("mtl.dbf", {FieldDef::numeric("ID", 8), FieldDef::character("NEW", 3)});
  }
};

TEST(TablornWindow, StartupCheckNeedsMtlInBothPlaces) {
  // All four combinations of the two flags; only shipped 1 with in data 1 gives a window that is
  // ready to update.
  for (int shipped = 0; shipped < 2; ++shipped)
    for (int inData = 0; inData < 2; ++inData) {
      SCOPED_TRACE(QStringLiteral("shipped %1, in data %2").arg(shipped).arg(inData).toStdString());
      ProgramPlace s;
      s.mtl(shipped, inData);
      // Starting in the data folder lets the start-up check find MTL.DBF there, while DbPath still
      // stays empty because no folder has been chosen.
      ASSERT_TRUE(QDir::setCurrent(s.f.data()));
      TMainForm w(s.app());
      w.show();
      const bool ready = shipped && inData;
      EXPECT_EQ(w.AppPath, s.app());
      EXPECT_TRUE(w.DbPath.isEmpty());
      EXPECT_EQ(button(w, "Trans_button")->isEnabled(), ready);
      EXPECT_EQ(label1(w)->isVisible(), !ready);
      // Without the new tables the line names the empty TransFiles folder;
      // with them it asks for the data folder.
      if (!shipped) {
        EXPECT_TRUE(label1(w)->text().startsWith("Нет таблиц новой структуры: папка "));
        EXPECT_TRUE(label1(w)->text().contains(QDir::toNativeSeparators(s.f.trans())));
      } else if (!inData) {
        EXPECT_EQ(label1(w)->text(), "Не выбран путь к базе Стационара");
      }
      EXPECT_FALSE(gauge(w)->isVisible());
      EXPECT_FALSE(button(w, "CancelButton")->isVisible());
    }
}

TEST(TablornWindow, MissingTransFilesIsNamedAndStaysSaidAfterAFolderIsChosen) {
  ProgramPlace s;
  s.mtl(false, true);
  // Removing the whole TransFiles folder rather than its tables checks the wording for a folder
  // that is absent.
  ASSERT_TRUE(QDir(s.f.trans()).removeRecursively());
  ASSERT_TRUE(QDir::setCurrent(s.f.data()));
  TMainForm w(s.app());
  w.show();
  EXPECT_FALSE(button(w, "Trans_button")->isEnabled());
  ASSERT_TRUE(label1(w)->isVisible());
  EXPECT_TRUE(label1(w)->text().contains(QDir::toNativeSeparators(s.f.trans())));
  EXPECT_TRUE(label1(w)->text().contains("отсутствует или пуста"));
  // The wrapped line is shown whole, in a window that fits the screen.
  QApplication::processEvents();
  // A wrapped label shorter than its height for its own width would cut off lines.
  EXPECT_GE(label1(w)->height(), label1(w)->heightForWidth(label1(w)->width()));
  EXPECT_LE(w.width(), 1366);
  EXPECT_LE(w.height(), 768);
  tablorn::setDialogsForTesting([&](const QString& t) { s.messages << t; },
                                [&](const QString&) { return s.f.data(); });
  // Choosing the data folder must not hide the message, because the missing new tables still block
  // the update.
  button(w, "Button1")->click();
  EXPECT_TRUE(label1(w)->isVisible());
  EXPECT_TRUE(label1(w)->text().contains("отсутствует или пуста"));
}

TEST(TablornWindow, TextsAndSize) {
  ProgramPlace s;
  TMainForm w(s.app());
  w.show();
  EXPECT_EQ(w.windowTitle(), "Tablorn");
  EXPECT_EQ(button(w, "Button1")->text(), "Открыть папку с БД Стационара");
  EXPECT_EQ(button(w, "Trans_button")->text(), "Провести обновление БД");
  EXPECT_EQ(label1(w)->fontInfo().pixelSize(), 15);
  EXPECT_GE(w.width(), 331);
  EXPECT_GE(w.height(), 124);
  EXPECT_LE(w.width(), 1366);
  EXPECT_LE(w.height(), 768);
  EXPECT_FALSE(gauge(w)->accessibleName().isEmpty());
}

TEST(TablornWindow, ChosenFolderIsUpdatedWithTheFinalMessage) {
  ProgramPlace s;
  s.mtl(true, true);
  // Started elsewhere: the button waits for a folder.
  ASSERT_TRUE(QDir::setCurrent(s.f.dir.path()));
  TMainForm w(s.app());
  w.show();
  EXPECT_FALSE(button(w, "Trans_button")->isEnabled());
  QStringList titles;
  tablorn::setDialogsForTesting([&](const QString& t) { s.messages << t; },
                                [&](const QString& title) {
                                  titles << title;
                                  // The first browse returns an empty string, which stands for a
                                  // cancel; the second returns the data folder.
                                  return titles.size() == 1 ? QString() : s.f.data();
                                });
  button(w, "Button1")->click();  // cancelled: nothing changes
  EXPECT_TRUE(w.DbPath.isEmpty());
  EXPECT_FALSE(button(w, "Trans_button")->isEnabled());
  button(w, "Button1")->click();
  EXPECT_EQ(titles, QStringList({"Выберете папку с программой Harvel", "Выберете папку с программой Harvel"}));
  // The chosen folder is stored with a trailing slash.
  EXPECT_EQ(w.DbPath, s.f.data() + "/");
  EXPECT_TRUE(button(w, "Trans_button")->isEnabled());

  button(w, "Trans_button")->click();
  // The final message joins its heading and the table names with a carriage return.
  EXPECT_EQ(s.messages, QStringList({"Преобразованные таблицы:\rmtl.dbf"}));
  EXPECT_FALSE(label1(w)->isVisible());
  EXPECT_FALSE(gauge(w)->isVisible());
  EXPECT_TRUE(button(w, "Trans_button")->isEnabled()) << "the update can be run again";
  EXPECT_TRUE(button(w, "Button1")->isEnabled());
  EXPECT_EQ(fieldNames(s.f.inData("MTL.DBF")), QStringList({"ID", "NEW"}));
  // The row "7|" is ID 7 kept from the old table and an empty NEW.
  EXPECT_EQ(rowsOf(s.f.inData("MTL.DBF"), {"ID", "NEW"}), QStringList({"7|"}));
}

TEST(TablornWindow, CurrentFolderIsUpdatedAtOnce) {
  ProgramPlace s;
  s.mtl(true, true);
  ASSERT_TRUE(QDir::setCurrent(s.f.data()));
  TMainForm w(s.app());
  w.show();
  ASSERT_TRUE(button(w, "Trans_button")->isEnabled());
  button(w, "Trans_button")->click();
  EXPECT_EQ(s.messages, QStringList({"Преобразованные таблицы:\rmtl.dbf"}));
  // The old table is kept beside the new one under the .bak name.
  EXPECT_TRUE(QFileInfo::exists(s.f.inData("MTL.bak")));
}

TEST(TablornWindow, NothingToConvert) {
  ProgramPlace s;
  // The shipped mtl.dbf has no counterpart in the data folder, and OTHER.DBF has no shipped
  // counterpart, so nothing matches.
  s.mtl(true, false);
  fixture::TableRows none;
  none.columns = {"A"};
  s.f.old("OTHER.DBF", {FieldDef::character("A", 3)}, none);
  TMainForm w(s.app());
  w.show();
  tablorn::setDialogsForTesting([&](const QString& t) { s.messages << t; },
                                [&](const QString&) { return s.f.data(); });
  button(w, "Button1")->click();
  // The snapshot taken before the click shows that an update with nothing to convert leaves every
  // file unchanged.
  const auto before = snapshot(s.f.data());
  button(w, "Trans_button")->click();
  EXPECT_EQ(s.messages, QStringList({"Не обнаружено файлов для преобразования"}));
  EXPECT_FALSE(label1(w)->isVisible());
  EXPECT_EQ(snapshot(s.f.data()), before);
}

TEST(TablornWindow, CancelStopsTheUpdate) {
  ProgramPlace s;
  s.mtl(true, true);
  ASSERT_TRUE(QDir::setCurrent(s.f.data()));
  TMainForm w(s.app());
  w.show();
  const auto before = snapshot(s.f.data());
  // The click waits in the event queue; the update lets it through at its
  // first step.
  QTimer::singleShot(0, button(w, "CancelButton"), &QPushButton::click);
  button(w, "Trans_button")->click();
  EXPECT_EQ(s.messages, QStringList({"Не преобразованы (прежние таблицы оставлены как были):\r"
                                     "mtl.dbf: обновление прервано; прежняя таблица оставлена как была"}));
  // A cancelled update leaves the data folder unchanged, with no .bak or partial table left
  // behind.
  EXPECT_EQ(snapshot(s.f.data()), before);
  EXPECT_TRUE(button(w, "Trans_button")->isEnabled());
  EXPECT_FALSE(button(w, "CancelButton")->isVisible());
}

}  // namespace
