// Column titles of several levels, as data grids show and print them.
//
// A title with "|" in it is a title of several levels: "Движение
// больных|поступило|всего" stands under "поступило", which stands under
// "Движение больных". Neighbouring columns with the same upper levels share
// those cells; a title with fewer levels than others fills the rows below its
// last part. Parts are trimmed.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace ui {

struct TitleCell {
  int level = 0;    // title row, from 0 at the top
  int column = 0;   // first column
  int columns = 1;  // columns spanned
  int levels = 1;   // title rows spanned
  QString text;
};

// The title cells of the columns, row by row from the top, left to right.
std::vector<TitleCell> layoutTitles(const QStringList& titles);
// Title rows the cells take (at least 1).
int titleLevels(const std::vector<TitleCell>& cells);

}  // namespace ui
