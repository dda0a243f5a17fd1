/*
 * Splits each title on '|' and builds the cells one row at a time. Neighbouring columns whose
 * upper parts are equal are merged into one cell, and a title's last part spans all rows below it.
 * For example, "A|b", "A|c", "D" gives A over two columns, D over two rows, and then b and c.
 */
#include "gridtitles.h"

#include <algorithm>

namespace ui {

std::vector<TitleCell> layoutTitles(const QStringList& titles) {
  std::vector<QStringList> parts;
  int levels = 1;
  for (const QString& t : titles) {
    parts.push_back(t.split(QLatin1Char('|')));
    for (QString& s : parts.back()) s = s.trimmed();
    levels = std::max(levels, int(parts.back().size()));
  }
  const int n = int(parts.size());
  std::vector<TitleCell> cells;
  for (int l = 0; l < levels; ++l) {
    for (int i = 0; i < n;) {
      const int depth = int(parts[i].size());
      // This title ended in a row above and its cell already covers this one.
      if (l > depth - 1) {
        ++i;
        continue;
      }
      if (l == depth - 1) {
        cells.push_back({l, i, 1, levels - l, parts[i][l]});
        ++i;
        continue;
      }
      int j = i + 1;
      // A neighbour joins the cell only if it goes deeper than this row and has the same parts up
      // to and including it.
      while (j < n && int(parts[j].size()) - 1 > l &&
             std::equal(parts[i].begin(), parts[i].begin() + l + 1, parts[j].begin()))
        ++j;
      cells.push_back({l, i, j - i, 1, parts[i][l]});
      i = j;
    }
  }
  return cells;
}

int titleLevels(const std::vector<TitleCell>& cells) {
  int levels = 1;
  // Where a cell ends is its row plus the rows it spans.
  for (const TitleCell& c : cells) levels = std::max(levels, c.level + c.levels);
  return levels;
}

}  // namespace ui
