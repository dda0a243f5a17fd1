/*
 * Keeps a table's posts, inserts and deletions in an in-memory map keyed by row id and answers the
 * dataset's provider calls from that map before falling back to the file. Stored rows keep their
 * file ids, while cached inserts get ids from kFirstCachedRow upwards, so the map lists stored
 * rows in file order first and inserts after. CachedUpdateBatch reads those maps, encodes every
 * change, writes them with an undo journal, and on success hands the written rows back through
 * commitWritten. Each change to the cache raises cacheGeneration_, which providerGeneration adds
 * to the file's generation so open datasets notice and re-read.
 */
#include "cachedtable.h"

#include <algorithm>

#include "platform/dbf/record.h"

namespace ds {

CachedTable::CachedTable(QString name) : Table(std::move(name)) {}

CachedTable::~CachedTable() { closeQuietly(); }

std::vector<Dataset::ColumnDef> CachedTable::providerOpen() {
  // A cache belongs to one opening of the file: reopening shows the file.
  cache_.clear();
  ++cacheGeneration_;
  return Table::providerOpen();
}

void CachedTable::providerClose() {
  cache_.clear();
  ++cacheGeneration_;
  Table::providerClose();
}

// Stored rows come from the file as usual; modified or deleted ones stay in the list and are shown
// or hidden by providerAccept, while cached inserts are appended in the order they were made.
std::vector<RowId> CachedTable::providerRows() {
  std::vector<RowId> rows = Table::providerRows();
  std::vector<std::pair<quint64, RowId>> inserted;
  for (const auto& [row, e] : cache_)
    if (e.kind == Kind::Insert) inserted.emplace_back(e.order, row);
  std::sort(inserted.begin(), inserted.end());
  for (const auto& [order, row] : inserted) rows.push_back(row);
  return rows;
}

bool CachedTable::providerAccept(RowId row) {
  auto it = cache_.find(row);
  if (it != cache_.end()) return it->second.kind != Kind::Delete;
  // An id in the cached range with no entry is an insert that was deleted again; it is refused
  // rather than looked up in the file.
  if (cachedRow(row)) return false;
  return Table::providerAccept(row);
}

void CachedTable::providerRead(RowId row, std::vector<QVariant>& values) {
  auto it = cache_.find(row);
  if (it == cache_.end()) {
    if (!cachedRow(row))
      Table::providerRead(row, values);
    else
      std::fill(values.begin(), values.end(), QVariant());
    return;
  }
  const std::vector<QVariant>& v = it->second.values;
  for (size_t c = 0; c < values.size(); ++c) values[c] = c < v.size() ? v[c] : QVariant();
}

QVariant CachedTable::providerReadColumn(RowId row, int column) {
  auto it = cache_.find(row);
  if (it == cache_.end()) return cachedRow(row) ? QVariant() : Table::providerReadColumn(row, column);
  const std::vector<QVariant>& v = it->second.values;
  return column >= 0 && column < int(v.size()) ? v[size_t(column)] : QVariant();
}

std::vector<QVariant> CachedTable::storedRow(RowId row) {
  std::vector<QVariant> v(dbfTable()->fields().size());
  Table::providerRead(row, v);
  return v;
}

RowId CachedTable::providerInsert(const std::vector<QVariant>& values) {
  if (!CachedUpdates) return Table::providerInsert(values);
  // Ids only grow: the first insert gets kFirstCachedRow with order 0, the next kFirstCachedRow +
  // 1 with order 1, and a dropped insert's id is never reused.
  const RowId row = nextCachedRow_++;
  Entry e{Kind::Insert, values, {}, quint64(row - kFirstCachedRow)};
  cache_.emplace(row, std::move(e));
  ++cacheGeneration_;
  return row;
}

void CachedTable::providerUpdate(RowId row, const std::vector<QVariant>& oldValues,
                                 const std::vector<QVariant>& values) {
  if (!CachedUpdates) return Table::providerUpdate(row, oldValues, values);
  auto it = cache_.find(row);
  if (it == cache_.end()) {
    // The first change to a stored row copies the whole row as both values and original, so later
    // edits work on the full row and apply() can tell which columns differ from the file.
    std::vector<QVariant> stored = storedRow(row);
    it = cache_.emplace(row, Entry{Kind::Modify, stored, stored, 0}).first;
  }
  // Only the fields changed in this edit, as a write-through update does.
  std::vector<QVariant>& v = it->second.values;
  for (size_t c = 0; c < values.size() && c < v.size(); ++c) {
    // A column still equal to its value at the edit's start is left untouched, so only columns
    // this edit changed land in the entry.
    if (c < oldValues.size() && oldValues[c] == values[c]) continue;
    v[c] = values[c];
  }
  ++cacheGeneration_;
}

void CachedTable::providerDelete(RowId row) {
  if (!CachedUpdates) return Table::providerDelete(row);
  auto it = cache_.find(row);
  // A cached insert that is deleted just leaves the map; providerAccept then refuses its id.
  if (it != cache_.end() && it->second.kind == Kind::Insert) {
    cache_.erase(it);  // never written: nothing to delete in the file
  } else if (it != cache_.end()) {
    it->second.kind = Kind::Delete;
  } else {
    // A deletion of a stored row keeps its stored values, so the row can still be read while it is
    // hidden.
    std::vector<QVariant> stored = storedRow(row);
    cache_.emplace(row, Entry{Kind::Delete, stored, stored, 0});
  }
  ++cacheGeneration_;
}

void CachedTable::providerBeginEdit(RowId row) {
  // With the cache on, no begin or end of edit reaches the file, so no record is locked.
  if (!CachedUpdates) Table::providerBeginEdit(row);
}

void CachedTable::providerEndEdit(RowId row) {
  if (!CachedUpdates) Table::providerEndEdit(row);
}

quint64 CachedTable::providerGeneration() const {
  // Both only grow, so their sum moves whenever either does.
  return Table::providerGeneration() + cacheGeneration_;
}

// A cached insert has no record number in the file; -1 makes RecNo fall back to the row's
// position.
int CachedTable::providerRecNo(RowId row) const { return cachedRow(row) ? -1 : Table::providerRecNo(row); }

std::optional<std::vector<RowId>> CachedTable::providerKeyRange(const QVariantList& low,
                                                                const QVariantList& high) {
  // The index knows only the file; with changes cached every row is looked at.
  if (!cache_.empty()) return std::nullopt;
  return Table::providerKeyRange(low, high);
}

void CachedTable::afterWrite(RowId row, bool gone, quint64 generationBefore) {
  // A cached change is nobody else's business until it is applied.
  if (!CachedUpdates) Table::afterWrite(row, gone, generationBefore);
}

void CachedTable::CancelUpdates() {
  // On a closed table only the map is dropped; the next open bumps the generation anyway.
  if (!Active()) {
    cache_.clear();
    return;
  }
  // The pending edit is cancelled first, then the cleared cache and the raised generation make
  // resync show the rows as stored.
  Cancel();
  cache_.clear();
  ++cacheGeneration_;
  resync();
}

void CachedTable::ApplyUpdates() {
  CachedUpdateBatch batch;
  batch.add(*this);
  batch.apply();
}

void CachedTable::commitWritten(const std::vector<RowId>& written, const std::map<RowId, RowId>& newRecords) {
  // The bookmark is taken before the entries go, because a written insert's cached id disappears;
  // if the current row was insert kFirstCachedRow + 3 appended as record 57, the cursor moves to
  // row 57.
  const Bookmark current = GetBookmark();
  for (RowId r : written) cache_.erase(r);
  ++cacheGeneration_;
  resync();
  auto moved = newRecords.find(current.row);
  if (moved != newRecords.end() && BookmarkValid({moved->second})) GotoBookmark({moved->second});
}

// --- CachedUpdateBatch ----------------------------------------------------------

void CachedUpdateBatch::add(CachedTable& table, Part part) { steps_.push_back({&table, part}); }

void CachedUpdateBatch::add(CachedTable& table, Part part, const std::vector<RowId>& rows) {
  steps_.push_back({&table, part, true, rows});
}

namespace {

// One change of the batch, ready to write.
struct Prepared {
  CachedTable* table;
  RowId row;
  int kind;  // 0 insert, 1 modify, 2 delete
  dbf::Record record;
};

// What was written, to be undone when a later write fails.
struct Done {
  dbf::Table* file;
  int kind;
  uint32_t recno;
  dbf::Record before;  // modify: the record as it was
};

}  // namespace

void CachedUpdateBatch::apply() {
  // A pending edit goes into the cache first. A post its rules refuse
  // (they cancel the edit and abort) leaves that row out and the rest goes on.
  for (const Step& s : steps_) {
    CachedTable& t = *s.table;
    // Only tables in Edit or Insert are posted; an EAbort is swallowed when the refused post left
    // the table out of editing, and raised again when it is still editing.
    if (!t.Active() || (t.State() != DataSetState::Edit && t.State() != DataSetState::Insert)) continue;
    try {
      t.Post();
    } catch (const EAbort&) {
      if (t.State() == DataSetState::Edit || t.State() == DataSetState::Insert) throw;
    }
  }

  // Every record encoded before anything is written.
  std::vector<Prepared> work;
  for (const Step& s : steps_) {
    CachedTable& t = *s.table;
    if (!t.Active() || t.cache_.empty()) continue;
    dbf::Table& file = *t.dbfTable();
    // The cache is ordered by row: stored rows in file order, then the
    // inserts in the order they were made.
    std::vector<RowId> order;
    // The map is ordered by row id, so stored rows come in file order and the inserts, with larger
    // ids, follow in the order they were made.
    for (const auto& [row, e] : t.cache_) {
      const bool deletion = e.kind == CachedTable::Kind::Delete;
      if (s.part == Part::Deletions && !deletion) continue;
      if (s.part == Part::InsertsAndChanges && deletion) continue;
      // A step with a row list writes only the entries of those rows; the others stay cached.
      if (s.someRows && std::find(s.rows.begin(), s.rows.end(), row) == s.rows.end()) continue;
      order.push_back(row);
    }
    for (RowId row : order) {
      const CachedTable::Entry& e = t.cache_.at(row);
      Prepared p{&t, row, 0, {}};
      const auto& defs = file.fields();
      if (e.kind == CachedTable::Kind::Insert) {
        p.kind = 0;
        p.record = file.blankRecord();
        for (size_t c = 0; c < defs.size() && c < e.values.size(); ++c)
          encodeDbfValue(file, p.record, int(c), fieldTypeOf(defs[c]), e.values[c]);
      } else if (e.kind == CachedTable::Kind::Modify) {
        p.kind = 1;
        // The record is read from the file now and only columns that differ from the entry's
        // original are re-encoded, so any other column keeps what the file holds.
        check(file.read(uint32_t(row), p.record));
        for (size_t c = 0; c < defs.size() && c < e.values.size(); ++c) {
          if (c < e.original.size() && e.original[c] == e.values[c]) continue;
          encodeDbfValue(file, p.record, int(c), fieldTypeOf(defs[c]), e.values[c]);
        }
      } else {
        p.kind = 2;
      }
      work.push_back(std::move(p));
    }
  }
  // No cached change selected by any step: nothing is written, nothing is refreshed.
  if (work.empty()) return;

  std::vector<Done> done;
  std::map<CachedTable*, std::vector<RowId>> written;
  std::map<CachedTable*, std::map<RowId, RowId>> newRecords;
  try {
    for (Prepared& p : work) {
      dbf::Table& file = *p.table->dbfTable();
      if (p.kind == 0) {
        auto r = file.append(p.record);
        check(r.status());
        // The new record number is journalled for undo and mapped from the cached id, so
        // commitWritten can follow the current row to it.
        done.push_back({&file, 0, r.value(), {}});
        newRecords[p.table][p.row] = RowId(r.value());
      } else if (p.kind == 1) {
        Done d{&file, 1, uint32_t(p.row), {}};
        // The before image is read right before the rewrite, so an undo puts back exactly what
        // this batch replaced.
        check(file.read(d.recno, d.before));
        check(file.update(d.recno, p.record));
        done.push_back(std::move(d));
      } else {
        check(file.setDeleted(uint32_t(p.row), true));
        done.push_back({&file, 2, uint32_t(p.row), {}});
      }
      written[p.table].push_back(p.row);
    }
    for (auto& [t, rows] : written) check(t->dbfTable()->flush());
  } catch (const EDatabaseError& e) {
    QString undoError;
    // Undo walks the journal backwards; only the first undo failure is kept, and it is added to
    // the original message.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      dbf::Status s = it->kind == 0   ? it->file->setDeleted(it->recno, true)
                      : it->kind == 1 ? it->file->update(it->recno, it->before)
                                      : it->file->setDeleted(it->recno, false);
      if (!s.ok() && undoError.isEmpty()) undoError = s.message();
    }
    // Flush errors are ignored here so the original error is the one raised; RefreshChanged lets
    // other datasets re-read the file after the partial writes and their undo, while every cache
    // is left as it was.
    for (auto& [t, rows] : written) (void)t->dbfTable()->flush();
    Table::RefreshChanged();
    if (!undoError.isEmpty()) throw EDatabaseError(e.message() + QStringLiteral("\n") + undoError);
    throw;
  }
  // Caches are trimmed only after every write and flush succeeded.
  for (auto& [t, rows] : written) t->commitWritten(rows, newRecords[t]);
  Table::RefreshChanged();
}

}  // namespace ds
