#include "internal/btreecursor.h"

#include <algorithm>
#include <cstring>

namespace dbf {

namespace {
const uint8_t* bytes(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }
}  // namespace

void IndexCursor::sync() const {
  if (pos_ == SIZE_MAX || gen_ == keys_->generation()) return;
  // The key set changed: find our entry again (or the one after it).
  gen_ = keys_->generation();
  const int len = keys_->keyLength();
  size_t lo = keys_->lowerBound(bytes(curKey_), len);
  const size_t hi = keys_->upperBound(bytes(curKey_), len);
  while (lo < hi && keys_->recnoAt(lo) < curRecno_) ++lo;
  if (lo >= keys_->size()) {
    pos_ = SIZE_MAX;
    return;
  }
  pos_ = lo;
  curKey_ = QByteArray(reinterpret_cast<const char*>(keys_->keyAt(pos_)), len);
  curRecno_ = keys_->recnoAt(pos_);
}

bool IndexCursor::place(size_t pos) {
  gen_ = keys_->generation();
  if (pos >= rangeEnd() || pos < rangeBegin()) {
    pos_ = SIZE_MAX;
    return false;
  }
  placeAt(pos, keys_->keyAt(pos));
  return true;
}

void IndexCursor::placeAt(size_t pos, const uint8_t* entry) {
  pos_ = pos;
  const int len = keys_->keyLength();
  // In place: a seek per record read must not cost an allocation each.
  if (curKey_.size() != len) curKey_.resize(len);
  std::memcpy(curKey_.data(), entry, size_t(len));
  std::memcpy(&curRecno_, entry + len, 4);
}

size_t IndexCursor::groupStart(size_t pos) const {
  if (!unique_) return pos;
  return keys_->lowerBound(keys_->keyAt(pos), keys_->keyLength());
}

// The range's bounds are searched for once while the key set stays as it
// is: a walk through a range asks for them at every step.
void IndexCursor::settleBounds() const {
  if (boundsKnown_ && boundsGen_ == keys_->generation()) return;
  begin_ = low_.isEmpty() ? 0 : keys_->lowerBound(bytes(low_), int(low_.size()));
  end_ = high_.isEmpty() ? keys_->size() : keys_->upperBound(bytes(high_), int(high_.size()));
  boundsGen_ = keys_->generation();
  boundsKnown_ = true;
}

size_t IndexCursor::rangeBegin() const {
  settleBounds();
  return begin_;
}

size_t IndexCursor::rangeEnd() const {
  settleBounds();
  return end_;
}

bool IndexCursor::first() { return place(rangeBegin()); }

bool IndexCursor::last() {
  const size_t end = rangeEnd();
  if (end == 0 || end <= rangeBegin()) {
    pos_ = SIZE_MAX;
    return false;
  }
  return place(groupStart(end - 1));
}

bool IndexCursor::next() {
  sync();
  if (pos_ == SIZE_MAX) return false;
  size_t n = pos_ + 1;
  if (unique_) n = keys_->upperBound(keys_->keyAt(pos_), keys_->keyLength());
  return place(n);
}

bool IndexCursor::prev() {
  sync();
  if (pos_ == SIZE_MAX || pos_ == 0) {
    pos_ = SIZE_MAX;
    return false;
  }
  return place(groupStart(pos_ - 1));
}

bool IndexCursor::seekNearest(const QByteArray& key) {
  size_t p = keys_->lowerBound(bytes(key), int(key.size()));
  p = std::max(p, rangeBegin());
  return place(p);
}

bool IndexCursor::seekExact(const QByteArray& key) {
  // The entry the search ends on is looked at where it lies, once.
  const uint8_t* entry = nullptr;
  const size_t p = keys_->lowerBound(bytes(key), int(key.size()), &entry);
  gen_ = keys_->generation();
  if (!entry || p < rangeBegin() || p >= rangeEnd()) {
    // Off the tag, or before the range: the range's first entry then, if it has the key.
    if (!place(std::max(p, rangeBegin()))) return false;
    entry = keys_->keyAt(pos_);
  } else {
    placeAt(p, entry);
  }
  const int len = std::min<int>(int(key.size()), keys_->keyLength());
  if (keys_->compare(entry, bytes(key), len) != 0) {
    pos_ = SIZE_MAX;
    return false;
  }
  return true;
}

void IndexCursor::setRange(const QByteArray& low, const QByteArray& high) {
  low_ = low.left(keys_->keyLength());
  high_ = high.left(keys_->keyLength());
  pos_ = SIZE_MAX;
  boundsKnown_ = false;
}

void IndexCursor::clearRange() {
  low_.clear();
  high_.clear();
  boundsKnown_ = false;
}

bool IndexCursor::valid() const {
  sync();
  return pos_ != SIZE_MAX;
}

uint32_t IndexCursor::recno() const {
  sync();
  return curRecno_;
}

QByteArray IndexCursor::key() const {
  sync();
  return curKey_;
}

size_t IndexCursor::count() const {
  const size_t b = rangeBegin(), e = rangeEnd();
  if (e <= b) return 0;
  if (!unique_) return e - b;
  size_t n = 0;
  for (size_t p = b; p < e; p = keys_->upperBound(keys_->keyAt(p), keys_->keyLength())) ++n;
  return n;
}

}  // namespace dbf
