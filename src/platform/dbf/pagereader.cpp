/*
 * Copies n bytes at off either from data_, when set, or through a few cached windows of file
 * bytes. A read inside a window is a plain copy; otherwise the least recently used window, or one
 * the read continues, is refilled from off with at least 16 KiB, or 256 KiB when reading runs on.
 * A failed file read stays in status_ and fails later file reads.
 */
#include "internal/pagereader.h"

#include <algorithm>
#include <cstring>

namespace dbf {

bool PageReader::read(uint64_t off, size_t n, uint8_t* out) {
  if (off > size_ || n > size_ - off) return false;
  if (data_) {
    std::memcpy(out, data_ + off, n);
    return true;
  }
  if (!status_.ok()) return false;
  // Reads of up to this size go through the file's mapping where it has one.
  constexpr size_t kSmall = 16 * 1024, kLarge = 256 * 1024;
  Window* w = nullptr;
  Window* reuse = &windows_[0];
  bool follows = false;
  for (Window& x : windows_) {
    if (x.len && off >= x.at && off + n <= x.at + x.len) {
      w = &x;
      break;
    }
    // Starting inside a window or at its end marks sequential reading, so that window is refilled
    // rather than the oldest.
    if (x.len && off >= x.at && off <= x.at + x.len) follows = true, reuse = &x;
    else if (!follows && x.used < reuse->used) reuse = &x;
  }
  if (!w) {
    w = reuse;
    const size_t want = std::max(n, follows ? kLarge : kSmall);
    const size_t len = size_t(std::min<uint64_t>(want, size_ - off));
    if (w->bytes.size() < len) w->bytes.resize(std::max(len, follows ? kLarge : kSmall));
    size_t got = 0;
    status_ = file_->readAt(off, w->bytes.data(), len, &got);
    w->at = off;
    w->len = status_.ok() ? got : 0;
    // A short read empties the window so no later read matches its stale bytes.
    if (w->len < n) {
      w->len = 0;
      return false;
    }
  }
  w->used = ++clock_;
  std::memcpy(out, w->bytes.data() + (off - w->at), n);
  return true;
}

}  // namespace dbf
