#include "internal/indexfile.h"

#include "internal/littleendian.h"

#include <QFile>

#include <cstring>

namespace dbf {

namespace {

constexpr uint64_t kLockOffset = 0x7FFFFFF0;

}  // namespace

IndexFile::IndexFile(QString path, int counterOffset)
    : path_(std::move(path)), native_(QFile::encodeName(path_)), counterOffset_(counterOffset) {}

FileStamp IndexFile::stampOfPath() const { return FileStamp::ofNativePath(native_.constData()); }

IndexFile::~IndexFile() { close(); }

void IndexFile::close() {
  file_.reset();
  exclusiveDepth_ = 0;  // the locks went with the file
  writing_ = false;
  ++opened_;
}

Status IndexFile::open() {
  if (file_) {
    auto mine = file_->stamp();
    if (mine.ok() && mine->sameFile(stampOfPath())) return Status::OK();
    close();
  }
  auto f = openFile(path_, FileMode::ReadWrite);
  readOnly_ = false;
  if (!f.ok() && f.status().code() != Status::Code::NotFound) {
    // No write permission (another user's file, a read-only share): the
    // index can still be read.
    auto r = openFile(path_, FileMode::ReadOnly);
    if (r.ok()) {
      f = std::move(r);
      readOnly_ = true;
    }
  }
  if (!f.ok()) {
    if (f.status().code() == Status::Code::NotFound) return Status::NotFound(path_, QStringLiteral("index file not found"));
    return f.status();
  }
  file_ = std::move(f.value());
  // Readers learn of our writes from the write counter, not from the time.
  if (!readOnly_) file_->writeInPlace();
  return Status::OK();
}

Status IndexFile::requireWritable() const {
  if (readOnly_)
    return Status::IOError(path_, QStringLiteral("the index file may not be written (no write permission)"));
  return Status::OK();
}

Status IndexFile::readAll(QByteArray& out, bool locked) {
  return readWith(
      [&](File& file, uint64_t size) {
        out.resize(qsizetype(size));
        size_t got = 0;
        Status st = file.readAt(0, out.data(), size_t(out.size()), &got);
        if (!st.ok()) return st;
        out.truncate(qsizetype(got));
        return Status::OK();
      },
      locked);
}

Status IndexFile::readWith(const std::function<Status(File& file, uint64_t size)>& fn, bool locked) {
  Status st = open();
  if (!st.ok()) return st;
  Lock lock(*this, false);
  if (locked) {
    st = lock.acquire();
    if (!st.ok()) return st;
    // A writer that held the lock may have renamed a new file over the one
    // we waited on (the old one can still carry its open write mark): read the new one.
    for (int tries = 0; tries < 100; ++tries) {
      auto mine = file_->stamp();
      if (!mine.ok()) return mine.status();
      // The stamp taken under the lock gives the size too.
      if (mine->sameFile(stampOfPath())) return fn(*file_, uint64_t(mine->size));
      lock.release();
      st = open();
      if (!st.ok()) return st;
      st = lock.acquire();
      if (!st.ok()) return st;
    }
  }
  auto size = file_->size();
  if (!size.ok()) return size.status();
  return fn(*file_, size.value());
}

bool IndexFile::changed() const {
  if (!file_) return true;
  // While our write is open we hold the write lock, and our own pages have
  // moved the file's time since stamp_: only another file under the name or
  // another counter can tell of someone else.
  const FileStamp now = stampOfPath();
  if (writing_ ? !now.sameFile(stamp_) : now != stamp_) return true;
  char mark[8];
  size_t got = 0;
  if (!file_->readAt(uint64_t(counterOffset_), mark, sizeof mark, &got).ok() || got != sizeof mark) return true;
  const uint32_t counter = readIndexMark(mark, sizeof mark).counter;
  return counter != (writing_ ? counter_ + 1 : counter_);
}

bool IndexFile::samePathAndFile() const {
  if (!file_) return false;
  auto mine = file_->stamp();
  return mine.ok() && mine->sameFile(stampOfPath());
}

void IndexFile::remember(const IndexMark& mark) {
  mark_ = mark;
  counter_ = mark.present ? mark.counter : 0;
  writing_ = false;
  stamp_ = stampOfPath();
}

Status IndexFile::Lock::acquire() {
  if (!f_.file_ || held_) return Status::OK();
  opened_ = f_.opened_;
  if (f_.exclusiveDepth_ > 0) {
    // Held through our own exclusive lock; a second fcntl call would change it.
    if (exclusive_) {
      ++f_.exclusiveDepth_;
      counted_ = true;
    }
    held_ = true;
    return Status::OK();
  }
  // A file open for reading only cannot take the write lock; nothing is
  // written through it either (requireWritable).
  if (exclusive_ && f_.readOnly_) return Status::OK();
  Status st = f_.file_->lock(kLockOffset, 1, exclusive_ ? LockKind::Exclusive : LockKind::Shared, true);
  if (!st.ok()) return st;
  held_ = true;
  if (exclusive_) {
    ++f_.exclusiveDepth_;
    counted_ = true;
  }
  return Status::OK();
}

void IndexFile::Lock::release() {
  if (!held_) return;
  held_ = false;
  const bool counted = counted_;
  counted_ = false;
  // The file was closed since (a rewrite renamed over it): the lock went with it.
  if (opened_ != f_.opened_ || !f_.file_) return;
  if (!counted && f_.exclusiveDepth_ > 0) return;  // a shared lock held through the exclusive one
  if (counted && --f_.exclusiveDepth_ > 0) return;
  f_.file_->unlock(kLockOffset, 1);
}

Status IndexFile::writeAt(uint64_t offset, const char* p, size_t n) {
  Status st = requireWritable();
  if (!st.ok()) return st;
  if (!file_) return Status::IOError(path_, QStringLiteral("the index file is not open"));
  return file_->writeAt(offset, p, n);
}

namespace {
FileStamp stampOf(File& f) {
  auto s = f.stamp();
  return s.ok() ? s.value() : FileStamp();
}
}  // namespace

Status IndexFile::beginWrite() {
  if (writing_) return Status::OK();
  char mark[kIndexMarkBytes];
  IndexMark m;
  m.counter = counter_ + 1;
  putIndexMark(mark, m);
  Status st = writeAt(uint64_t(counterOffset_), mark, 8);  // "IXCT" and the odd counter
  if (!st.ok()) return st;
  // stamp_ is taken again when the write closes (endWrite); changed()
  // does not look at the time while the write is open.
  writing_ = true;
  return Status::OK();
}

Status IndexFile::endWrite(uint32_t records, const TableStamp& table) {
  char mark[kIndexMarkBytes];
  IndexMark m{true, counter_ + 2, records, table};
  putIndexMark(mark, m);
  Status st = writeAt(uint64_t(counterOffset_), mark, sizeof mark);
  if (!st.ok()) return st;
  counter_ += 2;
  mark_ = m;
  writing_ = false;
  stamp_ = stampOf(*file_);
  return Status::OK();
}

void IndexFile::stampTable(uint32_t records, const TableStamp& table) {
  if (writing_ || readOnly_ || !file_ || !table.known()) return;
  if (mark_.present && mark_.records == records && mark_.table == table) return;
  Lock lock(*this, true);
  if (!lock.acquire().ok() || changed()) return;
  char mark[kIndexMarkBytes];
  IndexMark m{true, counter_, records, table};
  putIndexMark(mark, m);
  if (!file_->writeAt(uint64_t(counterOffset_), mark, sizeof mark).ok()) return;
  mark_ = m;
  stamp_ = stampOf(*file_);
}

Status UpdateMark::begin(IndexFile& file, bool keyChanges, const std::function<Status()>& flush,
                         const std::function<Status()>& reload) {
  if (!keyChanges) return Status::OK();
  Status st = flush();
  if (!st.ok()) return st;
  auto lock = std::make_unique<IndexFile::Lock>(file, true);
  st = lock->acquire();
  if (!st.ok()) return st;
  st = reload();
  if (!st.ok()) return st;
  st = file.beginWrite();
  if (!st.ok()) return st;
  file_ = &file;
  lock_ = std::move(lock);
  return Status::OK();
}

Status UpdateMark::end(const std::function<Status()>& flush, const std::function<uint32_t()>& records,
                       const std::function<TableStamp()>& table) {
  if (!lock_) return Status::OK();
  Status st = flush();
  // Nothing to write (the .dbf write failed): the pages are as they were.
  if (st.ok() && file_->writing()) st = file_->endWrite(records(), table());
  lock_.reset();
  return st;
}

}  // namespace dbf
