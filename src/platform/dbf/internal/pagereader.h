// The pages of an index file for a walk of its trees, from the bytes in
// memory or read from the file through a few small windows used again and
// again: an open reads a large index without a buffer of its whole size
// (fresh memory costs a fault a page, more than the copy). A window that
// the walk goes on reading past is followed by a larger one; a jump reads
// a small one, so a tree whose pages lie scattered is not read many times over.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dbf/file.h"
#include "platform/dbf/status.h"

namespace dbf {

class PageReader {
 public:
  PageReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  PageReader(File& file, uint64_t size) : file_(&file), size_(size) {}

  uint64_t size() const { return size_; }
  // Copies the n bytes at off to out; false when they lie beyond the end
  // (the file may have become shorter since its size was taken) or a read
  // failed (status() says so).
  bool read(uint64_t off, size_t n, uint8_t* out);
  const Status& status() const { return status_; }

 private:
  struct Window {
    uint64_t at = 0;
    size_t len = 0;
    uint64_t used = 0;  // when last read from, for the choice of one to reuse
    std::vector<uint8_t> bytes;
  };
  const uint8_t* data_ = nullptr;
  File* file_ = nullptr;
  uint64_t size_ = 0;
  Status status_;
  Window windows_[4];
  uint64_t clock_ = 0;
};

}  // namespace dbf
