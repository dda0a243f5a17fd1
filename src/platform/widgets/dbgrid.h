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
//
// Further features of a grid, each off until asked for:
// - setGroupedTitles: column titles of several levels ("A|B|C") in a header
//   of as many rows (groupedheader.h);
// - setColumnReadOnly: a column whose cells cannot be edited, while the
//   field itself can be set by the program;
// - setFrozenColumns(n): the first n columns stay in place while the others
//   scroll sideways (a second view over the same model and selection lies
//   over them);
// - footers (setFooterText, setFooterSum): a row under the grid with a fixed
//   text or the sum of the column's numbers, shown by a GridFooter
//   (gridfooter.h) that the form places under the grid;
// - PostEditOnLeave: leaving a column, or Enter, posts a record that is being
//   changed (Edit state; a record being inserted waits for its row to be
//   left); Enter on a record that is not being changed posts nothing;
// - AllowInsert false: Insert and Down on the last row add no record.
#pragma once

#include <QMap>
#include <QTableView>

#include "datasetmodel.h"

namespace ui {

class GroupedHeader;

class DBGrid : public QTableView {
  Q_OBJECT
 public:
  explicit DBGrid(QWidget* parent = nullptr);
  void setDataSource(ds::DataSource* source) { model_.setDataSource(source); }
  DatasetModel& gridModel() { return model_; }
  void setColumns(const QStringList& fields, const QStringList& titles = {});
  void setDataReadOnly(bool on);
  bool EnterMovesToNextCell = false;
  bool PostEditOnLeave = false;
  bool AllowInsert = true;

  void setGroupedTitles(bool on);
  GroupedHeader* groupedHeader() const;
  void setColumnReadOnly(const QString& fieldName, bool on = true) { model_.setColumnReadOnly(fieldName, on); }
  void setFrozenColumns(int n);
  int frozenColumns() const { return frozenCount_; }
  // The view that keeps the frozen columns in place (null without them).
  QTableView* frozenView() const { return frozen_; }

  // Footers by field name; a column without one shows nothing.
  void setFooterText(const QString& fieldName, const QString& text);
  void setFooterSum(const QString& fieldName);
  bool hasFooter() const { return !footerTexts_.isEmpty() || !footerSums_.isEmpty(); }
  // The footer of a column as shown: its text, or its sum (whole numbers
  // without decimals).
  QString footerText(int column) const;
  bool footerIsSum(int column) const;

  // The ellipsis button of the column of this field (empty: none).
  void setEditButton(const QString& fieldName);
  QString editButtonField() const { return editButtonField_; }
  // Where the button of a cell is drawn (empty when the cell has none).
  QRect editButtonRect(const QModelIndex& index) const;

 signals:
  void editButtonClicked();
  // The footers' texts may have changed (data, columns, rows).
  void footerChanged();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void resizeEvent(QResizeEvent* e) override;
  void updateGeometries() override;
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 private:
  class EditButtonDelegate;
  friend class EditButtonDelegate;
  bool hasEditButton(const QModelIndex& index) const;
  void clickEditButton(const QModelIndex& index);
  void followDataset(int row);
  void postEdit();
  void moveToNextCell();
  void placeFrozenView();
  int frozenWidth() const;
  QString fieldOf(int column) const;
  DatasetModel model_;
  bool following_ = false;
  QString editButtonField_;
  int frozenCount_ = 0;
  QTableView* frozen_ = nullptr;
  QMap<QString, QString> footerTexts_;  // by upper-case field name
  QStringList footerSums_;
};

}  // namespace ui
