// The pricing of a stage on the demo expertise database (embedded Firebird,
// src/tools/expertise/demo.sql): a table of stages with the money expected
// to 1/10000, worked out by hand from the script's rows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "card/Stacion.h"
#include "cost_fixture.h"
#include "database/uDM.h"
#include "reports/ExpertTariffs.h"
#include "reports/StagePricing.h"

using costtest::dayHospital;
using costtest::roundTheClock;

using namespace reports;

namespace {

// Turns a UTF-8 literal into a QString, so the Cyrillic fragments of the expected error messages
// compare correctly against what the pricing reports.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// Each test opens its own TDM connection to the demo database, which is shared by the whole
// process, and builds ExpertTariffs over that connection.
class DemoPricing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database file is made on the first call only. An empty path means it could not be made;
    // the failure has already been recorded, so the assertion below just stops this test.
    const QString fdb = costtest::demoExpertise();
    ASSERT_FALSE(fdb.isEmpty());
    dm_ = std::make_unique<TDM>();
    // The connection error text is streamed into the failure, so a broken embedded Firebird set-up
    // shows its cause.
    ASSERT_TRUE(dm_->StacConnect(fdb)) << dm_->LastConnectError().toStdString();
    // tariffs_ is declared after dm_, so it is destroyed first, before the connection it was built
    // from.
    tariffs_ = std::make_unique<ExpertTariffs>(*dm_);
  }
  // Each call builds a fresh StagePricing for the given hospital; 101 is the city hospital
  // described above the cases.
  StagePrice price(const StageInput& in, int lpu = 101) { return StagePricing(*tariffs_, lpu).Price(in); }

  std::unique_ptr<TDM> dm_;
  std::unique_ptr<ExpertTariffs> tariffs_;
};

// Stages are made from roundTheClock (24-hour care; hospital 101 is a city
// hospital, so level 2 of the MES code is priced at level 1, "R_UR") or,
// for a name starting with "D", from dayHospital (a licence of level "Г" for
// bed profile 3 since 2023; 4 to 14 March counts 11 days less 10 March, a
// holiday, and 11 March, the hospital's extra day off; 8 March is a holiday
// the hospital worked).
using Change = std::function<void(StageInput&)>;

// One row of a table. cost, days and surcharge are the exact StagePrice values in 1/10000. ksg is
// the expected group, or -1 when the group is not checked.
struct Case {
  const char* name;
  Change change;
  int lpu;
  qint64 cost, days, surcharge;
  int ksg;
};

// The one-channel surcharge from the demo rows. In 24-hour care it is added once, on stage 1. In
// the day hospital kOneChannelDay is multiplied by the counted days; for example, 9 days give 9 *
// 1502500.
const qint64 kOneChannel24 = 12345600;  // hospital 101, 24-hour care, from 2024
const qint64 kOneChannelDay = 1502500;  // hospital 101, day hospital of a polyclinic, per day

// Builds every stage from a fixture, applies the case's change and compares the three money
// fields. A PricingError is turned into a failure that carries its message, so one unpriceable
// case does not hide the cases after it.
void run(DemoPricing& t, const Case* cases, size_t n, const std::function<StagePrice(const StageInput&, int)>& price) {
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    // Every day-hospital case name starts with "Day:", and no 24-hour name starts with 'D'.
    StageInput in = c.name[0] == 'D' ? dayHospital() : roundTheClock();
    // An empty Change, written {}, prices the fixture unchanged.
    if (c.change) c.change(in);
    // The trace names the case in any EXPECT failure below it.
    SCOPED_TRACE(c.name);
    try {
      const StagePrice p = price(in, c.lpu);
      EXPECT_EQ(p.cost, c.cost);
      EXPECT_EQ(p.days, c.days);
      EXPECT_EQ(p.surcharge, c.surcharge);
      // A case with -1 skips the group check; the reversed not-completed stage has no group worth
      // comparing.
      if (c.ksg >= 0) {
        EXPECT_EQ(p.ksg, c.ksg);
      }
    } catch (const PricingError& e) {
      ADD_FAILURE() << e.message().toStdString();
    }
  }
  (void)t;
}

}  // namespace

// 24-hour stages at hospitals 101 and 102. The unchanged fixture gives group 5 at 200005000 for 10
// days, the difference between 4 and 14 March, which the cases below vary one field at a time.
TEST_F(DemoPricing, RoundTheClockCases) {
  const Case cases[] = {
      {"24h: group 5 at level R_UR", {}, 101, 200005000, 10, kOneChannel24, 5},
      {"24h: old ICD-10 code translated", [](StageInput& i) { i.stage.stacDiag = QStringLiteral("I10.0"); }, 101,
       200005000, 10, kOneChannel24, 5},
      {"24h: a later stage has no surcharge",
       [](StageInput& i) {
         // Stage 2 of 2. The cost and the days stay the same, but 24-hour care adds the surcharge
         // only to stage 1.
         i.stage.nomMtl = 2;
         i.lastNomMtl = 2;
       },
       101, 200005000, 10, 0, 5},
      // Levels.
      {"24h: level G_UR", [](StageInput& i) { i.stage.kodMes = QStringLiteral("40301"); }, 101, 220007500, 10,
       kOneChannel24, 5},
      {"24h: level K_UR", [](StageInput& i) { i.stage.kodMes = QStringLiteral("50301"); }, 101, 230001234, 10,
       kOneChannel24, 5},
      {"24h: rural hospital with its own tariffs, G_UR_G",
       [](StageInput& i) { i.stage.kodMes = QStringLiteral("40301"); }, 102, 225007500, 10, 0, 5},
      {"24h: rural hospital keeps level 2, S_UR read for S_UR_G", {}, 102, 210002500, 10, 0, 5},
      // Groups of age and sex.
      {"24h: a child's group", [](StageInput& i) { i.card.dr = QDate(2010, 1, 1); }, 101, 230000000, 10,
       kOneChannel24, 6},
      {"24h: the men's group", [](StageInput& i) { i.stage.stacDiag = QStringLiteral("N39.0"); }, 101, 240004321, 10,
       kOneChannel24, 23},
      {"24h: a woman: the general group",
       [](StageInput& i) {
         // With N39.0, a man gets the men's group 23. With pol 2 the same diagnosis falls to the
         // general group 22, which here is the cheaper one.
         i.stage.stacDiag = QStringLiteral("N39.0");
         i.card.pol = 2;
       },
       101, 110000000, 10, kOneChannel24, 22},
      // Polytrauma.
      {"24h: polytrauma by region T7", [](StageInput& i) { i.stage.stacDiag = QStringLiteral("S06.5"); }, 101,
       1460000000, 10, kOneChannel24, 127},
      {"24h: polytrauma by a complication",
       [](StageInput& i) {
         // S32.0 alone gives the one-region group 40 at 570000000. The R57.1 complication turns
         // the stay into polytrauma, group 127.
         i.stage.stacDiag = QStringLiteral("S32.0");
         i.stage.comp[0] = QStringLiteral("R57.1");
       },
       101, 1460000000, 10, kOneChannel24, 127},
      {"24h: polytrauma by a second region",
       [](StageInput& i) {
         // A second injured region, given as an accompanying diagnosis, also makes polytrauma
         // without any complication.
         i.stage.stacDiag = QStringLiteral("S32.0");
         i.stage.accomp[0] = QStringLiteral("S06.5");
       },
       101, 1460000000, 10, kOneChannel24, 127},
      {"24h: one region without a complication", [](StageInput& i) { i.stage.stacDiag = QStringLiteral("S32.0"); },
       101, 570000000, 10, kOneChannel24, 40},
      // Therapeutic against surgical.
      {"24h: a surgical group as dear: the therapeutic one",
       [](StageInput& i) { i.operations = {{QDate(2024, 3, 8), QStringLiteral("A16.12.006"), 1}}; }, 101, 200005000,
       10, kOneChannel24, 5},
      {"24h: a dearer surgical group (fallback of the diagnosis list)",
       [](StageInput& i) { i.operations = {{QDate(2024, 3, 8), QStringLiteral("A16.18.009"), 1}}; }, 101, 420005000,
       10, kOneChannel24, 13},
      {"24h: the surgical group of the diagnosis range",
       [](StageInput& i) {
         // K35.8 lies in the diagnosis range of one of the surgical rows for A16.18.009. That
         // row's group 12 is taken instead of group 13, the fallback that the I10 case above gets.
         i.stage.stacDiag = QStringLiteral("K35.8");
         i.operations = {{QDate(2024, 3, 8), QStringLiteral("A16.18.009"), 1}};
       },
       101, 280000000, 10, kOneChannel24, 12},
      // Operations on the boundary days; stages numbered 1 and 3.
      {"24h: stage 1 leaves its last day's operation to the next stage",
       [](StageInput& i) {
         // The stage ends on the day of the operation and is not the last, since stages go up to
         // 3. The operation is left out, so group 5 stays, with 4 days, 8 minus 4 March.
         i.stage.end = QDate(2024, 3, 8);
         i.lastNomMtl = 3;
         i.operations = {{QDate(2024, 3, 8), QStringLiteral("A16.18.009"), 1}};
       },
       101, 200005000, 4, kOneChannel24, 5},
      {"24h: stage 3 takes the operation of its first day",
       [](StageInput& i) {
         // Stage 3 starts on the operation day, and a first-day operation counts, so surgical
         // group 13 is taken. Its 6 days run from 8 to 14 March, and as a later stage it has no
         // surcharge.
         i.stage.nomMtl = 3;
         i.stage.start = QDate(2024, 3, 8);
         i.lastNomMtl = 3;
         i.operations = {{QDate(2024, 3, 8), QStringLiteral("A16.18.009"), 1}};
       },
       101, 420005000, 6, 0, 13},
      {"24h: the last stage (3 of 2) takes the operation of its last day",
       [](StageInput& i) {
         // The operation falls on 14 March, the end of stage 3. Stage 3 is the last stage because
         // lastNomMtl is 3, so its last-day operation counts.
         i.stage.nomMtl = 3;
         i.stage.start = QDate(2024, 3, 8);
         i.lastNomMtl = 3;
         i.operations = {{QDate(2024, 3, 14), QStringLiteral("A16.18.009"), 1}};
       },
       101, 420005000, 6, 0, 13},
      // Days and the bed-day limit.
      {"24h: not completed, days at the bed rate", [](StageInput& i) { i.stage.stanLecen = 3; }, 101, 150050000, 10,
       kOneChannel24, 5},
      {"24h: not completed, no more than the group",
       [](StageInput& i) {
         // With an unfinished course, the 24 days at the bed rate would exceed the group cost. The
         // cost is therefore capped at the group, 200005000.
         i.stage.stanObsl = 2;
         i.stage.end = QDate(2024, 3, 28);
         i.card.outStac = QDate(2024, 3, 28);
       },
       101, 200005000, 24, kOneChannel24, 5},
      {"24h: a same-day stage, one bed-day",
       [](StageInput& i) {
         // The stage starts and ends on 14 March, so it counts as one bed-day: 1 * 15005000. Ten
         // such days give the 150050000 of the not-completed case above.
         i.stage.start = QDate(2024, 3, 14);
         i.stage.stanLecen = 2;
       },
       101, 15005000, 1, kOneChannel24, 5},
      {"24h: reversed dates, not completed",
       [](StageInput& i) {
         // Start after end: 0 days, and a not-completed stage priced by its days therefore costs
         // nothing.
         i.stage.start = QDate(2024, 3, 14);
         i.stage.end = QDate(2024, 3, 4);
         i.stage.stanLecen = 2;
       },
       101, 0, 0, 0, -1},
      {"24h: reversed dates, completed: the whole group",
       [](StageInput& i) {
         // A completed stage keeps the whole group cost even with reversed dates. The days and the
         // surcharge are 0.
         i.stage.start = QDate(2024, 3, 14);
         i.stage.end = QDate(2024, 3, 4);
       },
       101, 200005000, 0, 0, 5},
      {"24h: rehabilitation at its bed rate", [](StageInput& i) { i.stage.vidPom = 5; }, 101, 210050000, 10,
       kOneChannel24, 0},
      // High-technology care.
      {"24h: VMP under anaesthesia",
       [](StageInput& i) {
         // oplat 6 with MES 1001 and method 5 is priced from the VMP table. The third field of an
         // operation is its anaesthesia flag, here 1.
         i.stage.oplat = 6;
         i.stage.kodMes = QStringLiteral("1001");
         i.stage.vmpMet = 5;
         i.stage.stacDiag = QStringLiteral("I25.1");
         i.operations = {{QDate(2024, 3, 8), QStringLiteral("A16.12.004"), 1}};
       },
       101, 1803456789, 10, kOneChannel24, 0},
      {"24h: VMP of that method without anaesthesia: none",
       [](StageInput& i) {
         i.stage.oplat = 6;
         i.stage.kodMes = QStringLiteral("1001");
         i.stage.vmpMet = 5;
         i.stage.stacDiag = QStringLiteral("I25.1");
         // The same method with the operation's anaesthesia flag at 0 finds no VMP row. Cost, days
         // and surcharge all stay 0.
         i.operations = {{QDate(2024, 3, 8), QStringLiteral("A16.12.004"), 0}};
       },
       101, 0, 0, 0, 0},
      {"24h: VMP of a method for any anaesthesia",
       [](StageInput& i) {
         // Method 6 has a VMP row for any anaesthesia, so the stage is priced even with no
         // operations.
         i.stage.oplat = 6;
         i.stage.kodMes = QStringLiteral("1001");
         i.stage.vmpMet = 6;
       },
       101, 1500000001, 10, kOneChannel24, 0},
      {"24h: another payment: nothing", [](StageInput& i) { i.stage.oplat = 3; }, 101, 0, 0, 0, 0},
  };
  // The lambda forwards to the fixture's price, so run can be handed another pricing function with
  // the same signature.
  run(*this, cases, std::size(cases), [this](const StageInput& in, int lpu) { return price(in, lpu); });
}

// Day-hospital stages at hospital 101. 4 to 14 March counts 11 days; 10 and 11 March come off,
// which leaves 9 days and 9 per-day surcharges.
TEST_F(DemoPricing, DayHospitalCases) {
  const Case cases[] = {
      {"Day: group 5 at level G_UR, holidays and the extra day off taken off", {}, 101, 110005000, 9,
       9 * kOneChannelDay, 5},
      {"Day: a one-day stage on a holiday counts one day",
       [](StageInput& i) {
         // A one-day stage keeps its one day even when that day is a holiday.
         i.stage.start = QDate(2024, 3, 10);
         i.stage.end = QDate(2024, 3, 10);
       },
       101, 110005000, 1, kOneChannelDay, 5},
      {"Day: a holiday that is also an extra day off counts once",
       [](StageInput& i) {
         // 10 to 17 June is 8 days. Only one day comes off, because a date that is both a holiday
         // and the hospital's extra day off is taken off once, which leaves 7.
         i.card.inStac = QDate(2024, 6, 10);
         i.card.outStac = QDate(2024, 6, 20);
         i.stage.start = QDate(2024, 6, 10);
         i.stage.end = QDate(2024, 6, 17);
       },
       101, 110005000, 7, 7 * kOneChannelDay, 5},
      {"Day: another stage that day: days at the bed rate", [](StageInput& i) { i.sharedDay = true; }, 101,
       9 * 8007500, 9, 9 * kOneChannelDay, 5},
      {"Day: reversed dates", [](StageInput& i) {
         // Reversed dates give 0 days, so there is no per-day surcharge, but the group cost stays.
         i.stage.start = QDate(2024, 3, 14);
         i.stage.end = QDate(2024, 3, 4);
       },
       101, 110005000, 0, 0, 5},
      {"Day: at a hospital (no one-channel cost), a licence for every age, K_UR",
       [](StageInput& i) { i.card.tipStac = 4; }, 101, 130000000, 9, 0, 5},
      {"Day: another payment keeps its days for the surcharge", [](StageInput& i) { i.stage.oplat = 3; }, 101, 0, 9,
       9 * kOneChannelDay, 0},
  };
  run(*this, cases, std::size(cases), [this](const StageInput& in, int lpu) { return price(in, lpu); });
}

// A stage with vidMtl 1 is priced by its services and not by a group: there are no days and no
// surcharge. The same counts are checked against the fake base in pricing_test.cpp.
TEST_F(DemoPricing, ServicesWithMaxKol) {
  StageInput in = dayHospital();
  in.stage.vidMtl = 1;
  in.stage.stacDiag = QStringLiteral("C34.1");
  // The services of the demo base are tied to a bed profile, and omsProfile selects them.
  in.omsProfile = 97;
  const QString ct = QStringLiteral("A06.09.005"), visit = QStringLiteral("B01.047.001");
  const QDate d1(2024, 3, 5), d2(2024, 3, 6), d3(2024, 3, 7);
  // Stage 1 of the CT (at most 2) three times, stage 2 (at most 1) twice,
  // the visit (no limit) for 3; codes and stages interleaved.
  in.services = {{ct, 1, d3, 1}, {ct, 2, d1, 1}, {ct, 1, d1, 1}, {visit, 0, d2, 3}, {ct, 2, d2, 1}, {ct, 1, d2, 1}};
  StagePrice p = price(in);
  // The CT of stage 1 is done three times but is capped at 2. The CT of stage 2 is done twice and
  // capped at 1. The visit has no cap, so all 3 are paid.
  EXPECT_EQ(p.cost, 2 * 23456700 + 31000050 + 3 * 5123400);
  EXPECT_EQ(p.days, 0);
  EXPECT_EQ(p.surcharge, 0);
  // Another bed profile: only the service without a profile.
  in.omsProfile = 60;
  // Under profile 60 both CT stages drop out, and only the visit, which has no profile, is left: 3
  // * 5123400.
  EXPECT_EQ(price(in).cost, 3 * 5123400);
  // A diagnosis outside the CT's list of stage 1.
  in.omsProfile = 97;
  // I10 is not in the diagnosis list of the CT's stage 1, so only stage 1 drops. The CT of stage 2
  // and the visits remain.
  in.stage.stacDiag = QStringLiteral("I10");
  EXPECT_EQ(price(in).cost, 31000050 + 3 * 5123400);
}

// Each stage must throw a PricingError of the given kind. Its message must contain the given
// fragment. The check is a substring check because the full message also names the patient and the
// stage.
TEST_F(DemoPricing, StagesTheBaseCannotPrice) {
  struct Bad {
    const char* name;
    Change change;
    PricingError::Kind kind;
    const char* part;
  } cases[] = {
      {"24h: MES code with a letter", [](StageInput& i) { i.stage.kodMes = QStringLiteral("3X301"); },
       PricingError::UnsplitMes, "Не указан код МЭС Иванов Иван Иванович\r3X301"},
      {"24h: level 0", [](StageInput& i) { i.stage.kodMes = QStringLiteral("10301"); }, PricingError::MissingTariff,
       "нет уровня оказания помощи 0"},
      {"24h: no bed rate for children of the surgical beds",
       [](StageInput& i) {
         // 31601 splits into level 2 and group 16 in the same way that 30301 splits into level 2
         // and group 3. The demo base has no child bed rate for that profile.
         i.stage.kodMes = QStringLiteral("31601");
         i.card.dr = QDate(2010, 1, 1);
         i.stage.stanLecen = 2;
       },
       PricingError::MissingTariff, "нет стоимости койко-дня (профиль 16, дети, уровень R_UR)"},
      {"24h: no rehabilitation rate of the surgical beds",
       [](StageInput& i) {
         i.stage.kodMes = QStringLiteral("31601");
         i.stage.vidPom = 5;
       },
       PricingError::MissingTariff, "нет стоимости койко-дня реабилитации (профиль 16, уровень R_UR)"},
      {"Day: care at home without a licence for the bed profile", [](StageInput& i) { i.card.tipStac = 3; },
       PricingError::MissingTariff, "в паспорте ЛПУ 101 нет строки для профиля 3 и типа стационара 3"},
  };
  for (const Bad& c : cases) {
    StageInput in = c.name[0] == 'D' ? dayHospital() : roundTheClock();
    c.change(in);
    SCOPED_TRACE(c.name);
    try {
      // Reaching the next statement means the stage was priced, which fails the case.
      price(in);
      ADD_FAILURE() << "priced";
    } catch (const PricingError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_TRUE(e.message().contains(S(c.part))) << e.message().toStdString();
    }
  }
}


// TransDiag runs its own lookup on dm_->dq1. Whatever query the connection's shared dq1 held
// before must have its SQL text restored and be left closed.
TEST_F(DemoPricing, TransDiagPutsTheGeneralQueryBack) {
  IbQuery& q = dm_->dq1;
  // A query that belongs to some other caller, set up before any translation.
  const QStringList text = {QStringLiteral("select l.lpu_selo from lpu l"), QStringLiteral("where l.id=:lpu")};
  q.SetSQL(text);
  struct Case {
    const char* code;
    const char* translated;
  } cases[] = {{"I10.0", "I10"}, {"K35.0", "K35.8"}, {" J18.1 ", "J18.1"}, {"", ""}};
  for (const Case& c : cases) {
    QString out = QStringLiteral("<none>");
    TStac::TransDiag(*dm_, QString::fromLatin1(c.code), out);
    EXPECT_EQ(out, QString::fromLatin1(c.translated)) << c.code;
    EXPECT_EQ(q.SQL, text);
    // dq1 must also not be left open on the translation's result set.
    EXPECT_FALSE(q.Active());
  }
}
