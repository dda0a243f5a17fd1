// The save of a card: whether the identification mark stays, the MES codes
// of a reset, the service code of the current operation, on a built data
// folder opened the program's way.
#include "card/CardSave.h"
#include "database/DataModul.h"
#include "database/md5hash.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// Turns the UTF-8 literals of the cases into QString, so the Cyrillic texts compare as the field
// values hold them.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }
// Comes from a build macro. Its first two characters prefix the POLIS values below, so the policy
// belongs to the home territory's insurers.
const QString kHome = QStringLiteral(HARVEL_HOME_TERRITORY);

// A field of the row with ID id, as the file holds it.
QString fileValue(const QString& path, double id, const char* field) {
  // Opens the file on its own read-only handle, so the check sees what the save wrote to disk, not
  // what the dataset still buffers.
  dbf::OpenOptions ro;
  ro.readOnly = true;
  auto t = dbf::Table::open(path, ro);
  EXPECT_TRUE(t.ok());
  // The EXPECT above already records a failed open. Returning an empty text keeps the caller's
  // comparisons going without touching a failed result.
  if (!t.ok()) return {};
  // Records run from 1 to recordCount inclusive. Deleted rows are passed over, and the first live
  // row whose numeric ID equals id gives the answer. "<no row>" equals none of the values the
  // cases expect.
  const int idCol = dbf::findField(t.value()->fields(), u"ID");
  const int col = dbf::findField(t.value()->fields(), QString::fromLatin1(field));
  dbf::Record rec;
  for (uint32_t n = 1; n <= t.value()->recordCount(); ++n)
    if (t.value()->read(n, rec).ok() && !rec.deleted() && rec.number(idCol) == id) return rec.text(col);
  return QStringLiteral("<no row>");
}

// Every Cyrillic letter with a Latin twin becomes that Latin letter, in upper case, and every
// blank goes, wherever it stands. For example, "А 16.09 " gives "A16.09".
TEST(ServiceCode, LookalikesTurnLatinAndBlanksGo) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"А 16.09 ", "A16.09"},           // Cyrillic capital А, a blank, a trailing blank
      {"A16  09", "A1609"},             // two blanks in a row both go
      {" В01.001", "B01.001"},          // a leading blank
      {"аАВсСеЕНКМоОрРТхХу", "AABCCEEHKMOOPPTXXY"},
      {"Б03.ё", "Б03.ё"},               // letters without a Latin twin stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(card::NormalizedServiceCode(S(c.in)), S(c.out)) << c.in;
}

// Each test gets a freshly built folder in its own temporary directory, opened as the program
// opens it. It is left on the first card, and SetUp asserts that one exists.
class CardSaveTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    OpenDataFolder(data, dir.path());
    data.Stacion.First();
    ASSERT_FALSE(data.Stacion.Eof());
  }
  ds::Field* f(const char* name) { return data.Stacion.FieldByName(QString::fromLatin1(name)); }

  QTemporaryDir dir;
  TData data;
};

// Names the digest text that the HASH mark is computed from. Other is a digest of unrelated text
// that matches none of them.
enum class Mark { Policy, Full, Short, Other };

TEST_F(CardSaveTest, MarkKeptOrClearedByTheSaveRule) {
  // The two dates are consecutive days, so the cases show the save's rule on either side of the
  // day it changes.
  const QDate before(2018, 11, 30), from(2018, 12, 1);
  const struct {
    QDate out;
    bool home;
    Mark mark;
    bool polisChanged;
    bool kept;
  } cases[] = {
      {before, true, Mark::Policy, false, true},
      {before, true, Mark::Policy, true, false},   // the home territory does not help before the date
      {before, false, Mark::Policy, false, true},
      {before, false, Mark::Full, false, false},
      {before, false, Mark::Short, false, false},
      {before, true, Mark::Other, false, false},
      {from, false, Mark::Full, false, true},
      {from, false, Mark::Full, true, false},
      {from, false, Mark::Short, true, true},      // identified without the policy
      {from, false, Mark::Policy, false, false},
      {from, false, Mark::Other, false, false},
      {from, true, Mark::Other, true, true},       // the home territory keeps any mark
      {from, true, Mark::Full, true, true},
  };
  // Numbers each case for SCOPED_TRACE, so a failure names its row of the table.
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(row++);
    // All cases reuse the first card, and each save returns it to Browse, so every case must put
    // it back into Edit.
    data.Stacion.Edit();
    f("OUT_STAC")->SetAsDate(c.out);
    f("OBL")->SetAsString(c.home ? kHome : QStringLiteral("5200"));
    f("POLIS")->SetAsString(kHome.left(2) + "01");
    f("SERIA")->SetAsString(S("АБ"));
    f("NUMBER")->SetAsString("1234567");
    // The MES codes are set in lower case, so the file shows whether the reset upper-cased them: a
    // kept mark leaves "ab12", a cleared one gives "AB12".
    f("KOD_MES")->SetAsString("ab12");
    f("MES_ACC1")->SetAsString(S("к0001"));
    // The digests are taken before the optional POLIS change below, so that change can leave a
    // mark computed from the old values.
    const CardDigestTexts t = DigestTextsOf(data.Stacion);
    const QString mark = c.mark == Mark::Policy ? MD5String(t.policy)
                         : c.mark == Mark::Full ? MD5String(t.full)
                         : c.mark == Mark::Short ? MD5String(t.shortText)
                                                 : MD5String("something else");
    f("HASH")->SetAsString(mark);
    if (c.polisChanged) f("POLIS")->SetAsString(kHome.left(2) + "02");
    // The predicate is asked before the save, and the file is checked after it, so the predicate
    // and SaveCard's own rule must agree on every case.
    EXPECT_EQ(card::HashHoldsOnSave(data.Stacion, kHome), c.kept);
    card::SaveCard(data);
    EXPECT_EQ(data.Stacion.State(), ds::DataSetState::Browse);
    const double id = f("ID")->AsFloat();
    const QString file = data.Stacion.FilePath();
    // A cleared mark is stored as an empty text.
    EXPECT_EQ(fileValue(file, id, "HASH"), c.kept ? mark : QString());
    EXPECT_EQ(fileValue(file, id, "KOD_MES"), c.kept ? "ab12" : "AB12");
    EXPECT_EQ(fileValue(file, id, "MES_ACC1"), c.kept ? S("к0001") : S("К0001"));
  }
}

// Posts the new operation to the file first, so that at save time another operation of the same
// card already sits in the file beside the one being edited.
TEST_F(CardSaveTest, OnlyTheCurrentOperationIsNormalised) {
  // A card with an operation is given a second one.
  for (; !data.Stacion.Eof(); data.Stacion.Next())
    if (data.Operat.RecordCount() >= 1) break;
  ASSERT_FALSE(data.Stacion.Eof());
  // RecordCount is read at each card in the loop above, so the loop stops at the first card with
  // at least one operation.
  const int operations = data.Operat.RecordCount();
  data.Operat.Append();
  data.Operat.FieldByName("ID")->SetAsFloat(f("ID")->AsFloat());
  data.Operat.FieldByName("USLUG")->SetAsString("B01.001");
  data.Operat.PostAndFlush();
  ASSERT_EQ(data.Operat.RecordCount(), operations + 1);
  data.Operat.First();
  data.Operat.Edit();
  // "с 16" has a Cyrillic с and a blank, which normalisation would turn into "C16". It is only
  // posted, not saved through SaveCard.
  data.Operat.FieldByName("USLUG")->SetAsString(S("с 16"));
  data.Operat.Post();
  data.Operat.Next();
  data.Operat.Edit();
  // This row is left in Edit as the current operation. It is the only one SaveCard is expected to
  // normalise.
  data.Operat.FieldByName("USLUG")->SetAsString(S(" А 16.09 "));
  card::SaveCard(data);
  EXPECT_EQ(data.Operat.State(), ds::DataSetState::Browse);
  QStringList stored;
  for (data.Operat.First(); !data.Operat.Eof(); data.Operat.Next())
    stored << data.Operat.FieldByName("USLUG")->AsString();
  // The first operation keeps its lookalike text, while the edited one is stored as "A16.09".
  EXPECT_TRUE(stored.contains(S("с 16"))) << stored.join('|').toStdString();
  EXPECT_TRUE(stored.contains("A16.09")) << stored.join('|').toStdString();
}

}  // namespace
