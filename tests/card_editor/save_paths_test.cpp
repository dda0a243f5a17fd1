// Every path that writes a card goes through the card editor's one save:
// the validation gate first (a refused card is not written), then the
// identification rule (an identified card whose policy changed loses its
// mark). One case per path, through the windows as the user takes it.
#include "ui_Stacion.h"

#include "StacWindowFixture.h"

#include "database/md5hash.h"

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
  if (Stac) EXPECT_FALSE(Stac->form->bSave->isEnabled());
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
