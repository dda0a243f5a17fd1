// DatasetRowSet: an open dataset as a table of local SQL (the in-memory SQL
// of the data module: "select ... from query_stac group by naim_koika").
//
// Its rows are the dataset's visible rows as they stand when the row set is
// made (a query makes one for each statement it prepares); its columns are
// the dataset's data, calculated and lookup fields. Reading does not move the
// dataset. UPDATE and DELETE through SQL go to the dataset's rows with the
// usual Edit/Post and Delete, so its rules and events apply; INSERT appends.
#pragma once

#include "dataset.h"
#include "platform/sql/rowset.h"

namespace ds {

class DatasetRowSet : public sql::RowSet {
 public:
  explicit DatasetRowSet(Dataset* dataset);

  const dbf::FieldList& columns() const override { return columns_; }
  int rowCount() const override { return int(rows_.size()); }
  bool rowExists(int row) const override;
  QVariant value(int row, int column) const override;
  dbf::Status setValue(int row, int column, const QVariant& value) override;
  dbf::Result<int> appendRow() override;
  dbf::Status removeRow(int row) override;

 private:
  int viewRow(int row) const;  // the row's place in the dataset now, -1 when gone
  Dataset* dataset_;
  dbf::FieldList columns_;
  std::vector<Field*> fields_;
  std::vector<Bookmark> rows_;
  std::vector<bool> removed_;
};

}  // namespace ds
