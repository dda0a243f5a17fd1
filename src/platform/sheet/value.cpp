/*
 * Builds and reads sheet values. The static factories set the kind and the one payload field that
 * kind uses, and text() renders any value back as a cell shows it. Free helpers format and parse
 * numbers and convert dates to serial day numbers and back. Booleans keep 1 or 0 in the number
 * field, so equality within their kind compares numerically. number() turns non-finite input into
 * a #NUM! error and turns negative zero into zero.
 */
#include "value.h"

#include <cmath>
#include <cstdio>

namespace sheet {

namespace {
// Serial 0 is this day, so dateSerial of 1900-01-01 is 2.
const QDate kEpoch(1899, 12, 30);
}

QString errorName(ErrorCode code) {
  switch (code) {
    case ErrorCode::Null:
      return QStringLiteral("#NULL!");
    case ErrorCode::Div0:
      return QStringLiteral("#DIV/0!");
    case ErrorCode::Value:
      return QStringLiteral("#VALUE!");
    case ErrorCode::Ref:
      return QStringLiteral("#REF!");
    case ErrorCode::Name:
      return QStringLiteral("#NAME?");
    case ErrorCode::Num:
      return QStringLiteral("#NUM!");
    case ErrorCode::NA:
      return QStringLiteral("#N/A");
  }
  // Reached only by a code value outside the enum.
  return QStringLiteral("#VALUE!");
}

Value Value::number(double v) {
  // Infinity or NaN never becomes a number value; it becomes #NUM! instead.
  if (!std::isfinite(v)) return error(ErrorCode::Num);
  Value r;
  r.kind_ = Kind::Number;
  r.number_ = v == 0 ? 0.0 : v;  // no "-0"
  return r;
}

Value Value::text(QString v) {
  Value r;
  r.kind_ = Kind::Text;
  r.text_ = std::move(v);
  return r;
}

Value Value::boolean(bool v) {
  Value r;
  r.kind_ = Kind::Boolean;
  r.number_ = v ? 1 : 0;
  return r;
}

Value Value::error(ErrorCode code) {
  Value r;
  r.kind_ = Kind::Error;
  r.error_ = code;
  return r;
}

// An invalid date gives an empty value, not an error.
Value Value::date(const QDate& d) { return d.isValid() ? number(dateSerial(d)) : Value(); }

QString Value::text() const {
  switch (kind_) {
    case Kind::Empty:
      return QString();
    case Kind::Number:
      return numberText(number_);
    case Kind::Text:
      return text_;
    case Kind::Boolean:
      return number_ != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case Kind::Error:
      return errorName(error_);
  }
  return QString();
}

bool Value::operator==(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Empty:
      return true;
    case Kind::Number:
    case Kind::Boolean:
      return number_ == o.number_;
    case Kind::Text:
      return text_ == o.text_;
    case Kind::Error:
      return error_ == o.error_;
  }
  return false;
}

QString numberText(double v) {
  // Whole numbers below 1e15 in magnitude print as integers, e.g. 42.0 gives "42". Others get 15
  // significant digits with trailing zeros dropped, e.g. 0.1+0.2 gives "0.3".
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return QString::number(static_cast<qint64>(v));
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return QString::fromLatin1(buf);
}

std::optional<double> parseNumber(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  // Only the characters of a plain number: no hex, no "inf", no "nan".
  for (QChar c : t) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || u == '.' || u == ',' || u == '+' || u == '-' || u == 'e' || u == 'E'))
      return std::nullopt;
  }
  QString s = t;
  if (s.count(QLatin1Char(',')) == 1 && !s.contains(QLatin1Char('.')))
    s.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double v = s.toDouble(&ok);
  // Text that passed the character filter but is no number, such as "1-2" or "e5", gives nullopt
  // here, as does a non-finite result.
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

double dateSerial(const QDate& d) { return static_cast<double>(kEpoch.daysTo(d)); }

// Fractional serials floor to their day: 2.75 gives 1900-01-01, and -0.5 gives 1899-12-29.
QDate serialDate(double serial) { return kEpoch.addDays(static_cast<qint64>(std::floor(serial))); }

}  // namespace sheet
