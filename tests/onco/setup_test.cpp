// The folder settings window, offscreen, over a data folder from the fixture
// builder: the handbook rows it lists, the folders and the expertise database
// it writes into Init.dbf, the connection flag and its buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "database/DataModul.h"
#include "database/uDM.h"
#include "facility/Dir_setup.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/prompt.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

// Init.dbf as another program reads it: (SELECT, ID, PATH) of each row.
struct InitRow {
  int select;
  QString id, path;
  bool operator==(const InitRow&) const = default;
};
std::vector<InitRow> initOnDisk(const QString& folder) {
  std::vector<InitRow> out;
  auto t = dbf::Table::open(dbf::resolvePath(QStringLiteral("Init.dbf"), folder), {.readOnly = true});
  EXPECT_TRUE(t.ok());
  if (!t.ok()) return out;
  dbf::Record rec;
  for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
    EXPECT_TRUE(t.value()->read(n, rec).ok());
    if (!rec.deleted()) out.push_back({int(rec.number(0).value_or(-1)), rec.text(1), rec.text(2)});
  }
  return out;
}
QString pathOf(const std::vector<InitRow>& rows, const char* id) {
  for (const InitRow& r : rows)
    if (r.id == QString::fromLatin1(id)) return r.path;
  return QStringLiteral("<no row>");
}

class Setup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!qApp) {
      static int argc = 1;
      static char name[] = "setup_test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path() + QStringLiteral("/data");
    fixture::BuildOptions o;
    o.content.persons = 10;
    ASSERT_TRUE(fixture::buildDataFolder(folder_, o).ok());
    old_ = QDir::currentPath();
    QDir::setCurrent(folder_);
    dm_.ExpertBasePath = QStringLiteral("base.fdb");
    dm_.AutoConnect = true;  // as the fixture's row "pmSBconnect" says
    dialogs_.browseFolder = [this](const QString& start) {
      starts_ << start;
      return folderAnswer_;
    };
    dialogs_.openFile = [this] { return fileAnswer_; };
    dialogs_.terminate = [this] { ++terminated_; };
  }
  void TearDown() override {
    delete window_;
    data_.reset();
    QDir::setCurrent(old_);
  }
  TSetup& show() {
    data_ = std::make_unique<TData>();
    window_ = new TSetup(data_.get(), &dm_, dialogs_);
    window_->show();
    return *window_;
  }
  ds::Table& init() { return *data_->table(QStringLiteral("Init")); }
  static QStringList column(const TSetup& w, int c, int role = Qt::DisplayRole) {
    QStringList out;
    const ui::DatasetModel& m = w.sohoDBGrid1->gridModel();
    for (int r = 0; r < m.rowCount(); ++r) out << m.data(m.index(r, c), role).toString();
    return out;
  }
  static int rows(const TSetup& w) { return w.sohoDBGrid1->gridModel().rowCount(); }
  // The names shown red (the handbooks that are not where their rows say).
  static QStringList red(const TSetup& w) {
    QStringList out;
    const ui::DatasetModel& m = w.sohoDBGrid1->gridModel();
    for (int r = 0; r < m.rowCount(); ++r)
      if (m.data(m.index(r, 0), Qt::BackgroundRole).value<QColor>() == Qt::red) out << m.data(m.index(r, 0), Qt::DisplayRole).toString();
    return out;
  }
  // A click on the ellipsis of a row's folder.
  static void clickEllipsis(TSetup& w, int row) {
    const QRect button = w.sohoDBGrid1->editButtonRect(w.sohoDBGrid1->gridModel().index(row, 1));
    ASSERT_FALSE(button.isEmpty());
    QTest::mouseClick(w.sohoDBGrid1->viewport(), Qt::LeftButton, {}, button.center());
  }
  int rowOf(const TSetup& w, const char* id) { return int(column(w, 0).indexOf(QString::fromLatin1(id))); }

  QTemporaryDir dir_;
  QString folder_, old_;
  std::unique_ptr<TData> data_;
  TDM dm_;
  TSetup::Dialogs dialogs_;
  TSetup* window_ = nullptr;
  QString folderAnswer_, fileAnswer_;
  QStringList starts_;
  int terminated_ = 0;
};

TEST_F(Setup, ListsTheHandbookRowsAndMarksTheMissingOnes) {
  ASSERT_TRUE(QFile::remove(dbf::resolvePath(QStringLiteral("TFOMS/terr.dbf"), folder_)));
  TSetup& w = show();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Настройка"));
  EXPECT_EQ(w.objectName(), QStringLiteral("Setup"));
  QStringList ids, paths;
  for (const InitRow& r : initOnDisk(folder_))
    if (r.select == 1) ids << r.id, paths << r.path;
  EXPECT_EQ(column(w, 0), ids);
  EXPECT_EQ(column(w, 1), paths);
  const ui::DatasetModel& m = w.sohoDBGrid1->gridModel();
  EXPECT_EQ(m.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Имя файла"));
  EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Путь"));
  // Only the missing file is red; "Sprav_Onco" names a folder, which is there.
  EXPECT_EQ(red(w), QStringList{QStringLiteral("terr.dbf")});
  // A folder cut by its column shows whole in its tip.
  EXPECT_EQ(column(w, 1, Qt::ToolTipRole), paths);
  EXPECT_GE(rowOf(w, "Sprav_Onco"), 0);
  EXPECT_EQ(w.Label3->text(), QStringLiteral("base.fdb"));
  EXPECT_TRUE(w.ch_SBconnect->isChecked());
  EXPECT_FALSE(w.CheckBox1->isChecked());
  // Every folder cell carries its ellipsis, the names none.
  for (int r = 0; r < rows(w); ++r) {
    EXPECT_FALSE(w.sohoDBGrid1->editButtonRect(m.index(r, 1)).isEmpty());
    EXPECT_TRUE(w.sohoDBGrid1->editButtonRect(m.index(r, 0)).isEmpty());
  }
}

TEST_F(Setup, AChosenFolderIsWrittenToInitForThatRow) {
  const std::vector<InitRow> before = initOnDisk(folder_);
  TSetup& w = show();
  const int row = rowOf(w, "polis.dbf");
  ASSERT_GE(row, 0);
  // Cancelled: nothing changes.
  folderAnswer_.clear();
  w.sohoDBGrid1EditButtonClick(row);
  EXPECT_EQ(initOnDisk(folder_), before);
  // The browser starts in the row's folder.
  ASSERT_EQ(starts_.size(), 1);
  EXPECT_TRUE(QDir(starts_[0]).exists(QStringLiteral("polis.dbf"))) << starts_[0].toStdString();

  folderAnswer_ = QStringLiteral("/srv/base \"new\"/polis's/");  // quotes stay as chosen
  w.sohoDBGrid1->setCurrentIndex(w.sohoDBGrid1->gridModel().index(0, 0));
  clickEllipsis(w, row);
  ASSERT_EQ(starts_.size(), 2);
  std::vector<InitRow> after = initOnDisk(folder_);
  EXPECT_EQ(pathOf(after, "polis.dbf"), folderAnswer_);
  for (InitRow& r : after)
    if (r.id == QStringLiteral("polis.dbf")) r.path = pathOf(before, "polis.dbf");
  EXPECT_EQ(after, before);  // no other row changed
  EXPECT_EQ(column(w, 1)[row], folderAnswer_);
  EXPECT_TRUE(red(w).contains(QStringLiteral("polis.dbf")));  // nothing there
  EXPECT_EQ(w.sohoDBGrid1->currentIndex().row(), row);

  // Ctrl+Enter in the folder asks as well; Enter alone moves to the next cell.
  folderAnswer_.clear();
  w.sohoDBGrid1->setCurrentIndex(w.sohoDBGrid1->gridModel().index(0, 0));
  QTest::keyClick(w.sohoDBGrid1, Qt::Key_Return);
  EXPECT_EQ(w.sohoDBGrid1->currentIndex(), w.sohoDBGrid1->gridModel().index(0, 1));
  QTest::keyClick(w.sohoDBGrid1, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(starts_.size(), 3);
  QTest::keyClick(w.sohoDBGrid1, Qt::Key_Return);
  EXPECT_EQ(w.sohoDBGrid1->currentIndex(), w.sohoDBGrid1->gridModel().index(1, 0));
}

// A folder or file name that the PATH field cannot hold is refused whole,
// never stored cut.
TEST_F(Setup, ANameLongerThanThePathFieldIsRefused) {
  ui::ScriptedAnswers answers;
  const std::vector<InitRow> before = initOnDisk(folder_);
  TSetup& w = show();
  const int width = init().FieldByName(QStringLiteral("PATH"))->Size();
  ASSERT_GT(width, 10);
  const QString fits = QStringLiteral("/") + QString(width - 2, u'п') + QStringLiteral("/");
  const QString tooLong = QStringLiteral("/") + QString(width - 1, u'п') + QStringLiteral("/");
  struct Case {
    bool all;
    QString folder;
    bool stored;
  };
  for (const Case& c : {Case{false, tooLong, false}, Case{true, tooLong, false}, Case{false, fits, true}}) {
    SCOPED_TRACE(c.folder.size());
    w.CheckBox1->setChecked(c.all);
    folderAnswer_ = c.folder;
    w.sohoDBGrid1EditButtonClick(rowOf(w, "polis.dbf"));
    EXPECT_EQ(pathOf(initOnDisk(folder_), "polis.dbf"), c.stored ? c.folder : pathOf(before, "polis.dbf"));
  }
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_EQ(answers.shown()[0].caption, QStringLiteral("Предупреждение"));
  EXPECT_TRUE(answers.shown()[0].text.startsWith(QStringLiteral("Путь \"") + QDir::toNativeSeparators(tooLong)))
      << answers.shown()[0].text.toStdString();
  EXPECT_TRUE(answers.shown()[0].text.contains(QStringLiteral("Init.dbf")));
  // The expertise database file too.
  fileAnswer_ = QStringLiteral("/srv/") + QString(width, u'б') + QStringLiteral(".fdb");
  w.Button3->click();
  ASSERT_EQ(answers.shown().size(), 3u);
  EXPECT_TRUE(answers.shown()[2].text.startsWith(QStringLiteral("Имя файла"))) << answers.shown()[2].text.toStdString();
  EXPECT_EQ(pathOf(initOnDisk(folder_), "stac_base"), pathOf(before, "stac_base"));
  EXPECT_EQ(dm_.ExpertBasePath, QStringLiteral("base.fdb"));
}

TEST_F(Setup, OneFolderForAllGoesToEveryHandbookRowOnly) {
  const std::vector<InitRow> before = initOnDisk(folder_);
  TSetup& w = show();
  w.CheckBox1->setChecked(true);
  folderAnswer_ = QStringLiteral("/srv/all/");
  w.sohoDBGrid1EditButtonClick(2);
  const std::vector<InitRow> after = initOnDisk(folder_);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(before[i].id.toStdString());
    EXPECT_EQ(after[i].path, before[i].select == 1 ? folderAnswer_ : before[i].path);
  }
  EXPECT_EQ(column(w, 1).count(folderAnswer_), rows(w));
}

TEST_F(Setup, TheExpertiseDatabaseFileIsKeptAsChosen) {
  const std::vector<InitRow> before = initOnDisk(folder_);
  TSetup& w = show();
  fileAnswer_.clear();  // cancelled
  w.Button3->click();
  EXPECT_EQ(initOnDisk(folder_), before);
  EXPECT_EQ(dm_.ExpertBasePath, QStringLiteral("base.fdb"));

  // A quote in the name is part of the name, not of the statement.
  fileAnswer_ = QStringLiteral("/srv/O'Brien's copy/STAC.FDB");
  w.Button3->click();
  EXPECT_EQ(pathOf(initOnDisk(folder_), "stac_base"), fileAnswer_);
  EXPECT_EQ(dm_.ExpertBasePath, fileAnswer_);
  EXPECT_EQ(w.Label3->text(), fileAnswer_);
  fileAnswer_ = QStringLiteral("x' where 1=1 or id='");
  w.Button3->click();
  const std::vector<InitRow> rows = initOnDisk(folder_);
  EXPECT_EQ(pathOf(rows, "stac_base"), fileAnswer_);
  EXPECT_EQ(pathOf(rows, "lpu").isEmpty(), false);
  EXPECT_NE(pathOf(rows, "lpu"), fileAnswer_);
  // The open Init shows the new value too.
  EXPECT_EQ(
      init().Lookup(QStringLiteral("ID"), QStringLiteral("stac_base"), QStringLiteral("PATH")).toString(),
      fileAnswer_);
}

TEST_F(Setup, TheConnectionFlagFollowsTheBox) {
  const std::vector<InitRow> before = initOnDisk(folder_);
  TSetup& w = show();
  EXPECT_EQ(initOnDisk(folder_), before);  // setting the box at creation writes nothing
  w.ch_SBconnect->click();
  EXPECT_EQ(pathOf(initOnDisk(folder_), "pmSBconnect"), QStringLiteral("0"));
  EXPECT_FALSE(dm_.AutoConnect);
  w.ch_SBconnect->click();
  EXPECT_EQ(pathOf(initOnDisk(folder_), "pmSBconnect"), QStringLiteral("1"));
  EXPECT_TRUE(dm_.AutoConnect);
  EXPECT_EQ(initOnDisk(folder_), before);
  // The grid still lists only the handbook rows.
  EXPECT_EQ(rows(w), 9);
}

TEST_F(Setup, ApplyAsksForARestartAndEndsTheProgram) {
  ui::ScriptedAnswers answers;
  TSetup& w = show();
  w.Button1->click();
  EXPECT_EQ(answers.texts(),
            QStringList{QStringLiteral("Для изменения параметров необходимо перезапустить приложение!")});
  EXPECT_EQ(terminated_, 1);
}

// The window sits beside the card editor, which numbers new oncology cases
// from Init's row "ID_ONCO" while it is open.
TEST_F(Setup, CountersStayReadableWhileTheWindowIsOpen) {
  TSetup& w = show();
  const QString before = pathOf(initOnDisk(folder_), "ID_ONCO");
  ASSERT_NE(before, QStringLiteral("<no row>"));
  EXPECT_EQ(data_->NextOncoId(), before.toInt() + 1);
  int counters = 0;
  for (const InitRow& r : initOnDisk(folder_)) counters += r.id == QStringLiteral("ID_ONCO");
  EXPECT_EQ(counters, 1);
  // The list is still right after the counter moved.
  w.FormShow();
  EXPECT_EQ(rows(w), 9);

  QPointer<TSetup> alive(&w);
  w.Button2->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  window_ = nullptr;
  EXPECT_FALSE(init().Filtered());
}

}  // namespace
