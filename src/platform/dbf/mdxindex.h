// The production index of a table: the dBASE IV .mdx file of the table's
// base name, with its named tags.
//
// Use:
//   auto* ix = ProductionIndex::of(table);            // attached by Table::open
//   int tag = ix->tagIndex(u"ID");
//   IndexCursor c = ix->cursor(tag);
//   if (c.seekExact(ix->makeKey(tag, {42}))) table.read(c.recno(), rec);
//   for (bool ok = c.first(); ok; ok = c.next()) ...    // key order
//
// Promise:
// - open() reads the whole .mdx and checks it against the table: every tag's
//   key expression must fit the table's fields, its keys must be in order,
//   and a tag must hold one key per record (a unique tag at most one). A
//   missing file is NotFound, any mismatch Corruption, each naming the .mdx
//   file: the caller rebuilds it with create() (the index repair), never
//   reads rows through a stale index.
// - Another program may have written the table since the index: one that
//   does not keep the index (a surname changed in place leaves its old
//   key), or a dBASE program that keeps it without our mark. The mark in
//   the file's header (indexmark.h) records the table's record count and
//   file stamp at the index's last write; when they are not the table's
//   now, open() checks every tag against the records (one pass over the
//   table). A right index is accepted and stamped anew; a wrong one is
//   Corruption naming the .mdx ("the table was written without its
//   index"), for the repair to rebuild. A table written only through this
//   layer keeps the stamp current (the index's writes and Table::flush
//   stamp it), so its opens do not read the records.
// - The index is held in memory; every append, update, pack and zap of the
//   table reaches it (TableIndex). flush() writes only the blocks that
//   changed, in place: the leaf of each added or changed key, the blocks a
//   split makes or changes, the tag header and the file header. The file
//   stays in the dBASE IV layout that other dBASE tools read. create(),
//   createTag, deleteTag, regenerate, pack and zap (and a flush that finds
//   a whole rewrite cheaper, e.g. a leaf left empty) write the whole file
//   beside the old one and rename it over.
// - A flush that dies half way: the file header carries a write counter
//   (bytes 48..55) that is odd from before the first block is written until
//   the last is; open() refuses an odd counter as Corruption naming the
//   .mdx, so the repair rebuilds it. A process killed between writing a
//   record and the flush leaves a count that does not match the table:
//   open() checks the keys, and refuses them (the record has none). An update that changes a key
//   makes the counter odd before the record reaches the .dbf and writes the
//   blocks before Table::update returns (beginUpdate/endUpdate, index.h), so
//   a process killed in between leaves the file refused, not stale. Flushes
//   hand the blocks to the operating system and do not wait for the disk
//   (see Table::flush).
// - Two processes: a flush writes under an fcntl write lock on the .mdx and
//   a load reads under a read lock, so nobody reads half a flush (nor the
//   odd counter of a key change under way: the write lock is held from
//   beginUpdate to endUpdate). A flush
//   that finds the file changed by another process since it was read builds
//   the index from the table and writes it whole.
// - Unique tags show, for each key, the record that has it with the lowest
//   record number (dBASE keeps the first record of a key). When that record
//   changes its key or goes away, the next record with the key takes its
//   place.
// - Table header byte 28 (production index) and field flags byte 31 (a tag
//   is on this field alone) are written as dBASE writes them.
// - createTag, deleteTag and regenerate need the table opened exclusively;
//   create() needs it exclusive unless the table is empty.
// - Another process's changes to the .mdx are read again by refresh(), and
//   before each change made here when nothing is waiting to be written,
//   against the table's record count as its header says it now, read under
//   the header lock (Table::withSteadyCount): a record another process
//   appended is in the index it wrote, never one key behind (a shared
//   table's append writes its keys before it lets go of that lock).
//
// Ownership: the table holds the index (attachIndex); the index keeps a
// plain pointer to its table and must not be used after the table is gone.
// Cursors read the index's key sets and must not outlive it.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "internal/btreecursor.h"
#include "internal/btreekeys.h"
#include "internal/btreetag.h"
#include "index.h"
#include "keyexpr.h"
#include "internal/indexfile.h"
#include "internal/mdxtree.h"
#include "status.h"

namespace dbf {

struct TagDef {
  QString name;        // at most 10 characters
  QString expression;  // "ID", "TIP_STAC", "UPPER(FAMILY)+NAME"
  bool unique = false;
};

struct TagInfo {
  QString name;  // upper case, as stored
  QString expression;
  KeyType type = KeyType::Character;
  bool unique = false;
  int keyLength = 0;  // bytes of the in-memory key (makeKey's length)
};

// The keys of a new table's tags made from its records as they are written
// one after another (a table filled whole), so that its index is built
// without reading the table again (ProductionIndex::rebuildAfterRestructure).
// Holds the tags whose key fits the fields, as that rebuild keeps them.
class KeysOfRecords {
 public:
  KeysOfRecords(const QString& tablePath, const FieldList& fields, CodePage cp, const std::vector<TagDef>& tags);
  // The next record's bytes (delete flag first), in the table's layout.
  void add(const char* record);
  uint32_t count() const { return count_; }
  // The tags kept, in the order given.
  const std::vector<TagDef>& tags() const { return defs_; }
  // The header's field flags of an index of these tags (a tag's key of one
  // field flags that field), as the index build sets them.
  std::vector<bool> fieldFlags(size_t fields) const;

 private:
  friend class ProductionIndex;
  CodePage cp_;
  int recordLength_ = 1;
  std::vector<TagDef> defs_;
  std::vector<KeyExpression> exprs_;
  std::vector<std::vector<uint8_t>> keys_;
  uint32_t count_ = 0;
};

class ProductionIndex : public TableIndex {
 public:
  // The .mdx beside the table: an existing file of the base name in any
  // letter case, else the base name with ".mdx" (".MDX" for an upper-case table name).
  static QString pathFor(const QString& tablePath);
  // The production index attached to the table, or nullptr.
  static ProductionIndex* of(const Table& table);

  // Opens and checks the table's .mdx and attaches it to the table.
  static Result<std::shared_ptr<ProductionIndex>> open(Table& table);
  // Builds a new .mdx with these tags from the table's records (replacing
  // any old one), sets the header flags and attaches it in place of any
  // production index the table had.
  static Result<std::shared_ptr<ProductionIndex>> create(Table& table, const std::vector<TagDef>& tags);
  // Deletes the .mdx and clears the header's index flags (the first step of
  // the index repair); detaches the production index if one is attached.
  static Status remove(Table& table);
  // The tag definitions of the table's .mdx, from its tag headers alone, so
  // an index with a damaged tree still tells its tags.
  static Result<std::vector<TagDef>> tagDefsOf(const QString& tablePath);
  // After a structure change of the (closed) table: builds the .mdx anew
  // with those of these tags whose key still fits the table's fields; with
  // none left, deletes it and clears the header's index flags, as dBASE
  // does when a field with a tag goes.
  // keys, when given and made from every record of the table, stand for
  // the read of its records (they are taken).
  static Status rebuildAfterRestructure(const QString& tablePath, const std::vector<TagDef>& tags,
                                        KeysOfRecords* keys = nullptr);

  std::vector<TagInfo> tags() const;
  int tagCount() const { return int(tags_.size()); }
  // Changes each time the keys are read from the file (the open, and each
  // reading again after another process wrote it); never the same for two
  // readings, of this index or another.
  uint64_t loads() const { return loads_; }
  int tagIndex(QStringView name) const;  // -1 when there is no such tag
  TagInfo tagInfo(int tag) const;
  const KeyExpression& expression(int tag) const { return tags_[size_t(tag)]->expr(); }

  // Calls that take a tag number need one from tagIndex() (0..tagCount()-1).
  // A key of the tag from field values (see KeyExpression::keyFromValues).
  QByteArray makeKey(int tag, const QVariantList& values) const;
  IndexCursor cursor(int tag) const;
  // Every entry of a number or date tag in key order, as (record, value):
  // the value the key stands for (a date's day number, 0 for a blank date;
  // a blank number keys as 0). A unique tag's repeats of a key are visited
  // too. The entries come a block at a time (n of them, the i-th being
  // recnos[i] and values[i]): one call for thousands of entries. Returns the
  // entries visited; none for a character tag.
  size_t forEachNumberKey(int tag,
                          const std::function<void(const uint32_t* recnos, const double* values, size_t n)>& visit) const;
  // The record of the first entry with exactly this key, if any.
  std::optional<uint32_t> seekExact(int tag, const QVariantList& values) const;
  // The records of the first entries (at most max, in key order, so by
  // record number) whose key is this number (a date tag: this day number,
  // dateKeyValue) in a number or date tag, written to out; returns how many.
  // A unique tag's repeats of the key count too. None for a character tag.
  // Allocates nothing: a dataset asks it for every key it seeks.
  size_t recordsOfNumberKey(int tag, double value, uint32_t* out, size_t max) const;

  Status createTag(const TagDef& def);
  Status deleteTag(QStringView name);
  Status regenerate();
  // Reads the .mdx again when another process has rewritten it.
  Status refresh();

  // TableIndex
  QString fileName() const override { return path_; }
  Status onAppend(uint32_t recno, const Record& rec) override;
  Status beginUpdate(const Record& before, const Record& after) override;
  bool framesUpdate(const Record& before, const Record& after) const override;
  Status onUpdate(uint32_t recno, const Record& before, const Record& after) override;
  Status endUpdate() override;
  Status onRebuild(Table& table) override;
  Status flush() override;
  void stampTable(uint32_t records, const FileStamp& table) override;

  ~ProductionIndex() override;

 private:
  ProductionIndex(Table& table, QString path)
      : table_(&table), path_(path), file_(std::make_unique<IndexFile>(path, kMdxCounterMark)) {}

  static constexpr int kHeadBytes = 56;  // file header up to the write counter

  // Reads the file and checks it against the table's first expectedRecords
  // records; stamp: a file that had to be checked against the records is
  // stamped when it is right (opens do, reloads leave it to the flush).
  // underWriteLock: the caller holds the file's write lock.
  Status load(uint32_t expectedRecords, bool stamp, bool underWriteLock = false);
  void addAppended(uint32_t recno, const char* rec);
  bool reloadAndAddAppended();
  Status buildAll();
  static Result<std::shared_ptr<ProductionIndex>> create(Table& table, const std::vector<TagDef>& tags,
                                                         KeysOfRecords* keys);
  Result<std::unique_ptr<IndexTag>> makeTag(const TagDef& def) const;
  Status write();          // the whole file, beside the old one and renamed over
  Status writeChanged();   // the changed blocks, in place
  Status writeFlags();
  Status requireExclusive(const QString& what) const;
  Status reloadIfChanged();

  Table* table_;
  QString path_;
  std::unique_ptr<IndexFile> file_;
  std::vector<std::unique_ptr<IndexTag>> tags_;
  std::vector<MdxTagTree> trees_;  // the file's pages of each tag
  bool dirty_ = false;
  UpdateMark updateMark_;  // from beginUpdate to endUpdate of a key change
  QByteArray head_;          // the first kHeadBytes of the file
  // What waits to be written is the appends of records
  // appendedFrom_ .. appendedFrom_ + appendedCount_ - 1 alone (0: not so).
  uint32_t appendedFrom_ = 0, appendedCount_ = 0;
  std::vector<uint8_t> keyScratch_;
  uint32_t pagesInFile_ = 0;
  uint64_t loads_ = 0;
};


}  // namespace dbf
