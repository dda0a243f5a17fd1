// TDM against the embedded Firebird engine, on a database made by the demo
// script: every query with its parameters, text, dates and money, and the
// connection's failures.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "database/BdeConfig.h"
#include "database/ExpertiseDemo.h"
#include "database/uDM.h"
#include "platform/dbf/paths.h"

namespace {

// Gives one QCoreApplication for the whole process and reuses an existing instance. argc and argv
// are static because the application object keeps referring to them for as long as it lives.
QCoreApplication* app() {
  static int argc = 1;
  static char name[] = "expertise_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return a;
}

// The demo database and the settings store are created once per suite in one temporary folder that
// all tests share. Each test gets a fresh TDM connected to that file, so query and transaction
// state never carries over between tests.
class ExpertiseDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app();
    // Held by a static pointer so the folder outlives every test; TearDownTestSuite deletes it,
    // which removes the database as well.
    dir_ = new QTemporaryDir();
    ASSERT_TRUE(dir_->isValid());
    setSettingsStoreFile(dir_->filePath(QStringLiteral("settings/harvel.ini")));
    fdb_ = dir_->filePath(QStringLiteral("expert.fdb"));
    QString error;
    ASSERT_TRUE(createExpertiseDemo(fdb_, &error)) << error.toStdString();
  }
  static void TearDownTestSuite() {
    setSettingsStoreFile({});
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    dm_ = std::make_unique<TDM>();
    // On failure, LastConnectError is printed, which names the reason for the failed connection.
    ASSERT_TRUE(dm_->StacConnect(fdb_)) << dm_->LastConnectError().toStdString();
  }

  static QTemporaryDir* dir_;
  static QString fdb_;
  std::unique_ptr<TDM> dm_;
};

QTemporaryDir* ExpertiseDb::dir_ = nullptr;
QString ExpertiseDb::fdb_;

const QDate kMarch1(2024, 3, 1);
const QDate kMarch31(2024, 3, 31);

// Closes first so each call opens the query again with all six parameters, set in the order of the
// arguments.
void openTerKsg(IbQuery& q, int pol, int age, int ts, int allTs, QDate outStac, const QString& mkb) {
  q.Close();
  q.ParamByName("pol", pol);
  q.ParamByName("vozrast", age);
  q.ParamByName("ts", ts);
  q.ParamByName("all_ts", allTs);
  q.ParamByName("out_stac", outStac);
  q.ParamByName("mkb", mkb);
  q.Open();
}

// --- connection ---------------------------------------------------------------

TEST_F(ExpertiseDb, ConnectsToTheLocalFileWithTheStoredOptions) {
  // After StacConnect the connection has no login prompt, SQL dialect 3, character set WIN1251 and
  // exactly three parameters; LoginComesFromTheSettingsStore shows which three.
  EXPECT_TRUE(dm_->STAC_base.Connected());
  EXPECT_FALSE(dm_->STAC_base.LoginPrompt);
  EXPECT_EQ(dm_->STAC_base.SQLDialect, 3);
  EXPECT_EQ(dm_->STAC_base.Param("lc_ctype"), "WIN1251");
  EXPECT_EQ(dm_->STAC_base.Params.size(), 3);
}

TEST_F(ExpertiseDb, MissingFileFailsTwiceWithoutChangingTheName) {
  const QString missing = dir_->filePath("no_such.fdb");
  // A plain path that does not exist fails and DatabaseName keeps it exactly, with no "localhost:"
  // added. The error text names the file.
  EXPECT_FALSE(dm_->StacConnect(missing));
  EXPECT_FALSE(dm_->STAC_base.Connected());
  EXPECT_EQ(dm_->STAC_base.DatabaseName, missing);
  EXPECT_TRUE(dm_->LastConnectError().contains("no_such.fdb")) << dm_->LastConnectError().toStdString();
}

TEST_F(ExpertiseDb, DrivePathIsResolvedAndRetriedThroughLocalhost) {
  dbf::setDriveFolder('Q', dir_->path());
  // Found through the drive folder, whatever the letter case.
  EXPECT_TRUE(dm_->StacConnect("Q:\\EXPERT.FDB")) << dm_->LastConnectError().toStdString();
  // "Q:\\EXPERT.FDB" is found through the folder mapped to Q, even though the file on disk is
  // "expert.fdb", and DatabaseName keeps the text as given.
  EXPECT_EQ(dm_->STAC_base.DatabaseName, "Q:\\EXPERT.FDB");
  // A drive path that fails is tried once more on a server of this machine.
  EXPECT_FALSE(dm_->StacConnect("Q:\\MISSING.FDB"));
  // After the local attempt fails, the second attempt goes to "localhost:" plus the same path, and
  // that is the name left behind.
  EXPECT_EQ(dm_->STAC_base.DatabaseName, "localhost:Q:\\MISSING.FDB");
  // A server name before a drive path is tried twice unchanged.
  EXPECT_FALSE(dm_->StacConnect("nohost.invalid:Q:\\MISSING.FDB"));
  EXPECT_EQ(dm_->STAC_base.DatabaseName, "nohost.invalid:Q:\\MISSING.FDB");
}

// A reconnect must close queries that were open on the old connection. Once the connection itself
// is closed, opening a query throws IbError.
TEST_F(ExpertiseDb, ReconnectClosesOpenQueries) {
  dm_->q_onech.ParamByName("lpu", 101);
  dm_->q_onech.ParamByName("ts", 1);
  dm_->q_onech.ParamByName("dbeg", kMarch1);
  dm_->q_onech.Open();
  ASSERT_TRUE(dm_->q_onech.Active());
  ASSERT_TRUE(dm_->StacConnect(fdb_));
  EXPECT_FALSE(dm_->q_onech.Active());
  dm_->STAC_base.Close();
  EXPECT_THROW(dm_->q_onech.Open(), IbError);
}

// StartTransaction while a transaction is active throws. Commit ends the transaction. Closing the
// connection also ends it, and with no connection a new start throws too.
TEST_F(ExpertiseDb, DefaultTransactionStartsAndEndsOnRequest) {
  IbTransaction& tr = dm_->STAC_tranz;
  EXPECT_EQ(tr.DefaultDatabase(), &dm_->STAC_base);
  EXPECT_FALSE(tr.InTransaction());
  tr.StartTransaction();
  EXPECT_TRUE(tr.InTransaction());
  EXPECT_THROW(tr.StartTransaction(), IbError);
  dm_->q_holiday.ParamByName("lpu", 101);
  dm_->q_holiday.ParamByName("dbeg", kMarch1);
  dm_->q_holiday.ParamByName("dend", kMarch31);
  dm_->q_holiday.Open();
  // Lpu 101 has one holiday count in March, matching the first case of
  // HolidaysOfAPeriodWithTheHospitalsExceptions.
  EXPECT_EQ(dm_->q_holiday.AsInteger("cnt"), 1);
  tr.Commit();
  EXPECT_FALSE(tr.InTransaction());
  tr.StartTransaction();
  dm_->STAC_base.Close();  // closing the connection ends its transaction
  EXPECT_FALSE(tr.InTransaction());
  EXPECT_THROW(tr.StartTransaction(), IbError);
}

TEST_F(ExpertiseDb, LoginComesFromTheSettingsStore) {
  {
    auto store = openSettingsStore();
    store->setValue("ExpertBase/user_name", "EXPERT");
    store->setValue("ExpertBase/password", "secret-1");
  }
  const QStringList params = TDM::ConnectionParams();
  // The order is user name, then password, then lc_ctype.
  EXPECT_EQ(params, QStringList({"user_name=EXPERT", "password=secret-1", "lc_ctype=WIN1251"}));
  {
    auto store = openSettingsStore();
    store->remove("ExpertBase");
  }
  // With the ExpertBase group removed, ConnectionParams falls back to built-in values. The test
  // only requires them to be non-empty.
  const QStringList defaults = TDM::ConnectionParams();
  EXPECT_TRUE(defaults[0].size() > QString("user_name=").size());
  EXPECT_TRUE(defaults[1].size() > QString("password=").size());
}

// --- the pricing queries --------------------------------------------------------

TEST_F(ExpertiseDb, TherapeuticGroupsOfAnAdult) {
  IbQuery& q = dm_->q_terKSG;
  openTerKsg(q, 1, 45, 1, 6, kMarch1, "I10");
  // Only groups 5 and 6 are returned; group 4 is in the data but no longer valid on kMarch1.
  ASSERT_EQ(q.RecordCount(), 2);  // group 4 has expired
  q.First();
  EXPECT_EQ(q.AsInteger("kod"), 5);
  EXPECT_EQ(q.AsString("tip").trimmed(), "Тер.");
  EXPECT_EQ(q.AsInteger("vozr_ksg"), 5);
  EXPECT_TRUE(q.IsNull("pol_ksg"));
  EXPECT_TRUE(q.IsNull("kod_obl"));
  EXPECT_EQ(q.AsCurrency("k_ur"), 230001234);
  EXPECT_EQ(q.AsCurrency("r_ur"), 200005000);
  EXPECT_EQ(q.AsCurrency("g_ur_G"), 225007500);
  q.Next();
  EXPECT_EQ(q.AsInteger("kod"), 6);
  EXPECT_TRUE(q.IsNull("vozr_ksg"));
  q.Next();
  // Past the last row, Eof is true. A column the query does not select cannot be read by name and
  // throws IbError.
  EXPECT_TRUE(q.Eof());
  // The level column of a rural hospital with its own tariffs is not returned.
  EXPECT_THROW(q.Value("s_ur_G"), IbError);
}

TEST_F(ExpertiseDb, TherapeuticGroupsFollowAgeAndDate) {
  IbQuery& q = dm_->q_terKSG;
  // Sex 2 and age 10 still give two rows, but now group 6 carries an age mark (vozr_ksg 6), unlike
  // the adult case.
  openTerKsg(q, 2, 10, 1, 6, kMarch1, "I10");
  ASSERT_EQ(q.RecordCount(), 2);
  q.Last();
  EXPECT_EQ(q.AsInteger("kod"), 6);
  EXPECT_EQ(q.AsInteger("vozr_ksg"), 6);
  // Tariff of the earlier period.
  openTerKsg(q, 1, 45, 1, 6, QDate(2023, 6, 1), "I10");
  q.First();
  EXPECT_EQ(q.AsCurrency("k_ur"), 190000000);
  // Day hospital: rows for every day hospital (5) and its own tariff.
  openTerKsg(q, 1, 45, 2, 5, kMarch1, "I10");
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsCurrency("g_ur"), 110005000);
  // Unknown diagnosis: no rows, fields read as empty.
  openTerKsg(q, 1, 45, 1, 6, kMarch1, "Z99.9");
  // On an empty result, AsInteger and AsString give 0 and "" instead of throwing.
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.AsInteger("kod"), 0);
  EXPECT_EQ(q.AsString("tip"), "");
}

TEST_F(ExpertiseDb, SexSpecificGroup) {
  IbQuery& q = dm_->q_terKSG;
  // For N40, sex 1 gives group 20 with pol_ksg set; sex 2 returns the same group with pol_ksg
  // null.
  openTerKsg(q, 1, 60, 1, 6, kMarch1, "N40");
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsInteger("pol_ksg"), 20);
  openTerKsg(q, 2, 60, 1, 6, kMarch1, "N40");
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_TRUE(q.IsNull("pol_ksg"));
  EXPECT_EQ(q.AsInteger("kod"), 20);
}

TEST_F(ExpertiseDb, PolytraumaRegionOfTheDiagnosis) {
  IbQuery& q = dm_->q_terKSG;
  openTerKsg(q, 1, 30, 1, 6, kMarch1, "S06.5");
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsString("kod_obl").trimmed(), "T7");
}

TEST_F(ExpertiseDb, PolytraumaComplications) {
  IbQuery& q = dm_->q_politravm;
  auto open = [&](const QString& comp1, QDate dbeg) {
    q.Close();
    q.ParamByName("mkb", "S32.0");
    // Every other diagnosis and complication parameter is set to an empty string, so only mkb and
    // mkb_comp1 take part.
    for (const char* p : {"mkb1", "mkb2", "mkb3", "mkb_comp2", "mkb_comp3"}) q.ParamByName(p, QString());
    q.ParamByName("mkb_comp1", comp1);
    q.ParamByName("dbeg", dbeg);
    q.Open();
  };
  open("J94.2", kMarch1);
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsString("kod_obl").trimmed(), "T1");
  EXPECT_EQ(q.AsInteger("pc"), 1);
  // The same complication with an earlier start date counts 0, like no complication at all.
  open("J94.2", QDate(2015, 1, 1));  // the complication list was not valid yet
  EXPECT_EQ(q.AsInteger("pc"), 0);
  open("", kMarch1);
  EXPECT_EQ(q.AsInteger("pc"), 0);
}

TEST_F(ExpertiseDb, SurgicalGroupsOfAService) {
  IbQuery& q = dm_->q_hirKSG;
  auto open = [&](const QString& uslug, int ts, const QString& ur) {
    q.Close();
    // v_day 12000, pol 1 and rep_beg stay fixed for every call of `open`; out_stac is fixed as
    // well.
    q.ParamByName("v_day", 12000);
    q.ParamByName("pol", 1);
    q.ParamByName("uslug", uslug);
    q.ParamByName("ts", ts);
    q.ParamByName("ur", ur);
    q.ParamByName("rep_beg", kMarch1);
    q.ParamByName("out_stac", QDate(2024, 3, 12));
    q.Open();
  };
  open("A16.18.009", 1, "1");
  ASSERT_EQ(q.RecordCount(), 2);
  q.First();
  EXPECT_EQ(q.AsInteger("kod"), 12);
  EXPECT_EQ(q.AsString("v_KSG").trimmed(), "");
  EXPECT_EQ(q.AsString("mkb").trimmed(), "K35-K36.9");
  EXPECT_EQ(q.AsCurrency("k_ur"), 310000000);
  q.Next();
  EXPECT_EQ(q.AsInteger("kod"), 13);
  // Group 13 matches any diagnosis ("*"), unlike group 12's range.
  EXPECT_EQ(q.AsString("mkb").trimmed(), "*");

  open("A16.12.001", 1, "2");
  ASSERT_EQ(q.RecordCount(), 2);
  QStringList seen;
  for (q.First(); !q.Eof(); q.Next())
    seen << QString::number(q.AsInteger("kod")) + ":" + q.AsString("v_KSG").trimmed();
  // Rows come in no fixed order here, so the pairs are sorted before comparing.
  seen.sort();
  EXPECT_EQ(seen, QStringList({"13:other", "5:in"}));

  // A service whose group depends on the age in days: 28 days and under, or older.
  auto openAged = [&](int days) {
    // Only v_day and uslug change here. pol, ts, ur and the dates keep the values of the last
    // `open` call (ts 1, level "2").
    q.Close();
    q.ParamByName("v_day", days);
    q.ParamByName("uslug", "A16.19.021");
    q.Open();
  };
  // Ten days falls in the "28 days and under" band and gives group 13; 29 days gives group 12.
  openAged(10);
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsInteger("kod"), 13);
  openAged(29);
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsInteger("kod"), 12);

  open("A16.18.016", 1, "1");  // level 1 is not among the service's levels
  EXPECT_TRUE(q.IsEmpty());
  open("A16.18.016", 1, "3");
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsCurrency("r_ur"), 420005000);
  // The same service and level with ts 2 returns nothing.
  open("A16.18.016", 2, "3");  // 24-hour care only
  EXPECT_TRUE(q.IsEmpty());
}

TEST_F(ExpertiseDb, HighTechnologyCareCost) {
  IbQuery& q = dm_->q_VMP;
  auto open = [&](QDate dbeg, int anast, const QString& usl, const QString& mkb1, int met) {
    q.Close();
    q.ParamByName("v_mes", 1001.0);  // KOD_MES is a float column of the card
    q.ParamByName("dbeg", dbeg);
    q.ParamByName("anast", anast);
    q.ParamByName("usl", usl);
    q.ParamByName("mkb1", mkb1);
    // mkb2 is the first three characters of mkb1, e.g. "I25.9" gives "I25". This is how the last
    // case matches a row listed by the three-character code.
    q.ParamByName("mkb2", mkb1.left(3));
    q.ParamByName("v_met", met);
    q.Open();
  };
  open(kMarch1, 1, "A16.12.004", "I25.1", 5);
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsInteger("id"), 1);
  EXPECT_EQ(q.AsCurrency("cost"), 1803456789LL);
  open(kMarch1, 0, "A16.12.004", "I25.1", 5);  // without anaesthesia
  EXPECT_TRUE(q.IsEmpty());
  // An empty service code with method 6 still finds a row.
  open(kMarch1, 0, "", "C50.9", 6);  // a method open to every service and diagnosis
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsCurrency("cost"), 1500000001LL);
  open(QDate(2015, 5, 5), 1, "A16.12.004", "I25.9", 5);  // by the three-character code
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsCurrency("cost"), 999999999LL);
}

TEST_F(ExpertiseDb, OneChannelCost) {
  struct Case {
    int lpu, ts;
    QDate dbeg;
    bool found;
    qint64 cost;
  };
  // Each case gives the hospital, care type and date, whether a row is expected, and its cost.
  // AsCurrency on an empty result reads 0, so the cost is checked even when nothing is found.
  const Case cases[] = {
      {101, 1, kMarch1, true, 12345600},
      {101, 1, QDate(2024, 1, 1), true, 12345600},  // the older row ends before that day
      {101, 1, QDate(2023, 12, 31), true, 10000000},
      {101, 2, kMarch1, true, 1502500},
      {101, 4, kMarch1, false, 0},
      {102, 1, kMarch1, false, 0},  // no one-channel financing
  };
  IbQuery& q = dm_->q_onech;
  for (const Case& c : cases) {
    q.Close();
    q.ParamByName("lpu", c.lpu);
    q.ParamByName("ts", c.ts);
    q.ParamByName("dbeg", c.dbeg);
    q.Open();
    SCOPED_TRACE(c.dbeg.toString(Qt::ISODate).toStdString());
    EXPECT_EQ(!q.IsEmpty(), c.found);
    EXPECT_EQ(q.AsCurrency("cost"), c.cost);
  }
}

TEST_F(ExpertiseDb, HolidaysOfAPeriodWithTheHospitalsExceptions) {
  struct Case {
    int lpu;
    QDate from, to;
    int cnt, cnt1;
  };
  // cnt and cnt1 are the two counts the query returns for the period. The query always returns
  // exactly one row, even when both counts are 0.
  const Case cases[] = {
      {101, kMarch1, kMarch31, 1, 1},  // 8 March worked, 11 March an extra day off
      {102, kMarch1, kMarch31, 2, 0},
      {102, QDate(2024, 5, 1), QDate(2024, 5, 10), 2, 1},
      {101, QDate(2024, 3, 10), QDate(2024, 3, 10), 1, 0},
      {101, QDate(2024, 4, 1), QDate(2024, 4, 30), 0, 0},
  };
  IbQuery& q = dm_->q_holiday;
  for (const Case& c : cases) {
    q.Close();
    q.ParamByName("lpu", c.lpu);
    q.ParamByName("dbeg", c.from);
    q.ParamByName("dend", c.to);
    q.Open();
    SCOPED_TRACE(c.from.toString(Qt::ISODate).toStdString());
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.AsInteger("cnt"), c.cnt);
    EXPECT_EQ(q.AsInteger("cnt1"), c.cnt1);
  }
}

TEST_F(ExpertiseDb, ServiceTariffsOnADate) {
  struct Case {
    QString kod;
    QDate dbeg;
    int stage;
    QVariant prf;
    bool found;
    qint64 cost;
    int spr, maxKol;
  };
  // A null QVariant leaves the profile unset. The first two cases differ only in the profile and
  // give the same cost, with SPR 0 and 1.
  const Case cases[] = {
      {"A06.09.005", QDate(2024, 3, 5), 1, QVariant(), true, 23456700, 0, 2},  // profile not given
      {"A06.09.005", QDate(2024, 3, 5), 1, 97, true, 23456700, 1, 2},
      {"A06.09.005", QDate(2015, 3, 5), 1, 97, true, 20000000, 1, 2},
      {"A06.09.005", QDate(2024, 3, 5), 2, 97, true, 31000050, 1, 1},
      {"A06.09.005", QDate(2024, 3, 5), 3, 97, false, 0, 0, 0},
      {"B01.047.001", QDate(2024, 3, 5), 0, QVariant(), true, 5123400, 1, 0},  // no stage reads as 0
  };
  IbQuery& q = dm_->MTLUSL;
  for (const Case& c : cases) {
    q.Close();
    q.ParamByName("kod", c.kod);
    q.ParamByName("dbeg", c.dbeg);
    q.ParamByName("stage", c.stage);
    q.ParamByName("prf", c.prf);
    q.Open();
    SCOPED_TRACE((c.kod + " " + c.dbeg.toString(Qt::ISODate) + " " + QString::number(c.stage)).toStdString());
    ASSERT_EQ(!q.IsEmpty(), c.found);
    EXPECT_EQ(q.AsCurrency("COST"), c.cost);
    EXPECT_EQ(q.AsInteger("SPR"), c.spr);
    EXPECT_EQ(q.AsInteger("MAX_KOL"), c.maxKol);
  }
  // Only three parameters are set again; prf keeps the null value from the last case. DIAGS is a
  // comma-separated list that starts and ends with a comma.
  q.Close();
  q.ParamByName("kod", "A06.09.005");
  q.ParamByName("dbeg", QDate(2024, 3, 5));
  q.ParamByName("stage", 1);
  q.Open();
  EXPECT_EQ(q.AsString("DIAGS"), ",C34.1,C50.9,");
  EXPECT_EQ(q.AsString("name"), "Компьютерная томография органов грудной полости");
}

// The texts the pricing and the certificate put into the general query dq1.
TEST_F(ExpertiseDb, GeneralQueryTextsOfThePricing) {
  // dq1 is reused with a new text each time; SetSQL takes the statement as a list of lines.
  IbQuery& q = dm_->dq1;
  q.SetSQL({"select l.lpu_selo from lpu l", "where l.id=:lpu"});
  q.ParamByName("lpu", 102);
  q.Open();
  EXPECT_EQ(q.AsInteger("lpu_selo"), 1);

  q.SetSQL({"select coalesce(l.gosp_lpu,0) gosp_ur from lpu l where l.id=:lpu"});
  q.ParamByName("lpu", 101);
  q.Open();
  EXPECT_EQ(q.AsInteger("gosp_ur"), 0);

  q.SetSQL({"select * from reabil_koiki rk", "join profil p on p.tip_prof=rk.tip_koiki",
            "where p.prof_mes=:tip and rk.datefrom<=:dbeg and ((rk.dateto>=:dbeg) or (rk.dateto is null))"});
  // ClearParams drops the values set for the previous text before the new ones are bound.
  q.ClearParams();
  q.ParamByName("tip", 3);
  q.ParamByName("dbeg", kMarch1);
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsCurrency("S_UR"), 22002500);

  q.SetSQL({"select * from koiki14 k", "join profil p on p.tip_prof=k.tip_koiki",
            "where p.prof_mes=:tip and k.vozr=:vozr and",
            "      k.datefrom<=:out_stac and ((k.dateto>=:out_stac) or (k.dateto is null)) and k.ts=:ts"});
  q.ClearParams();
  q.ParamByName("tip", 3);
  q.ParamByName("vozr", "Д");
  q.ParamByName("out_stac", QDate(2024, 3, 12));
  q.ParamByName("ts", 1);
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsCurrency("K_UR_G"), 17500000);
  EXPECT_EQ(q.AsString("vozr"), "Д");

  q.SetSQL(
      {"select kc.K_UR from KSG_COST14 kc where kc.ksg=:ksg and kc.ts=:ts and kc.datefrom<=:dep and "
       "(kc.dateto>=:dep or kc.dateto is null)"});
  q.ClearParams();
  q.ParamByName("ksg", 127);
  q.ParamByName("ts", 1);
  q.ParamByName("dep", kMarch31);
  q.Open();
  EXPECT_EQ(q.AsCurrency("K_UR"), 1500000000LL);

  // Level mapping: district ('Р') is 1, or 2 when the hospital is rural (lpu_selo = 1, as for 102
  // above); 'Г' is 3 and 'К' is 4. Rows are ordered by date_beg, so Last picks the licence that
  // started most recently on or before :start.
  q.SetSQL(
      {"select iif((l.lpu_selo=1 and ps.urov='Р'),2,", "                   case ps.urov when 'Р' then 1",
       "                                when 'Г' then 3",
       "                                when 'К' then 4 end) urov from pass_lpu ps",
       "join lpu l on l.id=ps.lpu_code", "join lst_koiki lk on lk.oms=ps.prof_code",
       "where ps.lpu_code=:lpu and lk.tip=:prf and (ps.vozrast=:vozr or ps.vozrast='О')",
       "     and ps.date_beg<=:start and (ps.date_end>=:start or ps.date_end is null) and ps.tip_stac=:ts",
       "order by ps.date_beg"});
  struct Level {
    int lpu, ts;
    QString vozr;
    QDate start;
    int urov;
  };
  // Each case gives hospital, care type, age group, start date and the expected level; 0 stands
  // for no row.
  const Level levels[] = {
      {101, 2, "В", kMarch1, 3},            // city level since 2023
      {101, 2, "В", QDate(2021, 5, 1), 1},  // district level before
      {101, 4, "Д", kMarch1, 4},            // a licence for every age ('О')
      {102, 2, "В", kMarch1, 2},            // rural district hospital
      {101, 2, "Д", kMarch1, 0},            // no licence: no row
  };
  for (const Level& l : levels) {
    q.Close();
    q.ClearParams();
    q.ParamByName("lpu", l.lpu);
    q.ParamByName("prf", 3);
    q.ParamByName("vozr", l.vozr);
    q.ParamByName("start", l.start);
    q.ParamByName("ts", l.ts);
    q.Open();
    q.Last();
    // The trace shows hospital and care type as one number, e.g. 101 and 2 give 10102.
    SCOPED_TRACE(l.lpu * 100 + l.ts);
    EXPECT_EQ(q.AsInteger("urov"), l.urov);
  }

  // Maps an old diagnosis code to its new one: K35.0 reads back as K35.8.
  q.SetSQL({"select mk.mkb_old, mk.mkb_new from mkb_to_mkb14 mk", "where mk.mkb_old=:mkb"});
  q.ClearParams();
  q.ParamByName("mkb", "K35.0");
  q.Open();
  EXPECT_EQ(q.AsString("mkb_new"), "K35.8");
}

TEST_F(ExpertiseDb, CyrillicTextAndDatesRoundTrip) {
  IbQuery& q = dm_->dq1;
  q.SetSQL(
      {"select k.kod, k.tip, k.name, k.datefrom, k.dateto from ksg2014 k where k.tip=:tip and k.kod=:kod"});
  // The Cyrillic parameter must survive the trip through the WIN1251 connection to match the
  // stored "Тер.".
  q.ParamByName("tip", "Тер.");
  q.ParamByName("kod", 127);
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.AsString("tip"), "Тер.");
  EXPECT_EQ(q.AsString("name"), "Политравма");
  EXPECT_EQ(q.AsDate("datefrom"), QDate(2019, 1, 1));
  EXPECT_TRUE(q.IsNull("dateto"));
  // A null date column reads as an invalid QDate.
  EXPECT_FALSE(q.AsDate("dateto").isValid());

  q.SetSQL({"select h.holiday from holiday h where h.holiday between :a and :b order by h.holiday"});
  q.ParamByName("a", QDate(2024, 2, 23));
  q.ParamByName("b", QDate(2024, 3, 10));
  q.Open();
  QList<QDate> days;
  for (q.First(); !q.Eof(); q.Next()) days << q.AsDate("holiday");
  // "between" includes both ends, so the holidays on the first and last day of the range are
  // listed.
  EXPECT_EQ(days, (QList<QDate>{QDate(2024, 2, 23), QDate(2024, 3, 8), QDate(2024, 3, 10)}));
}

// The error text names the unknown column and the query is left inactive. The missing-table error
// is caught as ds::EDatabaseError.
TEST_F(ExpertiseDb, StatementErrorsReachTheCaller) {
  IbQuery& q = dm_->dq1;
  q.SetSQL({"select no_such_column from lpu"});
  try {
    q.Open();
    FAIL() << "no error";
  } catch (const IbError& e) {
    EXPECT_TRUE(e.message().contains("NO_SUCH_COLUMN", Qt::CaseInsensitive)) << e.message().toStdString();
  }
  EXPECT_FALSE(q.Active());
  q.SetSQL({"select * from no_such_table"});
  EXPECT_THROW(q.Open(), ds::EDatabaseError);
}

// --- the demo script ------------------------------------------------------------

TEST(ExpertiseDemo, AFailingScriptLeavesTheOldDatabase) {
  // A script that fails partway leaves the existing file byte for byte. The folder then holds only
  // the script and the old file, with no leftover files. The error names the table that failed.
  app();
  QTemporaryDir dir;
  const QString fdb = dir.filePath("expert.fdb");
  QFile old(fdb);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old database");
  old.close();
  const QString bad = dir.filePath("bad.sql");
  QFile script(bad);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("CREATE TABLE t (a INTEGER);\nINSERT INTO nowhere VALUES (1);\n");
  script.close();

  QString error;
  EXPECT_FALSE(createExpertiseDemo(fdb, &error, bad));
  EXPECT_TRUE(error.contains("NOWHERE", Qt::CaseInsensitive)) << error.toStdString();
  QFile check(fdb);
  ASSERT_TRUE(check.open(QIODevice::ReadOnly));
  EXPECT_EQ(check.readAll(), QByteArray("old database"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"bad.sql", "expert.fdb"}));

  // A script that does not exist fails too, and the error names its path.
  EXPECT_FALSE(createExpertiseDemo(fdb, &error, dir.filePath("missing.sql")));
  EXPECT_TRUE(error.contains("missing.sql"));
}

TEST(ExpertBasePath, KeepsTheStoredTextOfAnExistingFileAndResolvesARelativeOne) {
  app();
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("Base");
  QFile f(dir.filePath("Base/Expert.fdb"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  const QString abs = dir.filePath("Base/Expert.fdb");
  // An existing absolute path is returned as given, with or without the "localhost:" prefix.
  EXPECT_EQ(TDM::ExpertBasePathFor(abs, dir.path()), abs);
  EXPECT_EQ(TDM::ExpertBasePathFor("localhost:" + abs, dir.path()), "localhost:" + abs);
  // A name relative to the data folder: the file of that folder, whatever
  // the current folder is.
  EXPECT_EQ(TDM::ExpertBasePathFor("BASE\\EXPERT.FDB", dir.path()), abs);
  // A relative name with backslashes and other letter case resolves against the data folder to the
  // real file path, and the server prefix is kept. A missing file, a folder or an empty name gives
  // "".
  EXPECT_EQ(TDM::ExpertBasePathFor("localhost:BASE\\EXPERT.FDB", dir.path()), "localhost:" + abs);
  EXPECT_EQ(TDM::ExpertBasePathFor(dir.filePath("Base/other.fdb"), dir.path()), "");
  EXPECT_EQ(TDM::ExpertBasePathFor("Base", dir.path()), "");  // a folder is no database
  EXPECT_EQ(TDM::ExpertBasePathFor("", dir.path()), "");
}

}  // namespace
