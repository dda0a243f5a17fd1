// Dataset: searching. Locate, Lookup, FindKey and FindNearest, answered by a
// binary search over the ordered rows where the ordering serves, by a pass
// over the rows otherwise.
#include "dataset.h"
#include "dataset_internal.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/numbertext.h"

namespace ds {

using detail::isBlank;
using detail::rtrim;

// ---- searching ----

std::vector<int> Dataset::fieldIndexes(const QString& names) const {
  std::vector<int> out;
  for (const QString& n : splitFieldNames(names)) out.push_back(FieldByName(n)->index_);
  return out;
}

// Position of the first visible row whose fields idx equal want, found by
// binary search when idx are the leading fields of the ordering (compared as
// stored); -2 when the ordering cannot answer, -1 when there is no such row.
int Dataset::seekByOrdering(const std::vector<int>& idx, const QVariantList& want) {
  if (idx.empty() || idx.size() > key_.size() || state_ == DataSetState::Insert) return -2;
  for (size_t i = 0; i < idx.size(); ++i)
    if (key_[i].field != idx[i] || key_[i].upper || key_[i].descending) return -2;
  for (const QVariant& w : want)
    if (isBlank(w)) return -2;  // blank keys compare loosely; scan instead
  if (idx.size() == 1) {
    const int p = seekThroughIndex(want[0]);
    if (p != -2) return p;
  }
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
  if (options == 0 && deferred_ && !key_.empty()) {
    RowId row = -1;
    const int found = idx.size() == 1 && idx[0] == key_[0].field ? seekDeferred(want[0], &row) : -2;
    if (found == 1) {
      scrollToRow(row);
      if (AfterScroll) AfterScroll(*this);
      return true;
    }
    if (found == 0) return false;
  }
  needRows();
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
        QString a = rtrim(dbf::valueText(v)), b = rtrim(w.toString());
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
  auto valuesOf = [&](RowId r) {
    Buffer b;
    readRowInto(r, b);
    QVariantList out;
    for (int fi : res) {
      const Field* f = fields_[fi].get();
      out << (f->kind_ == FieldKind::Data ? dataValue(b, f->fieldNo_ - 1) : calcValue(b, *f));
    }
    return out.size() == 1 ? out[0] : QVariant(out);
  };
  if (deferred_ && state_ == DataSetState::Browse && !key_.empty()) {
    RowId row = -1;
    const int found = idx.size() == 1 && idx[0] == key_[0].field ? seekDeferred(want[0], &row) : -2;
    if (found == 1) return valuesOf(row);
    if (found == 0) return {};
  }
  needRows();
  const int found = seekByOrdering(idx, want);
  if (found == -1) return {};
  for (size_t p = found >= 0 ? size_t(found) : 0; p < rows_.size(); ++p) {
    const RowId r = rows_[p];
    if (r < 0) continue;
    bool match = true;
    for (size_t i = 0; i < idx.size() && match; ++i)
      match = compareValues(keyValue(r, {idx[i], false, false}), want[int(i)], false) == 0;
    if (!match) continue;
    return valuesOf(r);
  }
  return {};
}

int Dataset::seekDeferred(const QVariant& value, RowId* row) {
  // As seekThroughIndex, the rows shown being the ones not hidden (no
  // range, link or filter while the list is unmade).
  if (key_.size() != 1 || key_[0].descending || key_[0].upper || isBlank(value)) return -2;
  if (!providerKeyRows(value, keyRows_)) return -2;
  if (keyRows_.empty()) return 0;
  for (RowId r : keyRows_) {
    // The record read for its key tells its delete mark too.
    if (r >= 0 && compareKeyTo(r, &value, 1) == 0 && rowShown(r)) {
      *row = r;
      return 1;
    }
  }
  return -2;
}

void Dataset::scrollToRow(RowId row) {
  // pos_ stays unknown (-1) until the rows are made.
  bof_ = eof_ = false;
  cur_.row = row;
  loadCurrent();
  dataEvent(DataEvent::DataSetScrolled, nullptr, 0);
}

int Dataset::compareKeyTo(RowId row, const QVariantList& values, int n) {
  return compareKeyTo(row, values.constData(), n);
}

int Dataset::compareKeyTo(RowId row, const QVariant* values, int n) {
  for (int i = 0; i < n; ++i) {
    const KeyPart& p = key_[i];
    QVariant v = keyValue(row, p);
    QVariant w = fields_[p.field]->convert(values[i]);
    int c = compareValues(v, w, p.upper);
    if (c != 0) return p.descending ? -c : c;
  }
  return 0;
}

int Dataset::positionOf(RowId row, bool* rebuilt) {
  auto valid = [&] {
    return row >= 0 && size_t(row) < rowPositions_.size() && rowPositions_[size_t(row)] >= 0 &&
           size_t(rowPositions_[size_t(row)]) < rows_.size() && rows_[size_t(rowPositions_[size_t(row)])] == row;
  };
  if (valid()) return rowPositions_[size_t(row)];
  if (rebuilt && *rebuilt) return -1;  // made anew already: the row is not shown
  if (rebuilt) *rebuilt = true;
  // The map is out of date (or the row is not shown): made anew.
  RowId top = -1;
  for (RowId r : rows_) top = std::max(top, r);
  rowPositions_.assign(size_t(top + 1), -1);
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i] >= 0) rowPositions_[size_t(rows_[i])] = int(i);
  return valid() ? rowPositions_[size_t(row)] : -1;
}

int Dataset::seekThroughIndex(const QVariant& value) {
  // A single key found through the index: the first of the rows it names
  // that is shown and has the value (equal keys are in row order in the
  // index as in the dataset); -2 when the index cannot tell.
  if (key_.size() != 1 || key_[0].descending || key_[0].upper) return -2;
  if (!providerKeyRows(value, keyRows_)) return -2;
  if (keyRows_.empty()) return -1;
  bool rebuilt = false;
  for (RowId r : keyRows_) {
    const int p = positionOf(r, &rebuilt);
    if (p >= 0 && compareKeyTo(r, &value, 1) == 0) return p;
  }
  return -2;  // none of the first rows it names is shown: the search decides
}

int Dataset::findRowKey(const QVariantList& values, bool nearest) {
  if (key_.empty()) throw EDatabaseError(QStringLiteral("%1: No index currently active").arg(name_));
  int n = std::min(int(values.size()), int(key_.size()));
  if (!nearest && n == 1) {
    const int p = seekThroughIndex(values[0]);
    if (p != -2) return p;
  }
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
  if (deferred_ && !values.isEmpty() && !key_.empty()) {
    RowId row = -1;
    const int found = seekDeferred(values[0], &row);
    if (found >= 0) {
      if (BeforeScroll) BeforeScroll(*this);
      if (found == 0) return false;
      scrollToRow(row);
      if (AfterScroll) AfterScroll(*this);
      return true;
    }
  }
  needRows();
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
  needRows();
  int p = findRowKey(values, true);
  if (BeforeScroll) BeforeScroll(*this);
  doScroll(p, p <= 0, rows_.empty());
  if (AfterScroll) AfterScroll(*this);
}

}  // namespace ds
