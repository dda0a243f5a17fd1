// Bound controls: show, edit, validate, reject; choices write through the field.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "platform/dataset/memtable.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/dbnavigator.h"
#include "platform/widgets/prompt.h"
#include "type_text.h"

using namespace ds;

namespace {

// Record 1 is Иванов, born 2000-06-15, POL 1. Record 2 is Петрова with an empty DR and POL 2. PROF
// is unset in both, and the table is left on record 1.
std::unique_ptr<MemTable> cards() {
  auto t = std::make_unique<MemTable>("Cards");
  t->AddFieldDef("ID", FieldType::Integer);
  t->AddFieldDef("FAMILY", FieldType::String, 10);
  t->AddFieldDef("DR", FieldType::Date);
  t->AddFieldDef("POL", FieldType::Smallint);
  t->AddFieldDef("PROF", FieldType::String, 1);
  t->Open();
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  t->FieldByName("FAMILY")->SetAsString("Иванов");
  t->FieldByName("DR")->SetAsDate(QDate(2000, 6, 15));
  t->FieldByName("POL")->SetAsInteger(1);
  t->Post();
  t->Append();
  t->FieldByName("ID")->SetAsInteger(2);
  t->FieldByName("FAMILY")->SetAsString("Петрова");
  t->FieldByName("POL")->SetAsInteger(2);
  t->Post();
  t->First();
  return t;
}

}  // namespace

TEST(DBEditTest, ShowsEditsValidatesAndRejects) {
  auto t = cards();
  DataSource src(t.get());
  QWidget form;
  auto* family = new ui::DBEdit(&form);
  auto* id = new ui::DBEdit(&form);
  family->setDataSource(&src);
  family->setDataField("FAMILY");
  id->setDataSource(&src);
  id->setDataField("ID");
  form.show();
  EXPECT_EQ(family->text(), "Иванов");
  // The edit takes its maxLength from the FAMILY field's size of 10.
  EXPECT_EQ(family->maxLength(), 10);

  t->Next();
  EXPECT_EQ(family->text(), "Петрова") << "the edit follows the record";

  // Typing puts the dataset into edit state; leaving writes the text.
  family->setFocus();
  family->selectAll();
  // selectAll first, so the typed text replaces the old value.
  typeText(family, "Орлова");
  // The first keystroke puts the dataset into Edit.
  EXPECT_EQ(t->State(), DataSetState::Edit);
  EXPECT_EQ(t->FieldByName("FAMILY")->AsString(), "Петрова") << "nothing written while typing";
  // UpdateRecord copies the edit's text into the field and returns true when that succeeds.
  ASSERT_TRUE(family->UpdateRecord());
  EXPECT_EQ(t->FieldByName("FAMILY")->AsString(), "Орлова");

  // A rule that refuses: silent abort, the field keeps its value, the text stays as typed.
  t->FieldByName("FAMILY")->OnValidate = [](Field& f) {
    if (f.AsString().startsWith("X")) Abort();
  };
  ui::ScriptedAnswers answers;
  family->selectAll();
  typeText(family, "Xyz");
  EXPECT_FALSE(family->UpdateRecord());
  EXPECT_EQ(t->FieldByName("FAMILY")->AsString(), "Орлова");
  EXPECT_EQ(family->text(), "Xyz");
  EXPECT_TRUE(answers.shown().empty()) << "an abort shows nothing";

  // A text that is not a number: the standard error box.
  id->setFocus();
  id->selectAll();
  typeText(id, "1x");
  // A non-integer text is refused with an error box (Error icon) that quotes it, and ID keeps 2.
  EXPECT_FALSE(id->UpdateRecord());
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].icon, ui::Icon::Error);
  EXPECT_TRUE(answers.shown()[0].text.contains("«1x» не является правильным целым числом"))
      << answers.texts().join('|').toStdString();
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);

  // Esc puts the field back; a data change shows the field again.
  QTest::keyClick(id, Qt::Key_Escape);
  EXPECT_EQ(id->text(), "2");
  // Орлова was written only in Edit state and never posted, so Cancel restores Петрова and the
  // edit shows it again.
  t->Cancel();
  EXPECT_EQ(family->text(), "Петрова");
}

TEST(DBEditTest, ReadOnlyFieldSwallowsKeysAndDateMaskAllowsEmpty) {
  auto t = cards();
  DataSource src(t.get());
  QWidget form;
  auto* id = new ui::DBEdit(&form);
  id->setDataSource(&src);
  id->setDataField("ID");
  auto* dr = new ui::DBDateEdit(&form);
  dr->setDataSource(&src);
  dr->setDataField("DR");
  form.show();
  // Made read-only after binding; keys typed into the edit are then swallowed, and the dataset
  // never leaves Browse.
  t->FieldByName("ID")->ReadOnly = true;
  id->setFocus();
  typeText(id, "9");
  EXPECT_EQ(t->State(), DataSetState::Browse);

  // The date is shown as dd.MM.yyyy.
  EXPECT_EQ(dr->text(), "15.06.2000");
  dr->setFocus();
  dr->selectAll();
  // Deleting the whole selection empties the mask, and UpdateRecord then stores a null date.
  QTest::keyClick(dr, Qt::Key_Delete);
  ASSERT_TRUE(dr->UpdateRecord());
  EXPECT_TRUE(t->FieldByName("DR")->IsNull()) << "an emptied date edit stores an empty date";
  dr->selectAll();
  // Only digits are typed and the mask supplies the dots: 01022003 reads as day 01, month 02, year
  // 2003.
  typeText(dr, "01022003");
  ASSERT_TRUE(dr->UpdateRecord());
  EXPECT_EQ(t->FieldByName("DR")->AsDate(), QDate(2003, 2, 1));
}

TEST(DBChoiceTest, ValueListCheckBoxRadioAndLookup) {
  auto t = cards();
  DataSource src(t.get());
  MemTable sexes("Sexes");
  sexes.AddFieldDef("KOD", FieldType::Integer);
  sexes.AddFieldDef("NAME", FieldType::String, 10);
  sexes.Open();
  for (auto [k, n] : std::vector<std::pair<int, QString>>{{1, "Мужской"}, {2, "Женский"}}) {
    sexes.Append();
    sexes.FieldByName("KOD")->SetAsInteger(k);
    sexes.FieldByName("NAME")->SetAsString(n);
    sexes.Post();
  }
  DataSource sexSrc(&sexes);

  ui::DBComboBox combo;
  combo.setDataSource(&src);
  combo.setDataField("POL");
  combo.setItems({"Мужской", "Женский"}, {"1", "2"});
  // Items pair labels with values; POL 1 matches value "1" at index 0.
  EXPECT_EQ(combo.currentIndex(), 0);
  t->Next();
  // On record 2, POL 2 selects index 1.
  EXPECT_EQ(combo.currentIndex(), 1);
  // activated(0) stands for the user picking item 0: "1" is written to POL and the dataset enters
  // Edit.
  emit combo.activated(0);
  EXPECT_EQ(t->State(), DataSetState::Edit);
  EXPECT_EQ(t->FieldByName("POL")->AsInteger(), 1);

  ui::DBCheckBox check;
  check.setDataSource(&src);
  check.setDataField("PROF");
  check.ValueChecked = "1";
  check.ValueUnchecked = "0";
  // Checking the box writes ValueChecked, "1", into PROF.
  check.click();
  EXPECT_EQ(t->FieldByName("PROF")->AsString(), "1");

  ui::DBRadioGroup radio;
  radio.setDataSource(&src);
  radio.setDataField("POL");
  radio.setItems({"Мужской", "Женский"}, {"1", "2"});
  // Record 2 now holds POL 1 from the combo above, so the first radio button is selected.
  EXPECT_EQ(radio.ItemIndex(), 0);
  t->FieldByName("POL")->OnValidate = [](Field& f) {
    if (f.AsInteger() == 2) throw EDatabaseError("Выход за границы допустимых значений");
  };
  ui::ScriptedAnswers answers;
  // Picking value 2 raises the validator's error: it is shown with a full stop, POL stays 1, and
  // the group redisplays index 0.
  radio.findChildren<QAbstractButton*>()[1]->click();
  EXPECT_EQ(t->FieldByName("POL")->AsInteger(), 1) << "refused";
  EXPECT_EQ(radio.ItemIndex(), 0) << "the control shows the field again";
  EXPECT_EQ(answers.texts(), QStringList{"Выход за границы допустимых значений."});
  // The validator is removed so the lookup below can write 2.
  t->FieldByName("POL")->OnValidate = nullptr;

  ui::DBLookupComboBox lookup;
  lookup.setDataSource(&src);
  lookup.setDataField("POL");
  lookup.setListSource(&sexSrc);
  lookup.setKeyField("KOD");
  lookup.setListField("NAME");
  ASSERT_EQ(lookup.count(), 2);
  // The lookup shows the NAME of the sexes row whose KOD equals POL 1.
  EXPECT_EQ(lookup.currentText(), "Мужской");
  // activated(1) writes the KOD of the second list row, 2.
  emit lookup.activated(1);
  EXPECT_EQ(t->FieldByName("POL")->AsInteger(), 2);
  t->Post();
  t->First();
  // After Post and First the control shows record 1's POL 1 again.
  EXPECT_EQ(lookup.currentText(), "Мужской");
}

TEST(DBChoiceTest, ComboEventsOnEnterExitAndCloseUp) {
  ui::ScriptedAnswers answers;
  QWidget form;
  auto* combo = new ui::DBLookupComboBox(&form);
  auto* other = new QLineEdit(&form);
  QStringList log;
  combo->OnEnter = [&](ui::DBLookupComboBox&) { log << "enter"; };
  combo->OnExit = [&](ui::DBLookupComboBox&) { log << "exit"; };
  combo->OnDropDown = [&](ui::DBLookupComboBox&) { log << "dropdown"; };
  combo->OnCloseUp = [&](ui::DBLookupComboBox&) { throw EDatabaseError("фильтр"); };
  form.show();
  QApplication::setActiveWindow(&form);
  other->setFocus();
  // Clears anything logged while focus was being set up, so only the steps below are counted.
  log.clear();
  combo->setFocus(Qt::TabFocusReason);
  combo->addItem("Хирургическое");  // an empty list does not open
  // The enter has already run, because of the Tab focus reason. Showing the popup runs OnDropDown,
  // and hiding it makes the close-up due.
  combo->showPopup();
  combo->hidePopup();
  // The close-up has not run yet, so its error is not shown at this point.
  EXPECT_TRUE(answers.texts().isEmpty()) << "the close-up runs once the choice is written";
  other->setFocus();
  // After leaving the control and processing events, the exit is logged and the close-up's error
  // reaches the box. The close-up logs nothing because it throws.
  QApplication::processEvents();
  EXPECT_EQ(log, (QStringList{"enter", "dropdown", "exit"}));
  EXPECT_EQ(answers.texts(), QStringList{"фильтр."}) << "an error of a handler reaches the error box";
}

TEST(DBEditTest, MaskWithoutLiteralsStoresTheTypedCharacters) {
  auto t = cards();
  DataSource src(t.get());
  QWidget form;
  auto* edit = new ui::DBEdit(&form);
  // Set before binding; save-literals 0 means the dash is shown but not stored.
  t->FieldByName("FAMILY")->EditMask = "000-000;0;_";
  edit->setDataSource(&src);
  edit->setDataField("FAMILY");
  form.show();
  edit->setFocus();
  edit->selectAll();
  typeText(edit, "123456");
  EXPECT_EQ(edit->displayText(), "123-456");
  ASSERT_TRUE(edit->UpdateRecord());
  EXPECT_EQ(t->FieldByName("FAMILY")->AsString(), "123456");
}

TEST(DBNavigatorTest, ButtonsFollowTheDatasetAndDeleteAsks) {
  auto t = cards();
  DataSource src(t.get());
  ui::DBNavigator nav;
  nav.setDataSource(&src);
  using N = ui::DBNavigator;
  // On the first record in Browse, First is disabled, Next enabled and Post disabled.
  EXPECT_FALSE(nav.button(N::First)->isEnabled());
  EXPECT_TRUE(nav.button(N::Next)->isEnabled());
  EXPECT_FALSE(nav.button(N::Post)->isEnabled());
  nav.click(N::Last);
  EXPECT_FALSE(nav.button(N::Next)->isEnabled());
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);
  nav.click(N::Edit);
  EXPECT_TRUE(nav.button(N::Post)->isEnabled());
  // In Edit state Post is enabled and Insert disabled.
  EXPECT_FALSE(nav.button(N::Insert)->isEnabled());
  nav.click(N::Cancel);
  // The first Delete is answered Cancel and the second Ok.
  ui::ScriptedAnswers answers({ui::Cancel, ui::Ok});
  nav.click(N::Delete);
  EXPECT_EQ(t->RecordCount(), 2) << "answered Cancel";
  EXPECT_EQ(answers.texts().value(0), "Удалить запись?");
  nav.click(N::Delete);
  // The Ok deletes the current record, ID 2, leaving one record.
  EXPECT_EQ(t->RecordCount(), 1);

  ui::DBComboEdit pick;
  pick.setDataSource(&src);
  pick.setDataField("FAMILY");
  int picks = 0;
  pick.OnButtonClick = [&](ui::DBComboEdit&) { ++picks; };
  // Triggering the picker action runs OnButtonClick once.
  pick.pickerAction()->trigger();
  EXPECT_EQ(picks, 1);
  // The only record left is Иванов, and the edit shows it.
  EXPECT_EQ(pick.text(), "Иванов");
}

// An editable combo shows a value its list does not hold, writes what is
// typed at each change and reports it, and follows the record.
TEST(DBChoiceTest, EditableComboTypesValuesOutsideItsList) {
  auto t = cards();
  DataSource src(t.get());
  QWidget form;
  auto* combo = new ui::DBComboBox(&form);
  combo->setEditable(true);
  combo->setDataSource(&src);
  combo->setDataField("FAMILY");
  combo->setItems({"Сидоров", "Иванов"});
  // Иванов is in the list at index 1.
  EXPECT_EQ(combo->currentText(), "Иванов");
  EXPECT_EQ(combo->currentIndex(), 1);
  t->Next();
  // A value the list lacks is still shown, and showing it does not put the dataset into Edit.
  EXPECT_EQ(combo->currentText(), "Петрова") << "not in the list, still shown";
  EXPECT_EQ(t->State(), DataSetState::Browse);
  int changes = 0;
  combo->OnChange = [&](ui::DBComboBox& c) {
    ++changes;
    EXPECT_EQ(c.currentText(), t->FieldByName("FAMILY")->AsString());
  };
  form.show();
  combo->setFocus();
  combo->lineEdit()->selectAll();
  // Each keystroke writes the text at once ("L", then "Li"), so OnChange runs twice and sees the
  // field already equal to the text.
  QTest::keyClicks(combo->lineEdit(), "Li");
  EXPECT_EQ(t->State(), DataSetState::Edit);
  EXPECT_EQ(t->FieldByName("FAMILY")->AsString(), "Li");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(combo->lineEdit()->cursorPosition(), 2) << "the caret stays where the user types";
  t->Cancel();
  // Cancel restores Петрова; showing it does not fire OnChange.
  EXPECT_EQ(combo->currentText(), "Петрова");
  EXPECT_EQ(changes, 2) << "showing the record is no change";
}

// Two edits whose exits both take the focus back: the second was never
// entered, so only the first one's exit runs, once, and keeps the focus.
TEST(DBEditTest, ExitOfAControlNeverEnteredDoesNotRun) {
  auto t = cards();
  DataSource src(t.get());
  QWidget form;
  auto* first = new ui::DBEdit(&form);
  auto* second = new ui::DBEdit(&form);
  // Both edits show the same field, so only their focus handling differs.
  for (ui::DBEdit* e : {first, second}) {
    e->setDataSource(&src);
    e->setDataField("FAMILY");
  }
  int exits = 0;
  first->OnExit = [&](ui::DBEdit& e) {
    ++exits;
    e.setFocus();
  };
  second->OnExit = [&](ui::DBEdit& e) {
    ++exits;
    e.setFocus();
  };
  form.show();
  QApplication::setActiveWindow(&form);
  first->setFocus();
  // Leaving first runs its exit, which takes the focus back. Second was never entered, so its exit
  // does not run and exits stays 1.
  second->setFocus();
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(first->hasFocus());
}
