// The text of a number as a numeric field holds it: the one way the program
// turns a number field's value into text (lists, messages, files it writes,
// query texts), so that a card number is "800000000" everywhere and never
// "8e+08" or "800000000.0".
//
// A field with d decimals stores its value right-aligned with exactly d
// places; numberText gives those bytes without their blanks:
//   whole numbers: their digits, no exponent, no point ("999999999", "-5");
//   decimals > 0: exactly that many places ("12.50" for N(10,2), rounded as
//     the field rounds it);
//   a value that rounds to zero keeps no sign ("0", "0.00").
// The width of a field only decides whether a value fits (Record::setNumber
// refuses one that does not); the text never carries padding.
//
// decimals < 0 is for a number whose field is not known (an expression of a
// query, a value bound to a text column): whole numbers as above, others
// with the places they need up to 15 significant digits, again never with an
// exponent ("0.3" for 0.1 + 0.2, "0.0000001").
//
// valueText takes a value as the dataset layer holds it: null (or invalid)
// gives "", a number numberText, anything else QVariant's own text.
#pragma once

#include <QString>
#include <QVariant>

#include <cstddef>

namespace dbf {

QString numberText(double value, int decimals = -1);
QString valueText(const QVariant& value, int decimals = -1);

// numberText into buf (for the record codec): the length written, or 0 when
// the value is not finite or needs more than cap bytes. decimals >= 0.
int formatNumber(double value, int decimals, char* buf, size_t cap);

}  // namespace dbf
