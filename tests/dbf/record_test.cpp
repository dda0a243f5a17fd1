#include "platform/dbf/internal/header_codec.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/record.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace dbf;

namespace {

Record makeRecord(FieldList fields, CodePage cp = CodePage::Cp866) {
  const int len = format::layoutFields(fields);
  return Record(std::make_shared<const FieldList>(std::move(fields)), len, cp);
}

QByteArray field(const Record& r, int i) { return r.rawField(i); }

}  // namespace

TEST(Record, BlankRecordReadsAsNullsAndEmptyText) {
  Record r = makeRecord({FieldDef::character("NAME", 5), FieldDef::numeric("N", 4), FieldDef::date("D"), FieldDef::logical("L")});
  EXPECT_FALSE(r.deleted());
  EXPECT_FALSE(r.isNull(0));  // text is never null
  EXPECT_EQ(r.text(0), QString());
  EXPECT_TRUE(r.isNull(1));
  EXPECT_FALSE(r.number(1).has_value());
  EXPECT_TRUE(r.isNull(2));
  EXPECT_FALSE(r.date(2).isValid());
  EXPECT_TRUE(r.isNull(3));
  EXPECT_FALSE(r.logical(3).has_value());
  EXPECT_EQ(r.bytes(), QByteArray(1 + 5 + 4 + 8 + 1, ' '));
}

TEST(Record, CyrillicTextIsStoredIn866TrimmedAndCut) {
  Record r = makeRecord({FieldDef::character("NAME", 8)});
  ASSERT_TRUE(r.setText(0, u"Ёлкин"));
  EXPECT_EQ(field(r, 0), QByteArray("\xF0\xAB\xAA\xA8\xAD   "));
  EXPECT_EQ(r.text(0), QStringLiteral("Ёлкин"));
  ASSERT_TRUE(r.setText(0, u"  Иванов-Петров"));
  EXPECT_EQ(r.text(0), QStringLiteral("  Иванов"));  // leading blanks kept, cut to 8
  Record w = makeRecord({FieldDef::character("NAME", 4)}, CodePage::Cp1251);
  w.setText(0, u"Яя");
  EXPECT_EQ(field(w, 0), QByteArray("\xDF\xFF  "));
}

TEST(Record, NumbersAreRightAlignedWithTheFieldsDecimals) {
  struct Case {
    int len, dec;
    double value;
    const char* stored;  // nullptr: does not fit
  } cases[] = {
      {10, 0, 42, "        42"}, {10, 2, -3.5, "     -3.50"}, {5, 0, 12.7, "   13"},  {6, 2, 0.005, "  0.01"},
      {4, 0, 12345, nullptr},    {5, 2, 123.4, nullptr},      {8, 3, -0.0001, "   0.000"}, {3, 0, -99, "-99"},
      {20, 4, 1234567890.1234, "     1234567890.1234"},
  };
  for (const auto& c : cases) {
    Record r = makeRecord({FieldDef::numeric("N", c.len, c.dec)});
    const bool ok = r.setNumber(0, c.value);
    if (!c.stored) {
      EXPECT_FALSE(ok) << c.value;
      EXPECT_TRUE(r.isNull(0)) << "a value that does not fit leaves the field as it was";
      continue;
    }
    ASSERT_TRUE(ok) << c.value;
    EXPECT_EQ(field(r, 0), QByteArray(c.stored)) << c.value;
    EXPECT_NEAR(*r.number(0), std::round(c.value * std::pow(10, c.dec)) / std::pow(10, c.dec), 1e-9);
  }
  Record r = makeRecord({FieldDef::numeric("N", 6)});
  EXPECT_FALSE(r.setNumber(0, NAN));
  EXPECT_FALSE(r.setNumber(0, INFINITY));
}

// Whole numbers are written straight into their field; the bytes must be
// the general text (formatNumber) right-aligned, and a number one place too
// wide must leave the field as it was, for every width, decimals and sign.
TEST(Record, WholeNumbersStoreTheGeneralTextRightAligned) {
  const double values[] = {0, -0.0, 7, -7, 10, -10, 99999, -99999, 123456789, 999999999999999, -999999999999999,
                           4294967296.0, 1e14};
  for (int len = 1; len <= 20; ++len)
    for (int dec : {0, 1, 2, 4}) {
      for (const FieldDef& def : {FieldDef::numeric("N", len, std::min(dec, len)), FieldDef{QStringLiteral("F"), FieldType::Float, len, std::min(dec, len)}}) {
        for (double v : values) {
          Record r = makeRecord({def});
          r.bytes()[1] = 'x';  // a field left as it was keeps this
          char text[400];
          const int n = formatNumber(v, def.decimals, text, sizeof text);
          const bool fits = n > 0 && n <= len;
          ASSERT_EQ(r.setNumber(0, v), fits) << v << " in " << len << "," << def.decimals;
          if (!fits) {
            EXPECT_EQ(r.bytes()[1], 'x') << v << " in " << len << "," << def.decimals;
            continue;
          }
          EXPECT_EQ(field(r, 0), QByteArray(len - n, ' ') + QByteArray(text, n)) << v << " in " << len << "," << def.decimals;
        }
      }
    }
}

// The one text of a number everywhere the program shows or writes one: the
// bytes its field stores, without their blanks; where the field is not
// known, the digits the value needs and never an exponent.
TEST(Record, NumberTextIsWhatTheFieldStores) {
  struct Case {
    int len, dec;
    double value;
    const char* text;
  } cases[] = {
      {9, 0, 800000000, "800000000"},   {12, 0, 202600000, "202600000"}, {9, 0, 999999999, "999999999"},
      {9, 0, -5, "-5"},                 {10, 2, 12.5, "12.50"},          {12, 2, 800000000, "800000000.00"},
      {5, 0, 12.7, "13"},               {6, 2, 0.005, "0.01"},           {8, 3, -0.0001, "0.000"},
      {20, 0, 1e17, "100000000000000000"}, {20, 4, 1234567890.1234, "1234567890.1234"},
  };
  for (const auto& c : cases) {
    Record r = makeRecord({FieldDef::numeric("N", c.len, c.dec)});
    ASSERT_TRUE(r.setNumber(0, c.value)) << c.value;
    EXPECT_EQ(numberText(c.value, c.dec), QString::fromLatin1(c.text)) << c.value;
    EXPECT_EQ(numberText(c.value, c.dec), QString::fromLatin1(r.rawField(0)).trimmed()) << c.value;
  }
  // A number whose field is not known.
  const std::pair<double, const char*> loose[] = {
      {800000000, "800000000"}, {-5, "-5"}, {12.5, "12.5"}, {0.1 + 0.2, "0.3"}, {1e-7, "0.0000001"},
      {1e20, "100000000000000000000"}, {-0.0, "0"}, {2.0 / 3, "0.666666666666667"}};
  for (const auto& [value, text] : loose) EXPECT_EQ(numberText(value), QString::fromLatin1(text)) << value;
  EXPECT_EQ(numberText(NAN), QString());

  // Values as the dataset layer holds them.
  EXPECT_EQ(valueText(QVariant()), QString());
  EXPECT_EQ(valueText(QVariant(800000000.0)), QStringLiteral("800000000"));
  EXPECT_EQ(valueText(QVariant(12.5), 2), QStringLiteral("12.50"));
  EXPECT_EQ(valueText(QVariant(qint64(9007199254740993))), QStringLiteral("9007199254740993"));
  EXPECT_EQ(valueText(QVariant(qint64(7)), 2), QStringLiteral("7.00"));
  EXPECT_EQ(valueText(QVariant(QStringLiteral(" 12 "))), QStringLiteral(" 12 ")) << "a text stays as it is";
}

TEST(Record, NumbersReadFromWhatOtherWritersLeave) {
  struct Case {
    const char* stored;
    std::optional<double> value;
  } cases[] = {
      {"      12", 12},      {"12      ", 12},   {"  -1.25 ", -1.25}, {"     3,5", 3.5}, {"        ", std::nullopt},
      {"   ***  ", std::nullopt}, {"  1.5e3 ", 1500}, {"00000001", 1},    {"    -0  ", 0},   {"  +7    ", 7},
  };
  for (const auto& c : cases) {
    Record r = makeRecord({FieldDef::numeric("N", 8, 2)});
    r.bytes().replace(1, 8, QByteArray(c.stored));
    EXPECT_EQ(r.number(0), c.value) << c.stored;
    EXPECT_EQ(r.isNull(0), !c.value.has_value()) << c.stored;
  }
  Record r = makeRecord({FieldDef::numeric("N", 19)});
  r.bytes().replace(1, 19, QByteArray("1234567890123456789"));
  EXPECT_DOUBLE_EQ(*r.number(0), 1234567890123456789.0);  // beyond the fast path
  r.bytes().replace(1, 19, QByteArray("               2.5"  " "));
  EXPECT_EQ(r.integer(0), 3);
}

TEST(Record, DatesAndLogicals) {
  Record r = makeRecord({FieldDef::date("D"), FieldDef::logical("L")});
  r.setDate(0, QDate(2024, 2, 29));
  EXPECT_EQ(field(r, 0), QByteArray("20240229"));
  EXPECT_EQ(r.date(0), QDate(2024, 2, 29));
  EXPECT_EQ(r.text(0), QStringLiteral("20240229"));
  r.setDate(0, QDate());
  EXPECT_TRUE(r.isNull(0));
  for (const char* stored : {"00000000", "        "}) {
    r.bytes().replace(1, 8, QByteArray(stored));
    EXPECT_TRUE(r.isNull(0)) << stored;
    EXPECT_FALSE(r.date(0).isValid()) << stored;
  }
  r.bytes().replace(1, 8, QByteArray("20231345"));
  EXPECT_FALSE(r.date(0).isValid());
  ASSERT_TRUE(r.setText(0, u"31.12.9999"));
  EXPECT_EQ(r.date(0), QDate(9999, 12, 31));
  EXPECT_FALSE(r.setText(0, u"31.02.2020"));

  const struct {
    char stored;
    std::optional<bool> value;
  } logicals[] = {{'T', true}, {'y', true}, {'F', false}, {'n', false}, {' ', std::nullopt}, {'?', std::nullopt}};
  for (const auto& c : logicals) {
    r.bytes()[9] = c.stored;
    EXPECT_EQ(r.logical(1), c.value) << c.stored;
  }
  r.setLogical(1, true);
  EXPECT_EQ(r.bytes()[9], 'T');
  r.setLogical(1, std::nullopt);
  EXPECT_TRUE(r.isNull(1));
}

TEST(Record, RussianLogicalsInTheTablesCodePage) {
  // "Д"/"Н" (and lower case) as Russian programs store them: different
  // bytes in 866 and 1251, and in neither the byte of the other.
  const struct {
    CodePage cp;
    char stored;
    std::optional<bool> value;
  } cases[] = {
      {CodePage::Cp866, '\x84', true},   {CodePage::Cp866, '\xA4', true},    // Д д
      {CodePage::Cp866, '\x8D', false},  {CodePage::Cp866, '\xAD', false},   // Н н
      {CodePage::Cp1251, '\xC4', true},  {CodePage::Cp1251, '\xE4', true},   // Д д
      {CodePage::Cp1251, '\xCD', false}, {CodePage::Cp1251, '\xED', false},  // Н н
      {CodePage::Cp866, '\xC4', std::nullopt},  // 1251's Д is a box-drawing character in 866
      {CodePage::Cp1251, '\x84', std::nullopt},
  };
  for (const auto& c : cases) {
    Record r = makeRecord({FieldDef::logical("L")}, c.cp);
    r.bytes()[1] = c.stored;
    EXPECT_EQ(r.logical(0), c.value) << int(uint8_t(c.stored));
    EXPECT_EQ(r.isNull(0), !c.value.has_value()) << int(uint8_t(c.stored));
  }
}

TEST(Record, SetTextParsesNonTextFields) {
  Record r = makeRecord({FieldDef::numeric("N", 8, 2), FieldDef::logical("L"), FieldDef::date("D")});
  EXPECT_TRUE(r.setText(0, u" 12,5 "));
  EXPECT_EQ(field(r, 0), QByteArray("   12.50"));
  EXPECT_FALSE(r.setText(0, u"двенадцать"));
  EXPECT_EQ(field(r, 0), QByteArray("   12.50"));
  EXPECT_TRUE(r.setText(0, u""));
  EXPECT_TRUE(r.isNull(0));
  EXPECT_TRUE(r.setText(1, u"Д"));
  EXPECT_EQ(r.logical(1), true);
  EXPECT_FALSE(r.setText(1, u"maybe"));
  EXPECT_TRUE(r.setText(2, u"2020-01-31"));
  EXPECT_EQ(r.date(2), QDate(2020, 1, 31));
}

TEST(Record, DeleteFlag) {
  Record r = makeRecord({FieldDef::character("A", 1)});
  r.setDeleted(true);
  EXPECT_TRUE(r.deleted());
  EXPECT_EQ(r.bytes()[0], '*');
  r.setDeleted(false);
  EXPECT_EQ(r.bytes()[0], ' ');
}

TEST(Record, WholeNumbersReadWithoutRounding) {
  const struct {
    const char* stored;
    std::optional<qint64> value;
  } cases[] = {
      {"         0", 0},  {"        -7", -7}, {"   +15    ", 15},
      {"          ", std::nullopt}, {"     -    ", std::nullopt}, {"     12.6 ", 13}, {"  1 2     ", std::nullopt},
  };
  for (const auto& c : cases) {
    Record r = makeRecord({FieldDef::numeric("N", 10)});
    r.bytes().replace(1, 10, QByteArray(c.stored));
    EXPECT_EQ(r.integer(0), c.value) << c.stored;
  }
  Record big = makeRecord({FieldDef::numeric("N", 19)});
  big.bytes().replace(1, 19, QByteArray(" 999999999999999999"));
  EXPECT_EQ(big.integer(0), 999999999999999999LL);
  // Nineteen digits and more go through floating point, without overflow.
  big.bytes().replace(1, 19, QByteArray("9999999999999999999"));
  EXPECT_FALSE(big.integer(0).has_value());  // beyond qint64
  big.bytes().replace(1, 19, QByteArray("5500000000010003772"));
  EXPECT_EQ(big.integer(0), qint64(5500000000010003772.0));  // by way of the nearest double
}

TEST(Record, TextIntoReusesOneStringAcrossRecords) {
  Record r = makeRecord({FieldDef::character("NAME", 12), FieldDef::numeric("N", 5, 1)});
  QString out;
  for (const QString& v : {QStringLiteral("Щукина"), QStringLiteral(""), QStringLiteral("Иванов Пётр"), QStringLiteral("A")}) {
    r.setText(0, v);
    r.textInto(0, out);
    EXPECT_EQ(out, v);
    EXPECT_EQ(out, r.text(0));
  }
  QString shared = out;  // an implicitly shared string is not written through
  r.setText(0, u"Другое");
  r.textInto(0, out);
  EXPECT_EQ(out, QStringLiteral("Другое"));
  EXPECT_EQ(shared, QStringLiteral("A"));
  r.setNumber(1, -2.5);
  r.textInto(1, out);
  EXPECT_EQ(out, QStringLiteral("-2.5"));
}

TEST(Record, CalendarChecksOfStoredDates) {
  const struct {
    const char* stored;
    QDate date;
  } cases[] = {{"20230229", QDate()},           {"20240229", QDate(2024, 2, 29)}, {"19000229", QDate()},
               {"20000229", QDate(2000, 2, 29)}, {"20240431", QDate()},           {"20241231", QDate(2024, 12, 31)},
               {"00010101", QDate(1, 1, 1)},     {"2024 101", QDate()}};
  for (const auto& c : cases) {
    Record r = makeRecord({FieldDef::date("D")});
    r.bytes().replace(1, 8, QByteArray(c.stored));
    EXPECT_EQ(r.date(0), c.date) << c.stored;
  }
}

TEST(Record, TrailingBlanksAndZeroPaddingAreTrimmedAtAnyLength) {
  // Every split of a 20-byte field into text and padding, padded with
  // blanks, with zero bytes, and with a mix.
  for (int len = 0; len <= 20; ++len) {
    for (const char* pad : {" ", "\0", " \0"}) {
      QByteArray stored = QByteArray("Ab cДe fgh ijk lmn o").left(len);
      const QByteArray padding = QByteArray(pad, int(strlen(pad) + (pad[0] == '\0')));
      while (stored.size() < 20) stored += padding.at(stored.size() % padding.size());
      Record r = makeRecord({FieldDef::character("T", 20)}, CodePage::Cp1251);
      r.bytes().replace(1, 20, stored);
      QString expected = QString::fromLatin1(QByteArray("Ab cДe fgh ijk lmn o").left(len));
      while (expected.endsWith(u' ')) expected.chop(1);
      QString into;
      r.textInto(0, into);
      EXPECT_EQ(into, r.text(0)) << len;
      EXPECT_EQ(r.text(0).size(), expected.size()) << len << " pad " << int(pad[0]);
    }
  }
}

TEST(Record, TextDecodingAgreesWithTheCodePageForEveryByteAndPosition) {
  // Every byte at every position of a 40-byte field, among Russian letters,
  // so both the fast blocks and the table are checked.
  for (CodePage cp : {CodePage::Cp866, CodePage::Cp1251}) {
    const QByteArray letters = encode(cp, QStringLiteral("АБВабвяЯрс ЁёQz09-№Щщ╬░ПпРр Эюя Жж"));
    for (int b = 1; b < 256; ++b) {
      for (int pos : {0, 3, 7, 8, 15, 16, 33}) {
        QByteArray stored = letters.left(39);
        while (stored.size() < 39) stored += 'x';
        stored[pos] = char(b);
        stored += 'E';
        Record r = makeRecord({FieldDef::character("T", 40)}, cp);
        r.bytes().replace(1, 40, stored);
        QString into;
        r.textInto(0, into);
        ASSERT_EQ(into, decode(cp, stored)) << "byte " << b << " at " << pos;
      }
    }
  }
}

TEST(Record, ShortFieldsAfterOthersTrimOnlyTheirOwnBytes) {
  // A short field read together with the bytes before it must not take
  // those bytes for its own, whether they are blanks or text.
  for (int width = 1; width <= 7; ++width) {
    for (const char* before : {"XXXXXXXXXX", "          "}) {
      for (int used = 0; used <= width; ++used) {
        for (char pad : {' ', '\0'}) {
          Record r = makeRecord({FieldDef::character("LEAD", 10), FieldDef::character("SHORT", width)});
          const QByteArray text = encode(CodePage::Cp866, QStringLiteral("Жa bcdef").left(used));
          const QByteArray stored = text + QByteArray(width - used, pad);
          r.bytes().replace(1, 10, QByteArray(before));
          r.bytes().replace(11, width, stored);
          QString expected = decode(CodePage::Cp866, text);
          while (expected.endsWith(u' ')) expected.chop(1);
          EXPECT_EQ(r.text(1), expected) << width << " " << used << " pad " << int(pad) << " after " << before;
          QString into;
          r.textInto(1, into);
          EXPECT_EQ(into, expected);
        }
      }
    }
  }
}

namespace {

template <class... A>
QByteArray printed(const char* format, A... args) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, format, args...);
  return QByteArray(buf, n);
}

// The date of eight stored bytes as the calendar has it: eight digits naming
// a real day of years 1..9999, otherwise none.
QDate referenceDate(const QByteArray& s) {
  for (char c : s)
    if (c < '0' || c > '9') return {};
  const int y = s.left(4).toInt(), m = s.mid(4, 2).toInt(), d = s.mid(6, 2).toInt();
  if (y < 1 || !QDate::isValid(y, m, d)) return {};
  return QDate(y, m, d);
}

}  // namespace

TEST(Record, StoredDatesAgreeWithTheCalendar) {
  Record r = makeRecord({FieldDef::date("D")});
  const auto check = [&](const QByteArray& s) {
    r.bytes().replace(1, 8, s);
    ASSERT_EQ(r.date(0), referenceDate(s)) << s.toStdString();
  };
  // Month ends and the days after them in every year, leap years and
  // centuries among them.
  for (int y = 0; y <= 9999; ++y) {
    for (int m = 0; m <= 13; ++m) {
      for (int d : {0, 1, 28, 29, 30, 31, 32}) check(printed("%04d%02d%02d", y, m, d));
    }
  }
  // Every day of a few years around the ends of centuries.
  for (int y : {1600, 1899, 1900, 1999, 2000, 2023, 2024, 2100}) {
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= 31; ++d) check(printed("%04d%02d%02d", y, m, d));
  }
  // Any byte at any position of a good date: only digits keep it a date.
  for (int pos = 0; pos < 8; ++pos) {
    for (int b = 0; b < 256; ++b) {
      QByteArray s("20240229");
      s[pos] = char(b);
      check(s);
    }
  }
}

// Every day a date field can hold is written as the calendar prints it, and
// the days outside those years leave the field blank.
TEST(Record, EveryDayIsWrittenAsTheCalendarPrintsIt) {
  Record r = makeRecord({FieldDef::date("D")});
  for (QDate d(1, 1, 1); d <= QDate(9999, 12, 31); d = d.addDays(1)) {
    r.setDate(0, d);
    ASSERT_EQ(field(r, 0), QStringLiteral("%1%2%3")
                               .arg(d.year(), 4, 10, QLatin1Char('0'))
                               .arg(d.month(), 2, 10, QLatin1Char('0'))
                               .arg(d.day(), 2, 10, QLatin1Char('0'))
                               .toLatin1())
        << d.toString(Qt::ISODate).toStdString();
  }
  for (const QDate& outside : {QDate(), QDate(0, 12, 31), QDate(-1, 1, 1), QDate(10000, 1, 1)}) {
    r.setDate(0, QDate(2024, 1, 1));
    r.setDate(0, outside);
    EXPECT_TRUE(r.isNull(0)) << outside.toJulianDay();
  }
}

TEST(Record, NumbersOfEveryShapeReadAsTheirValue) {
  const struct {
    int len, dec;
    const char* stored;
    std::optional<double> number;
    std::optional<qint64> integer;
  } cases[] = {
      {8, 2, "    1.25", 1.25, 1},
      {8, 2, "   -1.25", -1.25, -1},
      {8, 2, "   +1.50", 1.5, 2},
      {8, 2, "    1,50", 1.5, 2},
      {8, 2, "     .50", 0.5, 1},
      {8, 2, "    -.50", -0.5, -1},  // llround: half away from zero
      {8, 2, "      1.", 1, 1},
      {8, 2, "       .", std::nullopt, std::nullopt},
      {8, 2, "       -", std::nullopt, std::nullopt},
      {8, 2, "      +.", std::nullopt, std::nullopt},
      {8, 2, "  1.2.3 ", std::nullopt, std::nullopt},
      {8, 2, "   1.2.3", std::nullopt, std::nullopt},
      {8, 2, "  --1.00", std::nullopt, std::nullopt},
      {8, 2, "   1-2.0", std::nullopt, std::nullopt},
      {8, 2, "  1 2.00", std::nullopt, std::nullopt},
      {8, 2, "   12.5 ", 12.5, 13},
      {8, 0, "00000012", 12, 12},
      {8, 0, "\0\0\0\0\0\0" "12", 12, 12},
      {8, 0, "      1\0", 1, 1},
      {8, 0, "       0", 0, 0},
      {8, 0, "      -0", 0, 0},
      {8, 0, "1       ", 1, 1},
      {8, 0, "     1e2", 100, 100},
      {8, 0, "     0x1", std::nullopt, std::nullopt},
      {1, 0, "7", 7, 7},
      {1, 0, "-", std::nullopt, std::nullopt},
      {1, 0, "A", std::nullopt, std::nullopt},
      {15, 0, "999999999999999", 999999999999999.0, 999999999999999LL},
      {15, 0, "-99999999999999", -99999999999999.0, -99999999999999LL},
      {16, 0, "9007199254740993", 9007199254740992.0, 9007199254740993LL},  // beyond a double's integers
      {17, 0, "12345678901234567", 12345678901234567.0, 12345678901234567LL},
      {17, 2, "123456789012345.6", 123456789012345.6, 123456789012346LL},
      {17, 2, "  123456789012.34", 123456789012.34, 123456789012LL},
      {17, 2, " -123456789012.34", -123456789012.34, -123456789012LL},
      {19, 0, "1234567890123456789", 1234567890123456789.0, qint64(1234567890123456789.0)},
      {19, 0, "-999999999999999999", -999999999999999999.0, -999999999999999999LL},
      {20, 0, "00000000000000000042", 42, 42},
      {20, 0, "99999999999999999999", 1e20, std::nullopt},
  };
  // After a short field, and after a wide one (the 16 bytes that end a
  // field lie inside the record), with a sign or a digit before the field.
  for (const auto& c : cases) for (int lead : {3, 16}) for (char before : {' ', '-', '7'}) {
    Record r = makeRecord({FieldDef::character("LEAD", lead), FieldDef::numeric("N", c.len, c.dec)});
    r.bytes().replace(1, lead, QByteArray(lead, before));
    r.bytes().replace(1 + lead, c.len, QByteArray(c.stored, c.len));
    const std::string what = QByteArray(c.stored, c.len).toStdString() + " after " + std::to_string(lead) + " " + before;
    if (c.number && !c.number.value()) {
      ASSERT_TRUE(r.number(1).has_value()) << what;
      EXPECT_EQ(*r.number(1), 0.0) << what;
    } else {
      EXPECT_EQ(r.number(1), c.number) << what;
    }
    EXPECT_EQ(r.integer(1), c.integer) << what;
    EXPECT_EQ(r.isNull(1), !c.number.has_value()) << what;
  }
}

TEST(Record, NumbersOfMoneyFieldsAreTheNearestDouble) {
  // Every amount of cents up to a million, as a field of 12 with two
  // decimals holds it, reads as the double nearest to it.
  for (int lead : {0, 8}) {
    FieldList fields;
    if (lead) fields.push_back(FieldDef::character("LEAD", lead));
    fields.push_back(FieldDef::numeric("SUMMA", 12, 2));
    Record r = makeRecord(fields);
    const int at = lead ? 1 : 0;
    for (qint64 cents = -100000; cents <= 100000000; cents += 997) {
      const QByteArray text = printed("%12.2f", double(cents) / 100);
      r.bytes().replace(1 + lead, 12, text);
      ASSERT_EQ(r.number(at), text.trimmed().toDouble()) << text.toStdString();
    }
  }
}

TEST(Record, ShortTextsDecodeAtEveryWidthAndPlace) {
  // Texts of every length in fields of every width, first in the record
  // (nothing before them to read) and after another field whose bytes are
  // plain letters or a character the table decodes; the texts themselves
  // with and without such characters.
  const QString sample = QStringLiteral("Жa░Ёя╬zПр ъЪ Ю1-№ ёАЯ");
  for (int width = 1; width <= 20; ++width) {
    for (int lead : {0, 1, 5, 9}) {
      for (char leadByte : {'x', '\x86', '\xB0'}) {  // x, Ж, ░
        for (int used = 0; used <= width; ++used) {
          for (int shift : {0, 1, 2, 6, 7}) {
            FieldList fields;
            if (lead) fields.push_back(FieldDef::character("LEAD", lead));
            fields.push_back(FieldDef::character("T", width));
            Record r = makeRecord(fields);
            const int t = lead ? 1 : 0;
            r.setText(t, sample.mid(shift, used));
            if (lead) r.bytes().replace(1, lead, QByteArray(lead, leadByte));
            QString expected = sample.mid(shift, used);
            while (expected.endsWith(u' ')) expected.chop(1);
            QString into(QStringLiteral("previous"));
            r.textInto(t, into);
            ASSERT_EQ(into, expected) << width << " " << lead << " " << int(leadByte) << " " << used << " " << shift;
            EXPECT_EQ(r.text(t), expected);
          }
        }
      }
    }
  }
}

namespace {

// The text of stored bytes as the code page's table reads them, byte by
// byte, without its trailing blanks and zero bytes.
QString referenceText(CodePage cp, QByteArray stored) {
  while (!stored.isEmpty() && (stored.back() == ' ' || stored.back() == '\0')) stored.chop(1);
  QString out;
  for (char b : stored) out += QChar(decodeTable(cp)[uchar(b)]);
  return out;
}

}  // namespace

TEST(Record, TextsReadOnlyTheirOwnBytesWhateverFollowsThem) {
  // Fields of every width a card has and around the 16-byte blocks, each
  // text with letters and characters the table decodes, followed by a field
  // whose bytes are blanks, letters, zero bytes or such characters (never to
  // be taken for the text's), or by nothing (the record's end).
  const QByteArray pool("\x80\xA0\xE0\xEF\xC0\xFF" "Ab 1-\xB0\xF0\xA8\xB8\x98\xDF\x8F" "z.\x01", 22);
  const int widths[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 20, 31, 32, 33, 40, 47, 48, 49, 63, 64, 65, 70, 150};
  for (CodePage cp : {CodePage::Cp866, CodePage::Cp1251}) {
    for (int width : widths) {
      for (char tail : {' ', 'X', '\0', '\xB0', '\xF0', '\x80'}) {
        for (bool last : {false, true}) {
          FieldList fields{FieldDef::character("LEAD", 3), FieldDef::character("T", width)};
          if (!last) fields.push_back(FieldDef::character("TAIL", 64));
          Record r = makeRecord(fields, cp);
          if (!last) r.bytes().replace(r.fields()[2].offset, 64, QByteArray(64, tail));
          for (int used : {0, 1, width / 2, width - 1, width}) {
            for (char pad : {' ', '\0'}) {
              QByteArray stored;
              for (int i = 0; i < used; ++i) stored += pool.at((i * 7 + width) % pool.size());
              stored += QByteArray(width - used, pad);
              r.bytes().replace(r.fields()[1].offset, width, stored);
              const QString expected = referenceText(cp, stored);
              QString into(QStringLiteral("previous text"));
              r.textInto(1, into);
              ASSERT_EQ(into, expected) << int(cp) << " width " << width << " used " << used << " tail " << int(tail)
                                        << (last ? " last" : "");
              EXPECT_EQ(into.constData()[into.size()], QChar(0));  // terminated like any QString
              EXPECT_EQ(r.text(1), expected);
            }
          }
        }
      }
    }
  }
}

TEST(Record, EveryByteAtEveryPlaceOfAWideFieldInsideTheRecord) {
  // A 64-byte field with another after it: each byte value at places in
  // each 16-byte block, with letters around it.
  for (CodePage cp : {CodePage::Cp866, CodePage::Cp1251}) {
    Record r = makeRecord({FieldDef::character("T", 64), FieldDef::character("TAIL", 16)}, cp);
    const QByteArray letters = encode(cp, QStringLiteral("Пётр Жуков ул Садовая дом 12 кв 3 Яя Ээ ABCxyz 0123456789 абвгдежз"));
    for (int b = 1; b < 256; ++b) {
      for (int pos : {0, 5, 15, 16, 30, 32, 47, 48, 62, 63}) {
        QByteArray stored = letters.left(64);
        stored[pos] = char(b);
        r.bytes().replace(1, 64, stored);
        QString into;
        r.textInto(0, into);
        ASSERT_EQ(into, referenceText(cp, stored)) << int(cp) << " byte " << b << " at " << pos;
      }
    }
  }
}

TEST(Record, TextIntoWritesOnlyIntoStorageOfItsOwn) {
  Record r = makeRecord({FieldDef::character("NAME", 20), FieldDef::character("TAIL", 20)});
  r.setText(0, u"Сидоренко Мария");
  const QString expected = QStringLiteral("Сидоренко Мария");

  QString null;
  r.textInto(0, null);
  EXPECT_EQ(null, expected);

  // A string over someone else's characters: read from, never written to.
  const char16_t raw[] = u"raw characters of another owner";
  QString over = QString::fromRawData(reinterpret_cast<const QChar*>(raw), 31);
  r.textInto(0, over);
  EXPECT_EQ(over, expected);
  EXPECT_EQ(QStringView(raw, 31), u"raw characters of another owner");

  // Shared with a copy: the copy keeps its text.
  QString out = QStringLiteral("short");
  const QString copy = out;
  r.textInto(0, out);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(copy, QStringLiteral("short"));

  // Its characters start after free room (a removed head): no write before
  // them or past the storage.
  QString headless(QStringLiteral("0123456789abcdefghij"));
  headless.remove(0, 15);
  r.textInto(0, headless);
  EXPECT_EQ(headless, expected);
  headless.append(u'!');
  EXPECT_EQ(headless, expected + u'!');
}

// Whole numbers of fields up to eight bytes wide are read from one word;
// whatever the bytes, they read as the general reader reads them: each
// shape of blanks, signs, digits, points and other bytes, in a field that
// starts early in the record (the word would begin before it) and one
// after a wide field.
TEST(Record, NarrowWholeNumbersReadAsTheGeneralReaderReadsThem) {
  const char alphabet[] = {' ', '-', '+', '0', '7', '9', '.', '\0', 'x'};
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int width = 1; width <= 8; ++width) {
    for (int lead : {2, 9}) {
      Record r = makeRecord({FieldDef::character("LEAD", lead), FieldDef::numeric("N", width, 0)});
      r.bytes().replace(1, lead, QByteArray(lead, '5'));
      const int shapes = width <= 4 ? int(std::pow(9, width)) : 30000;
      for (int i = 0; i < shapes; ++i) {
        QByteArray stored(width, ' ');
        for (int k = 0, code = i; k < width; ++k, code /= 9)
          stored[k] = alphabet[width <= 4 ? code % 9 : next() % 9];
        r.bytes().replace(1 + lead, width, stored);
        const std::optional<double> n = r.number(1);
        const std::optional<qint64> expected = n ? std::optional<qint64>(std::llround(*n)) : std::nullopt;
        ASSERT_EQ(r.integer(1), expected) << "[" << stored.toStdString() << "] after " << lead;
      }
    }
  }
}

// Every character, at each place of a text written into a field, is
// stored as the code page encodes it (letters eight at a time, the rest
// through the table), with the characters around it stored as theirs.
TEST(Record, EveryCharacterIsStoredAsTheCodePageEncodesIt) {
  const QString around = QStringLiteral("Жанна Юрьевна Ab");
  for (CodePage cp : {CodePage::Cp866, CodePage::Cp1251}) {
    Record r = makeRecord({FieldDef::character("T", 20)}, cp);
    for (int c = 0; c < 0x10000; ++c) {
      for (int pos : {0, 5, 7, 8, 13, 15}) {
        QString text = around;
        text[pos] = QChar(char16_t(c));
        ASSERT_TRUE(r.setText(0, text));
        ASSERT_EQ(field(r, 0), encode(cp, text) + QByteArray(4, ' ')) << int(cp) << " U+" << std::hex << c << " at " << pos;
      }
    }
  }
}

// Texts of every length up to a dozen characters (stored four or eight at
// a time, overlapping, or one by one), cut to a narrower field or padded
// in a wider one, with each character of the code page's neighbourhood at
// each place: the bytes are those the code page gives, then blanks.
TEST(Record, TextsOfEveryLengthAreStoredAsTheCodePageEncodesThem) {
  std::vector<char16_t> chars;
  for (int c = 0; c < 0x480; ++c) chars.push_back(char16_t(c));
  for (char16_t c : {u'\u2116', u'\u2500', u'\u00A0', u'\uFFFF'}) chars.push_back(c);
  const QString letters = QStringLiteral("Жанна Ab юрьевна");
  for (CodePage cp : {CodePage::Cp866, CodePage::Cp1251}) {
    for (int width : {5, 14}) {
      Record r = makeRecord({FieldDef::character("T", width)}, cp);
      for (int len = 1; len <= 12; ++len) {
        for (int pos = 0; pos < len; ++pos) {
          for (char16_t c : chars) {
            QString text = letters.left(len);
            text[pos] = QChar(c);
            ASSERT_TRUE(r.setText(0, text));
            const QByteArray stored = encode(cp, text.left(width));
            ASSERT_EQ(field(r, 0), stored + QByteArray(width - stored.size(), ' '))
                << int(cp) << " width " << width << " length " << len << " U+" << std::hex << int(c) << " at " << pos;
          }
        }
      }
    }
  }
}
