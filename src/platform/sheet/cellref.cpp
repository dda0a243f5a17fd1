/*
 * Converts row and column numbers to A1 names and back; columns are a base-26 count whose digits
 * run 1 to 26, and parsing checks the result against kMaxCols and kMaxRows.
 */
#include "cellref.h"

#include <algorithm>

namespace sheet {

Range Range::span(int rowA, int colA, int rowB, int colB) {
  return {std::min(rowA, rowB), std::min(colA, colB), std::max(rowA, rowB), std::max(colA, colB)};
}

QString columnName(int col) {
  QString s;
  while (col > 0) {
    // Subtracting 1 first maps the digits onto 0..25: 28 gives 'B', then col 1 gives 'A', so "AB";
    // zero or less gives an empty string.
    const int d = (col - 1) % 26;
    s.prepend(QChar('A' + d));
    col = (col - 1) / 26;
  }
  return s;
}

QString cellName(int row, int col) { return columnName(col) + QString::number(row); }

QString rangeName(const Range& r) {
  if (r.row1 == r.row2 && r.col1 == r.col2) return cellName(r.row1, r.col1);
  return cellName(r.row1, r.col1) + QLatin1Char(':') + cellName(r.row2, r.col2);
}

QString cellPlace(int row, int col, const QString& rule) {
  QString where = QStringLiteral("ячейка %1").arg(cellName(row, col));
  if (!rule.isEmpty()) where += QStringLiteral(", ") + rule;
  return where;
}

std::optional<CellRef> parseCellName(QStringView t) {
  qsizetype i = 0;
  if (i < t.size() && t[i] == QLatin1Char('$')) ++i;
  int col = 0, letters = 0;
  while (i < t.size()) {
    const char16_t u = t[i].unicode();
    int d;
    if (u >= 'A' && u <= 'Z')
      d = u - 'A';
    else if (u >= 'a' && u <= 'z')
      d = u - 'a';
    else
      break;
    // Three letters reach at most 18278 (ZZZ); the kMaxCols check below then stops at 16384 (XFD).
    if (++letters > 3) return std::nullopt;
    col = col * 26 + d + 1;
    ++i;
  }
  if (letters == 0 || col > kMaxCols) return std::nullopt;
  if (i < t.size() && t[i] == QLatin1Char('$')) ++i;
  qint64 row = 0;
  int digits = 0;
  while (i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9')) {
    // Seven digits cover kMaxRows and keep the row value from overflowing.
    if (++digits > 7) return std::nullopt;
    row = row * 10 + (t[i].unicode() - '0');
    ++i;
  }
  if (digits == 0 || i != t.size() || row < 1 || row > kMaxRows) return std::nullopt;
  return CellRef{int(row), col};
}

}  // namespace sheet
