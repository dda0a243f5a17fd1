/*
 * Shows a Sheet in Qt's item views. SheetModel answers each role straight from the sheet, using
 * 1-based cell addresses, and resets its size only in refresh(). SheetView copies sizes and merges
 * from the sheet at 15 twips per pixel, then enlarges rows and columns until their texts fit.
 * BorderDelegate draws the borders of the format passed in FormatRole over the normal cell
 * painting. Callers must run SheetView::refresh() after changing the sheet, because nothing else
 * updates the view.
 */
#include "sheetview.h"

#include <QHeaderView>
#include <QRegularExpression>
#include <QStyle>
#include <QPainter>
#include <QStyledItemDelegate>

#include "sheet.h"

// Lets the format pointer travel inside a QVariant for FormatRole.
Q_DECLARE_METATYPE(const sheet::CellFormat*)

namespace sheet {

namespace {

constexpr int kMinRows = 50;
constexpr int kMinCols = 20;

// Draws the cell as usual, then the border lines of its format.
class BorderDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(p, option, index);
    const auto* f = index.data(SheetModel::FormatRole).value<const CellFormat*>();
    if (!f) return;
    const QRect r = option.rect;
    auto line = [&](LineStyle s, QPoint a, QPoint b) {
      if (s == LineStyle::None) return;
      p->setPen(
          QPen(Qt::black, s == LineStyle::Thin || s == LineStyle::Dashed || s == LineStyle::Dotted ? 1 : 2));
      p->drawLine(a, b);
    };
    p->save();
    line(f->left, r.topLeft(), r.bottomLeft());
    line(f->top, r.topLeft(), r.topRight());
    line(f->right, r.topRight(), r.bottomRight());
    line(f->bottom, r.bottomLeft(), r.bottomRight());
    p->restore();
  }
};

}  // namespace

SheetModel::SheetModel(const Sheet& sheet, QObject* parent) : QAbstractTableModel(parent), sheet_(sheet) {
  refresh();
}

void SheetModel::refresh() {
  beginResetModel();
  // The grid always has at least 50 rows and 20 columns, so an empty sheet still shows cells.
  rows_ = std::max(kMinRows, sheet_.usedRows());
  cols_ = std::max(kMinCols, sheet_.maxCol());
  endResetModel();
}

int SheetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int SheetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cols_; }

QVariant SheetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int row = index.row() + 1, col = index.column() + 1;
  switch (role) {
    case Qt::DisplayRole:
      return sheet_.displayText(row, col);
    case Qt::EditRole: {
      // The edit text of a formula gets a leading "="; constants give Value::text().
      if (auto f = sheet_.formula(row, col)) return QStringLiteral("=") + f->text();
      return sheet_.text(row, col);
    }
    case Qt::FontRole:
      return toQFont(sheet_.format(row, col).font);
    case Qt::TextAlignmentRole: {
      const CellFormat& f = sheet_.format(row, col);
      int a = Qt::AlignLeft;
      // Unlike printing, General alignment right-aligns only numbers; booleans and errors stay on
      // the left.
      if (f.hAlign == HAlign::Center)
        a = Qt::AlignHCenter;
      else if (f.hAlign == HAlign::Right ||
               (f.hAlign == HAlign::General && sheet_.value(row, col).isNumber()))
        a = Qt::AlignRight;
      a |= f.vAlign == VAlign::Top      ? Qt::AlignTop
           : f.vAlign == VAlign::Center ? Qt::AlignVCenter
                                        : Qt::AlignBottom;
      return a;
    }
    case FormatRole: {
      const CellFormat* f = &sheet_.format(row, col);
      return QVariant::fromValue(f);
    }
    default:
      return {};
  }
}

QVariant SheetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Sections count from 0, while the sheet's column names and row numbers count from 1.
  return orientation == Qt::Horizontal ? columnName(section + 1) : QString::number(section + 1);
}

SheetView::SheetView(const Sheet& sheet, QWidget* parent) : QTableView(parent), model_(sheet) {
  setModel(&model_);
  setItemDelegate(new BorderDelegate(this));
  setWordWrap(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAccessibleName(QStringLiteral("Электронная таблица"));
  refresh();
}

void SheetView::refresh() {
  model_.refresh();
  // Spans are cleared and set again, so merges removed from the sheet also disappear from the
  // view.
  clearSpans();
  const Sheet& s = model_.sheet();
  // 960 twips become 64 pixels; a width of 0 still gets 1 pixel.
  for (int c = 1; c <= model_.columnCount(); ++c) setColumnWidth(c - 1, std::max(1, s.columnWidth(c) / 15));
  for (int r = 1; r <= model_.rowCount(); ++r) setRowHeight(r - 1, std::max(1, s.rowHeight(r) / 15));
  for (const Range& m : s.merges()) setSpan(m.row1 - 1, m.col1 - 1, m.rows(), m.cols());
  // Rows with wrapped text and no set height grow to show it.
  for (int r = 1; r <= s.usedRows(); ++r)
    if (!s.hasRowHeight(r)) {
      bool wrapped = false;
      // A row is fitted to its contents only when it has a wrapped cell outside any merge.
      for (int c = 1; c <= s.maxCol() && !wrapped; ++c) wrapped = s.format(r, c).wrap && !s.mergeAt(r, c);
      if (wrapped) resizeRowToContents(r - 1);
    }
  fitTexts();
}

void SheetView::fitTexts() {
  const Sheet& s = model_.sheet();
  // What the item view keeps free around a cell's text.
  const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2;
  static const QRegularExpression space(QStringLiteral("\\s+"));
  for (int r = 1; r <= s.usedRows(); ++r)
    for (int c = 1; c <= s.maxCol(); ++c) {
      const QString text = s.displayText(r, c);
      if (text.trimmed().isEmpty()) continue;
      Range range = Range::cell(r, c);
      if (const auto m = s.mergeAt(r, c)) {
        // Only a merge's first cell is measured, against the whole merged range.
        if (m->row1 != r || m->col1 != c) continue;  // the text is the first cell's
        range = *m;
      }
      const QFontMetrics fm(toQFont(s.format(r, c).font));
      auto width = [&] {
        int w = 0;
        for (int k = range.col1; k <= range.col2; ++k) w += columnWidth(k - 1);
        return w;
      };
      // A word cannot wrap: its cell widens to it (by its last column).
      int longest = 0;
      for (const QString& w : text.split(space, Qt::SkipEmptyParts)) longest = std::max(longest, fm.horizontalAdvance(w));
      // Example: a range of two 64-pixel columns whose longest word is 150 pixels, with a 6-pixel
      // margin, widens its last column by 150 + 6 - 128 = 28 pixels.
      if (longest + margin > width())
        setColumnWidth(range.col2 - 1, columnWidth(range.col2 - 1) + longest + margin - width());
      // The text wrapped at the cell's width: its rows grow (by the last) to
      // hold it, and the grid line under it.
      const int need =
          fm.boundingRect(QRect(0, 0, std::max(1, width() - margin), 1 << 20), Qt::TextWordWrap, text).height() +
          (showGrid() ? 1 : 0);
      int have = 0;
      for (int k = range.row1; k <= range.row2; ++k) have += rowHeight(k - 1);
      // Only the range's last row grows, by exactly the missing height.
      if (need > have) setRowHeight(range.row2 - 1, rowHeight(range.row2 - 1) + need - have);
    }
}

}  // namespace sheet
