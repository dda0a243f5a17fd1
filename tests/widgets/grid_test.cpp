// The grid model keeps Qt's model contract and follows the dataset both ways.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTest>

#include "platform/dataset/memtable.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/groupedheader.h"
#include "platform/widgets/prompt.h"

using namespace ds;

namespace {

std::unique_ptr<MemTable> rows(int n) {
  auto t = std::make_unique<MemTable>("Rows");
  t->AddFieldDef("N", FieldType::Integer);
  t->AddFieldDef("NAME", FieldType::String, 10);
  t->Open();
  for (int i = 1; i <= n; ++i) {
    t->Append();
    t->FieldByName("N")->SetAsInteger(i);
    t->FieldByName("NAME")->SetAsString(QString("row%1").arg(i));
    t->Post();
  }
  t->First();
  return t;
}

}  // namespace

TEST(DBGridTest, FollowsScrollingAndPosts) {
  auto t = rows(3);
  t->FieldByName("NAME")->DisplayLabel = "Имя";
  DataSource src(t.get());
  ui::DBGrid grid;
  QAbstractItemModelTester tester(&grid.gridModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  grid.setDataSource(&src);
  grid.resize(400, 200);
  grid.show();
  auto& m = grid.gridModel();
  ASSERT_EQ(m.rowCount(), 3);
  ASSERT_EQ(m.columnCount(), 2);
  EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Имя");
  EXPECT_EQ(m.data(m.index(2, 1), Qt::DisplayRole).toString(), "row3");
  EXPECT_EQ(grid.currentIndex().row(), 0);

  t->Next();
  EXPECT_EQ(grid.currentIndex().row(), 1) << "the grid follows the dataset";
  grid.setCurrentIndex(m.index(2, 0));
  EXPECT_EQ(t->FieldByName("N")->AsInteger(), 3) << "the dataset follows the grid";

  int posts = 0;
  t->AfterPost = [&](Dataset&) { ++posts; };
  ASSERT_TRUE(m.setData(m.index(0, 1), "edited", Qt::EditRole));
  EXPECT_EQ(t->State(), DataSetState::Edit);
  EXPECT_EQ(t->currentRow(), 0);
  grid.setCurrentIndex(m.index(1, 1));  // leaving the row posts it
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(m.data(m.index(0, 1), Qt::DisplayRole).toString(), "edited");

  // A refused post keeps the grid on the edited record.
  t->BeforePost = [](Dataset&) { throw EDatabaseError("Не указан диагноз!"); };
  ui::ScriptedAnswers answers;
  ASSERT_TRUE(m.setData(m.index(1, 1), "again", Qt::EditRole));
  grid.setCurrentIndex(m.index(2, 1));
  EXPECT_EQ(t->currentRow(), 1);
  EXPECT_EQ(grid.currentIndex().row(), 1);
  EXPECT_EQ(answers.texts(), QStringList{"Не указан диагноз!"});
  t->BeforePost = nullptr;
  t->Cancel();

  // Rows appear and disappear through model resets.
  t->Append();
  EXPECT_EQ(m.rowCount(), 4);
  t->Cancel();
  EXPECT_EQ(m.rowCount(), 3);
  t->Last();
  t->Delete();
  EXPECT_EQ(m.rowCount(), 2);
  t->Close();
  EXPECT_EQ(m.rowCount(), 0);
}

TEST(DBGridTest, CalculatedColumnsAreReadOnly) {
  auto t = std::make_unique<MemTable>("T");
  t->AddFieldDef("N", FieldType::Integer);
  t->AddField("TWICE", FieldType::Integer, 0, FieldKind::Calculated);
  t->OnCalcFields = [](Dataset& d) {
    d.FieldByName("TWICE")->SetAsInteger(d.FieldByName("N")->AsInteger() * 2);
  };
  t->Open();
  for (int i = 1; i <= 2; ++i) {
    t->Append();
    t->FieldByName("N")->SetAsInteger(i);
    t->Post();
  }
  DataSource src(t.get());
  ui::DatasetModel m;
  QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
  m.setDataSource(&src);
  m.setColumns({"TWICE", "N"});
  EXPECT_EQ(m.data(m.index(0, 0), Qt::DisplayRole).toString(), "2");
  EXPECT_EQ(m.data(m.index(1, 0), Qt::DisplayRole).toString(), "4");
  EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_TRUE(m.flags(m.index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(m.setData(m.index(0, 0), "9", Qt::EditRole));
}

TEST(DBGridTest, KeysAppendInsertAndCancel) {
  auto t = rows(2);
  DataSource src(t.get());
  ui::DBGrid grid;
  QAbstractItemModelTester tester(&grid.gridModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  grid.setDataSource(&src);
  grid.show();
  t->Last();
  QTest::keyClick(&grid, Qt::Key_Down);
  EXPECT_EQ(t->State(), DataSetState::Insert) << "Down on the last row appends";
  EXPECT_EQ(grid.gridModel().rowCount(), 3);
  EXPECT_EQ(grid.currentIndex().row(), 2);
  QTest::keyClick(&grid, Qt::Key_Escape);
  EXPECT_EQ(t->State(), DataSetState::Browse);
  EXPECT_EQ(grid.gridModel().rowCount(), 2);
  t->First();
  QTest::keyClick(&grid, Qt::Key_Insert);
  EXPECT_EQ(t->State(), DataSetState::Insert);
  EXPECT_EQ(grid.currentIndex().row(), 0);
  QTest::keyClick(&grid, Qt::Key_Escape);
  grid.setDataReadOnly(true);
  t->Last();
  QTest::keyClick(&grid, Qt::Key_Down);
  EXPECT_EQ(t->State(), DataSetState::Browse) << "a read-only grid appends nothing";
}

// The features the census grids use: titles of several levels in a header
// of as many rows, read-only columns of editable fields, footers with sums,
// a frozen column, posting on leaving a column or on Enter only while a row
// is changed, and no rows added.
TEST(DBGridTest, GroupedTitlesFootersFrozenColumnAndPostingOnLeave) {
  auto t = std::make_unique<MemTable>("T");
  t->AddFieldDef("NAME", FieldType::String, 20);
  t->AddFieldDef("A", FieldType::Integer);
  t->AddFieldDef("B", FieldType::Float);
  t->AddFieldDef("C", FieldType::Integer);
  t->Open();
  for (int i = 1; i <= 3; ++i) {
    t->Append();
    t->FieldByName("NAME")->SetAsString(QString("row%1").arg(i));
    t->FieldByName("A")->SetAsInteger(i);
    t->FieldByName("B")->SetAsFloat(i * 1.5);
    t->FieldByName("C")->SetAsInteger(10 * i);
    t->Post();
  }
  t->First();
  DataSource src(t.get());
  ui::DBGrid grid;
  QAbstractItemModelTester tester(&grid.gridModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  grid.setDataSource(&src);
  grid.setColumns({"NAME", "A", "B", "C"}, {"Имя", "Движение|поступило|всего", "Движение|поступило|из них", "Движение|умерло"});
  grid.setGroupedTitles(true);
  grid.setColumnReadOnly("C");
  grid.setFooterText("NAME", "Всего");
  for (const char* f : {"A", "B", "C"}) grid.setFooterSum(f);
  grid.setFrozenColumns(1);
  grid.PostEditOnLeave = true;
  grid.EnterMovesToNextCell = true;
  grid.AllowInsert = false;
  grid.resize(300, 200);
  grid.show();
  auto& m = grid.gridModel();

  // Three title rows; the shared upper titles span their columns.
  ui::GroupedHeader* h = grid.groupedHeader();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->levelHeights().size(), 3u);
  EXPECT_GE(h->sizeHint().height(), 3 * h->fontMetrics().height());
  int shared = 0;
  for (const auto& c : h->cells())
    if (c.text == QString::fromUtf8("Движение")) shared = c.columns;
  EXPECT_EQ(shared, 3);

  EXPECT_EQ(grid.footerText(0), QString::fromUtf8("Всего"));
  EXPECT_EQ(grid.footerText(1), "6");
  EXPECT_EQ(grid.footerText(2), "9");
  EXPECT_EQ(grid.footerText(3), "60");
  EXPECT_FALSE(m.flags(m.index(0, 3)) & Qt::ItemIsEditable) << "a read-only column";
  t->Edit();
  t->FieldByName("C")->SetAsInteger(11);  // the field itself can be set
  t->Post();
  EXPECT_EQ(grid.footerText(3), "61") << "the footer follows the data";

  // The frozen view shows the first column only, over the grid's left edge.
  ASSERT_TRUE(grid.frozenView());
  EXPECT_FALSE(grid.frozenView()->isColumnHidden(0));
  EXPECT_TRUE(grid.frozenView()->isColumnHidden(1));
  EXPECT_EQ(grid.frozenView()->width(), grid.columnWidth(0));

  // Enter on a row not being changed posts nothing; a change is posted by
  // Enter and by leaving its column, not earlier.
  int posts = 0;
  t->AfterPost = [&](Dataset&) { ++posts; };
  grid.setCurrentIndex(m.index(0, 1));
  QTest::keyClick(&grid, Qt::Key_Return);
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(grid.currentIndex().column(), 2);
  ASSERT_TRUE(m.setData(m.index(0, 2), "4", Qt::EditRole));
  EXPECT_EQ(t->State(), DataSetState::Edit);
  EXPECT_EQ(posts, 0);
  grid.setCurrentIndex(m.index(0, 1));
  EXPECT_EQ(posts, 1) << "leaving the column posts";
  ASSERT_TRUE(m.setData(m.index(0, 1), "5", Qt::EditRole));
  QTest::keyClick(&grid, Qt::Key_Return);
  EXPECT_EQ(posts, 2) << "Enter posts";
  EXPECT_EQ(t->State(), DataSetState::Browse);

  // No row is added by the keys.
  t->Last();
  QTest::keyClick(&grid, Qt::Key_Down);
  QTest::keyClick(&grid, Qt::Key_Insert);
  EXPECT_EQ(t->State(), DataSetState::Browse);
  EXPECT_EQ(m.rowCount(), 3);
}

#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbctrlgrid.h"
#include "platform/widgets/dbedit.h"

// The control grid: the live panel sits on the current record, the others
// are pictures showing their own values, a click on a picture moves there.
TEST(DBCtrlGridTest, LivePanelOnTheCurrentRecordPicturesOfTheOthers) {
  auto t = rows(4);
  DataSource src(t.get());
  ui::DBCtrlGrid grid;
  auto* panel = new QWidget;
  auto* name = new ui::DBEdit(panel);
  name->setDataSource(&src);
  name->setDataField("NAME");
  auto* lay = new QVBoxLayout(panel);
  lay->addWidget(name);
  grid.setPanel(panel);
  grid.setDataSource(&src);
  grid.resize(300, 400);
  grid.show();
  QApplication::processEvents();
  const int h = grid.panelHeight();
  ASSERT_GT(h, 0);
  EXPECT_EQ(grid.rowAt(0), 0);
  EXPECT_EQ(grid.rowAt(3 * h + 1), 3);
  EXPECT_EQ(grid.rowAt(4 * h + 1), -1);
  EXPECT_EQ(panel->geometry().top(), 0);
  EXPECT_EQ(name->text(), "row1");

  // Pictures of other records differ from each other and leave the live
  // panel and the record alone.
  const QImage second = grid.rowPicture(1).toImage(), third = grid.rowPicture(2).toImage();
  EXPECT_FALSE(second.isNull());
  EXPECT_NE(second, third);
  EXPECT_EQ(name->text(), "row1");
  EXPECT_EQ(t->State(), DataSetState::Browse);

  // The dataset moves: the panel follows.
  t->MoveBy(2);
  QApplication::processEvents();
  EXPECT_EQ(panel->geometry().top(), 2 * h);
  EXPECT_EQ(name->text(), "row3");

  // A click on the picture of the second record makes it current.
  QTest::mouseClick(grid.sheet(), Qt::LeftButton, {}, QPoint(10, h + h / 2));
  EXPECT_EQ(t->FieldByName("N")->AsInteger(), 2);
  EXPECT_EQ(panel->geometry().top(), h);

  // An edit in the live panel is the current record's; a click elsewhere posts it.
  t->Edit();
  t->FieldByName("NAME")->SetAsString("changed");
  QTest::mouseClick(grid.sheet(), Qt::LeftButton, {}, QPoint(10, h / 2));
  EXPECT_EQ(t->State(), DataSetState::Browse);
  EXPECT_EQ(t->FieldByName("N")->AsInteger(), 1);
  EXPECT_EQ(t->rowText(1, t->FieldByName("NAME")), "changed");

  // No records: no panel.
  t->EmptyTable();
  QApplication::processEvents();
  EXPECT_FALSE(panel->isVisible());
}

// Up and Down in a control of the live panel go through the records, the
// focus staying in that control; a refused post keeps the panel where it is.
// The grid reports the focus coming in from outside and going out.
TEST(DBCtrlGridTest, KeysMoveThroughThePanelsAndFocusIsReported) {
  auto t = rows(3);
  DataSource src(t.get());
  QWidget form;
  auto* outside = new QLineEdit(&form);
  auto* grid = new ui::DBCtrlGrid(&form);
  auto* panel = new QWidget;
  auto* name = new ui::DBEdit(panel);
  name->setDataSource(&src);
  name->setDataField("NAME");
  auto* second = new ui::DBEdit(panel);
  second->setDataSource(&src);
  second->setDataField("N");
  auto* lay = new QVBoxLayout(panel);
  lay->addWidget(name);
  lay->addWidget(second);
  grid->setPanel(panel);
  grid->setDataSource(&src);
  auto* formLay = new QVBoxLayout(&form);
  formLay->addWidget(outside);
  formLay->addWidget(grid);
  form.resize(300, 500);
  form.show();
  QApplication::setActiveWindow(&form);
  QStringList log;
  grid->OnEnter = [&](ui::DBCtrlGrid&) { log << "enter"; };
  grid->OnExit = [&](ui::DBCtrlGrid&) { log << "exit"; };
  outside->setFocus();
  name->setFocus();
  second->setFocus();
  EXPECT_EQ(log, QStringList{"enter"}) << "moving inside the panel is no new entry";
  name->setFocus();

  QTest::keyClick(name, Qt::Key_Down);
  EXPECT_EQ(t->FieldByName("N")->AsInteger(), 2);
  EXPECT_EQ(name->text(), "row2");
  EXPECT_TRUE(name->hasFocus());
  EXPECT_EQ(panel->geometry().top(), grid->panelHeight());
  QTest::keyClick(name, Qt::Key_Down);
  QTest::keyClick(name, Qt::Key_Down);  // past the last: stays
  EXPECT_EQ(t->FieldByName("N")->AsInteger(), 3);
  QTest::keyClick(name, Qt::Key_Up);
  EXPECT_EQ(t->FieldByName("N")->AsInteger(), 2);

  // A post the table refuses: the error box, the record and panel stay.
  ui::ScriptedAnswers answers;
  t->BeforePost = [](Dataset&) { throw EDatabaseError("Запись занята"); };
  QTest::keyClicks(name, "x");
  ASSERT_EQ(t->State(), DataSetState::Edit);
  QTest::keyClick(name, Qt::Key_Down);
  EXPECT_EQ(t->FieldByName("N")->AsInteger(), 2);
  EXPECT_EQ(t->State(), DataSetState::Edit);
  EXPECT_EQ(panel->geometry().top(), grid->panelHeight());
  EXPECT_EQ(answers.texts(), QStringList{"Запись занята."});
  t->BeforePost = nullptr;
  t->Cancel();

  outside->setFocus();
  EXPECT_EQ(log, (QStringList{"enter", "exit"}));
}

// A picture shows the record's choices in combos and radio groups, lets the
// form set what is not bound for that record, and puts the live panel back.
TEST(DBCtrlGridTest, PicturesShowChoicesAndAskTheFormForTheRest) {
  auto t = rows(3);
  DataSource src(t.get());
  ui::DBCtrlGrid grid;
  auto* panel = new QWidget;
  auto* combo = new ui::DBComboBox(panel);
  combo->setEditable(true);
  combo->setDataSource(&src);
  combo->setDataField("NAME");
  auto* radio = new ui::DBRadioGroup(panel);
  radio->setDataSource(&src);
  radio->setDataField("N");
  radio->setItems({"один", "два", "три"}, {"1", "2", "3"});
  auto* lay = new QVBoxLayout(panel);
  lay->addWidget(combo);
  lay->addWidget(radio);
  grid.setPanel(panel);
  grid.setDataSource(&src);
  grid.resize(300, 600);
  grid.show();
  QList<int> painted;
  QStringList seen;
  grid.OnPaintPanel = [&](ui::DBCtrlGrid&, int row) {
    painted << row;
    seen << combo->currentText() + QString::number(radio->ItemIndex());
  };
  const QImage second = grid.rowPicture(1).toImage();
  EXPECT_EQ(painted, (QList<int>{1, 0}));
  EXPECT_EQ(seen, (QStringList{"row21", "row10"})) << "the record's own values while it is drawn";
  EXPECT_NE(second, grid.rowPicture(2).toImage());
  EXPECT_EQ(combo->currentText(), "row1");
  EXPECT_EQ(radio->ItemIndex(), 0);
  EXPECT_EQ(t->State(), DataSetState::Browse);
}
