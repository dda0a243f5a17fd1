/*
 * Lays out and paints a Sheet for the print layer. layout() must run before paintPage(). It fixes
 * the scale, the column edges, the header and footer heights, every row's height and the rows of
 * each page, all in device pixels. paintPage() only reads these values. A merged range is drawn as
 * one rectangle and cut at page breaks; its text and top-left format come from its first cell.
 */
#include "sheetprint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <algorithm>

#include "platform/print/formfont.h"
#include "sheet.h"

namespace sheet {

namespace {

// General alignment puts numbers right, booleans and errors centred and anything else left; wrap
// adds word wrapping to the flags.
int alignment(const CellFormat& f, const Value& v) {
  int a = 0;
  switch (f.hAlign) {
    case HAlign::General:
      a = v.isNumber() ? Qt::AlignRight : v.isBoolean() || v.isError() ? Qt::AlignHCenter : Qt::AlignLeft;
      break;
    case HAlign::Left:
      a = Qt::AlignLeft;
      break;
    case HAlign::Center:
      a = Qt::AlignHCenter;
      break;
    case HAlign::Right:
      a = Qt::AlignRight;
      break;
  }
  switch (f.vAlign) {
    case VAlign::Top:
      a |= Qt::AlignTop;
      break;
    case VAlign::Center:
      a |= Qt::AlignVCenter;
      break;
    case VAlign::Bottom:
      a |= Qt::AlignBottom;
      break;
  }
  return a | (f.wrap ? Qt::TextWordWrap : 0);
}

double penWidth(LineStyle s, const print::Page& page) {
  switch (s) {
    case LineStyle::Medium:
      return page.pt(1);
    case LineStyle::Thick:
      return page.pt(1.5);
    default:
      return page.pt(0.5);
  }
}

QString pageText(QString t, int page, int pages) {
  return t.replace(QLatin1String("&P"), QString::number(page))
      .replace(QLatin1String("&N"), QString::number(pages));
}

}  // namespace

int SheetPrint::layout(QPainter& p, const print::Page& page) {
  const int cols = sheet_.maxCol(), rows = sheet_.usedRows();
  double width = 0;
  for (int c = 1; c <= cols; ++c) width += sheet_.columnWidth(c);
  // The natural scale is dpi/1440 pixels per twip; when the columns are wider than the page, the
  // scale shrinks so that they exactly fill its width.
  scale_ = page.dpi / 1440.0;
  if (width * scale_ > page.rect.width()) scale_ = page.rect.width() / width;
  // x_[c] is the right edge of column c; x_[0] is 0.
  x_.assign(1, 0);
  for (int c = 1; c <= cols; ++c) x_.push_back(x_.back() + sheet_.columnWidth(c) * scale_);

  const QFont headerFont = print::formFont(10);
  const QFontMetricsF hm(headerFont, p.device());
  headerH_ = sheet_.printHeader().isEmpty() ? 0
                                            : hm.boundingRect(QRectF(0, 0, page.rect.width(), 1e9),
                                                              Qt::TextWordWrap, sheet_.printHeader())
                                                      .height() +
                                                  page.mm(3);
  footerH_ = sheet_.printFooter().isEmpty() ? 0 : hm.height() + page.mm(3);

  rowH_.assign(rows + 1, 0);
  for (int r = 1; r <= rows; ++r) {
    // Row heights keep the natural dpi scale even when the columns were shrunk.
    double h = sheet_.rowHeight(r) * page.dpi / 1440.0;
    if (!sheet_.hasRowHeight(r)) {
      for (int c = 1; c <= cols; ++c) {
        const CellFormat& f = sheet_.format(r, c);
        if (!f.wrap) continue;
        const auto m = sheet_.mergeAt(r, c);
        // A wrapped cell grows its row only when it is unmerged or is the first cell of a one-row
        // merge; a merge's width is that of all its columns.
        if (m && (m->row1 != r || m->col1 != c || m->rows() > 1))
          continue;  // merged cells keep the rows' heights
        // 1 mm narrower, matching the 0.5 mm padding paintPage() leaves on each side of the text.
        const double w = (m ? x_[m->col2] - x_[m->col1 - 1] : x_[c] - x_[c - 1]) - page.mm(1);
        const QFontMetricsF fm(toQFont(f.font), p.device());
        h = std::max(h, fm.boundingRect(QRectF(0, 0, std::max(1.0, w), 1e9), Qt::TextWordWrap,
                                        sheet_.displayText(r, c))
                                .height() +
                            page.mm(0.8));
      }
    }
    rowH_[r] = h;
  }
  pages_.clear();
  const double body = page.rect.height() - headerH_ - footerH_;
  int r = 1;
  do {
    const int first = r;
    double y = 0;
    while (r <= rows && (y + rowH_[r] <= body || r == first)) y += rowH_[r++];
    pages_.emplace_back(first, r - 1);
  } while (r <= rows);
  return int(pages_.size());
}

void SheetPrint::paintPage(QPainter& p, const print::Page& page, int index) {
  if (index < 0 || index >= int(pages_.size())) return;
  const int pages = int(pages_.size());
  const QFont headerFont = print::formFont(10);
  p.setPen(Qt::black);
  if (headerH_ > 0) {
    p.setFont(headerFont);
    p.drawText(QRectF(0, 0, page.rect.width(), headerH_), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               pageText(sheet_.printHeader(), index + 1, pages));
  }
  if (footerH_ > 0) {
    p.setFont(headerFont);
    p.drawText(QRectF(0, page.rect.height() - footerH_, page.rect.width(), footerH_),
               Qt::AlignHCenter | Qt::AlignBottom, pageText(sheet_.printFooter(), index + 1, pages));
  }
  const int first = pages_[index].first, last = pages_[index].second;
  // y[i] is the top of the page's i-th row, starting under the header; the last entry is the
  // bottom of the page's last row.
  std::vector<double> y(last - first + 2, headerH_);
  for (int r = first; r <= last; ++r) y[r - first + 1] = y[r - first] + rowH_[r];
  const int cols = sheet_.maxCol();
  const double pad = page.mm(0.5);
  // Rows before or after this page are clamped to its edges, so a merge crossing a page break is
  // cut there.
  auto rowTop = [&](int r) { return y[std::clamp(r, first, last + 1) - first]; };
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= cols; ++c) {
      const auto m = sheet_.mergeAt(r, c);
      // A merged range is drawn once, from its first cell on this page.
      if (m && !(m->col1 == c && (m->row1 == r || r == first))) continue;
      const int r2 = m ? std::min(m->row2, last) : r, c2 = m ? m->col2 : c;
      const int r1 = m ? std::max(m->row1, first) : r;
      const QRectF rect(x_[c - 1], rowTop(r1), x_[c2] - x_[c - 1], rowTop(r2 + 1) - rowTop(r1));
      // For a merge, c is its first column here, so format and value come from its top-left cell.
      const CellFormat& f = sheet_.format(m ? m->row1 : r, c);
      const Value v = sheet_.value(m ? m->row1 : r, c);
      if (!v.isEmpty()) {
        // A text wider than its cell is printed smaller in it, not cut.
        const QRectF inner = rect.adjusted(pad, pad / 2, -pad, -pad / 2);
        const QString text = formatValue(v, f.numberFormat);
        // fittedFont picks a font under which the text fits inner; the clip keeps any overflow
        // inside the cell's rectangle.
        p.setFont(print::fittedFont(toQFont(f.font), p.device(), inner, alignment(f, v), text));
        p.setPen(Qt::black);
        p.save();
        p.setClipRect(rect);
        p.drawText(inner, alignment(f, v), text);
        p.restore();
      }
      // Borders: each side of the range from the format of its edge cells.
      auto side = [&](LineStyle s, QPointF a, QPointF b) {
        if (s == LineStyle::None) return;
        QPen pen(Qt::black, penWidth(s, page));
        if (s == LineStyle::Dashed) pen.setStyle(Qt::DashLine);
        if (s == LineStyle::Dotted) pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        p.drawLine(a, b);
      };
      // Left and top borders come from the top-left cell; right and bottom come from the merge's
      // bottom-right cell, even when that row prints on a later page.
      const CellFormat& bottomRight = sheet_.format(m ? m->row2 : r, c2);
      side(f.left, rect.topLeft(), rect.bottomLeft());
      side(f.top, rect.topLeft(), rect.topRight());
      side(bottomRight.right, rect.topRight(), rect.bottomRight());
      side(bottomRight.bottom, rect.bottomLeft(), rect.bottomRight());
    }
  }
}

// The SheetPrint exists only for this call, which uses the sheet's own page setup.
bool printSheet(const Sheet& sheet, print::Destination destination, const QString& jobName, QWidget* parent) {
  SheetPrint doc(sheet);
  return print::print(doc, sheet.pageSetup(), destination, jobName, parent);
}

}  // namespace sheet
