// The pricing of a stage against a fake tariff base: what it asks the base
// (parameters of each kind of stay), how it walks the rows the base answers,
// and the decisions where the base leaves a stage unpriceable. The same
// paths on the real database are in pricing_demo_test.cpp.
#include <gtest/gtest.h>

#include <QDate>
#include <map>

#include "card/Stacion.h"
#include "cost_fixture.h"
#include "reports/StagePricing.h"

using costtest::dayHospital;
using costtest::roundTheClock;

using namespace reports;

namespace {

// Turns a UTF-8 literal into a QString. The row types and the expected messages in this file use
// Cyrillic text.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// Puts the same tariff in every level column, so a row's cost does not depend on which level
// column the pricing reads.
LevelTariffs levels(qint64 all) {
  LevelTariffs t;
  for (const char* c : {"K_UR", "G_UR", "R_UR", "S_UR", "K_UR_G", "G_UR_G", "R_UR_G"})
    t.byColumn[QString::fromLatin1(c)] = all;
  return t;
}
// Sets only one column. A cost then comes out only if the pricing reads exactly that column; any
// other column reads as nothing, and the expected price is missed.
LevelTariffs column(const char* name, qint64 value) {
  LevelTariffs t;
  t.byColumn[QString::fromLatin1(name)] = value;
  return t;
}

// A tariff base held in memory; every question is recorded.
class FakeTariffs : public TariffSource {
 public:
  // Looked up by the trimmed code. A code that is not here is returned trimmed but otherwise
  // unchanged.
  std::map<QString, QString> translations;
  // The same count is returned for any hospital and any date range.
  qint64 daysOff = 0;
  // The hospital's flags that choose the level column. dayLevel is the licence level of a day
  // hospital; 0 stands for no licence, which the pricing reports as an error.
  int lpuSelo = 0, gospUr = 0, dayLevel = 0;
  // Left empty, these make the pricing throw a MissingTariff error about a missing bed-day or
  // rehabilitation rate.
  std::optional<qint64> rehab, bedDay;
  std::vector<TherapeuticRow> therapeutic;
  std::vector<PolytraumaRow> polytrauma;
  // KsgTariff gives 0 for any group that is not listed here.
  std::map<int, qint64> ksgTariffs;  // by group
  // Keyed by the service code as the pricing passes it, after trimming. An unknown code gets no
  // rows.
  std::map<QString, std::vector<SurgicalRow>> surgical;  // by service
  // Returned for every query, whatever its parameters.
  qint64 vmpCost = 0, oneChannel = 0;
  // Keyed by service code and stage number. A missing pair reads as no tariff, so the pricing
  // skips that service.
  std::map<std::pair<QString, int>, ServiceTariff> services;  // by code and stage

  // What was asked.
  std::vector<TherapeuticQuery> therapeuticAsked;
  // Every query is recorded in full, so a test can check the parameters that the pricing derived.
  std::vector<PolytraumaQuery> polytraumaAsked;
  std::vector<SurgicalQuery> surgicalAsked;
  std::vector<VmpQuery> vmpAsked;
  // The date that each tariff query was given, in call order.
  std::vector<QDate> ksgTariffDates, oneChannelDates, bedDayDates;
  // columnsAsked collects the level column of the KSG, bed-day and rehabilitation queries.
  // vozrAsked collects the age class given to the licence and bed-day queries.
  std::vector<QString> columnsAsked, vozrAsked;
  // The profile argument of each service query.
  std::vector<QVariant> servicePrf;

  QString TransDiag(const QString& code) override {
    const auto it = translations.find(code.trimmed());
    return it == translations.end() ? code.trimmed() : it->second;
  }
  qint64 DaysOff(int, const QDate&, const QDate&) override { return daysOff; }
  int LpuSelo(int) override { return lpuSelo; }
  int GospUr(int) override { return gospUr; }
  // The licence level does not depend on the arguments. Only the age class is recorded, which
  // shows whether the pricing asked with the child or the adult class.
  int DayHospitalLevel(int, int, const QString& vozr, int, const QDate&) override {
    vozrAsked.push_back(vozr);
    return dayLevel;
  }
  std::optional<qint64> RehabRate(int, const QDate&, const QString& c) override {
    columnsAsked.push_back(c);
    return rehab;
  }
  // Records the column, the age class and the date passed as outStac, then returns the single
  // configured rate.
  std::optional<qint64> BedDayRate(int, const QString& vozr, const QDate& outStac, int, const QString& c) override {
    columnsAsked.push_back(c);
    vozrAsked.push_back(vozr);
    bedDayDates.push_back(outStac);
    return bedDay;
  }
  std::vector<TherapeuticRow> Therapeutic(const TherapeuticQuery& q) override {
    therapeuticAsked.push_back(q);
    return therapeutic;
  }
  std::vector<PolytraumaRow> Polytrauma(const PolytraumaQuery& q) override {
    polytraumaAsked.push_back(q);
    return polytrauma;
  }
  // The column and the date are recorded. The tariff is taken by group only, ignoring every other
  // argument.
  qint64 KsgTariff(const QString& c, int ksg, int, const QDate& dep) override {
    columnsAsked.push_back(c);
    ksgTariffDates.push_back(dep);
    const auto it = ksgTariffs.find(ksg);
    return it == ksgTariffs.end() ? 0 : it->second;
  }
  // The query is recorded before the lookup, so an operation that finds no rows still shows up in
  // surgicalAsked.
  std::vector<SurgicalRow> Surgical(const SurgicalQuery& q) override {
    surgicalAsked.push_back(q);
    const auto it = surgical.find(q.uslug);
    return it == surgical.end() ? std::vector<SurgicalRow>{} : it->second;
  }
  qint64 VmpCost(const VmpQuery& q) override {
    vmpAsked.push_back(q);
    return vmpCost;
  }
  qint64 OneChannelCost(int, int, const QDate& dbeg) override {
    oneChannelDates.push_back(dbeg);
    return oneChannel;
  }
  // The profile is recorded on every call, even for codes that have no tariff.
  std::optional<ServiceTariff> Service(const QString& kod, const QDate&, int stage, const QVariant& prf) override {
    servicePrf.push_back(prf);
    const auto it = services.find({kod, stage});
    if (it == services.end()) return std::nullopt;
    return it->second;
  }
};

// Builds a therapeutic row. Null vozr and pol mean that the row has no age or sex group. obl is
// its injury-region code, and its tariff is the same at all levels.
TherapeuticRow ter(int kod, const char* tip, qint64 tariff, QVariant vozr = {}, QVariant pol = {},
                   const char* obl = "") {
  TherapeuticRow r;
  r.kod = kod;
  r.tip = S(tip);
  r.vozrKsg = vozr;
  r.polKsg = pol;
  r.kodObl = QString::fromLatin1(obl);
  r.tariffs = levels(tariff);
  return r;
}
// Builds a surgical row. vKsg marks the row as "in" or "other" relative to the therapeutic group;
// ksg and mkb carry a diagnosis list or range, with "*" as the fallback.
SurgicalRow hir(int kod, qint64 tariff, const char* vKsg = "", const char* ksg = "", const char* mkb = "") {
  SurgicalRow r;
  r.kod = kod;
  r.vKsg = QString::fromLatin1(vKsg);
  r.ksg = QString::fromLatin1(ksg);
  r.mkb = QString::fromLatin1(mkb);
  r.tariffs = levels(tariff);
  return r;
}


}  // namespace

// --- The card editor's helpers ------------------------------------------------------

TEST(CostHelpers, MonthsDaysAndAges) {
  // First and last days of a month, including the leap-year cases of 2100, which is not a leap
  // year, and 2000, which is.
  struct Month {
    QDate date, first, last;
  } months[] = {
      {QDate(2024, 2, 10), QDate(2024, 2, 1), QDate(2024, 2, 29)},
      {QDate(2023, 2, 28), QDate(2023, 2, 1), QDate(2023, 2, 28)},
      {QDate(2100, 2, 5), QDate(2100, 2, 1), QDate(2100, 2, 28)},  // divisible by 4, not a leap year
      {QDate(2000, 2, 5), QDate(2000, 2, 1), QDate(2000, 2, 29)},
      {QDate(2024, 3, 31), QDate(2024, 3, 1), QDate(2024, 3, 31)},
      {QDate(2024, 4, 1), QDate(2024, 4, 1), QDate(2024, 4, 30)},
      {QDate(2024, 12, 15), QDate(2024, 12, 1), QDate(2024, 12, 31)},
  };
  for (const Month& m : months) {
    EXPECT_EQ(TStac::GetFirstDayREP(m.date), m.first) << m.date.toString().toStdString();
    EXPECT_EQ(TStac::GetLastDayREP(m.date), m.last) << m.date.toString().toStdString();
  }
  // DaysInPeriod is the distance between the dates, whichever comes first, and does not include
  // the end day. 28 February to 1 March 2024 is 2, because of the 29th.
  EXPECT_EQ(TStac::DaysInPeriod(QDate(2024, 3, 1), QDate(2024, 3, 11)), 10);
  EXPECT_EQ(TStac::DaysInPeriod(QDate(2024, 3, 11), QDate(2024, 3, 1)), 10);
  EXPECT_EQ(TStac::DaysInPeriod(QDate(2024, 2, 28), QDate(2024, 3, 1)), 2);
  struct Age {
    QDate birth, date;
    int years;
  } ages[] = {
      {QDate(2006, 3, 15), QDate(2024, 3, 15), 18},  // the birthday itself
      {QDate(2006, 3, 15), QDate(2024, 3, 14), 17},
      {QDate(2004, 2, 29), QDate(2023, 2, 28), 18},  // born on 29 February
      {QDate(2004, 2, 29), QDate(2024, 2, 29), 20},
      {QDate(2024, 1, 1), QDate(2024, 12, 31), 0},
  };
  // CountVozrast counts full years only. A person born on 29 February is still 18 on 28 February
  // 2023, the day before the 19th birthday is reached.
  for (const Age& a : ages) EXPECT_EQ(TStac::CountVozrast(a.birth, a.date), a.years);
}

// As the cases show, the first digit minus one is the level and the next one or two digits are the
// group: "30301" gives 2 and 3, and "21" gives 1 and 1. Blanks are trimmed first. A code with
// fewer than two characters, a sign or a letter does not split.
TEST(StagePricing, SplitsTheMesCodeAndNamesTheLevelColumn) {
  struct Case {
    const char* mes;
    bool ok;
    int level, group;
  } cases[] = {
      {"30301", true, 2, 3},  {"51229", true, 4, 12}, {"10101", true, 0, 1},
      {"21", true, 1, 1},     {"2", false, 0, 0},     {"", false, 0, 0},
      {"-3030", false, 0, 0}, {"3A301", false, 0, 0}, {" 40316 ", true, 3, 3},
  };
  for (const Case& c : cases) {
    int level = -1, group = -1;
    EXPECT_EQ(StagePricing::SplitMes(QString::fromLatin1(c.mes), &level, &group), c.ok) << c.mes;
    if (c.ok) {
      EXPECT_EQ(level, c.level) << c.mes;
      EXPECT_EQ(group, c.group) << c.mes;
    }
  }
  // Levels 1 to 4 map to R_UR, S_UR, G_UR and K_UR. The flag adds the _G suffix, except at level
  // 2, and any other level gives an empty column name.
  EXPECT_EQ(StagePricing::LevelColumn(1, false), "R_UR");
  EXPECT_EQ(StagePricing::LevelColumn(2, false), "S_UR");
  EXPECT_EQ(StagePricing::LevelColumn(3, true), "G_UR_G");
  EXPECT_EQ(StagePricing::LevelColumn(4, true), "K_UR_G");
  EXPECT_EQ(StagePricing::LevelColumn(2, true), "S_UR");  // the base has no S_UR_G
  EXPECT_EQ(StagePricing::LevelColumn(0, false), "");
  EXPECT_EQ(StagePricing::LevelColumn(5, true), "");
}

// A range such as K35-K36.9 takes K35, its subcodes and the closing code. A comma list only
// matches whole entries, so C50 is in the list and C50.9 is not. An empty list matches nothing.
TEST(StagePricing, CodeListsOfTheSurgicalGrouping) {
  struct Case {
    const char* list;
    const char* code;
    bool in;
  } cases[] = {
      {"K35-K36.9", "K35.8", true}, {"K35-K36.9", "K37", false},  {"K35-K36.9", "K35", true},
      {",C34.1,C50,", "C50", true}, {",C34.1,C50,", "C50.9", false}, {"A00-A09,K35-K36.9", "K36.9", true},
      {"K35-K36.9", "K34.9", false}, {"", "K35", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StagePricing::InMkbList(QString::fromLatin1(c.list), QString::fromLatin1(c.code)), c.in)
        << c.code << " in " << c.list;
}

// stepTwo is the raw count. 24-hour care takes the date difference and ignores the days off. Day
// hospitals, tipStac 2 and 4, count inclusively and subtract the days off: 11 - 3 = 8. days is the
// final count: a zero count on one date becomes 1, while reversed or open stages become 0.
TEST(StagePricing, DaysOfAStage) {
  struct Case {
    const char* name;
    int tipStac;
    QDate start, end;
    qint64 off;
    qint64 stepTwo, days;
  } cases[] = {
      {"24-hour care", 1, QDate(2024, 3, 4), QDate(2024, 3, 14), 3, 10, 10},
      {"day hospital without days off", 2, QDate(2024, 3, 4), QDate(2024, 3, 14), 0, 11, 11},
      {"day hospital with days off", 2, QDate(2024, 3, 4), QDate(2024, 3, 14), 3, 8, 8},
      {"same day", 1, QDate(2024, 3, 4), QDate(2024, 3, 4), 0, 0, 1},
      {"same day in a day hospital, a holiday", 2, QDate(2024, 3, 10), QDate(2024, 3, 10), 1, 0, 1},
      {"reversed dates", 1, QDate(2024, 3, 14), QDate(2024, 3, 4), 0, 10, 0},
      {"reversed in a day hospital", 4, QDate(2024, 3, 14), QDate(2024, 3, 4), 0, 11, 0},
      {"open stage", 1, QDate(2024, 3, 4), QDate(), 0, 0, 0},
  };
  for (const Case& c : cases) {
    FakeTariffs f;
    f.daysOff = c.off;
    StageInput in = roundTheClock();
    in.card.tipStac = c.tipStac;
    in.stage.start = c.start;
    in.stage.end = c.end;
    const StagePricing::Days d = StagePricing(f, 101).StageDays(in);
    EXPECT_EQ(d.stepTwo, c.stepTwo) << c.name;
    EXPECT_EQ(d.days, c.days) << c.name;
  }
}

// The first row is taken. A later therapeutic row replaces it unless the current row has an age or
// sex group. A row with a sex group replaces the current one even when it is a surgical row, and
// then it stays.
TEST(StagePricing, TherapeuticWalkTakesTheGroupOfAgeOrSex) {
  const QVariant none;
  struct Case {
    const char* name;
    std::vector<TherapeuticRow> rows;
    int ksg;
    qint64 cost;
  } cases[] = {
      {"first row only", {ter(5, "Тер.", 100)}, 5, 100},
      {"later therapeutic row replaces", {ter(5, "Хир.", 100), ter(6, "Тер.", 200)}, 6, 200},
      {"surgical row does not replace", {ter(5, "Тер.", 100), ter(6, "Хир.", 200)}, 5, 100},
      {"age group stays", {ter(5, "Тер.", 100, 5), ter(6, "Тер.", 200)}, 5, 100},
      {"sex group replaces and stays", {ter(22, "Тер.", 100), ter(23, "Хир.", 300, none, 23), ter(24, "Тер.", 50)},
       23, 300},
      {"empty group text is not specific", {ter(5, "Тер.", 100, QString()), ter(6, "Тер.", 200)}, 6, 200},
  };
  for (const Case& c : cases) {
    FakeTariffs f;
    f.therapeutic = c.rows;
    const StagePrice p = StagePricing(f, 101).Price(roundTheClock());
    EXPECT_EQ(p.ksg, c.ksg) << c.name;
    EXPECT_EQ(p.cost, c.cost) << c.name;
  }
}

// The pricing derives every query parameter from the fixture, and the fake records them. For
// 24-hour care: the translated diagnosis, and an age of 53, which is how old a man born on 10 May
// 1970 is on 4 March 2024. The therapeutic and polytrauma queries get 1 March, the first of the
// month. The KSG tariff gets 31 March, the month's last day. The level column is R_UR.
TEST(StagePricing, QueriesOfTheTwoKindsOfStay) {
  // 24-hour care: all_ts 6, polytrauma on the first day, the tariff on the last.
  FakeTariffs f;
  f.therapeutic = {ter(40, "Тер.", 100, {}, {}, "T1")};
  // The region T1 is found with no polytrauma flag. Group 40 is therefore re-read through
  // KsgTariff, which gives 700 rather than the row's 100.
  f.polytrauma = {{QStringLiteral("T1"), 0}};
  f.ksgTariffs[40] = 700;
  f.translations[QStringLiteral("I10.0")] = QStringLiteral("I10");
  StageInput in = roundTheClock();
  in.stage.stacDiag = QStringLiteral("I10.0");
  in.stage.comp[0] = QStringLiteral("R57.1");
  EXPECT_EQ(StagePricing(f, 101).Price(in).cost, 700);
  ASSERT_EQ(f.therapeuticAsked.size(), 1u);
  EXPECT_EQ(f.therapeuticAsked[0].allTs, 6);
  EXPECT_EQ(f.therapeuticAsked[0].mkb, "I10");
  EXPECT_EQ(f.therapeuticAsked[0].outStac, QDate(2024, 3, 1));
  EXPECT_EQ(f.therapeuticAsked[0].vozrast, 53);
  ASSERT_EQ(f.polytraumaAsked.size(), 1u);
  EXPECT_EQ(f.polytraumaAsked[0].dbeg, QDate(2024, 3, 1));
  EXPECT_EQ(f.polytraumaAsked[0].comp1, "R57.1");
  EXPECT_EQ(f.ksgTariffDates, std::vector<QDate>{QDate(2024, 3, 31)});
  EXPECT_EQ(f.columnsAsked, std::vector<QString>{QStringLiteral("R_UR")});

  // Day hospitals: all_ts 5, polytrauma on the last day, the tariff on the first.
  FakeTariffs g = FakeTariffs();
  g.therapeutic = f.therapeutic;
  g.polytrauma = f.polytrauma;
  g.ksgTariffs = f.ksgTariffs;
  g.dayLevel = 3;
  StageInput d = dayHospital();
  // 11 March, the stage's start, is one day after the 18th birthday. The age used in the
  // therapeutic query is therefore 18, while the licence is asked with the child class as at 4
  // March.
  d.card.dr = QDate(2006, 3, 10);  // 17 at admission, 18 at the stage's start below
  d.card.inStac = QDate(2024, 3, 4);
  d.stage.start = QDate(2024, 3, 11);
  EXPECT_EQ(StagePricing(g, 101).Price(d).cost, 700);
  EXPECT_EQ(g.therapeuticAsked[0].allTs, 5);
  EXPECT_EQ(g.therapeuticAsked[0].vozrast, 18);
  EXPECT_EQ(g.polytraumaAsked[0].dbeg, QDate(2024, 3, 31));
  EXPECT_EQ(g.ksgTariffDates, std::vector<QDate>{QDate(2024, 3, 1)});
  EXPECT_EQ(g.columnsAsked, std::vector<QString>{QStringLiteral("G_UR")});
  EXPECT_EQ(g.vozrAsked, std::vector<QString>{S("Д")});  // the licence by the age at admission
}

// Region T7 is polytrauma, group 127, without any query. Another region asks the base: a
// complication flag or a second region gives 127, and otherwise the stay's own group is re-read
// (5500 instead of 5000). With no region there is no query at all.
TEST(StagePricing, Polytrauma) {
  struct Case {
    const char* name;
    const char* region;
    std::vector<PolytraumaRow> rows;
    int ksg;
    qint64 cost;
    bool asked;
  } cases[] = {
      {"region T7: polytrauma at once", "T7", {}, 127, 9000, false},
      {"complication", "T1", {{QStringLiteral("T1"), 1}}, 127, 9000, true},
      {"two regions", "T1", {{QStringLiteral("T1"), 0}, {QStringLiteral("T7"), 0}}, 127, 9000, true},
      {"one region, no complication: own group re-read", "T1", {{QStringLiteral("T1"), 0}}, 40, 5500, true},
      {"no region", "", {}, 40, 5000, false},
  };
  for (const Case& c : cases) {
    FakeTariffs f;
    f.therapeutic = {ter(40, "Тер.", 5000, {}, {}, c.region)};
    f.polytrauma = c.rows;
    f.ksgTariffs = {{127, 9000}, {40, 5500}};
    const StagePrice p = StagePricing(f, 101).Price(roundTheClock());
    EXPECT_EQ(p.ksg, c.ksg) << c.name;
    EXPECT_EQ(p.cost, c.cost) << c.name;
    EXPECT_EQ(!f.polytraumaAsked.empty(), c.asked) << c.name;
  }
}

// A surgical group replaces the therapeutic group 5, worth 100, only when it is dearer. The
// earlier operation wins a tie. Operations before the stage are ignored. The first day counts, and
// the last day counts only for the last stage. A blank service code is skipped. Among the rows, an
// "in" row of the therapeutic group wins, otherwise the last "other" row; failing that, the row
// whose range holds the diagnosis, then "*", then the last row.
TEST(StagePricing, SurgicalGroupingOfTheStagesOperations) {
  const QDate d4(2024, 3, 4), d8(2024, 3, 8), d14(2024, 3, 14);
  struct Case {
    const char* name;
    std::vector<PricingOperation> ops;
    int nomMtl, lastNomMtl;
    std::map<QString, std::vector<SurgicalRow>> rows;
    int ksg;
    qint64 cost;
  } cases[] = {
      {"plain group", {{d8, "A1", 1}}, 1, 1, {{"A1", {hir(12, 300)}}}, 12, 300},
      {"tie: the therapeutic group", {{d8, "A1", 1}}, 1, 1, {{"A1", {hir(12, 100)}}}, 5, 100},
      {"cheaper: the therapeutic group", {{d8, "A1", 1}}, 1, 1, {{"A1", {hir(12, 50)}}}, 5, 100},
      {"earlier operation wins a tie", {{d8, "A1", 1}, {d8, "A2", 1}}, 1, 1,
       {{"A1", {hir(12, 300)}}, {"A2", {hir(13, 300)}}}, 12, 300},
      {"dearer later operation", {{d8, "A1", 1}, {d8, "A2", 1}}, 1, 1,
       {{"A1", {hir(12, 300)}}, {"A2", {hir(13, 400)}}}, 13, 400},
      {"before the stage", {{QDate(2024, 3, 3), "A1", 1}}, 1, 1, {{"A1", {hir(12, 300)}}}, 5, 100},
      {"on the first day", {{d4, "A1", 1}}, 1, 1, {{"A1", {hir(12, 300)}}}, 12, 300},
      {"last day of a stage that is not the last", {{d14, "A1", 1}}, 1, 3, {{"A1", {hir(12, 300)}}}, 5, 100},
      {"last day of the last stage, numbering with a gap", {{d14, "A1", 1}}, 3, 3, {{"A1", {hir(12, 300)}}}, 12,
       300},
      {"no service code", {{d8, " ", 1}}, 1, 1, {{"", {hir(12, 300)}}}, 5, 100},
      {"group 'in' the therapeutic one", {{d8, "A1", 1}}, 1, 1,
       {{"A1", {hir(13, 900, "other"), hir(5, 300, "in"), hir(14, 800, "other")}}}, 5, 300},
      {"no group 'in': the last 'other'", {{d8, "A1", 1}}, 1, 1,
       {{"A1", {hir(13, 900, "other"), hir(6, 950, "in"), hir(14, 800, "other")}}}, 14, 800},
      {"diagnosis in a range", {{d8, "A1", 1}}, 1, 1,
       {{"A1", {hir(13, 900, "", "13", "*"), hir(12, 600, "", "12", "I00-I15"), hir(14, 990, "", "14", "K35")}}},
       12, 600},
      {"no range: the fallback", {{d8, "A1", 1}}, 1, 1,
       {{"A1", {hir(13, 900, "", "13", "*"), hir(14, 990, "", "14", "K35")}}}, 13, 900},
      {"no range, no fallback: the last row", {{d8, "A1", 1}}, 1, 1,
       {{"A1", {hir(13, 900, "", "13", "J00"), hir(14, 990, "", "14", "K35")}}}, 14, 990},
  };
  for (const Case& c : cases) {
    FakeTariffs f;
    f.therapeutic = {ter(5, "Тер.", 100)};
    f.surgical = c.rows;
    StageInput in = roundTheClock();
    in.stage.nomMtl = c.nomMtl;
    in.lastNomMtl = c.lastNomMtl;
    in.operations = c.ops;
    const StagePrice p = StagePricing(f, 101).Price(in);
    EXPECT_EQ(p.ksg, c.ksg) << c.name;
    EXPECT_EQ(p.cost, c.cost) << c.name;
  }
  // What the surgical query is given: the level, the age in days, the sex.
  FakeTariffs f;
  f.therapeutic = {ter(5, "Тер.", 100)};
  StageInput in = roundTheClock();
  // Born on 10 February 2024, the child is 23 days old on 4 March: 19 days to the end of that
  // 29-day February, plus 4 more.
  in.card.dr = QDate(2024, 2, 10);
  in.operations = {{d8, QStringLiteral(" A16.18.009 "), 1}};
  StagePricing(f, 101).Price(in);
  ASSERT_EQ(f.surgicalAsked.size(), 1u);
  EXPECT_EQ(f.surgicalAsked[0].uslug, "A16.18.009");
  EXPECT_EQ(f.surgicalAsked[0].ur, "1");  // level 2 of a city hospital is priced as 1
  EXPECT_EQ(f.surgicalAsked[0].vDay, 23);
  EXPECT_EQ(f.surgicalAsked[0].repBeg, QDate(2024, 3, 1));
  // The surgical query gets the first day of the month of the stay and the stage's last day.
  EXPECT_EQ(f.surgicalAsked[0].outStac, QDate(2024, 3, 14));
}

// The group row is worth 200000, the bed-day 15000 and the rehabilitation day 2500. A
// not-completed stage over 10 days costs 10 * 15000 = 150000. Over 26 days it would cost 390000,
// which is more than the group, so it is capped at 200000. Rehabilitation pays 10 * 2500 = 25000.
TEST(StagePricing, BedDayLimitAndRehabilitation) {
  struct Case {
    const char* name;
    int stanLecen, stanObsl, vidPom;
    QDate end;
    qint64 cost, days;
  } cases[] = {
      {"standard completed", 1, 4, 0, QDate(2024, 3, 14), 200000, 10},
      {"not completed: days at the rate", 2, 1, 0, QDate(2024, 3, 14), 150000, 10},
      {"not completed: no more than the group", 1, 3, 0, QDate(2024, 3, 30), 200000, 26},
      {"reversed dates, completed", 4, 4, 0, QDate(2024, 3, 1), 200000, 0},
      {"reversed dates, not completed", 2, 2, 0, QDate(2024, 3, 1), 0, 0},
      {"rehabilitation: days at its own rate", 1, 1, 5, QDate(2024, 3, 14), 25000, 10},
  };
  for (const Case& c : cases) {
    FakeTariffs f;
    f.therapeutic = {ter(5, "Тер.", 200000)};
    f.bedDay = 15000;
    f.rehab = 2500;
    StageInput in = roundTheClock();
    in.stage.stanLecen = c.stanLecen;
    in.stage.stanObsl = c.stanObsl;
    in.stage.vidPom = c.vidPom;
    in.stage.end = c.end;
    const StagePrice p = StagePricing(f, 101).Price(in);
    EXPECT_EQ(p.cost, c.cost) << c.name;
    EXPECT_EQ(p.days, c.days) << c.name;
  }
  // The bed-day rate of a child, by the age at the stage's start.
  FakeTariffs f;
  f.therapeutic = {ter(5, "Тер.", 200000)};
  f.bedDay = 15000;
  StageInput in = roundTheClock();
  in.stage.stanLecen = 2;
  // The patient is 17 on 4 March, the stage's start, and turns 18 on 5 March, before the stage
  // ends. The child bed rate is still the one asked for, and the query gets the stage's end date.
  in.card.dr = QDate(2006, 3, 5);
  StagePricing(f, 101).Price(in);
  EXPECT_EQ(f.vozrAsked, std::vector<QString>{S("Д")});
  EXPECT_EQ(f.bedDayDates, std::vector<QDate>{QDate(2024, 3, 14)});
}

// The stage runs 11 days with 2 off, leaving 9. Sharing a day with another stage prices those days
// at the bed rate: 9 * 15000 = 135000. The surcharge is 100 a day in every case.
TEST(StagePricing, DayHospitalSharedDay) {
  struct Case {
    const char* name;
    bool shared;
    QDate start, end;
    qint64 off;
    qint64 cost, days;
  } cases[] = {
      {"the group", false, QDate(2024, 3, 4), QDate(2024, 3, 14), 2, 200000, 9},
      {"another stage that day: days at the bed rate", true, QDate(2024, 3, 4), QDate(2024, 3, 14), 2, 135000, 9},
      // The day count of a stage not priced by its group is the one before
      // the same-day correction.
      {"one holiday, another stage that day", true, QDate(2024, 3, 10), QDate(2024, 3, 10), 1, 15000, 0},
      {"one holiday, the group", false, QDate(2024, 3, 10), QDate(2024, 3, 10), 1, 200000, 1},
  };
  // In the one-holiday shared case, the single day is paid at 15000, but the reported days, and so
  // the surcharge, stay 0.
  for (const Case& c : cases) {
    FakeTariffs f;
    f.therapeutic = {ter(5, "Тер.", 200000)};
    f.bedDay = 15000;
    f.daysOff = c.off;
    f.dayLevel = 3;
    f.oneChannel = 100;
    StageInput in = dayHospital();
    in.sharedDay = c.shared;
    in.stage.start = c.start;
    in.stage.end = c.end;
    const StagePrice p = StagePricing(f, 101).Price(in);
    EXPECT_EQ(p.cost, c.cost) << c.name;
    EXPECT_EQ(p.days, c.days) << c.name;
    EXPECT_EQ(p.surcharge, 100 * c.days) << c.name;
  }
}

// The first operation without anaesthesia is sent with anast 0. When every operation has
// anaesthesia, the last one is sent with anast 1. With no operations, an empty code and 0 are
// sent.
TEST(StagePricing, VmpByAnaesthesia) {
  const QDate d(2024, 3, 8);
  struct Case {
    const char* name;
    std::vector<PricingOperation> ops;
    int anast;
    const char* usl;
  } cases[] = {
      {"every operation under anaesthesia", {{d, "A1", 1}, {d, "A2", 2}}, 1, "A2"},
      {"the first one without", {{d, "A1", 1}, {d, "A2", 0}, {d, "A3", 1}}, 0, "A2"},
      {"the first operation without", {{d, "A1", 0}}, 0, "A1"},
      {"no operations", {}, 0, ""},
  };
  for (const Case& c : cases) {
    FakeTariffs f;
    f.vmpCost = 1803456789;
    f.translations[QStringLiteral("I25.10")] = QStringLiteral("I25.1");
    StageInput in = roundTheClock();
    in.stage.oplat = 6;
    in.stage.kodMes = QStringLiteral("1001");
    in.stage.vmpMet = 5;
    in.stage.stacDiag = QStringLiteral("I25.10");
    in.operations = c.ops;
    const StagePrice p = StagePricing(f, 101).Price(in);
    EXPECT_EQ(p.cost, 1803456789) << c.name;
    EXPECT_EQ(p.days, 10) << c.name;
    ASSERT_EQ(f.vmpAsked.size(), 1u);
    EXPECT_EQ(f.vmpAsked[0].anast, c.anast) << c.name;
    EXPECT_EQ(f.vmpAsked[0].usl, QString::fromLatin1(c.usl)) << c.name;
    // The translated diagnosis is sent whole, and also cut to its first three characters.
    EXPECT_EQ(f.vmpAsked[0].mkb1, "I25.1");
    EXPECT_EQ(f.vmpAsked[0].mkb2, "I25");
    EXPECT_EQ(f.vmpAsked[0].vMes, "1001");
    EXPECT_EQ(f.vmpAsked[0].vMet, 5);
  }
  // The default fake's VMP cost is 0, and a zero VMP cost leaves the stage with no cost and no
  // days.
  FakeTariffs none;
  StageInput in = roundTheClock();
  in.stage.oplat = 6;
  const StagePrice p = StagePricing(none, 101).Price(in);
  EXPECT_EQ(p.cost, 0);
  EXPECT_EQ(p.days, 0);
}

TEST(StagePricing, ServicesWithMaxKolPerCodeAndStage) {
  FakeTariffs f;
  // The second field of ServiceTariff is 1 for the services that count; the CT of stage 1 also has
  // a diagnosis list and a cap of 2.
  f.services[{QStringLiteral("A06"), 1}] = {QStringLiteral(",C34.1,C50.9,"), 1, 2, 23456700};
  f.services[{QStringLiteral("A06"), 2}] = {QString(), 1, 1, 31000050};
  f.services[{QStringLiteral("B01"), 0}] = {QString(), 1, 0, 5123400};
  f.services[{QStringLiteral("X99"), 0}] = {QString(), 0, 0, 99990000};  // another profile's service
  f.oneChannel = 1502500;
  StageInput in = dayHospital();
  in.stage.vidMtl = 1;
  in.stage.stacDiag = QStringLiteral("C34.1");
  in.omsProfile = 97;
  const QDate d1(2024, 3, 5), d2(2024, 3, 6), d3(2024, 3, 7);
  // Rows as the files keep them: codes and stages interleaved, dates out of order.
  in.services = {{QStringLiteral("A06"), 1, d3, 1}, {QStringLiteral("A06"), 2, d1, 1},
                 {QStringLiteral("A06"), 1, d1, 1}, {QStringLiteral("B01"), 0, d2, 3},
                 {QStringLiteral("A06"), 2, d2, 1}, {QStringLiteral("A06"), 1, d2, 1},
                 {QStringLiteral("X99"), 0, d2, 1}, {QStringLiteral("Z00"), 0, d2, 1}};
  // 2 * 23456700 + 31000050 + 3 * 5123400. X99 is not paid, and Z00, which has no tariff row, adds
  // nothing. No days or surcharge are given, even though the fake has a one-channel cost.
  StagePrice p = StagePricing(f, 101).Price(in);
  EXPECT_EQ(p.cost, 2 * 23456700 + 31000050 + 3 * 5123400);
  EXPECT_EQ(p.surcharge, 0);  // no surcharge on services
  EXPECT_EQ(p.days, 0);
  EXPECT_EQ(f.servicePrf.front(), QVariant(97));

  // A diagnosis outside the service's list.
  in.stage.stacDiag = QStringLiteral("C34");
  EXPECT_EQ(StagePricing(f, 101).Price(in).cost, 31000050 + 3 * 5123400);
}

// 24-hour care adds the one-channel cost once, on stage 1 of a priced stage. A day hospital adds
// it for each counted day, 11 - 2 = 9, on any stage and for any payment. The cost query gets 14
// March.
TEST(StagePricing, OneChannelSurcharge) {
  struct Case {
    const char* name;
    int tipStac, nomMtl, oplat;
    qint64 surcharge, days;
  } cases[] = {
      {"24-hour care, stage 1", 1, 1, 1, 50000, 10},
      {"24-hour care, a later stage", 1, 2, 1, 0, 10},
      {"24-hour care, stage 1 not priced", 1, 1, 3, 0, 0},
      {"day hospital: per day", 2, 2, 1, 9 * 50000, 9},
      {"day hospital, other payment: per day of its own", 2, 1, 3, 9 * 50000, 9},
  };
  for (const Case& c : cases) {
    FakeTariffs f;
    f.therapeutic = {ter(5, "Тер.", 100)};
    f.oneChannel = 50000;
    f.daysOff = 2;
    f.dayLevel = 1;
    StageInput in = roundTheClock();
    in.card.tipStac = c.tipStac;
    in.stage.nomMtl = c.nomMtl;
    in.lastNomMtl = 2;
    in.stage.oplat = c.oplat;
    const StagePrice p = StagePricing(f, 101).Price(in);
    EXPECT_EQ(p.surcharge, c.surcharge) << c.name;
    EXPECT_EQ(p.days, c.days) << c.name;
    if (c.surcharge) {
      EXPECT_EQ(f.oneChannelDates, std::vector<QDate>{QDate(2024, 3, 14)}) << c.name;
    }
  }
}

// A stage with no profile, with no MES code, or with MES "0" is left at zero without any question
// to the base and without an error; a code that does not split, such as "3A301", throws.
TEST(StagePricing, StagesLeftUnpriced) {
  struct Case {
    const char* name;
    int profile;
    const char* mes;
  } cases[] = {{"no profile", 0, "30301"}, {"no MES", 3, ""}, {"MES 0", 3, "0"}};
  for (const Case& c : cases) {
    FakeTariffs f;
    f.therapeutic = {ter(5, "Тер.", 100)};
    f.oneChannel = 5;
    StageInput in = roundTheClock();
    in.stage.profile = c.profile;
    in.stage.kodMes = QString::fromLatin1(c.mes);
    const StagePrice p = StagePricing(f, 101).Price(in);
    EXPECT_EQ(p.cost, 0) << c.name;
    EXPECT_EQ(p.days, 0) << c.name;
    EXPECT_EQ(p.surcharge, 0) << c.name;
    EXPECT_TRUE(f.therapeuticAsked.empty()) << c.name;
  }
}

// Level 1 and the city level 2 read R_UR. With the first flag set, level 2 keeps S_UR whatever the
// second flag is. Level 3 reads G_UR_G when both flags are set, and level 4 reads K_UR_G when the
// second one is. A wrong column would price the stage at 0.
TEST(StagePricing, LevelsOfTheHospital) {
  struct Case {
    const char* mes;
    int selo, gosp;
    const char* column;
  } cases[] = {
      {"20301", 0, 0, "R_UR"}, {"30301", 0, 0, "R_UR"},   {"30301", 1, 0, "S_UR"}, {"30301", 1, 1, "S_UR"},
      {"40301", 0, 0, "G_UR"}, {"40301", 1, 1, "G_UR_G"}, {"50301", 0, 1, "K_UR_G"},
  };
  for (const Case& c : cases) {
    FakeTariffs f;
    f.lpuSelo = c.selo;
    f.gospUr = c.gosp;
    TherapeuticRow r = ter(5, "Тер.", 0);
    r.tariffs = column(c.column, 12345);
    f.therapeutic = {r};
    StageInput in = roundTheClock();
    in.stage.kodMes = QString::fromLatin1(c.mes);
    EXPECT_EQ(StagePricing(f, 101).Price(in).cost, 12345) << c.mes << " " << c.column;
  }
}

TEST(StagePricing, ErrorsNameTheStage) {
  // Returns the message of the thrown PricingError and stores its kind, or returns "<no error>"
  // when the stage is priced.
  auto message = [](FakeTariffs& f, const StageInput& in, PricingError::Kind* kind) {
    try {
      StagePricing(f, 101).Price(in);
    } catch (const PricingError& e) {
      *kind = e.kind();
      return e.message();
    }
    return QStringLiteral("<no error>");
  };
  PricingError::Kind kind{};
  FakeTariffs f;
  f.therapeutic = {ter(5, "Тер.", 100)};
  StageInput in = roundTheClock();
  in.stage.kodMes = QStringLiteral("3A301");
  EXPECT_EQ(message(f, in, &kind), S("Не указан код МЭС Иванов Иван Иванович\r3A301"));
  EXPECT_EQ(kind, PricingError::UnsplitMes);
  // A day hospital splits its code too.
  StageInput day = dayHospital();
  day.stage.kodMes = QStringLiteral("7");
  // The day hospital has a licence level, so the error comes from its one-digit code.
  f.dayLevel = 3;
  EXPECT_EQ(message(f, day, &kind), S("Не указан код МЭС Иванов Иван Иванович\r7"));

  struct Case {
    const char* name;
    std::function<void(FakeTariffs&, StageInput&)> set;
    const char* part;
  } cases[] = {
      {"level 0 from the MES code", [](FakeTariffs&, StageInput& i) { i.stage.kodMes = QStringLiteral("10301"); },
       "нет уровня оказания помощи 0"},
      {"no licence of a day hospital",
       [](FakeTariffs& t, StageInput& i) {
         i.card.tipStac = 2;
         t.dayLevel = 0;
       },
       "в паспорте ЛПУ 101 нет строки для профиля 3 и типа стационара 2"},
      {"no bed-day rate", [](FakeTariffs&, StageInput& i) { i.stage.stanLecen = 2; }, "нет стоимости койко-дня"},
      {"no rehabilitation rate", [](FakeTariffs&, StageInput& i) { i.stage.vidPom = 5; },
       "нет стоимости койко-дня реабилитации"},
  };
  for (const Case& c : cases) {
    FakeTariffs t;
    t.therapeutic = {ter(5, "Тер.", 100)};
    StageInput i = roundTheClock();
    // Stage 2 of 2, so that every MissingTariff message below has to name the stage number and its
    // MES code.
    i.stage.nomMtl = 2;
    i.lastNomMtl = 2;
    c.set(t, i);
    const QString m = message(t, i, &kind);
    EXPECT_EQ(kind, PricingError::MissingTariff) << c.name;
    EXPECT_TRUE(m.contains(S(c.part))) << c.name << ": " << m.toStdString();
    EXPECT_TRUE(m.contains(S("для этапа лечения №2 (МЭС "))) << m.toStdString();
  }
}
