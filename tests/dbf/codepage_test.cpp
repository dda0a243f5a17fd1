/*
 * Checks the dbf code page helpers against fixed expectations. It covers byte round trips between
 * Cp866/Cp1251 and QString, known Cyrillic letters landing on set bytes, and '?' for characters a
 * page lacks. It also checks Russian upper and lower casing, an ordering that must agree with its
 * collation key, and the mapping between header language bytes and code pages. Each test calls
 * free functions and shares no state with the others.
 */
#include "platform/dbf/codepage.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace dbf;

TEST(CodePage, EveryByteRoundTripsThroughUnicode) {
  for (CodePage cp : {CodePage::Cp866, CodePage::Cp1251}) {
    for (int b = 0; b < 256; ++b) {
      if (cp == CodePage::Cp1251 && b == 0x98) continue;  // unassigned in 1251
      const char c = char(b);
      const QString s = decode(cp, &c, 1);
      // A byte must decode to exactly one UTF-16 unit, so the encode check below compares one
      // character with one byte.
      ASSERT_EQ(s.size(), 1);
      EXPECT_EQ(encode(cp, s), QByteArray(1, c)) << "byte " << b;
    }
  }
}

TEST(CodePage, KnownLettersLandOnTheirBytes) {
  struct Case {
    CodePage cp;
    QString text;
    QByteArray bytes;
  } cases[] = {
      {CodePage::Cp866, QStringLiteral("АЯая"), QByteArray("\x80\x9F\xA0\xEF")},
      {CodePage::Cp866, QStringLiteral("Ёё№"), QByteArray("\xF0\xF1\xFC")},
      {CodePage::Cp1251, QStringLiteral("АЯая"), QByteArray("\xC0\xDF\xE0\xFF")},
      {CodePage::Cp1251, QStringLiteral("Ёё№"), QByteArray("\xA8\xB8\xB9")},
      {CodePage::Cp866, QStringLiteral("Иванов I-1"), QByteArray("\x88\xA2\xA0\xAD\xAE\xA2 I-1")},
  };
  // Each case runs in both directions, so a wrong table entry fails whether it breaks encoding or
  // decoding.
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.cp, c.text), c.bytes) << c.text.toStdString();
    EXPECT_EQ(decode(c.cp, c.bytes), c.text);
  }
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  // Each unmappable character becomes a single '?' byte, and its neighbours keep their places.
  EXPECT_EQ(encode(CodePage::Cp866, QStringLiteral("a€b")), QByteArray("a?b"));
  EXPECT_EQ(encode(CodePage::Cp1251, QStringLiteral("a漢b")), QByteArray("a?b"));
}

TEST(CodePage, UpperAndLowerCoverLatinCyrillicAndYo) {
  EXPECT_EQ(upperRu(u"иванов ёлкин abc-1"), QStringLiteral("ИВАНОВ ЁЛКИН ABC-1"));
  EXPECT_EQ(lowerRu(u"ИВАНОВ ЁЛКИН ABC-1"), QStringLiteral("иванов ёлкин abc-1"));
}

TEST(CodePage, RussianOrderFollowsCodePage866AfterUpperCasing) {
  // Ё comes after all of А..Я in code page 866 (0xF0).
  std::vector<QString> words = {QStringLiteral("ёжик"), QStringLiteral("Яков"), QStringLiteral("абрам"),
                                QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("Борис"),
                                QStringLiteral("1234")};
  // compareRu serves as the sort's strict ordering: digits come before Latin, Latin before
  // Cyrillic, and letter case is ignored ("alpha" before "Zeta", "абрам" before "Борис").
  std::sort(words.begin(), words.end(), [](const QString& a, const QString& b) { return compareRu(a, b) < 0; });
  const std::vector<QString> expected = {QStringLiteral("1234"), QStringLiteral("alpha"), QStringLiteral("Zeta"),
                                         QStringLiteral("абрам"), QStringLiteral("Борис"), QStringLiteral("Яков"),
                                         QStringLiteral("ёжик")};
  EXPECT_EQ(words, expected);
}

TEST(CodePage, ComparisonIgnoresCaseAndTrailingBlanks) {
  // Trailing blanks are dropped and case is folded before comparing, so padded field text equals
  // its trimmed upper-case form.
  EXPECT_EQ(compareRu(u"Петров  ", u"ПЕТРОВ"), 0);
  // A proper prefix sorts first.
  EXPECT_LT(compareRu(u"Петр", u"Петров"), 0);
  EXPECT_GT(compareRu(u"б", u"А"), 0);
  // Keys must agree with compareRu's equality, including the trailing blank rule.
  EXPECT_EQ(collationKeyRu(u"петров   "), collationKeyRu(u"ПЕТРОВ"));
}

TEST(CodePage, CollationKeysSortLikeCompare) {
  // The empty string and "~" probe both ends of the order, and "ё" checks the letter that sorts
  // after "я".
  const QString words[] = {QStringLiteral(""), QStringLiteral("а"), QStringLiteral("аб"), QStringLiteral("Б"),
                           QStringLiteral("я"), QStringLiteral("ё"), QStringLiteral("z"), QStringLiteral("~")};
  for (const QString& a : words)
    for (const QString& b : words) {
      const int byKey = collationKeyRu(a).compare(collationKeyRu(b));
      // The key comparison is reduced to -1, 0 or 1, so compareRu must return exactly those three
      // values for every pair.
      EXPECT_EQ(byKey < 0 ? -1 : byKey > 0 ? 1 : 0, compareRu(a, b)) << a.toStdString() << " vs " << b.toStdString();
    }
}

TEST(CodePage, LanguageBytes) {
  EXPECT_EQ(codePageForLanguageByte(languageByteFor(CodePage::Cp866)), CodePage::Cp866);
  EXPECT_EQ(codePageForLanguageByte(languageByteFor(CodePage::Cp1251)), CodePage::Cp1251);
  // A zero byte and 0x57 both yield Cp866, the same page as the default.
  EXPECT_EQ(codePageForLanguageByte(0), CodePage::Cp866);
  EXPECT_EQ(codePageForLanguageByte(0x57), CodePage::Cp866);
}
