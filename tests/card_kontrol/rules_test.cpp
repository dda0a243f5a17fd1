// The card validation rules and the out-of-region check, on cards of a built
// folder: every rule fired by a card that breaks exactly that rule, silence
// on a clean card, the order and texts on a card that breaks several, and
// nothing written to disk by a check.
#include "card/CardKontrol.h"
#include "kontrol_fixture.h"
#include "platform/dbf/table.h"

#include <functional>

namespace {

// Tests the card validation and the out-of-region check on cards of the built folder. Each case
// starts from the fixture's clean card and breaks one thing through a lambda. It compares the
// returned lines in order, then cancels the pending MTL and Stacion edits so the next clean card
// starts from the stored data. An edited card gets the field checks, while a browsed one gets only
// the checks made on every card unless CardCheck asks for them. Out-of-region lines follow the
// rule lines, and neither check writes to the files.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }
QStringList L(std::initializer_list<const char*> lines) {
  QStringList out;
  for (const char* l : lines) out << S(l);
  return out;
}

// Shared because several cases expect these lines, some of them twice.
const char* kKat = "Год рождения не соответствует категории";
const char* kSoc = "Год рождения не соответствует социальному положению";

using Rules = KontrolFixture;

// The baseline every other case departs from: the clean card yields no line at all.
TEST_F(Rules, CleanCardIsSilent) {
  cleanCard();
  EXPECT_EQ(KontrolRecFindings(data), QStringList());
  data.Stacion.Cancel();
}

// A case names itself for the trace, changes the clean card through breakIt and lists the expected
// lines in order; check is passed on to the validation, and the default leaves the care-leave age
// rule silent.
struct Case {
  const char* what;
  std::function<void(Rules&)> breakIt;
  QStringList lines;
  CardCheck check = {};
};

TEST_F(Rules, EachFieldRuleAlone) {
  // Sets through SetValue, so an empty QVariant clears the field.
  auto set = [](const char* field, QVariant v) {
    return [field, v](Rules& t) { t.f(field)->SetValue(v); };
  };
  // Birth date off by years from the admission date.
  auto age = [](int years, int kat, const char* socium = "12", int pol = 1) {
    // Ten days before the anniversary, so the age at admission is exactly the given years: with
    // IN_STAC 10.05.2020, age(18, 7) gives DR 30.04.2002, aged 18.
    return [=](Rules& t) {
      t.f("DR")->SetAsDate(t.f("IN_STAC")->AsDate().addYears(-years).addDays(-10));
      t.f("KATEGOR")->SetAsInteger(kat);
      t.f("SOCIUM")->SetAsString(QString::fromLatin1(socium));
      t.f("POL")->SetAsInteger(pol);
    };
  };
  // The validator is put back after each case by the loop below, so no later case runs without it.
  auto noBirthDateRule = [](QDate d) {
    return [d](Rules& t) {
      // As another program may have stored it: the field rule would refuse.
      t.f("DR")->OnValidate = nullptr;
      t.f("DR")->SetAsDate(d);
    };
  };
  const QString today = QDate::currentDate().toString();
  // A broken date also breaks its match with the stages, whose dates stay stored, so those cases
  // expect the stage line as well.
  std::vector<Case> cases = {
      {"no surname", set("FAMILY", ""), L({"Не указана фамилия"})},
      {"no first name", set("NAME", ""), L({"Не указано имя"})},
      {"no birth date", noBirthDateRule(QDate()), L({"неверно указана дата рождения"})},
      {"birth date 31.12.1899", noBirthDateRule(QDate(1899, 12, 31)), L({"неверно указана дата рождения"})},
      {"no district", set("RAION", " "), L({"Не указан район"})},
      {"no settlement", set("PUNCT", ""), L({"Не указан населенный пункт"})},
      {"no identity document: names and address not checked",
       [](Rules& t) {
         // With DOKUMENT 0 the name and address rules are skipped, so emptying all four of them
         // yields nothing.
         t.f("DOKUMENT")->SetAsInteger(0);
         for (const char* n : {"FAMILY", "NAME", "RAION", "PUNCT"}) t.f(n)->SetAsString("");
       },
       {}},
      {"no insurer", set("POLIS", ""), L({"Не указана страховая организация"})},
      {"no insurer, not paid by the fund", [](Rules& t) { t.f("POLIS")->SetAsString(""); t.f("OPLAT")->SetAsInteger(2); }, {}},
      {"no social group", set("SOCIUM", ""), L({"Не указано социальное положение"})},
      {"no payment kind", set("OPLAT", 0), L({"Не указан вид оплаты"})},
      {"profile 0 reported twice", set("PROFILE", 0), L({"Не указан профиль коек", "Не указан профиль коек"})},
      {"negative profile once", set("PROFILE", -1), L({"Не указан профиль коек"})},
      {"no RW test", set("RW_RESULT", 0), L({"Не указано обследование на RW"})},
      {"no AIDS test", set("AIDS_RESUL", 0), L({"Не указано обследование на AIDS"})},
      {"no case-history number", set("NOMIB", 0), L({"Не указан номер истории болезни"})},
      {"discharged before admitted",
       [](Rules& t) { t.f("IN_STAC")->SetAsDate(t.f("OUT_STAC")->AsDate().addDays(1)); },
       L({"Дата выписки меньше даты поступления", "Дата начала первого МТЛ не совпадает с датой поступления"})},
      {"discharged in the future", set("OUT_STAC", QDate::currentDate().addDays(3)),
       L({"Неверно указана дата выписки", "Дата завершения последнего МТЛ не совпадает с датой выписки"})},
      {"no discharge date", set("OUT_STAC", QVariant()),
       L({"Дата выписки меньше даты поступления", "Неверно указана дата выписки(смерти)",
          "Дата завершения последнего МТЛ не совпадает с датой выписки"})},
      {"no admission date", set("IN_STAC", QVariant()),
       L({"Неверно указана дата поступления", "Дата начала первого МТЛ не совпадает с датой поступления"})},
      {"diagnosis of two characters", [](Rules& t) { t.f("KOD_MES")->SetAsString(""); t.f("STAC_DIAG")->SetAsString("I1"); },
       L({"Не указан диагноз стационара"})},
      {"no department", set("OTDELENIE", 0), L({"Не указано отделение"})},
      {"MES code missing from the handbook",
       [](Rules& t) { t.data.Mes.Locate("KOD", "30101"); t.f("KOD_MES")->SetAsString("39999"); },
       L({"Несуществующий код МЭС"})},
      {"MES code and diagnosis", set("STAC_DIAG", "J18.0"), L({"Несоответствие кода МЭС и диагноза стационара"})},
      {"MES code of another kind of care", set("KOD_MES", "10101"), L({"Несоответствие кода МЭС типу стационара"})},
      {"MES code with the Cyrillic К fits round-the-clock care", set("KOD_MES", "К0001"), {}},
      {"MES code with Д does not fit round-the-clock care", set("KOD_MES", "ДС001"),
       L({"Несоответствие кода МЭС типу стационара"})},
      {"day hospital: second character С fits",
       [](Rules& t) { t.f("TIP_STAC")->SetAsInteger(2); t.f("KOD_MES")->SetAsString("9С001"); }, {}},
      {"day hospital: a code of round-the-clock care",
       [](Rules& t) { t.f("TIP_STAC")->SetAsInteger(2); }, L({"Несоответствие кода МЭС типу стационара"})},
      {"high-tech stage switches the main MES rules off",
       [](Rules& t) {
         // cleanCard leaves MTL on its first stage and resets an OPLAT of 6 to 1. Setting 6 here
         // switches the main MES rules off, so even a code missing from the handbook passes.
         t.data.MTL.Edit();
         t.data.MTL.FieldByName("OPLAT")->SetAsInteger(6);
         t.f("KOD_MES")->SetAsString("39999");
       },
       {}},
      {"high-tech stage keeps the accompanying MES rules",
       [](Rules& t) {
         // The second accompanying disease keeps its MES rules on a high-tech stage, and its line
         // carries the disease number.
         t.data.MTL.Edit();
         t.data.MTL.FieldByName("OPLAT")->SetAsInteger(6);
         t.f("MES_ACC2")->SetAsString("30101");
         t.f("ACCOMP2")->SetAsString("J18.0");
         t.f("ACCOMP_L2")->SetAsInteger(1);
       },
       L({"Сопутствующее заболевание №2: Несоответствие кода МЭС и диагноза стационара"})},
      {"accompanying MES code missing",
       [](Rules& t) {
         // A missing accompanying MES code is reported without the disease number.
         t.f("MES_ACC1")->SetAsString("39999");
         t.f("ACCOMP1")->SetAsString("I10");
         t.f("ACCOMP_L1")->SetAsInteger(1);
       },
       L({"Несуществующий код МЭС"})},
      {"accompanying MES code of the third disease",
       [](Rules& t) {
         // The third disease is tested with ACCOMP_L3 2 rather than 1.
         t.f("MES_ACC3")->SetAsString("10104");
         t.f("ACCOMP3")->SetAsString("I10");
         t.f("ACCOMP_L3")->SetAsInteger(2);
       },
       L({"Сопутствующее заболевание №3: Несоответствие кода МЭС и диагноза стационара"})},
      {"no result", set("RES_LECEN", 0), L({"Не указан результат лечения"})},
      {"no outcome", set("ISHOD_LECE", 0), L({"Не указан исход лечения"})},
      {"category 12 from one year", age(1, 12), L({kKat})},
      {"category 12 under a year", age(0, 12), {}},
      {"category 7 over 18", age(19, 7), L({kKat})},
      {"category 7 at 18", age(18, 7), {}},
      {"category 11 at 17", age(17, 11), {}},
      {"category 11 at 14", age(14, 11), L({kKat})},
      {"category 11 at 18", age(18, 11), L({kKat})},
      {"child in category 1", age(10, 1), L({kKat})},
      {"category 10 at 15", age(15, 10), L({kKat})},
      {"category 10 at 16", age(16, 10), {}},
      {"category 6 at 12: the category twice", age(12, 6), L({kKat, kKat})},
      {"man of 40 in category 3", age(40, 3), L({"Мужчина не может быть вдовой УВОВ"})},
      {"woman of 40 in category 3", age(40, 3, "12", 2), {}},
      {"group 05 at 5", age(5, 5, "05"), L({kSoc})},
      {"group 08 at 19", age(19, 5, "08"), L({kSoc})},
      {"group 00 at 10", age(10, 5, "00"), L({kSoc})},
      {"group 01 at 13", age(13, 5, "01"), L({kSoc})},
      {"group 10 at 15", age(15, 5, "10"), L({kSoc})},
      {"group 07 at 17", age(17, 5, "07"), L({kSoc})},
      {"group 01 at 17", age(17, 5, "01"), {}},
      {"man on women's beds", set("PROFILE", 39), L({"Мужчина не может лежать на ЖЕНСКИХ койках"})},
      {"woman on women's beds", [](Rules& t) { t.f("POL")->SetAsInteger(2); t.f("PROFILE")->SetAsInteger(39); }, {}},
      {"adult on paediatric beds", set("PROFILE", 61), L({"Взрослые не могут лежать на педиатрических койках"})},
      {"injury without its kind",
       [](Rules& t) { t.f("KOD_MES")->SetAsString(""); t.f("STAC_DIAG")->SetAsString("S06.0"); },
       L({"Не указан вид травмы"})},
      {"injury with its kind",
       [](Rules& t) { t.f("KOD_MES")->SetAsString(""); t.f("STAC_DIAG")->SetAsString("S06.0"); t.f("TRAVMA")->SetAsInteger(5); },
       {}},
      {"accompanying disease without actions", set("ACCOMP1", "I10"),
       L({"Отсутствует код лечебных действий для сопутствующего забелевания №1"})},
      {"third accompanying disease without actions", set("ACCOMP3", "E11.9"),
       L({"Отсутствует код лечебных действий для сопутствующего забелевания №3"})},
      {"care leave for a child under 14", set("BL1_VOZR", 10),
       L({"Не указан (неверно указан) возраст челека, которому выдан больничный по уходу"}), CardCheck{true}},
      {"care leave for a child of 14", set("BL1_VOZR", 14), {}, CardCheck{true}},
      {"care leave group not shown", set("BL1_VOZR", 10), {}},
      {"first stage begins after the admission",
       [](Rules& t) { t.f("IN_STAC")->SetAsDate(t.f("IN_STAC")->AsDate().addDays(-1)); },
       L({"Дата начала первого МТЛ не совпадает с датой поступления"})},
      {"last stage ends after the discharge",
       [](Rules& t) { t.f("OUT_STAC")->SetAsDate(t.f("OUT_STAC")->AsDate().addDays(-1)); },
       L({"Дата завершения последнего МТЛ не совпадает с датой выписки"})},
      {"baby of two months without policy number or representative",
       [](Rules& t) {
         // 61 days old and under three months. The clean card has no representative, so only the
         // policy NUMBER is left to spare the rule.
         t.f("DR")->SetAsDate(t.f("IN_STAC")->AsDate().addDays(-61));
         t.f("NUMBER")->SetAsString("");
       },
       L({"У ребенка в возрасте до 3 месяцев не заполнены данные о родителе"})},
      {"baby of two months with a policy number",
       [](Rules& t) { t.f("DR")->SetAsDate(t.f("IN_STAC")->AsDate().addDays(-61)); }, {}},
  };
  // Kept so the loop can restore it after a case has cleared it.
  const auto birthDateRule = f("DR")->OnValidate;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // cleanCard relocates and re-fills the card, so every case starts from the same values.
    cleanCard();
    c.breakIt(*this);
    EXPECT_EQ(KontrolRecFindings(data, c.check), c.lines);
    // Only the high-tech cases leave MTL in editing; cancelling keeps OPLAT 6 out of the stored
    // stage.
    if (data.MTL.State() != ds::DataSetState::Browse) data.MTL.Cancel();
    data.Stacion.Cancel();
    f("DR")->OnValidate = birthDateRule;
  }
}

// A social group that is not a number throws ds::EConvertError from the check instead of giving a
// finding.
TEST_F(Rules, NonNumericSocialGroupIsAConversionError) {
  cleanCard();
  f("SOCIUM")->SetAsString("XY");
  EXPECT_THROW(KontrolRecFindings(data), ds::EConvertError);
  data.Stacion.Cancel();
}

// Another card of the same case-history number, kind of care and card
// number in the same year; the card itself and other years do not count.
TEST_F(Rules, RepeatedCaseHistoryNumber) {
  // The clean card is posted so it is stored with NOMIB 777777; alone it must not count as its own
  // repeat.
  cleanCard();
  const QDate in = f("IN_STAC")->AsDate();
  const double id = f("ID")->AsFloat();
  data.Stacion.Post();  // stored with its number 777777
  EXPECT_EQ(KontrolRecFindings(data), QStringList());

  const QString line = S("ПОВТОР НОМЕРА ИСТОРИИ БОЛЕЗНИ ИЛИ НЕВЕРНЫЙ ПОРЯДКОВЫЙ НОМЕР КАРТЫ");
  // "same year" takes 1 January, or 1 February for a card admitted in January. The date therefore
  // differs from the stored card's but the year does not, while "year before" moves to 31 December
  // of the previous year.
  struct {
    const char* what;
    QDate in;
    int numKarta;
    bool fires;
  } cases[] = {{"same year", QDate(in.year(), in.month() == 1 ? 2 : 1, 1), 1, true},
               {"year before", QDate(in.year() - 1, 12, 31), 1, false},
               {"other card number", in, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The appended card shares NOMIB and TIP_STAC with the stored one; only the year and NUM_KARTA
    // vary, and Cancel drops it before the next case.
    data.Stacion.Append();
    f("ID")->SetAsInteger(9100);
    f("TIP_STAC")->SetAsInteger(1);
    f("NOMIB")->SetAsInteger(777777);
    f("NUM_KARTA")->SetAsInteger(c.numKarta);
    f("IN_STAC")->SetAsDate(c.in);
    const QStringList found = KontrolRecFindings(data);
    EXPECT_EQ(found.contains(line), c.fires) << found.join('|').toStdString();
    data.Stacion.Cancel();
  }
  // The query of the card list is not touched by the check.
  EXPECT_EQ(data.Query_Stac.SQLText(), QStringLiteral("select * from stacion \n where tip_stac <> 1"));
  // The stored card is still found by its ID after the appended ones were cancelled.
  ASSERT_TRUE(data.Stacion.Locate("ID", id));
}

TEST_F(Rules, RepresentativeOfAnotherRegion) {
  cleanCard();
  data.Stacion.Post();
  // The card's territories are the home territory from cleanCard, so a representative elsewhere
  // gives the line, and setting its OBL back clears it.
  data.Parents.Append();
  data.Parents.FieldByName("OBL")->SetAsString("6900");
  data.Parents.FieldByName("FAMILY")->SetAsString(S("Проверкина"));
  data.Parents.Post();
  EXPECT_EQ(KontrolRecFindings(data), L({"Несовпадение области проживания ребенка и его представителя"}));
  data.Parents.Edit();
  data.Parents.FieldByName("OBL")->SetAsString(QStringLiteral(HARVEL_HOME_TERRITORY));
  data.Parents.Post();
  EXPECT_EQ(KontrolRecFindings(data), QStringList());
}

// A browsed card skips the field checks but not the baby rule.
TEST_F(Rules, BrowsedCardGetsOnlyTheChecksOfEveryCase) {
  // Posting leaves the card browsed. The empty surname is then not reported, while the baby rule
  // still is.
  cleanCard();
  f("DR")->SetAsDate(f("IN_STAC")->AsDate().addDays(-61));
  f("NUMBER")->SetAsString("");
  f("FAMILY")->SetAsString("");
  data.Stacion.Post();
  EXPECT_EQ(KontrolRecFindings(data), L({"У ребенка в возрасте до 3 месяцев не заполнены данные о родителе"}));
}

// The check asked for ("Контроль") makes the field checks on a card only
// browsed too.
TEST_F(Rules, CheckAskedForOnABrowsedCardMakesTheFieldChecks) {
  cleanCard();
  f("FAMILY")->SetAsString("");
  data.Stacion.Post();
  ASSERT_EQ(data.Stacion.State(), ds::DataSetState::Browse);
  // fieldsAlways makes the field checks on the browsed card; the default check on the same card
  // does not.
  CardCheck asked;
  asked.fieldsAlways = true;
  EXPECT_TRUE(KontrolRecFindings(data, asked).contains(S("Не указана фамилия")));
  EXPECT_FALSE(KontrolRecFindings(data).contains(S("Не указана фамилия")));
}

// The expected order is field rules first, then category and social group, then the accompanying
// disease, then the whole out-of-region block. PROFILE 0 and category 6 at twelve each give their
// line twice, and SOCIUM 01 at twelve gives the social line.
TEST_F(Rules, SeveralRulesInOrder) {
  cleanCard();
  f("FAMILY")->SetAsString("");
  f("PROFILE")->SetAsInteger(0);
  f("ISHOD_LECE")->SetAsInteger(0);
  f("DR")->SetAsDate(f("IN_STAC")->AsDate().addYears(-12).addDays(-3));
  f("KATEGOR")->SetAsInteger(6);
  f("ACCOMP2")->SetAsString("I10");
  f("POL_OBL")->SetAsString("6900");
  f("DATE_E")->Clear();
  EXPECT_EQ(KontrolRecFindings(data),
            (QStringList{S("Не указана фамилия"), S("Не указан профиль коек"), S("Не указан профиль коек"),
                         S("Не указан исход лечения"), S(kKat), S(kKat), S(kSoc),
                         S("Отсутствует код лечебных действий для сопутствующего забелевания №2")} +
             OutOfRegionFindings(data)));
  // Clearing DATE_E is what puts the policy-end line into the appended block.
  EXPECT_TRUE(OutOfRegionFindings(data).contains(S("У иногороднего больного не указана дата окончания действия полиса")));
  data.Stacion.Cancel();
}

// --- Out-of-region check -------------------------------------------------------

class OutOfRegion : public KontrolFixture {
 protected:
  // The clean card made an out-of-region card that passes the check.
  void outOfRegionCard() {
    // A territory other than the home one makes the card out-of-region. Every other field is
    // filled so the check passes; the series "50 01" with its blank fits the template "99 99".
    cleanCard();
    f("POL_OBL")->SetAsString("6900");
    f("DOKUMENT")->SetAsInteger(1);
    f("F_DOCS")->SetAsInteger(14);
    f("D_SERIA")->SetAsString("50 01");
    f("D_NOMBER")->SetAsString("1234567");
    f("F_STREET")->SetAsInteger(1);
    f("F_NPUNKT")->SetAsInteger(1);
    f("F_OKSM")->SetAsString("643");
    f("DATE_N")->SetAsDate(QDate(2019, 1, 1));
    f("DATE_E")->SetAsDate(QDate(2030, 12, 31));
    f("F_STATUS")->SetAsInteger(5);
    f("F_PLACEW")->SetAsString(S("ООО \"Ромашка\""));
  }
};

// The lines of a refused series or number: a header, the document's name, both templates and the
// legend. With no federal kind the name and templates are empty.
QStringList templateBlock(const char* name, const char* ser, const char* nom) {
  return QStringList{S("Не верный формат серии/номера документа, удостоверяющего личность:"), S("    ") + S(name),
                     S("    Шаблон серии: ") + S(ser) + S("   Шаблон номера: ") + S(nom), S("    где:"),
                     S("      R - римское число, заданное символами \"I\",\"V\",\"X\",\"L\",\"C\""),
                     S("          или \"1\",\"У\",\"Х\",\"Л\",\"С\""),
                     S("      9 - любая десятичная цифра (обязательная)"),
                     S("      0 - любая десятичная цифра (необязательная, может отсутствовать)"),
                     S("      Б - любая русская заглавная буква"), S("      S - символ не контролируется"),
                     S("      \"-\" - (тире/дефис)")};
}

// Every federal kind a card's document can get has its row in f_docs.dbf,
// so that a refused series always names the document.
TEST_F(OutOfRegion, EveryDocumentKindHasItsName) {
  // Kind 18 is skipped, as are the values with no kind. Closing before setting c_doc makes each
  // Open run the query again for the new kind.
  for (int dokument = 0; dokument <= 20; ++dokument) {
    const std::optional<int> kind = FederalDocumentKind(dokument);
    if (!kind || *kind == 18) continue;
    ds::Query& doc = data.ValidDoc;
    doc.Close();
    doc.ParamByName("c_doc")->SetAsInteger(*kind);
    doc.Open();
    EXPECT_FALSE(doc.IsEmpty()) << dokument << " -> " << *kind;
    if (!doc.IsEmpty()) EXPECT_FALSE(doc.FieldByName("NAIM_FULL")->AsString().trimmed().isEmpty()) << *kind;
    doc.Close();
  }
}

TEST_F(OutOfRegion, EachFinding) {
  // breakIt takes Rules&, which is KontrolFixture&, so this fixture binds to it as its base.
  auto set = [](const char* field, QVariant v) {
    return [field, v](Rules& t) { t.f(field)->SetValue(v); };
  };
  std::vector<Case> cases = {
      {"clean", [](Rules&) {}, {}},
      {"no street kind", set("F_STREET", 0), L({"У иногороднего больного не указан тип улицы"})},
      {"no settlement kind", set("F_NPUNKT", 0), L({"У иногороднего больного не указан тип населенного пункта"})},
      {"no citizenship", set("F_OKSM", ""), L({"У иногороднего больного не указано гражданство"})},
      {"passport without its federal kind", set("F_DOCS", 0),
       L({"У иногороднего больного не указан тип паспорта"}) + templateBlock("", "", "")},
      {"no end of the policy", set("DATE_E", QVariant()),
       L({"У иногороднего больного не указана дата окончания действия полиса",
          "     в случае бессрочного полиса датой окончания является \"31.12.9999\""})},
      {"policy ends the day it begins", set("DATE_E", QDate(2019, 1, 1)),
       L({"Дата начала действия полиса не может быть меньше или равной дате окончания действтия полиса"})},
      {"no place of work", set("F_PLACEW", " "), L({"У иногороднего больного не указано место работы/учёбы"})},
      {"series against its template", set("D_SERIA", "5001"),
       templateBlock("Паспорт гражданина Российской Федерации", "99 99", "0999999")},
      {"document kind 5 is 'other': no template", [](Rules& t) {
         // The document kind is 5 (no template applies), so an unreadable series passes.
         t.f("DOKUMENT")->SetAsInteger(5);
         t.f("D_SERIA")->SetAsString("??");
       }, {}},
      {"discharged 30.11.2009: not tested", [](Rules& t) {
         // With OUT_STAC's validator cleared, the date 30.11.2009 can be stored, and the check
         // then skips the card even with F_STREET missing.
         t.f("F_STREET")->SetAsInteger(0);
         t.f("OUT_STAC")->OnValidate = nullptr;
         t.f("OUT_STAC")->SetAsDate(QDate(2009, 11, 30));
       }, {}},
      {"home territory: not tested", [](Rules& t) {
         // The home territory, or payment other than OPLAT 1, means the check is not made at all,
         // so the missing street kind stays silent.
         t.f("F_STREET")->SetAsInteger(0);
         t.f("POL_OBL")->SetAsString(QStringLiteral(HARVEL_HOME_TERRITORY));
       }, {}},
      {"not paid by the fund: not tested", [](Rules& t) {
         t.f("F_STREET")->SetAsInteger(0);
         t.f("OPLAT")->SetAsInteger(2);
       }, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    outOfRegionCard();
    c.breakIt(*this);
    EXPECT_EQ(OutOfRegionFindings(data), c.lines);
    data.Stacion.Cancel();
  }
}

// A folder whose STACION.DBF holds the territory of insurance in a wider
// column (widths differ between installed folders): the home territory with
// blanks around it is still the home territory, and another one is checked.
class OutOfRegionWideTerritory : public OutOfRegion {
 protected:
  // POL_OBL is widened to seven characters before the module opens the folder, so stored values
  // can carry blanks around the code.
  void prepareFolder() override {
    ASSERT_TRUE(dbf::Table::retypeColumn(file("STACION.DBF"), QStringLiteral("POL_OBL"),
                                         dbf::FieldDef::character(QStringLiteral("POL_OBL"), 7))
                    .ok());
  }
};

TEST_F(OutOfRegionWideTerritory, TerritoryComparedWithoutItsBlanks) {
  const QString home = QStringLiteral(HARVEL_HOME_TERRITORY);
  struct {
    QString territory;
    bool checked;
  } cases[] = {{home, false}, {u' ' + home, false}, {home + QStringLiteral("  "), false}, {QStringLiteral("  ") + home + u' ', false},
               {QStringLiteral("6900"), true}, {QStringLiteral(" 6900 "), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.territory.toStdString());
    outOfRegionCard();
    f("F_STREET")->SetAsInteger(0);
    f("POL_OBL")->SetAsString(c.territory);
    // The field keeps its blanks, so any trimming must happen inside the check.
    ASSERT_EQ(f("POL_OBL")->AsString(), c.territory);
    EXPECT_EQ(OutOfRegionFindings(data).contains(S("У иногороднего больного не указан тип улицы")), c.checked);
    data.Stacion.Cancel();
  }
}

// The codes the check derives go into the card being edited, and nowhere
// else.
TEST_F(OutOfRegion, DerivedCodesOnlyInThePendingRecord) {
  // DOKUMENT 5 gives federal kind 18, as FederalDocumentKind shows. With SOCIUM 12 an F_STATUS of
  // 0 is set to 8; both go into the pending record only.
  outOfRegionCard();
  f("DOKUMENT")->SetAsInteger(5);
  f("SOCIUM")->SetAsString("12");
  f("F_STATUS")->SetAsInteger(0);
  EXPECT_EQ(OutOfRegionFindings(data), QStringList());
  EXPECT_EQ(f("F_DOCS")->AsInteger(), 18);
  EXPECT_EQ(f("F_STATUS")->AsInteger(), 8);
  // A status already set stays.
  f("F_STATUS")->SetAsInteger(4);
  OutOfRegionFindings(data);
  EXPECT_EQ(f("F_STATUS")->AsInteger(), 4);
  data.Stacion.Cancel();
}

// A refused card leaves every file as it was: the check posts nothing, also
// for a card whose codes it derives, browsed or edited.
TEST_F(OutOfRegion, RefusedCardLeavesTheFilesAsTheyWere) {
  // DOKUMENT 7 maps to federal kind 4, but the card is stored with F_DOCS 0 and F_STATUS and
  // F_STREET missing.
  outOfRegionCard();
  f("F_DOCS")->SetAsInteger(0);
  f("DOKUMENT")->SetAsInteger(7);
  f("F_STATUS")->SetAsInteger(0);
  f("F_STREET")->SetAsInteger(0);
  data.Stacion.Post();  // an out-of-region card stored with its codes missing
  // The index, stage, operation, death and representative files are compared byte for byte too.
  const char* files[] = {"STACION.DBF", "STACION.MDX", "MTL.DBF", "OPERAT.DBF", "DEATH.DBF", "parents.dbf"};
  std::vector<QByteArray> before;
  for (const char* n : files) before.push_back(bytesOf(file(n)));

  // Browsed: the findings as if the codes were filled, the card untouched.
  const QStringList browsed = KontrolRecFindings(data);
  EXPECT_EQ(browsed, L({"У иногороднего больного не указан тип улицы"}) +
                         templateBlock("Удостоверение личности офицера", "ББ", "0999999"));
  EXPECT_EQ(f("F_DOCS")->AsInteger(), 0);

  // Edited and refused, then given up.
  data.Stacion.Edit();
  f("FAMILY")->SetAsString("");
  // Editing gives the field lines first; the derived kind 4 is now written into the pending
  // record.
  const QStringList edited = KontrolRecFindings(data);
  EXPECT_EQ(edited.first(), S("Не указана фамилия"));
  EXPECT_EQ(f("F_DOCS")->AsInteger(), 4);
  // Cancel drops that derived code, so every file must equal its bytes from before.
  data.Stacion.Cancel();
  for (size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(bytesOf(file(files[i])), before[i]) << files[i];
}

// Both sides are trimmed. A template without R limits the series to its own length. In "0999999"
// the leading 0 is one optional digit, so the number needs six or seven digits. An empty template
// takes only an empty text.
TEST(MatchDocTemplate, Cases) {
  struct {
    const char* series;
    const char* number;
    const char* serTemplate;
    const char* nomTemplate;
    bool match;
  } cases[] = {
      {"XIV-АБ", "123456", "R-ББ", "999999", true},
      {"14-АБ", "123456", "R-ББ", "999999", false},   // the run is the lookalike 1; 4 meets the dash
      {"-АБ", "123456", "R-ББ", "999999", false},     // R passes the dash over; А meets the dash
      {"IV-ЁЖ", "123456", "R-ББ", "999999", true},
      {"IV-аб", "123456", "R-ББ", "999999", false},   // small letters
      {"ХIV-ББ", "123456", "R-ББ", "999999", true},   // Cyrillic Х in the roman run
      {"IV-Б", "123456", "R-ББ", "999999", true},     // positions past the series are not tested
      {"I-", "123456", "R-ББ", "999999", false},      // shorter than the three tested positions
      {"50 01", "1234567", "99 99", "0999999", true},
      {"50 01", "123456", "99 99", "0999999", true},
      {"50 01", "12345", "99 99", "0999999", false},  // one optional of seven: at least six
      {"50 01", "12345678", "99 99", "0999999", false},
      {"50 01", "12345A", "99 99", "0999999", false},
      {"5001", "123456", "99 99", "0999999", false},  // the blank position
      {"50 011", "123456", "99 99", "0999999", false},  // longer than a template without R
      {" 50 01 ", " 123456 ", " 99 99 ", "0999999", true},  // trimmed
      {"ANYTHING", "ANYTHING", "SSSSSSSS", "SSSSSSSS", true},
      {"", "", "", "", true},
      {"X", "", "", "", false},
      {"12", "12 34", "99", "99 99", true},
      {"12", "1234", "99", "99 99", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchDocTemplate(S(c.series), S(c.number), S(c.serTemplate), S(c.nomTemplate)), c.match)
        << c.series << " / " << c.number << " against " << c.serTemplate << " / " << c.nomTemplate;
}

TEST(FederalDocumentKind, Table) {
  // Values 0, 4 and 5 share kind 18; 2 and 15 have no kind and give std::nullopt.
  const std::pair<int, std::optional<int>> cases[] = {{0, 18}, {4, 18}, {5, 18}, {6, 3}, {7, 4}, {8, 5},
                                                      {9, 7},  {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 17},
                                                      {2, std::nullopt}, {15, std::nullopt}};
  for (const auto& [dok, kind] : cases) EXPECT_EQ(FederalDocumentKind(dok), kind) << dok;
}

}  // namespace
