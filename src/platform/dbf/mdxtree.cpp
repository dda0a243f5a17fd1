#include "internal/mdxtree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal/littleendian.h"

namespace dbf {

using le::put32;

void mdxDiskKey(KeyType type, const uint8_t* mem, int memLen, uint8_t* out) {
  switch (type) {
    case KeyType::Character:
      std::memcpy(out, mem, size_t(memLen));
      break;
    case KeyType::Numeric:
      encodeBcdKey(decodeNumberKey(mem), out);
      break;
    case KeyType::Date: {
      const double d = decodeNumberKey(mem);
      std::memcpy(out, &d, 8);  // little-endian IEEE double, as dBASE writes it
      break;
    }
  }
}

void mdxMemoryKey(KeyType type, const uint8_t* disk, int len, uint8_t* out) {
  switch (type) {
    case KeyType::Character:
      std::memcpy(out, disk, size_t(len));
      break;
    case KeyType::Numeric:
      encodeNumberKey(decodeBcdKey(disk), out);
      break;
    case KeyType::Date: {
      double d;
      std::memcpy(&d, disk, 8);
      encodeNumberKey(std::isfinite(d) ? d : 0.0, out);
      break;
    }
  }
}

int mdxDiskLength(const KeyExpression& e) {
  return e.type() == KeyType::Numeric ? 12 : (e.type() == KeyType::Date ? 8 : e.length());
}

void MdxTagTree::reset(const IndexTag& tag, const MdxTreeShape& shape, const QByteArray& tagHeader,
                       const EntriesAt& entriesAt) {
  usable_ = false;
  clearTouched();
  images_.clear();
  leaves_.clear();
  bounds_.clear();
  branchPages_.clear();
  branchCounts_.clear();
  type_ = tag.expr().type();
  memLen_ = tag.expr().length();
  diskLen_ = mdxDiskLength(tag.expr());
  itemLen_ = mdxItemLength(diskLen_);
  maxKeys_ = mdxMaxKeys(diskLen_);
  headerPage_ = shape.headerPage;
  header_ = tagHeader;
  if (!shape.regular || shape.pages.empty() || shape.pages.front().empty() ||
      header_.size() != kMdxTagHeaderBytes)
    return;
  leaves_ = shape.pages.front();
  const auto& counts = shape.counts.front();
  if (shape.bounds.size() != (leaves_.size() - 1) * size_t(diskLen_)) return;
  if (counts.size() != leaves_.size()) return;
  // The first and last entry of every leaf that has any, fetched together.
  std::vector<size_t> positions;
  positions.reserve(2 * leaves_.size());
  for (size_t j = 0, at = 0; j < leaves_.size(); at += counts[j], ++j)
    if (counts[j] > 0) {
      positions.push_back(at);
      positions.push_back(at + counts[j] - 1);
    }
  std::vector<Entry> ends;
  entriesAt(positions, ends);
  if (ends.size() != positions.size()) return;
  // Every leaf but the last gets its bound; one whose last entry carries
  // the bound's key takes that entry's record number too.
  std::vector<uint8_t> disk(static_cast<size_t>(diskLen_));
  for (size_t j = 0, e = 0; j + 1 < leaves_.size(); ++j) {
    const uint8_t* b = shape.bounds.data() + j * size_t(diskLen_);
    Bound bound{QByteArray(memLen_, '\0'), UINT32_MAX};
    if (counts[j] > 0) {
      const Entry last = ends[e + 1];
      e += 2;
      mdxDiskKey(type_, last.key, memLen_, disk.data());
      if (std::memcmp(disk.data(), b, size_t(diskLen_)) == 0) {
        std::memcpy(bound.key.data(), last.key, size_t(memLen_));
        bound.recno = last.recno;
        bounds_.push_back(std::move(bound));
        continue;
      }
    }
    mdxMemoryKey(type_, b, diskLen_, reinterpret_cast<uint8_t*>(bound.key.data()));
    bounds_.push_back(std::move(bound));
  }
  // Each leaf's entries must lie within its bounds, or writing a leaf from
  // its range would not give back what the file has.
  for (size_t j = 0, e = 0; j < leaves_.size(); ++j) {
    if (counts[j] > 0) {
      const Entry first = ends[e], last = ends[e + 1];
      e += 2;
      if (j > 0 && compareToBound(tag, first.key, first.recno, bounds_[j - 1]) <= 0) return;
      if (j + 1 < leaves_.size() && compareToBound(tag, last.key, last.recno, bounds_[j]) > 0) return;
    } else if (leaves_.size() > 1) {
      return;
    }
  }
  for (size_t l = 1; l < shape.pages.size(); ++l) {
    branchPages_.push_back(shape.pages[l]);
    branchCounts_.push_back(shape.counts[l]);
  }
  usable_ = true;
}

int MdxTagTree::compareToBound(const IndexTag& tag, const uint8_t* key, uint32_t recno, const Bound& b) const {
  const int c = tag.keys().compare(key, reinterpret_cast<const uint8_t*>(b.key.constData()), memLen_);
  if (c || tag.unique()) return c;
  return recno < b.recno ? -1 : (recno > b.recno ? 1 : 0);
}

size_t MdxTagTree::leafFor(const IndexTag& tag, const uint8_t* key, uint32_t recno) const {
  size_t lo = 0, hi = bounds_.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (compareToBound(tag, key, recno, bounds_[mid]) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;  // bounds_.size() is the last leaf
}

void MdxTagTree::touch(const IndexTag& tag, const uint8_t* key, uint32_t recno) {
  if (!usable_) return;
  dirty_.push_back(leafFor(tag, key, recno));
  others_.push_back(dirty_.back());
}

void MdxTagTree::touchAppended(const IndexTag& tag, const uint8_t* key, uint32_t recno) {
  if (!usable_) return;
  dirty_.push_back(leafFor(tag, key, recno));
  appended_.push_back({dirty_.back(), recno, appendedKeys_.size()});
  appendedKeys_.insert(appendedKeys_.end(), key, key + memLen_);
}

MdxTagTree::Image* MdxTagTree::imageOf(uint32_t page) {
  for (Image& im : images_)
    if (im.page == page) {
      im.used = ++useClock_;
      return &im;
    }
  return nullptr;
}

void MdxTagTree::keepImage(uint32_t page, const QByteArray& bytes, const uint8_t* keys, size_t n) {
  Image* im = imageOf(page);
  if (!im) {
    // The one used longest ago makes room: the leaves that appends keep
    // coming to stay kept while the halves they split off are let go.
    constexpr size_t kKept = 16;
    if (images_.size() < kKept) {
      im = &images_.emplace_back();
    } else {
      im = &*std::min_element(images_.begin(), images_.end(),
                              [](const Image& a, const Image& b) { return a.used < b.used; });
    }
    im->used = ++useClock_;
  }
  im->page = page;
  im->bytes = bytes;
  im->keys.assign(keys, keys + n * size_t(memLen_));
}

bool MdxTagTree::spliceAppended(const IndexTag& tag, size_t j, LeafItems* li) {
  if (std::find(others_.begin(), others_.end(), j) != others_.end()) return false;
  const Image* kept = imageOf(leaves_[j]);
  if (!kept) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(kept->bytes.constData());
  const uint32_t had = le::u32(b);
  if (had > uint32_t(maxKeys_) || kept->keys.size() != size_t(had) * size_t(memLen_)) return false;
  // The kept entries, and the appended ones put in among them; the kept
  // block itself stays as written until the plan takes the result.
  const size_t item = size_t(itemLen_), mem = size_t(memLen_);
  li->keyLen = memLen_;
  li->items.assign(b + 8, b + 8 + size_t(had) * item);
  li->keys = kept->keys;
  const SortedKeys& k = tag.keys();
  // Entry e compared with (key, recno), in the tag's order.
  auto compareEntry = [&](size_t e, const uint8_t* key, uint32_t recno) {
    const int c = k.compare(li->keys.data() + e * mem, key, memLen_);
    if (c || tag.unique()) return c;
    const uint32_t r = le::u32(li->items.data() + e * item);
    return r < recno ? -1 : (r > recno ? 1 : 0);
  };
  uint8_t entry[8 + 256];  // an item: record number, disk key, zeros (itemLen_ is at most 8 + 256)
  if (item > sizeof entry) return false;
  for (const Appended& a : appended_) {
    if (a.leaf != j) continue;
    const uint8_t* key = appendedKeys_.data() + a.key;
    const size_t n = li->size();
    // The first entry above the new one, found from the right: appended
    // entries mostly go last.
    size_t lo = 0, hi = n;
    if (n == 0 || compareEntry(n - 1, key, a.recno) < 0) {
      lo = n;
    } else {
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (compareEntry(mid, key, a.recno) < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
    }
    if (tag.unique() && lo < n && compareEntry(lo, key, a.recno) == 0) {
      // The key is shown with the record that has it first; a later
      // record of it changes nothing that a reader sees.
      if (le::u32(li->items.data() + lo * item) < a.recno) continue;
      return false;
    }
    std::memset(entry, 0, item);
    put32(entry, a.recno);
    mdxDiskKey(type_, key, memLen_, entry + 4);
    li->items.insert(li->items.begin() + std::ptrdiff_t(lo * item), entry, entry + item);
    li->keys.insert(li->keys.begin() + std::ptrdiff_t(lo * mem), key, key + mem);
  }
  return true;
}

std::vector<size_t> MdxTagTree::entriesOf(const IndexTag& tag, size_t j) const {
  const SortedKeys& k = tag.keys();
  size_t i = 0;
  if (j > 0) {
    const Bound& b = bounds_[j - 1];
    const auto* bk = reinterpret_cast<const uint8_t*>(b.key.constData());
    i = k.upperBound(bk, memLen_);
    if (!tag.unique()) {
      // Within the run of the bound's key, past the bound's record number.
      size_t lo = k.lowerBound(bk, memLen_), hi = i;
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (k.recnoAt(mid) <= b.recno)
          lo = mid + 1;
        else
          hi = mid;
      }
      i = lo;
    }
  }
  std::vector<size_t> out;
  const bool last = j == bounds_.size();
  for (const size_t n = k.size(); i < n; ++i) {
    if (!last && compareToBound(tag, k.keyAt(i), k.recnoAt(i), bounds_[j]) > 0) break;
    if (tag.unique() && !out.empty() && k.compare(k.keyAt(i - 1), k.keyAt(i), memLen_) == 0) continue;
    out.push_back(i);
  }
  return out;
}

bool MdxTagTree::plan(const IndexTag& tag, uint32_t* nextPage, std::vector<MdxPageWrite>& out) {
  if (!usable_) return false;
  std::sort(dirty_.begin(), dirty_.end());
  dirty_.erase(std::unique(dirty_.begin(), dirty_.end()), dirty_.end());
  if (dirty_.size() > std::max<size_t>(16, leaves_.size() / 4)) return false;

  // First every touched leaf's entries, before anything changes: a leaf
  // that only gained appended entries from its kept block, others from the
  // key set. (The lists are the tree's own, kept from plan to plan: an
  // append's flush makes none.)
  const SortedKeys& k = tag.keys();
  const size_t item = size_t(itemLen_), mem = size_t(memLen_);
  auto& content = planItems_;
  if (content.size() < dirty_.size()) content.resize(dirty_.size());
  auto& fromImage = planFromImage_;
  fromImage.assign(dirty_.size(), false);
  for (size_t d = 0; d < dirty_.size(); ++d) {
    const size_t j = dirty_[d];
    LeafItems& li = content[d];
    if ((fromImage[d] = spliceAppended(tag, j, &li))) continue;
    const std::vector<size_t> pos = entriesOf(tag, j);
    if (pos.empty() && leaves_.size() > 1) return false;
    li.keyLen = memLen_;
    li.items.assign(pos.size() * item, 0);
    li.keys.resize(pos.size() * mem);
    for (size_t e = 0; e < pos.size(); ++e) {
      const uint8_t* key = k.keyAt(pos[e]);
      put32(li.items.data() + e * item, k.recnoAt(pos[e]));
      mdxDiskKey(type_, key, memLen_, li.items.data() + e * item + 4);
      std::memcpy(li.keys.data() + e * mem, key, mem);
    }
  }
  const size_t fan = size_t(maxKeys_) + 1;
  auto& dirtyBranches = planBranches_;
  dirtyBranches.resize(branchPages_.size() + 1);
  for (auto& b : dirtyBranches) b.clear();
  auto allocate = [&] {
    const uint32_t p = *nextPage;
    *nextPage += kMdxBlockFactor;
    return p;
  };
  // The branch at level l holding child g of the level below.
  auto parentOf = [&](size_t l, size_t g) {
    size_t b = 0, start = 0;
    while (b + 1 < branchCounts_[l].size() && start + branchCounts_[l][b] <= g) start += branchCounts_[l][b++];
    return b;
  };

  // Leaves, from the right, so that a split does not move the leaves still to do.
  bool split = false;  // a leaf split: branches change
  std::vector<uint8_t> disk;
  for (size_t d = dirty_.size(); d-- > 0;) {
    const size_t j = dirty_[d];
    const LeafItems& li = content[d];
    const size_t n = li.size();
    // Into the kept block itself (no copy of it: the write that shared it
    // last time is done), unless a leaf split on the right took its place.
    if (Image* im = fromImage[d] && n <= size_t(maxKeys_) ? imageOf(leaves_[j]) : nullptr) {
      auto* b = reinterpret_cast<uint8_t*>(im->bytes.data());
      put32(b, uint32_t(n));
      std::memcpy(b + 8, li.items.data(), li.items.size());
      im->keys = li.keys;
      out.push_back({leaves_[j], im->bytes});
      continue;
    }
    const bool lastLeaf = j + 1 == leaves_.size();
    const size_t pieces = std::max<size_t>(1, (n + size_t(maxKeys_) - 1) / size_t(maxKeys_));
    std::vector<uint32_t> pages{leaves_[j]};
    std::vector<Bound> newBounds;
    size_t begin = 0;
    for (size_t c = 0; c < pieces; ++c) {
      // The last leaf fills its left pieces (appends in key order keep
      // full blocks); others split evenly.
      const size_t end = c + 1 == pieces ? n : (lastLeaf ? begin + size_t(maxKeys_) : (c + 1) * n / pieces);
      if (c > 0) pages.push_back(allocate());
      QByteArray block(kMdxBlock, '\0');
      auto* b = reinterpret_cast<uint8_t*>(block.data());
      put32(b, uint32_t(end - begin));
      std::memcpy(b + 8, li.items.data() + begin * item, (end - begin) * item);
      keepImage(pages.back(), block, li.keys.data() + begin * mem, end - begin);
      out.push_back({pages.back(), std::move(block)});
      if (c + 1 < pieces)
        newBounds.push_back({QByteArray(reinterpret_cast<const char*>(li.keys.data() + (end - 1) * mem), memLen_),
                             le::u32(li.items.data() + (end - 1) * item)});
      begin = end;
    }
    if (pieces == 1) continue;
    split = true;
    leaves_.insert(leaves_.begin() + std::ptrdiff_t(j) + 1, pages.begin() + 1, pages.end());
    bounds_.insert(bounds_.begin() + std::ptrdiff_t(j), newBounds.begin(), newBounds.end());
    if (branchPages_.empty()) {
      branchPages_.push_back({allocate()});
      branchCounts_.push_back({uint32_t(leaves_.size())});
      dirtyBranches.resize(2);
      dirtyBranches[0] = {0};
    } else {
      const size_t b = parentOf(0, j);
      branchCounts_[0][b] += uint32_t(pieces - 1);
      dirtyBranches[0].push_back(b);
    }
  }

  // Branches, level by level: split the overfull ones (from the right),
  // then write each touched one with the bounds of its children.
  std::vector<std::vector<size_t>> prefix;  // prefix[l][b]: first child of branch b of level l
  auto lastLeafOf = [&](size_t l, size_t g) {  // g: a node of the level below branch level l
    for (size_t lv = l; lv-- > 0;) g = prefix[lv][g] + branchCounts_[lv][g] - 1;
    return g;
  };
  for (size_t l = 0; split && l < branchPages_.size(); ++l) {
    dirtyBranches.resize(branchPages_.size() + 1);
    auto& todo = dirtyBranches[l];
    std::sort(todo.begin(), todo.end());
    todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
    std::vector<uint32_t> toWrite;
    for (size_t d = todo.size(); d-- > 0;) {
      const size_t b = todo[d];
      const size_t n = branchCounts_[l][b];
      const size_t pieces = std::max<size_t>(1, (n + fan - 1) / fan);
      toWrite.push_back(branchPages_[l][b]);
      if (pieces == 1) continue;
      std::vector<uint32_t> pages, counts;
      for (size_t c = 0; c < pieces; ++c) {
        if (c > 0) pages.push_back(allocate());
        counts.push_back(uint32_t((c + 1) * n / pieces - c * n / pieces));
      }
      toWrite.insert(toWrite.end(), pages.begin(), pages.end());
      branchCounts_[l][b] = counts[0];
      branchPages_[l].insert(branchPages_[l].begin() + std::ptrdiff_t(b) + 1, pages.begin(), pages.end());
      branchCounts_[l].insert(branchCounts_[l].begin() + std::ptrdiff_t(b) + 1, counts.begin() + 1,
                              counts.end());
      if (l + 1 < branchPages_.size()) {
        const size_t parent = parentOf(l + 1, b);
        branchCounts_[l + 1][parent] += uint32_t(pieces - 1);
        dirtyBranches[l + 1].push_back(parent);
      }
    }
    if (l + 1 == branchPages_.size() && branchPages_[l].size() > 1) {  // a new root
      branchPages_.push_back({allocate()});
      branchCounts_.push_back({uint32_t(branchPages_[l].size())});
      dirtyBranches.resize(branchPages_.size() + 1);
      dirtyBranches[l + 1] = {0};
    }
    std::vector<size_t> pre(branchCounts_[l].size());
    for (size_t b = 0, sum = 0; b < pre.size(); ++b) {
      pre[b] = sum;
      sum += branchCounts_[l][b];
    }
    prefix.push_back(std::move(pre));
    std::sort(toWrite.begin(), toWrite.end());
    for (size_t b = 0; b < branchPages_[l].size(); ++b) {
      if (!std::binary_search(toWrite.begin(), toWrite.end(), branchPages_[l][b])) continue;
      std::vector<uint32_t> children;
      disk.assign(size_t(branchCounts_[l][b]) * size_t(diskLen_), 0);
      for (size_t c = 0; c < branchCounts_[l][b]; ++c) {
        const size_t g = prefix[l][b] + c;
        children.push_back(l == 0 ? leaves_[g] : branchPages_[l - 1][g]);
        if (c + 1 == branchCounts_[l][b]) break;
        const Bound& bound = bounds_[lastLeafOf(l, g)];
        mdxDiskKey(type_, reinterpret_cast<const uint8_t*>(bound.key.constData()), memLen_,
                   disk.data() + c * size_t(diskLen_));
      }
      out.push_back({branchPages_[l][b], encodeMdxBranch(itemLen_, diskLen_, children, disk.data())});
    }
  }

  // The tag header: root, size of the tree, first and last leaf.
  size_t treeBlocks = leaves_.size();
  for (const auto& lv : branchPages_) treeBlocks += lv.size();
  uint8_t fields[16];  // the bytes below, compared before the block is copied
  put32(fields, branchPages_.empty() ? leaves_.front() : branchPages_.back().front());
  put32(fields + 4, uint32_t(treeBlocks * kMdxBlockFactor));
  put32(fields + 8, leaves_.front());
  put32(fields + 12, leaves_.back());
  const uint8_t nonEmpty = k.empty() ? 0 : 1;
  const auto* old = reinterpret_cast<const uint8_t*>(header_.constData());
  if (std::memcmp(old, fields, 8) != 0 || std::memcmp(old + 248, fields + 8, 8) != 0 || old[246] != nonEmpty) {
    QByteArray h = header_;
    auto* hb = reinterpret_cast<uint8_t*>(h.data());
    std::memcpy(hb, fields, 8);
    hb[246] = nonEmpty;
    std::memcpy(hb + 248, fields + 8, 8);
    header_ = h;
    out.push_back({headerPage_, h});
  }
  clearTouched();
  return true;
}

}  // namespace dbf
