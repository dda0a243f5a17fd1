/*
 * Evaluates one rule row's condition and increment by writing each bound formula into its scratch
 * cell and reading the sheet's result back. parsed() keeps each parsed formula in cache_ keyed by
 * its text, so a repeated rule only needs bind() per record. Because the key is the text alone, a
 * parse error for a text names the place of the first call that met it, and a text that failed to
 * parse is tried again each time, since nothing is cached for it.
 */
#include "rulecells.h"

#include <cmath>

#include "sheet.h"

namespace sheet {

RuleCells::RuleCells(Sheet& sheet, CellRef conditionCell, CellRef incrementCell)
    : sheet_(sheet), conditionCell_(conditionCell), incrementCell_(incrementCell) {}

namespace {
QString place(CellRef cell, const QString& rule) { return cellPlace(cell.row, cell.col, rule); }
}  // namespace

Formula RuleCells::parsed(const QString& text, CellRef cell, const QString& rule) {
  auto it = cache_.constFind(text);
  if (it != cache_.constEnd()) return *it;
  Formula f = Formula::parse(text, place(cell, rule));
  cache_.insert(text, f);
  return f;
}

bool RuleCells::condition(const QString& text, const QString& rule, const FieldLookup& fields) {
  // Blank or all-space text becomes 1=1, which holds for every record.
  const QString t = text.trimmed().isEmpty() ? QStringLiteral("1=1") : text.trimmed();
  const Formula f = parsed(t, conditionCell_, rule).bind(fields, place(conditionCell_, rule));
  sheet_.setFormula(conditionCell_.row, conditionCell_.col, f);
  // The forms upper-case only Cyrillic letters before this test, so the text
  // must read "TRUE" as it stands.
  return sheet_.text(conditionCell_.row, conditionCell_.col) == QLatin1String("TRUE");
}

qint64 RuleCells::increment(const QString& text, const QString& rule, const FieldLookup& fields) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return 1;
  const Formula f = parsed(t, incrementCell_, rule).bind(fields, place(incrementCell_, rule));
  sheet_.setFormula(incrementCell_.row, incrementCell_.col, f);
  const Value v = sheet_.value(incrementCell_.row, incrementCell_.col);
  std::optional<double> n;
  if (v.isNumber())
    n = v.asNumber();
  else if (v.isText())
    n = parseNumber(v.asText());
  // Only a number, or a text that parseNumber reads, is accepted; a magnitude above 9e15 also
  // throws, so the truncated value fits qint64.
  if (!n || std::fabs(*n) > 9e15)
    throw FormulaError(QStringLiteral("Приращение «%1» (%2) дало «%3» вместо числа. Исправьте формулу.")
                           .arg(t, place(incrementCell_, rule), v.text()));
  // Truncation goes towards zero: 2.9 adds 2, -2.9 adds -2.
  return qint64(std::trunc(*n));
}

}  // namespace sheet
