// GridPrint: a data grid printed the way the census grids are printed.
//
// The columns are fitted to the page width (their widths are relative, for
// example the grid's column widths in pixels). Titles of several levels are
// laid out as the grids lay them out (platform/widgets/gridtitles.h) and
// repeat on every page.
// A footer row closes the grid: a column's fixed footer text, or the sum of
// its numbers. Above the grid: the page header's centre text on every page
// and a text before the grid on the first page.
//
// A column is at least as wide as the longest word of its title (or the
// titles' font is made smaller when the page cannot hold them), so no title
// is cut on paper. Cell texts are the model's display texts, wrapped to the column width;
// alignment is the model's text alignment, else the column's.
#pragma once

#include <QAbstractItemModel>
#include <QFont>
#include <QString>
#include <vector>

#include "platform/print/printjob.h"
#include "platform/widgets/gridtitles.h"

namespace ui {
class DBGrid;
}

namespace print {

struct GridColumn {
  int modelColumn = 0;
  QString title;
  double width = 100;
  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
  QString footer;    // fixed footer text
  bool sum = false;  // footer: the sum of the column's numbers
};

// The columns of a data grid as it shows them: the visible columns in their
// order, with their titles, widths and footers.
std::vector<GridColumn> columnsOfGrid(const ui::DBGrid& grid);

class GridPrint : public Document {
 public:
  GridPrint(const QAbstractItemModel& model, std::vector<GridColumn> columns);

  QString headerCenter;
  QFont headerFont;  // the forms' font (formfont.h), bold, 16 pixels (12 points)
  QString textBefore;
  QFont textFont;  // the text before the grid and the cells
  QFont titleFont;

  // The footer text of column i as printed.
  QString footerText(size_t i) const;
  // Title cells as laid out: level, first column, column span, level span, text.
  using TitleCell = ui::TitleCell;
  std::vector<TitleCell> titleCells() const;
  // Left edges of the columns and the right edge of the last, in device
  // pixels, as the last layout placed them.
  const std::vector<double>& columnEdges() const { return x_; }

  int layout(QPainter& painter, const Page& page) override;
  void paintPage(QPainter& painter, const Page& page, int index) override;

 private:
  bool hasFooter() const;
  double textHeight(QPainter& p, const QFont& f, const QString& text, double width) const;
  void paintCell(QPainter& p, const QRectF& r, const QString& text, const QFont& f,
                 Qt::Alignment align) const;

  const QAbstractItemModel& model_;
  std::vector<GridColumn> columns_;
  // Layout in device pixels.
  std::vector<double> x_;  // left edge of each column, and the right edge of the last
  std::vector<double> levelHeight_;
  std::vector<double> rowHeight_;  // data rows; the footer row last
  double headerHeight_ = 0, beforeHeight_ = 0, pad_ = 0;
  QFont fittedTitleFont_;  // titleFont, smaller when the titles' words need it
  struct PageRows {
    int first, last;  // data rows [first, last)
    bool footer;
  };
  std::vector<PageRows> pages_;
};

}  // namespace print
