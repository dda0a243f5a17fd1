// Opening, reading and the plain accessors of a table.
#include "internal/header_codec.h"
#include "mdxindex.h"
#include "paths.h"
#include "internal/table_impl.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace dbf {
namespace {

// Records read ahead at once while reading in order: about 256 KiB, so a
// scan costs one system call per few hundred records instead of one per
// record. A jump (a seek through an index) reads its record alone: the
// window would be paid on every jump and used for one record, and even a
// page around it costs a copy of thirty records for the one wanted. A walk
// that goes on from there in file order is taken up by a window again, a
// page's worth (kPageBytes) at first and twice as much at each refill.
constexpr uint32_t kCacheBytes = 256 * 1024;
constexpr uint32_t kPageBytes = 4096;

}  // namespace

Status lockWithin(File& f, uint64_t off, LockKind kind, int waitMs) {
  for (int waited = 0;; waited += 10) {
    Status s = f.lock(off, 1, kind, false);
    if (s.ok() || s.code() != Status::Code::Locked || waited >= waitMs) return s;
    QThread::msleep(10);
  }
}

QString memoPathFor(const QString& tablePath) {
  const QFileInfo fi(tablePath);
  const QString base = fi.completeBaseName() + QStringLiteral(".dbt");
  bool exists = false;
  const QString found = resolvePath(base, fi.absolutePath(), &exists);
  return exists ? found : fi.absolutePath() + u'/' + base;
}

Status Table::Impl::reloadCountShared() {
  if (exclusive) return reloadCount();
  // An append writes the count under the header's write lock: read it under
  // the read lock, so a count half written is never seen.
  HeaderHold hold(*this, LockKind::Shared);
  Status s = hold.acquire();
  if (!s.ok()) return s;
  return reloadCount();
}

Status HeaderHold::acquire() {
  if (d_.exclusive) return {};
  if (d_.headerHolds > 0) {
    if (kind_ == LockKind::Exclusive && !d_.headerExclusive) {
      Status s = d_.file->lock(locks::kLockBase, 1, LockKind::Exclusive, true);
      if (!s.ok()) return s;
      d_.headerExclusive = upgraded_ = true;
    }
    ++d_.headerHolds;
    held_ = true;
    return {};
  }
  Status s = d_.file->lock(locks::kLockBase, 1, kind_, true);
  if (!s.ok()) return s;
  d_.headerHolds = 1;
  d_.headerExclusive = kind_ == LockKind::Exclusive;
  held_ = true;
  return {};
}

void HeaderHold::release() {
  if (!held_) return;
  held_ = false;
  if (--d_.headerHolds == 0) {
    d_.file->unlock(locks::kLockBase, 1);
    d_.headerExclusive = false;
  } else if (upgraded_) {
    d_.file->lock(locks::kLockBase, 1, LockKind::Shared, true);
    d_.headerExclusive = false;
  }
}

Status Table::Impl::reloadCountForAppend() {
  char b[4];
  Status s = file->readExact(format::kOffRecordCount, b, 4);
  if (!s.ok()) return s;
  if (le::u32(b) == count) return {};
  return reloadCount();
}

Status Table::Impl::reloadCount() {
  char b[4];
  Status s = file->readExact(format::kOffRecordCount, b, 4);
  if (!s.ok()) return s;
  auto size = file->size();
  if (!size.ok()) return size.status();
  count = std::min(le::u32(b), recordsInFile(size.value()));
  return {};
}

Status Table::Impl::readRecords(uint32_t first, uint32_t n, char* out, size_t* got) {
  *got = 0;
  if (n == 0) return {};
  const size_t bytes = size_t(n) * header.recordLength;
  // A record or a few, under the span lock the file holds now (or ours alone): copied from its mapping at once.
  if (file->copyHeld(exclusive ? 0 : locks::kWriteBase + first, exclusive ? 0 : n, recordOffset(first), out, bytes)) {
    *got = bytes;
    return {};
  }
  if (exclusive) return file->readAt(recordOffset(first), out, size_t(n) * header.recordLength, got);
  file->willRead(recordOffset(first), size_t(n) * header.recordLength);
  return file->readShared(locks::kWriteBase + first, n, recordOffset(first), out, size_t(n) * header.recordLength, got);
}

Status Table::Impl::writeRecordBytes(uint32_t recno, uint64_t off, const char* bytes, size_t n) {
  const bool shared = !exclusive;
  if (shared) {
    Status s = file->lock(locks::kWriteBase + recno, 1, LockKind::Exclusive, true);
    if (!s.ok()) return s;
  }
  Status s = file->writeAt(off, bytes, n);
  if (shared) file->unlock(locks::kWriteBase + recno, 1);
  return s;
}

Status Table::Impl::requireWritable(const QString& path) const {
  if (readOnly) return Status::InvalidArgument(path, QStringLiteral("the table is open read-only; it may not be changed"));
  return {};
}

Status missingMemo(const QString& memoPath) {
  return Status::NotFound(memoPath, QStringLiteral("файл примечаний (memo) таблицы не найден; верните его из копии "
                                                   "рядом с таблицей"));
}

Status Table::Impl::openMemo(const QString& tablePath) {
  if (memo) return {};
  // A memo file lost since the open is refused as at the open: a new one
  // would hand its first blocks to texts that records still point at.
  const QString mp = memoPathFor(tablePath);
  if (!QFileInfo::exists(mp)) return missingMemo(mp);
  auto m = MemoFile::open(mp, readOnly);
  if (!m.ok()) return m.status();
  memo = std::move(m.value());
  return {};
}

Result<std::unique_ptr<Table>> Table::open(const QString& path, const OpenOptions& opts) {
  // A table kept open for this process's next use must not refuse our own exclusive use.
  if (opts.exclusive) releaseKeptTable(path);
  // An exclusive open needs a write lock, and so a file open for writing.
  const FileMode mode = (opts.readOnly && !opts.exclusive) ? FileMode::ReadOnly : FileMode::ReadWrite;
  auto f = openFile(path, mode);
  if (!f.ok()) return f.status();
  auto d = std::make_unique<Impl>();
  d->file = std::move(f.value());
  d->readOnly = opts.readOnly;
  d->exclusive = opts.exclusive;

  if (!opts.exclusive) locks::keepRecordReadLocks(*d->file);
  // Take the open lock first, so an exclusive user (pack, restructure) is
  // not reading the header under us.
  Status s = d->file->lock(locks::kOpenLock, 1, opts.exclusive ? LockKind::Exclusive : LockKind::Shared, false);
  if (!s.ok()) {
    if (s.code() == Status::Code::Locked)
      return Status::Locked(path, opts.exclusive ? QStringLiteral("the table is open elsewhere; exclusive use is not possible")
                                                 : QStringLiteral("the table is in exclusive use elsewhere"));
    return s;
  }
  auto size = d->file->size();
  if (!size.ok()) return size.status();
  auto decoded = format::readHeader(*d->file, size.value());
  if (!decoded.ok()) return decoded.status();
  d->header = decoded.value().header;
  d->fields = std::make_shared<const FieldList>(std::move(decoded.value().fields));
  d->cp = opts.codePage ? *opts.codePage : codePageForLanguageByte(d->header.languageByte);
  // A count beyond the complete records of the file is clamped (see table.h).
  d->countAtOpen = d->header.recordCount;
  d->count = std::min(d->header.recordCount, d->recordsInFile(size.value()));
  d->dateWritten = d->header.lastUpdate;

  // The texts of M fields live in the .dbt: without it they would read as
  // empty, and a new .dbt would give another record's block numbers to the
  // next texts written.
  for (const FieldDef& f : *d->fields) {
    if (f.type != FieldType::Memo) continue;
    const QString mp = memoPathFor(path);
    if (!QFileInfo::exists(mp)) return missingMemo(mp);
    break;
  }

  std::unique_ptr<Table> t(new Table());
  t->d_ = std::move(d);
  t->path_ = path;

  // Production index: when header byte 28 is set, the .mdx of the same base
  // name is opened, checked against the table and attached, so every change
  // through this table keeps it in step. A missing or damaged .mdx fails the
  // open with its name; the index repair opens with skipProductionIndex.
  if (t->d_->header.productionIndex && !opts.skipProductionIndex) {
    auto ix = ProductionIndex::open(*t);
    if (!ix.ok()) return ix.status();
  }

  return t;
}

Table::~Table() {
  if (!d_) return;
  endUpdates();
  for (uint32_t r : d_->heldLocks) d_->file->unlock(locks::kLockBase + r, 1);
  if (d_->stampPending && !d_->dirty) flush();
  if (d_->dirty) {
    flush();
    d_->file->sync();
    if (d_->memo) d_->memo->sync();
  }
}

const Header& Table::header() const {
  d_->header.recordCount = d_->count;
  return d_->header;
}
const FieldList& Table::fields() const { return *d_->fields; }
std::shared_ptr<const FieldList> Table::fieldList() const { return d_->fields; }
CodePage Table::codePage() const { return d_->cp; }
bool Table::exclusive() const { return d_->exclusive; }
bool Table::readOnly() const { return d_->readOnly; }
uint32_t Table::recordCount() const { return d_->count; }
uint32_t Table::recordCountInHeader() const { return d_->countAtOpen; }
uint64_t Table::generation() const { return d_->generation; }

FileStamp Table::fileStamp() const {
  if (d_->flushing && d_->flushStamp) return *d_->flushStamp;
  auto s = d_->file->stamp();
  const FileStamp now = s.ok() ? s.value() : FileStamp();
  if (d_->flushing && s.ok()) d_->flushStamp = now;
  return now;
}

Status Table::refresh() {
  d_->dropCache();
  if (d_->exclusive) return {};
  return d_->reloadCountShared();
}

Status Table::withSteadyCount(const std::function<Status()>& fn) {
  Impl& d = *d_;
  if (d.exclusive) return fn();
  HeaderHold hold(d, LockKind::Shared);
  Status s = hold.acquire();
  if (s.ok()) s = d.reloadCount();
  if (!s.ok()) return s;
  return fn();
}

Record Table::blankRecord() const { return Record(d_->fields, d_->header.recordLength, d_->cp); }

Status Table::read(uint32_t recno, Record& out) {
  Impl& d = *d_;
  if (recno == 0 || recno > d.count)
    return Status::InvalidArgument(path_, QStringLiteral("record %1 does not exist (the table has %2)").arg(recno).arg(d.count));
  const uint32_t rl = d.header.recordLength;
  if (recno < d.cacheFirst || recno >= d.cacheFirst + d.cacheCount) {
    const uint32_t scanWindow = std::max<uint32_t>(1, kCacheBytes / rl);
    const uint32_t end = d.cacheFirst + d.cacheCount;
    // Forward: the record just past the window, or a little further on (the
    // records of a range read in file order, with gaps between them).
    const bool forward = d.cacheCount > 0 && recno >= end && recno - end < scanWindow;
    const bool backward = d.cacheCount > 0 && recno + 1 == d.cacheFirst;
    // The first read of a scan (record 1) takes a whole window at once;
    // other reads in order take a page's worth, then twice the window
    // before, up to a whole one: seeks that land just past the records
    // read last (by chance, one in a few hundred when they are spread
    // over the file) read a page each, not a whole window.
    uint32_t window = 1;
    if (recno == 1)
      window = scanWindow;
    else if (forward || backward)
      window = std::min(scanWindow, std::max({kPageBytes / rl, 2 * d.cacheCount, 1u}));
    uint32_t first = recno;
    // Stepping backwards fills the window that ends at recno.
    if (backward) first = recno >= window ? recno - window + 1 : 1;
    const uint32_t n = std::min<uint32_t>(window, d.count - first + 1);
    if (d.cache.size() < qsizetype(n) * rl) d.cache.resize(qsizetype(n) * rl);
    size_t got = 0;
    d.cacheCount = 0;
    Status s = d.readRecords(first, n, d.cache.data(), &got);
    if (!s.ok()) return s;
    d.cacheFirst = first;
    d.cacheCount = uint32_t(got / rl);
    if (recno >= d.cacheFirst + d.cacheCount)
      return Status::Corruption(path_, QStringLiteral("record %1 is cut short by the end of the file").arg(recno));
  }
  if (!out.sharesFields(d.fields) || out.bytes().size() != qsizetype(rl)) out = blankRecord();
  std::memcpy(out.bytes().data(), d.cache.constData() + qsizetype(recno - d.cacheFirst) * rl, rl);
  return {};
}

Status Table::isDeleted(uint32_t recno, bool* deleted) {
  Impl& d = *d_;
  if (recno < d.cacheFirst || recno >= d.cacheFirst + d.cacheCount || recno > d.count) {
    Record r;
    Status s = read(recno, r);
    if (!s.ok()) return s;
    *deleted = r.deleted();
    return {};
  }
  *deleted = d.cache.at(qsizetype(recno - d.cacheFirst) * d.header.recordLength) == '*';
  return {};
}

Status Table::readRecords(uint32_t first, uint32_t n, char* out) {
  Impl& d = *d_;
  if (first == 0 || n > d.count || first > d.count - n + 1)
    return Status::InvalidArgument(path_, QStringLiteral("records %1 to %2 do not exist (the table has %3)")
                                              .arg(first).arg(uint64_t(first) + n - 1).arg(d.count));
  size_t got = 0;
  Status s = d.readRecords(first, n, out, &got);
  if (!s.ok()) return s;
  if (got < size_t(n) * d.header.recordLength)
    return Status::Corruption(path_, QStringLiteral("file ends inside record %1 of %2")
                                         .arg(first + uint32_t(got / d.header.recordLength)).arg(d.count));
  return {};
}

std::vector<Table::Span> Table::spansCovering(std::vector<std::pair<uint32_t, uint32_t>> ranges, uint32_t gap) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<Span> spans;
  for (const auto& [from, to] : ranges) {
    if (!spans.empty() && from <= spans.back().offset + spans.back().length + gap)
      spans.back().length = std::max(spans.back().length, to - spans.back().offset);
    else
      spans.push_back({from, to - from});
  }
  return spans;
}

Status Table::readSpans(const uint32_t* recnos, size_t n, const std::vector<Span>& spans, char* out) {
  Impl& d = *d_;
  if (n == 0) return {};
  const uint32_t first = recnos[0], last = recnos[n - 1];
  if (first == 0 || last > d.count || last < first)
    return Status::InvalidArgument(path_, QStringLiteral("records %1 to %2 do not exist (the table has %3)")
                                              .arg(first).arg(last).arg(d.count));
  for (size_t i = 1; i < n; ++i)
    if (recnos[i] < recnos[i - 1])
      return Status::InvalidArgument(path_, QStringLiteral("records %1 and %2 are not in file order").arg(recnos[i - 1]).arg(recnos[i]));
  const uint32_t rl = d.header.recordLength;
  for (const Span& sp : spans)
    if (sp.offset > rl || sp.length > rl - sp.offset)
      return Status::InvalidArgument(path_, QStringLiteral("bytes %1 to %2 lie outside a record of %3")
                                                .arg(sp.offset).arg(uint64_t(sp.offset) + sp.length).arg(rl));
  const size_t extent = size_t(last - first + 1) * rl;
  size_t shown = 0;
  const File::Look look = [&](const char* bytes, size_t have) {
    shown = have;
    // The records lie apart: the spans of a record a few places on are
    // fetched while this one's are copied.
    constexpr size_t kAhead = 24;
    auto fetch = [&](size_t i) {
      const size_t at = size_t(recnos[i] - first) * rl;
      if (at + rl <= have)
        for (const Span& sp : spans)
          for (uint32_t k = 0; k < sp.length; k += 64) __builtin_prefetch(bytes + at + sp.offset + k);
    };
    for (size_t i = 0; i < std::min(n, kAhead); ++i) fetch(i);
    for (size_t i = 0; i < n; ++i) {
      const size_t at = size_t(recnos[i] - first) * rl;
      if (at + rl > have) break;
      if (i + kAhead < n) fetch(i + kAhead);
      for (const Span& sp : spans) std::memcpy(out + i * rl + sp.offset, bytes + at + sp.offset, sp.length);
    }
  };
  const uint64_t off = d.recordOffset(first);
  Status s = d.exclusive ? d.file->viewAt(off, extent, look)
                         : d.file->viewShared(locks::kWriteBase + first, last - first + 1, off, extent, look);
  if (!s.ok()) return s;
  if (shown < extent)
    return Status::Corruption(path_, QStringLiteral("record %1 is cut short by the end of the file")
                                         .arg(first + uint32_t(shown / rl)));
  return {};
}

Status Table::lockRecord(uint32_t recno) {
  Impl& d = *d_;
  // A file open for reading cannot take a write lock ("Bad file
  // descriptor"): say what is wrong instead.
  Status w = d.requireWritable(path_);
  if (!w.ok()) return w;
  if (d.exclusive || d.heldLocks.count(recno)) return {};
  Status s = lockWithin(*d.file, locks::kLockBase + recno, LockKind::Exclusive, locks::kRecordWaitMs);
  if (!s.ok()) {
    if (s.code() == Status::Code::Locked)
      return Status::Locked(path_, QStringLiteral("record %1 is locked by another user").arg(recno));
    return s;
  }
  d.heldLocks.insert(recno);
  // The edit starts from what is on disk now, not from our read-ahead.
  d.dropCache();
  return {};
}

void Table::unlockRecord(uint32_t recno) {
  Impl& d = *d_;
  // A record a batch of updates locked too stays locked until its update.
  if (d.heldLocks.erase(recno) && !d.batchHolds(recno)) d.file->unlock(locks::kLockBase + recno, 1);
}

Result<QString> Table::memo(const Record& rec, int field) {
  const FieldDef& f = rec.fields()[size_t(field)];
  if (f.type != FieldType::Memo) return Status::InvalidArgument(path_, QStringLiteral("field %1 is not a memo").arg(f.name));
  const auto block = rec.integer(field);
  if (!block || *block <= 0) return QString();
  Status s = d_->openMemo(path_);
  if (!s.ok()) return s;
  if (*block > 0xFFFFFFFFLL)
    return Status::Corruption(path_, QStringLiteral("memo block number %1 is out of range").arg(*block));
  auto bytes = d_->memo->read(uint32_t(*block));
  if (!bytes.ok()) return bytes.status();
  const QByteArray& b = bytes.value();
  return decode(d_->cp, b.constData(), b.size());
}

Status Table::setMemo(Record& rec, int field, const QString& text) {
  const FieldDef& f = rec.fields()[size_t(field)];
  if (f.type != FieldType::Memo) return Status::InvalidArgument(path_, QStringLiteral("field %1 is not a memo").arg(f.name));
  Status s = d_->requireWritable(path_);
  if (!s.ok()) return s;
  if (text.isEmpty()) {
    rec.setNull(field);
    return {};
  }
  s = d_->openMemo(path_);
  if (!s.ok()) return s;
  auto block = d_->memo->append(encode(d_->cp, text), d_->header.version == 0x8B);
  if (!block.ok()) return block.status();
  d_->dirty = true;
  rec.setNumber(field, double(block.value()));
  return {};
}

void Table::attachIndex(std::shared_ptr<TableIndex> index) { d_->indexes.push_back(std::move(index)); }

void Table::detachIndex(const TableIndex* index) {
  auto& v = d_->indexes;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& p) { return p.get() == index; }), v.end());
}

const std::vector<std::shared_ptr<TableIndex>>& Table::indexes() const { return d_->indexes; }

Result<std::pair<Header, FieldList>> readHeader(const QString& path) {
  auto f = openFile(path, FileMode::ReadOnly);
  if (!f.ok()) return f.status();
  auto size = f.value()->size();
  if (!size.ok()) return size.status();
  auto decoded = format::readHeader(*f.value(), size.value());
  if (!decoded.ok()) return decoded.status();
  Header h = decoded.value().header;
  const uint64_t records = size.value() > h.headerLength ? (size.value() - h.headerLength) / h.recordLength : 0;
  if (h.recordCount > records) h.recordCount = uint32_t(records);
  return std::make_pair(h, std::move(decoded.value().fields));
}

}  // namespace dbf
