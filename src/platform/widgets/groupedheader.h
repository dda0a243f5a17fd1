// GroupedHeader: the horizontal header of a data grid whose column titles
// have several levels ("Движение больных|поступило|всего", laid out by
// gridtitles.h). Each title row is as high as its longest title needs when
// wrapped to the width of its cell; the header is as high as its rows.
// Titles come from the model's header data; sections keep their logical
// order (no moving).
#pragma once

#include <QHeaderView>
#include <vector>

#include "gridtitles.h"

namespace ui {

class GroupedHeader : public QHeaderView {
  Q_OBJECT
 public:
  explicit GroupedHeader(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The title cells of the model's columns as laid out now.
  std::vector<TitleCell> cells() const;
  // Heights of the title rows for the present column widths.
  std::vector<int> levelHeights() const;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  int spanWidth(int first, int count) const;
};

}  // namespace ui
