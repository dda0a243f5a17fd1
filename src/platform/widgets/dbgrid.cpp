/*
 * Implements the grid over its DatasetModel. The view's current index and the dataset's record are
 * kept in step from both sides: currentChanged moves the dataset when the user moves, and
 * followDataset moves the view when the dataset moves. following_ is set around each side so that
 * neither echoes the other. Enter and a closed cell editor lead to postEdit and moveToNextCell. A
 * delegate draws and clicks the ellipsis button. An optional second view over the same model and
 * selection holds the frozen columns, and placeFrozenView places it again on every geometry
 * change. Footers are computed on demand, and footerChanged is emitted when data, rows or geometry
 * change.
 */
#include "dbgrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <cmath>

#include "groupedheader.h"
#include "prompt.h"

namespace ui {

// Draws the cells of the button column as their text and a "..." button
// beside it, each once, and turns a click on the button into the grid's
// editButtonClicked.
class DBGrid::EditButtonDelegate : public QStyledItemDelegate {
 public:
  explicit EditButtonDelegate(DBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  // The button is the cell's height plus 4 pixels wide, but never wider than half the cell. A cell
  // 20 high and 100 wide gets a 24-pixel button ending at the cell's right edge; a cell 30 wide
  // gets 15.
  static QRect buttonRect(const QRect& cell) {
    const int w = std::min(cell.height() + 4, cell.width() / 2);
    return QRect(cell.right() - w + 1, cell.top(), w, cell.height());
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The text is drawn into the cell minus the button's width and the button into the rest, so
    // each is painted once.
    if (!grid_->hasEditButton(index)) return QStyledItemDelegate::paint(painter, option, index);
    const QRect button = buttonRect(option.rect);
    QStyleOptionViewItem text(option);
    initStyleOption(&text, index);
    text.rect.setRight(button.left() - 1);
    QStyle* style = grid_->style();
    style->drawControl(QStyle::CE_ItemViewItem, &text, painter, grid_);
    QStyleOptionButton b;
    b.initFrom(grid_);
    b.rect = button;
    b.text = QStringLiteral("...");
    b.state = QStyle::State_Enabled | QStyle::State_Raised;
    style->drawControl(QStyle::CE_PushButton, &b, painter, grid_);
  }

  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    // Only a left-button release inside the button's rectangle is taken as a click on it; anything
    // else goes to the base delegate.
    if (event->type() == QEvent::MouseButtonRelease && grid_->hasEditButton(index)) {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->button() == Qt::LeftButton && buttonRect(option.rect).contains(m->position().toPoint())) {
        grid_->clickEditButton(index);
        return true;
      }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }

 private:
  DBGrid* grid_;
};

DBGrid::DBGrid(QWidget* parent) : QTableView(parent) {
  setModel(&model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Rows are one text line plus 6 pixels tall.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  setItemDelegate(new EditButtonDelegate(this));
  // A dataset move reported by the model, or a reset (new source, columns or data), brings the
  // view's current index to the dataset's record.
  connect(&model_, &DatasetModel::currentRowChanged, this, guarded([this](int row) { followDataset(row); }));
  connect(&model_, &QAbstractItemModel::modelReset, this, guarded([this] { followDataset(model_.currentRow()); }));
  // Sums depend on the values, so any reset or data change may change a footer.
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] { emit footerChanged(); });
  connect(&model_, &QAbstractItemModel::dataChanged, this, [this] { emit footerChanged(); });
}

QString DBGrid::fieldOf(int column) const {
  const ds::Field* f = model_.columnField(column);
  // The upper-case name matches the keys of footerTexts_ and footerSums_. A column without a field
  // gets an empty name and so no footer.
  return f ? f->FieldName().toUpper() : QString();
}

void DBGrid::setFooterText(const QString& fieldName, const QString& text) {
  // A field has a fixed text or a sum, never both: setting one removes the other. "Price" and
  // "PRICE" name the same footer.
  footerSums_.removeAll(fieldName.toUpper());
  footerTexts_[fieldName.toUpper()] = text;
  emit footerChanged();
}

void DBGrid::setFooterSum(const QString& fieldName) {
  footerTexts_.remove(fieldName.toUpper());
  if (!footerSums_.contains(fieldName.toUpper())) footerSums_ << fieldName.toUpper();
  emit footerChanged();
}

bool DBGrid::footerIsSum(int column) const { return footerSums_.contains(fieldOf(column)); }

QString DBGrid::footerText(int column) const {
  const QString field = fieldOf(column);
  if (field.isEmpty()) return {};
  if (!footerSums_.contains(field)) return footerTexts_.value(field);
  double sum = 0;
  // Each row's edit value is read as text and then as a number. Values that do not parse, such as
  // empty or text cells, are skipped.
  for (int r = 0; r < model_.rowCount(); ++r) {
    bool ok = false;
    const double v = model_.data(model_.index(r, column), Qt::EditRole).toString().toDouble(&ok);
    if (ok) sum += v;
  }
  // Whole sums show no decimals and others show two: 3 + 4.5 gives "7.50", and 3 + 4 gives "7".
  return QString::number(sum, 'f', sum == std::floor(sum) ? 0 : 2);
}

void DBGrid::setGroupedTitles(bool on) {
  // Nothing is rebuilt when the header is already of the asked kind.
  if (on == (groupedHeader() != nullptr)) return;
  auto makeHeader = [this, on](QTableView* view) {
    QHeaderView* h = on ? new GroupedHeader(view) : new QHeaderView(Qt::Horizontal, view);
    view->setHorizontalHeader(h);
    h->setSectionsClickable(false);
  };
  // Both views get the same kind of header so their title rows line up. placeFrozenView then
  // copies the new header's height to the frozen view.
  makeHeader(this);
  if (frozen_) makeHeader(frozen_);
  placeFrozenView();
}

GroupedHeader* DBGrid::groupedHeader() const { return qobject_cast<GroupedHeader*>(horizontalHeader()); }

void DBGrid::setFrozenColumns(int n) {
  // Negative counts count as 0, and 0 deletes the frozen view. The view is built only once; later
  // calls change only the count and placement.
  frozenCount_ = std::max(0, n);
  if (frozenCount_ == 0) {
    delete frozen_;
    frozen_ = nullptr;
    return;
  }
  if (!frozen_) {
    // A second view over the same model and selection keeps the first
    // columns in place; the grid scrolls by pixels so that no cell hides
    // half under it.
    frozen_ = new QTableView(this);
    frozen_->setObjectName(objectName() + QStringLiteral("_frozen"));
    frozen_->setModel(&model_);
    // Sharing the selection model makes a row selected in either view show in both.
    frozen_->setSelectionModel(selectionModel());
    frozen_->setSelectionBehavior(selectionBehavior());
    frozen_->setSelectionMode(selectionMode());
    // Keyboard focus and cell editing stay with the main grid.
    frozen_->setFocusPolicy(Qt::NoFocus);
    frozen_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    frozen_->verticalHeader()->hide();
    frozen_->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    frozen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    frozen_->setFrameShape(QFrame::NoFrame);
    frozen_->setItemDelegate(itemDelegate());
    if (groupedHeader()) {
      auto* h = new GroupedHeader(frozen_);
      frozen_->setHorizontalHeader(h);
      h->setSectionsClickable(false);
    }
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The viewport goes under the frozen view, so the frozen view covers the main view's first
    // columns.
    viewport()->stackUnder(frozen_);
    // Each vertical scroll bar drives the other so that rows stay level. setValue with an
    // unchanged value emits nothing, so the pair does not loop.
    connect(frozen_->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(), &QAbstractSlider::setValue);
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, frozen_->verticalScrollBar(), &QAbstractSlider::setValue);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
      // The frozen view's width is the sum of the frozen columns' widths, so a resized frozen
      // column also moves its edge.
      if (frozen_ && section < frozenCount_) frozen_->setColumnWidth(section, size);
      placeFrozenView();
    });
    // After a reset the columns may differ, so their hidden state is set again.
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] { placeFrozenView(); });
    frozen_->show();
  }
  placeFrozenView();
}

int DBGrid::frozenWidth() const {
  int w = 0;
  // Hidden columns take no width. With 3 frozen columns of 80, hidden and 60 pixels, the width is
  // 140.
  for (int c = 0; c < frozenCount_ && c < model_.columnCount(); ++c)
    if (!isColumnHidden(c)) w += columnWidth(c);
  return w;
}

void DBGrid::placeFrozenView() {
  if (!frozen_) return;
  for (int c = 0; c < model_.columnCount(); ++c) {
    // The frozen view shows only the first frozenCount_ columns that the main view also shows.
    frozen_->setColumnHidden(c, c >= frozenCount_ || isColumnHidden(c));
    if (c < frozenCount_) frozen_->setColumnWidth(c, columnWidth(c));
  }
  frozen_->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
  // The view starts at the viewport's left edge below the frame. Its height covers the header and
  // the visible rows.
  frozen_->setGeometry(viewport()->x(), frameWidth(), frozenWidth(), viewport()->height() + horizontalHeader()->height());
  // A view placed anew may start at the top, so it takes the main view's scroll position.
  frozen_->verticalScrollBar()->setValue(verticalScrollBar()->value());
}

void DBGrid::resizeEvent(QResizeEvent* e) {
  QTableView::resizeEvent(e);
  placeFrozenView();
}

void DBGrid::updateGeometries() {
  QTableView::updateGeometries();
  placeFrozenView();
  // The base call may have moved the columns or header, and the footer cells follow their
  // positions.
  emit footerChanged();
}

QModelIndex DBGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
  const QModelIndex current = QTableView::moveCursor(cursorAction, modifiers);
  // A cell reached by moving left comes out from under the frozen columns.
  if (frozen_ && cursorAction == MoveLeft && current.column() >= frozenCount_ &&
      visualRect(current).left() < frozenWidth())
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + visualRect(current).left() - frozenWidth());
  return current;
}

void DBGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  // The frozen columns are always in sight: scrolling to them would only
  // move the others away.
  if (!frozen_ || index.column() >= frozenCount_) QTableView::scrollTo(index, hint);
}

void DBGrid::postEdit() {
  ds::DataSource* src = model_.dataSource();
  ds::Dataset* d = src ? src->DataSet() : nullptr;
  // Only Edit state is posted here. A record in Insert state waits until its row is left.
  if (d && d->Active() && d->State() == ds::DataSetState::Edit) guard([&] { d->Post(); });
}

void DBGrid::moveToNextCell() {
  const QModelIndex at = currentIndex();
  if (!at.isValid()) return;
  // From the last column the cursor goes to the first non-frozen column of the next row. With 5
  // columns and 2 frozen, (3, 4) goes to (4, 2). On the grid's last cell nothing moves.
  if (at.column() + 1 < model_.columnCount())
    setCurrentIndex(model_.index(at.row(), at.column() + 1));
  else if (at.row() + 1 < model_.rowCount())
    setCurrentIndex(model_.index(at.row() + 1, std::min(frozenCount_, model_.columnCount() - 1)));
}

void DBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  QTableView::closeEditor(editor, hint);
  // Enter in a cell's editor: the value is in; the record goes into the
  // cache and the cursor on, as Enter does outside the editor.
  if (hint != QAbstractItemDelegate::SubmitModelCache) return;
  if (PostEditOnLeave) postEdit();
  if (EnterMovesToNextCell) moveToNextCell();
}

void DBGrid::setColumns(const QStringList& fields, const QStringList& titles) {
  model_.setTitles(titles);
  model_.setColumns(fields);
}

void DBGrid::setDataReadOnly(bool on) {
  model_.ReadOnly = on;
  // Read-only also blocks Insert and Append in keyPressEvent, which checks model_.ReadOnly.
  setEditTriggers(on ? QAbstractItemView::NoEditTriggers
                     : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
}

void DBGrid::setEditButton(const QString& fieldName) {
  editButtonField_ = fieldName;
  // The delegate asks hasEditButton at paint time, so the cells are painted again.
  viewport()->update();
}

bool DBGrid::hasEditButton(const QModelIndex& index) const {
  if (editButtonField_.isEmpty() || !index.isValid()) return false;
  const ds::Field* f = model_.columnField(index.column());
  // The field name is matched without regard to case. An empty name means no column has a button.
  return f && f->FieldName().compare(editButtonField_, Qt::CaseInsensitive) == 0;
}

QRect DBGrid::editButtonRect(const QModelIndex& index) const {
  return hasEditButton(index) ? EditButtonDelegate::buttonRect(visualRect(index)) : QRect();
}

void DBGrid::clickEditButton(const QModelIndex& index) {
  // setCurrentIndex moves the dataset through currentChanged. If that move was refused, the
  // current row differs and no signal is emitted.
  setCurrentIndex(index);
  // A row the dataset could not move to (a refused post) asks nothing.
  if (model_.currentRow() != index.row()) return;
  emit editButtonClicked();
}

void DBGrid::followDataset(int row) {
  // Rows out of range are ignored, as are calls made while this grid is itself moving the dataset.
  if (following_ || row < 0 || row >= model_.rowCount()) return;
  following_ = true;
  int col = currentIndex().isValid() ? currentIndex().column() : 0;
  if (model_.columnCount() > 0) {
    // The current column is kept but clamped: column 4 in a 3-column grid becomes column 2.
    const QModelIndex at = model_.index(row, std::min(col, model_.columnCount() - 1));
    // The rows a user picked in a multi-selection grid are theirs: a move of
    // the dataset only moves the current row.
    if (selectionMode() == QAbstractItemView::MultiSelection && selectionModel())
      selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    else
      setCurrentIndex(at);
  }
  following_ = false;
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (following_ || !current.isValid()) return;
  // Leaving a column posts before any row move, as PostEditOnLeave asks.
  if (PostEditOnLeave && previous.isValid() && previous.column() != current.column()) postEdit();
  ds::DataSource* src = model_.dataSource();
  if (!src || !src->DataSet() || !src->DataSet()->Active()) return;
  ds::Dataset* d = src->DataSet();
  if (d->currentRow() == current.row()) return;
  // following_ is set around MoveBy so that the model's currentRowChanged from this move does not
  // set the index again. For example, moving from row 2 to row 7 calls MoveBy(5).
  following_ = true;
  guard([&] { d->MoveBy(current.row() - d->currentRow()); });
  following_ = false;
  // If the dataset refused the move or stopped elsewhere, the view goes back to the dataset's
  // actual record.
  if (d->currentRow() != current.row()) followDataset(d->currentRow());
}

}  // namespace ui

namespace ui {

void DBGrid::keyPressEvent(QKeyEvent* e) {
  ds::DataSource* src = model_.dataSource();
  ds::Dataset* d = src ? src->DataSet() : nullptr;
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  // Ctrl+Enter outside an editor on a button cell acts as a click on the button.
  if (enter && state() != QAbstractItemView::EditingState && e->modifiers() & Qt::ControlModifier &&
      hasEditButton(currentIndex())) {
    clickEditButton(currentIndex());
    return;
  }
  // Enter posts before the move below and also when it does not move.
  if (enter && PostEditOnLeave && state() != QAbstractItemView::EditingState) postEdit();
  // The keypad Enter carries KeypadModifier, so that modifier is masked out here.
  if (enter && EnterMovesToNextCell && state() != QAbstractItemView::EditingState &&
      (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && currentIndex().isValid()) {
    moveToNextCell();
    return;
  }
  if (d && d->Active() && state() != QAbstractItemView::EditingState && e->modifiers() == Qt::NoModifier) {
    // AllowInsert is part of editable, so Insert and Down on the last row both need it. Esc does
    // not need it.
    const bool editable = !model_.ReadOnly && d->CanModify() && AllowInsert;
    if (e->key() == Qt::Key_Escape && d->Editing()) {
      guard([&] { d->Cancel(); });
      return;
    }
    if (editable && e->key() == Qt::Key_Insert) {
      guard([&] { d->Insert(); });
      return;
    }
    // While the record is already being inserted, Down goes to the base view instead of appending
    // a second record.
    if (editable && e->key() == Qt::Key_Down && d->currentRow() == model_.rowCount() - 1 &&
        d->State() != ds::DataSetState::Insert) {
      guard([&] { d->Append(); });
      return;
    }
  }
  QTableView::keyPressEvent(e);
}

}  // namespace ui
