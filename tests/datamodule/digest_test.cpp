// The identification digest: MD5 of a text's Windows-1251 bytes, and the card
// editor's rule for an identified card.
#include "database/DataModul.h"
#include "database/md5hash.h"

#include "platform/dataset/memtable.h"
#include "platform/dbf/codepage.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

namespace {

// Qt's MD5 over the Windows-1251 bytes, as a reference.
QString reference(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(dbf::encode(dbf::CodePage::Cp1251, text), QCryptographicHash::Md5).toHex().toUpper());
}

// Each text is plain ASCII, which Windows-1251 encodes byte for byte the same, so MD5String must
// give exactly the listed upper-case hex digest.
TEST(Md5String, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& [text, digest] : suite) EXPECT_EQ(MD5String(QString::fromLatin1(text)), digest) << text;
}

// Texts that end just before, at and past the padding's turn into a second
// block, and texts of several blocks.
TEST(Md5String, BlockBoundaries) {
  // MD5 pads a message with one byte, zeros and an 8-byte length up to a 64-byte block. So 55
  // bytes is the longest text that fits one block and 56 spills into a second, while 119 still
  // fits two blocks and 120 needs a third. The lengths bracket each such turn.
  for (int n : {54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
    const QString text(n, QChar(u'x'));
    EXPECT_EQ(MD5String(text), reference(text)) << n;
    // In Windows-1251 'ж' is a single byte, so this text has the same byte length n as the Latin
    // one and meets the same block boundaries, although its UTF-8 form would be twice as long.
    const QString cyr(n, QChar(u'ж'));
    EXPECT_EQ(MD5String(cyr), reference(cyr)) << n;
  }
  // Every byte value once.
  QByteArray all;
  // MD5Bytes hashes raw bytes with no encoding step, so every value from 0 to 255, zero and high
  // bytes included, must pass through unchanged.
  for (int b = 0; b < 256; ++b) all.append(char(b));
  EXPECT_EQ(MD5Bytes(all), QString::fromLatin1(QCryptographicHash::hash(all, QCryptographicHash::Md5).toHex().toUpper()));
}

// One byte a Cyrillic letter: the Windows-1251 digest, not the one of the
// UTF-8 or DOS bytes of the same letters. Blanks take part.
TEST(Md5String, CyrillicTextsOverWindows1251Bytes) {
  EXPECT_EQ(MD5String(QString::fromUtf8("Иванов")), "DC9F6FAF5C985EBB21A2D8D202C3D958");
  EXPECT_EQ(MD5String(QString::fromUtf8("АБ")), "8CAA37F2DB81B9DED894DCA5A818F3E4");
  // The digest must differ both from the UTF-8 digest and from the digest of the code page 866
  // bytes of the same word, which shows the text is encoded as Windows-1251 before hashing.
  EXPECT_NE(MD5String(QString::fromUtf8("Иванов")), "CD1A2693791E24BB09B002275442D9E2");  // UTF-8 bytes
  EXPECT_NE(MD5String(QString::fromUtf8("Иванов")), MD5Bytes(dbf::encode(dbf::CodePage::Cp866, u"Иванов")));
  // A trailing blank changes the digest, and so does letter case on the next line, so texts are
  // neither trimmed nor case-folded before hashing.
  EXPECT_NE(MD5String(QString::fromUtf8("Иванов ")), MD5String(QString::fromUtf8("Иванов")));
  EXPECT_NE(MD5String(QString::fromUtf8("иванов")), MD5String(QString::fromUtf8("Иванов")));
  // Digits, Cyrillic, the sign № and ё/Ё are mixed and checked against the Qt reference rather
  // than a fixed constant.
  const QString mixed = QString::fromUtf8("1234101001АБ № 0012345ёЁ");
  EXPECT_EQ(MD5String(mixed), reference(mixed));
}

// Whole numbers come out without a fraction, whether the variant holds a double or a 64-bit
// integer, and a null variant gives an empty text. The "number written with a fraction" case below
// depends on this.
TEST(CardNumberText, WholeNumbersWithoutFraction) {
  EXPECT_EQ(CardNumberText(QVariant(1234.0)), "1234");
  EXPECT_EQ(CardNumberText(QVariant(qint64(98765432))), "98765432");
  EXPECT_EQ(CardNumberText(QVariant()), "");
}

// Holds a one-row in-memory card with the fields that DigestTextsOf and IdentifiedForDisplay read.
// SetUp must run before setCard, because Open follows the field definitions.
class Identification : public ::testing::Test {
 protected:
  void SetUp() override {
    card.AddFieldDef("ID", ds::FieldType::Float);
    card.AddFieldDef("MCOD", ds::FieldType::String, 6);
    card.AddFieldDef("POLIS", ds::FieldType::String, 4);
    card.AddFieldDef("SERIA", ds::FieldType::String, 9);
    card.AddFieldDef("NUMBER", ds::FieldType::String, 16);
    card.AddFieldDef("HASH", ds::FieldType::String, 32);
    card.AddFieldDef("OUT_STAC", ds::FieldType::Date);
    card.Open();
  }
  // A card as the fund identified it: its digest over these texts.
  void setCard(double id, const char* mcod, const char* polis, const char* seria, const char* number,
               const QString& hash, const QDate& out) {
    // The table never holds more than one row: the first call appends it and later calls edit it,
    // so each case overwrites the previous card.
    if (card.IsEmpty())
      card.Append();
    else
      card.Edit();
    card.FieldByName("ID")->SetAsFloat(id);
    card.FieldByName("MCOD")->SetAsString(QString::fromUtf8(mcod));
    card.FieldByName("POLIS")->SetAsString(QString::fromUtf8(polis));
    card.FieldByName("SERIA")->SetAsString(QString::fromUtf8(seria));
    card.FieldByName("NUMBER")->SetAsString(QString::fromUtf8(number));
    card.FieldByName("HASH")->SetAsString(hash);
    card.FieldByName("OUT_STAC")->SetAsDate(out);
    card.Post();
  }
  ds::MemTable card{"card"};
};

TEST_F(Identification, DigestTextsOfACard) {
  // HASH is left empty because the digest texts are built from ID, MCOD, POLIS, SERIA and NUMBER
  // only.
  setCard(1234, "540101", "5402", "ЕП", "5412345678", QString(), QDate(2019, 1, 10));
  const CardDigestTexts t = DigestTextsOf(card);
  // ID 1234 without its fraction, followed by MCOD 540101, gives "1234540101". The policy text
  // adds POLIS "5402", and the full text adds SERIA "ЕП" and NUMBER "5412345678".
  EXPECT_EQ(t.shortText, "1234540101");
  EXPECT_EQ(t.policy, "12345401015402");
  EXPECT_EQ(t.full, QString::fromUtf8("12345401015402ЕП5412345678"));
}

TEST_F(Identification, TableOfCards) {
  const QDate before(2018, 11, 30), from(2018, 12, 1), later(2023, 3, 7);
  // These are digests of the full five-field text, the three-field policy text and the two-field
  // short text of the card that setCard builds in the loop below.
  const QString h5 = reference("1234540101" "5402" "1234" "5678901234567890");
  const QString h3 = reference("1234540101" "5402");
  const QString hShort = reference("1234540101");
  const QString h5Cyr = reference(QString::fromUtf8("12345401015402ЕП5412345678"));
  // This is the same full text, but its Cyrillic series is hashed as UTF-8 bytes. It must not
  // identify the card.
  const QString h5CyrUtf8 = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray("12345401015402") + QString::fromUtf8("ЕП").toUtf8() + "5412345678",
                               QCryptographicHash::Md5)
          .toHex()
          .toUpper());
  // hOther differs only in the ID (1235), and hFraction writes the ID as "1234.0". Both must fail,
  // so the match is on the exact text.
  const QString hOther = reference("1235540101" "5402" "1234" "5678901234567890");
  const QString hFraction = reference("1234.0540101" "5402" "1234" "5678901234567890");
  struct {
    const char* what;
    const char* seria;
    const char* number;
    QString hash;
    QDate out;
    bool identified;
  } cases[] = {
      {"five fields before", "1234", "5678901234567890", h5, before, true},
      {"five fields from", "1234", "5678901234567890", h5, from, true},
      {"five fields later", "1234", "5678901234567890", h5, later, true},
      {"three fields before", "1234", "5678901234567890", h3, before, true},
      {"three fields from", "1234", "5678901234567890", h3, from, false},
      {"three fields, still in hospital", "1234", "5678901234567890", h3, QDate(), true},
      {"number and code only", "1234", "5678901234567890", hShort, before, false},
      {"Cyrillic series", "ЕП", "5412345678", h5Cyr, later, true},
      {"Cyrillic series hashed as UTF-8", "ЕП", "5412345678", h5CyrUtf8, later, false},
      {"empty policy, three fields from", "", "", h3, from, true},
      {"empty HASH", "", "", QString(), before, false},
      {"blank HASH", "", "", QStringLiteral("   "), before, false},
      {"HASH of another card", "1234", "5678901234567890", hOther, later, false},
      {"number written with a fraction", "1234", "5678901234567890", hFraction, later, false},
      {"lower-case HASH", "1234", "5678901234567890", h5.toLower(), later, false},
  };
  // Cases are read as follows. A five-field digest identifies the card on any discharge date. A
  // three-field digest identifies it only when OUT_STAC is before 2018-12-01 or empty. With empty
  // series and number the full text equals the policy text, so h3 identifies even from that date.
  // Empty, blank or lower-case HASH never identifies.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setCard(1234, "540101", "5402", c.seria, c.number, c.hash, c.out);
    EXPECT_EQ(IdentifiedForDisplay(card), c.identified);
  }
}

}  // namespace
