// Cell addresses: rows and columns counted from 1, as the forms count them;
// names in the A1 style ("A1", "$B$2", "AA10").
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace sheet {

inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxCols = 16384;

struct CellRef {
  int row = 0;
  int col = 0;
  bool operator==(const CellRef&) const = default;
};

// A rectangle of cells, first <= last on both axes.
struct Range {
  int row1 = 1, col1 = 1, row2 = 1, col2 = 1;
  static Range cell(int row, int col) { return {row, col, row, col}; }
  // Either corner first; the result is normalised.
  static Range span(int rowA, int colA, int rowB, int colB);
  bool contains(int row, int col) const { return row >= row1 && row <= row2 && col >= col1 && col <= col2; }
  bool intersects(const Range& o) const {
    return row1 <= o.row2 && o.row1 <= row2 && col1 <= o.col2 && o.col1 <= col2;
  }
  int rows() const { return row2 - row1 + 1; }
  int cols() const { return col2 - col1 + 1; }
  bool operator==(const Range&) const = default;
};

QString columnName(int col);         // 1 -> "A", 27 -> "AA"
QString cellName(int row, int col);  // "B3"
QString rangeName(const Range& r);   // "A1:C4", or "A1" for one cell
// The place of a cell in messages: "ячейка A1", then ", " and the rule row
// when one is given.
QString cellPlace(int row, int col, const QString& rule = QString());
// "A1", "$A$1", "a1"; nullopt when it is not a cell name within the sheet.
std::optional<CellRef> parseCellName(QStringView text);

}  // namespace sheet
