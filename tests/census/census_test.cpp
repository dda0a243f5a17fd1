// The daily census without its window, on fixture folders with census rows
// of their own: the carry-over of a new sheet, the shift of later days on
// saving, the checks and a write failing halfway, "Новая ежедневка", the
// delete of later days, the department list and the settings file.
#include <gtest/gtest.h>

#include <QDir>

#include "census_fixture.h"
#include "database/DataFile.h"
#include "platform/dataset/errors.h"
#include "reports/Census.h"

using namespace census_test;
using reports::TCensus;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }
const QDate kDay(2024, 3, 5);

// The sheet's rows by profile: N1 .. N15 and end_day.
std::map<int, std::vector<qint64>> sheet(TData& data) {
  std::map<int, std::vector<qint64>> out;
  ds::Query& q = data.ToDayQuery;
  for (q.First(); !q.Eof(); q.Next()) {
    std::vector<qint64> n;
    for (int i = 1; i <= 15; ++i) n.push_back(q.FieldByName(QStringLiteral("N%1").arg(i))->AsInteger());
    n.push_back(q.FieldByName(QStringLiteral("end_day"))->AsInteger());
    out[int(q.FieldByName(QStringLiteral("KOIKI"))->AsInteger())] = n;
  }
  return out;
}

// Sets a count of the sheet's row of a profile, as the grid does.
void setCount(TData& data, int koiki, int n, double value) {
  ds::Query& q = data.ToDayQuery;
  ASSERT_TRUE(q.Locate(QStringLiteral("KOIKI"), koiki));
  q.Edit();
  q.FieldByName(QStringLiteral("N%1").arg(n))->SetAsFloat(value);
  q.Post();
}

}  // namespace

// Department 4 has the profiles 4 and 8 in nastr.dbf.
TEST(CensusOpen, CarriesTheCensusAndBedsOverFromTheDayBefore) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    int n3, n1;  // of profile 4
  } cases[] = {
      {"no previous day", {}, 0, 0},
      {"a previous day", {{kDay.addDays(-1), 4, 1, 4, {25, 0, 10, 3, 0, 0, 0, 0, 1, 2, 4, 0, 0, 0, 1}}}, 7, 25},
      {"duplicates: the first wins",
       {{kDay.addDays(-1), 4, 1, 4, {25, 0, 10, 3, 0, 0, 0, 0, 1, 2, 4, 0, 0, 0, 1}},
        {kDay.addDays(-1), 4, 1, 4, {40, 0, 30}}},
       7,
       25},
      {"another department, type or day is no previous day",
       {{kDay.addDays(-1), 3, 1, 4, {25, 0, 10}}, {kDay.addDays(-1), 4, 2, 4, {25, 0, 10}},
        {kDay.addDays(-2), 4, 1, 4, {25, 0, 10}}},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder(c.rows);
    int edits = 0;
    folder.data().ToDayQueryAfterEdit = [&] { ++edits; };
    TCensus census(folder.data());
    census.OpenDay(kDay, 4, 1);
    ASSERT_TRUE(census.IsOpen());
    auto rows = sheet(folder.data());
    ASSERT_EQ(rows.size(), 2u);  // a row per profile of the department
    EXPECT_EQ(rows[4][2], c.n3);
    EXPECT_EQ(rows[4][0], c.n1);
    EXPECT_EQ(rows[4][15], c.n3) << "end_day";
    EXPECT_EQ(rows[8][2], 0);
    EXPECT_EQ(edits, 0) << "carried values are no edit";
    // Nothing reaches the file by opening.
    EXPECT_TRUE(folder.profileDays(4, 1, 4).count(kDay) == 0);
  }
}

TEST(CensusOpen, KeepsTheStoredCountsOfTheDay) {
  Folder folder({{kDay.addDays(-1), 4, 1, 8, {30, 0, 12, 2}}, {kDay, 4, 1, 8, {20, 1, 99, 5, 1, 0, 0, 0, 0, 0, 3}}});
  TCensus census(folder.data());
  census.OpenDay(kDay, 4, 1);
  auto rows = sheet(folder.data());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[8][0], 30);  // N1 of the day before
  EXPECT_EQ(rows[8][1], 1);
  EXPECT_EQ(rows[8][2], 14);  // N3 carried: 12 + 2
  EXPECT_EQ(rows[8][3], 5);
  EXPECT_EQ(rows[8][15], 14 + 5 - 3);
}

TEST(CensusSave, ShiftsTheCensusOfEveryLaterDayWhenTheNextDayExists) {
  struct Case {
    const char* name;
    std::vector<int> laterDays;  // days after kDay with a row of profile 4
    double n4;                   // admissions typed on kDay (the stored day had 1)
    std::vector<int> expectN3;   // N3 of the later days after saving
  } cases[] = {
      {"next day and two more", {1, 2, 3}, 3, {12, 22, 32}},
      {"next day absent", {2, 3}, 3, {20, 30}},
      {"delta 0", {1, 2, 3}, 1, {10, 20, 30}},
      {"census goes down", {1, 5}, 0, {9, 49}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> rows{{kDay, 4, 1, 4, {20, 0, 9, 1}}};
    for (int d : c.laterDays) rows.push_back({kDay.addDays(d), 4, 1, 4, {20, 0, 10 * d}});
    // Neighbours that must not move: another profile, type and department.
    rows.push_back({kDay.addDays(1), 4, 1, 8, {20, 0, 100}});
    rows.push_back({kDay.addDays(1), 4, 2, 4, {20, 0, 100}});
    rows.push_back({kDay.addDays(1), 3, 1, 4, {20, 0, 100}});
    Folder folder(rows);
    TCensus census(folder.data());
    census.OpenDay(kDay, 4, 1);
    setCount(folder.data(), 4, 4, c.n4);
    QString error;
    ASSERT_TRUE(census.SaveDay(&error)) << error.toStdString();
    auto days = folder.profileDays(4, 1, 4);
    EXPECT_EQ(days[kDay][3], qint64(c.n4));
    for (size_t i = 0; i < c.laterDays.size(); ++i)
      EXPECT_EQ(days[kDay.addDays(c.laterDays[i])][2], c.expectN3[i]) << "day +" << c.laterDays[i];
    EXPECT_EQ(folder.profileDays(4, 1, 8)[kDay.addDays(1)][2], 100);
    EXPECT_EQ(folder.profileDays(4, 2, 4)[kDay.addDays(1)][2], 100);
    EXPECT_EQ(folder.profileDays(3, 1, 4)[kDay.addDays(1)][2], 100);
    // The new profile row (8) was appended once; saving again changes nothing.
    ASSERT_TRUE(census.SaveDay(&error)) << error.toStdString();
    EXPECT_EQ(folder.profileDays(4, 1, 4), days);
    int rows8 = 0;
    for (const auto& [k, n] : readToDay(folder.path()))
      if (k == Key{kDay, 4, 1, 8}) ++rows8;
    EXPECT_EQ(rows8, 1);
  }
}

TEST(CensusSave, ANewDayTakesItsShiftFromNothingStored) {
  // The day has no rows yet: its census counts whole against the later days.
  Folder folder({{kDay.addDays(-1), 4, 1, 4, {20, 0, 6, 0}}, {kDay.addDays(1), 4, 1, 4, {20, 0, 0}},
                 {kDay.addDays(2), 4, 1, 4, {20, 0, 1}}});
  TCensus census(folder.data());
  census.OpenDay(kDay, 4, 1);
  setCount(folder.data(), 4, 4, 2);  // 6 carried + 2 admitted
  QString error;
  ASSERT_TRUE(census.SaveDay(&error)) << error.toStdString();
  auto days = folder.profileDays(4, 1, 4);
  EXPECT_EQ(days[kDay][2], 6);
  EXPECT_EQ(days[kDay.addDays(1)][2], 8);
  EXPECT_EQ(days[kDay.addDays(2)][2], 9);
}

TEST(CensusSave, ChecksEveryRowBeforeWritingAny) {
  struct Case {
    int koiki, n;
    double value;
    const char* says;
  } cases[] = {
      {8, 4, 2.5, "дробное число 2,5"},
      {8, 11, -1, "отрицательное число -1"},
      {4, 1, 1e12, "больше допустимого"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Folder folder({{kDay, 4, 1, 4, {20, 0, 9, 1}}, {kDay.addDays(1), 4, 1, 4, {20, 0, 10}}});
    TCensus census(folder.data());
    census.OpenDay(kDay, 4, 1);
    setCount(folder.data(), 4, 4, 5);  // a good change in the other row
    setCount(folder.data(), c.koiki, c.n, c.value);
    const auto before = readToDay(folder.path());
    QString error;
    EXPECT_FALSE(census.SaveDay(&error));
    EXPECT_TRUE(error.contains(u(c.says))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("05.03.2024"))) << error.toStdString();
    EXPECT_TRUE(error.contains(c.koiki == 8 ? u("«Неврологические» (код 8)") : u("(код 4)"))) << error.toStdString();
    EXPECT_EQ(readToDay(folder.path()), before) << "nothing written";
  }
}

TEST(CensusSave, AWriteFailingHalfwaySaysSoAndPutsItsProfileBack) {
  Folder folder({{kDay, 4, 1, 4, {20, 0, 9, 1}},
                 {kDay, 4, 1, 8, {30, 0, 5, 0}},
                 {kDay.addDays(1), 4, 1, 4, {20, 0, 10}},
                 {kDay.addDays(1), 4, 1, 8, {30, 0, 5}},
                 {kDay.addDays(2), 4, 1, 8, {30, 0, 7}}});
  TCensus census(folder.data());
  census.OpenDay(kDay, 4, 1);
  setCount(folder.data(), 4, 4, 3);  // profile 4: +2
  setCount(folder.data(), 8, 4, 4);  // profile 8: +4
  // The table refuses the second write of the later days of profile 8 (as a
  // record held by another workstation would).
  int writesOf8 = 0;
  folder.data().ToDay.BeforePost = [&](ds::Dataset& d) {
    if (d.FieldByName(QStringLiteral("KOIKI"))->AsInteger() == 8 && ++writesOf8 == 3)
      throw ds::EDatabaseError(u("ToDay.dbf: запись занята другим пользователем"));
  };
  QString error;
  EXPECT_FALSE(census.SaveDay(&error));
  EXPECT_TRUE(error.contains(u("сохранена не полностью"))) << error.toStdString();
  EXPECT_TRUE(error.contains(u("«Неврологические» (код 8)"))) << error.toStdString();
  EXPECT_TRUE(error.contains(u("запись занята другим пользователем"))) << error.toStdString();
  // Profile 4 saved and shifted; profile 8 as it was, its next day too.
  auto p4 = folder.profileDays(4, 1, 4), p8 = folder.profileDays(4, 1, 8);
  EXPECT_EQ(p4[kDay][3], 3);
  EXPECT_EQ(p4[kDay.addDays(1)][2], 12);
  EXPECT_EQ(p8[kDay][3], 0);
  EXPECT_EQ(p8[kDay.addDays(1)][2], 5);
  EXPECT_EQ(p8[kDay.addDays(2)][2], 7);

  // Saved again once the table lets it: every profile once and only once.
  folder.data().ToDay.BeforePost = nullptr;
  ASSERT_TRUE(census.SaveDay(&error)) << error.toStdString();
  p4 = folder.profileDays(4, 1, 4);
  p8 = folder.profileDays(4, 1, 8);
  EXPECT_EQ(p4[kDay.addDays(1)][2], 12);
  EXPECT_EQ(p8[kDay][3], 4);
  EXPECT_EQ(p8[kDay.addDays(1)][2], 9);
  EXPECT_EQ(p8[kDay.addDays(2)][2], 11);
}

TEST(CensusNewDay, OpensTheDayAfterTheLatestOne) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::optional<QDate> day;
  } cases[] = {
      {"latest after 01.01.2000", {{QDate(2024, 2, 1), 4, 1, 4, {}}, {QDate(2024, 3, 9), 4, 1, 8, {}}}, QDate(2024, 3, 10)},
      {"latest on 02.01.2000", {{QDate(2000, 1, 2), 4, 1, 4, {}}}, QDate(2000, 1, 3)},
      {"latest on 01.01.2000", {{QDate(2000, 1, 1), 4, 1, 4, {}}}, std::nullopt},
      {"latest before 01.01.2000", {{QDate(1999, 12, 31), 4, 1, 4, {}}}, std::nullopt},
      {"no sheet of the department and type", {{QDate(2024, 3, 20), 4, 2, 4, {}}, {QDate(2024, 3, 20), 3, 1, 3, {}}},
       kDay.addDays(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder(c.rows);
    TCensus census(folder.data());
    census.OpenDay(kDay, 4, 1);
    EXPECT_EQ(census.NewDay(), c.day);
  }
}

TEST(CensusNavigation, DaysBeforeAndAfterOfTheSheetsDepartmentAndType) {
  Folder folder({{kDay.addDays(-1), 4, 1, 8, {}}, {kDay.addDays(1), 4, 2, 4, {}}, {kDay.addDays(1), 3, 1, 4, {}}});
  TCensus census(folder.data());
  census.OpenDay(kDay, 4, 1);
  EXPECT_TRUE(census.HasDay(kDay.addDays(-1)));
  EXPECT_FALSE(census.HasDay(kDay.addDays(1)));
  census.OpenDay(kDay, 4, 2);
  EXPECT_FALSE(census.HasDay(kDay.addDays(-1)));
  EXPECT_TRUE(census.HasDay(kDay.addDays(1)));
}

TEST(CensusDelete, DeletesOnlyTheLaterDaysOfTheSheetsDepartmentAndType) {
  std::vector<Row> rows;
  for (int d = -2; d <= 3; ++d)
    for (auto [otdel, tip, koiki] : {std::tuple{4, 1, 4}, {4, 1, 8}, {4, 2, 4}, {3, 1, 3}})
      rows.push_back({kDay.addDays(d), otdel, tip, koiki, {}});
  Folder folder(rows);
  TCensus census(folder.data());
  census.OpenDay(kDay, 4, 1);
  EXPECT_EQ(census.DeleteLater(), 6);  // 3 days x 2 profiles
  std::map<std::tuple<int, int>, int> left;
  for (const auto& [k, n] : readToDay(folder.path())) {
    if (std::get<1>(k) == 4 && std::get<2>(k) == 1) {
      EXPECT_LE(std::get<0>(k), kDay);
    }
    ++left[{std::get<1>(k), std::get<2>(k)}];
  }
  EXPECT_EQ((left[{4, 1}]), 6);
  EXPECT_EQ((left[{4, 2}]), 6);
  EXPECT_EQ((left[{3, 1}]), 6);
  // The table the census works on sees the rows gone.
  EXPECT_FALSE(census.HasDay(kDay.addDays(1)));
  EXPECT_FALSE(folder.data().ToDay.FindKey({4, 1, 4, kDay.addDays(1)}));
}

TEST(CensusDepartments, ActiveOnesInTheOrderOfTheirCode) {
  Folder folder({});
  TData& data = folder.data();
  // Department 2 no longer active.
  data.Otdel.SetFiltered(false);
  ASSERT_TRUE(data.Otdel.Locate(QStringLiteral("TIP"), 2));
  data.Otdel.Edit();
  data.Otdel.FieldByName(QStringLiteral("DETECT"))->SetAsBoolean(false);
  data.Otdel.Post();
  const auto list = reports::CensusDepartments(data);
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[0].code, 1);
  EXPECT_EQ(list[0].name, u("Терапевтическое"));
  EXPECT_EQ(list[1].code, 3);
  EXPECT_EQ(list.back().code, 10);

  struct Case {
    int saved, index;
  } cases[] = {{0, 0}, {3, 1}, {10, 8}, {2, 0} /* no longer active: the first */, {77, 0}};
  for (const Case& c : cases) EXPECT_EQ(reports::CensusChoiceIndex(list, c.saved), c.index) << c.saved;
  EXPECT_EQ(reports::CensusChoiceIndex({}, 3), -1);
}

TEST(CensusSettings, DepartmentAndDateInTheSettingsFile) {
  QTemporaryDir dir;
  const QString ini = QDir(dir.path()).filePath(QStringLiteral("harvel.ini"));
  const QDate today(2024, 3, 29);
  auto c = reports::ReadCensusChoice(ini, today);
  EXPECT_EQ(c.otdel, 0);
  EXPECT_EQ(c.day, today);
  reports::WriteCensusChoice(ini, {7, QDate(2024, 2, 29)});
  c = reports::ReadCensusChoice(ini, today);
  EXPECT_EQ(c.otdel, 7);
  EXPECT_EQ(c.day, QDate(2024, 2, 29));
  TDataFile f(ini);
  EXPECT_EQ(f.ReadString(QStringLiteral("ToDay"), QStringLiteral("Otdel"), {}), QStringLiteral("7"));
  // A file that is not a settings file reads as the defaults; the next
  // choice is kept all the same.
  QFile bad(ini);
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write(QByteArray(100, 'x'));
  bad.close();
  c = reports::ReadCensusChoice(ini, today);
  EXPECT_EQ(c.otdel, 0);
  EXPECT_EQ(c.day, today);
  reports::WriteCensusChoice(ini, {5, QDate(2024, 1, 9)});
  EXPECT_EQ(reports::ReadCensusChoice(ini, today).otdel, 5);
}

TEST(CensusColumns, GridsOfTheTypesOfStay) {
  auto fields = [](int t) {
    QStringList f;
    for (const auto& c : reports::CensusColumns(t)) f << c.field;
    return f;
  };
  EXPECT_EQ(fields(1).size(), 17);
  EXPECT_EQ(fields(2), (QStringList{"koiki_lst", "N1", "N2", "N3", "N4", "N5", "N6", "N7", "N8", "N11", "N13", "N15",
                                    "end_day"}));
  for (int t : {1, 3})
    for (const auto& c : reports::CensusColumns(t))
      EXPECT_EQ(c.readOnly, c.field == "koiki_lst" || c.field == "N3" || c.field == "end_day") << c.field.toStdString();
}
