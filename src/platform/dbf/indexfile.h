// An index file written in place: the open descriptor, the lock between
// processes, and the write counter that tells a whole file from a flush cut
// short and our last write from another process's.
//
// The counter lies at a fixed offset of the file header behind the mark
// "IXCT" (bytes the index format leaves unused). It is even while the file
// is whole; beginWrite() makes it odd before any page is written in place,
// endWrite() even again after the last, so a process killed in between
// leaves it odd, and readers refuse the file (the repair rebuilds it).
// Writes go to the operating system without waiting for the disk.
//
// Locks: fcntl on one byte far beyond the data; a shared lock while the
// whole file is read, an exclusive one while pages are written, so nobody
// reads half a flush. A process's fcntl locks go when it closes any
// descriptor of the file, so the index keeps one descriptor only.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "mdxindex.h"  // FileStamp
#include "status.h"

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
  // Since the last remember(): another write, ours or not, a rename over the file.
  bool changed() const;
  // Takes note of the file as it is now, with this counter.
  void remember(uint32_t counter);
  uint32_t counter() const { return counter_; }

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
  };

  Status writeAt(uint64_t offset, const char* p, size_t n);
  // The counter odd (a write begins) and even again (it is whole).
  Status beginWrite();
  Status endWrite();

 private:
  void close();
  QString path_;
  QByteArray native_;
  int counterOffset_;
  int fd_ = -1;
  uint32_t counter_ = 0;
  FileStamp stamp_;
};

// The counter as a file's header holds it: nullopt-like false when unmarked.
bool readIndexCounter(const QByteArray& head, int offset, uint32_t* counter);
void putIndexCounter(QByteArray& bytes, int offset, uint32_t counter);

}  // namespace dbf
