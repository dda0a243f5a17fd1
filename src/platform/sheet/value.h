// Value: what a cell holds or a formula yields, with spreadsheet semantics.
//
// A value is empty (a blank cell), a number, a text, a boolean or an error
// (#DIV/0!, #VALUE! ...). Dates are numbers: days since 30.12.1899, as the
// spreadsheet programs count them, so that date arithmetic and comparisons
// in formulas work on them directly.
//
// text() is the cell's text as the program reads it back: whole numbers
// without a decimal point, other numbers with up to 15 significant digits
// and a point as the decimal separator, "TRUE"/"FALSE", the error's name.
#pragma once

#include <QDate>
#include <QString>
#include <optional>

namespace sheet {

enum class ErrorCode { Null, Div0, Value, Ref, Name, Num, NA };

// "#DIV/0!" and the like.
QString errorName(ErrorCode code);

class Value {
 public:
  enum class Kind { Empty, Number, Text, Boolean, Error };

  Value() = default;
  static Value number(double v);
  static Value text(QString v);
  static Value boolean(bool v);
  static Value error(ErrorCode code);
  static Value date(const QDate& d);

  Kind kind() const { return kind_; }
  bool isEmpty() const { return kind_ == Kind::Empty; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isText() const { return kind_ == Kind::Text; }
  bool isBoolean() const { return kind_ == Kind::Boolean; }
  bool isError() const { return kind_ == Kind::Error; }

  double asNumber() const { return number_; }
  const QString& asText() const { return text_; }
  bool asBoolean() const { return number_ != 0; }
  ErrorCode asError() const { return error_; }

  // The cell's text (see the header comment).
  QString text() const;

  bool operator==(const Value& o) const;

 private:
  Kind kind_ = Kind::Empty;
  double number_ = 0;
  ErrorCode error_ = ErrorCode::Value;
  QString text_;
};

// Text of a number as a cell shows it in the general format.
QString numberText(double v);

// A text that reads wholly as a number (blanks around allowed, a point or a
// comma as the decimal separator, an exponent); nullopt otherwise.
std::optional<double> parseNumber(const QString& text);

// Date <-> serial day number.
double dateSerial(const QDate& d);
QDate serialDate(double serial);

}  // namespace sheet
