// RuleCells: the fill rules of the statistical forms evaluated in the two
// scratch cells of a sheet.
//
// A rule row carries a condition and an increment written as formulas over
// the fields of the current record ("[N4]>0", "[N3]+[N4]"). The condition is
// put into the condition cell (row 1, column 1) and holds when the cell reads
// "TRUE"; the increment is put into the increment cell (row 1, column 2) and
// its number, truncated towards zero, is what the record adds. An empty
// condition always holds ("1=1"); an empty increment is 1. The scratch cells
// keep the last formulas, with the record's values in place of the
// placeholders, as the sheet shows them.
//
// The fields reach the formulas as typed values (formula.h), never as
// formula text. Parsed rules are kept by their text, so a rule is parsed
// once however many records it sees.
//
// Failures raise FormulaError naming the formula, the cell and the rule row
// the caller names: a rule that does not parse, a placeholder of a field the
// record lacks, an increment that is not a number (an error value or text).
#pragma once

#include <QHash>
#include <QString>

#include "platform/sheet/formula.h"

namespace sheet {

class Sheet;

class RuleCells {
 public:
  explicit RuleCells(Sheet& sheet, CellRef conditionCell = {1, 1}, CellRef incrementCell = {1, 2});
  // rule names the rule row in messages, e.g. "правило 12 таблицы zapoln.dbf".
  bool condition(const QString& text, const QString& rule, const FieldLookup& fields);
  qint64 increment(const QString& text, const QString& rule, const FieldLookup& fields);

 private:
  Formula parsed(const QString& text, CellRef cell, const QString& rule);
  Sheet& sheet_;
  CellRef conditionCell_, incrementCell_;
  QHash<QString, Formula> cache_;
};

}  // namespace sheet
