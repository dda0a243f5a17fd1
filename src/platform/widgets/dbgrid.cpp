#include "dbgrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "prompt.h"

namespace ui {

// Draws the cells of the button column as their text and a "..." button
// beside it, each once, and turns a click on the button into the grid's
// editButtonClicked.
class DBGrid::EditButtonDelegate : public QStyledItemDelegate {
 public:
  explicit EditButtonDelegate(DBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  static QRect buttonRect(const QRect& cell) {
    const int w = std::min(cell.height() + 4, cell.width() / 2);
    return QRect(cell.right() - w + 1, cell.top(), w, cell.height());
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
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
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  setItemDelegate(new EditButtonDelegate(this));
  connect(&model_, &DatasetModel::currentRowChanged, this, guarded([this](int row) { followDataset(row); }));
  connect(&model_, &QAbstractItemModel::modelReset, this, guarded([this] { followDataset(model_.currentRow()); }));
}

void DBGrid::setColumns(const QStringList& fields, const QStringList& titles) {
  model_.setTitles(titles);
  model_.setColumns(fields);
}

void DBGrid::setDataReadOnly(bool on) {
  model_.ReadOnly = on;
  setEditTriggers(on ? QAbstractItemView::NoEditTriggers
                     : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
}

void DBGrid::setEditButton(const QString& fieldName) {
  editButtonField_ = fieldName;
  viewport()->update();
}

bool DBGrid::hasEditButton(const QModelIndex& index) const {
  if (editButtonField_.isEmpty() || !index.isValid()) return false;
  const ds::Field* f = model_.columnField(index.column());
  return f && f->FieldName().compare(editButtonField_, Qt::CaseInsensitive) == 0;
}

QRect DBGrid::editButtonRect(const QModelIndex& index) const {
  return hasEditButton(index) ? EditButtonDelegate::buttonRect(visualRect(index)) : QRect();
}

void DBGrid::clickEditButton(const QModelIndex& index) {
  setCurrentIndex(index);
  // A row the dataset could not move to (a refused post) asks nothing.
  if (model_.currentRow() != index.row()) return;
  emit editButtonClicked();
}

void DBGrid::followDataset(int row) {
  if (following_ || row < 0 || row >= model_.rowCount()) return;
  following_ = true;
  int col = currentIndex().isValid() ? currentIndex().column() : 0;
  if (model_.columnCount() > 0) setCurrentIndex(model_.index(row, std::min(col, model_.columnCount() - 1)));
  following_ = false;
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (following_ || !current.isValid()) return;
  ds::DataSource* src = model_.dataSource();
  if (!src || !src->DataSet() || !src->DataSet()->Active()) return;
  ds::Dataset* d = src->DataSet();
  if (d->currentRow() == current.row()) return;
  following_ = true;
  guard([&] { d->MoveBy(current.row() - d->currentRow()); });
  following_ = false;
  if (d->currentRow() != current.row()) followDataset(d->currentRow());
}

}  // namespace ui

namespace ui {

void DBGrid::keyPressEvent(QKeyEvent* e) {
  ds::DataSource* src = model_.dataSource();
  ds::Dataset* d = src ? src->DataSet() : nullptr;
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  if (enter && state() != QAbstractItemView::EditingState && e->modifiers() & Qt::ControlModifier &&
      hasEditButton(currentIndex())) {
    clickEditButton(currentIndex());
    return;
  }
  if (enter && EnterMovesToNextCell && state() != QAbstractItemView::EditingState &&
      (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && currentIndex().isValid()) {
    const QModelIndex at = currentIndex();
    if (at.column() + 1 < model_.columnCount())
      setCurrentIndex(model_.index(at.row(), at.column() + 1));
    else if (at.row() + 1 < model_.rowCount())
      setCurrentIndex(model_.index(at.row() + 1, 0));
    return;
  }
  if (d && d->Active() && state() != QAbstractItemView::EditingState && e->modifiers() == Qt::NoModifier) {
    const bool editable = !model_.ReadOnly && d->CanModify();
    if (e->key() == Qt::Key_Escape &&
        (d->State() == ds::DataSetState::Edit || d->State() == ds::DataSetState::Insert)) {
      guard([&] { d->Cancel(); });
      return;
    }
    if (editable && e->key() == Qt::Key_Insert) {
      guard([&] { d->Insert(); });
      return;
    }
    if (editable && e->key() == Qt::Key_Down && d->currentRow() == model_.rowCount() - 1 &&
        d->State() != ds::DataSetState::Insert) {
      guard([&] { d->Append(); });
      return;
    }
  }
  QTableView::keyPressEvent(e);
}

}  // namespace ui
