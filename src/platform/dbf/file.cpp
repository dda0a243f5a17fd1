#include "file.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbf {
namespace {

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

class PosixFile final : public File {
 public:
  PosixFile(QString path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  const QString& path() const override { return path_; }

  Status readAt(uint64_t off, void* buf, size_t n, size_t* got) override {
    size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done, off_t(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        *got = done;
        return Status::IOError(path_, QStringLiteral("read failed: %1").arg(errnoText(errno)));
      }
      if (r == 0) break;
      done += size_t(r);
    }
    *got = done;
    return {};
  }

  Status writeAt(uint64_t off, const void* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done, off_t(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Status::IOError(path_, QStringLiteral("write failed: %1").arg(errnoText(errno)));
      }
      done += size_t(r);
    }
    return {};
  }

  Result<uint64_t> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Status::IOError(path_, QStringLiteral("stat failed: %1").arg(errnoText(errno)));
    return uint64_t(st.st_size);
  }

  Status truncate(uint64_t length) override {
    if (::ftruncate(fd_, off_t(length)) != 0)
      return Status::IOError(path_, QStringLiteral("truncate failed: %1").arg(errnoText(errno)));
    return {};
  }

  Status sync() override {
    if (::fdatasync(fd_) != 0) return Status::IOError(path_, QStringLiteral("sync failed: %1").arg(errnoText(errno)));
    return {};
  }

  Status lock(uint64_t off, uint64_t len, LockKind kind, bool wait) override {
    struct flock fl {};
    fl.l_type = kind == LockKind::Shared ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(off);
    fl.l_len = off_t(len);
    fl.l_pid = 0;
    for (;;) {
      if (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return {};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EACCES)
        return Status::Locked(path_, QStringLiteral("the file is in use by another user"));
      return Status::IOError(path_, QStringLiteral("lock failed: %1").arg(errnoText(errno)));
    }
  }

  void unlock(uint64_t off, uint64_t len) override {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(off);
    fl.l_len = off_t(len);
    ::fcntl(fd_, F_OFD_SETLK, &fl);
  }

 private:
  QString path_;
  int fd_;
};

QMutex& openerMutex() {
  static QMutex m;
  return m;
}
FileOpener& testOpener() {
  static FileOpener f;
  return f;
}

}  // namespace

Status File::readExact(uint64_t off, void* buf, size_t n) {
  size_t got = 0;
  Status s = readAt(off, buf, n, &got);
  if (!s.ok()) return s;
  if (got != n)
    return Status::Corruption(path(), QStringLiteral("file ends early (wanted %1 bytes at offset %2, found %3)")
                                          .arg(n).arg(off).arg(got));
  return {};
}

Result<std::unique_ptr<File>> openPosixFile(const QString& path, FileMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::ReadOnly: flags |= O_RDONLY; break;
    case FileMode::ReadWrite: flags |= O_RDWR; break;
    case FileMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  const QByteArray native = QFile::encodeName(path);
  int fd;
  do {
    fd = ::open(native.constData(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) return Status::NotFound(path, QStringLiteral("file not found"));
    if (e == EISDIR) return Status::InvalidArgument(path, QStringLiteral("is a folder, not a file"));
    return Status::IOError(path, QStringLiteral("cannot open: %1").arg(errnoText(e)));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Status::InvalidArgument(path, QStringLiteral("is a folder, not a file"));
  }
  return std::unique_ptr<File>(new PosixFile(path, fd));
}

Result<std::unique_ptr<File>> openFile(const QString& path, FileMode mode) {
  FileOpener opener;
  {
    QMutexLocker lock(&openerMutex());
    opener = testOpener();
  }
  if (opener) return opener(path, mode);
  return openPosixFile(path, mode);
}

void setFileOpenerForTesting(FileOpener opener) {
  QMutexLocker lock(&openerMutex());
  testOpener() = std::move(opener);
}

void syncFolderOf(const QString& path) {
  const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace dbf
