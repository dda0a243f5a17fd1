/*
 * Keeps a picture of a .ntx file's page tree so that a flush can rewrite only the pages that
 * changed. reset builds the nodes from the parsed file and marks the tree usable only when its
 * shape is regular and its entries strictly ascending. touch records each key whose leaf must be
 * rewritten. plan walks each touched key down to its leaf, fills that leaf afresh from the tag's
 * sorted keys between its bounding separators, splits leaves and branches that overflow a page,
 * and returns the encoded pages. A false from plan means the pages cannot be patched, and the
 * caller writes the whole file instead.
 */
#include "internal/ntxtree.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace dbf {

// Orders a key against a separator by its bytes and then, only in a non-unique index, by record
// number: equal keys with records 5 and 9 give -1.
int NtxTree::compare(const IndexTag& tag, const uint8_t* key, uint32_t recno, const Sep& s) const {
  const int c = tag.keys().compare(key, reinterpret_cast<const uint8_t*>(s.key.constData()), keyLen_);
  if (c || tag.unique()) return c;
  return recno < s.recno ? -1 : (recno > s.recno ? 1 : 0);
}

// New pages go at the end of the file, one kNtxPage each, and fileEnd_ moves past the page handed
// out.
uint32_t NtxTree::allocate() {
  const uint32_t at = fileEnd_;
  fileEnd_ += kNtxPage;
  return at;
}

void NtxTree::reset(const IndexTag& tag, const NtxFileData& data, uint32_t fileSize) {
  // The file's entries in order must be strictly ascending the way the
  // tree compares them, or a leaf written from its range would not give
  // back what the file has.
  const size_t n = data.recnos.size();
  const size_t len = size_t(data.keyLength);
  // The key buffer must hold exactly one key of len bytes per record number, or the file counts as
  // not ascending.
  bool ascending = data.keys.size() == n * len;
  for (size_t i = 1; i < n && ascending; ++i) {
    const uint8_t* a = data.keys.data() + (i - 1) * len;
    const uint8_t* b = data.keys.data() + i * len;
    const int c = tag.keys().compare(a, b, int(len));
    // Entry i breaks the order when its key is below the one before it, or equal to it in a unique
    // index, or equal with a record number not above the one before.
    ascending = !(c > 0 || (c == 0 && (tag.unique() || data.recnos[i - 1] >= data.recnos[i])));
  }
  reset(tag, data, fileSize, ascending);
}

void NtxTree::reset(const IndexTag& tag, const NtxFileData& data, uint32_t fileSize, bool ascending) {
  // Cleared first, so that every early return below leaves the tree unusable and plan refuses.
  usable_ = false;
  nodes_.clear();
  keyLen_ = data.keyLength;
  maxItems_ = ntxMaxItems(keyLen_);
  root_ = 0;
  // The size is rounded up to whole pages, so a file of two and a half pages ends after three.
  fileEnd_ = (fileSize + kNtxPage - 1) / kNtxPage * kNtxPage;
  if (!data.regular || data.nodes.empty() || keyLen_ != tag.expr().length()) return;
  // Out of order entries: a leaf written from its range would not give
  // back what the file has.
  if (!ascending) return;
  nodes_.reserve(data.nodes.size());
  for (const NtxNode& fn : data.nodes) {
    // The parent is filled in once every node is in place, since children are indexes into nodes_
    // in the order of data.nodes.
    Node node{fn.offset, -1, fn.children, {}};
    if (!fn.children.empty()) {
      // A branch needs one more child than separators, and keyLen_ bytes of key for each
      // separator.
      if (fn.sepRecnos.size() + 1 != fn.children.size() ||
          fn.sepKeys.size() != fn.sepRecnos.size() * size_t(keyLen_))
        return;
      node.seps.reserve(fn.sepRecnos.size());
      for (size_t j = 0; j < fn.sepRecnos.size(); ++j)
        node.seps.push_back(
            {QByteArray(reinterpret_cast<const char*>(fn.sepKeys.data() + j * size_t(keyLen_)), keyLen_),
             fn.sepRecnos[j]});
    } else if (fn.count == 0 && data.nodes.size() > 1) {
      return;
    }
    nodes_.push_back(std::move(node));
  }
  for (size_t i = 0; i < nodes_.size(); ++i)
    for (uint32_t c : nodes_[i].children) nodes_[c].parent = int(i);
  usable_ = true;
}

void NtxTree::touch(const uint8_t* key, int len, uint32_t recno) {
  touched_.push_back({QByteArray(reinterpret_cast<const char*>(key), len), recno});
}

bool NtxTree::plan(const IndexTag& tag, std::vector<NtxPageWrite>& out) {
  if (!usable_ || keyLen_ <= 0) return false;
  // The leaf of each touched key, with the separators around it.
  struct Range {
    std::optional<Sep> lo, hi;
  };
  std::map<uint32_t, Range> leaves;
  const SortedKeys& k = tag.keys();
  // Each touched key descends from the root, keeping the nearest separators below and above it as
  // its leaf's range.
  for (const Sep& t : touched_) {
    uint32_t node = root_;
    Range r;
    bool separator = false;
    while (!separator && !nodes_[node].children.empty()) {
      const auto& seps = nodes_[node].seps;
      size_t i = 0;
      for (; i < seps.size(); ++i) {
        const auto* key = reinterpret_cast<const uint8_t*>(t.key.constData());
        const int c = compare(tag, key, t.recno, seps[i]);
        if (c < 0) break;
        if (c > 0) continue;
        // The key of a separator. In a unique index the separator stands
        // while its record still shows for the key (another record took or
        // left the key behind it); otherwise it changed itself.
        if (!tag.unique()) return false;
        // The separator may stay only if the first entry of this key in the key set still has the
        // separator's record; then no leaf is needed for this key.
        const size_t first = k.lowerBound(key, keyLen_);
        if (first >= k.size() || k.compare(k.keyAt(first), key, keyLen_) != 0 || k.recnoAt(first) != seps[i].recno)
          return false;
        separator = true;
        break;
      }
      if (separator) break;
      if (i > 0) r.lo = seps[i - 1];
      if (i < seps.size()) r.hi = seps[i];
      node = nodes_[node].children[i];
    }
    if (!separator) leaves[node] = r;
  }
  // Past 64 leaves the patch is given up, and the whole file is written instead.
  if (leaves.size() > 64) return false;

  std::map<uint32_t, std::vector<size_t>> content;
  for (const auto& [leaf, r] : leaves) {
    size_t i = 0;
    if (r.lo) {
      const auto* lk = reinterpret_cast<const uint8_t*>(r.lo->key.constData());
      // Starts just past the lower separator: past every entry of its key in a unique index,
      // otherwise at the first equal key whose record number is above the separator's, found by
      // binary search.
      i = k.upperBound(lk, keyLen_);
      if (!tag.unique()) {
        size_t lo = k.lowerBound(lk, keyLen_), hi = i;
        while (lo < hi) {
          const size_t mid = (lo + hi) / 2;
          if (k.recnoAt(mid) <= r.lo->recno)
            lo = mid + 1;
          else
            hi = mid;
        }
        i = lo;
      }
    }
    std::vector<size_t> pos;
    for (const size_t n = k.size(); i < n; ++i) {
      if (r.hi && compare(tag, k.keyAt(i), k.recnoAt(i), *r.hi) >= 0) break;
      // In a unique index only the first entry of each key value goes into the leaf.
      if (tag.unique() && !pos.empty() && k.compare(k.keyAt(i - 1), k.keyAt(i), keyLen_) == 0) continue;
      pos.push_back(i);
    }
    // A leaf left empty in a tree of more than one node cannot be written in place.
    if (pos.empty() && nodes_.size() > 1) return false;
    content[leaf] = std::move(pos);
  }

  std::set<uint32_t> dirty;  // branches to write
  auto sepAt = [&](size_t p) {
    return Sep{QByteArray(reinterpret_cast<const char*>(k.keyAt(p)), keyLen_), k.recnoAt(p)};
  };
  // Puts the new nodes (and the separators before each) after node in its parent.
  auto insertAfter = [&](uint32_t node, const std::vector<uint32_t>& added, const std::vector<Sep>& seps) {
    const int p = nodes_[node].parent;
    // A split of the root makes a new root over the old node and its new siblings.
    if (p < 0) {
      Node root{allocate(), -1, {node}, {}};
      root.children.insert(root.children.end(), added.begin(), added.end());
      root.seps = seps;
      root_ = uint32_t(nodes_.size());
      nodes_.push_back(std::move(root));
      for (uint32_t c : nodes_[root_].children) nodes_[c].parent = int(root_);
      dirty.insert(root_);
      return;
    }
    Node& parent = nodes_[size_t(p)];
    const size_t at = size_t(std::find(parent.children.begin(), parent.children.end(), node) - parent.children.begin());
    parent.children.insert(parent.children.begin() + std::ptrdiff_t(at) + 1, added.begin(), added.end());
    parent.seps.insert(parent.seps.begin() + std::ptrdiff_t(at), seps.begin(), seps.end());
    for (uint32_t c : added) nodes_[c].parent = p;
    dirty.insert(uint32_t(p));
  };

  std::vector<uint8_t> keys;
  for (auto& [leaf, pos] : content) {
    const size_t m = pos.size();
    const size_t fan = size_t(maxItems_) + 1;
    // With fan = maxItems_ + 1, pieces = ceil((m + 1) / fan), and pieces - 1 entries move up as
    // separators. For example, maxItems_ 10 and m 25 give 3 pieces, kept 23, and leaves of 7, 8
    // and 8 entries.
    const size_t pieces = std::max<size_t>(1, (m + 1 + fan - 1) / fan);
    const size_t kept = m - (pieces - 1);  // entries in the leaves, the rest move up
    std::vector<uint32_t> added;
    std::vector<Sep> up;
    size_t at = 0;
    for (size_t c = 0; c < pieces; ++c) {
      const size_t cnt = (c + 1) * kept / pieces - c * kept / pieces;
      // The first piece keeps the leaf's own page offset; the others get new pages.
      uint32_t id = leaf;
      if (c > 0) {
        id = uint32_t(nodes_.size());
        nodes_.push_back(Node{allocate(), -1, {}, {}});
        added.push_back(id);
      }
      std::vector<uint32_t> recnos;
      keys.assign(cnt * size_t(keyLen_), 0);
      for (size_t e = 0; e < cnt; ++e) {
        recnos.push_back(k.recnoAt(pos[at + e]));
        std::memcpy(keys.data() + e * size_t(keyLen_), k.keyAt(pos[at + e]), size_t(keyLen_));
      }
      out.push_back({nodes_[id].offset, encodeNtxPage(keyLen_, {}, recnos, keys.data())});
      at += cnt;
      // The entry after each piece but the last becomes a separator in the parent.
      if (c + 1 < pieces) up.push_back(sepAt(pos[at++]));
    }
    if (pieces > 1) insertAfter(leaf, added, up);
  }

  // Branches that grew past a page split the same way, up to the root.
  for (bool again = true; again;) {
    again = false;
    for (uint32_t id : std::vector<uint32_t>(dirty.begin(), dirty.end())) {
      const size_t s = nodes_[id].seps.size();
      if (s <= size_t(maxItems_)) continue;
      again = true;
      const size_t fan = size_t(maxItems_) + 1;
      const size_t pieces = (s + 1 + fan - 1) / fan;
      const size_t kept = s - (pieces - 1);
      // A copy, because push_back may move nodes_ and the first piece overwrites the node itself.
      Node whole = nodes_[id];
      std::vector<uint32_t> added;
      std::vector<Sep> up;
      size_t at = 0;
      for (size_t c = 0; c < pieces; ++c) {
        const size_t cnt = (c + 1) * kept / pieces - c * kept / pieces;
        uint32_t pid = id;
        if (c > 0) {
          pid = uint32_t(nodes_.size());
          nodes_.push_back(Node{allocate(), -1, {}, {}});
          added.push_back(pid);
        }
        Node& piece = nodes_[pid];
        piece.seps.assign(whole.seps.begin() + std::ptrdiff_t(at), whole.seps.begin() + std::ptrdiff_t(at + cnt));
        // Each piece of cnt separators takes cnt + 1 children.
        piece.children.assign(whole.children.begin() + std::ptrdiff_t(at),
                              whole.children.begin() + std::ptrdiff_t(at + cnt + 1));
        for (uint32_t ch : piece.children) nodes_[ch].parent = int(pid);
        dirty.insert(pid);
        at += cnt;
        if (c + 1 < pieces) up.push_back(whole.seps[at++]);
      }
      insertAfter(id, added, up);
    }
  }
  // Each changed branch is encoded with the page offsets of its children.
  for (uint32_t id : dirty) {
    const Node& n = nodes_[id];
    std::vector<uint32_t> children, recnos;
    keys.assign(n.seps.size() * size_t(keyLen_), 0);
    for (uint32_t c : n.children) children.push_back(nodes_[c].offset);
    for (size_t i = 0; i < n.seps.size(); ++i) {
      recnos.push_back(n.seps[i].recno);
      std::memcpy(keys.data() + i * size_t(keyLen_), n.seps[i].key.constData(), size_t(keyLen_));
    }
    out.push_back({n.offset, encodeNtxPage(keyLen_, children, recnos, keys.data())});
  }
  // Only a plan that returns pages clears the touched keys here.
  touched_.clear();
  return true;
}

}  // namespace dbf
