// The values of the printed statistical card, made from fixture cards: one
// case per value (address forms, dates with and without a time, the sick
// leave, emergency with each item of the hours list, the coded lists with
// empty and outside values, complications and causes of death, the bed-days
// of a same-day stay, the signature), then the operations of a card and two
// cards printed one after the other.
#include "card/StacReport.h"
#include "card/Stacion.h"
#include "database/DataModul.h"
#include "database/DataModulOpen.h"
#include "platform/dbf/paths.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <ostream>

// Failures show the texts.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Literals in these tests are UTF-8 Cyrillic, so every expected text goes through this one
// conversion.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// Each test gets a fresh fixture data folder in its own temporary directory, opened into a TData.
// A test moves to a card with reach, fills it through baseCard plus one change, and reads the
// report's values from the unposted edit with StatCardValuesOf.
class StatCardValues : public ::testing::Test {
 public:
  // The order matters: the folder must exist and be built before OpenDataFolder, and the Stacion
  // check only holds once opening has succeeded.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    // Replaced by a no-op before opening, so any message raised while the folder opens or is read
    // does nothing in a test run.
    data.ShowMessage = [](const QString&) {};
    OpenDataFolder(data, dir.path());
    // The global Data points at this fixture's module for the test's duration. TearDown clears it
    // before data is destroyed, so it is never left dangling.
    Data = &data;
    ASSERT_TRUE(data.Stacion.Active());
  }
  void TearDown() override {
    // baseCard leaves the card in editing and most tests never post it, so the open edit is
    // dropped here.
    if (data.Stacion.State() != ds::DataSetState::Browse) data.Stacion.Cancel();
    Data = nullptr;
  }

  // A column of the current Stacion row, looked up by its Latin-1 field name.
  ds::Field* f(const char* name) { return data.Stacion.FieldByName(QString::fromLatin1(name)); }

  // Goes to the first round-the-clock card for which wanted holds.
  void reach(const std::function<bool()>& wanted) {
    // Ends any edit left open by an earlier reach or baseCard before the cursor moves.
    data.Stacion.CheckBrowseMode();
    for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next())
      if (f("TIP_STAC")->AsInteger() == 1 && wanted()) return;
    // FAIL returns from reach only, so the caller goes on with whatever row the cursor ended on.
    FAIL() << "no such card in the fixture";
  }
  bool noOperations() { return data.Operat.IsEmpty(); }
  bool noDeath() { return data.Death.IsEmpty(); }

  // The card in editing with one known value in every field the report reads.
  void baseCard() {
    // Edit is started only from Browse. Repeated calls inside one open edit therefore just
    // overwrite the fields, which undoes the previous case's change.
    if (data.Stacion.State() == ds::DataSetState::Browse) data.Stacion.Edit();
    f("FAMILY")->SetAsString(S("Петров"));
    f("NAME")->SetAsString(S("Сергей"));
    f("FATHER")->SetAsString(S("Ильич"));
    f("POL")->SetAsInteger(1);
    f("DR")->SetAsDate(QDate(1961, 4, 12));
    f("G_S")->SetAsInteger(1);
    f("OBL")->SetAsString(QStringLiteral("5200"));  // "Омская область"
    f("RAION")->SetAsString(S("Кировский"));
    f("PUNCT")->SetAsString(S("Омск"));
    f("STRIT")->SetAsString(S("Ленина"));
    f("HOUSE")->SetAsString(QStringLiteral("12"));
    f("COURP")->SetAsString(QStringLiteral("2"));
    f("FLAT")->SetAsString(QStringLiteral("45"));
    // These handbook codes give the expected texts below: referral 102 gives "Городская
    // поликлиника № 7", department 4 gives "Неврологическое", and profile 8 gives
    // "Неврологические".
    f("NAPRAVLEN")->SetAsInteger(102);
    f("OTDELENIE")->SetAsInteger(4);
    f("PROFILE")->SetAsInteger(8);
    f("EMERGENCY")->SetAsInteger(1);
    // Item 2 of the hours list prints "7-24 час."; it only counts because EMERGENCY is 1.
    f("DISE_TIME")->SetAsInteger(2);
    f("IN_STAC")->SetAsDate(QDate(2024, 3, 4));
    f("IN_STAC_T")->SetAsString(QStringLiteral("10:30"));
    f("OUT_STAC")->SetAsDate(QDate(2024, 3, 14));
    f("OUT_STAC_T")->SetAsString(QStringLiteral("12:00"));
    f("BL1_START")->SetAsDate(QDate(2024, 3, 4));
    f("BL1_END")->SetAsDate(QDate(2024, 3, 14));
    // Reason 2 prints as "выдан Травма" after the sick-leave dates.
    f("BL1_POVOD")->SetAsInteger(2);
    f("RES_LECEN")->SetAsInteger(2);
    f("TIP_STAC")->SetAsInteger(1);
    // Lower case on purpose: the expected referral diagnosis starts with "I10", so the code is
    // matched and printed in upper case.
    f("NAPR_DIAG")->SetAsString(QStringLiteral("i10"));
    f("STAC_DIAG")->SetAsString(QStringLiteral("I21.0"));
    f("FIRST")->SetAsInteger(1);
    f("ISHOD_LECE")->SetAsInteger(1);
    f("COMP1")->SetAsString(QStringLiteral("I50.0"));
    // The second and third complications start empty, so each case sets only the one it tests.
    f("COMP2")->SetAsString(QString());
    f("COMP3")->SetAsString(QString());
    f("RW_RESULT")->SetAsInteger(2);
    f("KATEGOR")->SetAsInteger(5);
    f("FIO")->SetAsString(S("Сидорова А.П."));
  }

  // The new Death row takes the current card's ID, which ties it to that card. It is posted at
  // once, and the Stacion edit stays open.
  void addDeath(const char* death, const char* disease, const char* osn) {
    ds::Table& d = data.Death;
    d.Append();
    d.FieldByName("ID")->SetAsFloat(f("ID")->AsFloat());
    d.FieldByName("DEATH")->SetAsString(QString::fromLatin1(death));
    d.FieldByName("DISEASE")->SetAsString(QString::fromLatin1(disease));
    d.FieldByName("OSN_DISEAS")->SetAsString(QString::fromLatin1(osn));
    d.Post();
  }

  void addOperation(const QDate& date, const QString& time, const char* uslug) {
    ds::Table& o = data.Operat;
    o.Append();
    o.FieldByName("ID")->SetAsFloat(f("ID")->AsFloat());
    o.FieldByName("OPERATION")->SetAsInteger(2);
    // An invalid date leaves DATA_OPER unset rather than writing an empty date.
    if (date.isValid()) o.FieldByName("DATA_OPER")->SetAsDate(date);
    o.FieldByName("TIME_OPER")->SetAsString(time);
    o.FieldByName("USLUG")->SetAsString(QString::fromLatin1(uslug));
    o.Post();
    // Flushed after Post so the new row is written out from the table's buffer.
    o.FlushBuffers();
  }

  // Declared before data, so data is destroyed first and the tables close while the temporary
  // folder still exists.
  QTemporaryDir dir;
  TData data;
};

TEST_F(StatCardValues, OneValueAtATime) {
  // The "no death row" case needs a card with no Death row to begin with.
  reach([this] { return noDeath(); });
  using V = TStatKartaValues;
  // This is the printed sick-leave text when there is no usable start date: either the start is
  // cleared or it is 01.01.1900.
  const QString blank = S("_______________ по _______________");
  // what labels a failure. change runs after baseCard, and nullptr tests the base card as it is.
  // value is a pointer to member that picks the one TStatKartaValues string to compare.
  const struct {
    const char* what;
    std::function<void(StatCardValues&)> change;
    QString V::*value;
    QString expected;
  } cases[] = {
      {"hospital", nullptr, &V::LPU, S("ГБУЗ НСО \"Городская клиническая больница № 1\"")},
      {"name", nullptr, &V::FIO, S("Петров Сергей Ильич")},
      {"name, blanks around and no patronymic",
       [](StatCardValues& t) {
         // A FAMILY of "  Петров " gives "Петров Сергей ": the family is trimmed, and the blank
         // before the empty patronymic stays.
         t.f("FAMILY")->SetAsString(S("  Петров "));
         t.f("FATHER")->SetAsString(QString());
       },
       &V::FIO, S("Петров Сергей ")},
      {"sex", nullptr, &V::Pol, S("мужской")},
      {"sex 2", [](StatCardValues& t) { t.f("POL")->SetAsInteger(2); }, &V::Pol, S("женский")},
      {"birth date", nullptr, &V::DR, S("12.04.1961")},
      {"townsman", nullptr, &V::G_S, S("городской")},
      {"villager", [](StatCardValues& t) { t.f("G_S")->SetAsInteger(2); }, &V::G_S, S("сельский")},
      {"address in a district", nullptr, &V::Adres,
       S("Омская область, Кировский район,  Омск, ул.Ленина д.12 корпус 2 кв.45")},
      {"address in a city",
       [](StatCardValues& t) { t.f("RAION")->SetAsString(S("г. Тара")); }, &V::Adres,
       S("Омская область, г. Тара, ул.Ленина д.12 корпус 2 кв.45")},
      {"address in a city, capital letter",
       [](StatCardValues& t) {
         // A district starting with "Г." counts as a city just as "г." does. The district is then
         // printed as it stands, with no "район" and no settlement. An empty COURP drops the
         // "корпус" part.
         t.f("RAION")->SetAsString(S("Г.Омск"));
         t.f("COURP")->SetAsString(QString());
       },
       &V::Adres, S("Омская область, Г.Омск, ул.Ленина д.12 кв.45")},
      {"address without a street",
       [](StatCardValues& t) {
         // Without a street the address ends after the settlement, leaving its trailing comma.
         for (const char* n : {"STRIT", "HOUSE", "COURP", "FLAT"}) t.f(n)->SetAsString(QString());
       },
       &V::Adres, S("Омская область, Кировский район,  Омск,")},
      {"address with every part empty",
       [](StatCardValues& t) {
         // With every part empty, the separators and the word "район" are still printed: ",
         // район,  ,".
         t.f("OBL")->SetAsString(QString());
         for (const char* n : {"RAION", "PUNCT", "STRIT", "HOUSE", "COURP", "FLAT"}) t.f(n)->SetAsString(QString());
       },
       &V::Adres, S(",  район,  ,")},
      {"referral", nullptr, &V::napr, S("ГБУЗ НСО \"Городская поликлиника № 7\"")},
      {"referral missing from the handbook", [](StatCardValues& t) { t.f("NAPRAVLEN")->SetAsInteger(999); },
       &V::napr, QString()},
      {"department", nullptr, &V::Otdel, S("Неврологическое")},
      {"bed profile", nullptr, &V::Profil, S("Неврологические")},
      {"emergency", nullptr, &V::Emergency, S("да")},
      {"planned", [](StatCardValues& t) { t.f("EMERGENCY")->SetAsInteger(2); }, &V::Emergency, S("нет")},
      {"hours 1", [](StatCardValues& t) { t.f("DISE_TIME")->SetAsInteger(1); }, &V::Emer_Time, S("В первые 6 час.")},
      {"hours 2", nullptr, &V::Emer_Time, S("7-24 час.")},
      {"hours 3", [](StatCardValues& t) { t.f("DISE_TIME")->SetAsInteger(3); }, &V::Emer_Time,
       S("позднее 24-х час.")},
      {"hours empty", [](StatCardValues& t) { t.f("DISE_TIME")->Clear(); }, &V::Emer_Time, QString()},
      {"hours outside the list", [](StatCardValues& t) { t.f("DISE_TIME")->SetAsInteger(4); }, &V::Emer_Time,
       QString()},
      {"hours zero", [](StatCardValues& t) { t.f("DISE_TIME")->SetAsInteger(0); }, &V::Emer_Time, QString()},
      {"hours of a planned stay",
       [](StatCardValues& t) { t.f("EMERGENCY")->SetAsInteger(2); }, &V::Emer_Time, QString()},
      {"admission with a time", nullptr, &V::DP, S("04.03.2024 г.  10:30 час.")},
      {"admission without a time", [](StatCardValues& t) { t.f("IN_STAC_T")->SetAsString(QString()); }, &V::DP,
       S("04.03.2024 г.  ")},
      {"admission with the empty time mask",
       [](StatCardValues& t) { t.f("IN_STAC_T")->SetAsString(QStringLiteral("  :  ")); }, &V::DP,
       S("04.03.2024 г.  ")},
      {"discharge with a time", nullptr, &V::DW, S("14.03.2024 г.  12:00 час.")},
      {"discharge without a time", [](StatCardValues& t) { t.f("OUT_STAC_T")->SetAsString(QString()); }, &V::DW,
       S("14.03.2024 г.  ")},
      {"sick leave given", nullptr, &V::BL, S("04.03.2024 по 14.03.2024   выдан Травма")},
      {"sick leave without a start", [](StatCardValues& t) { t.f("BL1_START")->Clear(); }, &V::BL, blank},
      {"sick leave from 01.01.1900", [](StatCardValues& t) { t.f("BL1_START")->SetAsDate(QDate(1900, 1, 1)); },
       &V::BL, blank},
      {"sick leave of an unknown reason", [](StatCardValues& t) { t.f("BL1_POVOD")->SetAsInteger(77); }, &V::BL,
       QString()},
      {"result 1", [](StatCardValues& t) { t.f("RES_LECEN")->SetAsInteger(1); }, &V::Ishod, S("Выздоровление")},
      {"result 6", [](StatCardValues& t) { t.f("RES_LECEN")->SetAsInteger(6); }, &V::Ishod, S("Смерть")},
      {"result empty", [](StatCardValues& t) { t.f("RES_LECEN")->Clear(); }, &V::Ishod, QString()},
      {"result outside", [](StatCardValues& t) { t.f("RES_LECEN")->SetAsInteger(7); }, &V::Ishod, QString()},
      {"bed-days", nullptr, &V::Day, S("10")},
      {"bed-days of a same-day stay 30 minutes long",
       [](StatCardValues& t) {
         // A same-day stay from 10:30 to 11:00 lasts exactly 30 minutes and counts as 1 bed-day.
         // The base card, from 04.03 to 14.03, gives 10.
         t.f("OUT_STAC")->SetAsDate(QDate(2024, 3, 4));
         t.f("OUT_STAC_T")->SetAsString(QStringLiteral("11:00"));
       },
       &V::Day, S("1")},
      {"bed-days of a same-day stay under 30 minutes",
       [](StatCardValues& t) {
         // At 10:59 the stay is 29 minutes long, which gives 0 bed-days.
         t.f("OUT_STAC")->SetAsDate(QDate(2024, 3, 4));
         t.f("OUT_STAC_T")->SetAsString(QStringLiteral("10:59"));
       },
       &V::Day, S("0")},
      {"referral diagnosis", nullptr, &V::NAPR_DIAG, S("I10  Эссенциальная [первичная] гипертензия")},
      {"referral diagnosis empty", [](StatCardValues& t) { t.f("NAPR_DIAG")->SetAsString(QString()); },
       &V::NAPR_DIAG, S("  ")},
      {"main diagnosis", nullptr, &V::OsnDiag, S("I21.0  Острый трансмуральный инфаркт передней стенки миокарда")},
      {"first time", nullptr, &V::First, S("впервые")},
      {"again", [](StatCardValues& t) { t.f("FIRST")->SetAsInteger(2); }, &V::First, S("повторно")},
      {"outcome 1", nullptr, &V::Ishod_Lechen, S("Выписан")},
      {"outcome 8", [](StatCardValues& t) { t.f("ISHOD_LECE")->SetAsInteger(8); }, &V::Ishod_Lechen,
       S("Продолжает лечение в отделении")},
      {"outcome empty", [](StatCardValues& t) { t.f("ISHOD_LECE")->Clear(); }, &V::Ishod_Lechen, QString()},
      {"outcome outside", [](StatCardValues& t) { t.f("ISHOD_LECE")->SetAsInteger(9); }, &V::Ishod_Lechen,
       QString()},
      {"complication", nullptr, &V::Comp1, S("I50.0  Застойная сердечная недостаточность")},
      {"complication of 3 characters", [](StatCardValues& t) { t.f("COMP2")->SetAsString(QStringLiteral("I10")); },
       &V::Comp2, S("I10  Эссенциальная [первичная] гипертензия")},
      {"complication of 2 characters", [](StatCardValues& t) { t.f("COMP3")->SetAsString(QStringLiteral("I1")); },
       &V::Comp3, QString()},
      {"complication empty", nullptr, &V::Comp2, QString()},
      {"no death row", nullptr, &V::Death, QString()},
      {"examined for RW", nullptr, &V::RW_Result, S("Обследован")},
      {"not examined for RW", [](StatCardValues& t) { t.f("RW_RESULT")->SetAsInteger(3); }, &V::RW_Result,
       S("Не обследован")},
      {"RW empty", [](StatCardValues& t) { t.f("RW_RESULT")->Clear(); }, &V::RW_Result, QString()},
      {"RW outside", [](StatCardValues& t) { t.f("RW_RESULT")->SetAsInteger(1); }, &V::RW_Result, QString()},
      {"war veteran", [](StatCardValues& t) { t.f("KATEGOR")->SetAsInteger(1); }, &V::WOW, S("Да")},
      {"not a war veteran", nullptr, &V::WOW, S("Нет")},
      {"signature", nullptr, &V::AVTOGR, S("/Сидорова А.П./")},
      {"signature without a name", [](StatCardValues& t) { t.f("FIO")->SetAsString(QString()); }, &V::AVTOGR,
       S("//")},
  };
  // StatCardValuesOf reads the open edit, so each change shows without a Post. baseCard runs
  // before every case so that no case sees an earlier one's change.
  for (const auto& c : cases) {
    baseCard();
    if (c.change) c.change(*this);
    const TStatKartaValues v = StatCardValuesOf(data);
    EXPECT_EQ(v.*(c.value), c.expected) << c.what;
  }
}

TEST_F(StatCardValues, CausesOfDeathOfTheCardsDeathRow) {
  // addDeath copies the ID of the card reach stopped on. baseCard afterwards leaves ID alone, so
  // the row stays tied to this card.
  reach([this] { return noDeath(); });
  // "I2" has only 2 characters, so Disease prints nothing while the other two codes are looked up.
  addDeath("R57.0", "I2", "I10");
  baseCard();
  TStatKartaValues v = StatCardValuesOf(data);
  EXPECT_EQ(v.Death, S("R57.0  Кардиогенный шок"));
  EXPECT_EQ(v.Disease, QString()) << "a code of 2 characters prints nothing";
  EXPECT_EQ(v.Osn_death, S("I10  Эссенциальная [первичная] гипертензия"));
  // The row is edited and posted in Death itself. Recomputing shows that the 2-character rule
  // applies to DEATH too, and that a valid DISEASE code is now printed.
  data.Death.Edit();
  data.Death.FieldByName("DISEASE")->SetAsString(QStringLiteral("I21.0"));
  data.Death.FieldByName("DEATH")->SetAsString(QStringLiteral("R5"));
  data.Death.Post();
  v = StatCardValuesOf(data);
  EXPECT_EQ(v.Death, QString());
  EXPECT_EQ(v.Disease, S("I21.0  Острый трансмуральный инфаркт передней стенки миокарда"));
}

TEST_F(StatCardValues, OperationsEachWithTheNameOfItsOwnService) {
  // Starting from a card without operations means the two rows added below are the only ones.
  reach([this] { return noOperations(); });
  baseCard();
  EXPECT_TRUE(StatCardValuesOf(data).Operations.empty());
  addOperation(QDate(2024, 3, 5), QStringLiteral("09:15"), "A16.14.009.001");
  addOperation(QDate(2024, 3, 7), QString(), "A16.14.020");
  const TStatKartaValues v = StatCardValuesOf(data);
  ASSERT_EQ(v.Operations.size(), 2u);
  // With a time, the column reads date, "г.", the time, two blanks and "ч.". Without a time, as in
  // the second row, it stops after "г.".
  EXPECT_EQ(v.Operations[0].When, S("05.03.2024 г. 09:15  ч."));
  EXPECT_EQ(v.Operations[0].USLUG, QStringLiteral("A16.14.009.001"));
  // Each name comes from the services handbook by the row's own USLUG code, not from the first
  // row's code.
  EXPECT_EQ(v.Operations[0].NAME, S("Холецистэктомия малоинвазивная"));
  EXPECT_EQ(v.Operations[1].When, S("07.03.2024 г."));
  EXPECT_EQ(v.Operations[1].USLUG, QStringLiteral("A16.14.020"));
  EXPECT_EQ(v.Operations[1].NAME, S("Наложение гепатикодуоденоанастомоза"));
}

TEST_F(StatCardValues, WithoutTheServicesHandbookRowsHaveNoNames) {
  reach([this] { return noOperations(); });
  baseCard();
  addOperation(QDate(2024, 3, 5), QStringLiteral("09:15"), "A16.14.020");
  bool found = false;
  // The handbook file is located through the qUslug database path. The ASSERT makes sure the file
  // actually removed is the one that query would read.
  const QString path = dbf::resolvePath(QStringLiteral("operusl.dbf"), data.qUslug.DatabaseName, &found);
  ASSERT_TRUE(found);
  // Deleting it only affects this test, since SetUp builds a fresh folder for each test.
  ASSERT_TRUE(QFile::remove(path));
  const TStatKartaValues v = StatCardValuesOf(data);
  ASSERT_EQ(v.Operations.size(), 1u);
  EXPECT_EQ(v.Operations[0].USLUG, QStringLiteral("A16.14.020"));
  EXPECT_EQ(v.Operations[0].NAME, QString());
  // Losing the handbook empties the operation names but leaves the card's other values as they
  // were.
  EXPECT_EQ(v.FIO, S("Петров Сергей Ильич"));
}

TEST(StatCardOperationWhen, DateAndTimeColumn) {
  // The cases are traced through StatKartaOperationWhen alone. "  :  " and "  :" count as no time.
  // An invalid date and 01.01.1900 print no date, while 02.01.1900 prints. When a time is given, "
  // г." is still printed even if the date part is empty.
  const struct {
    QDate date;
    const char* time;
    const char* expected;
  } cases[] = {
      {QDate(2024, 3, 5), "09:15", "05.03.2024 г. 09:15  ч."},
      {QDate(2024, 3, 5), "", "05.03.2024 г."},
      {QDate(2024, 3, 5), "  :  ", "05.03.2024 г."},
      {QDate(2024, 3, 5), "  :", "05.03.2024 г."},
      {QDate(), "", ""},
      {QDate(1900, 1, 1), "", ""},
      {QDate(1900, 1, 2), "", "02.01.1900 г."},
      {QDate(), "10:00", " г. 10:00  ч."},
  };
  // c.time is streamed as the failure label, since it is the field that differs between most
  // cases.
  for (const auto& c : cases)
    EXPECT_EQ(StatKartaOperationWhen(c.date, QString::fromUtf8(c.time)), QString::fromUtf8(c.expected))
        << c.time;
}

TEST_F(StatCardValues, TwoCardsInARowShareNoValue) {
  reach([this] { return noDeath(); });
  // The first card gets a death row and an operation, so the second card's empty Death and
  // Operations cannot come from a list that was simply never filled.
  addDeath("R57.0", "I21.0", "I10");
  baseCard();
  addOperation(QDate(2024, 3, 5), QStringLiteral("09:15"), "A16.14.009.001");
  const TStatKartaValues first = StatCardValuesOf(data);
  // Post ends the first card's edit before reach moves on. firstId is read after Post, with the
  // cursor still on that card.
  data.Stacion.Post();
  const double firstId = f("ID")->AsFloat();
  // The next card: planned, no sick leave, no death row, no operations, a
  // village in another district, nothing in common with the first.
  reach([&] { return noDeath() && noOperations() && f("ID")->AsFloat() != firstId; });
  baseCard();
  f("FAMILY")->SetAsString(S("Кузнецова"));
  f("NAME")->SetAsString(S("Анна"));
  f("FATHER")->SetAsString(S("Петровна"));
  f("POL")->SetAsInteger(2);
  f("DR")->SetAsDate(QDate(1980, 1, 2));
  f("G_S")->SetAsInteger(2);
  f("OBL")->SetAsString(QStringLiteral("6900"));
  f("RAION")->SetAsString(S("Асиновский"));
  f("PUNCT")->SetAsString(S("Ягодное"));
  f("STRIT")->SetAsString(S("Садовая"));
  f("HOUSE")->SetAsString(QStringLiteral("3"));
  f("COURP")->SetAsString(QString());
  f("FLAT")->SetAsString(QString());
  f("NAPRAVLEN")->SetAsInteger(103);
  f("OTDELENIE")->SetAsInteger(5);
  f("PROFILE")->SetAsInteger(5);
  // A planned stay, so Emer_Time must come out empty even though baseCard sets DISE_TIME to 2.
  f("EMERGENCY")->SetAsInteger(2);
  f("IN_STAC")->SetAsDate(QDate(2024, 5, 6));
  f("IN_STAC_T")->SetAsString(QString());
  f("OUT_STAC")->SetAsDate(QDate(2024, 5, 8));
  f("OUT_STAC_T")->SetAsString(QStringLiteral("09:00"));
  // With no start date, BL becomes the blank dates text, which is not the first card's text.
  f("BL1_START")->Clear();
  f("RES_LECEN")->SetAsInteger(3);
  f("NAPR_DIAG")->SetAsString(QStringLiteral("J18.9"));
  f("STAC_DIAG")->SetAsString(QStringLiteral("K80.0"));
  f("FIRST")->SetAsInteger(2);
  f("ISHOD_LECE")->SetAsInteger(4);
  f("COMP1")->SetAsString(QString());
  f("RW_RESULT")->SetAsInteger(3);
  f("KATEGOR")->SetAsInteger(1);
  f("FIO")->SetAsString(S("Орлов В.В."));
  const TStatKartaValues second = StatCardValuesOf(data);
  // Every string member the two cards are built to differ in. LPU is left out because it is the
  // same hospital for both. Comp2 and Comp3 are left out because they are empty on both cards.
  const QString TStatKartaValues::*all[] = {
      &TStatKartaValues::FIO,       &TStatKartaValues::Pol,          &TStatKartaValues::DR,
      &TStatKartaValues::G_S,       &TStatKartaValues::Adres,        &TStatKartaValues::napr,
      &TStatKartaValues::Otdel,     &TStatKartaValues::Profil,       &TStatKartaValues::Emergency,
      &TStatKartaValues::Emer_Time, &TStatKartaValues::DP,           &TStatKartaValues::BL,
      &TStatKartaValues::Ishod,     &TStatKartaValues::DW,           &TStatKartaValues::Day,
      &TStatKartaValues::NAPR_DIAG, &TStatKartaValues::First,        &TStatKartaValues::Ishod_Lechen,
      &TStatKartaValues::OsnDiag,   &TStatKartaValues::Comp1,        &TStatKartaValues::Death,
      &TStatKartaValues::Disease,   &TStatKartaValues::Osn_death,    &TStatKartaValues::RW_Result,
      &TStatKartaValues::WOW,       &TStatKartaValues::AVTOGR};
  // Any value carried over from the first card would make its pair equal here, and the failure
  // shows the first card's value.
  for (const auto m : all) {
    EXPECT_NE(first.*m, second.*m) << (first.*m).toStdString();
  }
  EXPECT_EQ(second.Emer_Time, QString());
  EXPECT_EQ(second.Death, QString());
  EXPECT_EQ(second.Comp1, QString());
  EXPECT_EQ(first.Operations.size(), 1u);
  EXPECT_TRUE(second.Operations.empty());
  EXPECT_EQ(second.LPU, first.LPU) << "the hospital is the same for every card";
}

}  // namespace
