// The ordered key set behind every index tag (.mdx tags and .ntx files).
//
// An index is held in memory as a sorted sequence of (key, record number)
// entries, stored in chunks of some thousand entries each, so that a key
// landing in the middle of a large set moves the entries of one chunk, not
// of the whole set; the files on disk are written from it and read into it.
// Entries are addressed by their position in the whole order. Keys have
// a fixed length per tag and are kept in their in-memory form:
//   - character keys: the bytes as the file stores them (code page 866);
//   - numeric and date keys: 8 bytes whose memcmp order is the numeric order
//     (see encodeNumberKey), whatever form the file uses.
// Order: keys compare byte by byte through a weight table (the collation of
// the index: db866ru0 for .mdx character keys, plain bytes otherwise), equal
// keys by record number.
//
// Promise: after any sequence of insert/erase the entries are in order;
// inserts are buffered and merged at the next read, so loading a table
// record by record costs one sort, not one shift per record. generation()
// changes on every change, so cursors know when to find their place again.
// A pointer from keyAt() holds until the next change. Not thread-safe.
#pragma once

#include <QByteArray>
#include <QDate>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dbf/codepage.h"
#include "platform/dbf/status.h"

namespace dbf {

class Table;
class KeyExpression;
class Record;

// Weight tables: 256 bytes, weight[b] is the sort weight of byte b.
const uint8_t* plainByteWeights();
// The Russian order of a code page's bytes (upperCaseBytes, codepage.h):
// Latin and Russian letters upper-cased in that code page, so "иванов" and
// "ИВАНОВ" are one key; everything else by its byte.
const uint8_t* collationWeights(CodePage cp);
const uint8_t* cp866CollationWeights();  // collationWeights(CodePage::Cp866)

// Numbers and dates as 8 order-preserving bytes (big-endian, sign-folded).
void encodeNumberKey(double value, uint8_t out[8]);
double decodeNumberKey(const uint8_t in[8]);
// The day number dBASE keeps for a date (the Julian day); a null date is 0.
double dateKeyValue(const QDate& date);

// dBASE IV numeric keys: 12-byte BCD (byte 0: 52 + digits before the point,
// byte 1: digit count << 2 | 1, sign in bit 7; then the digits, two a byte,
// high nibble first).
void encodeBcdKey(double value, uint8_t out[12]);
double decodeBcdKey(const uint8_t in[12]);

// Bytes that a resize leaves as they are (default-initialised): the
// chunks of a large set are written at once after they are made, and
// zeroing them first would touch all that memory twice.
template <class T>
struct NoZeroFill : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoZeroFill<U>;
  };
  NoZeroFill() = default;
  template <class U>
  NoZeroFill(const NoZeroFill<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using EntryBytes = std::vector<uint8_t, NoZeroFill<uint8_t>>;

// Sorts n entries `stride` bytes apart from data, each a key of keyLen bytes
// compared through weights, then its record number (4 bytes, native order,
// compared as a number). scratch: room for n entries. The entries are read
// where they lie, once for every 8 key bytes on which some of them still
// tie, and moved into order as it is found, so that the ones still alike lie
// together: a bulk build of millions of keys does not wait on memory at every
// comparison, and many equal surnames cost a few more passes over little
// memory, not a slower sort. Besides scratch it takes two handles of 16
// bytes for each entry.
void sortEntryBytes(uint8_t* data, size_t n, size_t stride, int keyLen, const uint8_t* weights, uint8_t* scratch);

class SortedKeys {
 public:
  // chunkEntries: entries a chunk holds before it splits; 0 chooses about
  // 32 KB a chunk (tests pass small values to exercise the splits).
  SortedKeys(int keyLength, const uint8_t* weights, size_t chunkEntries = 0);

  int keyLength() const { return keyLen_; }
  const uint8_t* weights() const { return weights_; }
  size_t size() const;
  bool empty() const { return size() == 0; }
  const uint8_t* keyAt(size_t i) const;
  uint32_t recnoAt(size_t i) const;
  uint64_t generation() const { return generation_; }

  void insert(const uint8_t* key, uint32_t recno);
  // Removes the entry (key, recno); false when it is not there.
  bool erase(const uint8_t* key, uint32_t recno);
  void clear();
  // Replaces everything by these entries (any order); one sort.
  void assign(std::vector<uint8_t> keys, std::vector<uint32_t> recnos);
  // The same from entries made as the set keeps them (each its key, then
  // its record number, native order), in any order: a build that makes
  // them so is not copied once more on its way in.
  void assignEntries(EntryBytes entries);
  // Number of chunks the entries are stored in (for tests).
  size_t chunkCount() const;

  // Loading the entries of an index file as its pages give them, straight
  // into the chunks (a large index is not held twice on its way in):
  // beginLoad() drops everything; loadSlot() gives room for the next entry,
  // its key (keyLength() bytes) then its record number (4 bytes, native
  // order), written by the caller at once; endLoad() ends the loading with
  // the entries in the order given, readable by position. When the caller
  // did not find them in order (key, then record number, each above the one
  // before), sortLoaded() puts them in order; until then no search may run.
  void beginLoad();
  uint8_t* loadSlot() {
    if (loadFill_ == loadRoom_) newLoadChunk();
    return loadAt_ + (loadFill_++) * size_t(stride_);
  }
  void endLoad();
  void sortLoaded();

  // Three-way comparison of the first len bytes of two keys in this order
  // (only the sign tells). Inline: a seek or a load compares millions of keys.
  int compare(const uint8_t* a, const uint8_t* b, int len) const {
    if (plain_) {
      int i = 0;
      for (; i + 8 <= len; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
          if constexpr (std::endian::native == std::endian::little) {
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
          }
          return x < y ? -1 : 1;
        }
      }
      for (; i < len; ++i)
        if (a[i] != b[i]) return int(a[i]) - int(b[i]);
      return 0;
    }
    for (int i = 0; i < len; ++i) {
      const int d = int(weights_[a[i]]) - int(weights_[b[i]]);
      if (d) return d;
    }
    return 0;
  }
  // First entry whose key (its first len bytes) is not below key; size() when none.
  size_t lowerBound(const uint8_t* key, int len) const;
  // The same, and that entry's bytes (its key, then its record number,
  // native order; nullptr when none), which hold until the next change.
  size_t lowerBound(const uint8_t* key, int len, const uint8_t** entry) const;
  // First entry whose key (its first len bytes) is above key.
  size_t upperBound(const uint8_t* key, int len) const;
  // Position of the entry (key, recno), or size().
  size_t find(const uint8_t* key, uint32_t recno) const;
  // Every entry in order, a chunk at a time: fn(entries, n), the n entries
  // keyLength() + 4 bytes apart, each its key and then its record number
  // (native order). A walk of the whole set without a lookup per position.
  template <class Fn>
  void forEachChunk(Fn&& fn) const {
    settle();
    for (const EntryBytes& c : chunks_) fn(c.data(), c.size() / size_t(stride_));
  }

 private:
  struct Place {
    size_t chunk, offset;  // offset in entries within the chunk
  };
  void settle() const;
  void sortEntries(EntryBytes& data) const;
  int compareEntry(const uint8_t* a, const uint8_t* b) const;
  // The first place whose entry is not `below` (below must be true for a
  // leading run of the order and false after it); the end of the last
  // chunk when every entry is below.
  template <class Below>
  Place partitionPoint(Below below) const;
  // The first place whose key (its first len bytes) is not below key (OrEqual: not below or equal).
  template <bool OrEqual>
  Place placeOfKey(const uint8_t* key, int len) const;
  size_t positionOf(Place p) const;
  const uint8_t* entryAt(size_t i) const;
  void insertSorted(const uint8_t* entry) const;
  void newLoadChunk();
  void setFlat(EntryBytes flat) const;  // sorted entries, cut into chunks
  void countFrom(size_t chunk) const;             // recomputes starts_ from this chunk on
  void setFence(size_t chunk) const;              // fences_ of this chunk from its last entry
  // The place of the entry (key, recno), if it is there.
  std::optional<Place> placeOf(const uint8_t* key, uint32_t recno) const;

  int keyLen_;
  int stride_;
  const uint8_t* weights_;
  bool plain_;
  size_t chunkEntries_;
  // Sorted entries (key, then recno in native order), chunk after chunk;
  // no chunk is empty. starts_[c]: position of chunk c's first entry, and
  // starts_.back() the number of entries.
  mutable std::vector<EntryBytes> chunks_;
  mutable std::vector<size_t> starts_{0};
  // The last entry of each chunk, side by side: a search finds its chunk in
  // this one small block instead of touching a block of every chunk on the
  // way (a cache miss each), which is what a seek in a large set pays.
  mutable std::vector<uint8_t> fences_;
  // Every kSampleStep-th entry of a chunk, side by side (by chunk, as
  // chunks_), and every kSampleStep-th of those (top): a search within a
  // chunk finds its stretch of the sample from the top's few cache lines,
  // then its stretch of kSampleStep entries from the sample's, and then
  // reads a few cache lines of the chunk instead of probing it all over
  // (a wait on memory at each probe): three small fetches, each of lines
  // taken at once. Made from a chunk once it has been searched a few times
  // without a change; a change drops its chunk's.
  static constexpr size_t kSampleStep = 16;
  struct Sample {
    EntryBytes entries, top;
    uint32_t searches = 0;  // since the chunk last changed
  };
  mutable std::vector<Sample> samples_;
  // The sample of chunk c, made when it is due; nullptr while it is not.
  const Sample* sampleOf(size_t c) const;
  void resetSamples() const { samples_.assign(chunks_.size(), Sample{}); }
  mutable size_t hint_ = 0;               // the chunk of the last position looked up
  mutable EntryBytes pending_;  // inserted, not yet merged
  // While loading: the last chunk's bytes, its entries and its room.
  uint8_t* loadAt_ = nullptr;
  size_t loadFill_ = 0, loadRoom_ = 0;
  uint64_t generation_ = 0;
};

// Reads every record of the table from its file in large blocks and
// gives each record's bytes (delete flag first) to fn. Used by index builds,
// which must see every record, deleted ones included, as dBASE does.
// A scanner that names the bytes it reads (bytesRead(): offset and width
// in the record of each, none for the whole record) is given a record with
// those bytes in their places and the others left as they were: a key's
// few bytes are looked at where they lie in the file, not copied out with
// the rest of every record.
class RecordScanner {
 public:
  virtual ~RecordScanner() = default;
  virtual void record(uint32_t recno, const char* bytes) = 0;
  virtual std::vector<std::pair<int, int>> bytesRead() const { return {}; }
};
Status scanTable(Table& table, RecordScanner& scanner);
// The first `records` records only (at most the table's count).
Status scanTable(Table& table, RecordScanner& scanner, uint32_t records);

// Reads single records by number with one positional read each. Walks and
// seeks in index order jump about the file, where the table's read-ahead
// (made for scans) would read a whole window for every record. Reads what
// is on disk now; the table's rules for record numbers apply.
class RecordFetcher {
 public:
  explicit RecordFetcher(Table& table);
  Status read(uint32_t recno, Record& out);

 private:
  Table* table_;
};

// Keys of every record of the table for this expression, sorted.
Status collectKeys(Table& table, const KeyExpression& expr, SortedKeys& out);

}  // namespace dbf
