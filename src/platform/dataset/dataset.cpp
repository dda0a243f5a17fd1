// Dataset: lifecycle, fields and their values, events to the controls,
// navigation and the grid's reads. The row set (ordering, ranges, filters,
// master links) is in dataset_rows.cpp, editing in dataset_edit.cpp, searching
// in dataset_search.cpp.
#include "dataset.h"

#include <algorithm>

#include "dataset_internal.h"

namespace ds {

using detail::isBlank;
using detail::Restore;

// ---- field names ----

QStringList splitFieldNames(const QString& names) {
  // Pieces are split at ';' or ',' and trimmed, and empty ones are dropped: "A; B,,C " gives A, B
  // and C. The loop runs to i == n so the last piece is closed too.
  QStringList out;
  qsizetype start = 0;
  const qsizetype n = names.size();
  for (qsizetype i = 0; i <= n; ++i) {
    if (i < n && names[i] != u';' && names[i] != u',') continue;
    const QString t = names.mid(start, i - start).trimmed();
    if (!t.isEmpty()) out << t;
    start = i + 1;
  }
  return out;
}

// ---- lifecycle and controls ----

Dataset::Dataset(QString name) : name_(std::move(name)) {}

Dataset::~Dataset() {
  // Each control source loses its dataset pointer, so none of them reaches back into this dataset
  // after it is gone; the copy keeps the loop independent of the member list.
  auto sources = sources_;
  for (DataSource* s : sources) s->dataset_ = nullptr;
  masterLink_.reset();
}

void Dataset::attachSource(DataSource* s) {
  if (std::find(sources_.begin(), sources_.end(), s) == sources_.end()) sources_.push_back(s);
}

void Dataset::detachSource(DataSource* s) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), s), sources_.end());
}

void Dataset::raiseIfInactive() const {
  if (state_ == DataSetState::Inactive)
    throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(name_));
}

void Dataset::raiseIfActive(const QString& what) const {
  if (state_ != DataSetState::Inactive)
    throw EDatabaseError(QStringLiteral("%1: Cannot %2 on an open dataset").arg(name_, what));
}

void Dataset::dataEvent(DataEvent event, Field* field, int info) {
  // While controls are disabled no event is sent; any event other than UpdateData or
  // CheckBrowseMode marks a change, so EnableControls later sends one EditingChanged and one
  // DataSetChanged instead of every event.
  if (disableCount_ > 0) {
    if (event != DataEvent::UpdateData && event != DataEvent::CheckBrowseMode) pendingChange_ = true;
    return;
  }
  auto sources = sources_;
  // A source detached by an earlier notify in this same pass is skipped through the membership
  // check against the live list.
  for (DataSource* s : sources)
    if (std::find(sources_.begin(), sources_.end(), s) != sources_.end()) s->notify(event, field, info);
}

void Dataset::DisableControls() { ++disableCount_; }

void Dataset::EnableControls() {
  // An EnableControls without a matching DisableControls is ignored, so the counter never goes
  // below zero.
  if (disableCount_ == 0) return;
  // Only the outermost EnableControls, in Browse, compares the provider's generation with the one
  // last seen; a difference means rows were written meanwhile.
  if (--disableCount_ == 0 && Active() && state_ == DataSetState::Browse &&
      providerGeneration() != seenGeneration_) {
    // Written elsewhere meanwhile: read the rows again, then tell the controls.
    pendingChange_ = true;
    rereadRows();
  }
  if (disableCount_ == 0 && pendingChange_) {
    pendingChange_ = false;
    dataEvent(DataEvent::EditingChanged);
    dataEvent(DataEvent::DataSetChanged);
  }
}

void Dataset::setState(DataSetState s) {
  if (state_ == s) return;
  state_ = s;
  dataEvent(DataEvent::EditingChanged);
}

// ---- fields ----

Field* Dataset::FindField(const QString& name) const {
  // Handlers look fields up by name for every record: the name is trimmed
  // once, and a field whose name differs in length is passed over at once.
  const QStringView n = QStringView(name).trimmed();
  // The comparison is case-insensitive; the length test first skips most names without comparing
  // characters.
  for (const auto& f : fields_)
    if (f->FieldName().size() == n.size() && QStringView(f->FieldName()).compare(n, Qt::CaseInsensitive) == 0)
      return f.get();
  return nullptr;
}

Field* Dataset::FieldByName(const QString& name) const {
  Field* f = FindField(name);
  if (!f) throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(name_, name));
  return f;
}

Field* Dataset::addFieldObject(const QString& name, FieldType type, int size, FieldKind kind) {
  auto f = std::make_unique<Field>(this, name, type, size, kind);
  f->index_ = int(fields_.size());
  // Calculated and lookup fields get consecutive slots in the calc part of each buffer, in the
  // order they are added; data fields take none.
  if (kind != FieldKind::Data) f->slot_ = calcSlots_++;
  fields_.push_back(std::move(f));
  return fields_.back().get();
}

Field* Dataset::AddField(const QString& name, FieldType type, int size, FieldKind kind) {
  // An existing field of the same kind is returned even on an open dataset; only a new field needs
  // the dataset closed.
  if (Field* f = FindField(name)) {
    if (f->kind_ != kind)
      throw EDatabaseError(QStringLiteral("%1: Field '%2' already exists").arg(name_, name));
    return f;
  }
  raiseIfActive(QStringLiteral("add field '%1'").arg(name));
  return addFieldObject(name, type, size, kind);
}

void Dataset::setFieldDefsFromProvider(const std::vector<ColumnDef>& cols) {
  // Every data field is unbound first, so one whose column the provider no longer supplies keeps
  // fieldNo 0 and reads throw "not found" instead of returning another column.
  for (auto& f : fields_)
    if (f->kind_ == FieldKind::Data) f->fieldNo_ = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    const ColumnDef& c = cols[i];
    Field* f = FindField(c.name);
    if (f && f->kind_ != FieldKind::Data) continue;  // a calculated field shadows nothing
    if (!f) f = addFieldObject(c.name, c.type, c.size, FieldKind::Data);
    f->type_ = c.type;
    f->size_ = c.size;
    f->decimals_ = c.decimals;
    // FieldNo is one-based; 0 means not bound to any column.
    f->fieldNo_ = int(i) + 1;
  }
  dataColumns_ = int(cols.size());
}

QVariant Dataset::fieldValue(const Field& f) {
  if (state_ == DataSetState::Inactive)
    throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(name_));
  ensureFresh();
  if (f.kind_ == FieldKind::Data) {
    if (f.fieldNo_ == 0) throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(name_, f.name_));
    return dataValue(*active_, f.fieldNo_ - 1);
  }
  return calcValue(*active_, f);
}

QVariant Dataset::oldFieldValue(const Field& f) {
  raiseIfInactive();
  if (f.kind_ != FieldKind::Data || f.fieldNo_ == 0) return fieldValue(f);
  // In Edit the old value is the one saved when editing began; an inserted row has no old value,
  // so it reads null.
  if (state_ == DataSetState::Edit && old_.size() >= size_t(f.fieldNo_)) return old_[f.fieldNo_ - 1];
  if (state_ == DataSetState::Insert) return {};
  return fieldValue(f);
}

namespace {
bool calcOnDemand = true;
}

void Dataset::SetCalcFieldsOnDemand(bool on) { calcOnDemand = on; }
bool Dataset::CalcFieldsOnDemand() { return calcOnDemand; }

QVariant Dataset::lookupValue(const Field& f) {
  if (!f.LookupDataSet || !f.LookupDataSet->Active()) return {};
  QVariantList keys;
  bool blank = true;
  for (const QString& k : splitFieldNames(f.KeyFields)) {
    Field* kf = FindField(k);
    QVariant kv = kf ? kf->Value() : QVariant();
    if (!isBlank(kv)) blank = false;
    keys << kv;
  }
  // A lookup with every key value blank reads null without asking the lookup dataset; with
  // KeyFields "A;B", A null and B empty give null.
  if (blank) return {};
  return f.LookupDataSet->Lookup(f.LookupKeyFields, keys, f.LookupResultField);
}

void Dataset::fillCalcFields(Buffer& buf) {
  // No calculated or lookup fields: the buffer needs no calc values.
  if (calcSlots_ == 0) return;
  buf.calc.assign(calcSlots_, QVariant());
  buf.pending.clear();
  Restore<Buffer*> ra(active_);
  Restore<DataSetState> rs(state_);
  // The handler runs with this buffer as the active one and the state CalcFields, so its reads and
  // writes go to the row being worked out.
  active_ = &buf;
  state_ = DataSetState::CalcFields;
  for (auto& f : fields_)
    if (f->kind_ == FieldKind::Lookup) buf.calc[f->slot_] = lookupValue(*f);
  if (OnCalcFields) OnCalcFields(*this);
}

void Dataset::calcSlot(Buffer& buf, const Field& f) {
  // Nothing to do unless the slot is still marked pending; readRowInto marks all slots pending
  // when calculation is on demand.
  if (buf.pending.size() <= size_t(f.slot_) || !buf.pending[f.slot_]) return;
  if (buf.calc.size() < size_t(calcSlots_)) buf.calc.resize(calcSlots_);
  Restore<Buffer*> ra(active_);
  Restore<DataSetState> rs(state_);
  active_ = &buf;
  state_ = DataSetState::CalcFields;
  if (f.kind_ == FieldKind::Lookup) {
    // A lookup field is worked out alone; the other slots stay pending.
    buf.pending[f.slot_] = 0;
    buf.calc[f.slot_] = lookupValue(f);
    return;
  }
  // The handler sets every calculated field at once; a calculated field it
  // reads before setting it reads null, as when all are worked out together.
  for (auto& g : fields_)
    if (g->kind_ == FieldKind::Calculated) buf.pending[g->slot_] = 0;
  if (OnCalcFields) OnCalcFields(*this);
}

QVariant Dataset::calcValue(Buffer& buf, const Field& f) {
  calcSlot(buf, f);
  return buf.calc.size() > size_t(f.slot_) ? buf.calc[f.slot_] : QVariant();
}

// ---- provider helpers ----

QVariant Dataset::providerReadColumn(RowId row, int column) {
  std::vector<QVariant> values(dataColumns_);
  providerRead(row, values);
  // Reading one column reads the whole row into a temporary; a column past the row's end reads
  // null.
  return column < int(values.size()) ? values[column] : QVariant();
}

std::vector<KeyPart> Dataset::providerIndexKey(const QString& indexName) {
  throw EDatabaseError(QStringLiteral("%1: Index '%2' not found").arg(name_, indexName));
}

QVariant Dataset::readColumnCached(RowId row, int column) { return providerReadColumn(row, column); }

QVariant Dataset::dataValue(Buffer& buf, int column) {
  // An out-of-range column reads null instead of throwing.
  if (column < 0 || buf.data.size() <= size_t(column)) return {};
  // A column left unread by readRowInto is fetched on its first read and then kept in the buffer.
  if (buf.unread.size() > size_t(column) && buf.unread[column]) {
    buf.data[column] = providerReadColumn(buf.row, column);
    buf.unread[column] = 0;
  }
  return buf.data[column];
}

void Dataset::readAllColumns(Buffer& buf) {
  if (buf.unread.empty()) return;
  for (size_t c = 0; c < buf.unread.size() && c < buf.data.size(); ++c)
    if (buf.unread[c]) buf.data[c] = providerReadColumn(buf.row, int(c));
  buf.unread.clear();
}

namespace {
// Every value empty, n of them: the ones that hold one are let go of (a
// seek on a wide table reads a few of its columns, and the rest are empty
// already).
void emptyValues(std::vector<QVariant>& values, size_t n) {
  // A vector of another size is rebuilt; one of the right size is emptied in place, touching only
  // slots that hold a value.
  if (values.size() != n) {
    values.assign(n, QVariant());
    return;
  }
  for (QVariant& v : values)
    if (v.isValid()) v = QVariant();
}
}  // namespace

void Dataset::readRowInto(RowId row, Buffer& buf, bool columnsOnDemand) {
  buf.row = row;
  emptyValues(buf.data, size_t(dataColumns_));
  buf.unread.clear();
  // Row ids below zero leave every column empty; otherwise a provider able to read single columns
  // is asked column by column on demand, else the whole row is read now.
  if (row >= 0 && columnsOnDemand && providerReadsColumns())
    buf.unread.assign(dataColumns_, 1);
  else if (row >= 0)
    providerRead(row, buf.data);
  emptyValues(buf.calc, size_t(calcSlots_));
  // On demand, each slot is only marked pending; otherwise, and for a row id below zero, every
  // calculated value is worked out at once.
  if (calcOnDemand && row >= 0)
    buf.pending.assign(calcSlots_, 1);
  else
    fillCalcFields(buf);
}

// ---- open and close ----

void Dataset::Open() {
  if (Active()) return;
  if (BeforeOpen) BeforeOpen(*this);
  auto cols = providerOpen();
  // Anything failing after providerOpen closes the provider again and leaves the dataset Inactive
  // before the error goes on.
  try {
    setFieldDefsFromProvider(cols);
    if (!indexFieldNames_.isEmpty()) key_ = keyFromFieldNames(indexFieldNames_);
    openOrdering();
    // The filter text may have been set while closed; it applies from the
    // first rows on.
    filterExpr_ = compileFilter(filterText_);
    state_ = DataSetState::Browse;
    modified_ = false;
    // When deferRows holds, no row list is built now and the dataset stands on a single row, so it
    // is not at the end.
    if (!deferRows()) rebuildRows();
  } catch (...) {
    state_ = DataSetState::Inactive;
    rows_.clear();
    deferred_ = false;
    providerClose();
    throw;
  }
  bof_ = true;
  if (deferred_) {
    eof_ = false;  // deferRows stands on a row
  } else {
    pos_ = rows_.empty() ? -1 : 0;
    eof_ = rows_.empty();
  }
  loadCurrent();
  dataEvent(DataEvent::ActiveChanged);
  if (AfterOpen) AfterOpen(*this);
  if (AfterScroll) AfterScroll(*this);
}

void Dataset::openOrdering() {}

void Dataset::closeQuietly() {
  // Handlers and control sources are dropped first so closing calls back into nothing, and any
  // error of Close is swallowed.
  BeforeClose = AfterClose = nullptr;
  auto sources = sources_;
  for (DataSource* s : sources) s->dataset_ = nullptr;
  sources_.clear();
  masterLink_.reset();
  try {
    Close();
  } catch (...) {
  }
}

void Dataset::Close() {
  if (!Active()) return;
  if (BeforeClose) BeforeClose(*this);
  // A pending edit is ended at the provider before closing, so a record it began editing is not
  // left in that state.
  if (state_ == DataSetState::Edit && cur_.row >= 0) providerEndEdit(cur_.row);
  state_ = DataSetState::Inactive;
  modified_ = false;
  rows_.clear();
  deferred_ = false;
  rowCache_.clear();
  pos_ = -1;
  bof_ = eof_ = true;
  cur_ = Buffer();
  old_.clear();
  providerClose();
  dataEvent(DataEvent::ActiveChanged);
  if (AfterClose) AfterClose(*this);
}

bool Dataset::CanModify() const { return !ReadOnly && providerCanModify(); }

// ---- navigation ----

bool Dataset::IsEmpty() const { return RecordCount() == 0; }

int Dataset::RecordCount() const {
  if (!Active()) return 0;
  const_cast<Dataset*>(this)->ensureFresh();
  needRows();
  int n = int(rows_.size());
  // While inserting, the row list holds the new unposted row, which is not counted.
  if (state_ == DataSetState::Insert) --n;
  return std::max(n, 0);
}

int Dataset::RecNo() const {
  const RowId row = Active() ? currentRowId() : -1;
  if (row < 0) return 0;
  // A provider's own record number wins; otherwise the one-based position in the row list is used.
  int phys = providerRecNo(row);
  if (phys >= 0) return phys;
  needRows();
  return pos_ + 1;
}

void Dataset::First() {
  CheckBrowseMode();
  ensureFresh();
  needRows();
  if (BeforeScroll) BeforeScroll(*this);
  doScroll(rows_.empty() ? -1 : 0, true, rows_.empty());
  if (AfterScroll) AfterScroll(*this);
}

void Dataset::Last() {
  CheckBrowseMode();
  ensureFresh();
  needRows();
  if (BeforeScroll) BeforeScroll(*this);
  doScroll(int(rows_.size()) - 1, rows_.empty(), true);
  if (AfterScroll) AfterScroll(*this);
}

int Dataset::MoveBy(int distance) {
  CheckBrowseMode();
  ensureFresh();
  needRows();
  if (BeforeScroll) BeforeScroll(*this);
  // Moving forward at the end or backward at the start does nothing and returns 0; from position 3
  // of 5 rows, MoveBy(10) stops at position 4, sets eof and returns 1.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    int target = pos_ + distance;
    bool bof = false, eof = false;
    const int last = int(rows_.size()) - 1;
    if (target > last) {
      target = last;
      eof = true;
    }
    if (target < 0) {
      target = rows_.empty() ? -1 : 0;
      bof = true;
    }
    if (rows_.empty()) bof = eof = true;
    int moved = target - pos_;
    doScroll(target, bof, eof);
    if (AfterScroll) AfterScroll(*this);
    return moved;
  }
  return 0;
}

Bookmark Dataset::GetBookmark() const {
  if (!Active()) return {};
  // With rows deferred there is no row list yet, so the bookmark is the current buffer's row.
  if (deferred_) return {cur_.row};
  if (pos_ < 0 || pos_ >= int(rows_.size())) return {};
  return {rows_[pos_]};
}

bool Dataset::BookmarkValid(const Bookmark& b) const {
  needRows();
  return b.valid() && std::find(rows_.begin(), rows_.end(), b.row) != rows_.end();
}

void Dataset::GotoBookmark(const Bookmark& b) {
  CheckBrowseMode();
  ensureFresh();
  needRows();
  auto it = std::find(rows_.begin(), rows_.end(), b.row);
  if (!b.valid() || it == rows_.end())
    throw EDatabaseError(QStringLiteral("%1: Record not found").arg(name_));
  if (BeforeScroll) BeforeScroll(*this);
  int p = int(it - rows_.begin());
  doScroll(p, false, false);
  if (AfterScroll) AfterScroll(*this);
}

// ---- grid access ----

int Dataset::rowCount() const {
  needRows();
  return Active() ? int(rows_.size()) : 0;
}

QVariant Dataset::rowValue(int row, const Field* field) {
  needRows();
  // Rows other than the current one are read into rowCache_, which holds at most 512 buffers and
  // is emptied all at once when full.
  if (!Active() || row < 0 || row >= int(rows_.size())) return {};
  Restore<int> rg(gridReads_);
  ++gridReads_;
  if (row == pos_) return const_cast<Field*>(field)->Value();
  RowId id = rows_[row];
  auto it = std::find_if(rowCache_.begin(), rowCache_.end(), [&](const Buffer& b) { return b.row == id; });
  if (it == rowCache_.end()) {
    if (rowCache_.size() >= 512) rowCache_.clear();
    Buffer b;
    readRowInto(id, b);
    rowCache_.push_back(std::move(b));
    it = rowCache_.end() - 1;
  }
  if (field->kind_ != FieldKind::Data && !it->pending.empty()) {
    // Worked out once for the cached row (the handler may read other rows).
    Buffer copy = *it;
    calcSlot(copy, *field);
    it = std::find_if(rowCache_.begin(), rowCache_.end(), [&](const Buffer& b) { return b.row == id; });
    if (it != rowCache_.end()) *it = copy;
    Restore<Buffer*> ra(active_);
    active_ = &copy;
    return field->Value();
  }
  Buffer copy = *it;
  Restore<Buffer*> ra(active_);
  // The field reads from a copy made the active buffer, so the current record's buffer is not
  // touched.
  active_ = &copy;
  return field->Value();
}

QString Dataset::rowText(int row, const Field* field, bool display) {
  needRows();
  if (!Active() || row < 0 || row >= int(rows_.size())) return {};
  Restore<int> rg(gridReads_);
  ++gridReads_;
  if (row == pos_) return display ? field->DisplayText() : field->Text();
  // After rowValue the row is in rowCache_ unless the cache was emptied meanwhile, in which case
  // the text is empty.
  rowValue(row, field);  // fills the cache
  RowId id = rows_[row];
  auto it = std::find_if(rowCache_.begin(), rowCache_.end(), [&](const Buffer& b) { return b.row == id; });
  if (it == rowCache_.end()) return {};
  Buffer copy = *it;
  Restore<Buffer*> ra(active_);
  active_ = &copy;
  return display ? field->DisplayText() : field->Text();
}

}  // namespace ds
