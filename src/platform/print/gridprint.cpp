/*
 * Prints a table model as a paged grid: a centred heading, an optional text before the table on
 * the first page, multi-level column titles repeated on each page, one row per model row and an
 * optional footer row. layout works out column edges, title level heights, row heights and which
 * rows go on which page. paintPage draws one page from that stored result, so layout must run
 * first and again after the model or columns change. Column widths come from the grid as
 * proportions and are stretched to the page width.
 */
#include "gridprint.h"

#include <QRegularExpression>

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <numeric>

#include "platform/print/bandreport.h"
#include "platform/print/formfont.h"
#include "platform/widgets/dbgrid.h"

namespace print {

std::vector<GridColumn> columnsOfGrid(const ui::DBGrid& grid) {
  std::vector<GridColumn> columns;
  const QAbstractItemModel* m = grid.model();
  for (int c = 0; m && c < m->columnCount(); ++c) {
    if (grid.isColumnHidden(c)) continue;
    GridColumn col;
    col.modelColumn = c;
    col.title = m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    col.width = grid.columnWidth(c);
    col.sum = grid.footerIsSum(c);
    // A summed column's footer is computed from the model at print time, so only plain footers
    // copy the grid's text.
    if (!col.sum) col.footer = grid.footerText(c);
    columns.push_back(col);
  }
  return columns;
}

GridPrint::GridPrint(const QAbstractItemModel& model, std::vector<GridColumn> columns)
    : model_(model), columns_(std::move(columns)) {
  headerFont = formFont(12, true);
  textFont = formFont(8);
  titleFont = formFont(8);
}

bool GridPrint::hasFooter() const {
  return std::any_of(columns_.begin(), columns_.end(),
                     [](const GridColumn& c) { return c.sum || !c.footer.isEmpty(); });
}

QString GridPrint::footerText(size_t i) const {
  const GridColumn& c = columns_.at(i);
  if (!c.sum) return c.footer;
  double s = 0;
  // Adds up only the values that convert to a number and skips the rest. Example: 1.5, "x" and
  // 2.25 give "3.75"; 15 significant digits hide binary rounding.
  for (int r = 0; r < model_.rowCount(); ++r) {
    bool ok = false;
    const double v = model_.data(model_.index(r, c.modelColumn), Qt::EditRole).toDouble(&ok);
    if (ok) s += v;
  }
  return QString::number(s, 'g', 15);
}

std::vector<GridPrint::TitleCell> GridPrint::titleCells() const {
  QStringList titles;
  for (const GridColumn& c : columns_) titles << c.title;
  return ui::layoutTitles(titles);
}

double GridPrint::textHeight(QPainter& p, const QFont& f, const QString& text, double width) const {
  const QFontMetricsF fm(f, p.device());
  // Wraps to the cell's inner width, at least 1. Text that is empty is measured as a space, so an
  // empty cell still gets one line's height.
  const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1.0, width - 2 * pad_), 1e9), Qt::TextWordWrap,
                                   text.isEmpty() ? QStringLiteral(" ") : text);
  return r.height() + 2 * pad_;
}

int GridPrint::layout(QPainter& p, const Page& page) {
  pad_ = page.mm(0.8);
  const auto cells = titleCells();
  // Every word of a title must fit its column on paper: word wrap cannot
  // break a word, and a centred word wider than its cell loses both ends.
  // A column whose title has a longer word than its share of the page
  // widens to it, the others share what is left in their proportions; when
  // the page cannot give that much, the titles' font shrinks instead.
  const size_t count = columns_.size();
  fittedTitleFont_ = titleFont;
  std::vector<double> least(count, 0);
  {
    const QFontMetricsF fm(titleFont, p.device());
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const auto& c : cells) {
      if (c.columns != 1) continue;
      for (const QString& w : c.text.split(space, Qt::SkipEmptyParts))
        least[size_t(c.column)] = std::max(least[size_t(c.column)], fm.horizontalAdvance(w) + 2 * pad_ + 1);
    }
  }
  std::vector<double> width(count);
  std::vector<bool> fixed(count, false);
  // Each pass pins every column that falls below its least width and shares the rest among the
  // others. Example: page 700 and three equal columns give 233 each; a least of 300 pins the
  // first, and the others get 200 each. The loop ends because each pass pins a new column or
  // stops.
  for (;;) {
    double share = 0, left = page.rect.width();
    for (size_t i = 0; i < count; ++i) {
      if (fixed[i])
        left -= least[i];
      else
        share += std::max(1.0, columns_[i].width);
    }
    bool more = false;
    for (size_t i = 0; i < count; ++i) {
      width[i] = fixed[i] ? least[i] : std::max(1.0, columns_[i].width) * (share > 0 ? std::max(0.0, left) / share : 0);
      if (!fixed[i] && width[i] < least[i]) fixed[i] = more = true;
    }
    if (!more) break;
  }
  const double used = std::accumulate(width.begin(), width.end(), 0.0);
  if (used > page.rect.width() && used > 0) {
    // Even the words alone are wider than the page: all to scale, smaller titles.
    const double k = page.rect.width() / used;
    for (double& w : width) w *= k;
    // Scales the title font by the same factor as the widths, in points when set that way,
    // otherwise in pixels of at least one.
    if (titleFont.pointSizeF() > 0)
      fittedTitleFont_.setPointSizeF(titleFont.pointSizeF() * k);
    else
      fittedTitleFont_.setPixelSize(std::max(1, int(titleFont.pixelSize() * k)));
  }
  // x_ holds the count plus one column edges, starting at 0, so a span of n columns from c is
  // x_[c+n] - x_[c].
  x_.assign(1, 0);
  for (double w : width) x_.push_back(x_.back() + w);
  auto span = [&](int col, int n) { return x_[col + n] - x_[col]; };

  headerHeight_ =
      headerCenter.isEmpty() ? 0 : textHeight(p, headerFont, headerCenter, page.rect.width()) + page.mm(2);
  beforeHeight_ =
      textBefore.isEmpty() ? 0 : textHeight(p, textFont, textBefore, page.rect.width()) + page.mm(1);

  const int levels = ui::titleLevels(cells);
  // Each title level is at least one line of the fitted title font high; single-level cells then
  // raise their own level.
  levelHeight_.assign(levels, QFontMetricsF(fittedTitleFont_, p.device()).height() + 2 * pad_);
  for (const auto& c : cells)
    if (c.levels == 1)
      levelHeight_[c.level] =
          std::max(levelHeight_[c.level], textHeight(p, fittedTitleFont_, c.text, span(c.column, c.columns)));
  for (const auto& c : cells) {
    if (c.levels == 1) continue;
    double have = 0;
    for (int l = c.level; l < c.level + c.levels; ++l) have += levelHeight_[l];
    const double need = textHeight(p, fittedTitleFont_, c.text, span(c.column, 1));
    // A title that covers several levels is measured at the width of its first column, and any
    // height it lacks is added to the bottom level.
    if (need > have) levelHeight_.back() += need - have;
  }
  const double titles = std::accumulate(levelHeight_.begin(), levelHeight_.end(), 0.0);

  rowHeight_.clear();
  const int rows = model_.rowCount();
  for (int r = 0; r < rows; ++r) {
    double h = 0;
    for (size_t i = 0; i < columns_.size(); ++i)
      h = std::max(h,
                   textHeight(p, textFont, model_.data(model_.index(r, columns_[i].modelColumn)).toString(),
                              span(int(i), 1)));
    rowHeight_.push_back(h);
  }
  if (hasFooter()) {
    double h = 0;
    for (size_t i = 0; i < columns_.size(); ++i)
      h = std::max(h, textHeight(p, textFont, footerText(i), span(int(i), 1)));
    // The footer's height goes after the model rows as one extra entry, so paging treats it like a
    // row.
    rowHeight_.push_back(h);
  }

  pages_.clear();
  const int last = int(rowHeight_.size());
  int r = 0;
  do {
    // Only the first page takes the text before the table into account; every page repeats the
    // heading and the titles.
    double y = headerHeight_ + (pages_.empty() ? beforeHeight_ : 0) + titles;
    PageRows pr{r, r, false};
    // The first row of a page is always taken, even when taller than the page, so paging always
    // moves forward.
    while (r < last && (y + rowHeight_[r] <= page.rect.height() || r == pr.first)) {
      y += rowHeight_[r];
      ++r;
    }
    // Clamping to the model's row count keeps the footer entry out of the painted rows; footer
    // marks the page where the last entry landed.
    pr.last = std::min(r, rows);
    pr.footer = hasFooter() && r == last;
    pages_.push_back(pr);
  } while (r < last);
  return int(pages_.size());
}

void GridPrint::paintCell(QPainter& p, const QRectF& r, const QString& text, const QFont& f,
                          Qt::Alignment align) const {
  // Pen width 0 is a cosmetic one-pixel line at any resolution.
  p.setPen(QPen(Qt::black, 0));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r);
  p.setFont(f);
  p.drawText(r.adjusted(pad_, pad_, -pad_, -pad_), int(align) | Qt::TextWordWrap, text);
}

void GridPrint::paintPage(QPainter& p, const Page& page, int index) {
  if (index < 0 || index >= int(pages_.size())) return;
  const PageRows& pr = pages_[index];
  double y = 0;
  if (!headerCenter.isEmpty()) {
    p.setFont(headerFont);
    p.setPen(Qt::black);
    p.drawText(QRectF(0, 0, page.rect.width(), headerHeight_),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, headerCenter);
    y += headerHeight_;
  }
  if (index == 0 && !textBefore.isEmpty()) {
    p.setFont(textFont);
    p.drawText(QRectF(0, y, page.rect.width(), beforeHeight_),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, textBefore);
    y += beforeHeight_;
  }
  std::vector<double> levelTop(levelHeight_.size() + 1, y);
  for (size_t l = 0; l < levelHeight_.size(); ++l) levelTop[l + 1] = levelTop[l] + levelHeight_[l];
  for (const auto& c : titleCells()) {
    const QRectF r(x_[c.column], levelTop[c.level], x_[c.column + c.columns] - x_[c.column],
                   levelTop[c.level + c.levels] - levelTop[c.level]);
    paintCell(p, r, c.text, fittedTitleFont_, Qt::AlignCenter);
  }
  y = levelTop.back();
  for (int r = pr.first; r < pr.last; ++r) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      const QModelIndex mi = model_.index(r, columns_[i].modelColumn);
      const QVariant a = model_.data(mi, Qt::TextAlignmentRole);
      // An alignment the model gives for the cell overrides the column's.
      const Qt::Alignment align = a.isValid() ? Qt::Alignment(a.toInt()) : columns_[i].align;
      paintCell(p, QRectF(x_[i], y, x_[i + 1] - x_[i], rowHeight_[r]), model_.data(mi).toString(), textFont,
                align);
    }
    y += rowHeight_[r];
  }
  if (pr.footer) {
    QFont bold = textFont;
    bold.setBold(true);
    for (size_t i = 0; i < columns_.size(); ++i)
      paintCell(p, QRectF(x_[i], y, x_[i + 1] - x_[i], rowHeight_.back()), footerText(i), bold,
                columns_[i].sum ? Qt::AlignRight | Qt::AlignVCenter : columns_[i].align);
  }
}

}  // namespace print
