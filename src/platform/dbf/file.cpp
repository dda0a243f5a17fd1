#include "file.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbf {
namespace {

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

FileStamp stampOf(const struct stat& sb) {
  FileStamp st;
  st.size = sb.st_size;
  st.mtimeNs = qint64(sb.st_mtim.tv_sec) * 1000000000LL + sb.st_mtim.tv_nsec;
  st.inode = quint64(sb.st_ino);
  st.device = quint64(sb.st_dev);
  return st;
}

// fsync of a folder, so a rename into it survives a power cut.
void syncFolderOf(const QString& path) {
  const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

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

  Result<FileStamp> stamp() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Status::IOError(path_, QStringLiteral("stat failed: %1").arg(errnoText(errno)));
    return stampOf(st);
  }

  void renamed(const QString& newPath) override { path_ = newPath; }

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
    // Never through a link, never over a name that exists: a link planted
    // at the name in a shared folder must not lead our write elsewhere.
    case FileMode::Create: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  const QByteArray native = QFile::encodeName(path);
  auto openWith = [&native](int how) {
    int fd;
    do {
      fd = ::open(native.constData(), how, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  // A file opened for writing is written after its reads (a count, a write
  // counter, read before each append): without O_NOATIME every such read
  // after a write updates the access time, an inode write of its own. Its
  // modification time says as much. Only the owner may ask for it (EPERM
  // otherwise): then the file is opened as usual.
  int fd = mode == FileMode::ReadWrite ? openWith(flags | O_NOATIME) : -1;
  if (mode != FileMode::ReadWrite || (fd < 0 && errno == EPERM)) fd = openWith(flags);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) return Status::NotFound(path, QStringLiteral("file not found"));
    if (e == EISDIR) return Status::InvalidArgument(path, QStringLiteral("is a folder, not a file"));
    if (e == EEXIST) return Status::InvalidArgument(path, QStringLiteral("a file of this name exists already"));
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

FileStamp FileStamp::ofPath(const QString& path) { return ofNativePath(QFile::encodeName(path).constData()); }

FileStamp FileStamp::ofNativePath(const char* nativePath) {
  struct stat sb {};
  if (::stat(nativePath, &sb) != 0) return {};
  return stampOf(sb);
}

// ---------------------------------------------------------------------------
// Replacement

namespace {

QString errnoStatusText(const char* what) { return QStringLiteral("%1: %2").arg(QLatin1String(what), errnoText(errno)); }

}  // namespace

Replacement::Replacement(QString path, QString temp, std::unique_ptr<File> file)
    : path_(std::move(path)), temp_(std::move(temp)), file_(std::move(file)) {}

Replacement::Replacement(Replacement&& o) noexcept
    : path_(std::move(o.path_)), temp_(std::move(o.temp_)), file_(std::move(o.file_)), done_(o.done_) {
  o.done_ = true;
}

Replacement::~Replacement() { discard(); }

void Replacement::discard() {
  if (done_) return;
  done_ = true;
  file_.reset();
  ::unlink(QFile::encodeName(temp_).constData());
}

Result<std::unique_ptr<File>> createTemporary(const QString& path, const char* what, QString* name) {
  const QString base = path + QStringLiteral(".%1-%2").arg(QLatin1String(what)).arg(::getpid());
  Status last;
  for (int n = 0; n < 100; ++n) {
    const QString temp = n == 0 ? base + QStringLiteral(".tmp") : base + QStringLiteral("-%1.tmp").arg(n);
    auto f = openFile(temp, FileMode::Create);
    if (f.ok()) {
      *name = temp;
      return f;
    }
    last = f.status();
    // Something has the name (a leftover, a link): leave it, take another.
    struct stat sb {};
    if (::lstat(QFile::encodeName(temp).constData(), &sb) != 0) break;
  }
  return Status::IOError(path, QStringLiteral("cannot write a new file beside it: %1").arg(last.message()));
}

Result<Replacement> Replacement::begin(const QString& path, const char* what) {
  QString temp;
  auto f = createTemporary(path, what, &temp);
  if (!f.ok()) return f.status();
  // A write that fails is about the file being replaced: name it.
  f.value()->renamed(path);
  return Replacement(path, temp, std::move(f.value()));
}

Status Replacement::commit() {
  if (done_ || !file_) return Status::InvalidArgument(path_, QStringLiteral("the new file is gone"));
  Status s = file_->sync();
  if (s.ok()) {
    // The name must still lead to the file we wrote: in a shared folder
    // another user could have put a link in its place.
    auto mine = file_->stamp();
    struct stat sb {};
    const QByteArray temp = QFile::encodeName(temp_);
    if (!mine.ok())
      s = mine.status();
    else if (::lstat(temp.constData(), &sb) != 0 || !S_ISREG(sb.st_mode) || quint64(sb.st_ino) != mine->inode ||
             quint64(sb.st_dev) != mine->device)
      s = Status::IOError(path_, QStringLiteral("the new file %1 was replaced by another while it was written").arg(temp_));
    else if (::rename(temp.constData(), QFile::encodeName(path_).constData()) != 0)
      s = Status::IOError(path_, errnoStatusText("cannot replace the file"));
  }
  if (!s.ok()) {
    discard();
    return s;
  }
  done_ = true;
  syncFolderOf(path_);
  return {};
}

Status replaceFile(const QString& path, const QByteArray& bytes) {
  auto r = Replacement::begin(path, "new");
  if (!r.ok()) return r.status();
  Status s = r->file().writeAt(0, bytes.constData(), size_t(bytes.size()));
  if (!s.ok()) return s;
  return r->commit();
}

Result<QByteArray> readWholeFile(const QString& path) {
  auto f = openFile(path, FileMode::ReadOnly);
  if (!f.ok()) return f.status();
  auto size = f.value()->size();
  if (!size.ok()) return size.status();
  QByteArray all(qsizetype(size.value()), Qt::Uninitialized);
  size_t got = 0;
  Status s = f.value()->readAt(0, all.data(), size_t(all.size()), &got);
  if (!s.ok()) return s;
  all.truncate(qsizetype(got));
  return all;
}

bool isReplacementTemporary(const QString& fileName) {
  static const QRegularExpression re(QStringLiteral(R"(\.[a-z]+-\d+(-\d+)?\.tmp$)"));
  return re.match(fileName).hasMatch();
}

}  // namespace dbf
