// The one door through which the table layer touches files on disk.
//
// Tables, memo files and the structure tools read and write through File, so
// a test can hand the layer a file that fails or comes up short at a chosen
// moment (setFileOpenerForTesting). Errors come back as Status values that
// name the file; nothing here throws.
//
// Locks are byte-range locks of the open file description (Linux OFD locks):
// they belong to this File object, so two File objects on one path conflict
// with each other exactly as two processes do, and closing one File never
// drops the locks of another.
#pragma once

#include "status.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace dbf {

enum class FileMode { ReadOnly, ReadWrite, Create /* read-write, created or emptied */ };
enum class LockKind { Shared, Exclusive };

class File {
 public:
  virtual ~File() = default;
  virtual const QString& path() const = 0;
  // Reads up to n bytes at off; *got tells how many arrived (short at the end of file).
  virtual Status readAt(uint64_t off, void* buf, size_t n, size_t* got) = 0;
  virtual Status writeAt(uint64_t off, const void* buf, size_t n) = 0;
  virtual Result<uint64_t> size() = 0;
  virtual Status truncate(uint64_t length) = 0;
  virtual Status sync() = 0;  // fdatasync
  // Byte-range lock; wait=false fails at once with Locked when another holder conflicts.
  virtual Status lock(uint64_t off, uint64_t len, LockKind kind, bool wait) = 0;
  virtual void unlock(uint64_t off, uint64_t len) = 0;

  // Reads exactly n bytes or fails with Corruption ("file ends early").
  Status readExact(uint64_t off, void* buf, size_t n);
};

using FileOpener = std::function<Result<std::unique_ptr<File>>(const QString& path, FileMode mode)>;

Result<std::unique_ptr<File>> openFile(const QString& path, FileMode mode);
// Replaces the opener for the rest of the process (tests); an empty function restores the real one.
void setFileOpenerForTesting(FileOpener opener);
// The real POSIX file, for openers that wrap it.
Result<std::unique_ptr<File>> openPosixFile(const QString& path, FileMode mode);

// fsync of a folder, so a rename into it survives a power cut.
void syncFolderOf(const QString& path);

}  // namespace dbf
