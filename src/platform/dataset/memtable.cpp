/*
 * Keeps a dataset's rows in memory, as one optional vector of values per row, laid out by the
 * column definitions. A RowId is an index into rows_. Deleting a row empties its slot instead of
 * removing it, so the ids of the other rows stay valid. Slots are only added at the end, and they
 * are all dropped together by ClearFieldDefs, CopyStructure or EmptyTable. Column definitions can
 * change only while the table is closed. Dataset calls the provider methods to open, list, read,
 * insert, update and delete rows.
 */
#include "memtable.h"

namespace ds {

MemTable::MemTable(QString name) : Dataset(std::move(name)) {}

void MemTable::AddFieldDef(const QString& name, FieldType type, int size, int decimals) {
  raiseIfActive(QStringLiteral("change the columns"));
  defs_.push_back({name, type, size, decimals});
}

void MemTable::ClearFieldDefs() {
  raiseIfActive(QStringLiteral("change the columns"));
  defs_.clear();
  // Rows are laid out by the definitions, so changing the definitions also drops the rows.
  rows_.clear();
}

void MemTable::CopyStructure(const Dataset& source) {
  raiseIfActive(QStringLiteral("change the columns"));
  defs_.clear();
  rows_.clear();
  for (int i = 0; i < source.FieldCount(); ++i) {
    const Field* f = source.Fields(i);
    // Only bound data fields are copied; calculated, lookup and unbound fields are skipped.
    if (f->Kind() != FieldKind::Data || f->FieldNo() == 0) continue;
    defs_.push_back({f->FieldName(), f->DataType(), f->Size(), f->Precision()});
  }
}

void MemTable::LoadFromDataSet(Dataset& source) {
  raiseIfInactive();
  CheckBrowseMode();
  // The source's position is saved here and restored at the end, so the caller's cursor on the
  // source does not move.
  Bookmark keep = source.GetBookmark();
  source.DisableControls();
  try {
    source.First();
    while (!source.Eof()) {
      std::vector<QVariant> row(defs_.size());
      for (size_t i = 0; i < defs_.size(); ++i)
        if (Field* f = source.FindField(defs_[i].name)) row[i] = f->Value();
      rows_.push_back(std::move(row));
      source.Next();
    }
    if (keep.valid() && source.BookmarkValid(keep)) source.GotoBookmark(keep);
  } catch (...) {
    // The source's controls are enabled again before the error is passed on.
    source.EnableControls();
    throw;
  }
  source.EnableControls();
  resync();
}

void MemTable::EmptyTable() {
  // This works whether the table is open or closed; an open table is moved back to a valid
  // position.
  if (Active()) CheckBrowseMode();
  rows_.clear();
  if (Active()) reorderAndFirst();
}

std::vector<Dataset::ColumnDef> MemTable::providerOpen() {
  // Close keeps the rows, so rows kept from before are padded with nulls, or cut, to the current
  // number of columns.
  for (auto& r : rows_)
    if (r) r->resize(defs_.size());
  return defs_;
}

std::vector<RowId> MemTable::providerRows() {
  std::vector<RowId> out;
  out.reserve(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i]) out.push_back(RowId(i));
  return out;
}

void MemTable::providerRead(RowId row, std::vector<QVariant>& values) {
  const auto& r = rows_.at(size_t(row));
  if (!r) throw EDatabaseError(QStringLiteral("%1: Record not found").arg(name_));
  // Copies up to the shorter of the buffer and the stored row.
  for (size_t i = 0; i < values.size() && i < r->size(); ++i) values[i] = (*r)[i];
}

QVariant MemTable::providerReadColumn(RowId row, int column) {
  const auto& r = rows_.at(size_t(row));
  // A deleted row or a column past the row's end reads as null.
  return r && column < int(r->size()) ? (*r)[column] : QVariant();
}

RowId MemTable::providerInsert(const std::vector<QVariant>& values) {
  rows_.push_back(values);
  return RowId(rows_.size() - 1);
}

void MemTable::providerUpdate(RowId row, const std::vector<QVariant>&, const std::vector<QVariant>& values) {
  auto& r = rows_.at(size_t(row));
  if (!r) throw EDatabaseError(QStringLiteral("%1: Record not found").arg(name_));
  *r = values;
}

void MemTable::providerDelete(RowId row) { rows_.at(size_t(row)).reset(); }

}  // namespace ds
