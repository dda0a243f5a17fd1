// An index file written in place: the open descriptor, the lock between
// processes, and the write counter that tells a whole file from a flush cut
// short and our last write from another process's.
//
// The counter lies at a fixed offset of the file header behind the mark
// "IXCT" (bytes the index format leaves unused). It is even while the file
// is whole; beginWrite() makes it odd before any page is written in place,
// endWrite() even again after the last, so a process killed in between
// leaves it odd, and readers refuse the file (the repair rebuilds it).
// Behind the counter, the table's record count and the table file's stamp
// the index was written for (indexmark.h): a process killed after it wrote
// a record and before the index was flushed, or another program that
// wrote the table without the index, leaves a count or a stamp that does
// not match the table, and readers check the index against the records
// before they use it.
// Writes go to the operating system without waiting for the disk.
//
// A write may stay open across more than the page writes: a record update
// that changes a key marks the index before the record reaches the .dbf and
// closes the mark after the index's pages, so a process killed in between
// leaves the index refused rather than holding the old key. beginWrite()
// while a write is open writes nothing; changed() expects our own odd
// counter while it is.
//
// Locks: fcntl on one byte far beyond the data; a shared lock while the
// whole file is read, an exclusive one while pages are written, so nobody
// reads half a flush. Locks nest within an IndexFile: while it holds the
// exclusive lock, further Locks (shared or exclusive) are held through it,
// and only the outermost release unlocks (fcntl would otherwise turn the
// exclusive lock into a shared one, or drop it, at the inner call).
//
// The file is read and written through the table layer's File (file.h), so
// tests can make any of its writes fail. A file that may not be written
// (no write permission) is opened for reading; a write to it is refused
// with a Status naming it, before anything is changed.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dbf/file.h"
#include "indexmark.h"
#include "platform/dbf/status.h"

namespace dbf {

class IndexFile {
 public:
  IndexFile(QString path, int counterOffset);
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  const QString& path() const { return path_; }
  // (Re)opens the file at the path (after a rename over it, the new one).
  Status open();
  // The whole file, under the shared lock unless the caller holds the
  // exclusive one (locked = false).
  Status readAll(QByteArray& out, bool locked = true);
  // The same lock while fn reads the file (given with its size) as it needs.
  Status readWith(const std::function<Status(File& file, uint64_t size)>& fn, bool locked = true);
  // Since the last remember(): another write, ours or not, a rename over the file.
  bool changed() const;
  // Takes note of the file as it is now, with this mark (its counter even,
  // or no mark: counter 0); no write is open.
  void remember(const IndexMark& mark);
  uint32_t counter() const { return counter_; }
  // Files opened so far: it moves when open() takes a new file under the
  // name (the locks of the old one are gone with it).
  uint32_t openCount() const { return opened_; }
  // The path still names the file we have open.
  bool samePathAndFile() const;
  bool writing() const { return writing_; }
  // The file could be opened for reading only.
  bool readOnly() const { return readOnly_; }
  // Refuses a write to a file opened for reading only, naming it.
  Status requireWritable() const;

  class Lock {
   public:
    Lock(IndexFile& f, bool exclusive) : f_(f), exclusive_(exclusive) {}
    ~Lock() { release(); }
    Status acquire();
    void release();

   private:
    IndexFile& f_;
    bool exclusive_;
    bool held_ = false;
    bool counted_ = false;  // an exclusive lock counted in exclusiveDepth_
    uint32_t opened_ = 0;   // the descriptor it was taken on (IndexFile::opened_)
  };

  Status writeAt(uint64_t offset, const char* p, size_t n);
  // The counter odd (a write begins) and even again (it is whole, written
  // for a table of this many records and this stamp).
  Status beginWrite();
  Status endWrite(uint32_t records, const TableStamp& table);
  // The table was written, not this index, and the index is still right
  // for it (the keys did not change, or the records were checked): the
  // count and stamp of the mark are brought up to date, so the next reader
  // need not check the index again. Does nothing while a write is open, when
  // the mark already says so, when the file may not be written, or when
  // another process wrote the file since we read it (its state is not ours
  // to vouch for). Best effort: a failure leaves a reader to check.
  void stampTable(uint32_t records, const TableStamp& table);

 private:
  void close();
  FileStamp stampOfPath() const;  // of whatever file the path names now
  uint32_t opened_ = 0;     // files opened so far: a Lock of an older one is gone
  int exclusiveDepth_ = 0;  // Locks held through our exclusive lock
  bool writing_ = false;    // the counter on disk is counter_ + 1
  QString path_;
  QByteArray native_;  // path_ in the file system's encoding
  int counterOffset_;
  std::unique_ptr<File> file_;
  bool readOnly_ = false;
  uint32_t counter_ = 0;
  IndexMark mark_;  // as last read or written (its counter is counter_)
  FileStamp stamp_;
};

// The write mark around a record update that changes a key, the same for
// every index kind: begin() writes the pending changes first, takes the
// write lock, reads the file again if another process wrote it and makes
// the counter odd; the lock is held until end() has written the pages.
// Without a key change begin() does nothing, and end() neither. A failure
// in end() leaves the counter odd: every open refuses the file until it is
// rebuilt.
class UpdateMark {
 public:
  // keyChanges: the update changes a key of this index. flush writes the
  // index's pending changes; reload reads the file again if another
  // process wrote it.
  Status begin(IndexFile& file, bool keyChanges, const std::function<Status()>& flush,
               const std::function<Status()>& reload);
  // records gives the table's record count once flush has run, table its stamp.
  Status end(const std::function<Status()>& flush, const std::function<uint32_t()>& records,
             const std::function<TableStamp()>& table);

 private:
  IndexFile* file_ = nullptr;
  std::unique_ptr<IndexFile::Lock> lock_;  // from begin to end of a key change
};


}  // namespace dbf
