// A position in an index tag, walked in key order.
//
// States: a cursor is either on an entry (valid()) or off the tag. first(),
// last() and the seeks put it on an entry when there is one; next() past the
// last entry and prev() before the first leave it off the tag and return
// false. recno() and key() may be called only while valid().
//
// Unique tags show one entry per key: the record that came first (the lowest
// record number), as dBASE and Clipper do.
//
// Keys given to seeks and ranges are in the tag's in-memory form (build them
// with KeyExpression::keyFromValues or the index's makeKey); a key shorter
// than the tag's compares on its leading bytes only, so it finds the first
// entry that starts with it; a longer one is cut to the tag's length.
//
// A cursor reads the index's key set, which must outlive it. When the index
// changes under it (an append, a key update), the cursor finds its entry
// again by key and record number; if that entry left, it stands on the next.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

#include "btreekeys.h"

namespace dbf {

class IndexCursor {
 public:
  IndexCursor(const SortedKeys* keys, bool unique) : keys_(keys), unique_(unique) {}

  bool first();
  bool last();
  bool next();
  bool prev();
  // On the first entry whose key starts with key; false (and off) when none.
  bool seekExact(const QByteArray& key);
  // On the first entry at or after key; false (and off) when all are before it.
  bool seekNearest(const QByteArray& key);

  // Limits first/last/next/prev/seeks to keys from low to high, both
  // inclusive and compared on their own length; an empty bound is open.
  void setRange(const QByteArray& low, const QByteArray& high);
  void clearRange();

  bool valid() const;
  uint32_t recno() const;
  QByteArray key() const;
  // Entries visible in the current range (unique tags: distinct keys).
  size_t count() const;

 private:
  void sync() const;
  bool place(size_t pos);
  // On the entry at pos (in range), whose bytes are entry.
  void placeAt(size_t pos, const uint8_t* entry);
  size_t groupStart(size_t pos) const;
  size_t rangeBegin() const;
  size_t rangeEnd() const;  // one past the last entry in range
  void settleBounds() const;

  const SortedKeys* keys_;
  bool unique_;
  QByteArray low_, high_;
  mutable size_t pos_ = SIZE_MAX;
  mutable uint64_t gen_ = 0;
  mutable QByteArray curKey_;
  mutable uint32_t curRecno_ = 0;
  // rangeBegin() and rangeEnd() for the key set's generation boundsGen_.
  mutable bool boundsKnown_ = false;
  mutable uint64_t boundsGen_ = 0;
  mutable size_t begin_ = 0, end_ = 0;
};

}  // namespace dbf
