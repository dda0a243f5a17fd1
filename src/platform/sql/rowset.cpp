/*
 * RowSet's write methods refuse with NotSupported unless a subclass overrides them. MemoryRowSet
 * keeps each row as a vector of values with a removed flag, so removing a row only marks it and
 * later row numbers stay unchanged.
 */
#include "rowset.h"

namespace sql {

dbf::Status RowSet::setValue(int, int, const QVariant&) {
  return dbf::Status::NotSupported(QString(), QStringLiteral("this row set cannot be changed"));
}
dbf::Result<int> RowSet::appendRow() {
  return dbf::Status::NotSupported(QString(), QStringLiteral("rows cannot be added to this row set"));
}
dbf::Status RowSet::removeRow(int) {
  return dbf::Status::NotSupported(QString(), QStringLiteral("rows cannot be removed from this row set"));
}

void MemoryRowSet::addRow(std::vector<QVariant> values) {
  // Padding or cutting the row to the column count lets value() index any valid column without a
  // further check.
  values.resize(columns_.size());
  rows_.push_back({std::move(values), false});
}

bool MemoryRowSet::rowExists(int row) const { return row >= 0 && row < rowCount() && !rows_[size_t(row)].removed; }

QVariant MemoryRowSet::value(int row, int column) const {
  if (!rowExists(row) || column < 0 || column >= int(columns_.size())) return {};
  return rows_[size_t(row)].values[size_t(column)];
}

dbf::Status MemoryRowSet::setValue(int row, int column, const QVariant& value) {
  if (!rowExists(row) || column < 0 || column >= int(columns_.size()))
    return dbf::Status::InvalidArgument(QString(), QStringLiteral("no row %1 column %2").arg(row).arg(column));
  rows_[size_t(row)].values[size_t(column)] = value;
  return {};
}

dbf::Result<int> MemoryRowSet::appendRow() {
  // The new all-null row comes last, and removed rows still count: with three rows present it gets
  // number 3.
  addRow({});
  return rowCount() - 1;
}

dbf::Status MemoryRowSet::removeRow(int row) {
  if (!rowExists(row)) return dbf::Status::InvalidArgument(QString(), QStringLiteral("no row %1").arg(row));
  rows_[size_t(row)].removed = true;
  return {};
}

}  // namespace sql
