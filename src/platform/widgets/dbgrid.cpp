#include "dbgrid.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "prompt.h"

namespace ui {

DBGrid::DBGrid(QWidget* parent) : QTableView(parent) {
  setModel(&model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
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
