// Every path that writes a card goes through the card editor's one save:
// the validation gate first (a refused card is not written), then the
// identification rule (an identified card whose policy changed loses its
// mark). One case per path, through the windows as the user takes it.
#include "ui_Stacion.h"

#include "StacWindowFixture.h"

#include "database/md5hash.h"
#include "../card_new/faulty_disk.h"

#include <QLineEdit>

namespace {

// A mode window that keeps nothing: what the frame switches to from the
// card editor.
class EmptyMode : public TModeWindow {
 public:
  bool HasUnsavedChanges() const override { return false; }
  bool SaveChanges() override { return true; }
  void TypeOfStayChanged(int) override {}
  void SanctionsChanged() override {}
};

struct SavePath {
  const char* name;
  // Runs the path; the answers it asks for are pushed by the path itself.
  std::function<void(TStac*, TOpenForm&, ui::ScriptedAnswers&)> run;
  // Whether the path leaves the card editor open after a save that went
  // through.
  bool staysOpen;
};

class SavePaths : public StacWindowTest, public ::testing::WithParamInterface<SavePath> {};

TEST_P(SavePaths, RefusedCardIsNotWrittenAndAChangedPolicyLosesTheMark) {
  const SavePath& path = GetParam();
  ui::ScriptedAnswers answers;
  TOpenForm::SetModeFactory(TOpenForm::Mode::Census, [](TOpenForm&) { return new EmptyMode; });
  TStac* stac = open();
  ASSERT_TRUE(stac);
  typeOfStay(1);
  // A card of another region, discharged after 01.12.2018, mended to pass
  // the gate and identified by the full digest.
  ASSERT_TRUE(reach(stac, [&] {
    return f("OUT_STAC")->AsDate() >= QDate(2018, 12, 1) && !f("NUMBER")->AsString().trimmed().isEmpty() &&
           data_->Parents.IsEmpty();
  }));
  const double id = cardId();
  data_->Stacion.Edit();
  f("OBL")->SetAsString(QStringLiteral("6900"));
  f("HASH")->SetAsString(MD5String(DigestTextsOf(data_->Stacion).full));
  ASSERT_TRUE(mend()) << mendFindings_.join(u'|').toStdString();
  stac->bSaveClick();
  const QString mark = fileValue(folder_, "STACION.DBF", id, "HASH");
  ASSERT_EQ(mark.size(), 32);
  const QString number = fileValue(folder_, "STACION.DBF", id, "NUMBER");
  const QString diagnosis = f("STAC_DIAG")->AsString();

  // Refused: findings shown, nothing written, the card stays in edit.
  data_->Stacion.Edit();
  f("NUMBER")->SetAsString(QStringLiteral("77700011"));
  f("STAC_DIAG")->SetAsString(QString());
  returnWhenShown();
  path.run(stac, *main_, answers);
  EXPECT_TRUE(shownLines_.contains(S("Не указан диагноз стационара"))) << shownLines_.join(u'|').toStdString();
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "NUMBER"), number);
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "HASH"), mark);
  ASSERT_EQ(Stac, stac);
  EXPECT_EQ(cardId(), id);
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Edit);
  EXPECT_TRUE(stac->form->bSave->isEnabled());

  // Mended: written by the save's rules, the mark gone with the policy.
  shownLines_.clear();
  f("STAC_DIAG")->SetAsString(diagnosis);
  path.run(stac, *main_, answers);
  EXPECT_TRUE(shownLines_.isEmpty()) << shownLines_.join(u'|').toStdString();
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "NUMBER"), QStringLiteral("77700011"));
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "HASH"), QString());
  EXPECT_EQ(Stac != nullptr, path.staysOpen);
  if (Stac) {
    EXPECT_FALSE(Stac->form->bSave->isEnabled());
  }
  TOpenForm::SetModeFactory(TOpenForm::Mode::Census, [](TOpenForm&) { return nullptr; });
}

void yes(ui::ScriptedAnswers& a) { a.push(ui::Yes); }

INSTANTIATE_TEST_SUITE_P(
    EveryPath, SavePaths,
    ::testing::Values(
        SavePath{"button", [](TStac* s, TOpenForm&, ui::ScriptedAnswers&) { s->form->bSave->click(); }, true},
        SavePath{"move", [](TStac* s, TOpenForm&, ui::ScriptedAnswers&) { s->bNextClick(); }, true},
        SavePath{"new card", [](TStac* s, TOpenForm&, ui::ScriptedAnswers&) { s->bInsertClick(); }, true},
        SavePath{"close",
                 [](TStac* s, TOpenForm&, ui::ScriptedAnswers& a) {
                   yes(a);
                   s->close();
                   QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                 },
                 false},
        SavePath{"type of stay",
                 [](TStac*, TOpenForm& m, ui::ScriptedAnswers& a) {
                   yes(a);
                   m.N4->trigger();
                   // Back to the card's own type for the next round.
                   if (m.Edit1->text() == QLatin1String("2")) m.N3->trigger();
                 },
                 true},
        SavePath{"mode",
                 [](TStac*, TOpenForm& m, ui::ScriptedAnswers& a) {
                   yes(a);
                   m.N7Click();
                   QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                 },
                 false},
        SavePath{"re-indexing",
                 [](TStac*, TOpenForm& m, ui::ScriptedAnswers& a) {
                   yes(a);  // the message of the rebuilt indexes takes its default button
                   m.ReindexCardTables();
                 },
                 true},
        SavePath{"main window close",
                 [](TStac*, TOpenForm& m, ui::ScriptedAnswers& a) {
                   yes(a);
                   m.close();
                 },
                 true}),
    [](const ::testing::TestParamInfo<SavePath>& i) {
      std::string n = i.param.name;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

}  // namespace

namespace {

// The card editor on a disk that may refuse writes (the refusal armed by
// the test once the folder is open).
class SaveOnAFullDisk : public StacWindowTest {
 protected:
  void SetUp() override {
    disk_ = std::make_unique<cardtest::FaultyDisk>();
    StacWindowTest::SetUp();
  }
  void TearDown() override {
    StacWindowTest::TearDown();
    disk_.reset();
  }
  std::unique_ptr<cardtest::FaultyDisk> disk_;
};

}  // namespace

// The operation's row cannot be written after the card's was: the user is
// told once, in Russian, naming the file; the card in the files is as it
// was, the edits stay in the window with the save button on, and the
// button saves the card whole once the disk takes writes.
TEST_F(SaveOnAFullDisk, TheButtonTellsOnceAndLeavesTheCardAsItWasUntilTheDiskTakesWrites) {
  using cardtest::FaultyDisk;
  ui::ScriptedAnswers answers;
  TStac* stac = open();
  ASSERT_TRUE(stac);
  typeOfStay(1);
  ASSERT_TRUE(reach(stac, [&] { return !data_->Operat.IsEmpty(); }));
  const double id = cardId();
  const QString family = fileValue(folder_, "STACION.DBF", id, "FAMILY");
  const QString surgeon = fileValue(folder_, "OPERAT.DBF", id, "FIO");
  data_->Stacion.Edit();
  ASSERT_TRUE(mend()) << mendFindings_.join(u'|').toStdString();
  f("FAMILY")->SetAsString(S("Сохраненова"));
  data_->Operat.Edit();
  data_->Operat.FieldByName("FIO")->SetAsString(S("Хирург А"));
  answers.clear();

  FaultyDisk::armAt(QStringLiteral("OPERAT.DBF"));
  stac->form->bSave->click();
  FaultyDisk::disarm();
  ASSERT_EQ(answers.shown().size(), 1u) << answers.texts().join(u'|').toStdString();
  const QString told = answers.texts().join(u'|');
  EXPECT_TRUE(told.contains(S("Карта не сохранена"))) << told.toStdString();
  EXPECT_TRUE(told.contains(QStringLiteral("OPERAT.DBF"))) << told.toStdString();
  EXPECT_TRUE(told.contains(S("сохраните карту еще раз"))) << told.toStdString();
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "FAMILY"), family);
  EXPECT_EQ(fileValue(folder_, "OPERAT.DBF", id, "FIO"), surgeon);
  EXPECT_EQ(data_->Stacion.State(), ds::DataSetState::Edit);
  EXPECT_EQ(f("FAMILY")->AsString(), S("Сохраненова"));
  EXPECT_EQ(data_->Operat.FieldByName("FIO")->AsString(), S("Хирург А"));
  EXPECT_TRUE(stac->form->bSave->isEnabled());

  answers.clear();
  stac->form->bSave->click();
  EXPECT_TRUE(answers.shown().empty()) << answers.texts().join(u'|').toStdString();
  EXPECT_EQ(fileValue(folder_, "STACION.DBF", id, "FAMILY"), S("Сохраненова"));
  EXPECT_EQ(fileValue(folder_, "OPERAT.DBF", id, "FIO"), S("Хирург А"));
  EXPECT_FALSE(stac->form->bSave->isEnabled());
}
