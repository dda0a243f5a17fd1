#include "indexfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace dbf {

namespace {

constexpr off_t kLockOffset = 0x7FFFFFF0;

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

}  // namespace

namespace {
FileStamp stampOf(const struct stat& sb) {
  FileStamp st;
  st.size = sb.st_size;
  st.mtimeNs = qint64(sb.st_mtim.tv_sec) * 1000000000LL + sb.st_mtim.tv_nsec;
  st.inode = quint64(sb.st_ino);
  return st;
}
}  // namespace

FileStamp FileStamp::of(const QString& path) { return ofNative(QFile::encodeName(path)); }

FileStamp FileStamp::ofNative(const QByteArray& path) {
  struct stat sb {};
  if (::stat(path.constData(), &sb) != 0) return {};
  return stampOf(sb);
}

FileStamp FileStamp::ofFd(int fd) {
  struct stat sb {};
  if (fd < 0 || ::fstat(fd, &sb) != 0) return {};
  return stampOf(sb);
}

void putLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char(v >> (8 * i));
}

uint32_t getLe32(const char* p) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  return uint32_t(u[0]) | (uint32_t(u[1]) << 8) | (uint32_t(u[2]) << 16) | (uint32_t(u[3]) << 24);
}

bool readIndexCounter(const QByteArray& head, int offset, uint32_t* counter) {
  if (head.size() < offset + 8 || std::memcmp(head.constData() + offset, "IXCT", 4) != 0) {
    *counter = 0;
    return false;
  }
  *counter = getLe32(head.constData() + offset + 4);
  return true;
}

void putIndexCounter(QByteArray& bytes, int offset, uint32_t counter, uint32_t records) {
  std::memcpy(bytes.data() + offset, "IXCT", 4);
  putLe32(bytes.data() + offset + 4, counter);
  putLe32(bytes.data() + offset + 8, records);
}

IndexFile::IndexFile(QString path, int counterOffset)
    : path_(std::move(path)), native_(QFile::encodeName(path_)), counterOffset_(counterOffset) {}

IndexFile::~IndexFile() { close(); }

void IndexFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  exclusiveDepth_ = 0;  // the locks went with the descriptor
  writing_ = false;
  ++opened_;
}

Status IndexFile::open() {
  if (fd_ >= 0) {
    struct stat a {}, b {};
    if (::fstat(fd_, &a) == 0 && ::stat(native_.constData(), &b) == 0 && a.st_ino == b.st_ino &&
        a.st_dev == b.st_dev)
      return Status::OK();
    close();
  }
  fd_ = ::open(native_.constData(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0 && (errno == EACCES || errno == EROFS)) fd_ = ::open(native_.constData(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno == ENOENT) return Status::NotFound(path_, QStringLiteral("index file not found"));
    return Status::IOError(path_, QStringLiteral("cannot read: %1").arg(errnoText(errno)));
  }
  return Status::OK();
}

Status IndexFile::readAll(QByteArray& out, bool locked) {
  Status st = open();
  if (!st.ok()) return st;
  Lock lock(*this, false);
  if (locked) {
    st = lock.acquire();
    if (!st.ok()) return st;
    // A writer that held the lock may have renamed a new file over the one
    // we waited on (the old one can still carry its open write mark): read the new one.
    for (int tries = 0; tries < 100 && FileStamp::ofNative(native_).inode != FileStamp::ofFd(fd_).inode;
         ++tries) {
      lock.release();
      st = open();
      if (!st.ok()) return st;
      st = lock.acquire();
      if (!st.ok()) return st;
    }
  }
  struct stat sb {};
  if (::fstat(fd_, &sb) != 0) return Status::IOError(path_, QStringLiteral("cannot read: %1").arg(errnoText(errno)));
  out.resize(qsizetype(sb.st_size));
  size_t got = 0;
  while (got < size_t(out.size())) {
    const ssize_t r = ::pread(fd_, out.data() + got, size_t(out.size()) - got, off_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Status::IOError(path_, QStringLiteral("cannot read: %1").arg(errnoText(errno)));
    if (r == 0) break;
    got += size_t(r);
  }
  out.truncate(qsizetype(got));
  return Status::OK();
}

bool IndexFile::changed() const {
  if (fd_ < 0 || FileStamp::ofNative(native_) != stamp_) return true;
  char mark[8];
  if (::pread(fd_, mark, sizeof mark, counterOffset_) != ssize_t(sizeof mark)) return true;
  uint32_t counter = 0;
  readIndexCounter(QByteArray::fromRawData(mark, 8), 0, &counter);
  return counter != (writing_ ? counter_ + 1 : counter_);
}

void IndexFile::remember(uint32_t counter) {
  counter_ = counter;
  writing_ = false;
  stamp_ = FileStamp::ofNative(native_);
}

Status IndexFile::Lock::acquire() {
  if (f_.fd_ < 0 || held_) return Status::OK();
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
  struct flock fl {};
  fl.l_type = short(exclusive_ ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockOffset;
  fl.l_len = 1;
  while (::fcntl(f_.fd_, F_SETLKW, &fl) != 0) {
    if (errno == EINTR) continue;
    // A file opened read-only cannot take the write lock, and some file
    // systems have no locks at all: go on without.
    if (errno == EBADF || errno == ENOLCK || errno == EOPNOTSUPP) return Status::OK();
    return Status::IOError(f_.path_, QStringLiteral("cannot lock the index: %1").arg(errnoText(errno)));
  }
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
  // The descriptor was closed since (a rewrite renamed over the file): the
  // lock went with it.
  if (opened_ != f_.opened_) return;
  if (!counted && f_.exclusiveDepth_ > 0) return;  // a shared lock held through the exclusive one
  if (counted && --f_.exclusiveDepth_ > 0) return;
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockOffset;
  fl.l_len = 1;
  ::fcntl(f_.fd_, F_SETLK, &fl);
}

Status IndexFile::writeAt(uint64_t offset, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd_, p, n, off_t(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Status::IOError(path_, QStringLiteral("cannot write: %1").arg(errnoText(w < 0 ? errno : EIO)));
    p += w;
    n -= size_t(w);
    offset += uint64_t(w);
  }
  return Status::OK();
}

Status IndexFile::beginWrite() {
  if (writing_) return Status::OK();
  QByteArray mark(12, '\0');
  putIndexCounter(mark, 0, counter_ + 1, 0);
  Status st = writeAt(uint64_t(counterOffset_), mark.constData(), 8);
  if (!st.ok()) return st;
  writing_ = true;
  stamp_ = FileStamp::ofFd(fd_);
  return Status::OK();
}

Status IndexFile::endWrite(uint32_t records) {
  QByteArray mark(12, '\0');
  putIndexCounter(mark, 0, counter_ + 2, records);
  Status st = writeAt(uint64_t(counterOffset_), mark.constData(), 12);
  if (!st.ok()) return st;
  counter_ += 2;
  writing_ = false;
  stamp_ = FileStamp::ofFd(fd_);
  return Status::OK();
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

Status UpdateMark::end(const std::function<Status()>& flush, const std::function<uint32_t()>& records) {
  if (!lock_) return Status::OK();
  Status st = flush();
  // Nothing to write (the .dbf write failed): the pages are as they were.
  if (st.ok() && file_->writing()) st = file_->endWrite(records());
  lock_.reset();
  return st;
}

}  // namespace dbf
