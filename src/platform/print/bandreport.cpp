/*
 * Builds a report from bands of items and paints it page by page. The Band methods append items
 * and return the band, so calls can be chained. layout places each added band on a page at an
 * offset from the body's top, and paintPage paints the header, that page's bands and the footer.
 * layout has to run before paintPage, since paintPage reads pages_ and paintBand takes the page
 * count from its size. Positions stay in report units until paintBand converts them with
 * page.units.
 */
#include "bandreport.h"

#include <QPainter>
#include <QPen>

#include "platform/print/formfont.h"

namespace print {

Band& Band::text(const QRectF& rect, const QString& t, const QFont& font, Qt::Alignment align,
                 bool wordWrap) {
  BandItem item;
  item.rect = rect;
  item.text = t;
  item.font = font;
  item.align = align;
  item.wordWrap = wordWrap;
  items.push_back(std::move(item));
  return *this;
}

Band& Band::frame(const QRectF& rect) {
  BandItem item;
  item.kind = BandItem::Kind::Frame;
  item.rect = rect;
  items.push_back(std::move(item));
  return *this;
}

Band& Band::line(const QPointF& from, const QPointF& to) {
  BandItem item;
  item.kind = BandItem::Kind::Line;
  // The rectangle keeps the two end points as its top left and bottom right, so its width or
  // height may be negative; paintBand draws between those same corners, which keeps the direction.
  item.rect = QRectF(from, to);
  items.push_back(std::move(item));
  return *this;
}

Band& Band::paint(const QRectF& rect, std::function<void(QPainter&, const QRectF&)> fn) {
  BandItem item;
  item.kind = BandItem::Kind::Paint;
  item.rect = rect;
  item.paint = std::move(fn);
  items.push_back(std::move(item));
  return *this;
}

QFont pointFont(const QString& family, double points, bool bold, bool italic) {
  QFont f(family);
  f.setPointSizeF(points);
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

int BandReport::layout(QPainter&, const Page& page) {
  // Starts with one empty page, so a report without bands still reports one page.
  pages_.assign(1, {});
  // Turns the page height from device pixels into 1/96-inch units and subtracts header and footer.
  // Example: 1123 px at 96 dpi, with a header of 40 and a footer of 30, leaves 1053.
  const double body = page.rect.height() * 96.0 / page.dpi - pageHeader.height - pageFooter.height;
  double y = 0;
  for (size_t i = 0; i < bands_.size(); ++i) {
    const double h = bands_[i].height;
    // A band moves to a new page only if something is already on this one. A band taller than the
    // body therefore sits alone on its page and runs past it instead of looping forever.
    if (y > 0 && y + h > body) {
      pages_.emplace_back();
      y = 0;
    }
    pages_.back().push_back({i, y});
    y += h;
  }
  return int(pages_.size());
}

void BandReport::paintBand(QPainter& p, const Page& page, const Band& band, double top, int pageNo) const {
  const QString pages = QString::number(pages_.size());
  for (const BandItem& item : band.items) {
    const QRectF r(page.units(item.rect.x()), page.units(top + item.rect.y()), page.units(item.rect.width()),
                   page.units(item.rect.height()));
    switch (item.kind) {
      case BandItem::Kind::Text: {
        QString t = item.text;
        // Page numbers are shown from one. "&P" is replaced before "&N", with the count from the
        // last layout.
        t.replace(QLatin1String("&P"), QString::number(pageNo + 1)).replace(QLatin1String("&N"), pages);
        // A text too long for its box gets smaller, never into its neighbours.
        const int flags = int(item.align) | (item.wordWrap ? Qt::TextWordWrap : 0);
        // save and restore keep the clip and the fitted font from reaching the items painted after
        // this one.
        p.save();
        p.setClipRect(r);
        p.setFont(fittedFont(item.font, p.device(), r, flags, t));
        p.setPen(Qt::black);
        p.drawText(r, flags, t);
        p.restore();
        break;
      }
      case BandItem::Kind::Frame:
        p.setPen(QPen(Qt::black, page.pt(0.5)));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
        break;
      case BandItem::Kind::Line:
        p.setPen(QPen(Qt::black, page.pt(0.5)));
        p.drawLine(r.topLeft(), r.bottomRight());
        break;
      case BandItem::Kind::Paint:
        // The callback may change any painter state; restore undoes it before the next item.
        p.save();
        item.paint(p, r);
        p.restore();
        break;
    }
  }
}

void BandReport::paintPage(QPainter& p, const Page& page, int index) {
  if (index < 0 || index >= int(pages_.size())) return;
  const double bodyTop = pageHeader.height;
  paintBand(p, page, pageHeader, 0, index);
  for (const Placed& placed : pages_[index])
    paintBand(p, page, bands_[placed.band], bodyTop + placed.top, index);
  const double footerTop = page.rect.height() * 96.0 / page.dpi - pageFooter.height;
  paintBand(p, page, pageFooter, footerTop, index);
}

}  // namespace print
