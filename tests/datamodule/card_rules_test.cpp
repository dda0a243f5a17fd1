// The rules every writer of a card meets: the insurer's territory, the
// social status, the birth-date range and what a save completes.
#include "database/DataModul.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// Each test builds its own data folder with the default build options in its own temporary
// directory and opens the data module on it, so a card one test posts never reaches another test.
class CardRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    // The handler is set before the folder opens, so messages from the opening and from any card
    // rule land in messages; BirthDateRange counts them.
    data.ShowMessage = [this](const QString& m) { messages << m; };
    OpenDataFolder(data, dir.path());
  }
  ds::Field* f(const char* name) { return data.Stacion.FieldByName(QString::fromLatin1(name)); }
  // A card of the given territory without a representative.
  bool gotoCard(bool home) {
    // Scans from the first card and stops on the first whose POL_OBL equals the home territory
    // (home true) or differs from it (home false) and whose Parents detail is empty. Parents is
    // read after each Next, so this relies on the representative detail following the current
    // card. If no card matches, it returns false with Stacion at Eof.
    for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next())
      if ((f("POL_OBL")->AsString() == QStringLiteral(HARVEL_HOME_TERRITORY)) == home && data.Parents.IsEmpty())
        return true;
    return false;
  }

  QTemporaryDir dir;
  TData data;
  QStringList messages;
};

TEST_F(CardRules, InsurerGivesItsTerritory) {
  ASSERT_TRUE(gotoCard(true));
  // The first two characters of the home territory. Followed by "02", they make an insurer code
  // that belongs to the home territory.
  const QString prefix = QStringLiteral(HARVEL_HOME_TERRITORY).left(2);
  data.Stacion.Edit();
  // Setting the insurer sets the territory: "6901" gives "6900". The territory is checked both
  // while editing and after Post.
  f("POLIS")->SetAsString("6901");
  EXPECT_EQ(f("POL_OBL")->AsString(), "6900");
  data.Stacion.Post();
  EXPECT_EQ(f("POL_OBL")->AsString(), "6900");
  // An insurer missing from the handbook leaves the territory as it was.
  data.Stacion.Edit();
  // "0000" is not in the handbook, so POL_OBL keeps the "6900" from the step before.
  f("POLIS")->SetAsString("0000");
  EXPECT_EQ(f("POL_OBL")->AsString(), "6900");
  f("POLIS")->SetAsString(prefix + "02");
  EXPECT_EQ(f("POL_OBL")->AsString(), QStringLiteral(HARVEL_HOME_TERRITORY));
  data.Stacion.Cancel();
}

TEST_F(CardRules, SocialGroupGivesStatusAndVeteranMark) {
  ASSERT_TRUE(gotoCard(true));
  std::vector<std::pair<int, bool>> told;
  // The hook is called once for each SOCIUM assignment with the new status and a child flag.
  // told[7] is case "08", which gives (0, true); told[0] is case "01", which gives (5, false).
  data.SociumChanged = [&](int s, bool child) { told.push_back({s, child}); };
  struct {
    const char* socium;
    int status;
    int vov;
  } cases[] = {{"01", 5, 0}, {"04", 5, 0}, {"06", 4, 0}, {"09", 6, 0}, {"11", 6, 1},
               {"10", 7, 0}, {"00", 7, 0}, {"08", 0, 0}, {"12", 8, 0}};
  data.Stacion.Edit();
  // Each group sets both fields. For example, "11" gives status 6 with VOV 1, "09" gives status 6
  // with VOV 0, and "08" gives status 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.socium);
    f("SOCIUM")->SetAsString(QString::fromLatin1(c.socium));
    EXPECT_EQ(f("F_STATUS")->AsInteger(), c.status);
    EXPECT_EQ(f("VOV")->AsInteger(), c.vov);
  }
  data.Stacion.Cancel();
  // One notice per assignment, even when two groups in a row give the same status (for example
  // "01" then "04", both 5).
  ASSERT_EQ(told.size(), std::size(cases));
  EXPECT_EQ(told[7], std::make_pair(0, true));
  EXPECT_EQ(told[0], std::make_pair(5, false));
}

// A child's group "08" leaves the status to be chosen; saving an
// out-of-territory card paid by the fund with no status stores 8, and a
// representative kind without a representative is dropped.
TEST_F(CardRules, SaveOfAnOutOfTerritoryCard) {
  ASSERT_TRUE(gotoCard(false));
  data.Stacion.Edit();
  f("OPLAT")->SetAsInteger(1);
  f("SOCIUM")->SetAsString("08");
  EXPECT_EQ(f("F_STATUS")->AsInteger(), 0);
  f("F_DELEGAT")->SetAsInteger(1);
  f("DATA_ZAPOL")->SetAsDate(QDate(2024, 2, 3));
  // On this card Post replaces status 0 with 8 and sets F_DELEGAT back to 0, because
  // gotoCard(false) chose a card with no Parents rows. DZ takes the DATA_ZAPOL date.
  data.Stacion.Post();
  EXPECT_EQ(f("F_STATUS")->AsInteger(), 8);
  EXPECT_EQ(f("F_DELEGAT")->AsInteger(), 0);
  EXPECT_EQ(f("DZ")->AsDate(), QDate(2024, 2, 3));
}

// The same edits on a home-territory card: Post keeps status 0 and F_DELEGAT 1, and DZ is still
// copied from DATA_ZAPOL.
TEST_F(CardRules, SaveOfAHomeCardKeepsStatusAndRepresentativeKind) {
  ASSERT_TRUE(gotoCard(true));
  data.Stacion.Edit();
  f("SOCIUM")->SetAsString("08");
  f("F_DELEGAT")->SetAsInteger(1);
  data.Stacion.Post();
  EXPECT_EQ(f("F_STATUS")->AsInteger(), 0);
  EXPECT_EQ(f("F_DELEGAT")->AsInteger(), 1);
  EXPECT_EQ(f("DZ")->AsDate(), f("DATA_ZAPOL")->AsDate());
}

TEST_F(CardRules, BirthDateRange) {
  ASSERT_TRUE(gotoCard(true));
  QStringList status;
  int focused = 0;
  data.ShowStatusLine = [&](const QString& s) { status << s; };
  data.FocusBirthDate = [&] { ++focused; };
  data.Stacion.Edit();
  const QDate before = f("DR")->AsDate();
  f("DR")->SetAsDate(QDate(1900, 1, 1));
  EXPECT_EQ(f("DR")->AsDate(), QDate(1900, 1, 1));
  ASSERT_EQ(status.size(), 1);
  // A date inside the range is stored. It raises exactly one status line, which starts with the
  // birth date and the admission label, and no message.
  EXPECT_TRUE(status[0].startsWith(QString::fromUtf8("Дата рождения: 01.01.1900         Поступил: ")));
  EXPECT_TRUE(messages.isEmpty());
  // The three rejects are the day before the minimum, tomorrow and an invalid date. Each one
  // throws EAbort, keeps 01.01.1900 in DR, shows one message with both bounds, and asks for focus
  // on the birth date.
  for (const QDate& bad : {QDate(1899, 12, 31), QDate::currentDate().addDays(1), QDate()}) {
    SCOPED_TRACE(bad.toString().toStdString());
    messages.clear();
    EXPECT_THROW(f("DR")->SetAsDate(bad), ds::EAbort);
    EXPECT_EQ(f("DR")->AsDate(), QDate(1900, 1, 1));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QString::fromUtf8("!! НЕВЕРНО ВВЕДЕНА ДАТА !!\n\rМинимальная дата:   01.01.1900\n\rМаксимальная дата: ") +
                               QDate::currentDate().toString("dd.MM.yyyy"));
  }
  // Focus is requested once for each rejected date and never for the accepted one.
  EXPECT_EQ(focused, 3);
  data.Stacion.Cancel();
  // Cancel restores the birth date from before the edit, so the accepted 1900 date is dropped as
  // well.
  EXPECT_EQ(f("DR")->AsDate(), before);
}

}  // namespace
