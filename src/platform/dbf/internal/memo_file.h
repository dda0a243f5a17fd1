// The memo file (.dbt) of a table with M fields.
//
// dBASE III memo: 512-byte blocks, block 0 holds the next free block number
// (bytes 0..3); a memo is its text ended by 0x1A 0x1A. dBASE IV memo: the
// block size is in bytes 20..21 of block 0, and a memo block starts with
// FF FF 08 00 and the length of memo plus this 8-byte prefix; the text is
// followed by 0x1F, which the length does not count. Both are read;
// new memos are written in the style of the table's version byte. Writes only
// ever add blocks at the end, under a lock of the memo file, so a memo that
// another process reads is never rewritten under it.
#pragma once

#include "platform/dbf/file.h"
#include "platform/dbf/status.h"

#include <QByteArray>

#include <memory>

namespace dbf {

class MemoFile {
 public:
  static Result<std::unique_ptr<MemoFile>> open(const QString& path, bool readOnly);
  // Writes an empty memo file (block 0 only).
  static Status create(const QString& path, bool dbase4);

  // Memo bytes of a block (0: empty). A block beyond the end is Corruption.
  Result<QByteArray> read(uint32_t block);
  // Stores bytes in new blocks; returns the first block number.
  Result<uint32_t> append(const QByteArray& bytes, bool dbase4);
  Status sync() { return file_->sync(); }

 private:
  MemoFile(std::unique_ptr<File> f, uint32_t blockSize) : file_(std::move(f)), blockSize_(blockSize) {}
  std::unique_ptr<File> file_;
  uint32_t blockSize_;
};

}  // namespace dbf
