// Inside of Table, shared by the files that implement it (open and read,
// writes, structure changes, memo). Not for use outside platform/dbf.
#pragma once

#include "platform/dbf/file.h"
#include "platform/dbf/index.h"
#include "memo_file.h"
#include "platform/dbf/table.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace dbf {

// Lock layout. The ranges lie far beyond any real data, where dBASE tools
// put their locks too, so locks never keep readers from the bytes.
//   kOpenLock:            read-locked by every open, write-locked by an exclusive one
//   kLockBase:            the header (record count): write-locked while an
//                         append writes its record, the count and the
//                         record's index keys, read-locked while the count
//                         is read and the indexes are read against it (or
//                         changed in place by an update), so an index is
//                         never read against a count it was not written for
//   kLockBase + recno:    one record while it is edited or rewritten
//   kWriteBase + recno:   one record while its bytes are written (write
//                         lock) or read (read lock, over a whole read-ahead
//                         window): Linux does not make a pwrite atomic
//                         against a pread of the same bytes, so without it a
//                         reader could see half of another process's update.
//                         A write lock is held only around the one system
//                         call, never while waiting for anything else, so it
//                         cannot deadlock. Reads that follow one another
//                         closely share one read lock of the whole range,
//                         which is let go of within milliseconds by a thread
//                         of its own, whatever the reader does (File::
//                         keepSharedLocks).
//   kWriterWaits:         read-locked by a writer while it waits for readers
//                         to let go of that range; no reader takes the whole
//                         range while it is held.
namespace locks {
constexpr uint64_t kLockBase = 1000000000ULL;
constexpr uint64_t kOpenLock = kLockBase + (uint64_t(1) << 32);  // past every record number
constexpr uint64_t kWriteBase = kLockBase + (uint64_t(2) << 32);
constexpr uint64_t kWriterWaits = kLockBase + (uint64_t(3) << 32);
constexpr int kRecordWaitMs = 2000;
// A shared table's file keeps its record read locks between close reads.
inline void keepRecordReadLocks(File& file) { file.keepSharedLocks(kWriteBase, uint64_t(1) << 32, kWriterWaits); }
}  // namespace locks

// Tries a lock without blocking until waitMs has passed.
Status lockWithin(File& f, uint64_t off, LockKind kind, int waitMs);

struct Table::Impl {
  std::unique_ptr<File> file;
  Header header;                              // recordCount is kept in `count`
  std::shared_ptr<const FieldList> fields;
  CodePage cp = CodePage::Cp866;
  bool readOnly = false;
  bool exclusive = false;
  uint32_t count = 0;
  uint32_t countAtOpen = 0;  // the record count the header stated when the file was opened
  uint64_t generation = 0;
  bool dirty = false;                         // written since the last sync
  bool stampPending = false;                  // written since the last flush stamped the indexes
  // During flush() the indexes write only themselves, so the table's stamp
  // is taken once for all of them (fileStamp()).
  bool flushing = false;
  std::optional<FileStamp> flushStamp;
  QDate dateWritten;                          // last-update date already in the header
  std::vector<std::shared_ptr<TableIndex>> indexes;
  std::set<uint32_t> heldLocks;               // records locked by lockRecord()
  // A batch of updates (beginUpdates .. endUpdates): the record it has
  // locked (from its readForUpdate() to its update()); the header's read lock held throughout when the
  // table has indexes; the last record read for an update, as it was read
  // (the update's "before" for its indexes).
  bool batch = false;
  std::set<uint32_t> batchLocks;
  // Records [batchSpanFirst, batchSpanLast] locked at once (holdForUpdates;
  // none while batchSpanFirst is 0).
  uint32_t batchSpanFirst = 0, batchSpanLast = 0;
  bool batchHolds(uint32_t recno) const {
    return batchLocks.count(recno) || (batchSpanFirst != 0 && recno >= batchSpanFirst && recno <= batchSpanLast);
  }
  std::unique_ptr<HeaderHold> batchHold;
  uint32_t batchReadRecno = 0;
  QByteArray batchRead;
  // The record's lock for a write: kept in a batch, taken by the caller's
  // RecordWriteLock otherwise (false: not needed or already held).
  Status lockForBatch(const QString& path, uint32_t recno);
  void releaseBatchLocks();
  // The records as read before a write of several updates (reused).
  std::vector<Record> groupBefore;
  // Writes an update whose record is locked (and the count steady): the
  // indexes whose key moves framed around the write, then told of it.
  Status writeUpdate(uint32_t recno, const Record& rec, const Record& before);
  // What a write of rec into recno changes besides the file: the read-ahead
  // copy, the header's date (once a day), the flags and the generation.
  void written(uint32_t recno, const Record& rec, uint64_t changes);
  QByteArray appendBuffer;                    // the bytes of the record being appended
  // Holds of the header lock by this object (HeaderHold); the lock is taken
  // by the outermost and let go of by it, inner holds run under it (fcntl
  // would otherwise turn an exclusive lock into a shared one, or drop it).
  int headerHolds = 0;
  bool headerExclusive = false;

  // Read-ahead window: records [cacheFirst, cacheFirst + cacheCount).
  QByteArray cache;
  uint32_t cacheFirst = 0;
  uint32_t cacheCount = 0;

  std::unique_ptr<MemoFile> memo;             // opened on first use

  // Delete marks kept from the last scan of a settled file (Table::deleteMarks).
  struct KeptMarks {
    std::shared_ptr<const std::vector<uint8_t>> marks;
    uint64_t generation = 0;
    uint32_t count = 0;
    FileStamp stamp;
  };
  std::optional<KeptMarks> keptMarks;
  // Keeps marks read when the file had settled and nothing changed since
  // (stamp, count and generation as they were before the read).
  void keepMarks(const std::shared_ptr<const std::vector<uint8_t>>& marks, const Result<FileStamp>& stamp,
                 uint32_t countBefore, uint64_t generationBefore);

  uint64_t recordOffset(uint32_t recno) const {
    return uint64_t(header.headerLength) + uint64_t(recno - 1) * header.recordLength;
  }
  void dropCache() { cacheCount = 0; }
  // Records the file holds whole, given its size.
  uint32_t recordsInFile(uint64_t size) const {
    if (size <= header.headerLength) return 0;
    const uint64_t n = (size - header.headerLength) / header.recordLength;
    return n > 0xFFFFFFFFULL ? 0xFFFFFFFFU : uint32_t(n);
  }
  // Re-reads the count from the header, clamped to the complete records;
  // reloadCount() is for a caller that holds the header lock already.
  Status reloadCount();
  Status reloadCountShared();
  // reloadCount() for an append (the header lock held): when the count is
  // the one we know, its records are in the file already, which cannot
  // shrink while we have it open (pack, zap and replacing need it alone),
  // so its size is not asked for.
  Status reloadCountForAppend();
  // Record recno exists. Past the count we know, another process may have
  // appended it: the count is read again first unless the table is ours alone.
  Status requireRecord(const QString& path, uint32_t recno);
  Status requireWritable(const QString& path) const;
  // Reads records [first, first + n) whole, under the read lock of their
  // write bytes unless the table is ours alone; *got: bytes that arrived.
  Status readRecords(uint32_t first, uint32_t n, char* out, size_t* got);
  // Writes bytes at off within record recno under its write lock.
  Status writeRecordBytes(uint32_t recno, uint64_t off, const char* bytes, size_t n);
  // Opens the .dbt on first use; a missing one is NotFound naming it.
  Status openMemo(const QString& tablePath);
};

// The header lock of a shared table held for a scope (nothing on a table
// opened exclusively): see kLockBase. Waits for the lock.
class HeaderHold {
 public:
  HeaderHold(Table::Impl& d, LockKind kind) : d_(d), kind_(kind) {}
  ~HeaderHold() { release(); }
  HeaderHold(const HeaderHold&) = delete;
  HeaderHold& operator=(const HeaderHold&) = delete;
  Status acquire();
  void release();

 private:
  Table::Impl& d_;
  LockKind kind_;
  bool held_ = false;
  bool upgraded_ = false;  // turned an outer shared hold exclusive
};

// Path of the memo file of a table: the existing one whatever its case, or
// the table's base name with ".dbt".
QString memoPathFor(const QString& tablePath);
// The refusal of a table whose memo file is missing, naming the .dbt.
Status missingMemo(const QString& memoPath);

// Writes a fresh empty table (header, 0x1A) to path through a temporary file
// renamed over it; used by create() and copyStructure().
Status writeEmptyTable(const QString& path, const Header& h, const FieldList& fields);

}  // namespace dbf
