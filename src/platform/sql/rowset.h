// In-memory row sets that a statement can name like a table.
//
// The dataset layer hands a RowSet to Connection::registerRowSet(name, ...)
// (an open query's rows under the name "query_stac", a table's rows under
// "Init"); statements on that connection then read it, and UPDATE, INSERT
// and DELETE on it go through setValue/appendRow/removeRow, so the dataset
// behind it sees the change.
//
// Rows are numbered from 0 and keep their number while a statement runs; a
// removed row reports rowExists() false until the owner renumbers (after the
// statement). Values are QVariant: null for SQL NULL, QDate for dates.
#pragma once

#include "platform/dbf/field.h"
#include "platform/dbf/status.h"

#include <QVariant>

#include <vector>

namespace sql {

class RowSet {
 public:
  virtual ~RowSet() = default;
  // Column names and types; width and decimals as the dataset knows them.
  virtual const dbf::FieldList& columns() const = 0;
  virtual int rowCount() const = 0;
  virtual bool rowExists(int row) const { return row >= 0 && row < rowCount(); }
  virtual QVariant value(int row, int column) const = 0;
  // Writes; the defaults refuse (a read-only row set).
  virtual dbf::Status setValue(int row, int column, const QVariant& value);
  virtual dbf::Result<int> appendRow();
  virtual dbf::Status removeRow(int row);
};

// A plain row set held in memory.
class MemoryRowSet : public RowSet {
 public:
  explicit MemoryRowSet(dbf::FieldList columns) : columns_(std::move(columns)) {}
  void addRow(std::vector<QVariant> values);  // short rows are filled with nulls

  const dbf::FieldList& columns() const override { return columns_; }
  int rowCount() const override { return int(rows_.size()); }
  bool rowExists(int row) const override;
  QVariant value(int row, int column) const override;
  dbf::Status setValue(int row, int column, const QVariant& value) override;
  dbf::Result<int> appendRow() override;
  dbf::Status removeRow(int row) override;

 private:
  struct Row {
    std::vector<QVariant> values;
    bool removed = false;
  };
  dbf::FieldList columns_;
  std::vector<Row> rows_;
};

}  // namespace sql
