// The stage editor's rules that need no window: the kind of care of a
// payment kind, the bed profiles of a department, the coded digits, the
// start-date lock, the joint stay, the diagnosis messages, the extra
// criteria text, the bounds of a new leave and the scheme search.
#include "stage/ExtraCriteriaMTL.h"
#include "stage/MTLRules.h"
#include "stage/Otpusk.h"
#include "stage_fixture.h"

#include "platform/dataset/query.h"

namespace {

// Same UTF-8 helper as in the check tests: the expected texts here hold Cyrillic.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// VidPomFor returns an optional value, and the table writes its absence as -1. Kinds 0 to 5 behave
// alike. Kind 6 differs from them only for types 1 and 4. Kind 7 gives the same value for every
// type. Type 5 has a value only for kind 7.
TEST(StageEditorRules, VidPomByKindAndTypeOfStay) {
  // Rows: kind 0 (empty) .. 7; columns: type of stay 1 .. 5; -1 no target.
  const int expected[8][5] = {
      {31, 1, 1, 31, -1}, {31, 1, 1, 31, -1}, {31, 1, 1, 31, -1}, {31, 1, 1, 31, -1},
      {31, 1, 1, 31, -1}, {31, 1, 1, 31, -1}, {32, 1, 1, 32, -1}, {5, 5, 5, 5, 5},
  };
  // Every pair of kind 0..7 and type 1..5 is checked, forty in all.
  for (int kind = 0; kind <= 7; ++kind)
    for (int tip = 1; tip <= 5; ++tip) {
      const auto v = VidPomFor(kind, tip);
      EXPECT_EQ(v ? *v : -1, expected[kind][tip - 1]) << "kind " << kind << ", type " << tip;
    }
}

// The department's text is trimmed and read position by position from 1. A '1' at position i
// allows profile i, and any other character, 'x' included, does not. For example, "  0100000001 "
// trims to ten characters with '1' at positions 2 and 10. KoikaFilterFor joins the quoted profiles
// with "or", and gives "tip=0" when none is allowed.
TEST(StageEditorRules, BedProfilesOfADepartment) {
  struct {
    const char* ko;
    QList<int> profiles;
    const char* filter;
  } cases[] = {
      {"", {}, "tip=0"},
      {"0000", {}, "tip=0"},
      {"1", {1}, "(tip='1')"},
      {"101", {1, 3}, "(tip='1' or tip='3')"},
      {"  0100000001 ", {2, 10}, "(tip='2' or tip='10')"},
      {"x1x", {2}, "(tip='2')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AllowedProfiles(QString::fromLatin1(c.ko)), c.profiles) << c.ko;
    EXPECT_EQ(KoikaFilterFor(QString::fromLatin1(c.ko)), QString::fromLatin1(c.filter)) << c.ko;
  }
}

// The three marks pack into bits, consultation 1, treatment 2 and diagnostics 4, so consultation
// with diagnostics gives 5. Every value 0..7 survives the round trip.
TEST(StageEditorRules, AccompanyingFlags) {
  for (int flags = 0; flags < 8; ++flags) {
    const AccompMarks m = AccompMarksOf(flags);
    EXPECT_EQ(AccompFlags(m.consultation, m.treatment, m.diagnostics), flags);
  }
  EXPECT_EQ(AccompFlags(true, false, true), 5);
  // A blank text and " I 1" do not count as an entered code, while "I10" and "I 1 0" do.
  EXPECT_FALSE(AccompCodeEntered(" I 1"));
  EXPECT_FALSE(AccompCodeEntered("  "));
  EXPECT_TRUE(AccompCodeEntered("I 1 0"));
  EXPECT_TRUE(AccompCodeEntered("I10"));
}

// CodedDigitEntry returns the digit's value when the column takes that digit, and nothing
// otherwise. VR_FIO takes no digit at all.
TEST(StageEditorRules, CodedDigits) {
  struct {
    const char* column;
    const char* accepted;  // digits taken, of 0..9
  } cases[] = {{"STAN_OBSL", "1234"}, {"STAN_LECEN", "1234"}, {"RES_LECHEN", "123456"}, {"ISHOD_LECE", "12345678"},
               {"KURACIA", "123"},    {"KACH_MES", "12"},     {"INTERRUPT", "01"},      {"EXTREN", "01"},
               {"VR_FIO", ""}};
  for (const auto& c : cases)
    for (char d = '0'; d <= '9'; ++d) {
      // The third argument matters only for INTENSIV; here it is false.
      const auto v = CodedDigitEntry(QString::fromLatin1(c.column), QChar(d), false);
      const bool taken = QByteArray(c.accepted).contains(d);
      EXPECT_EQ(bool(v), taken) << c.column << " " << d;
      if (v) {
        EXPECT_EQ(*v, d - '0');
      }
    }
  EXPECT_FALSE(CodedDigitEntry("KURACIA", QChar('a'), false));
  // Only the ASCII digits are taken: this character is a Unicode digit whose value is three, and
  // it is still refused.
  EXPECT_FALSE(CodedDigitEntry("KURACIA", QChar(0x0663), false));  // an Arabic-Indic three
  // Intensive care is a yes/no code only for discharges before 01.05.2004
  // (and cards not yet discharged).
  EXPECT_FALSE(CodedDigitEntry("INTENSIV", QChar('1'), false));
  // With the flag set, INTENSIV takes 1 but not 2.
  EXPECT_EQ(CodedDigitEntry("INTENSIV", QChar('1'), true), 1);
  EXPECT_FALSE(CodedDigitEntry("INTENSIV", QChar('2'), true));
  // The last day before 01.05.2004 keeps the code, and that day itself does not.
  EXPECT_TRUE(IntensiveAsCode(QDate(2004, 4, 30)));
  EXPECT_FALSE(IntensiveAsCode(QDate(2004, 5, 1)));
  // A card not yet discharged keeps the code, as the editor's label says.
  EXPECT_TRUE(IntensiveAsCode(QDate()));
}

// The start date can be edited only when the list is not empty and every entry, trimmed, is
// A25.14.001. An empty entry or any other code locks it.
TEST(StageEditorRules, StartDateLock) {
  EXPECT_FALSE(StartDateEditable({}));
  EXPECT_TRUE(StartDateEditable({"A25.14.001"}));
  EXPECT_TRUE(StartDateEditable({"A25.14.001 ", "A25.14.001"}));
  EXPECT_FALSE(StartDateEditable({"A25.14.001", "A16.18.009"}));
  EXPECT_FALSE(StartDateEditable({""}));
}

// A joint stay is allowed only for stay type 1 and a patient not yet 18 on admission. On the 18th
// birthday it is refused, and a day short of it is allowed. A null birth date or types 2 and 4
// refuse it. The days field is enabled only when the stay is allowed and APPEND is set.
TEST(StageEditorRules, JointStay) {
  const QDate in(2024, 3, 10);
  struct {
    QDate birth;
    int tip, append;
    bool allowed, days;
  } cases[] = {
      {in.addYears(-17), 1, 0, true, false}, {in.addYears(-17), 1, 1, true, true},
      {in.addYears(-18), 1, 1, false, false}, {in.addYears(-18).addDays(1), 1, 1, true, true},
      {in.addYears(-5), 2, 1, false, false},  {in.addYears(-5), 4, 1, false, false},
      {QDate(), 1, 1, false, false},
  };
  for (const auto& c : cases) {
    const JointStay j = JointStayFor(c.birth, in, c.tip, c.append);
    EXPECT_EQ(j.allowed, c.allowed) << c.birth.toString().toStdString() << " " << c.tip;
    EXPECT_EQ(j.daysEnabled, c.days) << c.birth.toString().toStdString() << " " << c.tip;
  }
}

// A plain diagnosis name and an empty text give no message. The two refusals come back trimmed,
// with their first sentence ending in "!", followed by "\n\r" and the request to check the
// diagnosis.
TEST(StageEditorRules, DiagnosisExitMessages) {
  EXPECT_EQ(DiagnosisExitMessage(S("Эссенциальная гипертензия")), QString());
  EXPECT_EQ(DiagnosisExitMessage(QString()), QString());
  EXPECT_EQ(DiagnosisExitMessage(S("Диагноз в справочнике МКБ10 не найден. Проверьте правильность диагноза.")),
            S("Диагноз в справочнике МКБ10 не найден!\n\rПроверьте правильность диагноза!"));
  EXPECT_EQ(DiagnosisExitMessage(S("  Недопустимый диагноз для мужчин! ")),
            S("Недопустимый диагноз для мужчин!\n\rПроверьте правильность диагноза!"));
}

// Tokens split on ';' are trimmed, empty ones are dropped, and each token must match whole. it1
// and it2 set the first value. rb2..rb6 set the second to one less, so rb4 gives 3, and a later rb
// overrides an earlier one. "bartel" sets the flag. Every other token, rb7, rb1 and it3 included,
// is kept as a scheme in order.
TEST(ExtraCriteriaText, ReadWholeTokens) {
  struct {
    const char* text;
    ExtraCriteria c;
  } cases[] = {
      {"", {}},
      {"it2;rb4;bartel;sh0001", {2, 3, true, {"sh0001"}}},
      {"it1", {1, 0, false, {}}},
      {"rb2;rb6", {0, 5, false, {}}},
      // Tokens match whole: a scheme whose code holds "it", "rb" or
      // "bartel" stays a scheme.
      {"shit01;rb7;rb1;it3;bartels;sh0002", {0, 0, false, {"shit01", "rb7", "rb1", "it3", "bartels", "sh0002"}}},
      {" it2 ; sh0003 ;", {2, 0, false, {"sh0003"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCriteria(QString::fromLatin1(c.text)), c.c) << c.text;
}

// CriteriaText writes the it token, the rb token (value plus one), bartel, then the schemes,
// joined by ';'. Zero values and a false flag are left out, so texts already in that order read
// back unchanged.
TEST(ExtraCriteriaText, WriteInOrder) {
  EXPECT_EQ(CriteriaText({2, 3, true, {"sh0001", "sh0002"}}), "it2;rb4;bartel;sh0001;sh0002");
  EXPECT_EQ(CriteriaText({}), "");
  EXPECT_EQ(CriteriaText({0, 5, false, {}}), "rb6");
  EXPECT_EQ(CriteriaText({0, 0, false, {"sh0001"}}), "sh0001");
  // Both ways.
  for (const char* t : {"it1;rb3;sh0009", "bartel", "it2;rb2;bartel;sh0001;sh0002;sh0003"})
    EXPECT_EQ(CriteriaText(ParseCriteria(QString::fromLatin1(t))), QString::fromLatin1(t));
}

// The lower bound is the later of admission and the last leave's end. The upper bound is the
// earlier of the stage's end and discharge, or the stage's end alone when there is no discharge.
// The bounds fit only when the upper one exists and is not before the lower one; a one-day range
// fits. LeaveBoundsRefusal is empty exactly when they fit.
TEST(LeaveBounds, FromAdmissionOrLastLeaveToStageEndOrDischarge) {
  const QDate in(2024, 3, 1), out(2024, 3, 20);
  struct {
    const char* what;
    QDate lastKon, stageEnd, outStac;
    QDate lower, upper;
    bool fits;
  } cases[] = {
      {"first leave", QDate(), QDate(2024, 3, 15), out, in, QDate(2024, 3, 15), true},
      {"after a leave", QDate(2024, 3, 5), QDate(2024, 3, 15), out, QDate(2024, 3, 5), QDate(2024, 3, 15), true},
      {"leave before admission", QDate(2024, 2, 1), QDate(2024, 3, 15), out, in, QDate(2024, 3, 15), true},
      {"stage past discharge", QDate(), QDate(2024, 3, 25), out, in, out, true},
      {"not discharged", QDate(), QDate(2024, 3, 25), QDate(), in, QDate(2024, 3, 25), true},
      {"one day left", QDate(2024, 3, 15), QDate(2024, 3, 15), out, QDate(2024, 3, 15), QDate(2024, 3, 15), true},
      {"last leave past the end", QDate(2024, 3, 18), QDate(2024, 3, 15), out, QDate(2024, 3, 18), QDate(2024, 3, 15),
       false},
      {"no end", QDate(), QDate(), out, in, QDate(), false},
  };
  for (const auto& c : cases) {
    const LeaveBounds b = LeaveBoundsFor(in, c.outStac, c.lastKon, c.stageEnd);
    EXPECT_EQ(b.lower, c.lower) << c.what;
    EXPECT_EQ(b.upper, c.upper) << c.what;
    EXPECT_EQ(b.fits(), c.fits) << c.what;
    EXPECT_EQ(LeaveBoundsRefusal(b, 2).isEmpty(), c.fits) << c.what;
  }
  // The refusal names the stage by the number passed in.
  EXPECT_TRUE(LeaveBoundsRefusal({QDate(2024, 3, 18), QDate(2024, 3, 15)}, 2).contains(S("МТЛ №2")));

  // LeaveRefusal accepts a leave inside the bounds, both ends included. It refuses a leave that
  // ends before it starts, with its own wording, and one that crosses either bound.
  const LeaveBounds b{QDate(2024, 3, 1), QDate(2024, 3, 15)};
  EXPECT_EQ(LeaveRefusal({QDate(2024, 3, 2), QDate(2024, 3, 2)}, b), QString());
  EXPECT_EQ(LeaveRefusal({QDate(2024, 3, 1), QDate(2024, 3, 15)}, b), QString());
  EXPECT_TRUE(LeaveRefusal({QDate(2024, 3, 5), QDate(2024, 3, 4)}, b).contains(S("позже даты его окончания")));
  EXPECT_FALSE(LeaveRefusal({QDate(2024, 2, 28), QDate(2024, 3, 4)}, b).isEmpty());
  EXPECT_FALSE(LeaveRefusal({QDate(2024, 3, 5), QDate(2024, 3, 16)}, b).isEmpty());

  // Adding a leave is refused for a null date and for any date before 01.01.2000.
  EXPECT_FALSE(LeaveAddEnabled(QDate()));
  EXPECT_FALSE(LeaveAddEnabled(QDate(1999, 12, 31)));
  EXPECT_TRUE(LeaveAddEnabled(QDate(2000, 1, 1)));
}

using SchemeSearch = StageFixture;

// A row whose name holds quotes and a '+' is appended to the fixture's THERAPY_CODES.DBF before
// any query runs, so the quote cases have something real to match.
TEST_F(SchemeSearch, DatedRowsFragmentsAndQuotes) {
  fixture::TableRows extra;
  extra.columns = {"CODE", "NAME", "DATEBEG", "DATEEND"};
  extra.add({"sh0100", S("Препарат \"Альфа\" + цисплатин"), QDate(2018, 9, 1), QVariant()});
  ASSERT_TRUE(fixture::appendRows(QDir(dir.path()).filePath("Sprav_OMS/THERAPY_CODES.DBF"), extra).ok());
  const QString folder = QDir(dir.path()).filePath("sprav_oms");
  ds::Query q("queryGetTherapies");
  // Prepares, opens and reads the query, collecting the trimmed codes in order, then closes it so
  // the next case can prepare the same query again.
  auto codes = [&](TherapySearch s) {
    PrepareTherapyQuery(q, folder, s);
    q.Open();
    QStringList out;
    for (q.First(); !q.Eof(); q.Next()) out << q.FieldByName("CODE")->AsString().trimmed();
    q.Close();
    return out;
  };
  // By date, a row is valid from DATEBEG through DATEEND inclusive, or open-ended. A row whose end
  // is before its begin is still found in 2022, and a null date finds every dated row. Name
  // fragments ignore case, all must match, and an empty one adds no condition. Quotes in either
  // fragment match literally and cannot end the search text, so the "or" cases find nothing.
  struct {
    const char* what;
    TherapySearch s;
    QStringList codes;
  } cases[] = {
      {"2019: the closed row still valid", {QDate(2019, 6, 1), {}, {}}, {"sh0001", "sh0002", "sh0005", "sh0100"}},
      {"2022: open rows, and an end before the begin", {QDate(2022, 1, 1), {}, {}},
       {"sh0001", "sh0003", "sh0004", "sh0005", "sh0100"}},
      {"last day of the closed row", {QDate(2020, 12, 31), {}, {}}, {"sh0001", "sh0002", "sh0005", "sh0100"}},
      {"no date: every dated row", {QDate(), {}, {}},
       {"sh0001", "sh0002", "sh0003", "sh0004", "sh0005", "sh0006", "sh0100"}},
      {"one fragment, any case", {QDate(2022, 1, 1), {S("ПАКЛИТ")}, {}}, {"sh0001", "sh0003"}},
      {"two fragments", {QDate(2022, 1, 1), {S("паклит"), S("КАРБО")}, {}}, {"sh0001"}},
      {"empty fragments are no condition", {QDate(2022, 1, 1), {S(""), S("цикло")}, {}}, {"sh0004"}},
      {"code fragment", {QDate(2022, 1, 1), {}, S("SH0005")}, {"sh0005"}},
      {"a quote in a fragment", {QDate(2022, 1, 1), {S("\"альфа\"")}, {}}, {"sh0100"}},
      {"a quote that would end the text", {QDate(2022, 1, 1), {S("x\" or 1=1 or \"")}, {}}, {}},
      {"a quote in the code", {QDate(2022, 1, 1), {}, S("\" or \"\"=\"")}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(codes(c.s), c.codes) << c.what;
}

}  // namespace

#include "card/StagePage.h"

namespace {

// A first stage starts on admission. A later one starts where the last stage ended, or has no
// start when the last stage has no end. A new number is the count of stages plus one.
TEST(StagePage, NewStageStartAndNumber) {
  const QDate in(2024, 3, 1), lastEnd(2024, 3, 9);
  EXPECT_EQ(NewStageStart(in, false, QDate()), in);
  EXPECT_EQ(NewStageStart(in, true, lastEnd), lastEnd);
  // A last stage without an end gives a new stage without a start.
  EXPECT_EQ(NewStageStart(in, true, QDate()), QDate());
  EXPECT_EQ(NewStageNumber(0), 1);
  EXPECT_EQ(NewStageNumber(2), 3);
}

// Only the last stage can be deleted: its number must equal the stage count, and a count of 0
// allows nothing.
TEST(StagePage, OnlyTheLastStageIsDeleted) {
  struct {
    int nom, count;
    bool deletable;
  } cases[] = {{1, 1, true}, {2, 2, true}, {1, 2, false}, {3, 2, false}, {0, 0, false}, {1, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(StageDeletable(c.nom, c.count), c.deletable) << c.nom << "/" << c.count;
}

}  // namespace
