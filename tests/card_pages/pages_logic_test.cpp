// What the pages of the card editor decide, without a window: times and
// dates, diagnosis warnings, accompanying-disease flags, the bed profiles of
// a department (on the data module of the demo folder), the services of an
// operation (on the fixture's OPERUSL.dbf), the insurer of a territory and
// the identification filter against the cards it must keep.
// The forms' classes first: the start of the program reaches the window's controls.
#include "ui_Stacion.h"
#include "StacWindowFixture.h"

#include "card/StacPages.h"
#include "platform/dataset/query.h"

#include <set>

namespace {

const QDate kToday(2024, 3, 29);  // a Friday
// 08.03 a holiday; Sunday 17.03.2024 a working day.
const THolidays kHolidays = {{QStringLiteral("08.03"), 1}, {QStringLiteral("17.03"), 2}};

QString bounds(const char* min, const char* max) {
  return S("!! НЕВЕРНО ВВЕДЕНА ДАТА !!\n\rМинимальная дата:   ") + S(min) + S("\n\rМаксимальная дата: ") + S(max);
}

TEST(PagesTimes, TimeEntries) {
  const QString wrong = S("Неверно введено время!");
  const struct {
    const char* text;
    bool refused;
  } cases[] = {{"", false},       {"  :  ", false},  {" 7", false},     {":", false},      {"12:30", false},
               {"9:05", false},   {"09:05", false},  {"23:59:59", false}, {"24:00", true}, {"12:60", true},
               {"1 :3", true},    {"ab", true},      {"12", true},      {"12:3", true},    {"-1:00", true}};
  for (const auto& c : cases)
    EXPECT_EQ(TimeEntryMessage(S(c.text)), c.refused ? wrong : QString()) << c.text;
}

TEST(PagesDates, AdmissionDates) {
  const QDate oldBirth(1950, 6, 1), youngBirth(2000, 5, 10);
  const struct {
    const char* text;
    QDate birth;
    int tipStac;
    QString message;
  } cases[] = {
      {"29.03.2024", oldBirth, 1, {}},  // today
      {"30.03.2024", oldBirth, 1, bounds("01.01.1990", "29.03.2024")},
      {"01.01.1990", oldBirth, 1, {}},
      {"31.12.1989", oldBirth, 1, bounds("01.01.1990", "29.03.2024")},
      {"31.12.1989", QDate(), 1, bounds("01.01.1990", "29.03.2024")},
      {"10.05.2000", youngBirth, 1, {}},
      {"09.05.2000", youngBirth, 1, bounds("10.05.2000", "29.03.2024")},
      {"  .  .    ", oldBirth, 1, bounds("01.01.1990", "29.03.2024")},
      {"12.  .2024", oldBirth, 1, bounds("01.01.1990", "29.03.2024")},
      {"31.02.2024", oldBirth, 1, bounds("01.01.1990", "29.03.2024")},
      {"abcdefghij", oldBirth, 1, bounds("01.01.1990", "29.03.2024")},
      // Days off count for the day hospitals and the hospital at home only.
      {"24.03.2024", oldBirth, 1, {}},
      {"24.03.2024", oldBirth, 2, S("Воскресные и праздничные дни, для стационара дневного пребывания и стационара на "
                                    "дому - не могут быть датой поступления!")},
      {"08.03.2024", oldBirth, 3, S("Воскресные и праздничные дни, для стационара дневного пребывания и стационара на "
                                    "дому - не могут быть датой поступления!")},
      {"17.03.2024", oldBirth, 4, {}},  // a Sunday made a working day
      {"23.03.2024", oldBirth, 4, {}},  // a Saturday
      // A date out of bounds gets the one message of its bounds.
      {"31.03.2024", oldBirth, 2, bounds("01.01.1990", "29.03.2024")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AdmissionDateMessage(S(c.text), c.birth, kToday, c.tipStac, kHolidays), c.message)
        << c.text << " type " << c.tipStac;
}

TEST(PagesDates, DischargeAndFillDates) {
  const QDate in(2024, 3, 10);
  const QString dayOff = S(
      "Воскресные и праздничные дни, для стационара дневного пребывания и стационара на дому - не могут быть датой "
      "выписки(смерти)!");
  const struct {
    const char* text;
    int tipStac;
    QString message;
  } discharge[] = {
      {"10.03.2024", 1, {}},  // the admission day (a Sunday, round-the-clock)
      {"10.03.2024", 2, dayOff},
      {"09.03.2024", 1, bounds("10.03.2024", "29.03.2024")},
      {"29.03.2024", 4, {}},
      {"30.03.2024", 1, bounds("10.03.2024", "29.03.2024")},
      {"  .  .    ", 1, bounds("10.03.2024", "29.03.2024")},
      {"17.03.2024", 2, {}},
  };
  for (const auto& c : discharge)
    EXPECT_EQ(DischargeDateMessage(S(c.text), in, kToday, c.tipStac, kHolidays), c.message) << c.text;

  const QDate out(2024, 3, 20);
  const struct {
    const char* text;
    QString message;
  } fill[] = {
      {"20.03.2024", {}},
      {"29.03.2024", {}},
      {"19.03.2024", bounds("20.03.2024", "29.03.2024")},
      {"30.03.2024", bounds("20.03.2024", "29.03.2024")},
      {"", bounds("20.03.2024", "29.03.2024")},
      {"  .  .    ", bounds("20.03.2024", "29.03.2024")},
      {"32.01.2024", bounds("20.03.2024", "29.03.2024")},
  };
  for (const auto& c : fill) EXPECT_EQ(FillDateMessage(S(c.text), out, kToday), c.message) << c.text;
  // A card not yet discharged: any day up to today.
  EXPECT_EQ(FillDateMessage(S("01.01.2001"), QDate(), kToday), QString());
}

TEST(PagesDiagnoses, WarningsOnLeavingAnEdit) {
  const QString check = S("\n\rПроверьте правильность диагноза!");
  EXPECT_EQ(DiagnosisWarning(S("Острый аппендицит")), QString());
  EXPECT_EQ(DiagnosisWarning(QString()), QString());
  EXPECT_EQ(DiagnosisWarning(QString::fromUtf8(TStac::kMkbNotFound)),
            S("Диагноз в справочнике МКБ10 не найден!") + check);
  EXPECT_EQ(DiagnosisWarning(S("  Недопустимый диагноз для мужчин!  ")), S("Недопустимый диагноз для мужчин!") + check);
  EXPECT_EQ(DiagnosisWarning(S("Недопустимый диагноз для женщин!")), S("Недопустимый диагноз для женщин!") + check);
}

TEST(PagesDiagnoses, AccompanyingFlagsAndCodes) {
  for (int flags = 0; flags < 8; ++flags) EXPECT_EQ(AccompFlags(AccompItems(flags)), flags);
  EXPECT_EQ(AccompItems(1), (std::array<bool, 3>{true, false, false}));  // "Диагностика"
  EXPECT_EQ(AccompItems(2), (std::array<bool, 3>{false, true, false}));  // "Консультация"
  EXPECT_EQ(AccompItems(4), (std::array<bool, 3>{false, false, true}));  // "Лечение"
  const struct {
    const char* code;
    bool complete;
  } codes[] = {{"I10", true}, {"I1", false}, {"I 1", false}, {" I 1 0 ", true}, {"", false}, {"J18.9", true}};
  for (const auto& c : codes) EXPECT_EQ(AccompCodeComplete(S(c.code)), c.complete) << c.code;
}

TEST(PagesDepartments, FilterOfTheBedProfiles) {
  const struct {
    const char* ko;
    const char* filter;
  } cases[] = {{"", "tip=0"},
               {"0000", "tip=0"},
               {"1,2", "(tip='1')"},
               {"0110", "(tip='2' or tip='3')"},
               {"1", "(tip='1')"},
               {" 101 ", "(tip='1' or tip='3')"},
               {"00000000000000000000000000000001", "(tip='32')"}};
  for (const auto& c : cases) EXPECT_EQ(KoikaFilterText(S(c.ko)), S(c.filter)) << c.ko;
}

TEST(PagesServices, LookalikesKeepTheirCase) {
  EXPECT_EQ(UslugLookalikes(S("А16.18.009")), S("A16.18.009"));
  EXPECT_EQ(UslugLookalikes(S("а16.18.009")), S("a16.18.009"));
  EXPECT_EQ(UslugLookalikes(S("аАВсСеЕНКМоОрРТхХу")), S("aABcCeEHKMoOpPTxXy"));
  EXPECT_EQ(UslugLookalikes(S("вбёДA1")), S("вбёДA1")) << "letters without a Latin twin stay";
  EXPECT_EQ(PrefixPattern(S("A1%_\\")), S("A1\\%\\_\\\\%"));
}

// The services of OPERUSL.dbf as the fixture writes it beside the program.
class PagesServicesTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(fixture::buildDataFolder(dir_.path()).ok());
    q_.DatabaseName = QFileInfo(fixture::tablePath(dir_.path(), *schema::findTable(u"operusl.dbf"))).path();
    q_.SetSQL(QStringLiteral("select * from operusl.dbf"));
  }
  QTemporaryDir dir_;
  ds::Query q_{QStringLiteral("dq1")};
};

TEST_F(PagesServicesTable, ServicesOfAnOperationByPrefix) {
  const struct {
    int oper;
    const char* prefix;
    QStringList services;
  } cases[] = {
      {2, "", {"A16.14.009.002", "A16.14.009.001", "A16.14.020"}},
      {2, "A16.14.009", {"A16.14.009.002", "A16.14.009.001"}},
      {2, " A16.14.02 ", {"A16.14.020"}},
      {2, "a16", {}},  // letter case counts
      {1, "", {"A16.18.009"}},
      {0, "", {}},
      {0, "A16", {}},
      {-3, "", {}},
      // What is typed is a prefix, nothing more: no wildcard, no SQL.
      {2, "%", {}},
      {2, "A16.14.0_9", {}},
      {2, "A16%", {}},
      {2, "'", {}},
      {2, "A16' or '1'='1", {}},
      {2, "\\", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OperServices(q_, c.oper, S(c.prefix)), c.services) << c.oper << " " << c.prefix;
    EXPECT_EQ(q_.SQLText(), QStringLiteral("select * from operusl.dbf")) << "the query's own text is back";
    EXPECT_FALSE(q_.Active());
  }
}

TEST_F(PagesServicesTable, NameOfOneService) {
  const struct {
    const char* code;
    const char* name;
  } cases[] = {{"A16.18.009", "Аппендэктомия"},
               {"A16.14.009.001", "Холецистэктомия малоинвазивная"},
               {"A16.18.00", ""},
               // Text compares as the table's language driver does it, letter case aside.
               {"a16.18.009", "Аппендэктомия"},
               {"A16.18.009' or '1'='1", ""},
               {"%", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(OperServiceName(q_, S(c.code)), S(c.name)) << c.code;
    EXPECT_EQ(q_.SQLText(), QStringLiteral("select * from operusl.dbf"));
  }
}

// The insurers of the demo folder with two territories of our own: one whose
// only row is the uninsured one, one where it comes first.
TEST(PagesInsurers, FirstRealInsurerOfATerritory) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
  const QString path = fixture::tablePath(dir.path(), *schema::findTable(u"COMPANY.DBF"));
  fixture::TableRows extra;
  extra.columns = QStringList{"COMPANY", "SHCOMPANY", "TERR"};
  extra.add({S("Не застрахованное население"), "7799", "7700"});
  extra.add({S("Не застрахованное население"), "2299", "2200"});
  extra.add({S("Филиал в Алтайской республике"), "2201", "2200"});
  ASSERT_TRUE(fixture::appendRows(path, extra).ok());
  ds::Table company(QStringLiteral("Company"));
  company.DatabaseName = QFileInfo(path).path();
  company.TableName = QFileInfo(path).fileName();
  company.Open();
  company.SetFilter(QStringLiteral("TERR='5200'"));
  company.SetFiltered(true);
  const QString home = fixture::BuildOptions::defaultContent().homeTerritory;
  const struct {
    QString terr;
    const char* insurer;
  } cases[] = {{home, "5401"},       {" " + home + " ", "5401"}, {"5200", "5201"}, {"6900", "6901"},
               {"7700", ""},         {"2200", "2201"},           {"9999", ""},     {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(FirstRealInsurer(company, c.terr), S(c.insurer)) << c.terr.toStdString();
  EXPECT_FALSE(company.Filtered()) << "every territory is searched";
  const struct {
    const char* polis;
    bool replaceable;
  } insurers[] = {{"", true}, {"5499", true}, {"7799", true}, {"5401", false}, {"2201", false}, {"XX", false}};
  for (const auto& c : insurers) EXPECT_EQ(InsurerReplaceable(company, S(c.polis)), c.replaceable) << c.polis;
}

// The departments of the demo folder, their KO rewritten for each case.
TEST_F(StacWindowTest, FiltrOtdelListsTheProfilesOfTheDepartment) {
  ds::Table& otdel = data_->Otdel;
  ds::Table& card = data_->Stacion;
  ASSERT_TRUE(otdel.Active());
  ASSERT_TRUE(data_->Koika.Active());
  ASSERT_FALSE(card.IsEmpty());
  otdel.SetFiltered(false);
  auto setKo = [&](int tip, const QString& ko) {
    ASSERT_TRUE(otdel.Locate(QStringLiteral("TIP"), tip));
    otdel.Edit();
    otdel.FieldByName(QStringLiteral("KO"))->SetAsString(ko);
    otdel.Post();
  };
  auto listed = [&] {
    QStringList tips;
    for (int r = 0; r < data_->Koika.RecordCount(); ++r)
      tips << data_->Koika.rowValue(r, data_->Koika.FieldByName(QStringLiteral("TIP"))).toString().trimmed();
    return tips;
  };
  setKo(1, QString());
  setKo(2, QStringLiteral("0000"));
  setKo(3, QStringLiteral("1010000"));
  otdel.SetFiltered(true);
  const struct {
    int department;
    int profile;
    QStringList tips;
    int profileAfter;
  } cases[] = {
      {1, 1, {}, 0},                // empty KO: none allowed, the profile goes
      {2, 2, {}, 0},                // no "1"
      {3, 3, {"1", "3"}, 3},        // several, the card's kept
      {3, 2, {"1", "3"}, 1},        // several, the card's replaced by the first
      {4, 4, {"4", "8"}, 4},        // the demo folder's own KO
      {4, 0, {"4", "8"}, 4},
      {99, 4, {}, 0},               // a department that is not there
  };
  for (const auto& c : cases) {
    if (card.State() == ds::DataSetState::Browse) card.Edit();
    card.FieldByName(QStringLiteral("OTDELENIE"))->SetAsInteger(c.department);
    card.FieldByName(QStringLiteral("PROFILE"))->SetAsInteger(c.profile);
    EXPECT_EQ(FiltrOtdel(*data_), c.profileAfter) << c.department << "/" << c.profile;
    EXPECT_EQ(card.FieldByName(QStringLiteral("PROFILE"))->AsInteger(), c.profileAfter);
    EXPECT_EQ(listed(), c.tips) << c.department;
    EXPECT_TRUE(data_->Koika.Filtered());
    EXPECT_TRUE(otdel.Filtered()) << "the department filter is back on";
    EXPECT_FALSE(data_->Koika.ControlsDisabled());
  }
  card.Cancel();
}

// The filter keeps exactly the local cards to be identified and every card
// marked "X", whatever their type of stay.
TEST_F(StacWindowTest, IdentificationFilterKeepsTheCardsToIdentify) {
  ds::Table& card = data_->Stacion;
  const QString home = fixture::BuildOptions::defaultContent().homeTerritory;
  card.CancelRange();
  // A few cards made to cover each branch.
  int n = 0;
  for (card.First(); !card.Eof() && n < 4; card.Next(), ++n) {
    card.Edit();
    if (n == 0) card.FieldByName(QStringLiteral("HASH"))->SetAsString(QStringLiteral("X"));
    if (n == 1) card.FieldByName(QStringLiteral("HASH"))->SetAsString(QString());
    if (n == 2) card.FieldByName(QStringLiteral("MCOD"))->SetAsString(QString());
    if (n == 3) card.FieldByName(QStringLiteral("POL_OBL"))->SetAsString(QStringLiteral("5200"));
    card.Post();
  }
  std::set<double> expected, all;
  auto text = [&](const char* f) { return card.FieldByName(QString::fromLatin1(f))->AsString().trimmed(); };
  for (card.First(); !card.Eof(); card.Next()) {
    all.insert(cardId());
    const bool keep = (text("POL_OBL") == home &&
                       (text("HASH").isEmpty() || (card.FieldByName("TIP_STAC")->AsInteger() > 1 && text("MCOD").isEmpty()))) ||
                      text("HASH") == QStringLiteral("X");
    if (keep) expected.insert(cardId());
  }
  ASSERT_FALSE(expected.empty());
  ASSERT_LT(expected.size(), all.size());
  card.SetFilter(IdentFilterText(home));
  card.SetFiltered(true);
  std::set<double> kept;
  for (card.First(); !card.Eof(); card.Next()) kept.insert(cardId());
  EXPECT_EQ(kept, expected);
  card.SetFiltered(false);
}

}  // namespace
