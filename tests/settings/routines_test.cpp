// The shared routines of the main window: PadStr, Age, ch_lang, DetectSprav.
#include "app/Start.h"

#include "platform/dbf/table.h"
#include "platform/widgets/keyboardlayout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The cases expect a mode letter to work in either case and a text longer than the width to keep
// its first characters whatever the mode. The fill text is added whole, so it can overshoot the
// width. For example, "7" at width 4 needs 3 characters, and "ab" is added twice, which gives five
// characters. A width of zero or less gives an empty string.
TEST(PadStr, FillsCutsAndOvershootsAsTheCallersExpect) {
  struct Case {
    QString s, p;
    int w;
    char m;
    QString expect;
  };
  const Case cases[] = {
      {"123", " ", 6, 'L', "   123"},
      {"123", " ", 6, 'R', "123   "},
      {"123", " ", 6, 'C', "  123 "},  // front, behind, front
      {"123", " ", 6, 'l', "   123"},
      {"123", " ", 6, 'r', "123   "},
      {"123", " ", 6, 'c', "  123 "},
      {"1234567", " ", 6, 'L', "123456"},
      {"1234567", " ", 6, 'R', "123456"},
      {"1234567", " ", 6, 'C', "123456"},
      {"123456", "0", 6, 'L', "123456"},
      {"7", "ab", 4, 'R', "7abab"},
      {"7", "ab", 4, 'L', "abab7"},
      {"7", "ab", 4, 'C', "ab7ab"},
      {"", "0", 3, 'L', "000"},
      {"abc", " ", 0, 'L', ""},
      {"abc", " ", -2, 'R', ""},
      {QStringLiteral("Иванов"), "*", 8, 'C', QStringLiteral("*Иванов*")},
      // Calls the program never makes: they come back unpadded, not in an endless loop.
      {"12", "", 5, 'L', "12"},
      {"12", " ", 5, 'X', "12"},
  };
  // Each failure prints its inputs, so the failing case can be found among the rows that share a
  // text.
  for (const auto& c : cases)
    EXPECT_EQ(TOpenForm::PadStr(c.s, c.p, c.w, QChar::fromLatin1(c.m)), c.expect)
        << c.s.toStdString() << " / '" << c.p.toStdString() << "' / " << c.w << " / " << c.m;
}

// Years count only once the day of birth is reached. A birthday of 29 February reaches the next
// year on 1 March in common years (2001-03-01 gives 1, 2001-02-28 gives 0), and on the day itself
// in leap years. An invalid date of birth gives 0.
TEST(Age, CountsFullYears) {
  struct Case {
    QDate b, d;
    int expect;
  };
  const Case cases[] = {
      {QDate(2000, 6, 15), QDate(2018, 6, 14), 17},
      {QDate(2000, 6, 15), QDate(2018, 6, 15), 18},
      {QDate(2000, 6, 15), QDate(2018, 5, 30), 17},
      {QDate(2000, 6, 15), QDate(2018, 7, 1), 18},
      {QDate(2000, 2, 29), QDate(2001, 2, 28), 0},
      {QDate(2000, 2, 29), QDate(2001, 3, 1), 1},
      {QDate(2000, 2, 29), QDate(2004, 2, 29), 4},
      {QDate(2000, 6, 15), QDate(2000, 6, 15), 0},
      {QDate(2010, 1, 1), QDate(2000, 6, 15), -10},  // no guard against a reversed pair
      {QDate(), QDate(2000, 6, 15), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TOpenForm::Age(c.b, c.d), c.expect)
        << c.b.toString("dd.MM.yyyy").toStdString() << " " << c.d.toString("dd.MM.yyyy").toStdString();
}

// Only "ru" and "en" in any letter case switch the layout, so "ENG", "de" and the empty string
// make no request. Six calls give three requests: ru, EN and Ru.
TEST(ChLang, SwitchesOnlyForRuAndEn) {
  QStringList requests;
  // A switch of its own catches the requests instead of the widget layer.
  TOpenForm::setLayoutSwitch([&](const QString& id) { requests << id; });
  const char* calls[] = {"ru", "EN", "de", "", "Ru", "ENG"};
  for (const char* c : calls) TOpenForm::ch_lang(c);
  EXPECT_EQ(requests, (QStringList{"00000419", "00000409", "00000419"}));
  EXPECT_EQ(TOpenForm::lastLayoutRequest(), "00000419");
  // An empty switch restores the fallback to the widget layer, so the second half and later tests
  // see the real path.
  TOpenForm::setLayoutSwitch({});
  // Without a switch of its own the keyboard layer of the widgets does it.
  ui::KeyboardLayout::ClearRequests();
  for (const char* c : {"en", "xx", "RU"}) TOpenForm::ch_lang(c);
  EXPECT_EQ(ui::KeyboardLayout::Requests(), (QStringList{"00000409", "00000419"}));
  // The last request is recorded on the fallback path as well, and "xx" leaves it unchanged.
  EXPECT_EQ(TOpenForm::lastLayoutRequest(), "00000419");
}

TEST(DecodeStr, GivesCodePage866Bytes) {
  EXPECT_EQ(TOpenForm::DecodeStr(QStringLiteral("Аб1")), QByteArray("\x80\xA1" "1"));
}

class DetectSpravTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Creates the parent folders first, because opening a file for writing creates no folders. The
  // empty file is closed when the QFile leaves scope, and the temporary folder is removed with the
  // fixture.
  void touch(const QString& rel) {
    const QString p = dir.filePath(rel);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
};

TEST_F(DetectSpravTest, FindsHandbooksByPathSearchAndFolders) {
  touch("sprav/NOZOLOG.DBF");
  touch("second/polis.dbf");
  touch("company.dbf");
  QDir(dir.path()).mkpath("Prog/Sprav_OMS/Sprav_Onco");
  const QString base = dir.path();
  // The native form is used in a PATH list to show that an absolute folder is accepted beside
  // relative ones. Entries of the list are separated by semicolons.
  const QString abs = QDir::toNativeSeparators(base);
  using Row = TOpenForm::InitRow;
  struct Case {
    const char* what;
    Row row;
    bool present;
  };
  const Case cases[] = {
      {"relative folder with backslash, other letter case", {1, "nozolog.dbf", "sprav\\"}, true},
      {"folder without a trailing separator", {1, "nozolog.dbf", "SPRAV"}, true},
      {"file in the second folder of the list", {1, "polis.dbf", "first;" + abs + "/second"}, true},
      {"file in the current folder whatever PATH says", {1, "company.dbf", "nowhere"}, true},
      {"PATH plus ID is a folder", {1, "Sprav_Onco", "Prog\\Sprav_OMS\\"}, true},
      {"PATH plus ID without separator is not joined", {1, "Sprav_Onco", "Prog\\Sprav_OMS"}, false},
      {"missing file", {1, "terr.dbf", "sprav\\;second"}, false},
      {"a folder is not a handbook file", {1, "sprav", ""}, true},  // PATH "" + ID is a folder
      {"empty ID", {1, "", "sprav\\"}, false},
  };
  // The temporary folder is passed as the base, and relative PATH entries and bare IDs are looked
  // up under it.
  for (const auto& c : cases) EXPECT_EQ(TOpenForm::SpravPresent(c.row, base), c.present) << c.what;

  // Only rows with SELECT 1 are checked: the SELECT 2 row names a file that does not exist, yet
  // the whole set is found.
  QList<Row> rows{{1, "nozolog.dbf", "sprav\\"}, {2, "missing.dbf", ""}, {1, "polis.dbf", "x;second"}};
  EXPECT_TRUE(TOpenForm::DetectSprav(rows, base));  // rows of other SELECT values do not count
  // One missing SELECT 1 row anywhere in the list is enough to fail detection.
  rows.insert(0, {1, "terr.dbf", "sprav\\"});
  EXPECT_FALSE(TOpenForm::DetectSprav(rows, base));
  // An empty list has nothing missing, so it counts as found.
  EXPECT_TRUE(TOpenForm::DetectSprav({}, base));
}

TEST_F(DetectSpravTest, ReadsTheRowsOfInitDbfInTheDataFolder) {
  touch("sprav/nozolog.dbf");
  // Each call creates INIT.DBF again, so each write replaces the rows of the one before. Record
  // fields are addressed by index in the order they were created: SELECT, ID, PATH.
  auto write = [&](QList<TOpenForm::InitRow> rows) {
    auto t = dbf::Table::create(dir.filePath("INIT.DBF"), {dbf::FieldDef::numeric("SELECT", 2),
                                                           dbf::FieldDef::character("ID", 20),
                                                           dbf::FieldDef::character("PATH", 100)});
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    for (const auto& r : rows) {
      dbf::Record rec = (*t)->blankRecord();
      rec.setNumber(0, r.Select);
      rec.setText(1, r.Id);
      rec.setText(2, r.Path);
      ASSERT_TRUE((*t)->append(rec).ok());
    }
    // The rows are flushed so that DetectSprav reads them from the file.
    ASSERT_TRUE((*t)->flush().ok());
  };
  // The SELECT 2 row holds no file name, and it is ignored as in the list form above.
  write({{1, "nozolog.dbf", "sprav\\"}, {2, "recno", "17"}});
  EXPECT_TRUE(TOpenForm::DetectSprav(dir.path()));
  write({{1, "nozolog.dbf", "sprav\\"}, {1, "terr.dbf", "sprav\\"}});
  EXPECT_FALSE(TOpenForm::DetectSprav(dir.path()));
  QFile::remove(dir.filePath("INIT.DBF"));
  EXPECT_FALSE(TOpenForm::DetectSprav(dir.path()));  // no settings table: the handbooks cannot be found
}

TEST(License, MarksFromMesCodeLevelOrName) {
  struct Case {
    QString mes, level, name, expect;
  };
  const Case cases[] = {
      {"3001", "", "", "x(р)"},
      {"4001", "5", "", "x(г)"},
      {"5001", "", "ЦРБ", "x(к)"},
      {"", "3", "", "x(р)"},
      {"", "", QStringLiteral("Каргатская црб"), QStringLiteral("x(р)")},
      {"", "", QStringLiteral("ГБУЗ НСО ОБЛ. БОЛЬНИЦА"), QStringLiteral("x(к)")},
      {"", "", QStringLiteral("Городская больница"), QStringLiteral("x(г)")},
  };
  for (const auto& c : cases) {
    // Each case starts from "x", and license appends the mark to it in place. The expected return
    // is false in every case.
    QString text = "x";
    EXPECT_FALSE(TOpenForm::license(text, c.mes, c.level, c.name));
    EXPECT_EQ(text, c.expect);
  }
}

// A character outside the basic plane stays whole when reversed.
TEST(RevStr, ReversesWholeCharacters) {
  EXPECT_EQ(TOpenForm::RevStr(QString()), QString());
  EXPECT_EQ(TOpenForm::RevStr(QStringLiteral("C:\\Base\\polis01.dbf")), QStringLiteral("fbd.10silop\\esaB\\:C"));
  // The four-byte UTF-8 sequence is one character stored as a surrogate pair, and it must come out
  // in the same order.
  EXPECT_EQ(TOpenForm::RevStr(QString::fromUtf8("Полис \xF0\x9F\x98\x80")), QString::fromUtf8("\xF0\x9F\x98\x80 силоП"));
}

}  // namespace
