// CachedTable: a dBASE table whose edits stay in memory until they are applied.
// (Query has cached updates of its own, written through SQL; see query.h.)
//
// With CachedUpdates on (the default), Post, Append/Insert + Post and Delete
// change only this dataset's cache: the table shows the cached rows (inserted
// rows after the stored ones, edited rows with their new values, deleted rows
// gone), while the file, and every other dataset or program reading it, keeps
// the rows as stored. Nothing locks a record while a cached edit is open.
//
//   CancelUpdates()  cancels a pending edit, drops the cache and re-reads the
//                    rows as they stand in the file.
//   ApplyUpdates()   posts a pending edit and writes the cache to the file
//                    (see CachedUpdateBatch for what happens on failure).
//
// Several tables whose changes belong together are written by one
// CachedUpdateBatch: every cached row is encoded into its record before the
// first byte is written (a value that does not fit its field stops the batch
// with nothing written); then the steps are written in the order given, each
// change journalled; when a write fails, the writes already made are undone
// in reverse order (appended records marked deleted, rewritten records put
// back as they were, deleted records undeleted), every cache stays as it
// was, and the error is raised to the caller. After a successful batch the
// written changes leave the caches, the tables are flushed, and each table
// shows its rows again from the file, staying on the record it was on.
//
// Row identity: cached inserts carry row ids above kFirstCachedRow until they
// are written; bookmarks of such rows do not survive an apply.
#pragma once

#include <map>
#include <vector>

#include "table.h"

namespace ds {

class CachedTable : public Table {
 public:
  explicit CachedTable(QString name = {});
  ~CachedTable() override;

  // Set while the table is closed; off, the table writes through as any table.
  bool CachedUpdates = true;

  bool UpdatesPending() const { return !cache_.empty(); }
  // Number of cached inserts, modifications and deletions.
  int PendingCount() const { return int(cache_.size()); }

  void ApplyUpdates();
  void CancelUpdates();

  static constexpr RowId kFirstCachedRow = RowId(1) << 40;

 protected:
  std::vector<ColumnDef> providerOpen() override;
  void providerClose() override;
  std::vector<RowId> providerRows() override;
  bool providerAccept(RowId row) override;
  // Rows of the cache come after the file's: the rows are made at the open.
  std::optional<RowId> providerFirstRow() override { return std::nullopt; }
  bool providerRowsFollowFields() const override { return false; }  // the cache's rows too
  void providerRead(RowId row, std::vector<QVariant>& values) override;
  QVariant providerReadColumn(RowId row, int column) override;
  RowId providerInsert(const std::vector<QVariant>& values) override;
  void providerUpdate(RowId row, const std::vector<QVariant>& oldValues,
                      const std::vector<QVariant>& values) override;
  void providerDelete(RowId row) override;
  void providerBeginEdit(RowId row) override;
  void providerEndEdit(RowId row) override;
  quint64 providerGeneration() const override;
  int providerRecNo(RowId row) const override;
  std::optional<std::vector<RowId>> providerKeyRange(const QVariantList& low,
                                                     const QVariantList& high) override;
  void afterWrite(RowId row, bool gone, quint64 generationBefore) override;

 private:
  friend class CachedUpdateBatch;
  enum class Kind { Insert, Modify, Delete };
  struct Entry {
    Kind kind;
    std::vector<QVariant> values;    // the row as cached
    std::vector<QVariant> original;  // Modify/Delete: the row as read before the first change
    quint64 order = 0;               // Insert: order of the inserts
  };
  bool cachedRow(RowId row) const { return row >= kFirstCachedRow; }
  std::vector<QVariant> storedRow(RowId row);
  // After a batch wrote some of the cache: drops those entries and shows the
  // rows again, the current cached insert followed to its new record.
  void commitWritten(const std::vector<RowId>& written, const std::map<RowId, RowId>& newRecords);

  std::map<RowId, Entry> cache_;
  RowId nextCachedRow_ = kFirstCachedRow;
  quint64 cacheGeneration_ = 0;
};

// Writes the caches of several tables as one change; see the header comment.
class CachedUpdateBatch {
 public:
  enum class Part { All, Deletions, InsertsAndChanges };
  // Adds a step: the given part of a table's cache. A table may come twice
  // (deletions first, the rest later).
  void add(CachedTable& table, Part part = Part::All);
  // A step that writes only the cached changes of these rows (bookmark
  // rows); the rest of the table's cache stays pending.
  void add(CachedTable& table, Part part, const std::vector<RowId>& rows);
  // Posts pending edits of the tables, then writes. Raises EDatabaseError
  // naming the file on failure, with nothing of the batch left written.
  void apply();

 private:
  struct Step {
    CachedTable* table;
    Part part;
    bool someRows = false;
    std::vector<RowId> rows{};  // someRows: the only rows written
  };
  std::vector<Step> steps_;
};

}  // namespace ds
