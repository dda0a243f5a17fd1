// DatasetModel: a QAbstractTableModel over the visible rows of a data source's
// dataset, one column per field (Columns, or every visible field).
//
// Display text is the field's display text (DisplayFormat, OnGetText), edit
// text its edit text; setData writes through the field's set-text and
// validate rules after moving the dataset to that row and putting it into edit
// state (a refusal goes to the error box and setData returns false). The model
// follows the dataset through a data link: any change of rows resets the
// model, an assignment repaints the current row; the row count it reports
// changes only inside those resets, as Qt's model contract asks.
//
// The other roles of a cell (colours, tool tips) come from the form's
// CellRole, the grid's own cell drawing: asked with the row, the column's
// field and the role; an invalid value leaves the view's default.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/dataset/dataset.h"
#include "platform/dataset/datasource.h"

namespace ui {

class DatasetModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit DatasetModel(QObject* parent = nullptr);
  ~DatasetModel() override;

  void setDataSource(ds::DataSource* source);
  ds::DataSource* dataSource() const;
  // Field names shown, in order; empty: every visible field.
  void setColumns(const QStringList& fieldNames);
  // Column titles (default: DisplayLabel or field name).
  void setTitles(const QStringList& titles) { titles_ = titles; }
  ds::Field* columnField(int column) const;
  // A column of the grid that cannot be edited (the field can be set).
  void setColumnReadOnly(const QString& fieldName, bool on);
  bool columnReadOnly(int column) const;
  int currentRow() const;
  bool ReadOnly = false;
  using CellRole = std::function<QVariant(int row, const ds::Field& field, int role)>;
  void setCellRole(CellRole role) { cellRole_ = std::move(role); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 signals:
  // The dataset's current record moved to this row (-1: none).
  void currentRowChanged(int row);

 private:
  class Link;
  void rebuild();
  void repaintCurrent();
  std::unique_ptr<Link> link_;
  QStringList columnNames_, titles_, readOnlyColumns_;
  std::vector<ds::Field*> fields_;
  int rows_ = 0;
  CellRole cellRole_;
};

}  // namespace ui
