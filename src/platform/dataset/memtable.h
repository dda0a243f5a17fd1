// MemTable: a dataset over rows held in memory (bed-profile lists, copies of
// a record). Define the columns with FieldDefs (AddFieldDef) before Open, or
// copy them from another dataset with CopyStructure; Open creates an empty
// table; rows live until EmptyTable or destruction (Close keeps them, as the
// memory table of the class library does when it is reopened).
// Ordering by IndexFieldNames, ranges, filters, master-detail, Locate and
// Lookup work as on any dataset.
#pragma once

#include <optional>

#include "dataset.h"

namespace ds {

class MemTable : public Dataset {
 public:
  explicit MemTable(QString name = {});

  // Column definitions; legal while closed.
  void AddFieldDef(const QString& name, FieldType type, int size = 0, int decimals = 0);
  void ClearFieldDefs();
  // Columns of source's data fields (source need not be open if it was opened once).
  void CopyStructure(const Dataset& source);
  // Appends every visible row of source (from its first), by field name.
  void LoadFromDataSet(Dataset& source);
  // Removes every row.
  void EmptyTable();

 protected:
  std::vector<ColumnDef> providerOpen() override;
  void providerClose() override {}
  std::vector<RowId> providerRows() override;
  void providerRead(RowId row, std::vector<QVariant>& values) override;
  QVariant providerReadColumn(RowId row, int column) override;
  bool providerReadsColumns() const override { return true; }
  RowId providerInsert(const std::vector<QVariant>& values) override;
  void providerUpdate(RowId row, const std::vector<QVariant>& oldValues,
                      const std::vector<QVariant>& values) override;
  void providerDelete(RowId row) override;

 private:
  std::vector<ColumnDef> defs_;
  std::vector<std::optional<std::vector<QVariant>>> rows_;
};

}  // namespace ds
