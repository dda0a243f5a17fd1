// Building a Clipper index file (.ntx) within bounded memory.
//
// buildNtxFile reads the table once and sorts its keys in runs of at most
// runBytes, each run written to a scratch file beside the index; the runs
// are then merged and the tree is written page by page into a new file
// beside the index, which replaces the old one by rename once complete and
// synced. Memory stays near runBytes and a half (plus a read buffer per
// run) whatever the size of the table: a full run is sorted and written on a
// thread of the build's own while the next one fills; buildNtxFiles, that
// for each file. The file is the one ClipperIndex::build writes:
// character keys in byte order, equal keys by record number, one entry per
// record (deleted ones included). Nothing is attached to the table: open
// the index with ClipperIndex::open to use it.
//
// Failure: an error naming the index file (or the scratch file at fault);
// an old index is left as it was, and the scratch files are removed.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "keyexpr.h"
#include "status.h"

namespace dbf {

class Table;
struct TableStamp;

// The key of a Clipper index: a character expression of at most 250 bytes
// over the table's fields; errors name path.
Result<KeyExpression> ntxKeyExpression(const QString& expression, const Table& table, const QString& path);

Status buildNtxFile(Table& table, const QString& path, const QString& expression,
                    size_t runBytes = size_t(32) << 20);

// Several index files of one table from one read of it, each as buildNtxFile
// writes it (runs of runBytes each), the files written side by side on
// threads of their own and put in place in their order. started(i) is told
// on the caller's thread: for the first file with the read, for each later
// one when the one before it is in place. On a failure the files before the
// one that failed are in place, whole; that one and those after it are left
// as they were, as a build of one file after another leaves them.
struct NtxFileToBuild {
  QString path;
  QString expression;
};
Status buildNtxFiles(Table& table, const std::vector<NtxFileToBuild>& files,
                     const std::function<void(size_t)>& started = {}, size_t runBytes = size_t(32) << 20);

// The same build fed by a caller that makes the table's records itself (a
// new table being filled) instead of one read of the table: record() takes
// each record's bytes (the table's layout, its delete mark first) in the
// order of their numbers from 1; finish() writes the files once the table
// is whole, as buildNtxFiles does after its read (started(i) for i from 1),
// and fails naming the table when it holds another count of records than
// were given. Dropped unfinished, it leaves no file behind.
class NtxFilesBuild {
 public:
  // layout: a table with the fields and code page of the one the files index.
  static Result<std::unique_ptr<NtxFilesBuild>> begin(const Table& layout, const std::vector<NtxFileToBuild>& files,
                                                      size_t runBytes = size_t(32) << 20);
  ~NtxFilesBuild();
  NtxFilesBuild(const NtxFilesBuild&) = delete;
  NtxFilesBuild& operator=(const NtxFilesBuild&) = delete;

  void record(const char* bytes);
  Status finish(Table& table, const std::function<void(size_t)>& started = {});

 private:
  friend Status buildNtxFiles(Table&, const std::vector<NtxFileToBuild>&, const std::function<void(size_t)>&, size_t);
  struct Parts;
  explicit NtxFilesBuild(std::unique_ptr<Parts> parts);
  Status write(const TableStamp& stamp, const std::function<void(size_t)>& started);
  std::unique_ptr<Parts> d_;
};

}  // namespace dbf
