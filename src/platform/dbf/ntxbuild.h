// Building a Clipper index file (.ntx) within bounded memory.
//
// buildNtxFile reads the table once and sorts its keys in runs of at most
// runBytes, each run written to a scratch file beside the index; the runs
// are then merged and the tree is written page by page into a new file
// beside the index, which replaces the old one by rename once complete and
// synced. Memory stays near runBytes (plus a read buffer per run) whatever
// the size of the table. The file is the one ClipperIndex::build writes:
// character keys in byte order, equal keys by record number, one entry per
// record (deleted ones included). Nothing is attached to the table: open
// the index with ClipperIndex::open to use it.
//
// Failure: an error naming the index file (or the scratch file at fault);
// an old index is left as it was, and the scratch files are removed.
#pragma once

#include <QString>
#include <cstddef>

#include "keyexpr.h"
#include "status.h"

namespace dbf {

class Table;

// The key of a Clipper index: a character expression of at most 250 bytes
// over the table's fields; errors name path.
Result<KeyExpression> ntxKeyExpression(const QString& expression, const Table& table, const QString& path);

Status buildNtxFile(Table& table, const QString& path, const QString& expression,
                    size_t runBytes = size_t(32) << 20);

}  // namespace dbf
