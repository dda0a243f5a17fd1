// A Clipper index (.ntx) of a table: one key expression over the raw
// character fields ("Seria+Number", "Family+Name+Father"), in plain byte
// order as Clipper sorts.
//
// Use:
//   auto ix = ClipperIndex::build(table, dir + "/polis.ntx", "Seria+Number");
//   IndexCursor c = ix->cursor();
//   if (c.seekExact(ix->makeKey({seria, number}))) table.read(c.recno(), rec);
//
// Promise:
// - build() reads every record of the table in large blocks, sorts the keys
//   and writes the pages in one pass (a new file beside the old one, renamed
//   over it); open() reads a file and checks it against the table (key
//   expression, one key per record, record numbers in range, keys in order).
//   A missing file is NotFound, a damaged or stale one Corruption, each
//   naming the .ntx: rebuild it with build(). Both attach the index to the table.
// - A table written since the index by another program (its record count
//   or file stamp not the one the index's mark records, indexmark.h) has
//   its keys checked against the records at open(): a right index is
//   accepted and stamped anew, a wrong one refused as above.
// - Appends and key updates through the table keep it in step; flush()
//   writes the pages that changed in place (the leaf of each key, the pages
//   a split makes or changes, the root offset), or the whole file when a
//   separator of the tree itself changed or a leaf would be left empty.
//   A flush cut short leaves the write counter of the header odd, and
//   open() refuses the file (Corruption naming it; rebuild with build()).
//   An update that changes the key is written before Table::update returns,
//   with the counter odd from before the record's write (index.h), so a
//   process killed in between leaves the file refused, not stale.
//   Processes lock the file as for the production index (indexfile.h).
// - Only character keys are kept (Clipper's numeric and date key forms are
//   not needed by this program); other key types are NotSupported.
// - unique: one entry per key value, the record with the lowest number.
//
// Ownership as for ProductionIndex: held by the table, keeps a plain pointer
// to it; cursors must not outlive it.
#pragma once

#include <QVariant>
#include <memory>
#include <optional>

#include "internal/btreecursor.h"
#include "internal/btreetag.h"
#include "index.h"
#include "keyexpr.h"
#include "internal/indexfile.h"
#include "internal/ntxtree.h"
#include "status.h"

namespace dbf {

struct NtxOptions {
  bool unique = false;
};

class ClipperIndex : public TableIndex {
 public:
  static Result<std::shared_ptr<ClipperIndex>> build(Table& table, const QString& path,
                                                     const QString& expression, const NtxOptions& opts = {});
  static Result<std::shared_ptr<ClipperIndex>> open(Table& table, const QString& path);

  const KeyExpression& expression() const { return tag_->expr(); }
  bool unique() const { return tag_->unique(); }
  QByteArray makeKey(const QVariantList& values) const;
  IndexCursor cursor() const { return IndexCursor(&tag_->keys(), tag_->unique()); }
  std::optional<uint32_t> seekExact(const QVariantList& values) const;

  QString fileName() const override { return path_; }
  Status onAppend(uint32_t recno, const Record& rec) override;
  Status beginUpdate(const Record& before, const Record& after) override;
  bool framesUpdate(const Record& before, const Record& after) const override;
  Status onUpdate(uint32_t recno, const Record& before, const Record& after) override;
  Status endUpdate() override;
  Status onRebuild(Table& table) override;
  Status flush() override;
  void stampTable(uint32_t records, const FileStamp& table) override;
  // Reads the file again when another process has rewritten it.
  Status refresh();

 private:
  ClipperIndex(Table& table, QString path)
      : table_(&table), path_(path), file_(std::make_unique<IndexFile>(path, kNtxCounterMark)) {}
  Status write();          // the whole file, beside the old one and renamed over
  Status writeChanged();   // the changed pages, in place
  // Reads the file and checks it against the table's first expectedRecords
  // records; stamp as for ProductionIndex::load.
  Status load(const QString& path, uint32_t expectedRecords, bool stamp);
  Status reloadIfChanged(uint32_t expectedRecords);
  Status reloadIfChanged();
  void touch(const char* rec, uint32_t recno);

  Table* table_;
  QString path_;
  std::unique_ptr<IndexFile> file_;
  std::unique_ptr<IndexTag> tag_;
  NtxTree tree_;
  bool treeStale_ = false;  // opened or written whole since: read the pages back at the next flush
  bool dirty_ = false;
  UpdateMark updateMark_;  // from beginUpdate to endUpdate of a key change
};

}  // namespace dbf
