// The demo form over a fixture table: the pieces working together.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include "demo_form.h"
#include "platform/widgets/prompt.h"
#include "type_text.h"

TEST(DemoFormTest, EditsNavigatesRefusesAndPostsToTheFile) {
  QTemporaryDir dir;
  DemoForm::makeFixture(dir.path());
  DemoForm form(dir.path());
  form.resize(600, 450);
  form.show();
  QApplication::setActiveWindow(&form);
  ui::ScriptedAnswers answers;

  EXPECT_EQ(form.family->text(), "Иванов");
  EXPECT_EQ(form.birth->text(), "10.01.1980");
  EXPECT_EQ(form.sex->ItemIndex(), 0);
  EXPECT_FALSE(form.first->isEnabled());
  EXPECT_EQ(form.status->Caption(), "Дата рождения: 10.01.1980");

  // Type a surname, Enter moves on (and writes it), a bad date is refused.
  form.family->setFocus();
  form.family->selectAll();
  typeText(form.family, "Иванова");
  QTest::keyClick(form.family, Qt::Key_Return);
  EXPECT_TRUE(form.birth->hasFocus());
  EXPECT_EQ(form.cards.FieldByName("FAMILY")->AsString(), "Иванова");
  form.birth->selectAll();
  typeText(form.birth, "01011800");
  QTest::keyClick(form.birth, Qt::Key_Return);
  EXPECT_TRUE(form.birth->hasFocus()) << "a refused date keeps the focus";
  EXPECT_EQ(answers.texts(), QStringList{"!! НЕВЕРНО ВВЕДЕНА ДАТА !!"});
  EXPECT_EQ(form.cards.FieldByName("DR")->AsDate(), QDate(1980, 1, 10));
  QTest::keyClick(form.birth, Qt::Key_Escape);

  // Next posts and flushes; the grid follows.
  form.next->click();
  EXPECT_EQ(form.cards.State(), ds::DataSetState::Browse);
  EXPECT_EQ(form.family->text(), "Петрова");
  EXPECT_EQ(form.grid->currentIndex().row(), 1);
  EXPECT_EQ(form.sex->ItemIndex(), 1);

  // A new card without a surname is refused by the form's rule.
  form.insert->click();
  EXPECT_EQ(form.cards.State(), ds::DataSetState::Insert);
  EXPECT_EQ(form.sex->ItemIndex(), 0) << "new-record defaults are shown";
  form.save->click();
  EXPECT_EQ(answers.texts().last(), "Не указана фамилия!");
  EXPECT_EQ(form.cards.State(), ds::DataSetState::Insert);
  form.cards.Cancel();

  // Another dataset on the file sees the post.
  ds::Table check("Check");
  check.DatabaseName = dir.path();
  check.TableName = "CARDS.DBF";
  check.Open();
  EXPECT_EQ(check.FieldByName("FAMILY")->AsString(), "Иванова");
  EXPECT_EQ(check.RecordCount(), 3);
}
