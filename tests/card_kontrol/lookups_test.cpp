// The card editor's code routines: the ICD-10 lookup with the sex
// restriction, code lists, upper-casing, date texts.
#include "card/Stacion.h"
#include "kontrol_fixture.h"

namespace {

// Tests the card editor's code routines against the built folder. MKB_Find trims and upper-cases a
// code and returns its handbook name. It returns kMkbNotFound for an unknown code and an empty
// text under three characters. It returns a sex warning only while the current card is being
// edited and its POL conflicts with the code. Sootw, Upper_Case, Date_kontrol and iif are pure
// routines that need no folder.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

using Lookups = KontrolFixture;

// MKB_Find is static and takes no module, so the test first makes sure the global Data is the
// fixture's own module.
TEST_F(Lookups, MkbFind) {
  ASSERT_EQ(Data, &data);
  const QString notFound = S(TStac::kMkbNotFound);
  const QString men = S("Недопустимый диагноз для мужчин!"), women = S("Недопустимый диагноз для женщин!");
  const QString pneumonia = S("Бронхопневмония неуточненная"), hypertension = S("Эссенциальная [первичная] гипертензия");
  const QString prostate = S("Гиперплазия предстательной железы"), birth = S("Самопроизвольные роды в затылочном предлежании");
  // The sex check depends on both the card's POL and whether it is still in editing, so each case
  // sets both.
  struct {
    const char* code;
    int pol;          // sex of the current card
    bool editing;     // the card is being edited
    QString answer;
  } cases[] = {
      {"J18.0", 1, false, pneumonia},
      {"j18.0", 1, false, pneumonia},
      {"  J18.0  ", 1, false, pneumonia},
      {"i10.", 2, false, hypertension},
      {" I10 ", 2, true, hypertension},
      {"J18", 1, false, notFound},      // only J18.0, J18.1 and J18.9 are in the handbook
      {"J18.", 1, false, notFound},
      {"Z99.9", 1, false, notFound},
      {"I1", 1, false, QString()},      // under three characters
      {"I1.", 1, false, QString()},
      {"", 1, false, QString()},
      {"N40", 2, true, women},          // men only, a woman's card being edited
      {"N40", 2, false, prostate},      // ... only browsed
      {"N40", 1, true, prostate},
      {"O80.0", 1, true, men},
      {"O80.0", 1, false, birth},
      {"O80.0", 2, true, birth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Post stores POL so the lookup sees a browsed card; the later Cancel only drops an edit still
    // pending, and every case sets POL again.
    data.Stacion.First();
    data.Stacion.Edit();
    data.Stacion.FieldByName("POL")->SetAsInteger(c.pol);
    if (!c.editing) data.Stacion.Post();
    // A trailing dot is ignored: "i10." finds the name of I10, while "J18." stays not found and
    // "I1." drops below three characters and gives an empty text.
    EXPECT_EQ(TStac::MKB_Find(S(c.code)), c.answer);
    data.Stacion.Cancel();
  }
}

// Items are comma separated with blanks ignored, ranges count in either order, and an item matches
// a longer code starting with it ("D27" takes D27.0). An empty list or a code shorter than the
// item never matches.
TEST(CodeRoutines, Sootw) {
  struct {
    const char* list;
    const char* code;
    bool match;
  } cases[] = {
      {"A00-B99", "B20.1", true},      {"B99-A00", "B20.1", true},       {",I20, I21", "I21.4", true},
      {"", "I21.4", false},            {"", "", false},                  {"I20", "I2", false},
      {"I20", "I20.0", true},          {"I20", "i20.0", true},           {"I 2 0", "I20.0", true},
      {"C16.9-C80,Z51.1", "C50.9", true}, {"C16.9-C80,Z51.1", "C81", false},
      {"N70.1-N97.9,D25.1,D27,O02.1-O21.0", "D27.0", true}, {"N70.1-N97.9,D25.1,D27", "D26", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TStac::Sootw(QString::fromLatin1(c.list), QString::fromLatin1(c.code)), c.match)
        << c.list << " / " << c.code;
}

// Only Cyrillic small letters other than ё are raised; Latin text and digits pass as they are.
TEST(CodeRoutines, UpperCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"мес", "МЕС"},
      {"абвгдежзийклмнопрстуфхцчшщъыьэюя", "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"},
      {"ёлка", "ёЛКА"},             // ё stays small
      {"Ёж", "ЁЖ"},
      {"abc Def", "abc Def"},       // Latin text unchanged
      {"k35.8 ж", "k35.8 Ж"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TStac::Upper_Case(S(in)), S(out)) << in;
}

// A date text with any blank day, month or year part, or an empty one, becomes 01.01.0001; a
// complete text comes back unchanged.
TEST(CodeRoutines, DateKontrol) {
  EXPECT_EQ(TStac::Date_kontrol("12.03.2020"), "12.03.2020");
  EXPECT_EQ(TStac::Date_kontrol("  .03.2020"), "01.01.0001");
  EXPECT_EQ(TStac::Date_kontrol("12.  .2020"), "01.01.0001");
  EXPECT_EQ(TStac::Date_kontrol("12.03.    "), "01.01.0001");
  EXPECT_EQ(TStac::Date_kontrol(""), "01.01.0001");
  EXPECT_EQ(TStac::iif(true, 1, 2), QVariant(1));
  EXPECT_EQ(TStac::iif(false, 1, 2), QVariant(2));
}

}  // namespace
