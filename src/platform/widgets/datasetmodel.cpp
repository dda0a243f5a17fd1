/*
 * Shows a dataset, reached through a data source, as a Qt table model. A private Link receives the
 * source's notifications and forwards them: a record change repaints only the current row, and
 * every other notification calls rebuild. rebuild works out the column fields and the row count,
 * resets the model only when either changes and otherwise marks every cell changed. Cells are read
 * as text from the dataset by row, and an edit first moves the dataset's current row onto the
 * edited row.
 */
#include "datasetmodel.h"

#include "prompt.h"

namespace ui {

class DatasetModel::Link : public ds::DataLink {
 public:
  explicit Link(DatasetModel* m) : m_(m) {}

 protected:
  void activeChanged() override { m_->rebuild(); }
  void dataSetChanged() override { m_->rebuild(); }
  void dataSetScrolled(int) override { m_->rebuild(); }
  void recordChanged(ds::Field*) override { m_->repaintCurrent(); }
  void editingChanged() override { m_->rebuild(); }
  void layoutChanged() override { m_->rebuild(); }

 private:
  DatasetModel* m_;
};

DatasetModel::DatasetModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<Link>(this)) {}
// The link is detached from its source before the model goes away.
DatasetModel::~DatasetModel() { link_->setDataSource(nullptr); }

void DatasetModel::setDataSource(ds::DataSource* source) { link_->setDataSource(source); }
ds::DataSource* DatasetModel::dataSource() const { return link_->dataSource(); }

// Names the dataset does not have are skipped when rebuild looks them up.
void DatasetModel::setColumns(const QStringList& fieldNames) {
  columnNames_ = fieldNames;
  rebuild();
}

ds::Field* DatasetModel::columnField(int column) const {
  return column >= 0 && column < int(fields_.size()) ? fields_[size_t(column)] : nullptr;
}

void DatasetModel::setColumnReadOnly(const QString& fieldName, bool on) {
  // Kept upper-cased, so lookup ignores case, and removed first, so a name is never listed twice.
  const QString key = fieldName.toUpper();
  readOnlyColumns_.removeAll(key);
  if (on) readOnlyColumns_ << key;
}

bool DatasetModel::columnReadOnly(int column) const {
  const ds::Field* f = columnField(column);
  return f && readOnlyColumns_.contains(f->FieldName().toUpper());
}

// -1 while the link has no active dataset.
int DatasetModel::currentRow() const { return link_->active() ? link_->dataSet()->currentRow() : -1; }

void DatasetModel::rebuild() {
  std::vector<ds::Field*> fields;
  int rows = 0;
  if (link_->active()) {
    ds::Dataset* d = link_->dataSet();
    // With no column names set, the visible fields are shown in dataset order.
    if (columnNames_.isEmpty()) {
      for (int i = 0; i < d->FieldCount(); ++i)
        if (d->Fields(i)->Visible) fields.push_back(d->Fields(i));
    } else {
      for (const QString& n : columnNames_)
        if (ds::Field* f = d->FindField(n)) fields.push_back(f);
    }
    rows = d->rowCount();
  }
  // Comparing the field pointers and the row count makes a reset happen only when the layout
  // changes; otherwise every cell is marked changed.
  if (fields != fields_ || rows != rows_) {
    beginResetModel();
    fields_ = std::move(fields);
    rows_ = rows;
    endResetModel();
  } else if (rows_ > 0 && !fields_.empty()) {
    emit dataChanged(index(0, 0), index(rows_ - 1, int(fields_.size()) - 1));
  }
  // Emitted on every rebuild, whether or not the row moved.
  emit currentRowChanged(currentRow());
}

void DatasetModel::repaintCurrent() {
  int r = currentRow();
  if (r >= 0 && r < rows_ && !fields_.empty())
    emit dataChanged(index(r, 0), index(r, int(fields_.size()) - 1));
}

int DatasetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int DatasetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(fields_.size());
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !link_->active() || index.row() >= rows_) return {};
  ds::Field* f = columnField(index.column());
  if (!f) return {};
  ds::Dataset* d = link_->dataSet();
  // rows_ can lag behind the dataset between notifications, so the dataset's own row count is
  // checked as well.
  if (index.row() >= d->rowCount()) return {};
  try {
    switch (role) {
      case Qt::DisplayRole:
        // The display and edit roles differ only in the third argument passed to rowText.
        return d->rowText(index.row(), f, true);
      case Qt::EditRole:
        return d->rowText(index.row(), f, false);
      case Qt::TextAlignmentRole:
        return ds::isNumericType(f->DataType()) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
      default:
        // Any other role goes to the cellRole_ hook when one is set; an exception while reading
        // shows an empty cell.
        return cellRole_ ? cellRole_(index.row(), *f, role) : QVariant();
    }
  } catch (const std::exception&) {
    return {};
  }
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  // Rows are numbered from 1; a column title set in titles_ wins over the field's DisplayLabel,
  // which in turn wins over its name.
  if (orientation == Qt::Vertical) return section + 1;
  if (section < titles_.size()) return titles_[section];
  ds::Field* f = columnField(section);
  if (!f) return {};
  return f->DisplayLabel.isEmpty() ? f->FieldName() : f->DisplayLabel;
}

Qt::ItemFlags DatasetModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags fl = QAbstractTableModel::flags(index);
  if (!index.isValid()) return fl;
  ds::Field* f = columnField(index.column());
  // Editable only when the model, the field and the column are all writable, the field is not
  // calculated, and the active dataset can be modified.
  if (!ReadOnly && f && !f->ReadOnly && f->Kind() != ds::FieldKind::Calculated && !columnReadOnly(index.column()) &&
      link_->active() &&
      link_->dataSet()->CanModify())
    fl |= Qt::ItemIsEditable;
  return fl;
}

bool DatasetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // The flags are checked again, so a cell that is not editable is never written.
  if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable)) return false;
  ds::Dataset* d = link_->dataSet();
  ds::Field* f = columnField(index.column());
  return guard([&] {
    // MoveBy is relative to the current row; when the dataset does not arrive on the row, nothing
    // is written.
    if (d->currentRow() != index.row()) d->MoveBy(index.row() - d->currentRow());
    if (d->currentRow() != index.row()) return;
    d->Edit();
    f->SetText(value.toString());
  });
}

}  // namespace ui
