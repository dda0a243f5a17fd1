// Field conversions, display formats and text entry.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/dataset/memtable.h"

using namespace ds;

namespace {

// Builds a one-row table with one field of each kind the tests read: an integer, a float of width
// 12 with 2 decimals, a date, a five-character string and a boolean. The appended row starts with
// every field null, as NullReadsAsZeroAndEmpty checks.
std::unique_ptr<MemTable> oneRow() {
  auto t = std::make_unique<MemTable>("T");
  t->AddFieldDef("N", FieldType::Integer);
  t->AddFieldDef("F", FieldType::Float, 12, 2);
  t->AddFieldDef("D", FieldType::Date);
  t->AddFieldDef("S", FieldType::String, 5);
  t->AddFieldDef("L", FieldType::Boolean);
  t->Open();
  t->Append();
  return t;
}

}  // namespace

TEST(FieldConvert, TextEntryByType) {
  auto t = oneRow();
  Field* n = t->FieldByName("N");
  Field* f = t->FieldByName("F");
  Field* d = t->FieldByName("D");
  Field* s = t->FieldByName("S");
  Field* l = t->FieldByName("L");
  // Blanks around the digits are accepted. "1x" must throw EConvertError and keep the earlier 12.
  // Empty text makes the field null rather than zero.
  n->SetText(" 12 ");
  EXPECT_EQ(n->AsInteger(), 12);
  EXPECT_THROW(n->SetText("1x"), EConvertError);
  EXPECT_EQ(n->AsInteger(), 12) << "a refused text changes nothing";
  n->SetText("");
  EXPECT_TRUE(n->IsNull());
  // A comma is taken as the decimal separator, so "3,5" reads as 3.5.
  f->SetText("3,5");
  EXPECT_DOUBLE_EQ(f->AsFloat(), 3.5);
  d->SetText("15.06.2000");
  EXPECT_EQ(d->AsDate(), QDate(2000, 6, 15));
  EXPECT_EQ(d->AsString(), "15.06.2000");
  d->SetText("  .  .    ");
  EXPECT_TRUE(d->IsNull()) << "the empty picture of a date mask is an empty date";
  // February 31 is refused rather than rolled over into March.
  EXPECT_THROW(d->SetText("31.02.2000"), EConvertError);
  s->SetText("1234567");
  EXPECT_EQ(s->AsString(), "12345") << "text is cut to the width";
  // "T" is accepted as true, and the boolean reads back as the word "True".
  l->SetText("T");
  EXPECT_TRUE(l->AsBoolean());
  EXPECT_EQ(l->AsString(), "True");
}

// A number's text is the general formatter's (15 significant digits, the
// exponent beyond them), whole numbers included: the card's identity and
// every text of a case number are built from it.
TEST(FieldConvert, NumberTextIsTheFormattersForWholeNumbersToo) {
  // The cases cover zero and negative zero, and whole numbers on either side of 1e15, where 15
  // significant digits stop covering them. They also cover fractions, a huge value, NaN and both
  // infinities.
  const double cases[] = {0.0,   -0.0,  1.0,   -7.0,   100000.0, 1e6,     1234567.0,        123456789012.0,
                          1e14,  -1e14, 999999999999999.0,        1e15,    -1e15,           1e16,
                          2.5,   -0.5,  1e-5,  123456.75, 1e300, std::nan(""), INFINITY, -INFINITY};
  for (double d : cases) {
    QString general = QString::number(d, 'g', 15);
    EXPECT_EQ(ds::valueAsString(d, FieldType::Integer, 0), general) << d;
    EXPECT_EQ(ds::valueAsString(d, FieldType::String, 0), general) << d;
    // For a Float field with two decimals, fixed notation replaces the general form whenever that
    // form has an exponent. So 1e16 is expected as "10000000000000000.00" and 1e-5 as "0.00",
    // while 2.5 stays "2.5".
    if (general.contains('e')) general = QString::number(d, 'f', 2);
    EXPECT_EQ(ds::valueAsString(d, FieldType::Float, 2), general) << d;
  }
}

TEST(FieldConvert, NullReadsAsZeroAndEmpty) {
  auto t = oneRow();
  for (const char* name : {"N", "F", "D", "S", "L"}) {
    Field* x = t->FieldByName(name);
    EXPECT_TRUE(x->IsNull()) << name;
    EXPECT_EQ(x->AsString(), "") << name;
  }
  // A null integer reads as 0, and a null date as an invalid QDate.
  EXPECT_EQ(t->FieldByName("N")->AsInteger(), 0);
  EXPECT_FALSE(t->FieldByName("D")->AsDate().isValid());
}

TEST(FieldText, DisplayFormatAndGetSetTextHandlers) {
  auto t = oneRow();
  Field* d = t->FieldByName("D");
  Field* f = t->FieldByName("F");
  Field* n = t->FieldByName("N");
  // The pattern uses mm for the month, so 1 December 2018 shows as "01.12.2018".
  d->DisplayFormat = "dd.mm.yyyy";
  d->SetAsDate(QDate(2018, 12, 1));
  EXPECT_EQ(d->DisplayText(), "01.12.2018");
  // Display formats put a comma before decimals and a no-break space between thousands. "0.##"
  // drops a trailing zero, and "0" rounds -0.2 to "0" with no minus sign.
  f->DisplayFormat = "0.00";
  f->SetAsFloat(150);
  EXPECT_EQ(f->DisplayText(), "150,00");
  EXPECT_EQ(formatFloat("#,##0.00", 1234567.891), QString("1\u00a0234\u00a0567,89"));
  EXPECT_EQ(formatFloat("0.##", 2.5), "2,5");
  EXPECT_EQ(formatFloat("0", -0.2), "0");

  // The get-text handler decides both texts. For display it maps 1 to one word and anything else
  // to a placeholder. For editing it gives empty text, so Text() is "" while the value is 1.
  n->OnGetText = [](Field& fld, QString& text, bool display) {
    if (display)
      text = fld.AsInteger() == 1 ? "легкая" : "-нет данных-";
    else
      text.clear();
  };
  // The set-text handler ignores blank input and keeps the old value. Any number outside 1..3,
  // including unparsable text (toInt gives 0), calls Abort, so SetText throws EAbort and the field
  // is unchanged.
  n->OnSetText = [](Field& fld, const QString& text) {
    QString v = text.trimmed();
    if (v.isEmpty()) return;
    if (v.toInt() < 1 || v.toInt() > 3) Abort();
    fld.SetAsInteger(v.toInt());
  };
  n->SetAsInteger(1);
  EXPECT_EQ(n->DisplayText(), "легкая");
  EXPECT_EQ(n->Text(), "");
  n->SetText("");
  EXPECT_EQ(n->AsInteger(), 1);
  EXPECT_THROW(n->SetText("4"), EAbort);
  EXPECT_EQ(n->AsInteger(), 1);
}
