// BandReport: a printout made of bands, the way the printed card is laid out.
//
// Bands are added in order (a title band, one detail band per record, a
// summary band) and flow down the pages; a band that does not fit on what
// is left of a page starts the next one, so a band is never cut. A page
// header and a page footer band, when given, are printed on every page. In
// their texts "&P" stands for the page number and "&N" for the page count.
//
// Positions and sizes are report units of 1/96 inch (an A4 page between
// margins of 10 mm is 718 units wide); fonts are in points. An item is a
// text, a frame, a line, or a painter callback for anything else. A text
// stays inside its rectangle: one too long for it is printed smaller
// (fittedFont in formfont.h), and what is still over is cut at its edges.
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <functional>
#include <vector>

#include "platform/print/printjob.h"

namespace print {

struct BandItem {
  enum class Kind { Text, Frame, Line, Paint };
  Kind kind = Kind::Text;
  QRectF rect;  // report units, relative to the band's top left
  QString text;
  QFont font;
  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
  bool wordWrap = false;
  // Kind::Paint: called with the item's rectangle in device pixels.
  std::function<void(QPainter&, const QRectF&)> paint;
};

struct Band {
  double height = 0;  // report units
  std::vector<BandItem> items;

  Band& text(const QRectF& rect, const QString& text, const QFont& font,
             Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, bool wordWrap = false);
  Band& frame(const QRectF& rect);
  Band& line(const QPointF& from, const QPointF& to);
  Band& paint(const QRectF& rect, std::function<void(QPainter&, const QRectF&)> fn);
};

class BandReport : public Document {
 public:
  Band pageHeader;
  Band pageFooter;
  void add(Band band) { bands_.push_back(std::move(band)); }
  const std::vector<Band>& bands() const { return bands_; }

  int layout(QPainter& painter, const Page& page) override;
  void paintPage(QPainter& painter, const Page& page, int index) override;

 private:
  struct Placed {
    size_t band;
    double top;  // report units from the top of the page's body
  };
  void paintBand(QPainter& painter, const Page& page, const Band& band, double topUnits, int pageNo) const;
  std::vector<Band> bands_;
  std::vector<std::vector<Placed>> pages_;
};

// The QFont of a family at a size in points.
QFont pointFont(const QString& family, double points, bool bold = false, bool italic = false);

}  // namespace print
