// The demo data folder, written by make_demo as `make run` writes it: every
// card passes the validation but the two patients still in hospital, every
// discharged card paid by OMS gets a priced cost certificate, forms No. 14,
// No. 30 and No. 14-DS have numbers in each of their tables, the census
// covers the forms' period, the register of services lists cards of each
// kind of payment, and the sample inputs of "Образцы" import, answer and
// rebuild without a refusal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <set>

#include "../common/SheetCells.h"
#include "../common/TestApplication.h"
#include "card/CardKontrol.h"
#include "database/BdeConfig.h"
#include "database/DataFile.h"
#include "database/DataModul.h"
#include "database/uDM.h"
#include "exchange/IdentAnswers.h"
#include "exchange/LoadImport.h"
#include "exchange/PolisRebuild.h"
#include "exchange/ServiceRegister.h"
#include "platform/dataset/table.h"
#include "platform/sheet/sheet.h"
#include "platform/widgets/longjob.h"
#include "platform/workbook/workbook.h"
#include "reports/CostCertificate.h"
#include "reports/ExpertTariffs.h"
#include "reports/StatForms.h"
#include "tools/fixture/DemoInputs.h"
#include "tools/fixture/Form14Template.h"

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

const auto* const kEnv = harveltest::registerApplication("demo_test");

// Runs make_demo into folder; its error output on failure.
QString makeDemo(const QString& folder) {
  QProcess p;
  p.start(QStringLiteral(HARVEL_MAKE_DEMO), {folder});
  if (!p.waitForFinished(180000)) return QStringLiteral("make_demo did not finish");
  const QString err = QString::fromUtf8(p.readAllStandardError());
  if (p.exitCode() != 0) return err.isEmpty() ? QStringLiteral("make_demo failed") : err;
  // The demo is made whole: a part left out is said on the error output.
  if (err.contains(QStringLiteral("not made")) || err.contains(QStringLiteral("not written")) ||
      err.contains(QStringLiteral("not all written")))
    return err;
  return {};
}

// The demo of this test process, made once; the tests that change a
// folder make their own.
const QString& demoFolder() {
  static QTemporaryDir* dir = nullptr;
  static QString path;
  if (!dir) {
    dir = new QTemporaryDir();
    setSettingsStoreFile(dir->filePath(QStringLiteral("settings/harvel.ini")));
    path = dir->filePath(QStringLiteral("demo"));
    const QString error = makeDemo(path);
    if (!error.isEmpty()) {
      ADD_FAILURE() << error.toStdString();
      path.clear();
    }
  }
  return path;
}

// The cards the demo makes to show a finding: the two patients still in
// hospital, without a discharge, its result and outcome.
const std::set<qint64> kStillInHospital = {39, 40};

class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = demoFolder();
    ASSERT_FALSE(folder_.isEmpty());
    data_.ShowMessage = [this](const QString& m) { messages_ << m; };
    OpenDataFolder(data_, folder_);
    ASSERT_TRUE(data_.Stacion.Active());
  }

  // The period the forms and the register open on (harvel.ini).
  std::pair<QDate, QDate> period(const char* section) {
    TDataFile ini(QDir(folder_).filePath(QStringLiteral("harvel.ini")));
    const QDate none;
    return {ini.ReadDate(QString::fromLatin1(section), QStringLiteral("start"), none),
            ini.ReadDate(QString::fromLatin1(section), QStringLiteral("end"), none)};
  }

  // Every card of every type of stay, the card current while f runs.
  template <typename F>
  void eachCard(F&& f) {
    for (int tip = 1; tip <= 4; ++tip) {
      data_.SetTipStac(tip);
      for (data_.Stacion.First(); !data_.Stacion.Eof(); data_.Stacion.Next()) f(tip);
    }
  }
  qint64 cardId() { return data_.Stacion.FieldByName(QStringLiteral("ID"))->AsInteger(); }

  QString folder_;
  TData data_;
  QStringList messages_;
};

TEST_F(Demo, EveryCardPassesTheValidationButThePatientsStillInHospital) {
  std::map<qint64, QStringList> findings;
  int cards = 0;
  std::set<int> types;
  eachCard([&](int tip) {
    ++cards;
    types.insert(tip);
    // As the card editor asks it before a save: the card being edited.
    data_.Stacion.Edit();
    const QStringList lines = KontrolRecFindings(data_);
    data_.Stacion.Cancel();
    if (!lines.isEmpty()) findings[cardId()] = lines;
  });
  EXPECT_EQ(cards, 40);
  EXPECT_EQ(types, (std::set<int>{1, 2, 3, 4}));
  std::set<qint64> failing;
  for (const auto& [id, lines] : findings) {
    failing.insert(id);
    if (!kStillInHospital.count(id)) ADD_FAILURE() << "card " << id << ": " << lines.join(u'|').toStdString();
  }
  EXPECT_EQ(failing, kStillInHospital);
  for (qint64 id : kStillInHospital)
    EXPECT_TRUE(findings[id].contains(u("Неверно указана дата выписки(смерти)"))) << id;
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join(u'|').toStdString();
}

TEST_F(Demo, EveryDischargedCardOfOmsGetsAPricedCertificate) {
  // The tariff base is named relative to the folder and found in it.
  const QVariant stored =
      data_.Init.Lookup(QStringLiteral("ID"), QStringLiteral("stac_base"), QStringLiteral("PATH"));
  EXPECT_EQ(stored.toString().trimmed(), QStringLiteral("stac_base.fdb"));
  TDM dm;
  dm.ExpertBasePath = TDM::ExpertBasePathFor(stored.toString(), folder_);
  ASSERT_EQ(dm.ExpertBasePath, QDir(folder_).filePath(QStringLiteral("stac_base.fdb")));
  ASSERT_TRUE(dm.StacConnect(dm.ExpertBasePath)) << dm.LastConnectError().toStdString();
  dm.LpuCode = 101;
  reports::ExpertTariffs tariffs(dm);
  int priced = 0, outsideOms = 0;
  eachCard([&](int) {
    const std::vector<reports::StageInput> stages = reports::CardStages(data_);
    if (stages.empty() || !stages.front().card.outStac.isValid()) return;
    const qint64 id = cardId();
    const bool oms = data_.Stacion.FieldByName(QStringLiteral("OPLAT"))->AsInteger() == 1;
    try {
      const reports::CertificateTotal t = reports::PriceStages(tariffs, dm.LpuCode, stages);
      if (!oms) {
        ++outsideOms;
        EXPECT_EQ(t.total, 0) << "card " << id << " is not paid by OMS";
        return;
      }
      ++priced;
      EXPECT_GT(t.total, 0) << "card " << id;
      for (size_t i = 0; i < t.stages.size(); ++i) EXPECT_GT(t.stages[i].cost, 0) << "card " << id << " stage " << i + 1;
    } catch (const reports::PricingError& e) {
      ADD_FAILURE() << "card " << id << ": " << e.message().toStdString();
    }
  });
  EXPECT_EQ(priced, 40 - int(kStillInHospital.size()) - 4);
  EXPECT_EQ(outsideOms, 4);
  // The certificate names the hospital.
  const reports::CertificateCells cells =
      reports::CertificateOf(reports::PricingCard{}, 0, QDate::currentDate(), data_.HospitalName());
  EXPECT_EQ(cells.hospital, u("Медицинская организация: ГБУЗ НСО \"Городская клиническая больница № 1\""));
}

using harveltest::num;
using harveltest::rowOf;

TEST_F(Demo, FormsHaveNumbersInEachOfTheirTables) {
  const auto [start, end] = period("statform");
  ASSERT_TRUE(start.isValid() && end.isValid());
  // Three months and more: every discharge of the demo.
  ASSERT_LE(start.daysTo(end), 120);
  ASSERT_GE(start.daysTo(end), 84);

  // Form No. 30: the bed stock and its use (3100), the discharged and the
  // dead by class (2000).
  sheet::Sheet f30;
  reports::BuildForm30(data_, f30, start, end);
  int total = rowOf(f30, 1, u("Всего"), rowOf(f30, 1, QStringLiteral("(3100)")));
  ASSERT_GT(total, 0);
  for (int col : {3, 4, 5, 6, 7, 8}) EXPECT_GT(num(f30, total, col), 0) << "form 30, 3100, column " << col;
  // Average beds: the beds of every day of the period over its days.
  EXPECT_LT(num(f30, total, 4), num(f30, total, 3) + 1);
  const int beds30 = total;
  total = rowOf(f30, 1, u("Всего"), rowOf(f30, 1, QStringLiteral("(2000)")));
  ASSERT_GT(total, 0);
  EXPECT_GT(num(f30, total, 3), 0);
  EXPECT_EQ(num(f30, total, 4), 1);  // the death
  // The census is kept of the same patients the cards are.
  EXPECT_EQ(num(f30, beds30, 6), num(f30, total, 3)) << "form 30: discharged by the census and by the cards";
  EXPECT_EQ(num(f30, beds30, 7), num(f30, total, 4)) << "form 30: dead by the census and by the cards";

  // Form No. 14-DS: the places of the day hospitals (1000), the discharged
  // by class (2000).
  sheet::Sheet f14ds;
  reports::BuildForm141(data_, f14ds, start, end);
  const int places = rowOf(f14ds, 1, QStringLiteral("(1000)"));
  total = rowOf(f14ds, 1, u("Всего"), places);
  ASSERT_GT(total, 0);
  for (int col : {3, 4, 5, 6, 7}) EXPECT_GT(num(f14ds, total, col), 0) << "form 14-DS, 1000, column " << col;
  // Every profile of the day hospitals and of care at home has places.
  for (int row = places + 2; row < total; ++row) EXPECT_GT(num(f14ds, row, 3), 0) << f14ds.text(row, 1).toStdString();
  const int places141 = total;
  total = rowOf(f14ds, 1, u("Всего"), rowOf(f14ds, 1, QStringLiteral("(2000)")));
  ASSERT_GT(total, 0);
  EXPECT_GT(num(f14ds, total, 3), 0);
  EXPECT_EQ(num(f14ds, places141, 5), num(f14ds, total, 3)) << "form 14-DS: discharged by the census and by the cards";
  EXPECT_EQ(num(f14ds, places141, 7), num(f14ds, total, 3)) << "form 14-DS: discharged by the cards of each profile";

  // Form No. 14: the discharged and the dead (2000), the operations (4000).
  QTemporaryDir tmp;
  const QString tpl = tmp.filePath(QStringLiteral("F14.xltx"));
  fixture::writeForm14Template(tpl);
  workbook::Workbook book = workbook::Workbook::open(tpl);
  reports::BuildForm14(data_, book, start, end);
  EXPECT_GT(book.text(9, 4).toLongLong(), 0);   // adults discharged
  EXPECT_EQ(book.text(9, 8).toLongLong(), 1);   // adults dead: the demo's death
  EXPECT_GT(book.text(253, 5).toLongLong(), 0); // operations
}

TEST_F(Demo, CensusCoversThePeriodOfTheFormsForEveryTypeOfStay) {
  const auto [start, end] = period("statform");
  ds::Table census;
  census.DatabaseName = folder_;
  census.TableName = QStringLiteral("ToDay.dbf");
  census.Open();
  std::map<int, std::set<QDate>> days;
  std::map<std::tuple<int, int, int>, std::map<QDate, std::pair<qint64, qint64>>> byProfile;
  for (census.First(); !census.Eof(); census.Next()) {
    auto n = [&](const char* f) { return census.FieldByName(QString::fromLatin1(f))->AsInteger(); };
    const QDate d = census.FieldByName(QStringLiteral("T_DAY"))->AsDate();
    days[int(n("TIP_STAC"))].insert(d);
    const qint64 endOfDay = n("N3") + n("N4") + n("N9") - n("N10") - n("N11") - n("N15");
    EXPECT_GE(endOfDay, 0);
    byProfile[{int(n("OTDELENIE")), int(n("TIP_STAC")), int(n("KOIKI"))}][d] = {n("N3"), endOfDay};
  }
  for (int tip = 1; tip <= 4; ++tip) {
    ASSERT_FALSE(days[tip].empty()) << tip;
    EXPECT_EQ(*days[tip].begin(), start) << tip;
    EXPECT_EQ(*days[tip].rbegin(), end) << tip;
    EXPECT_EQ(qint64(days[tip].size()), start.daysTo(end) + 1) << tip;
  }
  // Each day starts with the census the day before ended with.
  qint64 atTheEnd = 0;
  for (const auto& [key, sheetDays] : byProfile) {
    qint64 before = -1;
    for (const auto& [d, counts] : sheetDays) {
      if (before >= 0) {
        EXPECT_EQ(counts.first, before) << d.toString().toStdString();
      }
      before = counts.second;
    }
    atTheEnd += before;
  }
  // The period ends with the patients still in hospital.
  EXPECT_EQ(atTheEnd, qint64(kStillInHospital.size()));
}

TEST_F(Demo, RegisterOfServicesListsCardsOfEveryKindOfPayment) {
  const auto [start, end] = period("reestr");
  ASSERT_TRUE(start.isValid() && end.isValid());
  TServiceRegister reg(data_);
  for (int kind = 0; kind < TServiceRegister::PaymentKinds().size(); ++kind)
    EXPECT_GE(reg.Select(start, end, TServiceRegister::PaymentCode(kind)), 1)
        << TServiceRegister::PaymentKinds()[kind].toStdString();
}

TEST_F(Demo, BedProfilesOfEveryTypeOfStayHaveNames) {
  // The department's beds, the card's and the service stage's bed profile
  // are named through this list.
  for (const char* tip : {"1", "31", "32", "43", "51", "52"}) {
    EXPECT_TRUE(data_.QKoiki.Locate(QStringLiteral("tip"), QString::fromLatin1(tip))) << tip;
    EXPECT_FALSE(data_.QKoiki.FieldByName(QStringLiteral("profil"))->AsString().trimmed().isEmpty()) << tip;
  }
}

// The sample inputs on a demo of its own (they change it).
TEST(DemoInputs, ImportAnswersAndRebuildWithoutARefusal) {
  ASSERT_FALSE(demoFolder().isEmpty());  // the settings store of the process
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("demo"));
  const QString error = makeDemo(folder);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  const QString inputs = QDir(folder).filePath(u(fixture::kDemoInputsFolder));
  TData data;
  QStringList messages;
  data.ShowMessage = [&](const QString& m) { messages << m; };
  OpenDataFolder(data, folder);
  data.SetTipStac(1);

  // The unpacked export: eight cards, none of them in the demo.
  {
    TLoadImport imp(data);
    ui::LongJob job;
    imp.Check(QDir(inputs).filePath(u(fixture::kDemoExportFolder)), job);
    EXPECT_EQ(imp.KontrLines(), QStringList());
    EXPECT_EQ(imp.FolderCards(), 8);
    EXPECT_EQ(imp.CardsToWrite(), 8);
    EXPECT_EQ(imp.Write(job).written, 8);
  }

  // The answer file: every answer finds its card.
  {
    const QStringList answers = QDir(inputs).entryList({QStringLiteral("out_*.dbf")}, QDir::Files);
    ASSERT_EQ(answers.size(), 1);
    TDM dm;
    TIdentAnswers ident(data, dm);
    const TIdentAnswers::Outcome out = ident.Apply(QDir(inputs).filePath(answers[0]));
    EXPECT_EQ(out.verdict, TIdentAnswers::Verdict::Applied);
    EXPECT_GT(out.rows, 0);
    EXPECT_EQ(out.updated, out.rows);
    EXPECT_TRUE(out.missing.isEmpty()) << out.missing.join(u'|').toStdString();
  }

  // The insurers' files: the base is made again of the same persons.
  {
    const qint64 before = data.Polis.RecordCount();
    TPolisRebuild rebuild(data);
    const InsurerOfBase first = FirstInsurerOfBase(), second = SecondInsurerOfBase();
    EXPECT_EQ(first.FileName(), fixture::demoInsurerFileName(1));
    EXPECT_EQ(second.FileName(), fixture::demoInsurerFileName(2));
    EXPECT_EQ(rebuild.Run({{QDir(inputs).filePath(first.FileName()), first.code, {}},
                           {QDir(inputs).filePath(second.FileName()), second.code, {}}}),
              TPolisRebuild::Outcome::Rebuilt);
    ASSERT_TRUE(data.Polis.Active());
    EXPECT_EQ(data.Polis.RecordCount(), before);
  }
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
}

}  // namespace
