// The results window offscreen: findings listed and shown modally, its two
// buttons and what each does to the card that was checked (and to no other),
// and the card editor's gate that fills it.
#include "common/Kontrol.h"
#include "card/Stacion.h"
#include "kontrol_fixture.h"

#include "platform/widgets/prompt.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

class KontrWindow : public KontrolFixture {
 public:
  void SetUp() override {
    KontrolFixture::SetUp();
    window = std::make_unique<Tkontr>(data);
    ASSERT_EQ(kontr, window.get());
  }
  void TearDown() override { window.reset(); }

  // Presses a button of the window once it is on screen; what the list held
  // then is kept.
  void pressWhenShown(QPushButton* Tkontr::*button) {
    QTimer::singleShot(0, [this, button] {
      shownLines = window->Lines();
      shownModal = window->isModal() && window->isVisible();
      (window.get()->*button)->click();
    });
  }
  // Rows of a card table whose ID is id, read from the file.
  int rowsWithId(const char* table, double id) {
    ds::Query q;
    q.DatabaseName = dir.path();
    q.SetSQL(QStringLiteral("select count(*) as n from %1 where id=:id").arg(QString::fromLatin1(table)));
    q.ParamByName("id")->SetValue(id);
    q.Open();
    return int(q.FieldByName("n")->AsInteger());
  }

  std::unique_ptr<Tkontr> window;
  QStringList shownLines;
  bool shownModal = false;
};

TEST_F(KontrWindow, TheWindowAsDesigned) {
  EXPECT_EQ(window->windowTitle(), S("Результаты контроля"));
  EXPECT_EQ(window->Button1->text(), S("Вернуться к редактированию"));
  EXPECT_EQ(window->Button2->text(), S("Не сохранять внесенные изменения"));
  EXPECT_TRUE(window->ResKontrol->isReadOnly());
  EXPECT_EQ(window->ResKontrol->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(window->ResKontrol->accessibleName().isEmpty());
}

TEST_F(KontrWindow, NoFindingsNothingShown) {
  EXPECT_TRUE(window->ShowFindings({}, CurrentCheckedCard(data)));
  EXPECT_FALSE(window->isVisible());
}

// Back to editing: the card keeps its edits.
TEST_F(KontrWindow, BackToEditing) {
  cleanCard();
  f("FAMILY")->SetAsString(S("Правкин"));
  pressWhenShown(&Tkontr::Button1);
  EXPECT_FALSE(window->ShowFindings({S("первая"), S("вторая")}, CurrentCheckedCard(data)));
  EXPECT_TRUE(shownModal);
  EXPECT_EQ(shownLines, (QStringList{S("первая"), S("вторая")}));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(data.Stacion.State(), ds::DataSetState::Edit);
  EXPECT_EQ(f("FAMILY")->AsString(), S("Правкин"));
  data.Stacion.Cancel();
}

// Not saving an edited card cancels its pending edits; nothing is deleted.
TEST_F(KontrWindow, DiscardEditsOfAStoredCard) {
  cleanCard();
  const double id = f("ID")->AsFloat();
  const int operations = rowsWithId("operat", id), stages = rowsWithId("mtl", id);
  const QString family = [&] {
    data.Stacion.Cancel();
    return f("FAMILY")->AsString();
  }();
  data.Stacion.Edit();
  f("FAMILY")->SetAsString(S("Правкин"));
  pressWhenShown(&Tkontr::Button2);
  window->ShowFindings({S("Не указан исход лечения")}, CurrentCheckedCard(data));
  EXPECT_EQ(data.Stacion.State(), ds::DataSetState::Browse);
  EXPECT_EQ(f("ID")->AsFloat(), id);
  EXPECT_EQ(f("FAMILY")->AsString(), family);
  EXPECT_EQ(rowsWithId("stacion", id), 1);
  EXPECT_EQ(rowsWithId("operat", id), operations);
  EXPECT_EQ(rowsWithId("mtl", id), stages);
}

// Not saving a new card drops it and every row already stored under its
// number (operations, death data, representative); every other card stays.
TEST_F(KontrWindow, DiscardANewCard) {
  const int cards = data.Stacion.RecordCount();
  data.Stacion.Append();
  f("ID")->SetAsInteger(9200);
  f("FAMILY")->SetAsString(S("Новиков"));
  data.Operat.Append();
  data.Operat.FieldByName("OPERATION")->SetAsString("12");
  data.Operat.Post();
  data.Death.Append();
  data.Death.Post();
  data.Parents.Append();
  data.Parents.FieldByName("FAMILY")->SetAsString(S("Новикова"));
  data.Parents.Post();
  data.Operat.Append();  // a pending operation row: cancelled, never stored
  data.Operat.FieldByName("OPERATION")->SetAsString("13");
  ASSERT_EQ(rowsWithId("operat", 9200), 1);
  ASSERT_EQ(rowsWithId("death", 9200), 1);

  pressWhenShown(&Tkontr::Button2);
  window->ShowFindings({S("Не указан диагноз стационара")}, CurrentCheckedCard(data));
  EXPECT_EQ(data.Stacion.State(), ds::DataSetState::Browse);
  EXPECT_EQ(data.Operat.State(), ds::DataSetState::Browse);
  EXPECT_EQ(data.Stacion.RecordCount(), cards);
  EXPECT_EQ(rowsWithId("stacion", 9200), 0);
  EXPECT_EQ(rowsWithId("operat", 9200), 0);
  EXPECT_EQ(rowsWithId("death", 9200), 0);
  EXPECT_EQ(rowsWithId("parents", 9200), 0);
}

// A new card checked before it got its number: its edits go, nothing is
// deleted.
TEST_F(KontrWindow, DiscardANewCardWithoutNumber) {
  const int cards = data.Stacion.RecordCount();
  data.Stacion.Append();
  f("FAMILY")->SetAsString(S("Безномеров"));
  const CheckedCard card = CurrentCheckedCard(data);
  ASSERT_TRUE(card.valid());
  pressWhenShown(&Tkontr::Button2);
  window->ShowFindings({S("Не указана фамилия")}, card);
  EXPECT_EQ(data.Stacion.State(), ds::DataSetState::Browse);
  EXPECT_EQ(data.Stacion.RecordCount(), cards);
  // A stored card is never taken for the unnumbered one.
  data.Stacion.Edit();
  EXPECT_FALSE(DiscardCardEdits(data, card));
  EXPECT_EQ(data.Stacion.State(), ds::DataSetState::Edit);
  data.Stacion.Cancel();
}

// The button acts on the card that was checked only: a list shown for
// another card, or for none (an import's findings), leaves the current card
// and the files alone.
TEST_F(KontrWindow, NeverActsOnAnotherCard) {
  data.Stacion.Append();
  f("ID")->SetAsInteger(9300);
  data.Operat.Append();
  data.Operat.Post();
  const CheckedCard other{true, QVariant(1.0), true};
  for (const CheckedCard& card : {other, CheckedCard{}}) {
    pressWhenShown(&Tkontr::Button2);
    window->ShowFindings({S("строка")}, card);
    EXPECT_EQ(data.Stacion.State(), ds::DataSetState::Insert);
    EXPECT_EQ(rowsWithId("operat", 9300), 1);
    EXPECT_EQ(rowsWithId("stacion", 1), 1);
  }
  data.Stacion.Cancel();
}

// The editor's gate: findings in the window and false; a clean card passes,
// and the check on demand says so.
TEST_F(KontrWindow, CardEditorGate) {
  TStac stac(data);
  cleanCard();
  ui::ScriptedAnswers answers;
  EXPECT_TRUE(stac.KontrolRec(0));
  EXPECT_TRUE(answers.shown().empty());
  stac.bControlClick();
  ASSERT_EQ(answers.texts(), QStringList{S("В текущей записи критических ошибок не найдено")});

  f("RES_LECEN")->SetAsInteger(0);
  f("ISHOD_LECE")->SetAsInteger(0);
  pressWhenShown(&Tkontr::Button1);
  EXPECT_FALSE(stac.KontrolRec(0));
  EXPECT_EQ(shownLines, (QStringList{S("Не указан результат лечения"), S("Не указан исход лечения")}));
  EXPECT_EQ(data.Stacion.State(), ds::DataSetState::Edit);

  // The out-of-region report: a header, an empty line, the findings; the
  // card table stays as it was on disk.
  const QByteArray stored = bytesOf(file("STACION.DBF"));
  f("RES_LECEN")->SetAsInteger(1);
  f("ISHOD_LECE")->SetAsInteger(1);
  f("POL_OBL")->SetAsString("6900");
  f("F_STREET")->SetAsInteger(0);
  shownLines.clear();
  pressWhenShown(&Tkontr::Button1);
  stac.btIngorClick();
  ASSERT_GE(shownLines.size(), 3);
  EXPECT_EQ(shownLines[0], S("Обнаружены ошибки заполнения иногородних больных:"));
  EXPECT_EQ(shownLines[1], QString());
  EXPECT_EQ(shownLines[2], S("У иногороднего больного не указан тип улицы"));
  pressWhenShown(&Tkontr::Button1);
  EXPECT_FALSE(stac.KontrolRec(0));
  EXPECT_EQ(data.Stacion.State(), ds::DataSetState::Edit);
  data.Stacion.Cancel();
  EXPECT_EQ(bytesOf(file("STACION.DBF")), stored);

  // A clean out-of-region report shows nothing.
  data.Stacion.Edit();
  f("POL_OBL")->SetAsString(QStringLiteral(HARVEL_HOME_TERRITORY));
  stac.btIngorClick();
  EXPECT_FALSE(window->isVisible());
  data.Stacion.Cancel();
}

// A picture of the window with findings (to look at; the path from
// HARVEL_KONTR_SHOT).
TEST_F(KontrWindow, Picture) {
  const QString path = qEnvironmentVariable("HARVEL_KONTR_SHOT");
  if (path.isEmpty()) GTEST_SKIP() << "HARVEL_KONTR_SHOT not set";
  TStac stac(data);
  cleanCard();
  f("FAMILY")->SetAsString("");
  f("PROFILE")->SetAsInteger(0);
  f("POL_OBL")->SetAsString("6900");
  f("DATE_E")->Clear();
  f("DOKUMENT")->SetAsInteger(1);
  f("F_DOCS")->SetAsInteger(14);
  f("D_SERIA")->SetAsString("5001");
  QTimer::singleShot(300, [this, path] {
    window->grab().save(path);
    window->Button1->click();
  });
  stac.KontrolRec(1);
  data.Stacion.Cancel();
}

}  // namespace
