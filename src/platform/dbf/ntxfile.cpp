#include "internal/ntxfile.h"

#include <algorithm>
#include <cstring>

#include "file.h"
#include "internal/littleendian.h"

namespace dbf {

namespace {

constexpr int kPage = 1024;
constexpr int kMaxDepth = 32;

using le::put16;
using le::put32;
using le::u16;
using le::u32;

struct Reader {
  PageReader& pages;
  size_t size;
  int keyLen, itemLen, maxItems;
  QString file;
  std::vector<uint8_t> seen;  // one flag a page of the file
  NtxFileData* out;
  IndexEntrySink* sink;  // the entries go there, or to out's keys and recnos
  bool withNodes;        // the pages go to out->nodes
  uint32_t entries = 0;

  Status bad(const QString& why) const { return Status::Corruption(file, why); }

  // Walks the page at offset; its node goes to out->nodes, *id says where.
  Status walk(uint32_t offset, int depth, uint32_t* id) {
    if (depth > kMaxDepth) return bad(QStringLiteral("index tree is deeper than %1 levels").arg(kMaxDepth));
    if (offset < kPage || offset % kPage != 0 || uint64_t(offset) + kPage > size)
      return bad(QStringLiteral("page at offset %1 lies outside the file").arg(offset));
    if (seen[offset / kPage]) return bad(QStringLiteral("page at offset %1 is reached twice").arg(offset));
    seen[offset / kPage] = 1;
    uint8_t p[kPage];  // a copy: the walk below reads other pages
    if (!pages.read(offset, kPage, p)) {
      if (!pages.status().ok()) return pages.status();
      return bad(QStringLiteral("page at offset %1 lies outside the file").arg(offset));
    }
    const int n = u16(p);
    if (n > maxItems)
      return bad(QStringLiteral("page at offset %1 claims %2 keys, at most %3 fit")
                     .arg(offset)
                     .arg(n)
                     .arg(maxItems));
    if (withNodes) {
      *id = uint32_t(out->nodes.size());
      out->nodes.push_back({offset, uint32_t(n), {}, {}, {}});
    }
    int withChild = 0;
    for (int i = 0; i <= n; ++i) {
      const int slot = u16(p + 2 + 2 * i);
      if (slot < 2 + 2 * (maxItems + 1) || slot + itemLen > kPage)
        return bad(QStringLiteral("page at offset %1: entry %2 lies outside the page").arg(offset).arg(i));
      const uint8_t* e = p + slot;
      const uint32_t child = u32(e);
      if (child != 0) {
        ++withChild;
        uint32_t cid = 0;
        Status st = walk(child, depth + 1, &cid);
        if (!st.ok()) return st;
        if (withNodes) out->nodes[*id].children.push_back(cid);
      }
      if (i < n) {
        const uint32_t recno = u32(e + 4);
        if (recno == 0) return bad(QStringLiteral("page at offset %1 holds record number 0").arg(offset));
        // A branch's entries are kept with it, copied while the page is at
        // hand (they separate its children).
        if (withChild && withNodes) {
          NtxNode& node = out->nodes[*id];
          node.sepKeys.insert(node.sepKeys.end(), e + 8, e + 8 + keyLen);
          node.sepRecnos.push_back(recno);
        }
        ++entries;
        if (sink) {
          sink->entry(e + 8, recno);
        } else {
          out->recnos.push_back(recno);
          out->keys.insert(out->keys.end(), e + 8, e + 8 + keyLen);
        }
      }
    }
    if (withChild != 0 && withChild != n + 1) out->regular = false;
    return Status::OK();
  }
};

}  // namespace

QByteArray encodeNtxPage(int keyLen, const std::vector<uint32_t>& children,
                         const std::vector<uint32_t>& recnos, const uint8_t* keys) {
  const int itemLen = keyLen + 8;
  const int maxItems = ntxMaxItems(keyLen);
  QByteArray page(kPage, '\0');
  auto* p = reinterpret_cast<uint8_t*>(page.data());
  for (int i = 0; i <= maxItems; ++i) put16(p + 2 + 2 * i, uint32_t(2 + 2 * (maxItems + 1) + i * itemLen));
  put16(p, uint32_t(recnos.size()));
  for (size_t i = 0; i <= recnos.size(); ++i) {
    uint8_t* s = p + 2 + 2 * (maxItems + 1) + i * size_t(itemLen);
    if (!children.empty()) put32(s, children[i]);
    if (i < recnos.size()) {
      put32(s + 4, recnos[i]);
      std::memcpy(s + 8, keys + i * size_t(keyLen), size_t(keyLen));
    }
  }
  return page;
}

int ntxMaxItems(int keyLength) {
  int m = (kPage - 2) / (keyLength + 10) - 1;
  if (m % 2) --m;
  return m;
}

Result<NtxFileData> readNtx(const QByteArray& bytes, const QString& fileName, IndexEntrySink* sink) {
  PageReader pages(reinterpret_cast<const uint8_t*>(bytes.constData()), uint64_t(bytes.size()));
  return readNtx(pages, fileName, sink);
}

Result<NtxFileData> readNtx(PageReader& pages, const QString& fileName, IndexEntrySink* sink, bool withNodes) {
  const size_t size = size_t(pages.size());
  auto bad = [&](const QString& why) { return Status::Corruption(fileName, why); };
  uint8_t d[kPage];
  if (size < size_t(kPage) || !pages.read(0, kPage, d)) {
    if (!pages.status().ok()) return pages.status();
    return bad(QStringLiteral("file is too short for a Clipper index (%1 bytes)").arg(size));
  }
  const int sig = u16(d);
  if (sig != 6 && sig != 3) return bad(QStringLiteral("not a Clipper index (signature %1)").arg(sig));
  NtxFileData out;
  out.keyLength = u16(d + 14);
  const int itemLen = u16(d + 12);
  out.decimals = u16(d + 16);
  const int maxItems = u16(d + 18);
  if (out.keyLength < 1 || out.keyLength > 256 || itemLen != out.keyLength + 8)
    return bad(QStringLiteral("bad key length %1 (entries of %2 bytes)").arg(out.keyLength).arg(itemLen));
  if (maxItems < 2 || 2 + (maxItems + 1) * (itemLen + 2) > kPage)
    return bad(QStringLiteral("%1 entries of %2 bytes do not fit a page").arg(maxItems).arg(itemLen));
  size_t n = 0;
  while (n < 256 && d[22 + n]) ++n;
  out.expression = QString::fromLatin1(reinterpret_cast<const char*>(d + 22), qsizetype(n)).trimmed();
  if (out.expression.isEmpty()) return bad(QStringLiteral("no key expression"));
  out.unique = d[278] != 0;
  if (maxItems != ntxMaxItems(out.keyLength)) out.regular = false;
  out.mark = readIndexMark(reinterpret_cast<const char*>(d) + kNtxCounterMark, kIndexMarkBytes);
  Reader r{pages, size, out.keyLength, itemLen, maxItems, fileName, std::vector<uint8_t>(size / kPage + 1, 0),
           &out,  sink, withNodes};
  // Room for every entry the pages could hold, so that a large index is
  // not copied again and again as it grows (bounded by the file's size).
  const size_t pageCount = size / kPage;
  if (withNodes) out.nodes.reserve(pageCount);
  if (sink) {
    sink->begin(out.keyLength, pageCount * size_t(maxItems));
  } else {
    out.recnos.reserve(pageCount * size_t(maxItems));
    out.keys.reserve(pageCount * size_t(maxItems) * size_t(out.keyLength));
  }
  uint32_t root = 0;
  Status st = r.walk(u32(d + 4), 0, &root);
  if (!st.ok()) return st;
  out.entries = r.entries;
  return out;
}

// ---------------------------------------------------------------------------

namespace {

// Builds the tree from entries handed over in key order. Pages are numbered
// in the order they are begun (a branch before its children) and each is
// handed to the sink once complete; a branch keeps its separators until its
// last child is done, so nothing beyond one page per level is held.
struct Writer {
  int keyLen, itemLen, maxItems;
  const NtxEntrySource& next;
  const NtxPageSink& sink;
  std::vector<uint64_t> cap;  // entries a subtree of height h can hold
  uint64_t pages = 1;         // page 0 is the header
  Status failed;

  QByteArray blankPage() const {
    QByteArray page(kPage, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(page.data());
    for (int i = 0; i <= maxItems; ++i) put16(p + 2 + 2 * i, uint32_t(2 + 2 * (maxItems + 1) + i * itemLen));
    return page;
  }
  static uint8_t* slot(QByteArray& page, int i) {
    uint8_t* p = reinterpret_cast<uint8_t*>(page.data());
    return p + u16(p + 2 + 2 * i);
  }
  // The next entry of the stream into slot i of the page.
  void takeEntry(QByteArray& page, int i, uint32_t child) {
    uint8_t* s = slot(page, i);
    put32(s, child);
    uint32_t recno = 0;
    next(s + 8, &recno);
    put32(s + 4, recno);
  }
  void putPage(uint32_t offset, const QByteArray& page) {
    if (failed.ok()) failed = sink(offset, page);
  }

  // The next n entries as a subtree of height h (1 = leaf); all leaves of
  // the tree end up on one level. Returns the page offset.
  uint32_t build(size_t n, int h) {
    // Every page must hold at least one entry (readers stop at an empty
    // one); a subtree too small for that at this height goes one lower.
    if (h > 1 && n < (size_t(1) << h) - 1) return build(n, h - 1);
    const uint32_t offset = uint32_t(pages++ * kPage);
    QByteArray page = blankPage();
    if (h == 1) {
      put16(reinterpret_cast<uint8_t*>(page.data()), uint32_t(n));
      for (size_t i = 0; i < n; ++i) takeEntry(page, int(i), 0);
      putPage(offset, page);
      return offset;
    }
    const uint64_t sub = cap[size_t(h - 1)];
    size_t children = size_t((n + 1 + sub) / (sub + 1));  // ceil((n+1)/(sub+1))
    children = std::clamp<size_t>(children, 2, size_t(maxItems) + 1);
    const size_t inChildren = n - (children - 1);
    put16(reinterpret_cast<uint8_t*>(page.data()), uint32_t(children - 1));
    for (size_t c = 0; c < children; ++c) {
      const size_t cnt = (c + 1) * inChildren / children - c * inChildren / children;
      const uint32_t child = build(cnt, h - 1);
      if (c + 1 < children)
        takeEntry(page, int(c), child);  // the separator follows its left child
      else
        put32(slot(page, int(c)), child);
    }
    putPage(offset, page);
    return offset;
  }
};

QByteArray headerPage(const NtxHeaderInfo& info, uint32_t root) {
  const int keyLen = info.keyLength;
  const int maxItems = ntxMaxItems(keyLen);
  QByteArray page(kPage, '\0');
  auto* h = reinterpret_cast<uint8_t*>(page.data());
  put16(h, 6);
  put16(h + 2, 1);
  put32(h + 4, root);
  put16(h + 12, uint32_t(keyLen + 8));
  put16(h + 14, uint32_t(keyLen));
  put16(h + 16, uint32_t(info.decimals));
  put16(h + 18, uint32_t(maxItems));
  put16(h + 20, uint32_t(maxItems / 2));
  const QByteArray expr = info.expression.toLatin1().left(255);
  std::memcpy(h + 22, expr.constData(), size_t(expr.size()));
  h[278] = info.unique ? 1 : 0;
  return page;
}

}  // namespace

Status writeNtxStreamed(const NtxHeaderInfo& info, uint64_t count, const NtxEntrySource& next,
                        const NtxPageSink& sink) {
  const int maxItems = ntxMaxItems(info.keyLength);
  Writer w{info.keyLength, info.keyLength + 8, maxItems, next, sink, {0}, 1, {}};
  int height = 1;
  for (;;) {
    // cap[h] = (max+1)^h - 1
    const uint64_t c = (w.cap.back() + 1) * uint64_t(maxItems + 1) - 1;
    w.cap.push_back(c);
    if (c >= count) break;
    ++height;
  }
  const uint32_t root = w.build(size_t(count), height);
  if (!w.failed.ok()) return w.failed;
  return sink(0, headerPage(info, root));
}

namespace {

// Pages come in the order of their offsets, but for a branch, which comes
// after its children: the pages of a block are gathered in memory and
// written at once, a branch whose block has gone is written on its own
// (its place was written as zeros with the block).
class PageBlocks {
 public:
  explicit PageBlocks(File& out) : out_(out) {}
  Status page(uint64_t offset, const char* bytes, size_t n) {
    if (offset >= base_ && offset + n <= base_ + kBlock && !buf_.empty()) {
      const size_t at = size_t(offset - base_);
      if (buf_.size() < at + n) buf_.resize(at + n, 0);
      std::memcpy(buf_.data() + at, bytes, n);
      return {};
    }
    if (offset + n <= base_) return out_.writeAt(offset, bytes, n);
    Status s = flush();
    base_ = offset;
    buf_.assign(bytes, bytes + n);
    return s;
  }
  Status flush() {
    if (buf_.empty()) return {};
    Status s = out_.writeAt(base_, buf_.data(), buf_.size());
    // Only a branch page comes back into a block gone: the disk takes the
    // rest while the tree is still being built.
    if (s.ok()) out_.startWriteback(base_, buf_.size());
    buf_.clear();
    return s;
  }

 private:
  static constexpr uint64_t kBlock = uint64_t(1) << 20;
  File& out_;
  uint64_t base_ = 0;
  std::vector<char> buf_;
};

}  // namespace

Status writeNtxFile(File& out, const NtxHeaderInfo& info, uint64_t count, const NtxEntrySource& next,
                    const IndexMark& mark) {
  PageBlocks blocks(out);
  Status s = writeNtxStreamed(info, count, next, [&](uint64_t offset, const QByteArray& page) {
    if (offset != 0) return blocks.page(offset, page.constData(), size_t(page.size()));
    Status f = blocks.flush();  // the header comes last
    if (!f.ok()) return f;
    QByteArray header = page;
    putIndexMark(header.data() + kNtxCounterMark, mark);
    return out.writeAt(0, header.constData(), size_t(header.size()));
  });
  if (!s.ok()) return s;
  return blocks.flush();
}

QByteArray writeNtx(const NtxFileData& data) {
  QByteArray file;
  file.reserve(qsizetype((data.recnos.size() / size_t(ntxMaxItems(data.keyLength) / 2 + 1) + 4) * kPage));
  size_t at = 0;
  const size_t keyLen = size_t(data.keyLength);
  (void)writeNtxStreamed(
      {data.expression, data.keyLength, data.decimals, data.unique}, data.recnos.size(),
      [&](uint8_t* key, uint32_t* recno) {
        std::memcpy(key, data.keys.data() + at * keyLen, keyLen);
        *recno = data.recnos[at++];
      },
      [&](uint64_t offset, const QByteArray& page) {
        if (file.size() < qsizetype(offset + kPage)) file.resize(qsizetype(offset + kPage), '\0');
        std::memcpy(file.data() + offset, page.constData(), kPage);
        return Status();
      });
  return file;
}

}  // namespace dbf
