// Writing a table: create, append, update, delete mark, pack, zap, flags.
#include "internal/header_codec.h"
#include "internal/table_impl.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace dbf {

namespace testing {
void (*afterRecordWritten)() = nullptr;
}

namespace {

bool hasMemo(const FieldList& fields) {
  for (const FieldDef& f : fields)
    if (f.type == FieldType::Memo) return true;
  return false;
}

// Holds one record's lock for a write unless this table already holds it
// (lockRecord) or has the file to itself.
class RecordWriteLock {
 public:
  RecordWriteLock(File& f, uint64_t off, bool needed) : f_(f), off_(off), needed_(needed) {}
  Status acquire(const QString& path, uint32_t recno) {
    if (!needed_) return {};
    Status s = lockWithin(f_, off_, LockKind::Exclusive, locks::kRecordWaitMs);
    if (!s.ok()) {
      needed_ = false;
      if (s.code() == Status::Code::Locked)
        return Status::Locked(path, QStringLiteral("record %1 is locked by another user").arg(recno));
    }
    return s;
  }
  ~RecordWriteLock() {
    if (needed_) f_.unlock(off_, 1);
  }

 private:
  File& f_;
  uint64_t off_;
  bool needed_;
};

// Takes the open lock exclusively for pack and zap, and gives it back.
class ExclusiveUse {
 public:
  ExclusiveUse(File& f, bool alreadyExclusive) : f_(f), upgraded_(!alreadyExclusive) {}
  Status acquire(const QString& path) {
    if (!upgraded_) return {};
    Status s = f_.lock(locks::kOpenLock, 1, LockKind::Exclusive, false);
    if (s.code() == Status::Code::Locked)
      return Status::Locked(path, QStringLiteral("the table is open elsewhere; it cannot be packed or emptied now"));
    if (!s.ok()) upgraded_ = false;
    return s;
  }
  void release() {
    if (upgraded_) f_.lock(locks::kOpenLock, 1, LockKind::Shared, false);
    upgraded_ = false;
  }
  ~ExclusiveUse() { release(); }

 private:
  File& f_;
  bool upgraded_;
};

}  // namespace

Status writeEmptyTable(const QString& path, const Header& h, const FieldList& fields) {
  // Nobody may have the old table open while it is replaced.
  std::unique_ptr<File> old;
  if (QFileInfo::exists(path)) {
    auto f = openFile(path, FileMode::ReadWrite);
    if (f.ok()) {
      Status s = f.value()->lock(locks::kOpenLock, 1, LockKind::Exclusive, false);
      if (s.code() == Status::Code::Locked)
        return Status::Locked(path, QStringLiteral("the table is open elsewhere and cannot be replaced"));
      old = std::move(f.value());
    }
  }
  auto r = Replacement::begin(path, "new");
  if (!r.ok()) return r.status();
  QByteArray bytes = format::encodeHeader(h, fields);
  bytes.append(format::kEndMark);
  Status s = r->file().writeAt(0, bytes.constData(), size_t(bytes.size()));
  if (!s.ok()) return s;
  return r->commit();
}

Result<std::unique_ptr<Table>> Table::create(const QString& path, const FieldList& fieldsIn, const CreateOptions& opts) {
  FieldList fields = fieldsIn;
  Status s = format::validateFields(path, fields);
  if (!s.ok()) return s;
  format::layoutFields(fields);
  Header h;
  const bool memo = hasMemo(fields);
  // A memo field needs the memo flag in the version byte, or other readers
  // will not look for the .dbt.
  h.version = memo ? (opts.version == 0x8B ? 0x8B : 0x83) : (opts.version == 0x8B || opts.version == 0x83 ? 0x03 : opts.version);
  h.lastUpdate = QDate::currentDate();
  h.productionIndex = opts.productionIndex ? 1 : 0;
  h.languageByte = opts.languageByte.value_or(languageByteFor(opts.codePage));
  s = writeEmptyTable(path, h, fields);
  if (!s.ok()) return s;
  if (memo) {
    s = MemoFile::create(memoPathFor(path), h.version == 0x8B);
    if (!s.ok()) return s;
  }
  OpenOptions o;
  o.codePage = opts.codePage;
  o.skipProductionIndex = true;  // a new table has no .mdx until one is created for it
  return open(path, o);
}

Result<uint32_t> Table::append(const Record& rec) { return appendRecords(&rec, 1); }

Result<uint32_t> Table::appendMany(const std::vector<Record>& recs) {
  if (recs.empty()) return Status::InvalidArgument(path_, QStringLiteral("no records to append"));
  return appendRecords(recs.data(), recs.size());
}

Result<uint32_t> Table::appendRecords(const Record* recs, size_t n) {
  Impl& d = *d_;
  Status s = d.requireWritable(path_);
  if (!s.ok()) return s;
  const uint32_t rl = d.header.recordLength;
  for (size_t i = 0; i < n; ++i)
    if (recs[i].bytes().size() != qsizetype(rl))
      return Status::InvalidArgument(
          path_, QStringLiteral("record of %1 bytes does not fit the table (%2)").arg(recs[i].bytes().size()).arg(rl));

  // Records and end mark in one write, then the count: a death in between
  // leaves uncounted records that the next append overwrites.
  QByteArray& buf = d.appendBuffer;
  buf.resize(qsizetype(rl) * qsizetype(n) + 1);
  for (size_t i = 0; i < n; ++i) {
    char* at = buf.data() + qsizetype(rl) * qsizetype(i);
    std::memcpy(at, recs[i].bytes().constData(), rl);
    if (at[0] != '*') at[0] = ' ';
  }
  buf[buf.size() - 1] = format::kEndMark;

  HeaderHold lock(d, LockKind::Exclusive);
  s = lock.acquire();
  if (!s.ok()) return s;
  if (!d.exclusive) {
    s = d.reloadCountForAppend();
    if (!s.ok()) return s;
  }
  if (uint64_t(d.count) + n > 0xFFFFFFFFULL) return Status::InvalidArgument(path_, QStringLiteral("the table is full"));
  const uint32_t first = d.count + 1, last = d.count + uint32_t(n);
  // A write that fails (a full disk) may have left part of the records past
  // the counted ones, which other dBASE programs would show as more,
  // cut-short records: the file is cut back to its counted records, with
  // the end mark, before the failure is told (we hold the header lock, so
  // nobody appends meanwhile).
  const auto cutBack = [&](Status failure) {
    if (d.file->truncate(d.recordOffset(first)).ok()) {
      const char end = format::kEndMark;
      (void)d.file->writeAt(d.recordOffset(first), &end, 1);
    }
    return failure;
  };
  s = d.file->writeAt(d.recordOffset(first), buf.constData(), size_t(buf.size()));
  if (!s.ok()) return cutBack(s);
  char head[7];
  const QDate today = format::putToday(head);
  le::put32(head + 3, last);
  // The count goes into the header's page without a system call of its
  // own: the records' write just before has given the file its new size
  // and time, which is what tells other processes of the change.
  s = d.file->writeInPlaceAt(format::kOffDate, head, sizeof head);
  if (!s.ok()) return cutBack(s);
  d.count = last;
  d.dateWritten = today;
  d.header.lastUpdate = today;
  d.dirty = true;
  d.stampPending = true;
  ++d.generation;

  // The indexes see each record as stored (its delete flag made ' ' or '*').
  Status indexStatus;
  Record flagged;
  for (size_t i = 0; i < n; ++i) {
    const Record* stored = &recs[i];
    const char flag = buf[qsizetype(rl) * qsizetype(i)];
    if (recs[i].bytes()[0] != flag) {
      flagged = recs[i];
      flagged.bytes()[0] = flag;
      stored = &flagged;
    }
    for (const auto& ix : d.indexes) {
      Status is = ix->onAppend(first + uint32_t(i), *stored);
      if (!is.ok() && indexStatus.ok()) indexStatus = is;
    }
  }
  // On a shared open the keys go to the index files before the header lock
  // is let go of: another process never finds a record without its keys.
  // A table of our own keeps them for the flush (bulk writes).
  for (size_t i = 0; i < d.indexes.size() && !d.exclusive && indexStatus.ok(); ++i)
    indexStatus = d.indexes[i]->flush();
  if (!indexStatus.ok()) return indexStatus;
  // Each index was written just now with the table's stamp as it stands:
  // the next flush has nothing to stamp.
  if (!d.exclusive && !d.indexes.empty()) d.stampPending = false;
  return first;
}

Status Table::Impl::requireRecord(const QString& path, uint32_t recno) {
  if (recno > count && !exclusive) {
    Status s = reloadCountShared();
    if (!s.ok()) return s;
  }
  if (recno == 0 || recno > count)
    return Status::InvalidArgument(
        path, QStringLiteral("record %1 does not exist (the table has %2)").arg(recno).arg(count));
  return Status::OK();
}

Status Table::update(uint32_t recno, const Record& rec) {
  Impl& d = *d_;
  Status s = d.requireWritable(path_);
  if (!s.ok()) return s;
  const uint32_t rl = d.header.recordLength;
  if (rec.bytes().size() != qsizetype(rl))
    return Status::InvalidArgument(path_, QStringLiteral("record of %1 bytes does not fit the table (%2)").arg(rec.bytes().size()).arg(rl));
  s = d.requireRecord(path_, recno);
  if (!s.ok()) return s;

  RecordWriteLock lock(*d.file, locks::kLockBase + recno, !d.batch && !d.exclusive && !d.heldLocks.count(recno));
  // In a batch the record's lock, taken here or by readForUpdate(), goes
  // when its update is written.
  struct BatchRelease {
    Table::Impl& d;
    ~BatchRelease() {
      if (d.batch) d.releaseBatchLocks();
    }
  } batchRelease{d};
  s = d.batch ? d.lockForBatch(path_, recno) : lock.acquire(path_, recno);
  if (!s.ok()) return s;
  // The indexes are read again (when another process wrote them) and
  // written in place against a count that stays as it is meanwhile; taken
  // before any index lock, as an append takes it. A batch holds it from
  // its start, with the count read then.
  HeaderHold steady(d, LockKind::Shared);
  if (!d.indexes.empty() && !d.batchHold) {
    s = steady.acquire();
    if (s.ok()) s = d.reloadCount();
    if (!s.ok()) return s;
  }

  Record before;
  if (!d.indexes.empty()) {
    before = blankRecord();
    // Read under the lock still held since readForUpdate(): it is what the
    // file holds.
    if (d.batch && d.batchReadRecno == recno && d.batchRead.size() == qsizetype(rl)) {
      std::memcpy(before.bytes().data(), d.batchRead.constData(), rl);
    } else {
      s = d.file->readExact(d.recordOffset(recno), before.bytes().data(), rl);
      if (!s.ok()) return s;
    }
  }
  d.batchReadRecno = 0;
  return d.writeUpdate(recno, rec, before);
}

Status Table::Impl::writeUpdate(uint32_t recno, const Record& rec, const Record& before) {
  const uint32_t rl = header.recordLength;
  // An index whose key changes is marked as being written before the
  // record is, and written before we return: a death in between leaves an
  // index that the next open refuses, never one that holds the old key.
  std::vector<TableIndex*> framed;
  const auto endFramed = [&framed](Status first) {
    for (TableIndex* ix : framed) {
      Status es = ix->endUpdate();
      if (!es.ok() && first.ok()) first = es;
    }
    return first;
  };
  Status s;
  for (const auto& ix : indexes) {
    s = ix->beginUpdate(before, rec);
    if (!s.ok()) return endFramed(s);
    framed.push_back(ix.get());
  }
  s = writeRecordBytes(recno, recordOffset(recno), rec.bytes().constData(), rl);
  if (!s.ok()) return endFramed(s);
  if (testing::afterRecordWritten) testing::afterRecordWritten();
  written(recno, rec, 1);
  Status indexStatus;
  for (const auto& ix : indexes) {
    Status is = ix->onUpdate(recno, before, rec);
    if (!is.ok() && indexStatus.ok()) indexStatus = is;
  }
  return endFramed(indexStatus);
}

void Table::Impl::written(uint32_t recno, const Record& rec, uint64_t changes) {
  const uint32_t rl = header.recordLength;
  if (recno >= cacheFirst && recno < cacheFirst + cacheCount)
    std::memcpy(cache.data() + qsizetype(recno - cacheFirst) * rl, rec.bytes().constData(), rl);
  const QDate today = format::today();
  if (dateWritten != today) {
    char date[3];
    format::putDate(date, today);
    if (file->writeAt(format::kOffDate, date, 3).ok()) dateWritten = header.lastUpdate = today;
  }
  dirty = true;
  stampPending = true;
  generation += changes;
}

Status Table::updateMany(const uint32_t* recnos, const Record* records, size_t n, size_t* written) {
  Impl& d = *d_;
  size_t unused = 0;
  size_t& done = written ? *written : unused;
  done = 0;
  if (!d.batch) {
    for (; done < n; ++done) {
      Status s = update(recnos[done], records[done]);
      if (!s.ok()) return s;
    }
    return {};
  }
  // Whatever happens, the batch's record locks go after the writes.
  struct BatchRelease {
    Table::Impl& d;
    ~BatchRelease() { d.releaseBatchLocks(); }
  } batchRelease{d};
  d.batchReadRecno = 0;
  Status s = d.requireWritable(path_);
  if (!s.ok()) return s;
  const uint32_t rl = d.header.recordLength;
  {
    std::vector<uint32_t> sorted(recnos, recnos + n);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      return Status::InvalidArgument(path_, QStringLiteral("a record is given twice in one write of updates"));
  }
  // The records locked, in order, up to the first that cannot be: those
  // before it are written all the same.
  Status refused;
  size_t ready = 0;
  for (; ready < n; ++ready) {
    const uint32_t recno = recnos[ready];
    if (records[ready].bytes().size() != qsizetype(rl)) {
      refused = Status::InvalidArgument(
          path_, QStringLiteral("record of %1 bytes does not fit the table (%2)").arg(records[ready].bytes().size()).arg(rl));
      break;
    }
    refused = d.requireRecord(path_, recno);
    if (refused.ok()) refused = d.lockForBatch(path_, recno);
    if (!refused.ok()) break;
  }
  if (ready == 0) return refused;

  // The records as the file holds them, for the indexes (under the locks).
  std::vector<Record>& before = d.groupBefore;
  bool framed = false;
  if (!d.indexes.empty()) {
    if (before.size() < ready) before.resize(ready);
    for (size_t i = 0; i < ready; ++i) {
      if (before[i].bytes().size() != qsizetype(rl) || before[i].fieldList() != d.fields) before[i] = blankRecord();
      s = d.file->readExact(d.recordOffset(recnos[i]), before[i].bytes().data(), rl);
      if (!s.ok()) return s;
      for (const auto& ix : d.indexes) framed = framed || ix->framesUpdate(before[i], records[i]);
    }
  }
  if (framed) {
    // A key moves: each record written by itself, framed as update() frames it.
    for (; done < ready; ++done) {
      s = d.writeUpdate(recnos[done], records[done], before[done]);
      if (!s.ok()) return s;
    }
    return refused;
  }

  // One write lock over the records' span around their writes, one call each.
  const auto [lo, hi] = std::minmax_element(recnos, recnos + ready);
  const uint64_t spanOff = locks::kWriteBase + *lo, spanLen = uint64_t(*hi - *lo) + 1;
  if (!d.exclusive) {
    s = d.file->lock(spanOff, spanLen, LockKind::Exclusive, true);
    if (!s.ok()) return s;
  }
  for (; done < ready; ++done) {
    s = d.file->writeAt(d.recordOffset(recnos[done]), records[done].bytes().constData(), rl);
    if (!s.ok()) break;
    if (testing::afterRecordWritten) testing::afterRecordWritten();
  }
  if (!d.exclusive) d.file->unlock(spanOff, spanLen);
  for (size_t i = 0; i < done; ++i) d.written(recnos[i], records[i], 1);
  Status indexStatus;
  for (size_t i = 0; i < done && !d.indexes.empty(); ++i)
    for (const auto& ix : d.indexes) {
      Status is = ix->onUpdate(recnos[i], before[i], records[i]);
      if (!is.ok() && indexStatus.ok()) indexStatus = is;
    }
  if (!s.ok()) return s;
  if (!indexStatus.ok()) return indexStatus;
  return refused;
}

Status Table::Impl::lockForBatch(const QString& path, uint32_t recno) {
  if (exclusive || heldLocks.count(recno) || batchHolds(recno)) return {};
  Status s = lockWithin(*file, locks::kLockBase + recno, LockKind::Exclusive, locks::kRecordWaitMs);
  if (s.code() == Status::Code::Locked)
    return Status::Locked(path, QStringLiteral("record %1 is locked by another user").arg(recno));
  if (!s.ok()) return s;
  batchLocks.insert(recno);
  return {};
}

Status Table::beginUpdates() {
  Impl& d = *d_;
  Status s = d.requireWritable(path_);
  if (!s.ok()) return s;
  endUpdates();
  d.batch = true;
  if (!d.exclusive && !d.indexes.empty()) {
    auto hold = std::make_unique<HeaderHold>(d, LockKind::Shared);
    s = hold->acquire();
    if (s.ok()) s = d.reloadCount();
    if (!s.ok()) {
      d.batch = false;
      return s;
    }
    d.batchHold = std::move(hold);
  }
  return {};
}

void Table::Impl::releaseBatchLocks() {
  if (batchLocks.empty() && batchSpanFirst == 0) return;
  // One unlock over the span of the batch's records (nothing else of ours
  // is locked there), around the records this table holds for an edit.
  uint32_t from = batchSpanFirst, last = batchSpanLast;
  if (!batchLocks.empty()) {
    from = from == 0 ? *batchLocks.begin() : std::min(from, *batchLocks.begin());
    last = std::max(last, *batchLocks.rbegin());
  }
  batchSpanFirst = batchSpanLast = 0;
  for (auto it = heldLocks.lower_bound(from); it != heldLocks.end() && *it <= last; ++it) {
    if (*it > from) file->unlock(locks::kLockBase + from, *it - from);
    from = *it + 1;
  }
  if (from <= last) file->unlock(locks::kLockBase + from, uint64_t(last - from) + 1);
  batchLocks.clear();
}

void Table::endUpdates() {
  Impl& d = *d_;
  d.batch = false;
  d.batchReadRecno = 0;
  d.releaseBatchLocks();
  d.batchHold.reset();
}

bool Table::holdForUpdates(uint32_t first, uint32_t last) {
  Impl& d = *d_;
  if (!d.batch || d.exclusive || first == 0 || last < first || last - first >= kHoldSpanMax) return false;
  if (d.batchSpanFirst != 0) return first >= d.batchSpanFirst && last <= d.batchSpanLast;
  // Never waits: a record of the span that another user holds leaves each
  // record to be locked when it is read.
  if (!d.file->lock(locks::kLockBase + first, uint64_t(last - first) + 1, LockKind::Exclusive, false).ok()) return false;
  d.batchSpanFirst = first;
  d.batchSpanLast = last;
  return true;
}

Status Table::readForUpdate(uint32_t recno, Record& out) {
  Impl& d = *d_;
  if (!d.batch) return read(recno, out);
  if (recno == 0 || recno > d.count)
    return Status::InvalidArgument(path_, QStringLiteral("record %1 does not exist (the table has %2)").arg(recno).arg(d.count));
  const uint32_t rl = d.header.recordLength;
  // On its way while the lock is taken (a record held already is read at once).
  if (!d.exclusive && !d.heldLocks.count(recno) && !d.batchHolds(recno)) d.file->willRead(d.recordOffset(recno), rl);
  Status s = d.lockForBatch(path_, recno);
  if (!s.ok()) return s;
  if (out.bytes().size() != qsizetype(rl)) out = blankRecord();
  // Nobody else writes the record while we hold its lock: no read lock of
  // its write bytes is needed.
  s = d.file->readExact(d.recordOffset(recno), out.bytes().data(), rl);
  if (!s.ok()) return s;
  // A copy of its own: the caller changes out next.
  d.batchRead.resize(qsizetype(rl));
  std::memcpy(d.batchRead.data(), out.bytes().constData(), rl);
  d.batchReadRecno = recno;
  return {};
}

Status Table::setDeleted(uint32_t recno, bool deleted) {
  Impl& d = *d_;
  Status s = d.requireWritable(path_);
  if (!s.ok()) return s;
  s = d.requireRecord(path_, recno);
  if (!s.ok()) return s;
  RecordWriteLock lock(*d.file, locks::kLockBase + recno, !d.exclusive && !d.heldLocks.count(recno));
  s = lock.acquire(path_, recno);
  if (!s.ok()) return s;
  Record rec = blankRecord();
  s = d.file->readExact(d.recordOffset(recno), rec.bytes().data(), d.header.recordLength);
  if (!s.ok()) return s;
  rec.setDeleted(deleted);
  const char flag = deleted ? '*' : ' ';
  s = d.file->writeAt(d.recordOffset(recno), &flag, 1);
  if (!s.ok()) return s;
  if (recno >= d.cacheFirst && recno < d.cacheFirst + d.cacheCount)
    d.cache[qsizetype(recno - d.cacheFirst) * d.header.recordLength] = flag;
  d.dirty = true;
  d.stampPending = true;
  ++d.generation;
  Status indexStatus;
  for (const auto& ix : d.indexes) {
    Status is = ix->onDeleteMark(recno, rec, deleted);
    if (!is.ok() && indexStatus.ok()) indexStatus = is;
  }
  return indexStatus;
}

Status Table::flush() {
  Impl& d = *d_;
  // Nothing below writes the table: one stamp serves every index.
  d.flushing = true;
  d.flushStamp.reset();
  Status first;
  for (const auto& ix : d.indexes) {
    Status s = ix->flush();
    if (!s.ok() && first.ok()) first = s;
  }
  if (d.stampPending && first.ok()) {
    d.stampPending = false;
    const FileStamp now = fileStamp();
    for (const auto& ix : d.indexes) ix->stampTable(d.count, now);
  }
  d.flushing = false;
  d.flushStamp.reset();
  return first;
}

Status Table::sync() {
  Status s = flush();
  Status t = d_->file->sync();
  if (d_->memo) {
    Status m = d_->memo->sync();
    if (t.ok()) t = m;
  }
  if (t.ok()) d_->dirty = false;
  return s.ok() ? t : s;
}

Status Table::zap() {
  Impl& d = *d_;
  Status s = d.requireWritable(path_);
  if (!s.ok()) return s;
  ExclusiveUse use(*d.file, d.exclusive);
  s = use.acquire(path_);
  if (!s.ok()) return s;
  // The count first: a death before the truncation leaves an empty table
  // with ignored bytes after its header.
  char head[7];
  format::putDate(head, QDate::currentDate());
  le::put32(head + 3, 0);
  s = d.file->writeAt(format::kOffDate, head, sizeof head);
  if (s.ok()) s = d.file->truncate(d.header.headerLength);
  const char end = format::kEndMark;
  if (s.ok()) s = d.file->writeAt(d.header.headerLength, &end, 1);
  if (!s.ok()) return s;
  d.count = 0;
  d.dropCache();
  d.dirty = true;
  d.stampPending = true;
  ++d.generation;
  use.release();
  Status indexStatus;
  for (const auto& ix : d.indexes) {
    Status is = ix->onRebuild(*this);
    if (!is.ok() && indexStatus.ok()) indexStatus = is;
  }
  return indexStatus;
}

Status Table::pack() {
  Impl& d = *d_;
  Status s = d.requireWritable(path_);
  if (!s.ok()) return s;
  ExclusiveUse use(*d.file, d.exclusive);
  s = use.acquire(path_);
  if (!s.ok()) return s;

  const uint32_t rl = d.header.recordLength;
  auto replacement = Replacement::begin(path_, "pack");
  if (!replacement.ok()) return replacement.status();
  File* out = &replacement->file();
  // Locked before it takes the table's name, so no one opens it half-made.
  s = out->lock(locks::kOpenLock, 1, LockKind::Exclusive, false);
  if (!s.ok()) return s;  // the replacement removes its file whenever it is not committed

  QByteArray headerBytes(d.header.headerLength, '\0');
  s = d.file->readExact(0, headerBytes.data(), d.header.headerLength);
  if (!s.ok()) return s;

  uint32_t kept = 0;
  const uint32_t batch = std::max<uint32_t>(1, (1u << 20) / rl);
  QByteArray in(qsizetype(batch) * rl, Qt::Uninitialized);
  QByteArray keep;
  keep.reserve(in.size());
  uint64_t outOff = d.header.headerLength;
  for (uint32_t first = 1; first <= d.count; first += batch) {
    const uint32_t n = std::min(batch, d.count - first + 1);
    s = d.file->readExact(d.recordOffset(first), in.data(), size_t(n) * rl);
    if (!s.ok()) return s;
    keep.clear();
    for (uint32_t i = 0; i < n; ++i) {
      const char* r = in.constData() + qsizetype(i) * rl;
      if (r[0] == '*') continue;
      keep.append(r, rl);
      ++kept;
    }
    s = out->writeAt(outOff, keep.constData(), size_t(keep.size()));
    if (!s.ok()) return s;
    outOff += uint64_t(keep.size());
  }
  const char end = format::kEndMark;
  s = out->writeAt(outOff, &end, 1);
  format::putDate(headerBytes.data() + format::kOffDate, QDate::currentDate());
  le::put32(headerBytes.data() + format::kOffRecordCount, kept);
  if (s.ok()) s = out->writeAt(0, headerBytes.constData(), size_t(headerBytes.size()));
  if (s.ok()) s = replacement->commit();
  if (!s.ok()) return s;

  use.release();  // the lock of the old file, which is gone
  if (!d.exclusive) {
    out->lock(locks::kOpenLock, 1, LockKind::Shared, false);
    locks::keepRecordReadLocks(*out);
  }
  for (uint32_t r : d.heldLocks) out->lock(locks::kLockBase + r, 1, LockKind::Exclusive, false);
  d.file = replacement->release();
  d.count = kept;
  d.dropCache();
  d.dirty = false;
  ++d.generation;
  Status indexStatus;
  for (const auto& ix : d.indexes) {
    Status is = ix->onRebuild(*this);
    if (!is.ok() && indexStatus.ok()) indexStatus = is;
  }
  return indexStatus;
}

Status Table::setIndexFlags(bool productionIndex, const std::vector<bool>& fieldFlags) {
  Impl& d = *d_;
  Status s = d.requireWritable(path_);
  if (!s.ok()) return s;
  const char pi = productionIndex ? 1 : 0;
  // Flags already as asked (an index rebuilt with its tags): nothing is
  // written, so the table's stamp stays the one the index was written for.
  bool same = d.header.productionIndex == uint8_t(pi);
  for (size_t i = 0; i < d.fields->size(); ++i)
    same = same && (*d.fields)[i].indexed == (i < fieldFlags.size() && fieldFlags[i]);
  if (same) return {};
  s = d.file->writeAt(format::kOffProductionIndex, &pi, 1);
  if (!s.ok()) return s;
  FieldList fields = *d.fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    const bool flag = i < fieldFlags.size() && fieldFlags[i];
    const char b = flag ? 1 : 0;
    s = d.file->writeAt(uint64_t(format::kPrefixSize + format::kDescriptorSize * i + format::kFieldOffIndexed), &b, 1);
    if (!s.ok()) return s;
    fields[i].indexed = flag;
  }
  d.header.productionIndex = uint8_t(pi);
  d.fields = std::make_shared<const FieldList>(std::move(fields));
  d.dirty = true;
  d.stampPending = true;
  return {};
}

}  // namespace dbf
