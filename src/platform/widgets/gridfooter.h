// GridFooter: the footer row of a data grid (DBGrid::setFooterText,
// setFooterSum), a strip the form places right under the grid. Each footer
// stands under its column and follows the column's width and the grid's
// sideways scrolling; the grid's frozen columns keep theirs in place. Sums
// are drawn bold and right-aligned, texts as the column aligns them.
#pragma once

#include <QPointer>
#include <QWidget>

namespace ui {

class DBGrid;

class GridFooter : public QWidget {
  Q_OBJECT
 public:
  explicit GridFooter(QWidget* parent = nullptr);
  void setGrid(DBGrid* grid);
  DBGrid* grid() const { return grid_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<DBGrid> grid_;
};

}  // namespace ui
