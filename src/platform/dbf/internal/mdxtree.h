// The pages of one .mdx tag as they lie in the file, kept beside the tag's
// keys in memory so that a flush writes only the blocks that changed.
//
// Leaf j holds the visible entries e of the tag (see IndexTag) with
// bound(j-1) < e <= bound(j); the last leaf has no upper bound. A bound is
// the key the branches above the leaf carry for it, with the record number
// of the leaf's last entry when that entry has the bound's key (a unique tag
// compares keys only). Bounds never move: a key added to the tag lands in the
// leaf whose range holds it, and a leaf that outgrows its block is split
// into new blocks at the end of the file, its branch gaining the children.
//
// plan() turns a set of changed keys into the blocks to write. It declines
// (returns false) when a whole rewrite is the better answer: a tree read
// from a file of another shape, a leaf that would be left empty, or more
// changed leaves than pays to write one by one. After a plan that was not
// written out, the tree no longer matches the file: call invalidate().
#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <vector>

#include "btreetag.h"
#include "platform/dbf/keyexpr.h"
#include "mdxfile.h"

namespace dbf {

// Keys between their in-memory form (btreekeys.h) and the file's form.
void mdxDiskKey(KeyType type, const uint8_t* mem, int memLen, uint8_t* out);
void mdxMemoryKey(KeyType type, const uint8_t* disk, int len, uint8_t* out);
int mdxDiskLength(const KeyExpression& e);

struct MdxPageWrite {
  uint32_t page;
  QByteArray bytes;
};

class MdxTagTree {
 public:
  // From the shape a file has (readMdx) or was written with (writeMdx).
  struct Entry {
    const uint8_t* key;
    uint32_t recno;
  };
  // entriesAt(positions, out): the visible entries at these positions
  // (ascending), in out; asked once, for the first and last entry of every
  // leaf, so that a large tag's few thousand are fetched together.
  using EntriesAt = std::function<void(const std::vector<size_t>& positions, std::vector<Entry>& out)>;
  void reset(const IndexTag& tag, const MdxTreeShape& shape, const QByteArray& tagHeader,
             const EntriesAt& entriesAt);
  void invalidate() { usable_ = false; }
  bool usable() const { return usable_; }

  // Remembers that the entry (key, recno) was added or removed.
  void touch(const IndexTag& tag, const uint8_t* key, uint32_t recno);
  // Remembers that the entry (key, recno) of a record just appended was
  // added, recno above every record the tag holds: a leaf that only gains
  // such entries is written from the block last written for it with the
  // entries put in, not made again from all its entries.
  void touchAppended(const IndexTag& tag, const uint8_t* key, uint32_t recno);
  bool touched() const { return !dirty_.empty(); }
  void clearTouched() {
    dirty_.clear();
    others_.clear();
    appended_.clear();
    appendedKeys_.clear();
  }

  // The blocks to write for the touched leaves, new blocks taken from
  // *nextPage on; the tree takes the new shape. False: rewrite the file whole.
  bool plan(const IndexTag& tag, uint32_t* nextPage, std::vector<MdxPageWrite>& out);

 private:
  struct Bound {
    QByteArray key;  // in-memory form
    uint32_t recno;
  };
  int compareToBound(const IndexTag& tag, const uint8_t* key, uint32_t recno, const Bound& b) const;
  size_t leafFor(const IndexTag& tag, const uint8_t* key, uint32_t recno) const;
  // Positions (in the tag's key set) of the visible entries of leaf j.
  std::vector<size_t> entriesOf(const IndexTag& tag, size_t j) const;
  // A leaf's entries as its block holds them (recno and disk key, itemLen_
  // bytes each) with their in-memory keys beside them (memLen_ each): what
  // a touched leaf is written from.
  struct LeafItems {
    std::vector<uint8_t> items, keys;
    size_t size() const { return keys.size() / size_t(keyLen); }
    int keyLen = 1;
  };
  struct Image {
    uint32_t page = UINT32_MAX;
    QByteArray bytes;           // the block as written
    std::vector<uint8_t> keys;  // the in-memory keys of its entries, in order
    uint64_t used = 0;          // useClock_ when last kept or looked up
  };
  // The block last written for this page, if kept.
  Image* imageOf(uint32_t page);
  void keepImage(uint32_t page, const QByteArray& bytes, const uint8_t* keys, size_t n);
  // Leaf j's entries from its kept block and the appended entries it
  // gained, in *items; false when there is none kept or the leaf cannot
  // be made so (it is then made from the key set).
  bool spliceAppended(const IndexTag& tag, size_t j, LeafItems* items);

  bool usable_ = false;
  KeyType type_ = KeyType::Character;
  int memLen_ = 0, diskLen_ = 0, itemLen_ = 0, maxKeys_ = 0;
  uint32_t headerPage_ = 0;
  QByteArray header_;                               // the tag header block, as written
  std::vector<uint32_t> leaves_;                    // leaf pages in key order
  std::vector<Bound> bounds_;                       // leaves_.size() - 1 of them
  std::vector<std::vector<uint32_t>> branchPages_;  // [0]: the level above the leaves
  std::vector<std::vector<uint32_t>> branchCounts_;
  std::vector<size_t> dirty_;                       // touched leaves (may repeat)
  std::vector<size_t> others_;                      // leaves touched by touch() (may repeat)
  struct Appended {
    size_t leaf;
    uint32_t recno;
    size_t key;  // its in-memory form at appendedKeys_[key]
  };
  std::vector<Appended> appended_;                  // in the order they came
  std::vector<uint8_t> appendedKeys_;
  // The blocks last written for a few leaves (the ones appends keep
  // touching), so that such a leaf is not made again from the key set,
  // nor split from it when it outgrows its block.
  std::vector<Image> images_;
  uint64_t useClock_ = 0;
  // plan()'s lists, kept for the next: each touched leaf's entries, and the
  // touched branches of each level.
  std::vector<LeafItems> planItems_;
  std::vector<bool> planFromImage_;  // planItems_[d] came from the kept block
  std::vector<std::vector<size_t>> planBranches_;
};

}  // namespace dbf
