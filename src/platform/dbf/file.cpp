#include "file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <linux/membarrier.h>
#include <pthread.h>
#include <thread>
#include <vector>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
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

// Small reads (a record sought through an index, a record count, an
// index's write counter) are copied from a mapping of the file once it has
// had a few of them: a pread costs a system call and a page-cache lookup,
// a copy from the mapping neither. Only on file systems of this machine,
// where a shared mapping shows every write, ours or another process's, the
// moment it is made, as pread does; on a network share (or anything we do
// not know) every read stays a pread. Large reads (scans, whole index
// files) stay preads too, so a scan does not map the whole file into the
// process.
//
// Bytes are copied only below the size the file is known to have (its size
// when mapped, our own writes, the end a pread found). A file that another
// program cut shorter meanwhile faults (SIGBUS) on the pages it lost: the
// copy is abandoned and the read goes to pread, which finds the end.
constexpr size_t kMappedReadMax = 16 * 1024;
constexpr size_t kMappedViewMax = 1024 * 1024;
constexpr int kReadsBeforeMapping = 8;
constexpr uint64_t kMapSlack = 8ULL << 20;

bool onLocalFileSystem(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2/3/4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // f2fs
    case 0x2FC12FC1UL:  // zfs
    case 0xCA451A4EUL:  // bcachefs
    case 0x794C7630UL:  // overlayfs (containers)
      return true;
    default:
      return false;
  }
}

// Initial-exec: the handler reads it without calling into the dynamic loader.
thread_local sigjmp_buf* tCopyGuard __attribute__((tls_model("initial-exec"))) = nullptr;
struct sigaction gPreviousSigbus {};

void onSigbus(int, siginfo_t*, void*) {
  if (sigjmp_buf* guard = tCopyGuard) {
    tCopyGuard = nullptr;
    siglongjmp(*guard, 1);
  }
  // Not a copy of ours: the fault is handled as it was before us.
  ::sigaction(SIGBUS, &gPreviousSigbus, nullptr);
}

bool installSigbusGuard() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_sigaction = onSigbus;
    // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGBUS, &sa, &gPreviousSigbus) == 0;
  }();
  return installed;
}

// Runs work, which reads or writes a mapping; false when the pages it
// touched are gone (SIGBUS: the file was cut short, or a page could not be
// given its disk space), and work stopped there.
template <class Work>
bool underFaultGuard(Work&& work) {
  sigjmp_buf env;
  // A guard inside another (a look that runs guarded work) hands the fault
  // handling back to the outer one when it ends.
  sigjmp_buf* const outer = tCopyGuard;
  if (sigsetjmp(env, 0)) {
    tCopyGuard = outer;
    return false;
  }
  tCopyGuard = &env;
  // The guard must be in place before the first byte is touched and stay
  // until the last: without the fences the compiler may drop the first
  // store, as nothing it can see reads it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  work();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tCopyGuard = outer;
  return true;
}

// Copies n bytes to or from a mapping.
bool copyWithMapping(void* dst, const void* src, size_t n) {
  return underFaultGuard([&] { std::memcpy(dst, src, n); });
}

// Takes the width bytes at base + i * stride to out + i * width for n places.
bool gatherFromMapping(uint8_t* out, const char* base, size_t stride, size_t width, size_t n) {
  return underFaultGuard([&] {
    if (width == 1)
      for (size_t i = 0; i < n; ++i) out[i] = uint8_t(base[i * stride]);
    else
      for (size_t i = 0; i < n; ++i) std::memcpy(out + i * width, base + i * stride, width);
  });
}

// A gather over fewer bytes than this reads them; over more, it maps the
// range and lets go of its pages a window at a time (so the pages it looked
// at leave the process's memory as it goes on).
constexpr uint64_t kGatherMapMin = 4ULL << 20;
constexpr uint64_t kGatherWindow = 8ULL << 20;
// Over more than this, a few threads gather it side by side.
constexpr uint64_t kGatherThreadMin = 64ULL << 20;

using Clock = std::chrono::steady_clock;
// A span lock is taken by a read that comes within kBurstGap of the one
// before, and let go of kSpanHold after it was taken.
constexpr auto kBurstGap = std::chrono::milliseconds(2);
constexpr auto kSpanHold = std::chrono::milliseconds(2);

// A memory fence on every thread of this process at once (membarrier):
// the thread that reads under a kept span lock goes without a fence of its
// own (a locked instruction, which waits for the record's bytes to arrive
// before anything after it may start), and the keeper, which lets go of
// the span every few milliseconds, pays for both. Registered when first
// asked, and again in a child made by fork(); false where the system
// cannot (the reads then take the span's mutex).
std::atomic<bool> gFencesReady{false};

bool registerFences() {
  const bool ok = ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  gFencesReady.store(ok, std::memory_order_relaxed);
  return ok;
}

bool fencesReady() {
  static const bool registered = [] {
    const bool ok = registerFences();
    ::pthread_atfork(nullptr, nullptr, [] { registerFences(); });
    return ok;
  }();
  (void)registered;
  return gFencesReady.load(std::memory_order_relaxed);
}

bool fenceEveryThread() {
  return gFencesReady.load(std::memory_order_relaxed) &&
         ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

class PosixFile;

// Lets go of the span locks files keep, when their time is up, from a
// thread of its own: the thread that took one may be busy elsewhere, or
// idle for an hour, while a writer in another process waits.
class LockKeeper {
 public:
  // Never destroyed: its thread runs to the end. A child process made by
  // fork() has no such thread (nor perhaps a usable mutex): it makes a
  // keeper of its own when it first needs one.
  static LockKeeper& instance() {
    static const bool forkHandled = ::pthread_atfork(nullptr, nullptr, [] { gKeeper.store(nullptr); }) == 0;
    (void)forkHandled;
    LockKeeper* k = gKeeper.load();
    if (k) return *k;
    auto* made = new LockKeeper;
    if (gKeeper.compare_exchange_strong(k, made)) return *made;
    delete made;  // another thread made one first (no thread started yet)
    return *k;
  }
  void keep(PosixFile* f, Clock::time_point until) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (!running_) {
        running_ = true;
        std::thread([this] { run(); }).detach();
      }
      auto it = std::find_if(files_.begin(), files_.end(), [f](const Entry& e) { return e.file == f; });
      if (it != files_.end())
        it->until = until;
      else
        files_.push_back({f, until});
    }
    cv_.notify_one();
  }
  void forget(PosixFile* f) {
    std::lock_guard<std::mutex> g(m_);
    std::erase_if(files_, [f](const Entry& e) { return e.file == f; });
  }

 private:
  struct Entry {
    PosixFile* file;
    Clock::time_point until;
  };
  LockKeeper() = default;
  void run();

  static inline std::atomic<LockKeeper*> gKeeper{nullptr};
  std::mutex m_;
  bool running_ = false;
  std::condition_variable cv_;
  std::vector<Entry> files_;
};

class PosixFile final : public File {
 public:
  PosixFile(QString path, int fd, bool writable) : path_(std::move(path)), fd_(fd), writable_(writable) {}
  ~PosixFile() override {
    if (kept_) LockKeeper::instance().forget(this);
    if (map_) ::munmap(map_, mapLength_);
    ::close(fd_);
  }

  const QString& path() const override { return path_; }

  Status readAt(uint64_t off, void* buf, size_t n, size_t* got) override {
    if (n <= kMappedReadMax && n > 0) {
      if (!map_ && !unmappable_ && ++smallReads_ >= kReadsBeforeMapping) mapFile();
      if (map_ && off + n <= known_ && off + n <= mapLength_) {
        if (copyWithMapping(buf, map_ + off, n)) {
          *got = n;
          return {};
        }
        known_ = 0;  // cut short under us: pread finds where it ends now
      }
    }
    Status s = preadAt(off, buf, n, got);
    if (s.ok()) learnedEnd(off, n, *got);
    return s;
  }

  // The page and its cache lines are fetched while the caller takes its read
  // lock (a system call long enough for the memory to arrive); a prefetch
  // never faults, whatever became of the file.
  void startWriteback(uint64_t off, size_t n) override {
    if (n > 0) ::sync_file_range(fd_, off_t(off), off_t(n), SYNC_FILE_RANGE_WRITE);
  }

  void willRead(uint64_t off, size_t n) override {
    if (!map_ || n > kMappedReadMax || off + n > known_ || off + n > mapLength_) return;
    const char* p = map_ + off;
    for (size_t i = 0; i < n; i += 64) __builtin_prefetch(p + i);
    __builtin_prefetch(p + n - 1);
  }

  Status preadAt(uint64_t off, void* buf, size_t n, size_t* got) {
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

  // What a pread of n bytes at off that brought got tells of the file's size.
  void learnedEnd(uint64_t off, size_t n, size_t got) {
    if (got < n)
      known_ = got > 0 ? off + got : std::min(known_, off);  // nothing at off: the end is before it
    else
      known_ = std::max<uint64_t>(known_, off + got);
    if (map_ && known_ > mapLength_) remap();
  }

  void mapFile() {
    if (!onLocalFileSystem(fd_) || !installSigbusGuard()) {
      unmappable_ = true;
      return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      unmappable_ = true;
      return;
    }
    known_ = uint64_t(st.st_size);
    remap();
  }

  // Maps the file with room to grow: pages past its end are never touched
  // (copies stay below known_), and appends fill them in place.
  void remap() {
    if (map_) ::munmap(map_, mapLength_);
    map_ = nullptr;
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t want = (known_ + known_ / 2 + kMapSlack + page - 1) / page * page;
    void* p = ::mmap(nullptr, size_t(want), mapWritable_ ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
      unmappable_ = true;
      return;
    }
    map_ = static_cast<char*>(p);
    mapLength_ = want;
  }

  Status readEvery(uint64_t off, size_t stride, size_t width, size_t count, uint8_t* out, size_t* got) override {
    *got = 0;
    if (count == 0 || width == 0 || width > stride) return File::readEvery(off, stride, width, count, out, got);
    if (uint64_t(stride) * count < kGatherMapMin || unmappable_ || !onLocalFileSystem(fd_) || !installSigbusGuard())
      return File::readEvery(off, stride, width, count, out, got);
    // Only below the end: past it, the last page reads as zeros.
    auto sized = this->size();
    if (!sized.ok()) return sized.status();
    const uint64_t size = sized.value();
    const size_t held = size < off + width ? 0 : size_t(std::min<uint64_t>(count, (size - off - width) / stride + 1));
    // A large range is shared out among threads (up to eight: the work is
    // the system's, mapping and letting go of pages, and it goes side by
    // side), each with a mapping of its own; each tells how far it came.
    const size_t parts =
        uint64_t(stride) * held < kGatherThreadMin ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<size_t> reached(parts);
    auto gatherPart = [&](size_t part) {
      const size_t first = held * part / parts, end = held * (part + 1) / parts;
      reached[part] = gatherWindows(off, stride, width, first, end, out);
    };
    std::vector<std::thread> helpers;
    for (size_t part = 1; part < parts; ++part) helpers.emplace_back(gatherPart, part);
    gatherPart(0);
    for (std::thread& t : helpers) t.join();
    // Up to the first part that stopped short (a window that could not be
    // mapped, or a file cut short under us).
    size_t done = held;
    for (size_t part = 0; part < parts; ++part)
      if (reached[part] < held * (part + 1) / parts) {
        done = reached[part];
        break;
      }
    if (done == held) {
      *got = held;
      return {};
    }
    size_t rest = 0;
    Status s = File::readEvery(off + uint64_t(done) * stride, stride, width, count - done, out + done * width, &rest);
    *got = done + rest;
    return s;
  }

  // Gathers the bytes first..end (of readEvery's numbering) through one
  // mapping of their range, a window at a time, each window's pages let go
  // of once it is done (so the pages looked at leave the process's memory as
  // it goes on, and threads side by side do not wait on one another's maps);
  // where it came to.
  size_t gatherWindows(uint64_t off, size_t stride, size_t width, size_t first, size_t end, uint8_t* out) const {
    if (first >= end) return first;
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t start = off + uint64_t(first) * stride;
    const uint64_t base = start / page * page;
    const size_t length = size_t(off + uint64_t(end - 1) * stride + width - base);
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, off_t(base));
    if (p == MAP_FAILED) return first;
    const char* map = static_cast<const char*>(p);
    size_t done = first;
    while (done < end) {
      const uint64_t at = off + uint64_t(done) * stride;
      const uint64_t windowBase = at / page * page;
      // The bytes whose place lies inside this window.
      const size_t n = std::min<size_t>(end - done, size_t((windowBase + kGatherWindow - at - 1) / stride + 1));
      const bool whole = gatherFromMapping(out + done * width, map + (at - base), stride, width, n);
      const uint64_t windowEnd =
          std::min<uint64_t>(base + length, (at + uint64_t(n - 1) * stride + width + page - 1) / page * page);
      ::madvise(const_cast<char*>(map) + (windowBase - base), size_t(windowEnd - windowBase), MADV_DONTNEED);
      if (!whole) break;  // the file ends inside the window: read it, to learn where
      done += n;
    }
    ::munmap(p, length);
    return done;
  }

  void writeInPlace() override {
    if (!writable_ || inPlace_) return;
    inPlace_ = true;
    mapWritable();
  }

  // Only where the file is mapped already (it is once it has had a few
  // small reads: a table's count is read before every append).
  Status writeInPlaceAt(uint64_t off, const void* buf, size_t n) override {
    if (writable_ && map_ && n <= kMappedReadMax) {
      mapWritable();
      if (map_ && off + n <= known_ && off + n <= mapLength_) {
        if (copyWithMapping(map_ + off, buf, n)) return {};
        known_ = 0;  // cut short, or no room for the page: pwrite tells which
      }
    }
    return writeAt(off, buf, n);
  }

  void mapWritable() {
    if (mapWritable_) return;
    mapWritable_ = true;
    if (map_) remap();
  }

  Status writeAt(uint64_t off, const void* buf, size_t n) override {
    // Inside the file only: a write past its end goes through the system,
    // which grows the file. On a file system of this machine the page the
    // bytes go into is the page every process reads.
    if (inPlace_ && map_ && n <= kMappedReadMax && off + n <= known_ && off + n <= mapLength_) {
      if (copyWithMapping(map_ + off, buf, n)) return {};
      known_ = 0;  // cut short, or the disk is full: pwrite tells which
    }
    size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done, off_t(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Status::IOError(path_, QStringLiteral("write failed: %1").arg(errnoText(errno)));
      }
      done += size_t(r);
    }
    known_ = std::max<uint64_t>(known_, off + n);
    if (map_ && known_ > mapLength_) remap();
    return {};
  }

  Result<uint64_t> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Status::IOError(path_, QStringLiteral("stat failed: %1").arg(errnoText(errno)));
    known_ = uint64_t(st.st_size);
    return uint64_t(st.st_size);
  }

  Status truncate(uint64_t length) override {
    if (::ftruncate(fd_, off_t(length)) != 0)
      return Status::IOError(path_, QStringLiteral("truncate failed: %1").arg(errnoText(errno)));
    known_ = length;
    return {};
  }

  Status sync() override {
    if (::fdatasync(fd_) != 0) return Status::IOError(path_, QStringLiteral("sync failed: %1").arg(errnoText(errno)));
    return {};
  }

  Status lock(uint64_t off, uint64_t len, LockKind kind, bool wait) override {
    if (!inSpan(off, len)) return lockRange(off, len, kind, wait);
    // Our own span would merge with the lock and come apart where it ends.
    letGoOfSpan();
    if (kind == LockKind::Shared || !wait) return lockRange(off, len, kind, wait);
    Status s = lockRange(off, len, kind, false);
    if (s.code() != Status::Code::Locked) return s;
    // Readers hold it: a writer waits, and says so, so no reader takes the
    // span again until it has written.
    const bool said = lockRange(waitByte_, 1, LockKind::Shared, true).ok();
    s = lockRange(off, len, kind, true);
    if (said) unlockRange(waitByte_, 1);
    return s;
  }

  void unlock(uint64_t off, uint64_t len) override {
    if (inSpan(off, len)) letGoOfSpan();
    unlockRange(off, len);
  }

  void keepSharedLocks(uint64_t spanOff, uint64_t spanLen, uint64_t waitByte) override {
    spanOff_ = spanOff;
    spanLen_ = spanLen;
    waitByte_ = waitByte;
  }

  bool copyHeld(uint64_t lockOff, uint64_t lockLen, uint64_t off, void* buf, size_t n) override {
    if (!map_ || n == 0 || n > kMappedReadMax || off + n > known_ || off + n > mapLength_) return false;
    if (lockLen == 0) {
      if (copyWithMapping(buf, map_ + off, n)) return true;
      known_ = 0;  // cut short under us: pread finds where it ends now
      return false;
    }
    if (!fastReads_.load(std::memory_order_relaxed) || spanLen_ == 0 || lockOff < spanOff_ ||
        lockOff + lockLen > spanOff_ + spanLen_)
      return false;
    bool copied = false;
    if (underHeldSpan([&] { copied = copyWithMapping(buf, map_ + off, n); }) && !copied) known_ = 0;
    return copied;
  }

  Status readShared(uint64_t lockOff, uint64_t lockLen, uint64_t off, void* buf, size_t n, size_t* got) override {
    return underSharedLock<true>(lockOff, lockLen, [&] { return readAt(off, buf, n, got); });
  }

  Status viewShared(uint64_t lockOff, uint64_t lockLen, uint64_t off, size_t n, const Look& look) override {
    return underSharedLock(lockOff, lockLen, [&] { return viewAt(off, n, look); });
  }

  bool viewsInPlace() override { return !unmappable_ && onLocalFileSystem(fd_) && installSigbusGuard(); }

  // Up to kMappedViewMax bytes are shown where they lie in the mapping (its
  // pages stay mapped, as a small read's do: they are the page cache's,
  // and mapping them again on every walk would cost more than the copy).
  Status viewAt(uint64_t off, size_t n, const Look& look) override {
    if (n > 0 && n <= kMappedViewMax) {
      if (!map_ && !unmappable_ && ++smallReads_ >= kReadsBeforeMapping) mapFile();
      if (map_ && off + n <= known_ && off + n <= mapLength_) {
        if (underFaultGuard([&] { look(map_ + off, n); })) return {};
        known_ = 0;  // cut short under us: pread finds where it ends now
      }
    } else if (n > kMappedViewMax && !unmappable_ && onLocalFileSystem(fd_) && installSigbusGuard()) {
      // A larger range (a block of an index build's scan) is mapped for this
      // look alone, its pages put in place at once, and let go of after it:
      // the bytes the look passes over are never copied, and the pages do
      // not stay counted in the process's memory.
      auto sized = size();
      if (!sized.ok()) return sized.status();
      const uint64_t end = std::min<uint64_t>(sized.value(), off + n);
      if (end > off) {
        const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
        const uint64_t base = off / page * page;
        const size_t length = size_t(end - base);
        void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd_, off_t(base));
        if (p != MAP_FAILED) {
          const char* at = static_cast<const char*>(p) + (off - base);
          const bool whole = underFaultGuard([&] { look(at, size_t(end - off)); });
          ::munmap(p, length);
          if (whole) return {};
        }
      }
    }
    return File::viewAt(off, n, look);
  }

  // The keeper's call when the span's time is up; false when the file is
  // busy reading under it this moment (the keeper comes back shortly).
  bool spanTimeIsUp() {
    std::unique_lock<std::mutex> g(spanMutex_, std::try_to_lock);
    if (!g.owns_lock()) return false;
    if (fastReads_.load(std::memory_order_relaxed)) {
      // A read without the mutex (underSharedLock) says so in reading_
      // before it looks at revoking_, and the fence puts a full barrier on
      // its thread between the two: it either sees revoking_ and takes the
      // mutex, or is seen reading, and the span waits for it.
      revoking_.store(true, std::memory_order_relaxed);
      const bool fenced = fenceEveryThread();
      const bool busy = !fenced || reading_.load(std::memory_order_relaxed);
      if (!fenced) {
        // No read goes without the mutex from now on (revoking_ stays):
        // one that might be under way has until the keeper's next visit
        // to end (a copy of a few hundred bytes).
        fastReads_.store(false, std::memory_order_relaxed);
        return false;
      }
      if (busy) {
        revoking_.store(false, std::memory_order_relaxed);
        return false;
      }
      dropSpan();
      revoking_.store(false, std::memory_order_relaxed);
      return true;
    }
    dropSpan();
    return true;
  }

 private:
  // Runs read under a shared lock of [lockOff, lockOff + lockLen): the span
  // this file keeps when reads come close one after another, else a lock of
  // the range alone.
  // Fast: read is short and touches nothing but the file's mapping and the
  // caller's buffer (a small read), so it may run without the mutex.
  template <bool Fast = false, class Read>
  Status underSharedLock(uint64_t lockOff, uint64_t lockLen, Read&& read) {
    auto alone = [&] {
      Status s = lock(lockOff, lockLen, LockKind::Shared, true);
      if (!s.ok()) return s;
      s = read();
      unlock(lockOff, lockLen);
      return s;
    };
    if (spanLen_ == 0 || lockOff < spanOff_ || lockOff + lockLen > spanOff_ + spanLen_) return alone();
    if (Fast && fastReads_.load(std::memory_order_relaxed)) {
      Status s;
      if (underHeldSpan([&] { s = read(); })) return s;
    }
    {
      std::lock_guard<std::mutex> g(spanMutex_);
      if (spanHeld_.load(std::memory_order_relaxed)) return read();
    }
    const Clock::time_point now = Clock::now();
    const bool burst = now - lastShared_ < kBurstGap;
    lastShared_ = now;
    if (!burst || writerWaits() || !lockRange(spanOff_, spanLen_, LockKind::Shared, true).ok()) return alone();
    Status s;
    {
      std::lock_guard<std::mutex> g(spanMutex_);
      spanHeld_ = true;
      s = read();
    }
    kept_ = true;
    LockKeeper::instance().keep(this, now + kSpanHold);
    return s;
  }

  // Runs read under the span this file holds this moment, without the
  // mutex (see spanTimeIsUp; the compiler keeps the order of these); false,
  // and read not run, when the span is not held or is being let go of.
  template <class Read>
  bool underHeldSpan(Read&& read) {
    reading_.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const bool held = !revoking_.load(std::memory_order_relaxed) && spanHeld_.load(std::memory_order_relaxed);
    if (held) read();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    reading_.store(false, std::memory_order_release);
    return held;
  }

  bool inSpan(uint64_t off, uint64_t len) const {
    return spanLen_ != 0 && off < spanOff_ + spanLen_ && spanOff_ < off + len;
  }

  void letGoOfSpan() {
    std::lock_guard<std::mutex> g(spanMutex_);
    dropSpan();
  }

  // Under spanMutex_.
  void dropSpan() {
    if (!spanHeld_) return;
    unlockRange(spanOff_, spanLen_);
    spanHeld_ = false;
  }

  bool writerWaits() {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(waitByte_);
    fl.l_len = 1;
    fl.l_pid = 0;
    // When the question cannot be asked, the answer that is safe for a writer.
    if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
  }

  Status lockRange(uint64_t off, uint64_t len, LockKind kind, bool wait) {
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

  void unlockRange(uint64_t off, uint64_t len) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(off);
    fl.l_len = off_t(len);
    ::fcntl(fd_, F_OFD_SETLK, &fl);
  }

 public:
  Result<FileStamp> stamp() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Status::IOError(path_, QStringLiteral("stat failed: %1").arg(errnoText(errno)));
    known_ = uint64_t(st.st_size);
    return stampOf(st);
  }

  void renamed(const QString& newPath) override { path_ = newPath; }

 private:
  QString path_;
  int fd_;
  char* map_ = nullptr;
  uint64_t mapLength_ = 0;
  uint64_t known_ = 0;       // bytes the file is known to hold
  int smallReads_ = 0;
  bool unmappable_ = false;  // a network share, or the mapping failed
  const bool writable_;      // opened for writing
  bool inPlace_ = false;     // small writes inside the file go through the mapping
  bool mapWritable_ = false; // mapped for writing (writeInPlace, writeInPlaceAt)
  // The span of shared locks kept between reads (keepSharedLocks); spanHeld_
  // changes under spanMutex_ (the keeper's thread lets go of it).
  uint64_t spanOff_ = 0, spanLen_ = 0, waitByte_ = 0;
  std::mutex spanMutex_;
  std::atomic<bool> spanHeld_{false};
  // Reads under the span without the mutex (fencesReady()): reading_ while
  // one is under way, revoking_ while the keeper is about to let go.
  std::atomic<bool> fastReads_{fencesReady()};
  std::atomic<bool> reading_{false}, revoking_{false};
  bool kept_ = false;  // known to the keeper
  Clock::time_point lastShared_{};
};

void LockKeeper::run() {
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    if (files_.empty()) {
      cv_.wait(l);
      continue;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto it = files_.begin(); it != files_.end();) {
      if (it->until <= now) {
        if (it->file->spanTimeIsUp()) {
          it = files_.erase(it);
          continue;
        }
        it->until = now + std::chrono::microseconds(200);
      }
      next = std::min(next, it->until);
      ++it;
    }
    if (next != Clock::time_point::max()) cv_.wait_until(l, next);
  }
}

QMutex& openerMutex() {
  static QMutex m;
  return m;
}
FileOpener& testOpener() {
  static FileOpener f;
  return f;
}

}  // namespace

Status File::readShared(uint64_t lockOff, uint64_t lockLen, uint64_t off, void* buf, size_t n, size_t* got) {
  Status s = lock(lockOff, lockLen, LockKind::Shared, true);
  if (!s.ok()) return s;
  s = readAt(off, buf, n, got);
  unlock(lockOff, lockLen);
  return s;
}

bool runStoppingAtFaults(const std::function<void()>& work) {
  if (!installSigbusGuard()) {
    work();
    return true;
  }
  return underFaultGuard(work);
}

Status File::viewAt(uint64_t off, size_t n, const Look& look) {
  std::vector<char> buf(n);
  size_t got = 0;
  Status s = readAt(off, buf.data(), n, &got);
  if (!s.ok()) return s;
  look(buf.data(), got);
  return {};
}

Status File::viewShared(uint64_t lockOff, uint64_t lockLen, uint64_t off, size_t n, const Look& look) {
  Status s = lock(lockOff, lockLen, LockKind::Shared, true);
  if (!s.ok()) return s;
  s = viewAt(off, n, look);
  unlock(lockOff, lockLen);
  return s;
}

Status File::readEvery(uint64_t off, size_t stride, size_t width, size_t count, uint8_t* out, size_t* got) {
  *got = 0;
  if (count == 0 || width == 0) return {};
  if (width > stride) return Status::InvalidArgument(path(), QStringLiteral("places overlap (%1 bytes every %2)").arg(width).arg(stride));
  // Blocks of about a megabyte, each a whole number of strides.
  const size_t per = std::max<size_t>(1, (1u << 20) / stride);
  std::vector<char> buf(per * stride);
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(per, count - done);
    size_t read = 0;
    Status s = readAt(off + uint64_t(done) * stride, buf.data(), (n - 1) * stride + width, &read);
    if (!s.ok()) return s;
    const size_t have = read < width ? 0 : (read - width) / stride + 1;
    for (size_t i = 0; i < have; ++i) std::memcpy(out + (done + i) * width, buf.data() + i * stride, width);
    *got = done + have;
    if (have < n) return {};
    done += n;
  }
  return {};
}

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
  return std::unique_ptr<File>(new PosixFile(path, fd, mode != FileMode::ReadOnly));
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

bool FileStamp::settled() const {
  constexpr qint64 kSettledNs = 3'000'000'000LL;
  return size >= 0 && mtimeNs < QDateTime::currentMSecsSinceEpoch() * 1'000'000LL - kSettledNs;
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
