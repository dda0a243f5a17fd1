// The check of a stage when its editor closes: CheckMesCode over codes of
// every kind of care, each check fired by a stage that breaks only it,
// silence on a clean stage, the stage's own save rules in the same list,
// and the buffer-only preparation.
#include "stage/MTLKontrol.h"
#include "common/StacionDays.h"
#include "stage_fixture.h"

#include <functional>

namespace {

// Builds a QString from UTF-8 text, so the Cyrillic codes and expected messages below are read the
// same way in every comparison.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }
// Builds an expected list of findings in order; an empty brace list stands for "no findings".
QStringList L(std::initializer_list<const char*> lines) {
  QStringList out;
  for (const char* l : lines) out << S(l);
  return out;
}

using MesCode = StageFixture;

// CheckMesCode is called directly with a code, a diagnosis and a disease number, and only the
// card's stay type is changed between cases. Number 0 gives the main-disease wording, and any
// other number is written into the accompanying-disease wording, as the last three cases show.
// Several lines in one case, such as the missing code that is also of another kind of care, come
// back in that order.
TEST_F(MesCode, KindOfCareAndLookAlikes) {
  // The main-disease messages are shared by several cases; the accompanying ones are written out
  // in place because they carry the disease number.
  const char* kind0 = "Несоответствие кода МЭС основного заболевания типу стационара";
  const char* missing = "Несуществующий код МЭС";
  const char* diag0 = "Несоответствие кода МЭС и диагноза стационара основного заболевания";
  // One case holds the code, the diagnosis, the disease number (0 for the main disease), the stay
  // type put into TIP_STAC, and the expected findings.
  struct {
    const char* code;
    const char* diag;
    int number, tip;
    QStringList lines;
  } cases[] = {
      {"К0001", "I10", 0, 1, {}},
      {"  К0001 ", "I10", 0, 1, {}},
      {"30101", "I10", 0, 1, {}},
      // A Latin K looks like the Cyrillic one but is neither in MES.DBF's
      // code nor a round-the-clock code.
      {"K0001", "I10", 0, 1, L({kind0})},
      {"ДС001", "I10", 0, 1, L({kind0})},
      {"ДС001", "I10", 0, 2, {}},
      {"ДС001", "I10", 0, 3, {}},
      {"ДС001", "I10", 0, 4, {}},
      {"7001", "I10", 0, 2, {}},
      {"6001", "I10", 0, 3, {}},
      {"8001", "I10", 0, 4, {}},
      {"7001", "I10", 0, 4, L({kind0})},
      {"К0001", "I10", 0, 5, {}},
      // Ten characters: the second must be the Cyrillic "С".
      {"КС00000001", "I10", 0, 1, {}},
      {"КC00000001", "I10", 0, 1, L({kind0})},
      {"3000000000", "I10", 0, 1, L({kind0})},
      {"К0001", "J18.0", 0, 1, L({diag0})},
      // A code missing from MES.DBF has no list to test the diagnosis against.
      {"К9999", "J18.0", 0, 1, L({missing})},
      {"Д9999", "J18.0", 0, 1, L({missing, kind0})},
      {"К0001", "J18.0", 2, 1, L({"Несоответствие кода МЭС и диагноза стационара сопутствующего заболевания №2"})},
      {"ДС001", "I10", 3, 1, L({"Несоответствие кода МЭС сопутствующего заболевания №3 типу стационара"})},
      {"К9999", "I10", 1, 1, L({"Несуществующий код МЭС сопутствующего заболевания №1"})},
  };
  // The card is put into editing so TIP_STAC can be set, and is cancelled at the end so the
  // fixture data stays as it was for later tests.
  data.Stacion.Edit();
  for (const auto& k : cases) {
    c("TIP_STAC")->SetAsInteger(k.tip);
    // ICD diagnoses are Latin text, so they go through fromLatin1, while MES codes may be Cyrillic
    // and go through S.
    EXPECT_EQ(CheckMesCode(data, S(k.code), QString::fromLatin1(k.diag), k.number), k.lines)
        << k.code << " " << k.diag << " #" << k.number << " type " << k.tip;
  }
  data.Stacion.Cancel();
}

using StageKontrol = StageFixture;

// With every field left as cleanStage sets it, the check returns nothing. The tests below rely on
// this, so each line they expect can be charged to the one field they break.
TEST_F(StageKontrol, CleanStageIsSilent) {
  cleanStage();
  EXPECT_EQ(MtlKontrolFindings(data), QStringList());
}

// One check case: a label, a step that breaks the clean stage, and the exact findings that must
// follow.
struct Case {
  const char* what;
  std::function<void(StageKontrol&)> breakIt;
  QStringList lines;
};

// Labels start with the number of the stage check they hit, or with "save rule" for the stage's
// own save rules, which report in the same list.
TEST_F(StageKontrol, EachCheckAlone) {
  // Returns a step that writes one MTL field. The field name and value are captured by copy, so
  // the step can run later inside the loop.
  auto set = [](const char* field, QVariant v) {
    return [field, v](StageKontrol& t) { t.m(field)->SetValue(v); };
  };
  // Runs several steps in the given order, so one case can break a pair of fields that only fail
  // together, such as a deceased patient's outcome.
  auto all = [](std::vector<std::function<void(StageKontrol&)>> steps) {
    return [steps](StageKontrol& t) {
      for (const auto& s : steps) s(t);
    };
  };
  // Makes the patient ten years old at admission. The joint-stay checks 18 and 19 apply only to a
  // child, and the adult case shows check 18 skipped without this.
  auto child = [](StageKontrol& t) { t.c("DR")->SetAsDate(t.c("IN_STAC")->AsDate().addYears(-10)); };
  // Counts the stage's bed days from START to END the same way for both case-19 checks, so the
  // days of joint stay can be put exactly at that count or one past it.
  auto bedDays = [](StageKontrol& t) {
    return TStacDays::Day_Kalc(QString(), QString(), t.m("END")->AsDate(), t.m("START")->AsDate(), 1, 1);
  };
  // Some cases give more than one line: an empty end date also fails the start-before-end
  // comparison, and an empty diagnosis also fails the MES-and-diagnosis check ahead of the save
  // rule. OPLAT 6 silences the kind-of-care check. With OUT_STAC cleared there is no discharge
  // date to exceed. REANIM 90001 must be known to the fixture. With POL_OBL set to 4500, an empty
  // specialty is reported in check 20's wording, and otherwise in the save rule's wording.
  const std::vector<Case> cases = {
      {"1 unknown MES code", set("KOD_MES", S("К9999")), L({"Несуществующий код МЭС"})},
      {"1 MES code and diagnosis", set("STAC_DIAG", "J18.0"),
       L({"Несоответствие кода МЭС и диагноза стационара основного заболевания"})},
      {"1 MES code of another kind of care", set("KOD_MES", S("ДС001")),
       L({"Несоответствие кода МЭС основного заболевания типу стационара"})},
      {"1 high-tech care is not tested", all({set("KOD_MES", S("ДС001")), set("OPLAT", 6)}), {}},
      {"2 no actions of accompanying 1",
       all({set("MES_ACC1", S("К0001")), set("ACCOMP1", "I11")}),
       L({"Отсутствует код лечебных действий для сопутствующего забелевания №1"})},
      {"3 accompanying 2 against its diagnosis",
       all({set("MES_ACC2", S("К0001")), set("ACCOMP2", "J18.0"), set("ACCOMP_L2", 2)}),
       L({"Несоответствие кода МЭС и диагноза стационара сопутствующего заболевания №2"})},
      {"4 accompanying 3 unknown, no actions", all({set("MES_ACC3", S("К9999")), set("ACCOMP3", "I10")}),
       L({"Несуществующий код МЭС сопутствующего заболевания №3",
          "Отсутствует код лечебных действий для сопутствующего забелевания №3"})},
      {"5 complexity", set("KURACIA", 0), L({"Не указана категория сложности курации"})},
      // Empty, the stage's save rule would say it too: said once.
      {"5 complexity empty", set("KURACIA", QVariant()), L({"Не указана категория сложности курации"})},
      {"6 examination standard", set("STAN_OBSL", 0), L({"Не указан стандарт обследования"})},
      {"7 treatment standard", set("STAN_LECEN", QVariant()), L({"Не указан стандарт лечения"})},
      {"8 quality", set("KACH_MES", 0), L({"Не указано достигнуто ли качество МЭС"})},
      {"9 no end date", set("END", QVariant()),
       L({"Не указано дата завершения МТЛ", "Дата начала МТЛ превышает дату завершения МТЛ"})},
      {"10 result", set("RES_LECHEN", 0), L({"Не указан результат лечения"})},
      {"11 outcome", set("ISHOD_LECE", 0), L({"Не указан исход лечения"})},
      {"12 bed profile", set("PROFILE", 0), L({"Не указан профиль коек"})},
      {"13 deceased", all({set("RES_LECHEN", 6), set("ISHOD_LECE", 2)}),
       L({"Исход лечения умершего может быть только \"Выписан\"!"})},
      {"14 end after discharge", [](StageKontrol& t) { t.m("END")->SetAsDate(t.c("OUT_STAC")->AsDate().addDays(1)); },
       L({"Дата завершения МТЛ превышает дату выписки"})},
      {"14 a card still treated has no discharge to exceed",
       [](StageKontrol& t) { t.c("OUT_STAC")->Clear(); }, {}},
      {"15 start after end", [](StageKontrol& t) { t.m("START")->SetAsDate(t.m("END")->AsDate().addDays(1)); },
       L({"Дата начала МТЛ превышает дату завершения МТЛ"})},
      {"16 intensive care without its code", set("INTENSIV", 2), L({"Не указан код МЭС по реанимации"})},
      {"16 with a known code", all({set("INTENSIV", 2), set("REANIM", 90001)}), {}},
      {"17 unknown reanimation code", set("REANIM", 12345), L({"Указан несуществующий код МЭС по реанимации"})},
      {"18 joint stay without days", all({child, set("APPEND", 1), set("APP_KD", 0)}),
       L({"Не указано кол-во дней совместного нахождения с ребенком одного из родителей"})},
      {"18 skipped for an adult", all({set("APPEND", 1), set("APP_KD", 0)}), {}},
      {"19 joint stay longer than the stage",
       [child, bedDays](StageKontrol& t) {
         // The child comes first, because the days of joint stay are tested only for a child.
         child(t);
         t.m("APPEND")->SetAsInteger(1);
         // One day over the stage's bed days must be reported.
         t.m("APP_KD")->SetAsInteger(bedDays(t) + 1);
       },
       L({"Кол-во дней совместного нахождения с ребенком родителя превышает кол-во к/д по МТЛ"})},
      {"19 as long as the stage",
       [child, bedDays](StageKontrol& t) {
         child(t);
         t.m("APPEND")->SetAsInteger(1);
         // Exactly the stage's bed days passes, so the limit is inclusive.
         t.m("APP_KD")->SetAsInteger(bedDays(t));
       },
       {}},
      {"20 specialty of a patient from elsewhere",
       all({set("VR_SPEC", ""), [](StageKontrol& t) { t.c("POL_OBL")->SetAsString("4500"); }}),
       L({"Не указана специальность врача"})},
      {"save rule: specialty of a local patient", set("VR_SPEC", ""), L({"Не указана специальность лечащего врача!"})},
      {"save rule: doctor's name", set("VR_FIO", S("Ив")), L({"Не указана фамилия лечащего врача!"})},
      {"save rule: completeness", set("INTERRUPT", QVariant()), L({"Не указана законченность случая !"})},
      {"save rule: diagnosis", set("STAC_DIAG", ""),
       L({"Несоответствие кода МЭС и диагноза стационара основного заболевания", "Не указан диагноз!"})},
  };
  // Each case starts again from cleanStage and cancels both the stage and the card afterwards.
  // Without this, card edits such as DR, OUT_STAC or POL_OBL would carry into the next case.
  for (const Case& c : cases) {
    cleanStage();
    c.breakIt(*this);
    EXPECT_EQ(MtlKontrolFindings(data), c.lines) << c.what;
    data.MTL.Cancel();
    data.Stacion.Cancel();
  }
  // After every case, the fixture's messages must still be empty: findings come back only in the
  // returned list.
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

// Several faults at once come back in check order, with the save rules last, whatever order the
// fields were broken in.
TEST_F(StageKontrol, ChecksComeInOrder) {
  cleanStage();
  m("KURACIA")->SetAsInteger(0);
  m("MES_ACC1")->SetAsString(S("К0001"));
  m("ACCOMP1")->SetAsString("I10");
  m("PROFILE")->SetAsInteger(0);
  m("VR_FIO")->SetAsString("");
  // The diagnosis is broken last, yet its finding is the first line expected.
  m("STAC_DIAG")->SetAsString("J18.0");
  EXPECT_EQ(MtlKontrolFindings(data),
            L({"Несоответствие кода МЭС и диагноза стационара основного заболевания",
               "Отсутствует код лечебных действий для сопутствующего забелевания №1",
               "Не указана категория сложности курации", "Не указан профиль коек",
               "Не указана фамилия лечащего врача!"}));
}

// Preparation rewrites the record buffer only. Codes are upper-cased, Cyrillic and Latin alike, a
// zero stage number becomes the count of stage records, the stage stays in editing, and MTL.DBF is
// left byte for byte the same.
TEST_F(StageKontrol, PreparationChangesTheBufferOnly) {
  // The file's bytes are taken before any edit so they can be compared once preparation has run.
  const QByteArray before = bytesOf(file("MTL.DBF"));
  data.MTL.Edit();
  m("KOD_MES")->SetAsString(S("кс00000001"));
  m("MES_ACC2")->SetAsString("ab1");
  m("NOM_MTL")->SetAsInteger(0);
  PrepareStageForKontrol(data);
  EXPECT_EQ(m("KOD_MES")->AsString(), S("КС00000001"));
  EXPECT_EQ(m("MES_ACC2")->AsString(), "AB1");
  EXPECT_EQ(m("NOM_MTL")->AsInteger(), data.MTL.RecordCount());
  // The stage is left in editing, so it is up to the caller to post or cancel the prepared buffer.
  EXPECT_EQ(data.MTL.State(), ds::DataSetState::Edit);
  EXPECT_EQ(bytesOf(file("MTL.DBF")), before);
  data.MTL.Cancel();
  // Nothing to change: the stage stays as it was, not even in editing.
  PrepareStageForKontrol(data);
  // After Cancel the buffer needs no change, and preparation does not put the stage into editing.
  EXPECT_EQ(data.MTL.State(), ds::DataSetState::Browse);
}

}  // namespace
