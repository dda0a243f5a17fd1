// A dBASE III/IV table file (.dbf), with its memo file (.dbt) if it has one.
//
// Promise:
// - open() checks the header against the bytes that are really there: a short
//   file, a wrong header length, a record length that does not match the
//   fields, an unknown field type or a dBASE 7 header give a Status naming the
//   file; nothing is written to a file that failed to open.
// - Records are numbered from 1 (the physical record number). read() of a
//   number above recordCount() is InvalidArgument.
// - append() writes the record and the 0x1A end mark after it in one write,
//   then the record count (with the date) in the header; update() rewrites
//   the record in one write. Both go straight to the operating system (no
//   buffer of ours), so a process killed at any point leaves a table that
//   opens with a count that covers only complete records; a record written
//   but not yet counted is simply overwritten by the next append.
// - A header whose count is larger than the records the file holds (a file
//   cut short by a copy or a disk fault) opens with the count clamped to the
//   complete records; the header itself is corrected by the next append.
//   Bytes after the last counted record are ignored.
// - "Post and flush": flush() hands every pending change (index pages) to
//   the operating system, which survives the program's death but not a
//   power cut, as SQLite's synchronous=OFF does; it does not wait for the
//   disk.
//   sync() does (fdatasync of the table and memo file), and the destructor
//   syncs a table that was written to.
// - pack() and zap() need the table to themselves: on a shared open they
//   succeed only when no other process has the file open (Locked otherwise).
//   pack() writes the packed table beside the old one and renames it over.
// - Shared open (the default) takes fcntl locks (open-file-description
//   locks, so two Table objects on one file conflict like two processes):
//   append holds the header lock while it re-reads the count and writes, so
//   appends from two processes all land; on a shared open it writes the
//   record's index keys to the index files before it lets go (a record and
//   its keys reach the files together, and another process reads the index
//   only with the count it was written for: withSteadyCount); an update
//   that changes a key holds the header lock for reading around its
//   record's and its index's writes; update holds the record's lock
//   (waiting up to two seconds, then Locked). Exclusive open takes the open
//   lock exclusively and fails with Locked while another process has the
//   file open. The lock bytes lie beyond the data (table_impl.h).
// - read() serves records from a read-ahead window of about 256 KiB while
//   records are read in order (a walk in order from elsewhere than the
//   first record grows its window from a page), so a scan costs one system
//   call per few hundred records; a jump elsewhere reads its record. A record read is
//   never a mix of two writes: on a shared open the window is read under a
//   read lock of the records' write bytes, which update() holds for writing
//   around its one write (table_impl.h). Another process's
//   changes show after refresh() (which also re-reads the count) or
//   lockRecord(); this object's own changes show at once.
// - Structure changes (restructure, addColumn, dropColumn, retype) write a new
//   file beside the old one and rename it over; on any failure the old table
//   is left as it was.
// - Index maintenance: every attached TableIndex is told of each append,
//   update, delete mark and pack, so the production index stays in step.
//   An update that changes a key of an index writes that index before it
//   returns, with the index marked as being written from before the record's
//   write: a process killed in between leaves an index that the next open
//   refuses (naming it), never one that finds the record under its old key.
//
// States: a Table is open from a successful open()/create() until destruction.
// It is not thread-safe; a process shares one Table per file (the dataset
// layer's registry does that).
#pragma once

#include "codepage.h"
#include "field.h"
#include "file.h"
#include "record.h"
#include "status.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace dbf {

class TableIndex;  // index.h
class HeaderHold;  // internal/table_impl.h

struct Header {
  unsigned char version = 0x03;   // byte 0: 03 dBASE III/IV no memo, 83 with .dbt, 8B dBASE IV with memo
  QDate lastUpdate;               // bytes 1-3
  uint32_t recordCount = 0;       // bytes 4-7
  uint16_t headerLength = 0;      // bytes 8-9
  uint16_t recordLength = 0;      // bytes 10-11
  unsigned char productionIndex = 0;  // byte 28: an .mdx of the same base name belongs to the table
  unsigned char languageByte = 0;     // byte 29
};

struct OpenOptions {
  bool readOnly = false;
  bool exclusive = false;
  std::optional<CodePage> codePage{};  // default: from the language byte (866 when unknown)
  // Open without the production index even when header byte 28 asks for
  // one (to repair or rebuild a missing or damaged .mdx).
  bool skipProductionIndex = false;
};

struct CreateOptions {
  unsigned char version = 0x03;
  CodePage codePage = CodePage::Cp866;
  // Header byte 29; by default the language byte of codePage, so other
  // programs read the text in the right code page. Set it to keep another
  // value (0 leaves it blank).
  std::optional<unsigned char> languageByte;
  bool productionIndex = false;
};

class Table {
 public:
  static Result<std::unique_ptr<Table>> open(const QString& path, const OpenOptions& opts = {});
  // Creates (or replaces) an empty table with these fields.
  static Result<std::unique_ptr<Table>> create(const QString& path, const FieldList& fields,
                                              const CreateOptions& opts = {});
  // Empty copy of a table's structure with a fresh dBASE III header (version 03,
  // today's date, no production-index flag, language byte 0, no index file).
  static Status copyStructure(const QString& sourcePath, const QString& destPath);

  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const QString& path() const { return path_; }
  const Header& header() const;
  const FieldList& fields() const;
  std::shared_ptr<const FieldList> fieldList() const;
  CodePage codePage() const;
  bool exclusive() const;
  // Opened for reading only (asked for, or the file may not be written):
  // every change is refused with a Status naming the file.
  bool readOnly() const;

  // Re-reads the record count (another process may have appended).
  Status refresh();
  // Runs fn with the record count read anew and held steady: under the
  // header's read lock on a shared open, so no append of another process
  // (which writes its record, the count and the record's index keys under
  // that lock held for writing) lies half way while fn reads the indexes
  // against the count. Nested in a change of this object's own (an append,
  // an update), fn runs under that change's lock.
  Status withSteadyCount(const std::function<Status()>& fn);
  // The table file's stamp now (size, modification time): what an index
  // records of its table at each write (indexmark.h). Empty on failure.
  FileStamp fileStamp() const;
  uint32_t recordCount() const;
  // The count the header stated when the file was opened: larger than
  // recordCount() for a file cut short (a reader that must not lose records
  // unnoticed refuses such a file).
  uint32_t recordCountInHeader() const;

  Record blankRecord() const;
  Status read(uint32_t recno, Record& out);
  // Whether the record is marked deleted, read as read() reads (through
  // the read-ahead) without copying the record.
  Status isDeleted(uint32_t recno, bool* deleted);
  // Records [first, first + n) whole, as stored (delete flag first), read
  // from the file now, past the read-ahead (index builds and seeks). The
  // records must exist; a file that ends inside them is Corruption.
  Status readRecords(uint32_t first, uint32_t n, char* out);
  // Some fields of some records, without the rest of their bytes: for the
  // records recnos[0..n) (ascending, each from 1 to recordCount()), the
  // bytes of each span (an offset and a length inside a record) go to the
  // same place in out + i * recordLength; the other bytes of out are left
  // as they were. Read from the file now (past the read-ahead), under the
  // read lock of the records' write bytes, as read() reads; the bytes
  // between the spans are looked at where they lie, not copied, so a reader
  // of a few fields pays for those. A file that ends inside the records is
  // Corruption. The records of a call that lie within a megabyte of the
  // file are looked at through the file's lasting mapping, as small reads
  // are; a larger range (a block of an index build's scan) is mapped for
  // the call alone and let go of after it.
  struct Span {
    uint32_t offset = 0, length = 0;
  };
  Status readSpans(const uint32_t* recnos, size_t n, const std::vector<Span>& spans, char* out);
  // The byte ranges [from, to) of a record's fields as spans in record
  // order, ranges at most gap bytes apart (or overlapping) read as one.
  static std::vector<Span> spansCovering(std::vector<std::pair<uint32_t, uint32_t>> ranges, uint32_t gap);
  // Every record in file order, whole as stored, handed to visit a block of
  // records at a time (first record number, record count, bytes), read in
  // blocks of about a megabyte each under the read lock of their records.
  // visit stops the scan by returning a failed Status, which scan returns.
  // The delete marks seen on the way become deleteMarks()'s answer.
  using BlockVisitor = std::function<Status(uint32_t first, uint32_t n, const char* bytes)>;
  Status scan(const BlockVisitor& visit);
  // The delete mark of every record: marks[recno] is 1 for a record marked
  // deleted (marks[0] is unused), read by a scan. A table file that nobody
  // had written for a few seconds before the marks were read keeps them:
  // they are handed out again, without reading, while this object's
  // generation, the count and the file's stamp stay as they were (any
  // write, here or by another process, changes one of them). A file being
  // written has its marks read anew each time.
  Result<std::shared_ptr<const std::vector<uint8_t>>> deleteMarks();
  // The first width bytes of every record (its delete mark first), one
  // record after another in heads, looked at where they lie rather than
  // copied out with the rest of each record. No record is locked: a value
  // that matters is read again with read(). The marks seen on the way are
  // kept for deleteMarks() as a scan's are.
  Status readHeads(size_t width, std::vector<uint8_t>& heads);

  Result<uint32_t> append(const Record& rec);
  // Appends the records in order as append() does each, under one hold of
  // the header lock: the records and the end mark in one write, the count
  // once, the indexes told of each and written once. Returns the first
  // record's number; on a failure nothing of them is counted.
  Result<uint32_t> appendMany(const std::vector<Record>& recs);
  Status update(uint32_t recno, const Record& rec);
  Status setDeleted(uint32_t recno, bool deleted);
  Status pack();   // removes deleted records; indexes rebuilt
  Status zap();    // removes all records; indexes emptied
  // Indexes write their pending pages (table and memo are already written
  // through); when this object wrote the table since the last flush, the
  // indexes are then stamped with the table's new file stamp, so that the
  // next open knows nobody else wrote it (indexmark.h).
  Status flush();
  Status sync();   // fdatasync of table and memo file (flush first)

  // A batch of updates under one lock span: on a table with indexes the
  // header's read lock is held from beginUpdates() to endUpdates(), so the
  // count is read once there rather than at each update (appends of other
  // processes wait for the end). readForUpdate() locks its record as
  // update() does (waiting up to two seconds, then Locked) and reads it
  // from the file; the lock is kept until the batch's next write (update()
  // or updateMany()) or its end, so a caller reads a few records (a few
  // dozen at most: each lock held costs every lock call on the file) and
  // then writes them. A record locked already (by the batch or by
  // lockRecord()) is not locked again. update() takes the record as read
  // for its indexes' old keys. Each update is written when it is made, as
  // outside a batch. Other records stay free for other processes.
  // endUpdates() is safe to call after a failure.
  Status beginUpdates();
  void endUpdates();
  // Record recno read from the file under its lock, for an update in the
  // batch (outside one it is read()).
  Status readForUpdate(uint32_t recno, Record& out);
  // In a batch: records first..last (fewer than kHoldSpanMax) locked with
  // one call, for the updates read and written next; let go of with the
  // batch's other record locks at its next write. Nothing waits: when
  // another user holds a record of the span (or the batch holds another
  // span), false, and each record is locked as it is read for update.
  // Records of the span that are not updated are held for those moments
  // too (a user who locks one meanwhile tries again, as for any lock).
  static constexpr uint32_t kHoldSpanMax = 4096;
  bool holdForUpdates(uint32_t first, uint32_t last);
  // Updates of a batch written together: records[i] into recnos[i] (no
  // record twice), each under its record's lock (the one readForUpdate()
  // or lockRecord() took, else taken as update() takes it). The records'
  // write locks are taken as one span around their writes (one call each),
  // so another process's read waits for them all rather than for each;
  // the indexes are told of each in order, and the batch's record locks
  // are let go of after the writes. When a key of an index moves, each
  // record is written by itself, framed as update() frames it. On a
  // failure the records before the failing one stay written (*written, when
  // asked, tells how many were). Outside a batch each record is written by
  // update().
  Status updateMany(const uint32_t* recnos, const Record* records, size_t n, size_t* written = nullptr);

  // Record locks for an edit in progress (update() takes its own short lock).
  Status lockRecord(uint32_t recno);
  void unlockRecord(uint32_t recno);

  // Memo text of an M field (empty when the block is 0). setMemo writes the
  // text into a new block of the .dbt and puts the block number into rec;
  // post rec to keep it. A table with M fields whose .dbt is missing does
  // not open (NotFound naming the .dbt), nor do these calls when the .dbt
  // went away after the open.
  Result<QString> memo(const Record& rec, int field);
  Status setMemo(Record& rec, int field, const QString& text);

  // Production-index flag (byte 28) and field flags (byte 31), written in place.
  Status setIndexFlags(bool productionIndex, const std::vector<bool>& fieldFlags);

  // Bumped on every change made through this object (append, update, delete
  // mark, pack, zap), so datasets sharing it know when to re-read.
  uint64_t generation() const;

  void attachIndex(std::shared_ptr<TableIndex> index);
  void detachIndex(const TableIndex* index);
  const std::vector<std::shared_ptr<TableIndex>>& indexes() const;

  // Structure changes on a closed table (no Table object may be open on path).
  // restructure: the new field list; each new field takes the value of the old
  // field of the same name (converted by type; a value that does not fit is an
  // error and nothing changes), fields without an old namesake start blank.
  static Status restructure(const QString& path, const FieldList& newFields);
  static Status addColumn(const QString& path, const FieldDef& field);
  static Status dropColumn(const QString& path, const QString& name);
  static Status retypeColumn(const QString& path, const QString& name, const FieldDef& newDef);

 private:
  Result<uint32_t> appendRecords(const Record* recs, size_t n);
  friend class HeaderHold;
  Table() = default;
  struct Impl;
  Status scanBlocks(const BlockVisitor& visit, std::shared_ptr<const std::vector<uint8_t>>* marks);
  Status headsAndMarks(size_t width, std::vector<uint8_t>* heads, std::shared_ptr<const std::vector<uint8_t>>* marks);
  std::unique_ptr<Impl> d_;
  QString path_;
};

// The one Table object of a file within this process: every dataset and
// query on the same file (resolved, canonical path) shares it, so a post
// through one is seen at once by the others. The object lives while anybody
// holds it. Asking for exclusive use of a file that is already open in the
// process fails with Locked.
Result<std::shared_ptr<Table>> openShared(const QString& path, const OpenOptions& opts = {});

// Keeps a table just opened (shared, for writing) as the file's one object
// for the next openShared, so that steps that check a table and then use it
// read its index once. Nothing is kept when the file already has its object
// in the process. A kept table is let go by releaseKeptTables(), and before
// any exclusive open of its file (Table::open or openShared), so that it
// never stands in the way of a structure change or an index rebuild.
void keepShared(std::unique_ptr<Table> table);
void releaseKeptTables();
// Lets go of the kept table of this file, if any (before an exclusive open).
void releaseKeptTable(const QString& path);

// Reads only the header and field descriptors (for the upgrade's column checks).
Result<std::pair<Header, FieldList>> readHeader(const QString& path);

}  // namespace dbf
