// The pages of a .ntx as they lie in the file, kept beside the index's keys
// in memory so that a flush writes only the pages that changed.
//
// A Clipper index is a B-tree: the entries of a branch page separate its
// children. A leaf holds the visible entries (see IndexTag) that lie
// between the separators around it. A key added to the index goes to the
// leaf whose range holds it; a leaf that outgrows its page is split into
// new pages at the end of the file, the entries between the pieces moving
// up into the branch (which splits the same way when full, up to a new
// root). plan() declines (false: write the file whole) when a changed key
// is one of the separators, when a leaf would be left empty, and for a tree
// of another shape than ours.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

#include "btreetag.h"
#include "ntxfile.h"

namespace dbf {

struct NtxPageWrite {
  uint32_t offset;
  QByteArray bytes;
};

class NtxTree {
 public:
  // From the pages read back from a file (readNtx); the entries of data are
  // the index's keys (character keys: the same bytes in memory and on disk).
  void reset(const IndexTag& tag, const NtxFileData& data, uint32_t fileSize);
  // The same when the entries went elsewhere: ascending tells whether each
  // entry of the file is above the one before the way the tree compares
  // them (key, then record number; a unique index by key alone).
  void reset(const IndexTag& tag, const NtxFileData& data, uint32_t fileSize, bool ascending);
  void invalidate() { usable_ = false; }
  bool usable() const { return usable_; }
  uint32_t rootOffset() const { return nodes_.empty() ? 0 : nodes_[root_].offset; }

  // Touches are kept whatever the state (a tree may be reset from the file
  // after them); reset() keeps them, clearTouched() drops them.
  void touch(const uint8_t* key, int len, uint32_t recno);
  bool touched() const { return !touched_.empty(); }
  void clearTouched() { touched_.clear(); }

  // The pages to write for the touched keys; the tree takes the new shape.
  bool plan(const IndexTag& tag, std::vector<NtxPageWrite>& out);

 private:
  struct Sep {
    QByteArray key;
    uint32_t recno;
  };
  struct Node {
    uint32_t offset;
    int parent = -1;
    std::vector<uint32_t> children;  // empty: a leaf
    std::vector<Sep> seps;           // children.size() - 1 of them
  };
  int compare(const IndexTag& tag, const uint8_t* key, uint32_t recno, const Sep& s) const;
  uint32_t allocate();

  bool usable_ = false;
  int keyLen_ = 0, maxItems_ = 0;
  uint32_t root_ = 0;
  uint32_t fileEnd_ = 0;
  std::vector<Node> nodes_;
  std::vector<Sep> touched_;
};

}  // namespace dbf
