// Formula: a parsed spreadsheet formula and its evaluation.
//
// The language is the usual spreadsheet one: numbers, "texts" (a doubled
// quote inside), TRUE and FALSE, error literals (#N/A ...), cell references
// (A1, $B$2), ranges (A1:C4) as function arguments, functions by name
// (case does not matter), and the operators, from the loosest to the
// tightest binding:
//     = <> < > <= >=      comparison (texts compared without regard to case)
//     &                   joining texts
//     + -                 addition
//     * /                 multiplication
//     ^                   power (left to right: 2^3^2 is 64)
//     - +                 sign (before the power: -2^2 is 4)
//     %                   per cent (postfix)
// The functions are those the report rules and layouts use (formula_eval.cpp
// lists them): IF, AND, OR, NOT, SUM, MIN, MAX, AVERAGE, COUNT, ROUND, INT,
// MOD, LEN, LEFT, MID, UPPER, TRIM, VALUE, DATE, YEAR ... Texts are Unicode:
// LEN, LEFT, UPPER and the comparisons work on Cyrillic letters.
//
// Placeholders. A rule formula names fields of the current record in square
// brackets, [N4]. They are part of the syntax, not pasted text: bind()
// replaces each by the field's typed value (a number stays a number, a text
// stays one text value, whatever characters it holds), so a field can never
// change what the formula does, and a value holding "[N4]" is just text.
// Inside a quoted text, "[STAC_DIAG]" puts the field's text into the quotes.
//
// Failures. A text that is not a formula raises FormulaError, whose message
// names the formula, the place the caller gives (a cell, a rule row) and the
// reason with its position; an unknown function or name is such an error
// too, never a silent zero. Evaluation itself never throws: errors of the
// computation are error values (#DIV/0!, #VALUE! ...), as in a spreadsheet.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/sheet/cellref.h"
#include "platform/sheet/value.h"

namespace sheet {

class FormulaError : public std::runtime_error {
 public:
  explicit FormulaError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// What a formula reads: the cells of its sheet.
class CellSource {
 public:
  virtual ~CellSource() = default;
  virtual Value cell(int row, int col) const = 0;
};

// The value of a placeholder: the typed value used outside quotes and the
// text used inside a quoted text.
struct FieldValue {
  Value value;
  QString text;
};
// nullopt: the record has no such field.
using FieldLookup = std::function<std::optional<FieldValue>(const QString& name)>;

struct FormulaNode;

class Formula {
 public:
  Formula();
  // Parses text; one leading "=" is allowed. where (for example
  // "ячейка A1, правило 12 таблицы zapoln.dbf") goes into the error message.
  static Formula parse(const QString& text, const QString& where = QString());

  // Placeholder names (as written, trimmed) in the order of first use.
  QStringList placeholders() const;
  bool hasPlaceholders() const;
  // A copy whose placeholders are the lookup's values. A field the lookup
  // does not know raises FormulaError naming the field and where.
  Formula bind(const FieldLookup& lookup, const QString& where = QString()) const;

  // The value; a result that is an empty cell reads as 0, an unbound
  // placeholder as #NAME?.
  Value evaluate(const CellSource& cells) const;

  // The formula as text without "=". For a parsed formula its source; for a
  // bound one the source with each placeholder written as its constant.
  QString text() const;
  // Ranges the formula reads (a single reference is a one-cell range).
  std::vector<Range> references() const;

 private:
  explicit Formula(std::shared_ptr<const FormulaNode> root, QString text);
  std::shared_ptr<const FormulaNode> root_;
  QString text_;
};

// The typed value of a record's field for bind(): numbers, dates (as day
// numbers), booleans; a text reads as a number when it is one, otherwise it
// stays a text. text is what goes into quotes.
FieldValue fieldValueOf(const QVariant& value, const QString& text);

}  // namespace sheet
