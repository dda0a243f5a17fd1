/*
 * Reads and writes dBASE IV .mdx index files. readMdx checks the file header and each tag's header
 * page, then walks each tag's B-tree depth-first with a TagReader. The walk sends leaf entries
 * either to the tag's keys and recnos or to a sink, and records the tree's shape: pages and counts
 * per level, and leaf bounds. Tree walks may run on several threads, yet errors are reported in
 * tag order. writeMdx first numbers every page (one header block per tag, then evenly filled
 * leaves, then branch levels up to one root), then fills one buffer. encodeMdxLeaf and
 * encodeMdxBranch build single blocks in the same entry layout.
 */
#include "internal/mdxfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <set>
#include <thread>

#include "internal/littleendian.h"

namespace dbf {

namespace {

constexpr int kPage = kMdxPage;
constexpr int kBlockFactor = kMdxBlockFactor;
constexpr int kBlock = kMdxBlock;
constexpr int kHeaderPages = 4;  // file header and tag table: 2048 bytes
// The tag table starts at byte 544 of the header, one 32-byte slot per tag.
constexpr int kTagTable = 544;
constexpr int kTagSlot = 32;
// Bounds the recursion of TagReader::walk; copies holds one block for each depth 0..kMaxDepth.
constexpr int kMaxDepth = 32;

using le::put16;
using le::put32;
using le::u16;
using le::u32;

// State for the walk of one tag's tree. seen and copies belong to this walk alone, and out
// receives the entries and the shape.
struct TagReader {
  PageReader& pages;
  size_t size;
  int block;
  // From the tag header: key bytes, bytes per entry (recno or child page plus key), and entries a
  // block may hold.
  int keyLen, itemLen, maxKeys;
  QString file, tag;
  std::vector<uint8_t> seen;  // one flag a page of the file
  MdxTagData* out;
  IndexEntrySink* sink;  // the entries go there, or to out's keys and recnos
  std::vector<uint8_t> copies{};  // the blocks being walked, one a depth (kMaxDepth + 1)

  // Every error names the tag as well as the file.
  Status bad(const QString& why) const {
    return Status::Corruption(file, QStringLiteral("tag %1: %2").arg(tag, why));
  }

  // Nodes met at each depth, left to right, and the depth of the leaves.
  std::vector<std::vector<uint32_t>> pagesAt{}, countsAt{};
  // Stays -1 until the first leaf is met; a later leaf at another depth marks the tree as not
  // regular.
  int leafDepth = -1;

  // bound: the key the branches above keep for this subtree (nullptr on the
  // rightmost path).
  Status walk(uint32_t page, int depth, const uint8_t* bound) {
    if (depth > kMaxDepth) return bad(QStringLiteral("index tree is deeper than %1 levels").arg(kMaxDepth));
    // Rejects the header pages and page 0, and any block that would run past the end. With a
    // 10240-byte file and 1024-byte blocks, page 18 ends exactly at 10240 and passes, while page
    // 19 would end at 10752 and is refused.
    if (page < kHeaderPages || uint64_t(page) * kPage + uint64_t(block) > size)
      return bad(QStringLiteral("page %1 lies outside the file").arg(page));
    // A page met twice means a cycle or two parents; either would make the walk repeat entries or
    // never end.
    if (seen[page]) return bad(QStringLiteral("page %1 is reached twice").arg(page));
    seen[page] = 1;
    // A copy, one place a depth: the walk below reads other blocks, and a
    // bound handed down points into this one.
    uint8_t* b = copies.data() + size_t(depth) * size_t(block);
    // A failed read with an OK reader status means a short file, which is Corruption; otherwise
    // the reader's own error is returned.
    if (!pages.read(uint64_t(page) * kPage, size_t(block), b)) {
      if (!pages.status().ok()) return pages.status();
      return bad(QStringLiteral("page %1 lies outside the file").arg(page));
    }
    const uint32_t n = u32(b);
    // With n at most maxKeys, the pointer after the last entry lies inside the block, because the
    // header check guarantees 8 + maxKeys*itemLen + 4 <= block.
    if (n > uint32_t(maxKeys))
      return bad(QStringLiteral("page %1 claims %2 keys, at most %3 fit").arg(page).arg(n).arg(maxKeys));
    // The pointer slot after the last entry holds a child page in a branch and 0 in a leaf.
    const uint32_t right = u32(b + 8 + size_t(n) * size_t(itemLen));
    // Both lists grow as deeper levels are first reached, so a level's nodes are in left-to-right
    // order.
    if (pagesAt.size() <= size_t(depth)) {
      pagesAt.resize(size_t(depth) + 1);
      countsAt.resize(size_t(depth) + 1);
    }
    pagesAt[size_t(depth)].push_back(page);
    if (right == 0) {  // leaf
      if (leafDepth < 0) leafDepth = depth;
      if (leafDepth != depth) out->shape.regular = false;
      countsAt[size_t(depth)].push_back(n);
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = b + 8 + size_t(i) * size_t(itemLen);
        const uint32_t recno = u32(e);
        // Record numbers are 1-based, so 0 cannot point at a record.
        if (recno == 0) return bad(QStringLiteral("page %1 holds record number 0").arg(page));
        if (sink) {
          sink->entry(e + 4, recno);
        } else {
          out->recnos.push_back(recno);
          out->keys.insert(out->keys.end(), e + 4, e + 4 + keyLen);
        }
      }
      // Only leaves reached along the rightmost path have no bound, so a regular tree stores one
      // bound per leaf except the last.
      if (bound) out->shape.bounds.insert(out->shape.bounds.end(), bound, bound + keyLen);
      return Status::OK();
    }
    // A branch with n keys has n+1 children.
    countsAt[size_t(depth)].push_back(n + 1);
    for (uint32_t i = 0; i <= n; ++i) {
      const uint8_t* e = b + 8 + size_t(i) * size_t(itemLen);
      // Child i is bounded by key i, and the last child inherits this node's bound. e points into
      // this depth's copy, which deeper calls never overwrite.
      Status st = walk(u32(e), depth + 1, i < n ? e + 4 : bound);
      if (!st.ok()) return st;
    }
    return Status::OK();
  }

  // Levels from the leaves up, once the walk is done.
  void finishShape() {
    MdxTreeShape& sh = out->shape;
    // The shape stays regular only if the deepest level reached is the leaf level.
    if (leafDepth < 0 || size_t(leafDepth) + 1 != pagesAt.size()) sh.regular = false;
    // Reverses the levels, so index 0 becomes the leaves and the root comes last.
    for (size_t d = pagesAt.size(); d-- > 0;) {
      sh.pages.push_back(std::move(pagesAt[d]));
      sh.counts.push_back(std::move(countsAt[d]));
    }
  }
};

// Reads up to max bytes or to the first NUL, as Latin-1, with blanks trimmed.
QString cString(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n]) ++n;
  return QString::fromLatin1(reinterpret_cast<const char*>(p), qsizetype(n)).trimmed();
}

}  // namespace

// Wraps the buffer in a PageReader and uses the default thread count and fault flag.
Result<MdxFileData> readMdx(const QByteArray& bytes, const QString& fileName, bool headersOnly,
                            size_t expectedEntries, const MdxSinkFor& sinkFor) {
  PageReader pages(reinterpret_cast<const uint8_t*>(bytes.constData()), uint64_t(bytes.size()));
  return readMdx(pages, fileName, headersOnly, expectedEntries, sinkFor);
}

Result<MdxFileData> readMdx(PageReader& pages, const QString& fileName, bool headersOnly, size_t expectedEntries,
                            const MdxSinkFor& sinkFor, unsigned threads, bool* faulted) {
  const size_t size = size_t(pages.size());
  auto bad = [&](const QString& why) { return Status::Corruption(fileName, why); };
  // The file header and tag table: 4 pages of 512 bytes.
  uint8_t d[kHeaderPages * kPage];
  if (size < size_t(kHeaderPages * kPage) || !pages.read(0, sizeof d, d)) {
    if (!pages.status().ok()) return pages.status();
    return bad(QStringLiteral("file is too short for a dBASE IV index (%1 bytes)").arg(size));
  }
  // Pages per block at 20 and bytes per block at 22; for example 2 pages must give 1024 bytes.
  const int factor = u16(d + 20);
  const int block = u16(d + 22);
  if (factor < 1 || factor > 32 || block != factor * kPage)
    return bad(
        QStringLiteral("not a dBASE IV index: block size %1 bytes in %2 pages").arg(block).arg(factor));
  if (d[26] != kTagSlot) return bad(QStringLiteral("not a dBASE IV index: tag slots of %1 bytes").arg(d[26]));
  const int tags = u16(d + 28);
  // 47 slots end at 544 + 47*32 = 2048, the end of the header pages.
  if (tags > kMdxMaxTags)
    return bad(QStringLiteral("header claims %1 tags, at most %2 fit").arg(tags).arg(kMdxMaxTags));

  MdxFileData out;
  out.head = QByteArray(reinterpret_cast<const char*>(d), sizeof d);
  out.fileSize = size;
  out.tableName = cString(d + 4, 16);
  out.pagesInFile = u32(d + 32);
  out.mark = readIndexMark(reinterpret_cast<const char*>(d) + kMdxCounterMark, kIndexMarkBytes);
  // The tags' headers first, then their trees: each tree is walked on its
  // own (side by side when threads allow), and what is wrong is told in the
  // order a walk of one tag after another meets it.
  struct Walk {
    MdxTagData tag;
    uint32_t root = 0;
    int itemLen = 0, maxKeys = 0;
    IndexEntrySink* sink = nullptr;
    Status status;
    bool faulted = false;
  };
  std::vector<Walk> walks;
  Status headerFault;  // of the first tag whose header is wrong (the tags after it are not read)
  std::set<QString> names;
  // Stops at the first tag whose header is wrong; the tags before it still get their trees walked.
  for (int i = 0; i < tags && headerFault.ok(); ++i) {
    headerFault = [&]() -> Status {
      const uint8_t* slot = d + kTagTable + i * kTagSlot;
      Walk w;
      MdxTagData& tag = w.tag;
      // Names are upper-cased before the duplicate check, so "Name" and "NAME" clash.
      tag.name = cString(slot + 4, 11).toUpper();
      const uint32_t hdrPage = u32(slot);
      if (tag.name.isEmpty()) return bad(QStringLiteral("tag %1 has no name").arg(i + 1));
      if (!names.insert(tag.name).second) return bad(QStringLiteral("tag %1 appears twice").arg(tag.name));
      uint8_t h[kPage];
      // The whole 512-byte header page must lie inside the file.
      if (hdrPage < kHeaderPages || uint64_t(hdrPage) * kPage + kPage > size ||
          !pages.read(uint64_t(hdrPage) * kPage, kPage, h)) {
        if (!pages.status().ok()) return pages.status();
        return bad(QStringLiteral("tag %1: header page %2 lies outside the file").arg(tag.name).arg(hdrPage));
      }
      tag.header = QByteArray(reinterpret_cast<const char*>(h), kMdxTagHeaderBytes);
      const char type = char(h[9]);
      if (type != 'C' && type != 'N' && type != 'D')
        return bad(QStringLiteral("tag %1: unknown key type %2").arg(tag.name).arg(int(uint8_t(type))));
      // A descending tag is refused as NotSupported, not as Corruption.
      if (h[8] & 0x08)
        return Status::NotSupported(fileName,
                                    QStringLiteral("tag %1 is descending; rebuild the index").arg(tag.name));
      tag.type = KeyType(type);
      tag.keyLength = u16(h + 12);
      const int maxKeys = u16(h + 14);
      const int itemLen = u16(h + 18);
      // Unique if byte 23 is set or the key format holds 0x40.
      tag.unique = h[23] != 0 || (h[8] & 0x40);
      tag.expression = cString(h + 24, 220);
      tag.singleField = h[480] == 1;
      // Numeric keys are 12-byte BCD and date keys 8 bytes; character keys take 1 to 240 bytes.
      const bool lenOk = tag.type == KeyType::Numeric ? tag.keyLength == 12
                         : tag.type == KeyType::Date  ? tag.keyLength == 8
                                                      : (tag.keyLength >= 1 && tag.keyLength <= 240);
      if (!lenOk) return bad(QStringLiteral("tag %1: bad key length %2").arg(tag.name).arg(tag.keyLength));
      // Each entry needs the 4-byte number before the key. The block needs 8 bytes before the
      // entries and 4 after them. With 16-byte entries in a 1024-byte block, at most 63 entries
      // fit.
      if (itemLen < tag.keyLength + 4 || maxKeys < 1 || 8 + maxKeys * itemLen + 4 > block)
        return bad(QStringLiteral("tag %1: entries of %2 bytes, %3 a block do not fit")
                       .arg(tag.name)
                       .arg(itemLen)
                       .arg(maxKeys));
      if (tag.expression.isEmpty()) return bad(QStringLiteral("tag %1 has no key expression").arg(tag.name));
      // Only headers are wanted: the tag goes straight into the result, and no tree is read.
      if (headersOnly) {
        out.tags.push_back(std::move(tag));
        return Status::OK();
      }
      tag.shape.headerPage = hdrPage;
      w.root = u32(h);
      w.itemLen = itemLen;
      w.maxKeys = maxKeys;
      // The sink is chosen by the tag's position among the tags to be walked.
      w.sink = sinkFor ? sinkFor(walks.size(), tag) : nullptr;
      walks.push_back(std::move(w));
      return Status::OK();
    }();
  }
  // Walks one tag's tree and leaves the outcome in w.status; it returns nothing.
  auto walk = [&](Walk& w) {
    MdxTagData& tag = w.tag;
    // The walk checks page numbers against the file's size before it
    // marks them, so the flags cover every page it can meet.
    TagReader r{pages, size, block, tag.keyLength, w.itemLen, w.maxKeys, fileName, tag.name,
                std::vector<uint8_t>(size / kPage + 1, 0), &tag, w.sink};
    r.copies.resize(size_t(kMaxDepth + 1) * size_t(block));
    // Room for the entries at once: a large tag grown key by key would be
    // copied again and again (no more than the file could hold).
    const size_t room = std::min(expectedEntries, size / size_t(w.itemLen));
    if (w.sink) {
      w.sink->begin(tag.keyLength, room);
    } else {
      tag.recnos.reserve(room);
      tag.keys.reserve(room * size_t(tag.keyLength));
    }
    w.status = r.walk(w.root, 0, nullptr);
    if (!w.status.ok()) return;
    // The shape is finished only after a walk that succeeds.
    r.finishShape();
    // In-place writes assume our entry size and block; anything else is
    // read, and written whole at the next flush.
    if (w.itemLen != mdxItemLength(tag.keyLength) || w.maxKeys != mdxMaxKeys(tag.keyLength) || block != kBlock)
      tag.shape.regular = false;
  };
  // Threads take tags in turn through an atomic counter, so each tag is walked exactly once.
  if (threads > 1 && walks.size() > 1) {
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next.fetch_add(1)) < walks.size();) {
        Walk& w = walks[i];
        // A walk cut off by a fault is only flagged here; the loop below turns it into an IOError.
        w.faulted = !runStoppingAtFaults([&] { walk(w); });
      }
    };
    std::vector<std::thread> helpers;
    // min(threads, tags) - 1 helper threads; the calling thread works too.
    for (unsigned i = 1; i < std::min<size_t>(threads, walks.size()); ++i) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
  } else {
    // Run one after another, the walks stop at the first failure, and the loop below returns
    // before it reaches the later tags.
    for (Walk& w : walks) {
      walk(w);
      if (!w.status.ok()) break;
    }
  }
  // Results are taken in tag order, so the error reported does not depend on thread timing.
  for (Walk& w : walks) {
    if (w.faulted) {
      if (faulted) *faulted = true;
      return Status::IOError(fileName, QStringLiteral("the file was cut short while it was read"));
    }
    if (!w.status.ok()) return w.status;
    out.tags.push_back(std::move(w.tag));
  }
  // A header error is reported only after the tags before it have walked cleanly, as a tag-by-tag
  // read would meet it.
  if (!headerFault.ok()) return headerFault;
  return out;
}

// ---------------------------------------------------------------------------

namespace {

struct Node {
  uint32_t page;
  // A branch takes its key for this child from this entry.
  size_t lastEntry;  // index of the greatest entry below this node
};

void putDate(uint8_t* p, const QDate& d) {
  // The year is stored as an offset from 1900 in one byte.
  p[0] = uint8_t(d.year() - 1900);
  p[1] = uint8_t(d.month());
  p[2] = uint8_t(d.day());
}

// Binary search tree of the tag names in tag-table order, as dBASE keeps it
// in the slots' link bytes (1-based slot numbers, 0 for none).
void linkNames(const std::vector<MdxTagData>& tags, std::vector<std::array<uint8_t, 3>>& links) {
  links.assign(tags.size(), {0, 0, 0});
  // For the names B, A, C: A becomes B's left child (links[0][0]=2, links[1][2]=1), and C becomes
  // B's right child (links[0][1]=3, links[2][2]=1).
  for (size_t i = 1; i < tags.size(); ++i) {
    size_t at = 0;
    for (;;) {
      const bool left = tags[i].name < tags[at].name;
      uint8_t& child = links[at][left ? 0 : 1];
      if (child == 0) {
        child = uint8_t(i + 1);
        links[i][2] = uint8_t(at + 1);
        break;
      }
      at = child - 1;
    }
  }
}

}  // namespace

QByteArray writeMdx(MdxFileData& data, const QDate& today) {
  // First the size: header pages, then per tag one header block and its tree.
  struct Plan {
    int itemLen, maxKeys;
    uint32_t hdrPage;
    std::vector<std::vector<Node>> levels;
  };
  std::vector<Plan> plans;
  uint32_t nextPage = kHeaderPages;
  for (const MdxTagData& t : data.tags) {
    Plan p;
    p.itemLen = mdxItemLength(t.keyLength);
    p.maxKeys = mdxMaxKeys(t.keyLength);
    p.hdrPage = nextPage;
    // Each tag's header takes one whole block.
    nextPage += kBlockFactor;
    const size_t n = t.recnos.size();
    // Leaves, evenly filled; then branch levels of up to maxKeys+1 children.
    const size_t leaves = std::max<size_t>(1, (n + size_t(p.maxKeys) - 1) / size_t(p.maxKeys));
    std::vector<Node> level;
    for (size_t j = 0; j < leaves; ++j) {
      // For n=100 and 3 leaves, the ends are 33, 66 and 100, giving 33, 33 and 34 entries with
      // last entries 32, 65 and 99.
      const size_t end = (j + 1) * n / leaves;
      level.push_back({nextPage, end == 0 ? 0 : end - 1});
      nextPage += kBlockFactor;
    }
    p.levels.push_back(level);
    // Branch levels are added until a level holds one node, the root.
    while (p.levels.back().size() > 1) {
      const auto& below = p.levels.back();
      const size_t fan = size_t(p.maxKeys) + 1;
      const size_t parents = (below.size() + fan - 1) / fan;
      std::vector<Node> up;
      for (size_t j = 0; j < parents; ++j) {
        const size_t end = (j + 1) * below.size() / parents;
        // A parent's greatest entry is that of its last child.
        up.push_back({nextPage, below[end - 1].lastEntry});
        nextPage += kBlockFactor;
      }
      p.levels.push_back(up);
    }
    plans.push_back(std::move(p));
  }

  // Every planned page is zero-filled first, so unset bytes and unused entries stay 0.
  QByteArray file(qsizetype(nextPage) * kPage, '\0');
  auto* f = reinterpret_cast<uint8_t*>(file.data());
  f[0] = 2;
  putDate(f + 1, today);
  const QByteArray base = data.tableName.toUpper().toLatin1().left(16);
  std::memcpy(f + 4, base.constData(), size_t(base.size()));
  put16(f + 20, kBlockFactor);
  put16(f + 22, kBlock);
  f[24] = 1;
  f[25] = 48;
  put16(f + 26, kTagSlot);
  put16(f + 28, uint32_t(data.tags.size()));
  f[30] = uint8_t(data.tags.size() + 1);
  f[31] = 0x1B;
  // Pages in file: the total the plan reached.
  put32(f + 32, nextPage);
  putDate(f + 44, today);
  f[529] = 1;

  std::vector<std::array<uint8_t, 3>> links;
  linkNames(data.tags, links);

  for (size_t ti = 0; ti < data.tags.size(); ++ti) {
    MdxTagData& t = data.tags[ti];
    const Plan& p = plans[ti];
    const char type = char(t.type);
    uint8_t* slot = f + kTagTable + ti * kTagSlot;
    put32(slot, p.hdrPage);
    // Names are cut to 10 bytes; the slot's name field is 11 bytes, so a NUL remains.
    const QByteArray name = t.name.toUpper().toLatin1().left(10);
    std::memcpy(slot + 4, name.constData(), size_t(name.size()));
    slot[15] = 0x10;
    slot[16] = links[ti][0];
    slot[17] = links[ti][1];
    slot[18] = links[ti][2];
    slot[19] = 0x02;
    slot[20] = uint8_t(type);

    uint8_t* h = f + size_t(p.hdrPage) * kPage;
    uint32_t treePages = 0;
    for (const auto& lv : p.levels) treePages += uint32_t(lv.size()) * kBlockFactor;
    // The root is the only node of the top level.
    put32(h, p.levels.back().front().page);
    // The tag's size in pages counts its tree blocks but not its header block.
    put32(h + 4, treePages);
    h[8] = uint8_t(0x10 | (t.unique ? 0x40 : 0));
    h[9] = uint8_t(type);
    h[11] = 0x1B;
    put16(h + 12, uint32_t(t.keyLength));
    put16(h + 14, uint32_t(p.maxKeys));
    put16(h + 16, t.type == KeyType::Date ? 1 : 0);
    put16(h + 18, uint32_t(p.itemLen));
    h[20] = 1;
    h[23] = t.unique ? 1 : 0;
    const QByteArray expr = t.expression.toLatin1().left(220);
    std::memcpy(h + 24, expr.constData(), size_t(expr.size()));
    h[246] = t.recnos.empty() ? 0 : 1;
    put32(h + 248, p.levels.front().front().page);
    put32(h + 252, p.levels.front().back().page);
    putDate(h + 257, today);
    h[480] = t.singleField ? 1 : 0;

    // The shape, for later writes in place: every leaf but the last is
    // bounded by its own greatest key, as the branches below write it.
    const size_t n = t.recnos.size();
    const auto& leaves = p.levels.front();
    MdxTreeShape& sh = t.shape;
    // The shape is rebuilt leaves first, the same level order that finishShape gives a read.
    sh = MdxTreeShape{};
    sh.headerPage = p.hdrPage;
    for (size_t lv = 0; lv < p.levels.size(); ++lv) {
      const auto& nodes = p.levels[lv];
      std::vector<uint32_t> pages, counts;
      for (size_t j = 0; j < nodes.size(); ++j) {
        pages.push_back(nodes[j].page);
        const size_t below = lv == 0 ? n : p.levels[lv - 1].size();
        // The same split formula the leaves and branches are filled with. For 100 entries over 3
        // leaves the counts are 33, 33 and 34.
        counts.push_back(uint32_t((j + 1) * below / nodes.size() - j * below / nodes.size()));
      }
      sh.pages.push_back(std::move(pages));
      sh.counts.push_back(std::move(counts));
    }
    // One bound per leaf except the last, as a read of a regular tree finds them.
    for (size_t j = 0; j + 1 < leaves.size(); ++j)
      sh.bounds.insert(sh.bounds.end(), t.keys.data() + leaves[j].lastEntry * size_t(t.keyLength),
                       t.keys.data() + (leaves[j].lastEntry + 1) * size_t(t.keyLength));

    // Leaves.
    for (size_t j = 0; j < leaves.size(); ++j) {
      // The same split as in the plan, so entry end-1 is the leaf's lastEntry.
      const size_t begin = j * n / leaves.size(), end = (j + 1) * n / leaves.size();
      uint8_t* b = f + size_t(leaves[j].page) * kPage;
      put32(b, uint32_t(end - begin));
      for (size_t e = begin; e < end; ++e) {
        uint8_t* item = b + 8 + (e - begin) * size_t(p.itemLen);
        put32(item, t.recnos[e]);
        std::memcpy(item + 4, t.keys.data() + e * size_t(t.keyLength), size_t(t.keyLength));
      }
    }
    // Branches: key i is the greatest key of child i; the last child has no key.
    for (size_t lv = 1; lv < p.levels.size(); ++lv) {
      const auto& below = p.levels[lv - 1];
      const auto& nodes = p.levels[lv];
      for (size_t j = 0; j < nodes.size(); ++j) {
        const size_t begin = j * below.size() / nodes.size(), end = (j + 1) * below.size() / nodes.size();
        uint8_t* b = f + size_t(nodes[j].page) * kPage;
        // A branch's count is its children minus one; the last child's page follows the keys, with
        // no key of its own.
        put32(b, uint32_t(end - begin - 1));
        for (size_t c = begin; c < end; ++c) {
          uint8_t* item = b + 8 + (c - begin) * size_t(p.itemLen);
          put32(item, below[c].page);
          if (c + 1 < end)
            std::memcpy(item + 4, t.keys.data() + below[c].lastEntry * size_t(t.keyLength),
                        size_t(t.keyLength));
        }
      }
    }
  }
  return file;
}

// Number plus key, rounded up to a multiple of 4: a 10-byte key gives 16.
int mdxItemLength(int keyLength) { return (keyLength + 4 + 3) / 4 * 4; }
// 12 bytes of each block are not entries: the count, the second u32 and the trailing pointer. A
// 16-byte entry gives 63 per block.
int mdxMaxKeys(int keyLength) { return (kBlock - 12) / mdxItemLength(keyLength); }

// Builds one leaf block; keys holds recnos.size() keys of keyLen bytes, laid out one after
// another.
QByteArray encodeMdxLeaf(int itemLen, int keyLen, const std::vector<uint32_t>& recnos, const uint8_t* keys) {
  QByteArray page(kBlock, '\0');
  auto* b = reinterpret_cast<uint8_t*>(page.data());
  put32(b, uint32_t(recnos.size()));
  for (size_t e = 0; e < recnos.size(); ++e) {
    uint8_t* item = b + 8 + e * size_t(itemLen);
    put32(item, recnos[e]);
    std::memcpy(item + 4, keys + e * size_t(keyLen), size_t(keyLen));
  }
  return page;
}

// Builds one branch block; keys holds one key fewer than there are children, and the count written
// is children minus one.
QByteArray encodeMdxBranch(int itemLen, int keyLen, const std::vector<uint32_t>& children, const uint8_t* keys) {
  QByteArray page(kBlock, '\0');
  auto* b = reinterpret_cast<uint8_t*>(page.data());
  put32(b, uint32_t(children.size() - 1));
  for (size_t c = 0; c < children.size(); ++c) {
    uint8_t* item = b + 8 + c * size_t(itemLen);
    put32(item, children[c]);
    if (c + 1 < children.size()) std::memcpy(item + 4, keys + c * size_t(keyLen), size_t(keyLen));
  }
  return page;
}

}  // namespace dbf
