#include "internal/btreekeys.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <atomic>

namespace dbf {

namespace {

struct WeightTables {
  uint8_t plain[256];
  WeightTables() {
    for (int b = 0; b < 256; ++b) plain[b] = uint8_t(b);
  }
};

const WeightTables& tables() {
  static const WeightTables t;
  return t;
}

}  // namespace

const uint8_t* plainByteWeights() { return tables().plain; }
const uint8_t* collationWeights(CodePage cp) { return upperCaseBytes(cp); }
const uint8_t* cp866CollationWeights() { return upperCaseBytes(CodePage::Cp866); }

void encodeNumberKey(double value, uint8_t out[8]) {
  if (value == 0.0 || std::isnan(value)) value = 0.0;  // folds -0 and NaN onto 0
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  bits = (bits & 0x8000000000000000ULL) ? ~bits : (bits | 0x8000000000000000ULL);
  // Big-endian, in one store: a key is often compared right after it is
  // made, and a load of eight bytes waits long on eight single-byte stores.
  if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
  std::memcpy(out, &bits, 8);
}

double decodeNumberKey(const uint8_t in[8]) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | in[i];
  bits = (bits & 0x8000000000000000ULL) ? (bits & ~0x8000000000000000ULL) : ~bits;
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

double dateKeyValue(const QDate& date) { return date.isValid() ? double(date.toJulianDay()) : 0.0; }

void encodeBcdKey(double value, uint8_t out[12]) {
  std::memset(out, 0, 12);
  if (!std::isfinite(value)) value = 0.0;
  const bool negative = value < 0;
  const double mag = std::fabs(value);
  if (mag < 1e15 && std::trunc(mag) == mag) {
    // Whole numbers (record numbers, codes, counts: nearly every key) by
    // integer arithmetic; the same bytes as the general way below.
    uint64_t v = uint64_t(mag);
    char d[20];
    int n = 0;
    while (v) {
      d[n++] = char(v % 10);
      v /= 10;
    }
    const int digits = n;
    out[0] = uint8_t(52 + n);
    out[1] = uint8_t((digits << 2) | 0x01 | (negative && digits ? 0x80 : 0));
    for (int i = 0; i < digits; ++i) {
      const uint8_t digit = uint8_t(d[n - 1 - i]);
      out[2 + i / 2] |= (i % 2 == 0) ? uint8_t(digit << 4) : digit;
    }
    if (n == 0) out[0] = 52;
    return;
  }
  char buf[400];
  // Shortest fixed form that reads back as the same double: no float noise
  // such as 0.1 -> "0.1000000000000000055".
  auto res = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(value), std::chars_format::fixed);
  std::string s(buf, res.ptr);
  std::string intPart = s, frac;
  if (auto dot = s.find('.'); dot != std::string::npos) {
    intPart = s.substr(0, dot);
    frac = s.substr(dot + 1);
  }
  intPart.erase(0, intPart.find_first_not_of('0') == std::string::npos ? intPart.size()
                                                                       : intPart.find_first_not_of('0'));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  int sig = int(intPart.size());
  std::string digits = intPart;
  if (intPart.empty()) {
    size_t z = 0;
    while (z < frac.size() && frac[z] == '0') ++z;
    sig = -int(z);
    digits = frac.substr(z);
  } else {
    digits += frac;
  }
  if (digits.size() > 20) digits.resize(20);
  if (digits.empty()) sig = 0;
  out[0] = uint8_t(52 + sig);
  out[1] = uint8_t((digits.size() << 2) | 0x01 | (negative && !digits.empty() ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    const uint8_t d = uint8_t(digits[i] - '0');
    out[2 + i / 2] |= (i % 2 == 0) ? uint8_t(d << 4) : d;
  }
}

double decodeBcdKey(const uint8_t in[12]) {
  const int sig = int(in[0]) - 52;
  const int count = std::min((in[1] >> 2) & 0x1F, 20);
  if (count == 0) return 0.0;
  if (sig >= count && sig <= 15) {
    // A whole number of up to 15 digits (card numbers, codes): exact in a
    // double, so computed without going through text; two digits a byte.
    static const auto pairs = [] {
      std::array<uint8_t, 256> t{};
      for (int b = 0; b < 256; ++b) t[size_t(b)] = uint8_t(std::min(b >> 4, 9) * 10 + std::min(b & 0x0F, 9));
      return t;
    }();
    int64_t v = 0;
    const uint8_t* d = in + 2;
    for (int i = 0; i < count / 2; ++i) v = v * 100 + pairs[d[i]];
    if (count % 2) v = v * 10 + std::min(d[count / 2] >> 4, 9);
    for (int i = count; i < sig; ++i) v *= 10;
    return (in[1] & 0x80) ? -double(v) : double(v);
  }
  std::string s = (in[1] & 0x80) ? "-0." : "0.";
  for (int i = 0; i < count; ++i) {
    const uint8_t b = in[2 + i / 2];
    const int d = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
    s += char('0' + std::min(d, 9));
  }
  s += 'e' + std::to_string(sig);
  return std::strtod(s.c_str(), nullptr);
}

// ---------------------------------------------------------------------------

namespace {

// 8 bytes of an entry's key (weighted, big-endian, so that an integer
// comparison orders them), or its record number past the key; and where
// the entry lies in the range being ordered.
struct Handle {
  uint64_t digit;
  uint32_t pos;
};

struct EntrySorter {
  uint8_t* data;
  uint8_t* scratch;  // room for every entry: a range's room lies where the range does
  size_t stride;
  int keyLen;
  const uint8_t* weights;
  bool plain;
  Handle* handles;  // the whole sort's handles
  Handle* spare;    // room for as many: the room of handles h lies at spare + (h - handles)
  unsigned threads; // the groups of the first byte that tells entries apart, side by side

  // Puts h[0, n) in the order of their digits. Many handles go by a radix
  // sort over the bytes in which their digits differ, a pass a byte: the
  // leading bytes of a level are often shared by all (a series, the first
  // digits of a number) or take a few values, which a comparison sort
  // would pay for in every comparison of every level.
  void orderByDigit(Handle* h, size_t n, uint64_t varying) const {
    constexpr size_t kRadixMin = 256;
    if (n < kRadixMin) {
      std::sort(h, h + n, [](const Handle& x, const Handle& y) { return x.digit < y.digit; });
      return;
    }
    int shifts[8];
    int passes = 0;
    for (int b = 0; b < 8; ++b)
      if ((varying >> (8 * b)) & 0xFF) shifts[passes++] = 8 * b;
    uint32_t counts[8][256] = {};
    for (size_t i = 0; i < n; ++i)
      for (int p = 0; p < passes; ++p) ++counts[p][(h[i].digit >> shifts[p]) & 0xFF];
    Handle* from = h;
    Handle* to = spare + (h - handles);
    for (int p = 0; p < passes; ++p) {
      uint32_t* c = counts[p];
      uint32_t at = 0;
      for (int b = 0; b < 256; ++b) {
        const uint32_t here = c[b];
        c[b] = at;
        at += here;
      }
      const int shift = shifts[p];
      for (size_t i = 0; i < n; ++i) to[c[(from[i].digit >> shift) & 0xFF]++] = from[i];
      std::swap(from, to);
    }
    if (from != h) std::memcpy(h, from, n * sizeof(Handle));
  }

  const uint8_t* entry(size_t i) const { return data + i * stride; }
  uint64_t digit(const uint8_t* e, int depth) const {
    if (depth >= keyLen) {
      uint32_t r;
      std::memcpy(&r, e + keyLen, 4);
      return r;
    }
    const int m = std::min(8, keyLen - depth);
    uint64_t v = 0;
    if (plain && m == 8) {
      std::memcpy(&v, e + depth, 8);
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
      return v;
    }
    for (int k = 0; k < 8; ++k) v = (v << 8) | (k < m ? weights[e[depth + k]] : 0);
    return v;
  }
  // Entry a before entry b, both alike in their first `depth` key bytes.
  bool before(const uint8_t* a, const uint8_t* b, int depth) const {
    for (int i = depth; i < keyLen; ++i)
      if (a[i] != b[i] && weights[a[i]] != weights[b[i]]) return weights[a[i]] < weights[b[i]];
    uint32_t ra, rb;
    std::memcpy(&ra, a + keyLen, 4);
    std::memcpy(&rb, b + keyLen, 4);
    return ra < rb;
  }
  // Puts the n entries from `first` in the order of their handles.
  void permute(size_t first, size_t n, const Handle* h) const {
    uint8_t* room = scratch + first * stride;
    for (size_t i = 0; i < n; ++i) std::memcpy(room + i * stride, entry(first + h[i].pos), stride);
    std::memcpy(data + first * stride, room, n * stride);
  }
  // Orders the handles h[0, n) of the entries from `first` (h[i].pos: the
  // entry's place after first), all alike in their first `depth` key bytes.
  // move: the entries lie in the order of their handles, and are moved into
  // the order of each pass, so that the groups still alike lie together and
  // the passes over them stay in the cache; a range that fits in the cache
  // is ordered by its handles alone and moved once.
  // top: the groups the first split makes go to threads side by side when
  // they are many entries (each group's entries, handles and room are its
  // own, so the order is the one a single thread makes).
  void sort(size_t first, Handle* h, size_t n, int depth, bool move, bool top = false) const {
    constexpr size_t kNear = size_t(1) << 20;
    constexpr size_t kSideBySide = size_t(1) << 18;
    for (;;) {
      if (n < 2) return;
      if (move && n * stride <= kNear) {
        sort(first, h, n, depth, false);
        permute(first, n, h);
        return;
      }
      if (n <= 12) {
        for (size_t i = 1; i < n; ++i)
          for (size_t j = i; j > 0 && before(entry(first + h[j].pos), entry(first + h[j - 1].pos), depth); --j)
            std::swap(h[j], h[j - 1]);
        return;
      }
      // The bits in which the digits differ from the first one's.
      const uint64_t d0 = digit(entry(first + h[0].pos), depth);
      uint64_t varying = 0;
      for (size_t i = 0; i < n; ++i) {
        h[i].digit = digit(entry(first + h[i].pos), depth);
        varying |= h[i].digit ^ d0;
      }
      const bool last = depth >= keyLen;
      if (varying == 0) {  // all alike in these bytes: on to the next ones
        if (last) return;
        depth += 8;
        continue;
      }
      orderByDigit(h, n, varying);
      if (move) permute(first, n, h);
      if (last) return;
      struct Group {
        size_t at, n;
      };
      std::vector<Group> groups;
      for (size_t g = 0; g < n;) {
        size_t t = g + 1;
        while (t < n && h[t].digit == h[g].digit) ++t;
        if (move)
          for (size_t k = g; k < t; ++k) h[k].pos = uint32_t(k - g);
        if (top && threads > 1 && n >= kSideBySide)
          groups.push_back({g, t - g});
        else
          sort(move ? first + g : first, h + g, t - g, depth + 8, move);
        g = t;
      }
      if (groups.empty()) return;
      // The largest first, each thread taking the next group left.
      std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.n > b.n; });
      std::atomic<size_t> next{0};
      auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < groups.size();) {
          const Group& g = groups[i];
          sort(move ? first + g.at : first, h + g.at, g.n, depth + 8, move);
        }
      };
      std::vector<std::thread> helpers;
      for (unsigned i = 1; i < std::min<size_t>(threads, groups.size()); ++i) helpers.emplace_back(work);
      work();
      for (std::thread& t : helpers) t.join();
      return;
    }
  }
};

}  // namespace

void sortEntryBytes(uint8_t* data, size_t n, size_t stride, int keyLen, const uint8_t* weights, uint8_t* scratch) {
  if (n < 2) return;
  std::vector<Handle> h(n);
  for (size_t i = 0; i < n; ++i) h[i].pos = uint32_t(i);
  const std::unique_ptr<Handle[]> spare(new Handle[n]);  // written before it is read
  // A bulk build of millions of keys sorts on a few cores.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  const EntrySorter sorter{data,    scratch, stride,      keyLen, weights, weights == plainByteWeights(),
                           h.data(), spare.get(), threads};
  sorter.sort(0, h.data(), n, 0, true, true);
}

SortedKeys::SortedKeys(int keyLength, const uint8_t* weights, size_t chunkEntries)
    : keyLen_(keyLength),
      stride_(keyLength + 4),
      weights_(weights ? weights : plainByteWeights()),
      plain_(weights_ == plainByteWeights()),
      chunkEntries_(chunkEntries ? std::max<size_t>(chunkEntries, 2)
                                 : std::max<size_t>(64, 32768 / size_t(keyLength + 4))) {}

int SortedKeys::compareEntry(const uint8_t* a, const uint8_t* b) const {
  if (int c = compare(a, b, keyLen_)) return c;
  uint32_t ra, rb;
  std::memcpy(&ra, a + keyLen_, 4);
  std::memcpy(&rb, b + keyLen_, 4);
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

void SortedKeys::sortEntries(EntryBytes& data) const {
  const size_t n = data.size() / size_t(stride_);
  if (n < 2) return;
  // Entries read from an index file come in order already: one pass that
  // finds them so saves the sort.
  {
    bool ordered = true;
    const size_t stride = size_t(stride_);
    for (size_t i = 1; i < n && ordered; ++i) {
      const uint8_t* a = data.data() + (i - 1) * stride;
      const uint8_t* b = a + stride;
      const int c = compare(a, b, keyLen_);
      if (c > 0) {
        ordered = false;
      } else if (c == 0) {
        uint32_t ra, rb;
        std::memcpy(&ra, a + keyLen_, 4);
        std::memcpy(&rb, b + keyLen_, 4);
        ordered = ra < rb;
      }
    }
    if (ordered) return;
  }
  EntryBytes scratch(data.size());
  sortEntryBytes(data.data(), n, size_t(stride_), keyLen_, weights_, scratch.data());
}

namespace {

// The first of n entries `stride` bytes apart from data that is not
// `below` (n when all are). The probes move the start without a jump on
// their outcome, so a search pays no mispredicted branch at each step;
// with fetch, the two places the next probe may go are fetched while this
// one compares (a stretch not yet in the cache waits on memory about every
// other step, not at each).
template <class Below>
size_t firstNotBelow(const uint8_t* data, size_t n, size_t stride, Below& below, bool fetch) {
  if (n == 0) return 0;
  size_t base = 0;
  while (n > 1) {
    const size_t half = n / 2;
    if (fetch) {
      __builtin_prefetch(data + (base + (n - half) / 2) * stride);
      __builtin_prefetch(data + (base + half + (n - half) / 2) * stride);
    }
    base += size_t(below(data + (base + half) * stride)) * half;
    n -= half;
  }
  return base + size_t(below(data + base * stride));
}

}  // namespace

template <class Below>
SortedKeys::Place SortedKeys::partitionPoint(Below below) const {
  const size_t stride = size_t(stride_);
  // The chunk: the first whose last entry is not below.
  const size_t lo = firstNotBelow(fences_.data(), chunks_.size(), stride, below, false);
  if (lo == chunks_.size()) {
    if (chunks_.empty()) return {0, 0};
    return {chunks_.size() - 1, chunks_.back().size() / stride};
  }
  hint_ = lo;  // the entry found is usually read next
  const uint8_t* data = chunks_[lo].data();
  const size_t len = chunks_[lo].size() / stride;
  if (const Sample* s = sampleOf(lo)) {
    // Each level narrows the search to kSampleStep entries of the next,
    // the lines of which are fetched at once: the first sampled entry not
    // below bounds the answer, which lies after the sampled one before it,
    // up to that one.
    auto narrow = [&](const uint8_t* level, size_t n, size_t from, size_t count) -> std::pair<size_t, size_t> {
      const uint8_t* at = level + from * stride;
      for (size_t off = 0; off < count * stride; off += 64) __builtin_prefetch(at + off);
      const size_t found = from + firstNotBelow(at, count, stride, below, false);
      if (found == 0) return {0, 0};
      const size_t start = (found - 1) * kSampleStep + 1;
      return {start, std::min(n, found * kSampleStep) - start};
    };
    const size_t sampled = s->entries.size() / stride;
    const auto [sFrom, sCount] = narrow(s->top.data(), sampled, 0, s->top.size() / stride);
    if (sFrom == 0) return {lo, 0};
    const auto [from, count] = narrow(s->entries.data(), len, sFrom, sCount);
    const uint8_t* stretch = data + from * stride;
    for (size_t off = 0; off < count * stride; off += 64) __builtin_prefetch(stretch + off);
    return {lo, from + firstNotBelow(stretch, count, stride, below, false)};
  }
  // A chunk searched whole: its probes land in memory not yet in the cache.
  return {lo, firstNotBelow(data, len, stride, below, true)};
}

const SortedKeys::Sample* SortedKeys::sampleOf(size_t c) const {
  // A chunk being written to (keys appended one by one, each looked up)
  // is searched whole; one read again and again gets its sample.
  constexpr uint32_t kSearchesBeforeSample = 4;
  if (samples_.size() != chunks_.size()) return nullptr;
  Sample& s = samples_[c];
  if (!s.entries.empty()) return &s;
  const size_t stride = size_t(stride_);
  const size_t n = chunks_[c].size() / stride;
  if (n < 4 * kSampleStep || ++s.searches < kSearchesBeforeSample) return nullptr;
  s.entries.resize((n + kSampleStep - 1) / kSampleStep * stride);
  const uint8_t* data = chunks_[c].data();
  for (size_t i = 0, j = 0; i < n; i += kSampleStep, ++j)
    std::memcpy(s.entries.data() + j * stride, data + i * stride, stride);
  const size_t sampled = s.entries.size() / stride;
  s.top.resize((sampled + kSampleStep - 1) / kSampleStep * stride);
  for (size_t i = 0, j = 0; i < sampled; i += kSampleStep, ++j)
    std::memcpy(s.top.data() + j * stride, s.entries.data() + i * stride, stride);
  return &s;
}

size_t SortedKeys::positionOf(Place p) const { return chunks_.empty() ? 0 : starts_[p.chunk] + p.offset; }

const uint8_t* SortedKeys::entryAt(size_t i) const {
  // Walks go position by position: try the chunk of the last lookup and
  // its neighbours before searching.
  size_t c = hint_;
  if (c >= chunks_.size() || i < starts_[c] || i >= starts_[c + 1]) {
    if (c + 1 < chunks_.size() && i >= starts_[c + 1] && i < starts_[c + 2])
      ++c;
    else if (c > 0 && c <= chunks_.size() && i < starts_[c] && i >= starts_[c - 1])
      --c;
    else if (const size_t full = i / chunkEntries_; full < chunks_.size() && i >= starts_[full] &&
                                                      i < starts_[full + 1])
      c = full;  // every chunk before it full, as a set read or cut anew has them
    else
      c = size_t(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
    hint_ = c;
  }
  return chunks_[c].data() + (i - starts_[c]) * size_t(stride_);
}

void SortedKeys::setFence(size_t chunk) const {
  const size_t stride = size_t(stride_);
  const EntryBytes& ch = chunks_[chunk];
  std::memcpy(fences_.data() + chunk * stride, ch.data() + ch.size() - stride, stride);
  if (chunk < samples_.size()) samples_[chunk] = Sample{};
}

void SortedKeys::countFrom(size_t chunk) const {
  starts_.resize(chunks_.size() + 1);
  if (chunk == 0) starts_[0] = 0;
  for (size_t c = std::max<size_t>(chunk, 1); c <= chunks_.size(); ++c)
    starts_[c] = starts_[c - 1] + chunks_[c - 1].size() / size_t(stride_);
}

void SortedKeys::insertSorted(const uint8_t* e) const {
  const size_t stride = size_t(stride_);
  if (chunks_.empty()) {
    chunks_.emplace_back(e, e + stride);
    fences_.assign(e, e + stride);
    resetSamples();
    countFrom(0);
    return;
  }
  Place p = partitionPoint([&](const uint8_t* x) { return compareEntry(x, e) <= 0; });
  EntryBytes* ch = &chunks_[p.chunk];
  const size_t n = ch->size() / stride;
  if (n >= chunkEntries_) {
    if (p.chunk + 1 == chunks_.size() && p.offset == n) {
      // Keys arriving in order (record numbers, dates of new cards) start
      // a new chunk and leave the full one full.
      EntryBytes fresh;
      fresh.reserve(chunkEntries_ * stride);
      fresh.insert(fresh.end(), e, e + stride);
      chunks_.push_back(std::move(fresh));
      fences_.insert(fences_.end(), e, e + stride);
      samples_.emplace_back();
      countFrom(p.chunk + 1);
      return;
    }
    // Split in halves; the entry goes to the half that holds its place.
    const size_t split = p.chunk;
    const size_t half = n / 2;
    EntryBytes right;
    right.reserve(chunkEntries_ * stride);
    right.insert(right.end(), ch->begin() + std::ptrdiff_t(half * stride), ch->end());
    ch->resize(half * stride);
    chunks_.insert(chunks_.begin() + std::ptrdiff_t(p.chunk) + 1, std::move(right));
    fences_.insert(fences_.begin() + std::ptrdiff_t((p.chunk + 1) * stride), stride, 0);
    samples_.insert(samples_.begin() + std::ptrdiff_t(p.chunk) + 1, Sample{});
    setFence(p.chunk);
    setFence(p.chunk + 1);
    if (p.offset > half) {
      ++p.chunk;
      p.offset -= half;
    }
    ch = &chunks_[p.chunk];
    ch->insert(ch->begin() + std::ptrdiff_t(p.offset * stride), e, e + stride);
    setFence(p.chunk);
    countFrom(split + 1);
    return;
  }
  ch->insert(ch->begin() + std::ptrdiff_t(p.offset * stride), e, e + stride);
  setFence(p.chunk);
  for (size_t c = p.chunk + 1; c < starts_.size(); ++c) ++starts_[c];
}

void SortedKeys::setFlat(EntryBytes flat) const {
  const size_t stride = size_t(stride_);
  const size_t bytes = chunkEntries_ * stride;
  chunks_.clear();
  hint_ = 0;
  if (flat.size() <= bytes) {
    if (!flat.empty()) chunks_.push_back(std::move(flat));
  } else {
    for (size_t at = 0; at < flat.size(); at += bytes)
      chunks_.emplace_back(flat.begin() + std::ptrdiff_t(at),
                           flat.begin() + std::ptrdiff_t(std::min(flat.size(), at + bytes)));
  }
  fences_.resize(chunks_.size() * stride);
  resetSamples();
  for (size_t c = 0; c < chunks_.size(); ++c) setFence(c);
  countFrom(0);
}

void SortedKeys::settle() const {
  if (pending_.empty()) return;
  sortEntries(pending_);
  const size_t stride = size_t(stride_);
  const size_t added = pending_.size() / stride;
  if (!chunks_.empty() && (added <= 16 || added <= starts_.back() / 64)) {
    // A few new entries (a record posted at a time, or the records posted
    // since the set was last read): each goes to its place by binary
    // search and a move within one chunk; a merge would compare and copy
    // every entry of the set.
    for (size_t at = 0; at < pending_.size(); at += stride) insertSorted(pending_.data() + at);
    pending_.clear();
    return;
  }
  if (chunks_.empty()) {
    EntryBytes p;
    p.swap(pending_);
    setFlat(std::move(p));
    return;
  }
  // Merge the chunks and the new entries into one run, then cut it anew.
  EntryBytes merged(starts_.back() * stride + pending_.size());
  uint8_t* o = merged.data();
  const uint8_t *b = pending_.data(), *be = b + pending_.size();
  for (const EntryBytes& ch : chunks_) {
    for (const uint8_t *a = ch.data(), *ae = a + ch.size(); a < ae; o += stride) {
      if (b < be && compareEntry(b, a) < 0) {
        std::memcpy(o, b, stride);
        b += stride;
      } else {
        std::memcpy(o, a, stride);
        a += stride;
      }
    }
  }
  std::memcpy(o, b, size_t(be - b));
  pending_.clear();
  setFlat(std::move(merged));
}

size_t SortedKeys::size() const { return starts_.back() + pending_.size() / size_t(stride_); }

size_t SortedKeys::chunkCount() const {
  settle();
  return chunks_.size();
}

const uint8_t* SortedKeys::keyAt(size_t i) const {
  settle();
  return entryAt(i);
}

uint32_t SortedKeys::recnoAt(size_t i) const {
  settle();
  uint32_t r;
  std::memcpy(&r, entryAt(i) + keyLen_, 4);
  return r;
}

void SortedKeys::insert(const uint8_t* key, uint32_t recno) {
  const size_t at = pending_.size();
  pending_.resize(at + size_t(stride_));
  std::memcpy(pending_.data() + at, key, size_t(keyLen_));
  std::memcpy(pending_.data() + at + keyLen_, &recno, 4);
  ++generation_;
}

std::optional<SortedKeys::Place> SortedKeys::placeOf(const uint8_t* key, uint32_t recno) const {
  settle();
  uint8_t small[64];
  std::vector<uint8_t> big;
  uint8_t* probe = small;
  if (size_t(stride_) > sizeof small) {
    big.resize(size_t(stride_));
    probe = big.data();
  }
  std::memcpy(probe, key, size_t(keyLen_));
  std::memcpy(probe + keyLen_, &recno, 4);
  const Place p = partitionPoint([&](const uint8_t* x) { return compareEntry(x, probe) < 0; });
  if (chunks_.empty() || p.offset * size_t(stride_) >= chunks_[p.chunk].size()) return std::nullopt;
  if (compareEntry(chunks_[p.chunk].data() + p.offset * size_t(stride_), probe) != 0) return std::nullopt;
  return p;
}

size_t SortedKeys::find(const uint8_t* key, uint32_t recno) const {
  const auto p = placeOf(key, recno);
  return p ? positionOf(*p) : size();
}

bool SortedKeys::erase(const uint8_t* key, uint32_t recno) {
  const auto p = placeOf(key, recno);
  if (!p) return false;
  EntryBytes& ch = chunks_[p->chunk];
  const size_t off = p->offset * size_t(stride_);
  ch.erase(ch.begin() + std::ptrdiff_t(off), ch.begin() + std::ptrdiff_t(off + size_t(stride_)));
  if (ch.empty()) {
    chunks_.erase(chunks_.begin() + std::ptrdiff_t(p->chunk));
    const auto at = fences_.begin() + std::ptrdiff_t(p->chunk * size_t(stride_));
    fences_.erase(at, at + stride_);
    samples_.erase(samples_.begin() + std::ptrdiff_t(p->chunk));
    countFrom(p->chunk);
  } else {
    setFence(p->chunk);
    for (size_t k = p->chunk + 1; k < starts_.size(); ++k) --starts_[k];
  }
  ++generation_;
  return true;
}

void SortedKeys::clear() {
  chunks_.clear();
  fences_.clear();
  samples_.clear();
  starts_.assign(1, 0);
  hint_ = 0;
  pending_.clear();
  ++generation_;
}

void SortedKeys::assign(std::vector<uint8_t> keys, std::vector<uint32_t> recnos) {
  const size_t n = recnos.size();
  const size_t len = size_t(keyLen_);
  // Entries read from an index file come in order: cut them straight into
  // chunks, without a whole copy of the set in between (an open of a large
  // index would pay its memory twice).
  bool ordered = true;
  for (size_t i = 1; i < n && ordered; ++i) {
    const int c = compare(keys.data() + (i - 1) * len, keys.data() + i * len, keyLen_);
    ordered = c < 0 || (c == 0 && recnos[i - 1] < recnos[i]);
  }
  if (ordered) {
    const size_t stride = size_t(stride_);
    pending_.clear();
    chunks_.clear();
    hint_ = 0;
    for (size_t at = 0; at < n; at += chunkEntries_) {
      const size_t m = std::min(chunkEntries_, n - at);
      EntryBytes ch(m * stride);
      for (size_t i = 0; i < m; ++i) {
        std::memcpy(ch.data() + i * stride, keys.data() + (at + i) * len, len);
        std::memcpy(ch.data() + i * stride + len, &recnos[at + i], 4);
      }
      chunks_.push_back(std::move(ch));
    }
    fences_.resize(chunks_.size() * stride);
    resetSamples();
    for (size_t c = 0; c < chunks_.size(); ++c) setFence(c);
    countFrom(0);
    ++generation_;
    return;
  }
  EntryBytes data(n * size_t(stride_));
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(data.data() + i * size_t(stride_), keys.data() + i * size_t(keyLen_), size_t(keyLen_));
    std::memcpy(data.data() + i * size_t(stride_) + keyLen_, &recnos[i], 4);
  }
  keys = {};
  recnos = {};
  sortEntries(data);
  pending_.clear();
  setFlat(std::move(data));
  ++generation_;
}

void SortedKeys::assignEntries(EntryBytes entries) {
  sortEntries(entries);
  pending_.clear();
  setFlat(std::move(entries));
  ++generation_;
}

void SortedKeys::beginLoad() {
  clear();
  loadAt_ = nullptr;
  loadFill_ = loadRoom_ = 0;
}

void SortedKeys::newLoadChunk() {
  const size_t stride = size_t(stride_);
  // Each chunk gets its full size once (the bytes are written right after,
  // while they are still in the cache); the last is cut to its entries.
  chunks_.emplace_back(chunkEntries_ * stride);
  loadAt_ = chunks_.back().data();
  loadFill_ = 0;
  loadRoom_ = chunkEntries_;
}

void SortedKeys::endLoad() {
  if (!chunks_.empty()) {
    chunks_.back().resize(loadFill_ * size_t(stride_));
    if (chunks_.back().empty()) chunks_.pop_back();
  }
  loadAt_ = nullptr;
  loadFill_ = loadRoom_ = 0;
  fences_.resize(chunks_.size() * size_t(stride_));
  resetSamples();
  for (size_t c = 0; c < chunks_.size(); ++c) setFence(c);
  countFrom(0);
  ++generation_;
}

void SortedKeys::sortLoaded() {
  EntryBytes data;
  data.reserve(starts_.back() * size_t(stride_));
  for (const EntryBytes& ch : chunks_) data.insert(data.end(), ch.begin(), ch.end());
  chunks_.clear();
  sortEntries(data);
  setFlat(std::move(data));
  ++generation_;
}

namespace {

uint64_t bigEndianWord(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// A key sought in a set in plain byte order, its words taken as numbers
// once: each probe of the search compares a word or two of the entry it
// meets with them, and a key of one word (numbers and dates, or any key
// of at most eight bytes in a set whose keys have eight or more) decides
// without a jump on the outcome.
struct PlainProbe {
  static constexpr int kMaxWords = 32;
  uint64_t words[kMaxWords];
  uint64_t mask = ~uint64_t(0);  // of the one word, for a key shorter than it
  int whole = 0;                 // words of eight bytes
  int tail = 0;                  // bytes after them
  const uint8_t* tailBytes = nullptr;
  bool oneWord = false;
  // False when this key cannot be sought so (longer than the words hold).
  bool take(const uint8_t* key, int len, int keyLen) {
    if (len <= 8 && keyLen >= 8) {
      // Eight bytes of every entry are its key's: read them whole, the
      // bytes past len masked off.
      uint8_t padded[8] = {};
      std::memcpy(padded, key, size_t(len));
      mask = len == 0 ? 0 : ~uint64_t(0) << (64 - 8 * len);
      words[0] = bigEndianWord(padded) & mask;
      oneWord = true;
      return true;
    }
    whole = len / 8;
    if (whole > kMaxWords) return false;
    tail = len % 8;
    for (int i = 0; i < whole; ++i) words[i] = bigEndianWord(key + 8 * i);
    tailBytes = key + 8 * whole;
    return true;
  }
  // The entry's key against the probe's (the sign tells).
  int compare(const uint8_t* x) const {
    for (int i = 0; i < whole; ++i) {
      const uint64_t a = bigEndianWord(x + 8 * i);
      if (a != words[i]) return a < words[i] ? -1 : 1;
    }
    const uint8_t* t = x + 8 * whole;
    for (int i = 0; i < tail; ++i)
      if (t[i] != tailBytes[i]) return int(t[i]) - int(tailBytes[i]);
    return 0;
  }
};

}  // namespace

template <bool OrEqual>
SortedKeys::Place SortedKeys::placeOfKey(const uint8_t* key, int len) const {
  settle();
  len = std::min(len, keyLen_);
  if (plain_) {
    PlainProbe probe;
    if (probe.take(key, len, keyLen_)) {
      if (probe.oneWord) {
        const uint64_t want = probe.words[0], mask = probe.mask;
        if constexpr (OrEqual)
          return partitionPoint([want, mask](const uint8_t* x) { return (bigEndianWord(x) & mask) <= want; });
        else
          return partitionPoint([want, mask](const uint8_t* x) { return (bigEndianWord(x) & mask) < want; });
      }
      if constexpr (OrEqual)
        return partitionPoint([&probe](const uint8_t* x) { return probe.compare(x) <= 0; });
      else
        return partitionPoint([&probe](const uint8_t* x) { return probe.compare(x) < 0; });
    }
  }
  if constexpr (OrEqual)
    return partitionPoint([&](const uint8_t* x) { return compare(x, key, len) <= 0; });
  else
    return partitionPoint([&](const uint8_t* x) { return compare(x, key, len) < 0; });
}

size_t SortedKeys::lowerBound(const uint8_t* key, int len) const { return positionOf(placeOfKey<false>(key, len)); }

size_t SortedKeys::lowerBound(const uint8_t* key, int len, const uint8_t** entry) const {
  const Place p = placeOfKey<false>(key, len);
  *entry = chunks_.empty() || p.offset * size_t(stride_) >= chunks_[p.chunk].size()
               ? nullptr
               : chunks_[p.chunk].data() + p.offset * size_t(stride_);
  return positionOf(p);
}

size_t SortedKeys::upperBound(const uint8_t* key, int len) const { return positionOf(placeOfKey<true>(key, len)); }

}  // namespace dbf
