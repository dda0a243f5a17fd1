/*
 * Paints a grid's footer row in a strip below it. setGrid moves the event filter and the signal
 * connections from the old grid to the new one. The strip repaints on footerChanged, on horizontal
 * scrolling, and when the grid is resized, moved, shown or hidden. Each paint lays out the cells
 * again from the grid's viewport: the scrolling columns first, clipped, then the frozen columns
 * drawn in place over them.
 */
#include "gridfooter.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>

#include "dbgrid.h"

namespace ui {

GridFooter::GridFooter(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(QStringLiteral("Итоги таблицы"));
}

void GridFooter::setGrid(DBGrid* grid) {
  // The old grid must stop repainting this strip once it is replaced.
  if (grid_) {
    grid_->removeEventFilter(this);
    disconnect(grid_, nullptr, this, nullptr);
    disconnect(grid_->horizontalScrollBar(), nullptr, this, nullptr);
  }
  grid_ = grid;
  if (grid_) {
    grid_->installEventFilter(this);
    connect(grid_, &DBGrid::footerChanged, this, qOverload<>(&QWidget::update));
    connect(grid_->horizontalScrollBar(), &QAbstractSlider::valueChanged, this, qOverload<>(&QWidget::update));
  }
  update();
}

bool GridFooter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                           event->type() == QEvent::Show || event->type() == QEvent::Hide))
    update();
  return QWidget::eventFilter(watched, event);
}

// One line of text plus 8 pixels.
QSize GridFooter::sizeHint() const { return QSize(100, fontMetrics().height() + 8); }

void GridFooter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Button));
  if (!grid_ || !grid_->hasFooter()) return;
  const QHeaderView* header = grid_->horizontalHeader();
  // Columns are placed where the grid's viewport shows them.
  const int origin = mapFromGlobal(grid_->viewport()->mapToGlobal(QPoint(0, 0))).x();
  const int viewWidth = grid_->viewport()->width();
  // Where the scrolling columns start. For example, origin 2 with frozen widths of 80 and 60 gives
  // 142.
  int frozenRight = origin;
  for (int c = 0; c < grid_->frozenColumns(); ++c)
    if (!grid_->isColumnHidden(c)) frozenRight += grid_->columnWidth(c);
  QFont bold = font();
  bold.setBold(true);
  auto paintCell = [&](const QRect& r, int column) {
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    const bool sum = grid_->footerIsSum(column);
    p.setFont(sum ? bold : font());
    p.setPen(palette().color(QPalette::ButtonText));
    const QVariant a = grid_->model()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole);
    const int align = sum ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    // A sum is always bold and right-aligned. Other cells take the header's TextAlignmentRole when
    // the model gives one, and otherwise align left.
    p.drawText(r.adjusted(3, 0, -3, 0), a.isValid() && !sum ? a.toInt() : align, grid_->footerText(column));
  };
  const int columns = grid_->model() ? grid_->model()->columnCount() : 0;
  p.save();
  // The clip keeps scrolled columns from showing under the frozen ones or past the viewport's
  // right edge.
  p.setClipRect(QRect(frozenRight, 0, origin + viewWidth - frozenRight, height()));
  for (int c = grid_->frozenColumns(); c < columns; ++c) {
    if (grid_->isColumnHidden(c)) continue;
    // sectionViewportPosition already includes the horizontal scroll offset.
    paintCell(QRect(origin + header->sectionViewportPosition(c), 0, grid_->columnWidth(c), height()), c);
  }
  p.restore();
  // Frozen cells ignore the scroll offset and are laid end to end from the origin, skipping hidden
  // columns.
  int x = origin;
  for (int c = 0; c < grid_->frozenColumns() && c < columns; ++c) {
    if (grid_->isColumnHidden(c)) continue;
    paintCell(QRect(x, 0, grid_->columnWidth(c), height()), c);
    x += grid_->columnWidth(c);
  }
}

}  // namespace ui
