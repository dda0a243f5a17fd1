#include "dataset.h"

#include <QRegularExpression>
#include <algorithm>

#include "filter.h"
#include "platform/dbf/codepage.h"

namespace ds {

QStringList splitFieldNames(const QString& names) {
  QStringList out;
  for (const QString& part : names.split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts)) {
    QString t = part.trimmed();
    if (!t.isEmpty()) out << t;
  }
  return out;
}

// Follows the master's current record for a detail dataset.
class MasterLink : public DataLink {
 public:
  explicit MasterLink(Dataset* detail) : detail_(detail) {}

 protected:
  void activeChanged() override { detail_->masterChanged(); }
  void dataSetChanged() override { detail_->masterChanged(); }
  void dataSetScrolled(int) override { detail_->masterChanged(); }
  void recordChanged(Field* f) override {
    if (!f) return detail_->masterChanged();
    for (const QString& n : splitFieldNames(detail_->masterFields_))
      if (n.compare(f->FieldName(), Qt::CaseInsensitive) == 0) return detail_->masterChanged();
  }

 private:
  Dataset* detail_;
};

namespace {

// Restores a value on scope exit (state switches around calculations and filters).
template <class T>
struct Restore {
  T& ref;
  T saved;
  explicit Restore(T& r) : ref(r), saved(r) {}
  ~Restore() { ref = saved; }
};

bool isBlank(const QVariant& v) {
  return !v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty());
}

QString rtrim(QString s) {
  while (s.endsWith(' ')) s.chop(1);
  return s;
}

}  // namespace

Dataset::Dataset(QString name) : name_(std::move(name)) {}

Dataset::~Dataset() {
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
  if (disableCount_ > 0) {
    if (event != DataEvent::UpdateData && event != DataEvent::CheckBrowseMode) pendingChange_ = true;
    return;
  }
  auto sources = sources_;
  for (DataSource* s : sources)
    if (std::find(sources_.begin(), sources_.end(), s) != sources_.end()) s->notify(event, field, info);
}

void Dataset::DisableControls() { ++disableCount_; }

void Dataset::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ == 0 && Active() && state_ == DataSetState::Browse &&
      providerGeneration() != seenGeneration_) {
    // Written elsewhere meanwhile: read the rows again, then tell the controls.
    pendingChange_ = true;
    RowId keep = (pos_ >= 0 && pos_ < int(rows_.size())) ? rows_[pos_] : -1;
    int oldPos = pos_;
    rebuildRows();
    settle(keep, oldPos);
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
  for (const auto& f : fields_)
    if (f->FieldName().compare(name.trimmed(), Qt::CaseInsensitive) == 0) return f.get();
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
  if (kind != FieldKind::Data) f->slot_ = calcSlots_++;
  fields_.push_back(std::move(f));
  return fields_.back().get();
}

Field* Dataset::AddField(const QString& name, FieldType type, int size, FieldKind kind) {
  if (Field* f = FindField(name)) {
    if (f->kind_ != kind)
      throw EDatabaseError(QStringLiteral("%1: Field '%2' already exists").arg(name_, name));
    return f;
  }
  raiseIfActive(QStringLiteral("add field '%1'").arg(name));
  return addFieldObject(name, type, size, kind);
}

void Dataset::setFieldDefsFromProvider(const std::vector<ColumnDef>& cols) {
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
    if (active_->data.size() < size_t(f.fieldNo_)) return {};
    return active_->data[f.fieldNo_ - 1];
  }
  if (active_->calc.size() <= size_t(f.slot_)) return {};
  return active_->calc[f.slot_];
}

QVariant Dataset::oldFieldValue(const Field& f) {
  raiseIfInactive();
  if (f.kind_ != FieldKind::Data || f.fieldNo_ == 0) return fieldValue(f);
  if (state_ == DataSetState::Edit && old_.size() >= size_t(f.fieldNo_)) return old_[f.fieldNo_ - 1];
  if (state_ == DataSetState::Insert) return {};
  return fieldValue(f);
}

void Dataset::setFieldValue(Field& f, const QVariant& v) {
  raiseIfInactive();
  const bool editing = state_ == DataSetState::Edit || state_ == DataSetState::Insert;
  if (f.kind_ == FieldKind::Calculated) {
    if (!editing && state_ != DataSetState::CalcFields)
      throw EDatabaseError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(name_));
    if (active_->calc.size() < size_t(calcSlots_)) active_->calc.resize(calcSlots_);
    active_->calc[f.slot_] = v;
    return;
  }
  if (f.kind_ == FieldKind::Lookup) {
    // The key of the looked-up row goes into the key fields.
    QStringList keys = splitFieldNames(f.KeyFields);
    QVariantList values = keys.size() == 1 ? QVariantList{v} : v.toList();
    for (int i = 0; i < keys.size(); ++i)
      FieldByName(keys[i])->SetValue(i < values.size() ? values[i] : QVariant());
    return;
  }
  if (!editing) throw EDatabaseError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(name_));
  if (f.fieldNo_ == 0) throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(name_, f.name_));
  if (f.ReadOnly) throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f.name_));
  QVariant& slot = cur_.data[f.fieldNo_ - 1];
  if (f.OnValidate) {
    // The rule sees the new value; a refusal puts the old one back.
    QVariant old = slot;
    slot = v;
    try {
      f.OnValidate(f);
    } catch (...) {
      cur_.data[f.fieldNo_ - 1] = old;
      throw;
    }
  } else {
    slot = v;
  }
  modified_ = true;
  if (AutoCalcFields) fillCalcFields(cur_);
  if (f.OnChange) f.OnChange(f);
  dataEvent(DataEvent::RecordChanged, &f);
}

void Dataset::fillCalcFields(Buffer& buf) {
  if (calcSlots_ == 0) return;
  buf.calc.assign(calcSlots_, QVariant());
  Restore<Buffer*> ra(active_);
  Restore<DataSetState> rs(state_);
  active_ = &buf;
  state_ = DataSetState::CalcFields;
  for (auto& f : fields_) {
    if (f->kind_ != FieldKind::Lookup || !f->LookupDataSet || !f->LookupDataSet->Active()) continue;
    QVariantList keys;
    bool blank = true;
    for (const QString& k : splitFieldNames(f->KeyFields)) {
      Field* kf = FindField(k);
      QVariant kv = kf ? kf->Value() : QVariant();
      if (!isBlank(kv)) blank = false;
      keys << kv;
    }
    if (blank) continue;
    buf.calc[f->slot_] = f->LookupDataSet->Lookup(f->LookupKeyFields, keys, f->LookupResultField);
  }
  if (OnCalcFields) OnCalcFields(*this);
}

// ---- provider helpers ----

QVariant Dataset::providerReadColumn(RowId row, int column) {
  std::vector<QVariant> values(dataColumns_);
  providerRead(row, values);
  return column < int(values.size()) ? values[column] : QVariant();
}

std::vector<KeyPart> Dataset::providerIndexKey(const QString& indexName) {
  throw EDatabaseError(QStringLiteral("%1: Index '%2' not found").arg(name_, indexName));
}

QVariant Dataset::readColumnCached(RowId row, int column) { return providerReadColumn(row, column); }

void Dataset::readRowInto(RowId row, Buffer& buf) {
  buf.row = row;
  buf.data.assign(dataColumns_, QVariant());
  if (row >= 0) providerRead(row, buf.data);
  buf.calc.assign(calcSlots_, QVariant());
  fillCalcFields(buf);
}

std::vector<KeyPart> Dataset::keyFromFieldNames(const QString& names) const {
  std::vector<KeyPart> key;
  for (const QString& n : splitFieldNames(names)) {
    Field* f = FieldByName(n);
    key.push_back({f->index_, false, false});
  }
  return key;
}

void Dataset::setOrdering(std::vector<KeyPart> key) { key_ = std::move(key); }

void Dataset::reorderKeepingCurrent(std::vector<KeyPart> key) {
  CheckBrowseMode();
  key_ = std::move(key);
  range_.reset();
  resync();
}

std::vector<int> Dataset::fieldIndexes(const QString& names) const {
  std::vector<int> out;
  for (const QString& n : splitFieldNames(names)) out.push_back(FieldByName(n)->index_);
  return out;
}

int Dataset::compareValues(const QVariant& a, const QVariant& b, bool upper, bool caseInsensitive) const {
  const bool an = isBlank(a), bn = isBlank(b);
  if (an || bn) return an && bn ? 0 : (an ? -1 : 1);
  const auto ta = a.typeId(), tb = b.typeId();
  if (ta == QMetaType::QString || tb == QMetaType::QString) {
    QString x = rtrim(a.toString()), y = rtrim(b.toString());
    if (upper || caseInsensitive) {
      x = dbf::upperRu(x);
      y = dbf::upperRu(y);
    }
    if (x == y) return 0;
    int c = dbf::compareRu(x, y);
    // The Russian order ignores letter case; a case-sensitive compare breaks the tie.
    if (c == 0) return x < y ? -1 : 1;
    return c < 0 ? -1 : 1;
  }
  if (ta == QMetaType::QDate || tb == QMetaType::QDate) {
    QDate x = a.toDate(), y = b.toDate();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (ta == QMetaType::QDateTime || tb == QMetaType::QDateTime) {
    QDateTime x = a.toDateTime(), y = b.toDateTime();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  double x = a.toDouble(), y = b.toDouble();
  return x < y ? -1 : (x > y ? 1 : 0);
}

QVariant Dataset::keyValue(RowId row, const KeyPart& part) {
  const Field* f = fields_[part.field].get();
  if (f->kind_ == FieldKind::Data && f->fieldNo_ > 0) return readColumnCached(row, f->fieldNo_ - 1);
  Buffer b;
  readRowInto(row, b);
  return b.calc.size() > size_t(f->slot_) ? b.calc[f->slot_] : QVariant();
}

// ---- rows ----

bool Dataset::rowPassesFilter(RowId row) {
  if (!filtered_) return true;
  if (filterExpr_) {
    auto read = [&](int column) { return readColumnCached(row, column); };
    if (!filterExpr_->eval(read, FilterOptions)) return false;
  }
  if (OnFilterRecord) {
    Buffer b;
    readRowInto(row, b);
    Restore<Buffer*> ra(active_);
    Restore<DataSetState> rs(state_);
    active_ = &b;
    state_ = DataSetState::Filter;
    bool accept = true;
    OnFilterRecord(*this, accept);
    if (!accept) return false;
  }
  return true;
}

Dataset::LinkValues Dataset::masterLinkValues() {
  // Master link: the leading key fields (or the fields named like the master's) equal the master's values.
  LinkValues lv;
  if (masterSource_ && masterSource_->DataSet() && masterSource_->DataSet()->Active() &&
      !masterFields_.isEmpty()) {
    QStringList mf = splitFieldNames(masterFields_);
    Dataset* master = masterSource_->DataSet();
    for (int i = 0; i < mf.size(); ++i) {
      const Field* f = i < int(key_.size()) ? fields_[key_[i].field].get() : FieldByName(mf[i]);
      lv.detailFields.push_back(f->index_);
      QVariant mv = master->FieldByName(mf[i])->Value();
      try {
        mv = f->convert(mv);
      } catch (const EConvertError&) {
      }
      lv.masterValues << mv;
    }
    lv.linked = true;
  }
  return lv;
}

bool Dataset::rowQualifies(RowId r, const LinkValues& lv, std::vector<QVariant>& key) {
  if (!providerAccept(r)) return false;
  if (lv.linked) {
    for (size_t i = 0; i < lv.detailFields.size(); ++i)
      if (compareValues(keyValue(r, {lv.detailFields[i], false, false}), lv.masterValues[int(i)], false) != 0)
        return false;
  }
  key.clear();
  for (const KeyPart& p : key_) {
    QVariant v = keyValue(r, p);
    if (p.upper && v.typeId() == QMetaType::QString) v = dbf::upperRu(v.toString());
    key.push_back(v);
  }
  if (range_) {
    for (int i = 0; i < range_->start.size() && i < int(key.size()); ++i)
      if (compareValues(key[i], range_->start[i], key_[i].upper) < 0) return false;
    for (int i = 0; i < range_->end.size() && i < int(key.size()); ++i)
      if (compareValues(key[i], range_->end[i], key_[i].upper) > 0) return false;
  }
  return rowPassesFilter(r);
}

int Dataset::compareKeys(const std::vector<QVariant>& a, const std::vector<QVariant>& b) const {
  for (size_t i = 0; i < key_.size() && i < a.size() && i < b.size(); ++i) {
    int c = compareValues(a[i], b[i], false);
    if (c != 0) return key_[i].descending ? -c : c;
  }
  return 0;
}

void Dataset::rebuildRows() {
  Restore<bool> rb(rebuilding_);
  rebuilding_ = true;
  rowCache_.clear();
  seenGeneration_ = providerGeneration();
  const LinkValues lv = masterLinkValues();
  // A master link or a range on the leading key fields can be answered by an index.
  std::optional<std::vector<RowId>> candidates;
  if (!key_.empty()) {
    bool leading = lv.linked;
    for (size_t i = 0; leading && i < lv.detailFields.size(); ++i)
      leading = i < key_.size() && key_[i].field == lv.detailFields[i];
    if (leading)
      candidates = providerKeyRange(lv.masterValues, lv.masterValues);
    else if (!lv.linked && range_ && range_->start.size() == range_->end.size() && !range_->start.isEmpty())
      candidates = providerKeyRange(range_->start, range_->end);
  }
  std::vector<RowId> all = candidates ? std::move(*candidates) : providerRows();

  struct Item {
    RowId row;
    std::vector<QVariant> key;
  };
  std::vector<Item> items;
  items.reserve(all.size());
  std::vector<QVariant> key;
  for (RowId r : all) {
    if (!rowQualifies(r, lv, key)) continue;
    items.push_back({r, key});
  }
  if (!key_.empty())
    std::stable_sort(items.begin(), items.end(),
                     [&](const Item& a, const Item& b) { return compareKeys(a.key, b.key) < 0; });
  rows_.clear();
  rows_.reserve(items.size());
  for (auto& it : items) rows_.push_back(it.row);
}

void Dataset::placeRow(RowId row, bool gone) {
  Restore<bool> rb(rebuilding_);
  rebuilding_ = true;
  rowCache_.erase(
      std::remove_if(rowCache_.begin(), rowCache_.end(), [&](const Buffer& b) { return b.row == row; }),
      rowCache_.end());
  auto it = std::find(rows_.begin(), rows_.end(), row);
  if (it != rows_.end()) rows_.erase(it);
  if (gone) return;
  std::vector<QVariant> key;
  if (!rowQualifies(row, masterLinkValues(), key)) return;
  // Rows are in key order, equal keys in physical order: find the first row after (key, row).
  int lo = 0, hi = int(rows_.size());
  std::vector<QVariant> other;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    RowId m = rows_[mid];
    int c = 0;
    if (m >= 0 && !key_.empty()) {
      other.clear();
      for (const KeyPart& p : key_) {
        QVariant v = keyValue(m, p);
        if (p.upper && v.typeId() == QMetaType::QString) v = dbf::upperRu(v.toString());
        other.push_back(v);
      }
      c = compareKeys(other, key);
    }
    if (c < 0 || (c == 0 && m < row))
      lo = mid + 1;
    else
      hi = mid;
  }
  rows_.insert(rows_.begin() + lo, row);
}

void Dataset::rowWrittenElsewhere(RowId row, bool gone, quint64 generationBefore) {
  if (state_ != DataSetState::Browse || disableCount_ > 0) return;
  if (seenGeneration_ != generationBefore) return resync();
  RowId keep = (pos_ >= 0 && pos_ < int(rows_.size())) ? rows_[pos_] : -1;
  placeRow(row, gone);
  seenGeneration_ = providerGeneration();
  settle(keep, pos_);
  dataEvent(DataEvent::DataSetChanged);
}

void Dataset::settle(RowId keep, int fallback) {
  auto it = std::find(rows_.begin(), rows_.end(), keep);
  if (keep >= 0 && it != rows_.end())
    pos_ = int(it - rows_.begin());
  else
    pos_ = rows_.empty() ? -1 : std::clamp(fallback, 0, int(rows_.size()) - 1);
  if (rows_.empty())
    bof_ = eof_ = true;
  else {
    if (pos_ != 0) bof_ = false;
    if (pos_ != int(rows_.size()) - 1) eof_ = false;
  }
  loadCurrent();
}

void Dataset::loadCurrent() {
  if (pos_ >= 0 && pos_ < int(rows_.size()) && rows_[pos_] >= 0) {
    readRowInto(rows_[pos_], cur_);
  } else {
    readRowInto(-1, cur_);
  }
}

void Dataset::resync() {
  RowId keep = (pos_ >= 0 && pos_ < int(rows_.size())) ? rows_[pos_] : -1;
  int oldPos = pos_;
  rebuildRows();
  settle(keep, oldPos);
  dataEvent(DataEvent::DataSetChanged);
}

void Dataset::ensureFresh() {
  // Never from a grid's read: a view must not see its rows change while it paints.
  if (state_ != DataSetState::Browse || rebuilding_ || active_ != &cur_ || gridReads_ > 0) return;
  if (providerGeneration() == seenGeneration_) return;
  resync();
}

void Dataset::doScroll(int newPos, bool bof, bool eof) {
  int distance = newPos - pos_;
  pos_ = newPos;
  bof_ = bof;
  eof_ = eof;
  loadCurrent();
  dataEvent(DataEvent::DataSetScrolled, nullptr, distance);
}

void Dataset::reorderAndFirst() {
  rebuildRows();
  pos_ = -1;
  if (BeforeScroll) BeforeScroll(*this);
  doScroll(rows_.empty() ? -1 : 0, true, rows_.empty());
  dataEvent(DataEvent::DataSetChanged);
  if (AfterScroll) AfterScroll(*this);
}

// ---- lifecycle ----

void Dataset::Open() {
  if (Active()) return;
  if (BeforeOpen) BeforeOpen(*this);
  auto cols = providerOpen();
  try {
    setFieldDefsFromProvider(cols);
    if (!indexFieldNames_.isEmpty()) key_ = keyFromFieldNames(indexFieldNames_);
    openOrdering();
    filterExpr_.reset();
    if (!filterText_.trimmed().isEmpty()) SetFilter(filterText_);
    state_ = DataSetState::Browse;
    modified_ = false;
    rebuildRows();
  } catch (...) {
    state_ = DataSetState::Inactive;
    rows_.clear();
    providerClose();
    throw;
  }
  pos_ = rows_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = rows_.empty();
  loadCurrent();
  dataEvent(DataEvent::ActiveChanged);
  if (AfterOpen) AfterOpen(*this);
  if (AfterScroll) AfterScroll(*this);
}

void Dataset::openOrdering() {}

void Dataset::closeQuietly() {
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
  if (state_ == DataSetState::Edit && cur_.row >= 0) providerEndEdit(cur_.row);
  state_ = DataSetState::Inactive;
  modified_ = false;
  rows_.clear();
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

void Dataset::CheckBrowseMode() {
  raiseIfInactive();
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
    updateRecord();
    if (modified_)
      Post();
    else
      Cancel();
  }
}

void Dataset::updateRecord() { dataEvent(DataEvent::UpdateData); }

void Dataset::Edit() {
  raiseIfInactive();
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return;
  if (rows_.empty()) return Insert();
  if (!CanModify()) throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(name_));
  if (BeforeEdit) BeforeEdit(*this);
  ensureFresh();
  if (pos_ < 0 || rows_[pos_] < 0) throw EDatabaseError(QStringLiteral("%1: No current record").arg(name_));
  providerBeginEdit(rows_[pos_]);
  loadCurrent();  // edit the row as stored now
  old_ = cur_.data;
  modified_ = false;
  setState(DataSetState::Edit);
  dataEvent(DataEvent::RecordChanged);
  if (AfterEdit) AfterEdit(*this);
}

void Dataset::Insert() { beginInsertAppend(false); }
void Dataset::Append() { beginInsertAppend(true); }

void Dataset::initRecord(Buffer& buf) {
  buf.row = -1;
  buf.data.assign(dataColumns_, QVariant());
  buf.calc.assign(calcSlots_, QVariant());
  for (auto& f : fields_) {
    if (f->kind_ != FieldKind::Data || f->fieldNo_ == 0 || f->DefaultExpression.isEmpty()) continue;
    QString expr = f->DefaultExpression.trimmed();
    if (expr.size() >= 2 && (expr.startsWith('\'') || expr.startsWith('"')) && expr.endsWith(expr[0]))
      expr = expr.mid(1, expr.size() - 2);
    buf.data[f->fieldNo_ - 1] = f->convert(expr);
  }
  // A detail record belongs to the master's current record.
  if (masterSource_ && masterSource_->DataSet() && masterSource_->DataSet()->Active()) {
    QStringList mf = splitFieldNames(masterFields_);
    for (int i = 0; i < mf.size(); ++i) {
      Field* df = i < int(key_.size()) ? fields_[key_[i].field].get() : FieldByName(mf[i]);
      if (df->kind_ == FieldKind::Data && df->fieldNo_ > 0)
        buf.data[df->fieldNo_ - 1] = df->convert(masterSource_->DataSet()->FieldByName(mf[i])->Value());
    }
  }
}

void Dataset::beginInsertAppend(bool append) {
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(name_));
  if (BeforeInsert) BeforeInsert(*this);
  if (BeforeScroll) BeforeScroll(*this);
  int at = append || pos_ < 0 ? int(rows_.size()) : pos_;
  rows_.insert(rows_.begin() + at, RowId(-1));
  int savedPos = pos_;
  pos_ = at;
  initRecord(cur_);
  old_.clear();
  state_ = DataSetState::Insert;
  try {
    fillCalcFields(cur_);
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    rows_.erase(rows_.begin() + at);
    pos_ = rows_.empty() ? -1 : std::clamp(savedPos, 0, int(rows_.size()) - 1);
    state_ = DataSetState::Browse;
    loadCurrent();
    modified_ = false;
    throw;
  }
  modified_ = false;
  bof_ = eof_ = false;
  dataEvent(DataEvent::EditingChanged);
  dataEvent(DataEvent::DataSetChanged);
  if (AfterInsert) AfterInsert(*this);
  if (AfterScroll) AfterScroll(*this);
}

void Dataset::Post() {
  raiseIfInactive();
  updateRecord();
  if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
  dataEvent(DataEvent::CheckBrowseMode);
  if (BeforePost) BeforePost(*this);
  for (auto& f : fields_) {
    if (f->Required && f->kind_ == FieldKind::Data && f->fieldNo_ > 0 && isBlank(cur_.data[f->fieldNo_ - 1]))
      throw EDatabaseError(QStringLiteral("Field '%1' must have a value")
                               .arg(f->DisplayLabel.isEmpty() ? f->name_ : f->DisplayLabel));
  }
  RowId row = cur_.row;
  const quint64 before = providerGeneration();
  const bool fresh = before == seenGeneration_;
  if (state_ == DataSetState::Insert) {
    row = providerInsert(cur_.data);
  } else {
    providerUpdate(row, old_, cur_.data);
    providerEndEdit(row);
  }
  rows_.erase(std::remove(rows_.begin(), rows_.end(), RowId(-1)), rows_.end());
  modified_ = false;
  old_.clear();
  state_ = DataSetState::Browse;
  // Stay on the posted row; when the range or filter no longer holds it, on its place.
  if (fresh) {
    placeRow(row, false);
    seenGeneration_ = providerGeneration();
    settle(row, pos_);
    dataEvent(DataEvent::DataSetChanged);
  } else {
    if (pos_ >= 0 && pos_ < int(rows_.size()))
      rows_[pos_] = row;
    else
      rows_.push_back(row);
    resync();
  }
  afterWrite(row, false, before);
  dataEvent(DataEvent::EditingChanged);
  if (AfterPost) AfterPost(*this);
}

void Dataset::Cancel() {
  raiseIfInactive();
  if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
  dataEvent(DataEvent::CheckBrowseMode);
  if (BeforeCancel) BeforeCancel(*this);
  const bool inserting = state_ == DataSetState::Insert;
  if (inserting && BeforeScroll) BeforeScroll(*this);
  if (!inserting && cur_.row >= 0) providerEndEdit(cur_.row);
  if (inserting) {
    auto it = std::find(rows_.begin(), rows_.end(), RowId(-1));
    if (it != rows_.end()) rows_.erase(it);
    if (pos_ >= int(rows_.size())) pos_ = int(rows_.size()) - 1;
    if (rows_.empty()) bof_ = eof_ = true;
  }
  modified_ = false;
  old_.clear();
  state_ = DataSetState::Browse;
  resync();
  dataEvent(DataEvent::EditingChanged);
  if (AfterCancel) AfterCancel(*this);
  if (inserting && AfterScroll) AfterScroll(*this);
}

void Dataset::Delete() {
  raiseIfInactive();
  if (state_ == DataSetState::Insert) return Cancel();
  if (rows_.empty())
    throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(name_));
  if (!CanModify()) throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(name_));
  dataEvent(DataEvent::CheckBrowseMode);
  if (BeforeDelete) BeforeDelete(*this);
  if (BeforeScroll) BeforeScroll(*this);
  RowId row = rows_[pos_];
  const quint64 before = providerGeneration();
  const bool fresh = before == seenGeneration_;
  providerDelete(row);
  if (state_ == DataSetState::Edit) {
    providerEndEdit(row);
    modified_ = false;
    old_.clear();
    state_ = DataSetState::Browse;
    dataEvent(DataEvent::EditingChanged);
  }
  const int at = pos_;
  rows_.erase(rows_.begin() + pos_);
  if (fresh) {
    seenGeneration_ = providerGeneration();
    rowCache_.clear();
    settle(-1, at);
    dataEvent(DataEvent::DataSetChanged);
  } else {
    pos_ = at;
    resync();
  }
  afterWrite(row, true, before);
  if (AfterDelete) AfterDelete(*this);
  if (AfterScroll) AfterScroll(*this);
}

void Dataset::Refresh() {
  CheckBrowseMode();
  resync();
}

// ---- navigation ----

bool Dataset::IsEmpty() const { return RecordCount() == 0; }

int Dataset::RecordCount() const {
  if (!Active()) return 0;
  const_cast<Dataset*>(this)->ensureFresh();
  int n = int(rows_.size());
  if (state_ == DataSetState::Insert) --n;
  return std::max(n, 0);
}

int Dataset::RecNo() const {
  if (!Active() || pos_ < 0 || pos_ >= int(rows_.size()) || rows_[pos_] < 0) return 0;
  int phys = providerRecNo(rows_[pos_]);
  return phys >= 0 ? phys : pos_ + 1;
}

void Dataset::First() {
  CheckBrowseMode();
  ensureFresh();
  if (BeforeScroll) BeforeScroll(*this);
  doScroll(rows_.empty() ? -1 : 0, true, rows_.empty());
  if (AfterScroll) AfterScroll(*this);
}

void Dataset::Last() {
  CheckBrowseMode();
  ensureFresh();
  if (BeforeScroll) BeforeScroll(*this);
  doScroll(int(rows_.size()) - 1, rows_.empty(), true);
  if (AfterScroll) AfterScroll(*this);
}

int Dataset::MoveBy(int distance) {
  CheckBrowseMode();
  ensureFresh();
  if (BeforeScroll) BeforeScroll(*this);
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
  if (!Active() || pos_ < 0 || pos_ >= int(rows_.size())) return {};
  return {rows_[pos_]};
}

bool Dataset::BookmarkValid(const Bookmark& b) const {
  return b.valid() && std::find(rows_.begin(), rows_.end(), b.row) != rows_.end();
}

void Dataset::GotoBookmark(const Bookmark& b) {
  CheckBrowseMode();
  ensureFresh();
  auto it = std::find(rows_.begin(), rows_.end(), b.row);
  if (!b.valid() || it == rows_.end())
    throw EDatabaseError(QStringLiteral("%1: Record not found").arg(name_));
  if (BeforeScroll) BeforeScroll(*this);
  int p = int(it - rows_.begin());
  doScroll(p, false, false);
  if (AfterScroll) AfterScroll(*this);
}

// ---- searching ----

// Position of the first visible row whose fields idx equal want, found by
// binary search when idx are the leading fields of the ordering (compared as
// stored); -2 when the ordering cannot answer, -1 when there is no such row.
int Dataset::seekByOrdering(const std::vector<int>& idx, const QVariantList& want) {
  if (idx.empty() || idx.size() > key_.size() || state_ == DataSetState::Insert) return -2;
  for (size_t i = 0; i < idx.size(); ++i)
    if (key_[i].field != idx[i] || key_[i].upper || key_[i].descending) return -2;
  for (const QVariant& w : want)
    if (isBlank(w)) return -2;  // blank keys compare loosely; scan instead
  const int n = int(idx.size());
  int lo = 0, hi = int(rows_.size());
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (compareKeyTo(rows_[mid], want, n) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < int(rows_.size()) && compareKeyTo(rows_[lo], want, n) == 0 ? lo : -1;
}

bool Dataset::Locate(const QString& fieldNames, const QVariantList& values, int options) {
  CheckBrowseMode();
  ensureFresh();
  std::vector<int> idx = fieldIndexes(fieldNames);
  QVariantList want;
  for (size_t i = 0; i < idx.size(); ++i)
    want << fields_[idx[i]]->convert(i < size_t(values.size()) ? values[int(i)] : QVariant());
  if (BeforeScroll) BeforeScroll(*this);
  if (options == 0) {
    const int found = seekByOrdering(idx, want);
    if (found >= 0) {
      doScroll(found, false, false);
      if (AfterScroll) AfterScroll(*this);
      return true;
    }
    if (found == -1) return false;
  }
  for (int p = 0; p < int(rows_.size()); ++p) {
    if (rows_[p] < 0) continue;
    bool match = true;
    for (size_t i = 0; i < idx.size() && match; ++i) {
      QVariant v = keyValue(rows_[p], {idx[i], false, false});
      const QVariant& w = want[int(i)];
      if ((options & loPartialKey) && w.typeId() == QMetaType::QString && !isBlank(v)) {
        QString a = rtrim(v.toString()), b = rtrim(w.toString());
        if (options & loCaseInsensitive) {
          a = dbf::upperRu(a);
          b = dbf::upperRu(b);
        }
        match = a.startsWith(b);
      } else {
        match = compareValues(v, w, false, options & loCaseInsensitive) == 0;
      }
    }
    if (match) {
      doScroll(p, false, false);
      if (AfterScroll) AfterScroll(*this);
      return true;
    }
  }
  return false;
}

QVariant Dataset::Lookup(const QString& keyFields, const QVariantList& values, const QString& resultFields) {
  raiseIfInactive();
  if (state_ == DataSetState::Browse) ensureFresh();
  std::vector<int> idx = fieldIndexes(keyFields);
  std::vector<int> res = fieldIndexes(resultFields);
  QVariantList want;
  for (size_t i = 0; i < idx.size(); ++i)
    want << fields_[idx[i]]->convert(i < size_t(values.size()) ? values[int(i)] : QVariant());
  const int found = seekByOrdering(idx, want);
  if (found == -1) return {};
  for (size_t p = found >= 0 ? size_t(found) : 0; p < rows_.size(); ++p) {
    const RowId r = rows_[p];
    if (r < 0) continue;
    bool match = true;
    for (size_t i = 0; i < idx.size() && match; ++i)
      match = compareValues(keyValue(r, {idx[i], false, false}), want[int(i)], false) == 0;
    if (!match) continue;
    Buffer b;
    readRowInto(r, b);
    QVariantList out;
    for (int fi : res) {
      const Field* f = fields_[fi].get();
      out << (f->kind_ == FieldKind::Data ? b.data[f->fieldNo_ - 1] : b.calc[f->slot_]);
    }
    return out.size() == 1 ? out[0] : QVariant(out);
  }
  return {};
}

int Dataset::compareKeyTo(RowId row, const QVariantList& values, int n) {
  for (int i = 0; i < n; ++i) {
    const KeyPart& p = key_[i];
    QVariant v = keyValue(row, p);
    QVariant w = fields_[p.field]->convert(values[i]);
    int c = compareValues(v, w, p.upper);
    if (c != 0) return p.descending ? -c : c;
  }
  return 0;
}

int Dataset::findRowKey(const QVariantList& values, bool nearest) {
  if (key_.empty()) throw EDatabaseError(QStringLiteral("%1: No index currently active").arg(name_));
  int n = std::min(int(values.size()), int(key_.size()));
  int lo = 0, hi = int(rows_.size());
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (compareKeyTo(rows_[mid], values, n) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (nearest) return lo < int(rows_.size()) ? lo : int(rows_.size()) - 1;
  if (lo < int(rows_.size()) && compareKeyTo(rows_[lo], values, n) == 0) return lo;
  return -1;
}

bool Dataset::FindKey(const QVariantList& values) {
  CheckBrowseMode();
  ensureFresh();
  int p = findRowKey(values, false);
  if (BeforeScroll) BeforeScroll(*this);
  if (p < 0) return false;
  doScroll(p, false, false);
  if (AfterScroll) AfterScroll(*this);
  return true;
}

void Dataset::FindNearest(const QVariantList& values) {
  CheckBrowseMode();
  ensureFresh();
  int p = findRowKey(values, true);
  if (BeforeScroll) BeforeScroll(*this);
  doScroll(p, p <= 0, rows_.empty());
  if (AfterScroll) AfterScroll(*this);
}

// ---- ranges, order, filter, master ----

void Dataset::SetRange(const QVariantList& startValues, const QVariantList& endValues) {
  CheckBrowseMode();
  if (key_.empty()) throw EDatabaseError(QStringLiteral("%1: No index currently active").arg(name_));
  Range r;
  for (int i = 0; i < startValues.size() && i < int(key_.size()); ++i) {
    QVariant v = fields_[key_[i].field]->convert(startValues[i]);
    if (key_[i].upper && v.typeId() == QMetaType::QString) v = dbf::upperRu(v.toString());
    r.start << v;
  }
  for (int i = 0; i < endValues.size() && i < int(key_.size()); ++i) {
    QVariant v = fields_[key_[i].field]->convert(endValues[i]);
    if (key_[i].upper && v.typeId() == QMetaType::QString) v = dbf::upperRu(v.toString());
    r.end << v;
  }
  range_ = r;
  reorderAndFirst();
}

void Dataset::CancelRange() {
  if (!Active()) {
    range_.reset();
    return;
  }
  CheckBrowseMode();
  range_.reset();
  reorderAndFirst();
}

void Dataset::SetIndexFieldNames(const QString& names) {
  if (!Active()) {
    indexFieldNames_ = names;
    return;
  }
  CheckBrowseMode();
  key_ = names.trimmed().isEmpty() ? std::vector<KeyPart>{} : keyFromFieldNames(names);
  indexFieldNames_ = names;
  range_.reset();
  resync();
}

void Dataset::SetFilter(const QString& text) {
  filterText_ = text;
  if (!Active()) return;
  if (text.trimmed().isEmpty()) {
    filterExpr_.reset();
  } else {
    filterExpr_ = FilterExpr::parse(text, [this](const QString& n) -> std::optional<FilterExpr::Column> {
      Field* f = FindField(n);
      if (!f || f->kind_ != FieldKind::Data || f->fieldNo_ == 0) return std::nullopt;
      return FilterExpr::Column{f->fieldNo_ - 1, f->type_};
    });
  }
  if (filtered_ && state_ == DataSetState::Browse) reorderAndFirst();
}

void Dataset::SetFiltered(bool on) {
  if (!Active()) {
    filtered_ = on;
    return;
  }
  CheckBrowseMode();
  if (filtered_ == on) return;
  filtered_ = on;
  reorderAndFirst();
}

void Dataset::SetMasterSource(DataSource* source) {
  masterSource_ = source;
  if (!source) {
    masterLink_.reset();
  } else {
    if (!masterLink_) masterLink_ = std::make_unique<MasterLink>(this);
    masterLink_->setDataSource(source);
  }
  if (Active()) masterChanged();
}

void Dataset::SetMasterFields(const QString& fields) {
  masterFields_ = fields;
  if (Active()) masterChanged();
}

void Dataset::masterChanged() {
  if (!Active() || rebuilding_) return;
  CheckBrowseMode();
  reorderAndFirst();
}

// ---- grid access ----

int Dataset::rowCount() const { return Active() ? int(rows_.size()) : 0; }

QVariant Dataset::rowValue(int row, const Field* field) {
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
  Buffer copy = *it;
  Restore<Buffer*> ra(active_);
  active_ = &copy;
  return field->Value();
}

QString Dataset::rowText(int row, const Field* field, bool display) {
  if (!Active() || row < 0 || row >= int(rows_.size())) return {};
  Restore<int> rg(gridReads_);
  ++gridReads_;
  if (row == pos_) return display ? field->DisplayText() : field->Text();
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
