// The one door through which the table layer touches files on disk.
//
// Tables, memo files, index files and the structure tools read and write
// through File, so a test can hand the layer a file that fails or comes up
// short at a chosen moment (setFileOpenerForTesting). Errors come back as
// Status values that name the file; nothing here throws.
//
// Locks are byte-range locks of the open file description (Linux OFD locks):
// they belong to this File object, so two File objects on one path conflict
// with each other exactly as two processes do, and closing one File never
// drops the locks of another.
//
// Files are made with the permissions the umask leaves of 0666, as the
// tables always were, so in a folder shared by a group every member can
// write what another made. A new file is never made through a symbolic link
// nor over an existing name (FileMode::Create); a whole file is written
// under a name of its own beside its target and renamed over it
// (Replacement), so a link planted at a temporary name never leads a write
// elsewhere and a reader never meets a half-written file.
#pragma once

#include "status.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace dbf {

// Create: read-write, a new file made here; fails when anything has the
// name already, a symbolic link included.
enum class FileMode { ReadOnly, ReadWrite, Create };

// What tells us another process rewrote a file: size, change time and the
// file's identity (a rename over a path gives the path a new inode).
struct FileStamp {
  qint64 size = -1, mtimeNs = 0;
  quint64 inode = 0, device = 0;
  // The file the path names now (an empty stamp when there is none).
  static FileStamp ofPath(const QString& path);
  // The same for a path already in the file system's encoding (a caller
  // that asks often keeps it so).
  static FileStamp ofNativePath(const char* nativePath);
  bool sameFile(const FileStamp& o) const { return size >= 0 && inode == o.inode && device == o.device; }
  // Last written more than a few seconds ago: a later write gives the file
  // another time, so what was read of it while the stamp holds still holds.
  bool settled() const;
  bool operator==(const FileStamp&) const = default;
};
enum class LockKind { Shared, Exclusive };

class File {
 public:
  virtual ~File() = default;
  virtual const QString& path() const = 0;
  // Reads up to n bytes at off; *got tells how many arrived (short at the end of file).
  virtual Status readAt(uint64_t off, void* buf, size_t n, size_t* got) = 0;
  // A hint that these bytes are read next: a file that can starts fetching
  // them into the cache while the caller does something else (takes a lock).
  virtual void willRead(uint64_t off, size_t n) {
    (void)off;
    (void)n;
  }
  virtual Status writeAt(uint64_t off, const void* buf, size_t n) = 0;
  // A hint that the bytes written at [off, off + n) stay as they are: a file
  // that can starts putting them on the disk now, so that a later sync of a
  // large file written whole waits only for its last part.
  virtual void startWriteback(uint64_t off, size_t n) {
    (void)off;
    (void)n;
  }
  // Small rewrites inside the file may go into the page cache through a
  // shared mapping instead of a system call each. Such a write need not move
  // the file's modification time, so only a file whose changes its readers
  // learn from its content asks for it (an index and its write counter),
  // never a table.
  virtual void writeInPlace() {}
  // One small rewrite inside the file (a table's record count, after the
  // record it counts) into the page cache through the file's mapping when
  // it has one, without a system call; otherwise, and on a file that
  // cannot, writeAt. As durable as writeAt: the bytes are in the page every
  // process reads the moment this returns, and sync() writes them out. It
  // need not move the modification time: only for a caller whose own
  // writeAt just before has moved it.
  virtual Status writeInPlaceAt(uint64_t off, const void* buf, size_t n) { return writeAt(off, buf, n); }
  virtual Result<uint64_t> size() = 0;
  virtual Status truncate(uint64_t length) = 0;
  virtual Status sync() = 0;  // fdatasync
  // Byte-range lock; wait=false fails at once with Locked when another holder conflicts.
  virtual Status lock(uint64_t off, uint64_t len, LockKind kind, bool wait) = 0;
  virtual void unlock(uint64_t off, uint64_t len) = 0;
  // The n bytes at off copied to buf at once where the file can do so
  // without a system call or a wait: they lie in its mapping and, when
  // lockLen is not 0, the shared lock of [lockOff, lockOff + lockLen) is
  // one it holds this moment (the span of keepSharedLocks). False when it
  // cannot: the caller reads them the usual way (readAt, readShared).
  virtual bool copyHeld(uint64_t lockOff, uint64_t lockLen, uint64_t off, void* buf, size_t n) {
    (void)lockOff;
    (void)lockLen;
    (void)off;
    (void)buf;
    (void)n;
    return false;
  }
  // Reads up to n bytes at off under a shared lock of [lockOff, lockOff +
  // lockLen), waiting for it; the lock is gone when the call returns (or
  // is one this file keeps for a moment, see keepSharedLocks).
  virtual Status readShared(uint64_t lockOff, uint64_t lockLen, uint64_t off, void* buf, size_t n, size_t* got);
  // Reads that come close one after another, each under a shared lock
  // inside [spanOff, spanOff + spanLen), may share one shared lock of the
  // whole span, which the file lets go of within a few milliseconds of
  // taking it whatever its user does then. A writer that finds the span
  // held says so with a shared lock of waitByte while it waits; no span is
  // taken while one does, so readers never starve a writer. Every write
  // lock inside the span on this file lets go of the span first.
  virtual void keepSharedLocks(uint64_t spanOff, uint64_t spanLen, uint64_t waitByte) {
    (void)spanOff;
    (void)spanLen;
    (void)waitByte;
  }
  // The stamp of the open file (not of whatever its path names now).
  virtual Result<FileStamp> stamp() = 0;
  // Messages name newPath from now on (a Replacement's new file names the
  // file it replaces).
  virtual void renamed(const QString& newPath) = 0;

  // Hands look the n bytes at off (fewer at the end of the file: look's
  // count says how many), where they lie when the file can show them so
  // (a reader that wants a few bytes of a large range then touches those
  // alone), else in a buffer of ours. look may be called a second time
  // with the bytes read again (the first showing ended in a fault), so it
  // only copies what it is shown and allocates nothing.
  using Look = std::function<void(const char* bytes, size_t n)>;
  virtual Status viewAt(uint64_t off, size_t n, const Look& look);
  // Whether viewAt shows a range of more than a megabyte where it lies (a
  // mapping made for the look) rather than in a buffer of its whole size.
  virtual bool viewsInPlace() { return false; }
  // The same under a shared lock of [lockOff, lockOff + lockLen), as
  // readShared takes it.
  virtual Status viewShared(uint64_t lockOff, uint64_t lockLen, uint64_t off, size_t n, const Look& look);

  // width bytes every stride bytes from off on: out[i * width ...] are the
  // bytes at off + i * stride, for count places; *got tells how many the
  // file held whole. No lock is asked for: a caller that cannot take a
  // byte half written reads it again under one. A file that can looks at
  // the bytes where they lie instead of copying the whole range.
  virtual Status readEvery(uint64_t off, size_t stride, size_t width, size_t count, uint8_t* out, size_t* got);

  // Reads exactly n bytes or fails with Corruption ("file ends early").
  Status readExact(uint64_t off, void* buf, size_t n);
};

// A File that hands every call to another; a test's failing file overrides
// the calls it fails. Its shared reads lock, read and unlock through its own
// calls, so a read it fails fails there too (no lock is kept between reads).
class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}
  const QString& path() const override { return inner_->path(); }
  Status readAt(uint64_t off, void* buf, size_t n, size_t* got) override { return inner_->readAt(off, buf, n, got); }
  void willRead(uint64_t off, size_t n) override { inner_->willRead(off, n); }
  Status writeAt(uint64_t off, const void* buf, size_t n) override { return inner_->writeAt(off, buf, n); }
  void writeInPlace() override { inner_->writeInPlace(); }
  // writeInPlaceAt is not handed on: it comes to this file's writeAt, so a
  // test's failing write fails it too.
  Result<uint64_t> size() override { return inner_->size(); }
  Status truncate(uint64_t length) override { return inner_->truncate(length); }
  Status sync() override { return inner_->sync(); }
  Status lock(uint64_t off, uint64_t len, LockKind kind, bool wait) override { return inner_->lock(off, len, kind, wait); }
  void unlock(uint64_t off, uint64_t len) override { inner_->unlock(off, len); }
  Result<FileStamp> stamp() override { return inner_->stamp(); }
  void renamed(const QString& newPath) override { inner_->renamed(newPath); }

 private:
  std::unique_ptr<File> inner_;
};

// Runs work on this thread so that a fault on a page of a file that a
// look was shown in place (the file cut short under us) stops it: false
// then. For threads that read what another thread's look was shown.
bool runStoppingAtFaults(const std::function<void()>& work);

using FileOpener = std::function<Result<std::unique_ptr<File>>(const QString& path, FileMode mode)>;

Result<std::unique_ptr<File>> openFile(const QString& path, FileMode mode);
// Replaces the opener for the rest of the process (tests); an empty function restores the real one.
void setFileOpenerForTesting(FileOpener opener);
// The real POSIX file, for openers that wrap it.
Result<std::unique_ptr<File>> openPosixFile(const QString& path, FileMode mode);

// A whole new file for path, written beside it and renamed over it: the
// one way this layer replaces a file (tables written anew, packs, structure
// changes, memo files, index files).
//
//   auto r = Replacement::begin(path, "pack");
//   ... write through r->file() ...
//   Status s = r->commit();         // or let r go: the temporary is removed
//
// begin() makes the temporary "<path>.<what>-<pid>.tmp" (another number
// after the pid when that name is taken: nothing that has the name is
// opened, followed or removed). commit() syncs the file, checks that the
// temporary's name still leads to the file written (a link put in its
// place is refused, never renamed over the target), renames it over path
// and syncs the folder, so the new file survives a power cut once commit()
// returns. Until then the old file stays whole. On failure the temporary
// is removed and path is as it was.
class Replacement {
 public:
  static Result<Replacement> begin(const QString& path, const char* what);
  Replacement(Replacement&&) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  ~Replacement();

  File& file() { return *file_; }
  const QString& tempPath() const { return temp_; }
  Status commit();
  // After commit: the new file, still open (now at path), for a caller
  // that goes on with it (a packed table).
  std::unique_ptr<File> release() { return std::move(file_); }

 private:
  Replacement(QString path, QString temp, std::unique_ptr<File> file);
  void discard();
  QString path_, temp_;
  std::unique_ptr<File> file_;
  bool done_ = false;
};

// A new scratch file beside path, named and made as a Replacement's
// temporary (*name: its name); the caller removes it when done.
Result<std::unique_ptr<File>> createTemporary(const QString& path, const char* what, QString* name);

// Writes bytes as the whole new content of path (a Replacement).
Status replaceFile(const QString& path, const QByteArray& bytes);
// The whole content of a file.
Result<QByteArray> readWholeFile(const QString& path);
// Whether a name is one of the temporaries of Replacement (a killed
// process leaves them behind; they are never the data).
bool isReplacementTemporary(const QString& fileName);

}  // namespace dbf
