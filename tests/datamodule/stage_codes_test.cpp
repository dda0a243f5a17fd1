// Display and entry of the coded columns of a treatment stage.
#include "database/DataModul.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// Checks how the coded columns of the current stage row in MTL show as words and take typed entry.
// Each fixture test builds a fresh data folder, collects the module's messages in a list, opens
// the folder through OpenDataFolder and puts the first stage row into edit. TearDown cancels
// whatever edit a test left open. The last test needs no fixture and checks the text made from
// accompanying-disease flags.
class StageCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    // The module's messages are kept rather than shown, so EntryWithinRangeOnly can read back the
    // range it names.
    data.ShowMessage = [this](const QString& m) { messages << m; };
    // The returned opening is dropped; the tests only use the module's datasets.
    OpenDataFolder(data, dir.path());
    data.MTL.First();
    // Every test sets fields, which needs the row in edit.
    data.MTL.Edit();
  }
  void TearDown() override {
    // A test that failed midway may leave the row in edit; one that ended with Cancel is already
    // in Browse.
    if (data.MTL.State() != ds::DataSetState::Browse) data.MTL.Cancel();
  }
  // Looks up a column of the current MTL row by its Latin-1 name.
  ds::Field* f(const char* name) { return data.MTL.FieldByName(QString::fromLatin1(name)); }

  QTemporaryDir dir;
  TData data;
  QStringList messages;
};

TEST_F(StageCodes, WordsForCodes) {
  struct {
    const char* column;
    int value;
    const char* word;
  } cases[] = {
      {"KURACIA", 2, "ср. тяжести"},       {"KURACIA", 4, "-нет данных-"},
      {"STAN_OBSL", 3, "обслед. не выполн."}, {"STAN_LECEN", 3, "леч.не проведено"},
      {"KACH_MES", 2, "не достиг."},        {"INTERRUPT", 0, "нет"},
      {"EXTREN", 1, "да"},                  {"RES_LECHEN", 6, "смерть"},
      {"ISHOD_LECE", 8, "продолжает лечение в стационаре"}, {"ISHOD_LECE", 9, "-нет данных-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.value));
    f(c.column)->SetAsInteger(c.value);
    EXPECT_EQ(f(c.column)->DisplayText(), QString::fromUtf8(c.word));
    // While the display shows the word, the entry text of these columns stays empty.
    EXPECT_EQ(f(c.column)->Text(), "");
  }
  // A cleared code shows the same no-data word as KURACIA's code 4.
  f("KURACIA")->Clear();
  EXPECT_EQ(f("KURACIA")->DisplayText(), QString::fromUtf8("-нет данных-"));
}

TEST_F(StageCodes, EntryWithinRangeOnly) {
  struct {
    const char* column;
    const char* text;
    int before;
    int after;    // -1: unchanged
    const char* range;  // message's range, empty: none
  } cases[] = {
      {"KURACIA", "3", 1, 3, ""},        {"KURACIA", " 2 ", 1, 2, ""},
      {"KURACIA", "4", 1, -1, "от 1 до 3"}, {"KURACIA", "", 2, -1, ""},
      {"STAN_OBSL", "5", 1, -1, "от 1 до 4"}, {"KACH_MES", "0", 1, -1, "от 1 до 2"},
      {"INTERRUPT", "2", 0, -1, "от 0 до 1"}, {"EXTREN", "0", 1, 0, ""},
      {"EXTREN", "2", 0, -1, "от 0 до 1"}, {"RES_LECHEN", "7", 2, -1, "от 1 до 6"},
      {"ISHOD_LECE", "8", 1, -1, "от 1 до 7"}, {"ISHOD_LECE", "7", 1, 7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " '" + c.text + "'");
    messages.clear();
    f(c.column)->SetAsInteger(c.before);
    // A value outside the column's range is refused: KURACIA "4" from 1 keeps 1 and gives one
    // message ending "от 1 до 3!!". Blanks around a number are allowed, and an empty text keeps
    // the old value without a message.
    f(c.column)->SetText(QString::fromLatin1(c.text));
    // An after of -1 means the value set before the entry must remain.
    EXPECT_EQ(f(c.column)->AsInteger(), c.after < 0 ? c.before : c.after);
    if (*c.range) {
      ASSERT_EQ(messages.size(), 1);
      EXPECT_TRUE(messages[0].startsWith(QString::fromUtf8("Выход за границы допустимых значений\n\rДопустимые значения ")));
      EXPECT_TRUE(messages[0].endsWith(QString::fromUtf8(c.range) + "!!")) << messages[0].toStdString();
    } else {
      EXPECT_TRUE(messages.isEmpty());
    }
  }
  // Text that is not a number throws instead of giving a message.
  EXPECT_THROW(f("KURACIA")->SetText("x"), ds::EConvertError);
}

// Intensive care is a yes/no code for cards discharged before 01.05.2004 or
// not yet discharged, and a number since; a stored number always shows as
// itself; an empty entry is no number.
TEST_F(StageCodes, IntensiveCareByDischargeDate) {
  // The stage edit from SetUp is dropped so the card can be found, and then the card and the stage
  // are both put into edit, the card first.
  data.MTL.Cancel();
  ASSERT_TRUE(data.Stacion.Locate("ID", data.MTL.FieldByName("ID")->AsFloat()));
  data.Stacion.Edit();
  data.MTL.Edit();
  // A discharge on 01.05.2004 itself counts as since that day, so 12 is taken as a number and
  // shows as itself in both the display and the entry text.
  data.Stacion.FieldByName("OUT_STAC")->SetAsDate(QDate(2004, 5, 1));
  f("INTENSIV")->SetText("12");
  EXPECT_EQ(f("INTENSIV")->AsInteger(), 12);
  EXPECT_EQ(f("INTENSIV")->DisplayText(), "12");
  EXPECT_EQ(f("INTENSIV")->Text(), "12");
  // Before that day, or with no discharge date, the column is yes/no: a stored 12 still displays
  // as 12, but its entry text is empty.
  for (const QDate& out : {QDate(2004, 4, 30), QDate()}) {
    SCOPED_TRACE(out.toString().toStdString());
    data.Stacion.FieldByName("OUT_STAC")->SetAsDate(out);
    f("INTENSIV")->SetAsInteger(12);
    EXPECT_EQ(f("INTENSIV")->DisplayText(), "12");
    EXPECT_EQ(f("INTENSIV")->Text(), "");
    f("INTENSIV")->Clear();
    EXPECT_EQ(f("INTENSIV")->DisplayText(), QString::fromUtf8("-нет данных-"));
    f("INTENSIV")->SetText("0");
    EXPECT_EQ(f("INTENSIV")->DisplayText(), QString::fromUtf8("нет"));
    f("INTENSIV")->SetText("1");
    EXPECT_EQ(f("INTENSIV")->DisplayText(), QString::fromUtf8("да"));
  }
  // With the empty discharge date the loop leaves, an empty entry throws rather than clearing the
  // code.
  EXPECT_THROW(f("INTENSIV")->SetText(""), ds::EConvertError);
  data.MTL.Cancel();
  data.Stacion.Cancel();
}

TEST(StageCodesText, AccompanyingDiseaseFlags) {
  // The words of the set bits are joined with ", ": 6 (bits 2 and 4) gives two words, 7 adds the
  // word of bit 1, and 0 gives an empty text.
  EXPECT_EQ(AccompKindText(0), "");
  EXPECT_EQ(AccompKindText(1), QString::fromUtf8("Консультация"));
  EXPECT_EQ(AccompKindText(6), QString::fromUtf8("Лечение, Диагностика"));
  EXPECT_EQ(AccompKindText(7), QString::fromUtf8("Консультация, Лечение, Диагностика"));
}

}  // namespace
