// Building a Clipper index file (.ntx) within bounded memory.
//
// buildNtxFile reads the table once and sorts its keys in runs of at most
// runBytes, each run written to a scratch file beside the index; the runs
// are then merged and the tree is written page by page into a new file
// beside the index, which replaces the old one by rename once complete and
// synced. Memory stays near runBytes (plus a read buffer per run) whatever
// the size of the table; buildNtxFiles, near runBytes for each file. The file is the one ClipperIndex::build writes:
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
#include <vector>

#include "keyexpr.h"
#include "status.h"

namespace dbf {

class Table;

// The key of a Clipper index: a character expression of at most 250 bytes
// over the table's fields; errors name path.
Result<KeyExpression> ntxKeyExpression(const QString& expression, const Table& table, const QString& path);

Status buildNtxFile(Table& table, const QString& path, const QString& expression,
                    size_t runBytes = size_t(32) << 20);

// Several index files of one table from one read of it, each as buildNtxFile
// writes it (runs of runBytes each). started(i) is told when the work on
// files[i] begins: the first with the read, each later one when the one
// before it is written. On a failure the files already finished stay: each
// is whole, written by the rules above.
struct NtxFileToBuild {
  QString path;
  QString expression;
};
Status buildNtxFiles(Table& table, const std::vector<NtxFileToBuild>& files,
                     const std::function<void(size_t)>& started = {}, size_t runBytes = size_t(32) << 20);

}  // namespace dbf
