/*
 * Exposes an open dataset to the SQL layer as a fixed list of rows. The constructor snapshots the
 * columns and the bookmarks of the rows visible at that moment. Each later call maps a snapshot
 * row back to the dataset's current row by bookmark, through viewRow. Reads use rowValue and do
 * not move the cursor. Writes go to the bookmark and run Edit/Post, Append/Post or Delete, turning
 * any exception into a failed dbf::Status.
 */
#include "datasetrowset.h"

namespace ds {

namespace {

// Default widths apply when the field has none: 254 for strings and 11 for other numerics. Float
// and currency get a width of at least 20, and 4 decimals when there is no precision, so a Float
// of size 8 and precision 2 gives numeric(20, 2).
dbf::FieldDef defOf(const Field* f) {
  const int size = f->Size();
  switch (f->DataType()) {
    case FieldType::String:
      return dbf::FieldDef::character(f->FieldName(), size > 0 ? size : 254);
    case FieldType::Memo:
      return dbf::FieldDef::character(f->FieldName(), 254);
    case FieldType::Date:
    case FieldType::DateTime:
      return dbf::FieldDef::date(f->FieldName());
    case FieldType::Boolean:
      return dbf::FieldDef::logical(f->FieldName());
    case FieldType::Float:
    case FieldType::Currency:
      return dbf::FieldDef::numeric(f->FieldName(), size > 0 ? std::max(size, 20) : 20,
                                    f->Precision() > 0 ? f->Precision() : 4);
    default:
      return dbf::FieldDef::numeric(f->FieldName(), size > 0 ? size : 11);
  }
}

// An EDatabaseError's QString message is preferred to what(), which is read in the local 8-bit
// encoding.
dbf::Status failed(const Dataset* d, const std::exception& e) {
  QString msg = QString::fromLocal8Bit(e.what());
  if (auto* de = dynamic_cast<const EDatabaseError*>(&e)) msg = de->message();
  return dbf::Status::InvalidArgument(d->Name(), msg);
}

}  // namespace

DatasetRowSet::DatasetRowSet(Dataset* dataset) : dataset_(dataset) {
  for (int i = 0; i < dataset->FieldCount(); ++i) {
    Field* f = dataset->Fields(i);
    // fields_ and columns_ are filled together, so a column index is also a field index.
    if (f->Kind() == FieldKind::Data && f->FieldNo() == 0) continue;
    fields_.push_back(f);
    columns_.push_back(defOf(f));
  }
  if (!dataset->Active()) return;
  // Bookmarks of the visible rows, read without moving the cursor.
  for (int r = 0; r < dataset->rowCount(); ++r) {
    Bookmark b = dataset->rowBookmark(r);
    if (b.valid()) rows_.push_back(b);
  }
  removed_.assign(rows_.size(), false);
}

int DatasetRowSet::viewRow(int row) const {
  if (row < 0 || row >= int(rows_.size()) || removed_[size_t(row)]) return -1;
  // Usually the dataset has not moved its rows: the same place.
  if (row < dataset_->rowCount() && dataset_->rowBookmark(row) == rows_[size_t(row)]) return row;
  // Otherwise every visible row is searched for the bookmark, and a row that is no longer visible
  // counts as gone.
  for (int r = 0; r < dataset_->rowCount(); ++r)
    if (dataset_->rowBookmark(r) == rows_[size_t(row)]) return r;
  return -1;
}

bool DatasetRowSet::rowExists(int row) const { return viewRow(row) >= 0; }

QVariant DatasetRowSet::value(int row, int column) const {
  int r = viewRow(row);
  if (r < 0 || column < 0 || column >= int(fields_.size())) return {};
  try {
    return dataset_->rowValue(r, fields_[size_t(column)]);
  } catch (const std::exception&) {
    return {};
  }
}

dbf::Status DatasetRowSet::setValue(int row, int column, const QVariant& value) {
  try {
    if (viewRow(row) < 0)
      return dbf::Status::NotFound(dataset_->Name(), QStringLiteral("row %1 is gone").arg(row));
    dataset_->GotoBookmark(rows_[size_t(row)]);
    dataset_->Edit();
    fields_.at(size_t(column))->SetValue(value);
    dataset_->Post();
  } catch (const std::exception& e) {
    // Cancel drops a half-made edit, and is called only while the dataset is open.
    if (dataset_->Active()) dataset_->Cancel();
    return failed(dataset_, e);
  }
  return {};
}

dbf::Result<int> DatasetRowSet::appendRow() {
  try {
    dataset_->Append();
    dataset_->Post();
    // The bookmark is read at the cursor right after Post and stored as the new row's.
    rows_.push_back(dataset_->GetBookmark());
    removed_.push_back(false);
  } catch (const std::exception& e) {
    if (dataset_->Active()) dataset_->Cancel();
    return failed(dataset_, e);
  }
  return int(rows_.size()) - 1;
}

dbf::Status DatasetRowSet::removeRow(int row) {
  try {
    if (viewRow(row) < 0)
      return dbf::Status::NotFound(dataset_->Name(), QStringLiteral("row %1 is gone").arg(row));
    dataset_->GotoBookmark(rows_[size_t(row)]);
    dataset_->Delete();
    // The slot stays, so later row numbers keep their bookmarks, and viewRow reports this one as
    // gone.
    removed_[size_t(row)] = true;
  } catch (const std::exception& e) {
    return failed(dataset_, e);
  }
  return {};
}

}  // namespace ds
