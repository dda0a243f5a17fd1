// Dataset: editing. Field writes, Edit/Insert/Append, Post, Cancel, Delete.
#include <algorithm>

#include "dataset.h"
#include "dataset_internal.h"

namespace ds {

using detail::isBlank;

// ---- field writes ----

void Dataset::setFieldValue(Field& f, const QVariant& v) {
  // Calculated fields go into the calculated slots of the buffer active_ points at. Lookup fields
  // pass their value on to their key fields. Data fields go into cur_'s columns, then calculated
  // fields are worked out again and the controls are told.
  raiseIfInactive();
  const bool editing = state_ == DataSetState::Edit || state_ == DataSetState::Insert;
  // Calculated fields may be written while editing and also in the CalcFields state, where writes
  // land in whatever buffer active_ points at.
  if (f.kind_ == FieldKind::Calculated) {
    if (!editing && state_ != DataSetState::CalcFields)
      throw EDatabaseError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(name_));
    // A value set while editing stands until the handler runs again: the
    // others are worked out first, so that it does not run over this one.
    if (editing && state_ != DataSetState::CalcFields && !active_->pending.empty()) fillCalcFields(*active_);
    // A buffer may hold fewer calculated slots than calcSlots_, so it is grown before slot_ is
    // indexed.
    if (active_->calc.size() < size_t(calcSlots_)) active_->calc.resize(calcSlots_);
    active_->calc[f.slot_] = v;
    return;
  }
  if (f.kind_ == FieldKind::Lookup) {
    // The key of the looked-up row goes into the key fields.
    QStringList keys = splitFieldNames(f.KeyFields);
    // One key field takes v itself; several expect v as a list with one value per key. Missing
    // entries become null: with KeyFields "A;B" and v = [1], A gets 1 and B gets null.
    QVariantList values = keys.size() == 1 ? QVariantList{v} : v.toList();
    for (int i = 0; i < keys.size(); ++i)
      FieldByName(keys[i])->SetValue(i < values.size() ? values[i] : QVariant());
    return;
  }
  if (!editing) throw EDatabaseError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(name_));
  // fieldNo_ counts the row's data columns from 1; 0 leaves the field with no column in cur_.data.
  if (f.fieldNo_ == 0) throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(name_, f.name_));
  if (f.ReadOnly) throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f.name_));
  // Without AutoCalcFields the calculated fields keep what the record read gave.
  if (!AutoCalcFields && !cur_.pending.empty()) fillCalcFields(cur_);
  QVariant& slot = cur_.data[f.fieldNo_ - 1];
  if (f.OnValidate) {
    // The rule sees the new value; a refusal puts the old one back.
    QVariant old = slot;
    slot = v;
    try {
      // When the rule raises, the old value is restored before the exception goes on. modified_
      // stays as it was and no event fires.
      f.OnValidate(f);
    } catch (...) {
      cur_.data[f.fieldNo_ - 1] = old;
      throw;
    }
  } else {
    slot = v;
  }
  // modified_ decides whether CheckBrowseMode posts or cancels.
  modified_ = true;
  // Calculated fields are refreshed before OnChange and the notice, so both see values that agree
  // with the new one.
  if (AutoCalcFields) fillCalcFields(cur_);
  if (f.OnChange) f.OnChange(f);
  dataEvent(DataEvent::RecordChanged, &f);
}

// ---- editing ----

void Dataset::CheckBrowseMode() {
  raiseIfInactive();
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
    // Controls write their pending text first. That text may set modified_, so typed but unwritten
    // input is posted rather than cancelled.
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
  // Already editing or inserting: the pending edit simply continues.
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return;
  needRows();
  // An empty dataset has no row to edit, so Edit starts an insert instead.
  if (rows_.empty()) return Insert();
  if (!CanModify()) refuseModify();
  if (BeforeEdit) BeforeEdit(*this);
  // This runs after BeforeEdit and may re-read the rows and move pos_, hence the check that
  // follows.
  ensureFresh();
  if (pos_ < 0 || rows_[pos_] < 0) throw EDatabaseError(QStringLiteral("%1: No current record").arg(name_));
  // The provider's edit (a table's lock) begins before the row is read, so old_ and cur_ hold the
  // row as stored under it.
  providerBeginEdit(rows_[pos_]);
  loadCurrent();  // edit the row as stored now
  // In Browse state columns may still be unread. old_ must be a full row for providerUpdate.
  readAllColumns(cur_);
  old_ = cur_.data;
  modified_ = false;
  setState(DataSetState::Edit);
  dataEvent(DataEvent::RecordChanged);
  if (AfterEdit) AfterEdit(*this);
}

void Dataset::Insert() { beginInsertAppend(false); }

void Dataset::Append() { beginInsertAppend(true); }

// Strips one pair of matching quotes from a default: 'ABC' gives ABC, while 'ABC" and a lone ' are
// kept as written.
void Dataset::initRecord(Buffer& buf) {
  buf.row = -1;
  buf.data.assign(dataColumns_, QVariant());
  buf.calc.assign(calcSlots_, QVariant());
  buf.pending.clear();
  buf.unread.clear();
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
      // The i-th master field feeds the i-th ordering key field when there is one, otherwise the
      // detail field with the same name.
      Field* df = i < int(key_.size()) ? fields_[key_[i].field].get() : FieldByName(mf[i]);
      if (df->kind_ == FieldKind::Data && df->fieldNo_ > 0)
        buf.data[df->fieldNo_ - 1] = df->convert(masterSource_->DataSet()->FieldByName(mf[i])->Value());
    }
  }
}

void Dataset::beginInsertAppend(bool append) {
  // A pending edit is posted or cancelled before the new record starts.
  CheckBrowseMode();
  needRows();
  if (!CanModify()) refuseModify();
  if (BeforeInsert) BeforeInsert(*this);
  if (BeforeScroll) BeforeScroll(*this);
  // The row id -1 marks the new record in rows_. With rows_ [7,9,12] and pos_ 1, Insert gives
  // [7,-1,9,12] at 1, and Append gives [7,9,12,-1] at 3.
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
  // Writes made by OnNewRecord set modified_. Clearing it means only later changes count, so a
  // CheckBrowseMode with nothing typed cancels the record.
  modified_ = false;
  bof_ = eof_ = false;
  dataEvent(DataEvent::EditingChanged);
  dataEvent(DataEvent::DataSetChanged);
  if (AfterInsert) AfterInsert(*this);
  if (AfterScroll) AfterScroll(*this);
}

void Dataset::Post() {
  raiseIfInactive();
  // Runs before the state check so that controls' pending text reaches the fields.
  updateRecord();
  if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
  dataEvent(DataEvent::CheckBrowseMode);
  if (BeforePost) BeforePost(*this);
  // The required check follows BeforePost, so the handler may still fill fields. A blank field
  // raises and leaves the record in edit.
  for (auto& f : fields_) {
    if (f->Required && f->kind_ == FieldKind::Data && f->fieldNo_ > 0 && isBlank(cur_.data[f->fieldNo_ - 1]))
      throw EDatabaseError(QStringLiteral("Field '%1' must have a value")
                               .arg(f->DisplayLabel.isEmpty() ? f->name_ : f->DisplayLabel));
  }
  RowId row = cur_.row;
  const quint64 before = providerGeneration();
  // fresh: no one else has changed the source since the rows were read, so only this row needs
  // placing again.
  const bool fresh = before == seenGeneration_;
  if (state_ == DataSetState::Insert) {
    row = providerInsert(cur_.data);
  } else {
    providerUpdate(row, old_, cur_.data);
    providerEndEdit(row);
  }
  // Drops the insert placeholder. After an edit, rows_ holds no -1 and nothing changes.
  rows_.erase(std::remove(rows_.begin(), rows_.end(), RowId(-1)), rows_.end());
  modified_ = false;
  old_.clear();
  state_ = DataSetState::Browse;
  // Stay on the posted row; when the range or filter no longer holds it, on its place.
  if (fresh) {
    placeRow(row, false);
    // The generation after this dataset's own write is taken as seen, so the write is not mistaken
    // for someone else's change.
    seenGeneration_ = providerGeneration();
    settle(row, pos_);
    dataEvent(DataEvent::DataSetChanged);
  } else {
    // Otherwise the row stands at the current position and resync rebuilds every row around it.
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
  // Only leaving a new record moves the cursor, so only then is BeforeScroll fired.
  if (inserting && BeforeScroll) BeforeScroll(*this);
  if (!inserting && cur_.row >= 0) providerEndEdit(cur_.row);
  if (inserting) {
    // When the placeholder was last, pos_ falls back one: [7,9,-1] at 2 becomes [7,9] at 1.
    auto it = std::find(rows_.begin(), rows_.end(), RowId(-1));
    if (it != rows_.end()) rows_.erase(it);
    if (pos_ >= int(rows_.size())) pos_ = int(rows_.size()) - 1;
    if (rows_.empty()) bof_ = eof_ = true;
  }
  modified_ = false;
  old_.clear();
  state_ = DataSetState::Browse;
  // Re-reads the stored record, discarding the buffer's changes.
  resync();
  dataEvent(DataEvent::EditingChanged);
  if (AfterCancel) AfterCancel(*this);
  if (inserting && AfterScroll) AfterScroll(*this);
}

void Dataset::Delete() {
  raiseIfInactive();
  // Deleting a record not yet posted just cancels it.
  if (state_ == DataSetState::Insert) return Cancel();
  needRows();
  if (rows_.empty())
    throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(name_));
  if (!CanModify()) refuseModify();
  dataEvent(DataEvent::CheckBrowseMode);
  if (BeforeDelete) BeforeDelete(*this);
  if (BeforeScroll) BeforeScroll(*this);
  RowId row = rows_[pos_];
  const quint64 before = providerGeneration();
  const bool fresh = before == seenGeneration_;
  providerDelete(row);
  // A record in Edit state is deleted as stored, and its pending changes are dropped without
  // posting.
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
    // With no row to keep, settle uses the deleted row's old position. The grid cache is cleared
    // first because positions shifted.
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

bool Dataset::KeepRowsAfterUpdates(quint64 before, const QStringList& fields) {
  // A filter may read any field, so any filter refuses. A generation other than before means
  // someone else's change also came in.
  if (state_ != DataSetState::Browse || seenGeneration_ != before || filtered_ || !providerRowsFollowFields())
    return false;
  auto named = [&](int f) {
    return f >= 0 && size_t(f) < fields_.size() && fields.contains(fields_[size_t(f)]->FieldName(), Qt::CaseInsensitive);
  };
  // A range and a master link are on the ordering's fields; a link
  // without an ordering compares its own.
  for (const KeyPart& k : key_)
    if (named(k.field)) return false;
  if (masterSource_)
    for (int f : masterLinkValues().detailFields)
      if (named(f)) return false;
  seenGeneration_ = providerGeneration();
  rowCache_.clear();
  loadCurrent();
  // While controls are disabled, the notice waits in pendingChange_.
  if (disableCount_ > 0)
    pendingChange_ = true;
  else
    dataEvent(DataEvent::DataSetChanged);
  return true;
}

void Dataset::refuseModify() const {
  // The dataset's own ReadOnly flag gets the general message; only the provider may give a reason
  // of its own.
  const QString why = ReadOnly ? QString() : providerReadOnlyReason();
  throw EDatabaseError(why.isEmpty() ? QStringLiteral("%1: Cannot modify a read-only dataset").arg(name_) : why);
}

}  // namespace ds
