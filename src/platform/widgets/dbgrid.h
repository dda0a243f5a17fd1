// DBGrid: a table view over a DatasetModel. The view's current row and the
// dataset's current record follow each other: moving in the grid moves the
// dataset (which posts a pending edit first; a refused post keeps the grid on
// the record), scrolling the dataset moves the grid. Keys of a data grid:
// Esc cancels the edit of the record, Insert inserts a record, Down on the
// last row appends one (not in a read-only grid).
#pragma once

#include <QTableView>

#include "datasetmodel.h"

namespace ui {

class DBGrid : public QTableView {
  Q_OBJECT
 public:
  explicit DBGrid(QWidget* parent = nullptr);
  void setDataSource(ds::DataSource* source) { model_.setDataSource(source); }
  DatasetModel& gridModel() { return model_; }
  void setColumns(const QStringList& fields, const QStringList& titles = {});
  void setDataReadOnly(bool on);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  void followDataset(int row);
  DatasetModel model_;
  bool following_ = false;
};

}  // namespace ui
