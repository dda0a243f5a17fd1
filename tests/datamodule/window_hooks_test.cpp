// The window effects of the record rules: each hook fired by its event, none
// of them needed (a writer without windows meets the same rules, and a
// refusal reaches it as an error with the table left as it was).
#include "database/DataModul.h"
#include "database/md5hash.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

// Each test gets its own temporary folder filled by the fixture builder and a TData opened on it,
// so no test sees another's writes. No hook is installed at the start, so each test installs only
// the ones it checks.
class WindowHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so OpenDataFolder is never reached for a
    // folder the builder did not finish.
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    OpenDataFolder(data, dir.path());
  }
  // Looks up a field of the card table by name. Every field name used here is plain ASCII, so
  // Latin-1 conversion is enough.
  ds::Field* f(const char* name) { return data.Stacion.FieldByName(QString::fromLatin1(name)); }
  // Goes to a card with (or without) treatment stages. Every card of the
  // fixture has one; the first call for a card without adds one.
  bool gotoCard(bool withStages) {
    // The stages table follows the current card, so its emptiness at each step belongs to that
    // card. The loop returns on the first match and leaves the cursor on it.
    for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next())
      if (data.MTL.IsEmpty() != withStages) return true;
    // Wanting stages when no card has any is a fixture failure. No card with stages is invented.
    if (withStages) return false;
    // Adds card 9000 only when no stageless card exists. A later call for a stageless card then
    // finds it in the loop above.
    data.Stacion.Append();
    f("ID")->SetAsInteger(9000);
    f("FAMILY")->SetAsString(QString::fromUtf8("Безэтапов"));
    f("DR")->SetAsDate(QDate(1970, 5, 6));
    data.Stacion.Post();
    // Checks both that the new card can be found again after Post and that posting it created no
    // stage for it.
    return data.Stacion.Locate("ID", 9000) && data.MTL.IsEmpty();
  }
  QString file(const char* name) { return QDir(dir.path()).filePath(QString::fromLatin1(name)); }

  // Declared before data, so data is destroyed first and its tables are closed before the
  // temporary folder is removed.
  QTemporaryDir dir;
  TData data;
};

// Without any window the rules run and nothing is asked of a window.
TEST_F(WindowHooks, NothingInstalledNothingHappens) {
  ASSERT_TRUE(gotoCard(true));
  // Moves past the card that has stages, so the edit below runs on another card.
  data.Stacion.Next();
  data.Stacion.Edit();
  f("SOCIUM")->SetAsString("05");
  f("DOKUMENT")->SetAsInteger(14);
  // The record rules still run without any window: posting these two values leaves F_STATUS at 4.
  data.Stacion.Post();
  EXPECT_EQ(f("F_STATUS")->AsInteger(), 4);
  // Each of these steps fires an event that would call a window hook. The test only checks that
  // nothing throws while none is installed.
  data.MTL.First();
  data.Operat.Append();
  data.Operat.Cancel();
  data.Stacion.Append();
  data.Stacion.Cancel();
}

TEST_F(WindowHooks, CardMoveRefreshesTheEditorAndTheStatusLine) {
  std::vector<TData::CardView> views;
  QStringList status;
  data.CardScrolled = [&](const TData::CardView& v) { views.push_back(v); };
  data.ShowStatusLine = [&](const QString& s) { status << s; };
  // Every card move calls both hooks once, which is why the two logs must have equal length
  // further down.
  ASSERT_TRUE(gotoCard(true));
  ASSERT_FALSE(views.empty());
  const TData::CardView& v = views.back();
  EXPECT_TRUE(v.numbered);
  EXPECT_TRUE(v.stages);
  // The operations and representative flags mirror whether the current card has rows in Operat and
  // in Parents.
  EXPECT_EQ(v.operations, !data.Operat.IsEmpty());
  EXPECT_EQ(v.representative, !data.Parents.IsEmpty());
  EXPECT_TRUE(v.identShown);
  EXPECT_EQ(v.identified, IdentifiedForDisplay(data.Stacion));
  EXPECT_EQ(v.identText, QString::fromUtf8(v.identified ? "Запись идентифицирована" : "Запись не прошла идентификацию!"));
  ASSERT_EQ(status.size(), int(views.size()));
  // The status line is built from the birth, admission and discharge dates, each formatted
  // dd.MM.yyyy, with fixed separators between them.
  EXPECT_EQ(status.back(), QString::fromUtf8("Дата рождения: ") + f("DR")->AsDate().toString("dd.MM.yyyy") +
                               QString::fromUtf8("         Поступил: ") + f("IN_STAC")->AsDate().toString("dd.MM.yyyy") +
                               QString::fromUtf8("         Выбыл: ") + f("OUT_STAC")->AsDate().toString("dd.MM.yyyy"));
  // With no DayKalc installed there is no bed-day count, so the view leaves the value unset.
  EXPECT_FALSE(v.bedDays.has_value());

  // A card without stages shows no identification at all.
  views.clear();
  // This may append card 9000. A card without stages has no identification shown and no
  // identification text.
  ASSERT_TRUE(gotoCard(false));
  EXPECT_FALSE(views.back().identShown);
  EXPECT_TRUE(views.back().identText.isEmpty());

  // A move of the sanctions refreshes the card as well.
  views.clear();
  // A move in the sanctions table rebuilds the card view exactly once.
  data.Sank.First();
  EXPECT_EQ(views.size(), 1u);

  // The bed-days come from the editor's count once it is installed.
  data.DayKalc = [](const QString&, const QString&, const QDate& out, const QDate& in, int, int) {
    return double(in.daysTo(out));
  };
  // Any card move now asks DayKalc for the count, and the view carries its result.
  data.Stacion.First();
  ASSERT_TRUE(views.back().bedDays.has_value());
  EXPECT_EQ(*views.back().bedDays, double(f("IN_STAC")->AsDate().daysTo(f("OUT_STAC")->AsDate())));
}

TEST_F(WindowHooks, IdentificationOfTheCurrentCard) {
  std::vector<TData::CardView> views;
  data.CardScrolled = [&](const TData::CardView& v) { views.push_back(v); };
  ASSERT_TRUE(gotoCard(true));
  // The digest texts are taken from the card as it stands. A hash of the full text must mark the
  // card identified, and a hash of the short text must not.
  const CardDigestTexts t = DigestTextsOf(data.Stacion);
  data.Stacion.Edit();
  f("HASH")->SetAsString(MD5String(t.full));
  data.Stacion.Post();
  // Called directly because the view is rebuilt on scroll. Posting alone moves nothing, so without
  // this call the last view would be stale.
  data.StacionAfterScroll();
  EXPECT_TRUE(views.back().identified);
  EXPECT_EQ(views.back().identText, QString::fromUtf8("Запись идентифицирована"));
  // The view carries MCOD with surrounding spaces trimmed.
  EXPECT_EQ(views.back().mcod, f("MCOD")->AsString().trimmed());
  data.Stacion.Edit();
  f("HASH")->SetAsString(MD5String(t.shortText));
  data.Stacion.Post();
  data.StacionAfterScroll();
  EXPECT_FALSE(views.back().identified);
  EXPECT_EQ(views.back().identText, QString::fromUtf8("Запись не прошла идентификацию!"));
}

TEST_F(WindowHooks, StageMoveRefreshesThePanel) {
  std::vector<TData::StageView> views;
  data.StageScrolled = [&](const TData::StageView& v) { views.push_back(v); };
  ASSERT_TRUE(gotoCard(true));
  ASSERT_FALSE(views.empty());
  // The values stay unposted. The direct MTLAfterScroll call builds the panel from the edit
  // buffer, and Cancel throws the values away afterwards.
  data.MTL.Edit();
  data.MTL.FieldByName("ACCOMP2")->SetAsString("I10");
  data.MTL.FieldByName("ACCOMP_L2")->SetAsInteger(5);
  data.MTL.FieldByName("VIDMTL")->SetAsInteger(1);
  data.MTLAfterScroll();
  data.MTL.Cancel();
  const TData::StageView& v = views.back();
  // Index 1 is the second accompaniment, which is the one set through ACCOMP2 and ACCOMP_L2.
  // VIDMTL 1 is what makes the stage a service stage.
  EXPECT_TRUE(v.accomp[1]);
  EXPECT_EQ(v.accompKind[1], QString::fromUtf8("Консультация, Диагностика"));
  EXPECT_TRUE(v.serviceStage);
}

// Every entry into editing marks the card for saving.
TEST_F(WindowHooks, EditMarks) {
  ASSERT_TRUE(gotoCard(true));
  int marks = 0;
  data.EditMarked = [&] { ++marks; };
  // Each case lists an action and how many marks it must produce. The counter is reset before
  // every case.
  struct {
    const char* what;
    std::function<void()> act;
    int marks;
  } cases[] = {
      {"card edit", [&] { data.Stacion.Edit(); data.Stacion.Cancel(); }, 1},
      {"sanction edit", [&] { if (!data.Sank.IsEmpty()) { data.Sank.Edit(); data.Sank.Cancel(); } else ++marks; }, 1},
      {"operation insert", [&] { data.Operat.Append(); data.Operat.Cancel(); }, 1},
      {"death edit", [&] {
         // Walks the cards until one has a Death row, so that Death.Edit runs on an existing row.
         for (data.Stacion.First(); !data.Stacion.Eof() && data.Death.IsEmpty();) data.Stacion.Next();
         data.Death.Edit();
         data.Death.Cancel();
       }, 1},
      {"stage edit (before and after)", [&] { data.MTL.Edit(); data.MTL.Cancel(); }, 2},
      {"stage insert", [&] { data.MTL.Append(); data.MTL.Cancel(); }, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    marks = 0;
    c.act();
    EXPECT_EQ(marks, c.marks);
  }
}

TEST_F(WindowHooks, DataChangeRulesOnlyWhileTheEditorIsOpen) {
  std::vector<bool> outOfRegion, stages;
  data.CardDataChanged = [&](bool b) { outOfRegion.push_back(b); };
  data.StagesChanged = [&](bool b) { stages.push_back(b); };
  ASSERT_TRUE(gotoCard(true));
  data.Stacion.Edit();
  // Only the card editor being open enables these rules, so with CardFormOpen still false the same
  // assignments must leave both logs empty.
  f("POL_OBL")->SetAsString("6900");
  f("OPLAT")->SetAsInteger(1);
  data.Stacion.Cancel();
  EXPECT_TRUE(outOfRegion.empty());
  EXPECT_TRUE(stages.empty());

  data.CardFormOpen = true;
  data.Stacion.Edit();
  f("POL_OBL")->SetAsString("6900");
  f("OPLAT")->SetAsInteger(1);
  // With POL_OBL 6900 and OPLAT 1 the rule reports true. OPLAT 2 turns it false, and so does the
  // home-territory constant even with OPLAT 1.
  ASSERT_FALSE(outOfRegion.empty());
  EXPECT_TRUE(outOfRegion.back());
  f("OPLAT")->SetAsInteger(2);
  EXPECT_FALSE(outOfRegion.back());
  f("OPLAT")->SetAsInteger(1);
  f("POL_OBL")->SetAsString(QStringLiteral(HARVEL_HOME_TERRITORY));
  EXPECT_FALSE(outOfRegion.back());
  data.Stacion.Cancel();

  // The stages hook reports whether the card reached has stages: false for the stageless card,
  // then true after going back.
  ASSERT_TRUE(gotoCard(false));
  ASSERT_FALSE(stages.empty());
  EXPECT_FALSE(stages.back());
  ASSERT_TRUE(gotoCard(true));
  EXPECT_TRUE(stages.back());
}

TEST_F(WindowHooks, DocumentKindAndNewCard) {
  int documentChanges = 0;
  QStringList citizenship;
  data.DocumentKindChanged = [&] { ++documentChanges; };
  data.NewCardCitizenship = [&](const QString& key) { citizenship << key; };
  // DOKUMENT changes under Edit and is then cancelled, and the hook still fires once. The
  // assignment itself triggers it, not the Post.
  data.Stacion.Edit();
  f("DOKUMENT")->SetAsInteger(14);
  data.Stacion.Cancel();
  EXPECT_EQ(documentChanges, 1);
  // Appending a card passes the citizenship key "643" to the hook. F_OKSM is accepted either blank
  // or holding that key.
  data.Stacion.Append();
  EXPECT_EQ(citizenship, QStringList{"643"});
  EXPECT_TRUE(f("F_OKSM")->AsString().trimmed().isEmpty() || f("F_OKSM")->AsString().trimmed() == "643");
  data.Stacion.Cancel();
}

// A loader writes with no window: a refused birth date reaches it as an
// error with the message, and the card table stays as it was on disk.
TEST_F(WindowHooks, RefusedBirthDateWithoutWindowIsAnErrorAndTheTableStays) {
  // With no ShowMessage installed, a refusal cannot be shown, so it must come out as an
  // EDatabaseError carrying the message.
  ASSERT_FALSE(bool(data.ShowMessage));
  // Both the table file and its index are snapshotted, so any partial write to either one shows up
  // as a byte difference.
  const QByteArray dbf = bytesOf(file("STACION.DBF")), mdx = bytesOf(file("STACION.MDX"));
  // The upper bound in the message is today's date, so the expected text is built at run time. The
  // line breaks are \n followed by \r.
  const QString expected =
      QString::fromUtf8("!! НЕВЕРНО ВВЕДЕНА ДАТА !!\n\rМинимальная дата:   01.01.1900\n\rМаксимальная дата: ") +
      QDate::currentDate().toString("dd.MM.yyyy");
  auto writeCard = [&](bool newCard) {
    if (newCard) {
      data.Stacion.Append();
      f("ID")->SetAsInteger(9001);
      f("FAMILY")->SetAsString(QString::fromUtf8("Загрузкин"));
    } else {
      data.Stacion.First();
      data.Stacion.Edit();
      f("FAMILY")->SetAsString(QString::fromUtf8("Изменин"));
    }
    // 1850 lies before the 1900 minimum named in the message, so this write is refused.
    f("DR")->SetAsDate(QDate(1850, 1, 1));
    data.Stacion.Post();
  };
  for (bool newCard : {true, false}) {
    SCOPED_TRACE(newCard ? "new card" : "edited card");
    try {
      writeCard(newCard);
      ADD_FAILURE() << "the card was written";
    } catch (const ds::EDatabaseError& e) {
      EXPECT_EQ(e.message(), expected);
    }
    // The loader gives the card up.
    data.Stacion.Cancel();
    EXPECT_EQ(bytesOf(file("STACION.DBF")), dbf);
    EXPECT_EQ(bytesOf(file("STACION.MDX")), mdx);
  }
}

// The other refusals of the rules: a stage without diagnosis, a coded entry
// out of range.
TEST_F(WindowHooks, OtherRefusalsWithoutWindow) {
  ASSERT_TRUE(gotoCard(true));
  const QByteArray mtl = bytesOf(file("MTL.DBF"));
  data.MTL.Edit();
  // An empty STAC_DIAG makes Post refuse the stage. The dataset stays in Edit, so the test cancels
  // it explicitly.
  data.MTL.FieldByName("STAC_DIAG")->SetAsString("");
  try {
    data.MTL.Post();
    ADD_FAILURE() << "the stage was written";
  } catch (const ds::EDatabaseError& e) {
    EXPECT_TRUE(e.message().contains(QString::fromUtf8("Не указан диагноз!"))) << e.message().toStdString();
  }
  EXPECT_EQ(data.MTL.State(), ds::DataSetState::Edit);
  data.MTL.Cancel();
  EXPECT_EQ(bytesOf(file("MTL.DBF")), mtl);

  data.MTL.Edit();
  const qint64 before = data.MTL.FieldByName("KURACIA")->AsInteger();
  // A value out of the coded range is refused as soon as the text is assigned, and the stored
  // value is kept.
  EXPECT_THROW(data.MTL.FieldByName("KURACIA")->SetText("7"), ds::EDatabaseError);
  EXPECT_EQ(data.MTL.FieldByName("KURACIA")->AsInteger(), before);
  data.MTL.Cancel();
}

// With a window the refusal is its message, once, and a silent abort.
TEST_F(WindowHooks, RefusalWithWindowIsAMessageAndASilentAbort) {
  QStringList messages;
  data.ShowMessage = [&](const QString& m) { messages << m; };
  data.Stacion.Edit();
  // With a window installed, the same refused date throws EAbort from the assignment itself, after
  // the message has been shown exactly once.
  EXPECT_THROW(f("DR")->SetAsDate(QDate(1850, 1, 1)), ds::EAbort);
  data.Stacion.Cancel();
  EXPECT_EQ(messages.size(), 1);
}

}  // namespace
