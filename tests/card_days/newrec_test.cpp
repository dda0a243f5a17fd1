// The new-patient document dialog over the card table of a built data
// folder: local or other territory, the passport type for each document
// kind, and the way out through OK and Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/Start.h"
#include "card/new_rec.h"
#include "database/DataModul.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/prompt.h"
#include "tools/fixture/FixtureBuilder.h"
#include "type_text.h"

namespace {

const QString kHome = QStringLiteral(HARVEL_HOME_TERRITORY);

class NewRecDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    data.ShowMessage = [](const QString&) {};
    OpenDataFolder(data, dir.path());
    dialog = std::make_unique<TNewRec>(data);
    data.Stacion.First();
  }
  void TearDown() override {
    dialog.reset();
    if (data.Stacion.State() != ds::DataSetState::Browse) data.Stacion.Cancel();
  }

  ds::Field* f(const char* name) { return data.Stacion.FieldByName(QString::fromLatin1(name)); }
  // The card put into editing with a document kind and a territory.
  void card(int kind, const QString& territory) {
    data.Stacion.Edit();
    f("POL_OBL")->SetAsString(territory);
    f("DOKUMENT")->SetAsInteger(kind);
  }
  void show() {
    dialog->show();
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  }
  bool pickerShown() const { return !dialog->DBLookupComboBox1->isHidden() && !dialog->Label4->isHidden(); }

  QTemporaryDir dir;
  TData data;
  std::unique_ptr<TNewRec> dialog;
};

TEST_F(NewRecDialog, TerritoryChoosesLocalOrOther) {
  struct Case {
    QString territory;
    int item;
  } cases[] = {{"", 0}, {"    ", 0}, {kHome, 0}, {"4500", 1}};
  for (const Case& c : cases) {
    card(2, c.territory);
    show();
    EXPECT_EQ(dialog->rgIngItemIndex(), c.item) << c.territory.toStdString();
    dialog->hide();
    data.Stacion.Cancel();
  }
}

TEST_F(NewRecDialog, PassportTypePickerMovesTheDocumentEdits) {
  card(1, "4500");
  show();
  EXPECT_TRUE(pickerShown());
  // The series and number stand below the picker ...
  auto top = [this](QWidget* w) { return w->mapTo(dialog.get(), QPoint(0, 0)).y(); };
  const int pickerTop = top(dialog->DBLookupComboBox1);
  EXPECT_GT(top(dialog->DBEdit13), pickerTop);
  EXPECT_GT(top(dialog->DBEdit14), top(dialog->DBEdit13));
  const int shownHeight = dialog->height();
  // ... "Местный" hides the picker, and they move up into its place.
  QTest::mouseClick(dialog->findChild<QRadioButton*>("rgIngLocal"), Qt::LeftButton, {}, QPoint(8, 10));
  QApplication::processEvents();
  EXPECT_EQ(dialog->rgIngItemIndex(), 0);
  EXPECT_FALSE(pickerShown());
  EXPECT_EQ(top(dialog->DBEdit13), pickerTop);
  EXPECT_GT(top(dialog->DBEdit14), top(dialog->DBEdit13));
  EXPECT_LT(dialog->height(), shownHeight);
  QTest::mouseClick(dialog->findChild<QRadioButton*>("rgIngOther"), Qt::LeftButton, {}, QPoint(8, 10));
  EXPECT_TRUE(pickerShown());
  // The picker offers the passport types of the register only.
  EXPECT_EQ(dialog->DBLookupComboBox1->count(), 8);
  EXPECT_EQ(dialog->DBLookupComboBox9->count(), data.lst_doc.RecordCount());
}

TEST_F(NewRecDialog, EachDocumentKind) {
  // For each kind: local and other territory; -1: F_DOCS stays as it was.
  struct Case {
    int kind;
    int local;
    int other;
    bool pickerForOther;
  } cases[] = {
      {0, 0, 0, false},    {1, -1, -1, true},   {2, -1, -1, false},  {3, -1, -1, true},
      {4, 0, 0, false},    {5, 18, 18, false},  {6, 3, 3, false},    {7, 4, 4, false},
      {8, 5, 5, false},    {9, 7, 7, false},    {10, 10, 10, false}, {11, 11, 11, false},
      {12, 12, 12, false}, {13, 13, 13, false}, {14, 17, 17, false}, {15, -1, -1, false},
  };
  show();
  for (const Case& c : cases) {
    for (int item : {0, 1}) {
      dialog->setRgIngItemIndex(item);
      data.Stacion.Edit();
      f("F_DOCS")->SetAsInteger(42);
      f("DOKUMENT")->SetAsInteger(c.kind);  // the change itself updates the dialog
      const int expected = item == 0 ? c.local : c.other;
      EXPECT_EQ(f("F_DOCS")->AsInteger(), expected == -1 ? 42 : expected)
          << "kind " << c.kind << " item " << item;
      EXPECT_EQ(pickerShown(), item == 1 && c.pickerForOther) << "kind " << c.kind << " item " << item;
      QApplication::processEvents();
      // The series follows the document kind directly unless the picker stands between.
      const int kindTop = dialog->DBLookupComboBox9->mapTo(dialog.get(), QPoint(0, 0)).y();
      const int seriesTop = dialog->DBEdit13->mapTo(dialog.get(), QPoint(0, 0)).y();
      EXPECT_EQ(seriesTop > kindTop + 2 * dialog->DBLookupComboBox9->height(), pickerShown()) << "kind " << c.kind;
      data.Stacion.Cancel();
    }
  }
}

TEST_F(NewRecDialog, NothingSetWithoutUnpostedChanges) {
  const qint64 before = f("F_DOCS")->AsInteger();
  data.Stacion.Edit();
  ASSERT_FALSE(data.Stacion.Modified());
  dialog->UpdateDocumentFields();
  EXPECT_EQ(f("F_DOCS")->AsInteger(), before);
  data.Stacion.Cancel();
  dialog->UpdateDocumentFields();  // browsing: nothing either
  EXPECT_EQ(f("F_DOCS")->AsInteger(), before);
}

TEST_F(NewRecDialog, KindChangedOnTheCardUsesTheLastChoice) {
  // The dialog was last shown for a patient from another territory.
  card(2, "4500");
  show();
  dialog->hide();
  data.Stacion.Post();
  data.Stacion.Edit();
  f("F_DOCS")->SetAsInteger(42);
  f("DOKUMENT")->SetAsInteger(3);  // wanted: the user picks the type
  EXPECT_EQ(f("F_DOCS")->AsInteger(), 42);
  f("DOKUMENT")->SetAsInteger(14);
  EXPECT_EQ(f("F_DOCS")->AsInteger(), 17);
  data.Stacion.Cancel();
  // Without the dialog nothing follows the kind.
  dialog.reset();
  data.Stacion.Edit();
  f("F_DOCS")->SetAsInteger(42);
  f("DOKUMENT")->SetAsInteger(6);
  EXPECT_EQ(f("F_DOCS")->AsInteger(), 42);
}

TEST_F(NewRecDialog, OkHandsTheTypedTextToTheCard) {
  card(14, kHome);
  show();
  dialog->DBEdit2->setFocus();
  dialog->DBEdit1->setFocus();
  EXPECT_EQ(TOpenForm::lastLayoutRequest(), QString::fromLatin1(TOpenForm::kLayoutRussian));
  dialog->DBEdit1->selectAll();
  typeText(dialog->DBEdit1, QString::fromUtf8("аб"));
  EXPECT_EQ(dialog->DBEdit1->text(), QString::fromUtf8("АБ"));
  dialog->DBEdit14->setFocus();
  dialog->DBEdit14->selectAll();
  QTest::keyClicks(dialog->DBEdit14, "12x45");
  // The number still has the focus when OK is pressed.
  QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(f("SERIA")->AsString(), QString::fromUtf8("АБ"));
  EXPECT_EQ(f("d_nomber")->AsString(), "12X45");
}

TEST_F(NewRecDialog, CancelCloses) {
  card(14, kHome);
  show();
  dialog->DBEdit2->setFocus();
  dialog->DBEdit2->selectAll();
  QTest::keyClicks(dialog->DBEdit2, "777");
  QTest::mouseClick(dialog->CancelBtn, Qt::LeftButton);
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_FALSE(dialog->isVisible());
  // The caller drops the new card or its edits.
  data.Stacion.Cancel();
  EXPECT_NE(f("NUMBER")->AsString(), "777");
}

TEST_F(NewRecDialog, OkStaysOpenOnARefusedDate) {
  card(14, kHome);
  show();
  dialog->DBDateTimeEditEh1->setFocus();
  dialog->DBDateTimeEditEh1->home(false);
  QTest::keyClicks(dialog->DBDateTimeEditEh1, "31022024");
  ASSERT_EQ(dialog->DBDateTimeEditEh1->text(), "31.02.2024");
  ui::ScriptedAnswers answers;
  QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
  EXPECT_EQ(answers.shown().size(), 1u) << answers.texts().join(" / ").toStdString();
  EXPECT_TRUE(dialog->isVisible());
  // A valid date closes it.
  dialog->DBDateTimeEditEh1->home(false);
  QTest::keyClicks(dialog->DBDateTimeEditEh1, "28022024");
  QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(f("DATE_N")->AsDate(), QDate(2024, 2, 28));
}

}  // namespace

namespace {

// Pictures of the dialog for a person to look at (set HARVEL_SCREENSHOT_DIR;
// run under Xvfb with QT_QPA_PLATFORM=xcb to see it with a window manager).
TEST_F(NewRecDialog, Pictures) {
  const QString out = qEnvironmentVariable("HARVEL_SCREENSHOT_DIR");
  if (out.isEmpty()) GTEST_SKIP() << "HARVEL_SCREENSHOT_DIR not set";
  card(14, kHome);
  show();
  dialog->grab().save(out + QStringLiteral("/newrec_local.png"));
  QTest::qWait(1500);
  data.Stacion.Cancel();
  dialog->hide();
  card(1, "4500");
  dialog->setWindowTitle(QStringLiteral("Изменить данные документа ..."));
  show();
  dialog->grab().save(out + QStringLiteral("/newrec_other.png"));
  QTest::qWait(1500);
}

}  // namespace
