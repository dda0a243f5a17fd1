// Dataset: the row set. Which rows are visible and in what order: the
// ordering key, ranges, the master link and the filter; re-reading the rows
// when the source changed, and placing one written row without a re-read.
#include <algorithm>

#include "dataset.h"
#include "dataset_internal.h"
#include "filter.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/numbertext.h"

namespace ds {

using detail::isBlank;
using detail::plainNumber;
using detail::Restore;
using detail::rtrim;

// ---- master link ----

// Follows the master's current record for a detail dataset.
// The detail follows the master's linking fields. A change of the master's
// record as a whole (its edit begins, for one) reaches the detail only when
// those fields changed: the detail's pending row is neither posted nor
// refreshed away by an edit of the master that leaves the link as it was.
class MasterLink : public FollowLink {
 public:
  explicit MasterLink(Dataset* detail) : detail_(detail) {}

 protected:
  void recordChanged(Field* f) override {
    if (!f) {
      if (keyNow() != followed_) follow();
      return;
    }
    for (const QString& n : splitFieldNames(detail_->masterFields_))
      if (n.compare(f->FieldName(), Qt::CaseInsensitive) == 0) return follow();
  }

 private:
  QVariantList keyNow() const {
    QVariantList key;
    Dataset* master = dataSet();
    if (!master || !master->Active()) return key;
    for (const QString& n : splitFieldNames(detail_->masterFields_))
      if (Field* f = master->FindField(n)) key << f->Value();
    return key;
  }
  void follow() override {
    followed_ = keyNow();
    detail_->masterChanged();
  }
  Dataset* detail_;
  QVariantList followed_;
};

// ---- ordering and comparing ----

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

int Dataset::compareValues(const QVariant& a, const QVariant& b, bool upper, bool caseInsensitive) const {
  double x = 0, y = 0;
  if (plainNumber(a, &x) && plainNumber(b, &y) && !a.isNull() && !b.isNull()) return x < y ? -1 : (x > y ? 1 : 0);
  const bool an = isBlank(a), bn = isBlank(b);
  if (an || bn) return an && bn ? 0 : (an ? -1 : 1);
  const auto ta = a.typeId(), tb = b.typeId();
  if (ta == QMetaType::QString || tb == QMetaType::QString) {
    QString x = rtrim(dbf::valueText(a)), y = rtrim(dbf::valueText(b));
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
  x = a.toDouble();
  y = b.toDouble();
  return x < y ? -1 : (x > y ? 1 : 0);
}

QVariant Dataset::keyValue(RowId row, const KeyPart& part) {
  const Field* f = fields_[part.field].get();
  if (f->kind_ == FieldKind::Data && f->fieldNo_ > 0) return readColumnCached(row, f->fieldNo_ - 1);
  Buffer b;
  readRowInto(row, b);
  return calcValue(b, *f);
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

bool Dataset::rowShown(RowId r) {
  if (hidden_ && r >= 0 && size_t(r) < hidden_->size()) return (*hidden_)[size_t(r)] == 0;
  return providerAccept(r);
}

bool Dataset::rowQualifies(RowId r, const LinkValues& lv, std::vector<QVariant>& key) {
  if (!rowShown(r)) return false;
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

namespace {

// Rows already in order by the later key parts, put in order by one more
// (leading) part, keeping the order of equal values: blank first, then by
// value. A part of few distinct values (a type, a flag) is bucketed.
void stableOrderBy(std::vector<RowId>& seq, const ColumnValues& c) {
  constexpr size_t kBuckets = 64;
  std::vector<double> distinct;
  bool few = true;
  for (RowId r : seq) {
    if (c.blank[size_t(r)]) continue;
    const double v = c.value[size_t(r)];
    if (std::find(distinct.begin(), distinct.end(), v) != distinct.end()) continue;
    if (distinct.size() == kBuckets) {
      few = false;
      break;
    }
    distinct.push_back(v);
  }
  if (!few) {
    std::stable_sort(seq.begin(), seq.end(), [&](RowId a, RowId b) {
      const bool ba = c.blank[size_t(a)], bb = c.blank[size_t(b)];
      if (ba || bb) return ba && !bb;
      return c.value[size_t(a)] < c.value[size_t(b)];
    });
    return;
  }
  // Bucket 0: blanks; then the values in order.
  std::sort(distinct.begin(), distinct.end());
  const size_t buckets = distinct.size() + 1;
  std::vector<size_t> start(buckets + 1, 0);
  std::vector<uint8_t> bucket(seq.size());
  for (size_t i = 0; i < seq.size(); ++i) {
    const RowId r = seq[i];
    bucket[i] = c.blank[size_t(r)]
                    ? 0
                    : uint8_t(std::lower_bound(distinct.begin(), distinct.end(), c.value[size_t(r)]) - distinct.begin() + 1);
    ++start[size_t(bucket[i]) + 1];
  }
  for (size_t b = 1; b <= buckets; ++b) start[b] += start[b - 1];
  std::vector<RowId> out(seq.size());
  for (size_t i = 0; i < seq.size(); ++i) out[start[bucket[i]]++] = seq[i];
  seq = std::move(out);
}

}  // namespace

bool Dataset::rowsFromColumnValues(const LinkValues& lv) {
  // Numbers and dates whose values an index gives for every row: the rows
  // are ordered and ranged without reading a record.
  if (key_.empty() || lv.linked || filtered_) return false;
  const size_t parts = key_.size();
  std::vector<std::shared_ptr<const ColumnValues>> columns(parts);
  for (size_t p = 0; p < parts; ++p) {
    const Field* f = fields_[key_[p].field].get();
    if (key_[p].upper || key_[p].descending || f->kind_ != FieldKind::Data || f->fieldNo_ <= 0 ||
        !(columns[p] = providerColumnValues(f->fieldNo_ - 1)))
      return false;
  }
  std::vector<RowId> all = providerRows();
  for (const auto& c : columns)
    for (RowId r : all)
      if (r < 0 || size_t(r) >= c->value.size() || size_t(r) >= c->blank.size()) return false;
  const ColumnValues& last = *columns.back();
  if (last.order.size() != all.size()) return false;
  size_t rowsEnd = 0;
  for (RowId r : all) rowsEnd = std::max(rowsEnd, size_t(r) + 1);
  for (RowId r : last.order)
    if (r < 0 || size_t(r) >= rowsEnd) return false;
  hidden_ = providerHiddenRows();

  // The range's values as numbers, as compareValues takes them.
  struct Bound {
    bool blank;
    double value;
  };
  auto bounds = [](const QVariantList& values) {
    std::vector<Bound> out;
    for (const QVariant& v : values) {
      if (isBlank(v))
        out.push_back({true, 0});
      else
        out.push_back({false, v.typeId() == QMetaType::QDate ? double(v.toDate().toJulianDay()) : v.toDouble()});
    }
    return out;
  };
  const std::vector<Bound> low = range_ ? bounds(range_->start) : std::vector<Bound>();
  const std::vector<Bound> high = range_ ? bounds(range_->end) : std::vector<Bound>();
  auto compare = [](bool blankA, double a, const Bound& b) {
    if (blankA || b.blank) return blankA && b.blank ? 0 : (blankA ? -1 : 1);
    return a < b.value ? -1 : (a > b.value ? 1 : 0);
  };
  std::vector<uint8_t> shown(rowsEnd, 0);
  size_t shownCount = 0;
  for (RowId r : all) {
    if (!rowShown(r)) continue;
    bool in = true;
    for (size_t p = 0; in && p < parts; ++p) {
      const bool b = columns[p]->blank[size_t(r)] != 0;
      const double v = columns[p]->value[size_t(r)];
      if (p < low.size() && compare(b, v, low[p]) < 0) in = false;
      if (p < high.size() && compare(b, v, high[p]) > 0) in = false;
    }
    if (in && !shown[size_t(r)]) ++shownCount;
    shown[size_t(r)] = in;
  }
  // The last part's index order (equal values by row), blanks first (the
  // index keys a blank number as 0), then each earlier part in turn.
  std::vector<RowId> seq;
  seq.reserve(all.size());
  for (int pass = 0; pass < 2; ++pass)
    for (RowId r : last.order)
      if (shown[size_t(r)] && (last.blank[size_t(r)] != 0) == (pass == 0)) seq.push_back(r);
  if (seq.size() != shownCount) return false;  // the index's order misses a row, or repeats one
  for (size_t p = parts - 1; p-- > 0;) stableOrderBy(seq, *columns[p]);
  rows_ = std::move(seq);
  return true;
}

void Dataset::rebuildRows() {
  Restore<bool> rb(rebuilding_);
  rebuilding_ = true;
  deferred_ = false;
  rowCache_.clear();
  seenGeneration_ = providerGeneration();
  const LinkValues lv = masterLinkValues();
  // Which rows are hidden (deleted), read in one pass rather than row by row.
  Restore<std::shared_ptr<const std::vector<uint8_t>>> rh(hidden_);
  hidden_.reset();
  rows_.clear();
  if (rowsFromColumnValues(lv)) return;
  hidden_.reset();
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
  // The delete marks of the whole source for a pass over it; the few rows
  // an index picked are asked one by one.
  const bool whole = !candidates;
  std::vector<RowId> all = candidates ? std::move(*candidates) : providerRows();
  if (whole) hidden_ = providerHiddenRows();

  std::vector<QVariant> key;
  if (key_.empty()) {
    // Physical order: the rows as they qualify, no keys kept.
    if (!lv.linked && !filtered_) {
      // The rows kept in place: a source of millions is not held twice.
      std::erase_if(all, [this](RowId r) { return !rowShown(r); });
      rows_ = std::move(all);
      return;
    }
    rows_.reserve(all.size());
    for (RowId r : all)
      if (rowQualifies(r, lv, key)) rows_.push_back(r);
    return;
  }
  struct Item {
    RowId row;
    std::vector<QVariant> key;
  };
  std::vector<Item> items;
  items.reserve(all.size());
  for (RowId r : all) {
    if (!rowQualifies(r, lv, key)) continue;
    items.push_back({r, std::move(key)});
    key = {};
  }
  rows_.reserve(items.size());
  // Keys of numbers, dates and logicals sort as numbers, blank first, which
  // is the order compareValues gives them and far cheaper than comparing
  // variants; a text anywhere in the keys takes the general way.
  const size_t parts = key_.size();
  std::vector<double> num(items.size() * parts);
  std::vector<uint8_t> blank(items.size() * parts);
  bool numeric = true;
  for (size_t i = 0; numeric && i < items.size(); ++i) {
    for (size_t p = 0; p < parts; ++p) {
      const QVariant& v = p < items[i].key.size() ? items[i].key[p] : QVariant();
      const size_t at = i * parts + p;
      if (isBlank(v)) {
        blank[at] = 1;
        continue;
      }
      const int type = v.typeId();
      if (type == QMetaType::QString || type == QMetaType::QDateTime) {
        numeric = false;
        break;
      }
      num[at] = type == QMetaType::QDate ? double(v.toDate().toJulianDay()) : v.toDouble();
    }
  }
  std::vector<uint32_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
  if (numeric) {
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      for (size_t p = 0; p < parts; ++p) {
        const size_t x = size_t(a) * parts + p, y = size_t(b) * parts + p;
        int c;
        if (blank[x] || blank[y])
          c = blank[x] && blank[y] ? 0 : (blank[x] ? -1 : 1);
        else
          c = num[x] < num[y] ? -1 : (num[x] > num[y] ? 1 : 0);
        if (c != 0) return key_[p].descending ? c > 0 : c < 0;
      }
      return false;
    });
  } else {
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return compareKeys(items[a].key, items[b].key) < 0; });
  }
  for (uint32_t i : order) rows_.push_back(items[i].row);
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
  rows_.insert(rows_.begin() + placeFor(row, key), row);
}

std::vector<QVariant> Dataset::orderingKeyOf(RowId row) {
  std::vector<QVariant> key;
  for (const KeyPart& p : key_) {
    QVariant v = keyValue(row, p);
    if (p.upper && v.typeId() == QMetaType::QString) v = dbf::upperRu(v.toString());
    key.push_back(v);
  }
  return key;
}

int Dataset::placeFor(RowId row, const std::vector<QVariant>& key) {
  // Rows are in key order, equal keys in physical order: find the first row after (key, row).
  int lo = 0, hi = int(rows_.size());
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    RowId m = rows_[mid];
    int c = 0;
    if (m >= 0 && !key_.empty()) c = compareKeys(orderingKeyOf(m), key);
    if (c < 0 || (c == 0 && m < row))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// ---- opening without the row list ----

bool Dataset::deferRows() {
  deferred_ = false;
  if (filtered_ || range_) return false;
  // Physical order, or one plain key part an index orders.
  if (!key_.empty() && (key_.size() != 1 || key_[0].upper || key_[0].descending)) return false;
  if (masterLinkValues().linked) return false;
  // A source of millions of rows in physical order (the insured base) opens
  // without its delete marks read: they are read when the rows are needed.
  const std::optional<RowId> first = key_.empty() ? providerFirstRow() : providerFirstKeyRow();
  if (!first || *first < 0) return false;
  rows_.clear();
  rowCache_.clear();
  seenGeneration_ = providerGeneration();
  deferred_ = true;
  pos_ = -1;
  cur_.row = *first;
  return true;
}

RowId Dataset::currentRowId() const {
  if (deferred_) return cur_.row;
  return pos_ >= 0 && pos_ < int(rows_.size()) ? rows_[pos_] : -1;
}

int Dataset::makeRowsPlacing(RowId keep) {
  rebuildRows();
  const int at = keep >= 0 ? positionOf(keep) : -1;
  if (at >= 0 || keep < 0) return at;
  try {
    return placeFor(keep, orderingKeyOf(keep));
  } catch (const EDatabaseError&) {
    return 0;  // the record cannot be read any more: the first row
  }
}

void Dataset::needRows() const {
  if (!deferred_ || state_ == DataSetState::Inactive) return;
  auto* self = const_cast<Dataset*>(this);
  // The current record and the controls stay as they are: only its place
  // is found. Changes made meanwhile are left for the next look for them
  // (ensureFresh), as for rows made at the open.
  const RowId keep = cur_.row;
  const quint64 seen = seenGeneration_;
  int at = self->makeRowsPlacing(keep);
  if (at >= 0 && (size_t(at) >= rows_.size() || rows_[size_t(at)] != keep)) {
    // Gone meanwhile: it stays the current record, in its place, until
    // then (an edit or a delete started on it is refused or done on it, as
    // on a list made before it went).
    self->rows_.insert(rows_.begin() + at, keep);
  }
  if (providerGeneration() != seen) self->seenGeneration_ = seen;
  self->pos_ = rows_.empty() ? -1 : std::clamp(at, 0, int(rows_.size()) - 1);
  if (rows_.empty()) self->bof_ = self->eof_ = true;
}

void Dataset::rereadRows() {
  const RowId keep = currentRowId();
  int fallback = pos_;
  if (deferred_) fallback = makeRowsPlacing(keep);  // where it would be, should it be gone
  else rebuildRows();
  settle(keep, fallback);
}

void Dataset::rowWrittenElsewhere(RowId row, bool gone, quint64 generationBefore) {
  if (state_ != DataSetState::Browse || disableCount_ > 0) return;
  if (deferred_ || seenGeneration_ != generationBefore) return resync();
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
  const RowId row = currentRowId();
  if (row >= 0) {
    readRowInto(row, cur_, /*columnsOnDemand=*/state_ == DataSetState::Browse);
  } else {
    readRowInto(-1, cur_);
  }
}

void Dataset::resync() {
  rereadRows();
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
  const quint64 scroll = ++reorders_;
  {
    Restore<quint64> told(scrollTold_);
    scrollTold_ = scroll;
    doScroll(rows_.empty() ? -1 : 0, true, rows_.empty());
  }
  {
    Restore<quint64> repeats(changeRepeats_);
    changeRepeats_ = scroll;
    dataEvent(DataEvent::DataSetChanged);
  }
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

std::shared_ptr<FilterExpr> Dataset::compileFilter(const QString& text) const {
  if (text.trimmed().isEmpty()) return nullptr;
  return FilterExpr::parse(text, [this](const QString& n) -> std::optional<FilterExpr::Column> {
    Field* f = FindField(n);
    if (!f || f->kind_ != FieldKind::Data || f->fieldNo_ == 0) return std::nullopt;
    return FilterExpr::Column{f->fieldNo_ - 1, f->type_};
  });
}

void Dataset::SetFilter(const QString& text) {
  // While closed only the text is kept: the fields are not known yet, Open
  // compiles it.
  if (!Active()) {
    filterText_ = text;
    return;
  }
  filterExpr_ = compileFilter(text);  // a text that does not parse leaves the filter in force
  filterText_ = text;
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

}  // namespace ds
