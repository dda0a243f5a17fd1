// Bed-days of a stay: the count for each type of stay, the days off of the
// holiday handbook, and the count the data module's queries get once the
// program has installed it.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "card/Stacion.h"
#include "common/StacionDays.h"
#include "database/DataModul.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

QDate D(const char* text) {
  return QDate::fromString(QString::fromLatin1(text), QStringLiteral("dd.MM.yyyy"));
}

// Holidays as the demo handbook lists them, and its working Saturday.
const THolidays kHandbook = {
    {"01.01", 1}, {"02.01", 1}, {"03.01", 1}, {"04.01", 1}, {"05.01", 1},
    {"06.01", 1}, {"07.01", 1}, {"08.01", 1}, {"23.02", 1}, {"08.03", 1},
    {"01.05", 1}, {"09.05", 1}, {"12.06", 1}, {"04.11", 1}, {"27.04", 2},
};

TEST(DayKalc, TableOfStays) {
  struct Case {
    const char* what;
    int tip;
    const char *in, *inTime, *out, *outTime;
    THolidays holidays;
    int days;
  } cases[] = {
      // Each type of stay over the same five days without a day off (Mon-Fri).
      {"24-hour", 1, "11.03.2024", "", "15.03.2024", "", kHandbook, 4},
      {"day hospital at a polyclinic", 2, "11.03.2024", "", "15.03.2024", "", kHandbook, 5},
      {"hospital at home", 3, "11.03.2024", "", "15.03.2024", "", kHandbook, 5},
      {"day hospital at a hospital", 4, "11.03.2024", "", "15.03.2024", "", kHandbook, 5},
      {"a stage (type 0)", 0, "11.03.2024", "", "15.03.2024", "", kHandbook, 4},
      // The same day.
      {"24-hour, 20 minutes", 1, "10.03.2024", "10:00", "10.03.2024", "10:20", {}, 0},
      {"24-hour, 30 minutes", 1, "10.03.2024", "10:00", "10.03.2024", "10:30", {}, 1},
      {"24-hour, out before in by an hour", 1, "10.03.2024", "11:00", "10.03.2024", "10:00", {}, 1},
      {"24-hour, one time empty", 1, "10.03.2024", "10:00", "10.03.2024", "", {}, 0},
      {"24-hour, times of the empty mask", 1, "10.03.2024", "  :  ", "10.03.2024", "  :  ", {}, 0},
      {"24-hour, a time that is no time", 1, "10.03.2024", "25:61", "10.03.2024", "10:30", {}, 0},
      {"stage times", 0, "10.03.2024", "01:00", "10.03.2024", "00:00", {}, 1},
      {"day hospital, one time empty", 2, "10.03.2024", "10:00", "10.03.2024", "", {}, 1},
      {"day hospital, times 3 hours apart", 2, "11.03.2024", "09:00", "11.03.2024", "12:00", {}, 1},
      // Sundays: after the admission day, up to and including the discharge.
      {"day hospital over two Sundays and a holiday", 2, "01.03.2024", "", "11.03.2024", "", kHandbook, 8},
      {"discharged on a Sunday", 2, "04.03.2024", "", "10.03.2024", "", kHandbook, 5},
      {"admitted on a Sunday", 2, "03.03.2024", "", "07.03.2024", "", kHandbook, 5},
      {"24-hour over the same days", 1, "01.03.2024", "", "11.03.2024", "", kHandbook, 10},
      {"mode 0 takes nothing off", 2, "04.03.2024", "", "10.03.2024", "", kHandbook, -1},
      // Holidays strictly inside the stay.
      {"holiday inside", 2, "04.03.2024", "", "09.03.2024", "", kHandbook, 5},
      {"holiday on the discharge day", 2, "04.03.2024", "", "08.03.2024", "", kHandbook, 5},
      {"holiday on the admission day", 2, "08.03.2024", "", "12.03.2024", "", kHandbook, 4},
      {"holiday listed twice", 2, "04.03.2024", "", "09.03.2024", "", {{"08.03", 1}, {" 8.03 ", 1}}, 5},
      {"holiday on a Sunday counts once", 2, "20.02.2025", "", "26.02.2025", "", kHandbook, 6},
      // Working-day rows.
      {"working Saturday is no day off anyway", 2, "22.04.2024", "", "30.04.2024", "", kHandbook, 8},
      {"working Sunday gives its day back",
       2,
       "01.11.2024",
       "",
       "05.11.2024",
       "",
       {{"04.11", 1}, {"03.11", 2}},
       4},
      {"working Sunday outside the stay", 2, "04.11.2024", "", "08.11.2024", "", {{"03.11", 2}}, 5},
      {"holiday and working day on one Sunday",
       2,
       "01.11.2024",
       "",
       "05.11.2024",
       "",
       {{"03.11", 1}, {"03.11", 2}},
       5},
      // Across the new year: 31.12 and 07.01 are Sundays, 01-06.01 and 08.01 holidays.
      {"24-hour across the new year", 1, "28.12.2023", "", "10.01.2024", "", kHandbook, 13},
      {"day hospital across the new year", 2, "28.12.2023", "", "10.01.2024", "", kHandbook, 5},
      // 29 February as a holiday: a day off in a leap year, passed over in
      // a common year, where it is no date.
      {"29.02 in a leap year", 2, "26.02.2024", "", "01.03.2024", "", {{"29.02", 1}}, 4},
      {"29.02 in a common year", 2, "27.02.2023", "", "02.03.2023", "", {{"29.02", 1}}, 4},
      {"a row that is no date",
       2,
       "11.03.2024",
       "",
       "15.03.2024",
       "",
       {{"31.04", 1}, {"xx.03", 1}, {"", 1}},
       5},
      // No stay.
      {"discharge before admission, 24-hour", 1, "10.03.2024", "10:00", "08.03.2024", "12:00", kHandbook, 0},
      {"discharge before admission, day hospital", 2, "10.03.2024", "", "08.03.2024", "", kHandbook, 0},
      {"no discharge date", 2, "10.03.2024", "", "", "", kHandbook, 0},
      {"no admission date", 1, "", "", "10.03.2024", "", kHandbook, 0},
      {"admitted on 01.01.1900", 1, "01.01.1900", "", "10.01.1900", "", {}, 0},
      {"admitted on 02.01.1900", 1, "02.01.1900", "", "10.01.1900", "", {}, 8},
  };
  for (const Case& c : cases) {
    const int mode = c.days == -1 ? 0 : 1;
    const int expected = c.days == -1 ? 7 : c.days;
    EXPECT_EQ(TStac::Day_Kalc(QString::fromLatin1(c.outTime), QString::fromLatin1(c.inTime), D(c.out),
                              D(c.in), mode, c.tip, c.holidays),
              expected)
        << c.what;
  }
}

TEST(DayKalc, SundaysBetween) {
  struct Case {
    const char *a, *b;
    int sundays;
  } cases[] = {
      {"03.03.2024", "10.03.2024", 1},  // Sunday to the next Sunday
      {"09.03.2024", "10.03.2024", 1},  // Saturday to the next day
      {"04.03.2024", "09.03.2024", 0},  // Monday to the Saturday after
      {"03.03.2024", "03.03.2024", 0}, {"01.03.2024", "31.03.2024", 5},
      {"10.03.2024", "01.03.2024", 0},  // backwards
  };
  for (const Case& c : cases) EXPECT_EQ(TStac::In_Day(D(c.a), D(c.b)), c.sundays) << c.a << " " << c.b;
}

TEST(DayKalc, DateBetweenInEachYear) {
  EXPECT_EQ(TStac::In_Day_Kalc("08.03", D("01.03.2024"), D("10.03.2024")), 1);
  // The admission and the discharge day themselves are not between.
  EXPECT_EQ(TStac::In_Day_Kalc("08.03", D("08.03.2024"), D("10.03.2024")), 0);
  EXPECT_EQ(TStac::In_Day_Kalc("08.03", D("01.03.2024"), D("08.03.2024")), 0);
  // Once a year.
  EXPECT_EQ(TStac::In_Day_Kalc("01.01", D("28.12.2022"), D("02.01.2024")), 2);
  EXPECT_EQ(TStac::In_Day_Kalc("29.02", D("01.01.2023"), D("31.12.2024")), 1);
  // The end in an earlier year than the start.
  EXPECT_EQ(TStac::In_Day_Kalc("01.01", D("02.01.2024"), D("28.12.2023")), 0);
}

TEST(DayKalc, DayOff) {
  const THolidays rows = {{"08.03", 1}, {"10.03", 2}, {"12.03", 1}, {"12.03", 2}, {"13.03", 2}, {"13.03", 1}};
  EXPECT_TRUE(TStac::Free_Day(D("03.03.2024"), rows));   // a Sunday
  EXPECT_FALSE(TStac::Free_Day(D("10.03.2024"), rows));  // a Sunday listed as a working day
  EXPECT_TRUE(TStac::Free_Day(D("08.03.2024"), rows));   // a weekday listed as a holiday
  EXPECT_FALSE(TStac::Free_Day(D("11.03.2024"), rows));  // a plain Monday
  EXPECT_FALSE(TStac::Free_Day(D("12.03.2024"), rows));  // the later row decides
  EXPECT_TRUE(TStac::Free_Day(D("13.03.2024"), rows));
  EXPECT_FALSE(TStac::Free_Day(QDate(), rows));
}

// The program's data module with the bed-day count installed, as main.cpp
// does it: the card list counts bed-days with the handbook of the folder.
TEST(DayKalc, CardListCountsWithTheInstalledCount) {
  QTemporaryDir dir;
  ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
  TData data;
  data.ShowMessage = [](const QString&) {};
  OpenDataFolder(data, dir.path());
  ASSERT_FALSE(data.DayKalc);
  TStacDays::Install(data);
  // The main window's type of stay does not count, the card's own does.
  data.CurrentTipStac = [] { return 1; };

  ASSERT_TRUE(data.Holiday.Active());
  data.Holiday.First();
  const int holidayRecNo = data.Holiday.RecNo();
  data.Stacion.First();
  const double id = data.Stacion.FieldByName("ID")->AsFloat();
  data.Stacion.Edit();
  data.Stacion.FieldByName("TIP_STAC")->SetAsInteger(2);
  data.Stacion.FieldByName("IN_STAC")->SetAsDate(D("04.03.2024"));
  data.Stacion.FieldByName("OUT_STAC")->SetAsDate(D("10.03.2024"));
  data.Stacion.Post();

  data.Query_Stac.Close();
  data.Query_Stac.SetSQL(QStringLiteral("select * from stacion where id=") + QString::number(id, 'f', 0));
  data.Query_Stac.Open();
  ASSERT_FALSE(data.Query_Stac.IsEmpty());
  // Seven days, less the holiday 08.03 and the Sunday 10.03.
  EXPECT_EQ(data.Query_Stac.FieldByName("k_day")->AsInteger(), 5);
  EXPECT_EQ(data.Query_Stac.FieldByName("k_day_oms")->AsInteger(), 5);
  // Counting never moved the handbook's current record.
  EXPECT_EQ(data.Holiday.RecNo(), holidayRecNo);

  // The handbook is read at each count: a working Sunday listed later counts.
  data.Holiday.Append();
  data.Holiday.FieldByName("DATA")->SetAsString("10.03");
  data.Holiday.FieldByName("IDENT")->SetAsInteger(2);
  data.Holiday.Post();
  data.Query_Stac.Close();
  data.Query_Stac.Open();
  EXPECT_EQ(data.Query_Stac.FieldByName("k_day")->AsInteger(), 6);
}

// A stage's bed-days follow its card's type of stay, whatever the main
// window's: a day-hospital stage counts the day of discharge too.
TEST(DayKalc, StageCountsByItsCardsTypeOfStay) {
  QTemporaryDir dir;
  ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
  TData data;
  data.ShowMessage = [](const QString&) {};
  OpenDataFolder(data, dir.path());
  TStacDays::Install(data);
  data.CurrentTipStac = [] { return 1; };
  data.Stacion.First();
  const double id = data.Stacion.FieldByName("ID")->AsFloat();
  auto exec = [&](const char* sql, const QVariantMap& params) {
    ds::Query q("write");
    q.DatabaseName = dir.path();
    q.SetSQL(QString::fromLatin1(sql));
    for (auto it = params.begin(); it != params.end(); ++it) q.ParamByName(it.key())->SetValue(it.value());
    q.ExecSQL();
  };
  exec("insert into mtl (ID, NOM_MTL, START, END) values (:id, 9, :s, :e)",
       {{"id", id}, {"s", D("04.03.2024")}, {"e", D("06.03.2024")}});
  for (const auto& [tip, days] : {std::pair{2, 3}, std::pair{4, 3}, std::pair{1, 2}}) {
    SCOPED_TRACE(tip);
    exec("update stacion set TIP_STAC=:t where ID=:id", {{"t", tip}, {"id", id}});
    data.Query_Stac.Close();
    data.Query_Stac.SetSQL(QStringLiteral("select * from stacion where id=") + QString::number(id, 'f', 0));
    data.Query_Stac.Open();
    data.Query_MTL.Close();
    data.Query_MTL.Open();
    ASSERT_TRUE(data.Query_MTL.Locate("NOM_MTL", 9));
    EXPECT_EQ(data.Query_MTL.FieldByName("k_day")->AsInteger(), days);
  }
}

}  // namespace
