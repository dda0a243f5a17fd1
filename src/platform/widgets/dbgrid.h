// DBGrid: a table view over a DatasetModel. The view's current row and the
// dataset's current record follow each other: moving in the grid moves the
// dataset (which posts a pending edit first; a refused post keeps the grid on
// the record), scrolling the dataset moves the grid. Keys of a data grid:
// Esc cancels the edit of the record, Insert inserts a record, Down on the
// last row appends one (not in a read-only grid); with EnterMovesToNextCell,
// Enter moves to the next cell, and from the last one to the next row.
//
// A column may carry an ellipsis button (setEditButton): every cell of the
// column shows its text beside a "..." button; a click on the button, or
// Ctrl+Enter in the column, makes its row current and emits
// editButtonClicked, on which the form asks for a new value.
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
  bool EnterMovesToNextCell = false;

  // The ellipsis button of the column of this field (empty: none).
  void setEditButton(const QString& fieldName);
  QString editButtonField() const { return editButtonField_; }
  // Where the button of a cell is drawn (empty when the cell has none).
  QRect editButtonRect(const QModelIndex& index) const;

 signals:
  void editButtonClicked();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  class EditButtonDelegate;
  friend class EditButtonDelegate;
  bool hasEditButton(const QModelIndex& index) const;
  void clickEditButton(const QModelIndex& index);
  void followDataset(int row);
  DatasetModel model_;
  bool following_ = false;
  QString editButtonField_;
};

}  // namespace ui
