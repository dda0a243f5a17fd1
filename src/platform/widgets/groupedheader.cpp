#include "groupedheader.h"

#include <QPainter>
#include <QStyleOptionHeader>
#include <algorithm>
#include <numeric>

namespace ui {

namespace {
constexpr int kPadX = 3, kPadY = 2;
}

GroupedHeader::GroupedHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsMovable(false);
  setDefaultAlignment(Qt::AlignCenter);
  // A wider or narrower column may wrap its titles to another height.
  connect(this, &QHeaderView::sectionResized, this, [this] {
    updateGeometry();
    emit geometriesChanged();
    viewport()->update();
  });
}

std::vector<TitleCell> GroupedHeader::cells() const {
  QStringList titles;
  if (QAbstractItemModel* m = model())
    for (int i = 0; i < m->columnCount(rootIndex()); ++i)
      titles << m->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
  return layoutTitles(titles);
}

int GroupedHeader::spanWidth(int first, int count) const {
  int w = 0;
  for (int i = first; i < first + count && i < this->count(); ++i)
    if (!isSectionHidden(i)) w += sectionSize(i);
  return w;
}

std::vector<int> GroupedHeader::levelHeights() const {
  const auto cs = cells();
  const QFontMetrics fm(font());
  auto need = [&](const TitleCell& c) {
    const int w = std::max(1, spanWidth(c.column, c.columns) - 2 * kPadX);
    const QString text = c.text.isEmpty() ? QStringLiteral(" ") : c.text;
    return fm.boundingRect(QRect(0, 0, w, 100000), Qt::TextWordWrap | Qt::AlignCenter, text).height() + 2 * kPadY;
  };
  std::vector<int> h(size_t(titleLevels(cs)), fm.height() + 2 * kPadY);
  for (const TitleCell& c : cs)
    if (c.levels == 1 && spanWidth(c.column, c.columns) > 0) h[size_t(c.level)] = std::max(h[size_t(c.level)], need(c));
  // A title over several rows that needs more than they give makes the
  // last of them higher.
  for (const TitleCell& c : cs) {
    if (c.levels == 1 || spanWidth(c.column, c.columns) == 0) continue;
    const int have = std::accumulate(h.begin() + c.level, h.begin() + c.level + c.levels, 0);
    if (need(c) > have) h.back() += need(c) - have;
  }
  return h;
}

QSize GroupedHeader::sizeHint() const {
  QSize s = QHeaderView::sizeHint();
  const auto h = levelHeights();
  s.setHeight(std::accumulate(h.begin(), h.end(), 0));
  return s;
}

void GroupedHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (!rect.isValid()) return;
  const auto h = levelHeights();
  std::vector<int> top(h.size() + 1, 0);
  for (size_t l = 0; l < h.size(); ++l) top[l + 1] = top[l] + h[l];
  top.back() = std::max(top.back(), rect.bottom() + 1);  // a header made higher gives the room to the last row
  painter->save();
  painter->setClipRect(rect, Qt::IntersectClip);
  for (const TitleCell& c : cells()) {
    if (logicalIndex < c.column || logicalIndex >= c.column + c.columns) continue;
    // The whole cell, clipped to this section: the sections of a shared cell
    // draw it together.
    int left = sectionViewportPosition(logicalIndex);
    for (int i = c.column; i < logicalIndex; ++i)
      if (!isSectionHidden(i)) left -= sectionSize(i);
    const QRect r(left, top[size_t(c.level)], spanWidth(c.column, c.columns),
                  top[size_t(c.level + c.levels)] - top[size_t(c.level)]);
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = r;
    opt.section = logicalIndex;
    opt.position = QStyleOptionHeader::Middle;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    painter->setPen(palette().color(QPalette::Mid));
    painter->drawRect(r.adjusted(0, 0, -1, -1));
    painter->setPen(palette().color(QPalette::ButtonText));
    // A cell partly scrolled away keeps its title in the part that shows.
    QRect shown = r.intersected(viewport()->rect());
    if (shown.width() < fontMetrics().horizontalAdvance(c.text) && shown.width() < r.width()) shown = r;
    painter->drawText(shown.adjusted(kPadX, kPadY, -kPadX, -kPadY), Qt::AlignCenter | Qt::TextWordWrap, c.text);
  }
  painter->restore();
}

}  // namespace ui
