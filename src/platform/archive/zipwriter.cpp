#include "zipwriter.h"

#include "deflatepool.h"

#include <zip.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace archive {

namespace {

// The part of the progress the deflating of the entries takes; libzip's
// assembly of the archive from the deflated bytes takes the rest.
constexpr double kDeflateShare = 0.95;

// What the progress reports and libzip's callbacks share with the writer.
struct Packing {
  const std::function<bool(double)>* progress = nullptr;
  double deflateShare = 0;  // where libzip's own fraction starts
  bool cancelled = false;
  // Tells the caller the fraction done; false once it has asked to stop.
  bool report(double fraction) {
    if (cancelled || !*progress) return !cancelled;
    try {
      if (!(*progress)(fraction)) cancelled = true;
    } catch (...) {
      cancelled = true;
    }
    return !cancelled;
  }
};

void onProgress(zip_t*, double fraction, void* ud) {
  auto* p = static_cast<Packing*>(ud);
  p->report(p->deflateShare + fraction * (1 - p->deflateShare));
}

// One file of the archive: what libzip learned of it when it was listed, and
// its bytes deflated.
struct Entry {
  QString file, name;
  zip_stat_t stat;
  zip_file_attributes_t attributes;
  std::shared_ptr<DeflateJob> job;  // a non-empty file's
  bool memory = false;  // bytes handed over in memory
  zip_uint64_t at = 0;  // read position of the entry's source
  zip_error_t error;
  Entry() { zip_error_init(&error); }
  ~Entry() { zip_error_fini(&error); }
};

// The source of an entry deflated already: libzip copies its bytes into the
// archive as they are, and writes the header the file's own source and
// libzip's deflate would have given it (time, attributes, CRC, sizes,
// version needed and the level's flag bits). An empty entry handed over in
// memory (no job) gives what libzip's own source of an empty file with that
// time and those attributes gives (libzip stores it).
zip_int64_t preDeflated(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* e = static_cast<Entry*>(ud);
  const DeflatedEntry* deflated = e->job ? &e->job->result : nullptr;
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      e->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (!deflated) return 0;
      const QByteArray& bytes = deflated->data;
      const zip_uint64_t n = std::min<zip_uint64_t>(len, zip_uint64_t(bytes.size()) - e->at);
      std::memcpy(data, bytes.constData() + e->at, size_t(n));
      e->at += n;
      return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &e->error);
      if (!st) return -1;
      *st = e->stat;
      if (deflated) {
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        st->comp_method = ZIP_CM_DEFLATE;
        st->comp_size = zip_uint64_t(deflated->data.size());
        st->crc = deflated->crc;
      }
      return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* a = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &e->error);
      if (!a) return -1;
      *a = e->attributes;
      if (deflated) {
        a->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        a->version_needed = 20;  // deflate
        a->general_purpose_bit_mask = 0x0006;  // the deflate level's two bits
        a->general_purpose_bit_flags = deflated->levelBits;
      }
      return sizeof(*a);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&e->error, data, len);
    case ZIP_SOURCE_FREE:
      return 0;  // the entry belongs to the writer
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                             ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS,
                                             ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
      zip_error_set(&e->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

int onCancel(zip_t*, void* ud) { return static_cast<Packing*>(ud)->cancelled ? 1 : 0; }

QString libzipError(zip_error_t* e) { return QString::fromLocal8Bit(zip_error_strerror(e)); }

// What libzip's source of a file tells of it (size, time, attributes) as
// it adds the file; empty on success, else the reason.
QString describeFile(const QString& file, zip_stat_t& stat, zip_file_attributes_t& attributes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_file_create(QFile::encodeName(file).constData(), 0, -1, &err);
  if (!src) {
    const QString why = libzipError(&err);
    zip_error_fini(&err);
    return why;
  }
  zip_error_fini(&err);
  zip_stat_init(&stat);
  zip_file_attributes_init(&attributes);
  const bool described = zip_source_stat(src, &stat) == 0 && zip_source_get_file_attributes(src, &attributes) == 0;
  const QString why = described ? QString() : libzipError(zip_source_error(src));
  zip_source_free(src);
  return why;
}

// A file as describeFile found it.
struct Described {
  zip_stat_t stat;
  zip_file_attributes_t attributes;
};

// The mask of the permissions of new files (read without changing it:
// other threads may be making files meanwhile).
mode_t currentUmask() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly))
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
      if (line.startsWith("Umask:")) {
        bool ok = false;
        const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok) return mode_t(mask);
      }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// What describeFile finds of a new file of this program (made with the
// umask's permissions of 0666) of size bytes and modification time mtime.
Described describeNewFile(zip_uint64_t size, time_t mtime) {
  Described d;
  zip_stat_init(&d.stat);
  d.stat.valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
  d.stat.size = size;
  d.stat.mtime = mtime;
  zip_file_attributes_init(&d.attributes);
  d.attributes.valid = ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
  d.attributes.host_system = ZIP_OPSYS_UNIX;
  // The Unix mode in the upper half; the low bit is MS-DOS's read-only one.
  const mode_t mode = S_IFREG | (0666 & ~currentUmask());
  d.attributes.external_file_attributes = zip_uint32_t(mode) << 16 | ((mode & S_IWUSR) ? 0 : 1);
  return d;
}

// A name beside the final one that no other run of this process uses.
QString besideName(const QString& path, const QString& tag) {
  return path + QStringLiteral(".%1-%2.writing").arg(tag).arg(QCoreApplication::applicationPid());
}

bool renameOver(const QString& from, const QString& to) {
  return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A file being written beside its final name: made anew (never through a
// link or a leftover under the name), readable by its owner alone while it
// is partial (the register holds patient data), and write-locked while this
// process has it, so a cleanup elsewhere (RemoveLeftovers) leaves it alone.
// deliver() gives it the ordinary mode of a new file and renames it into
// place; otherwise it is removed.
class PartialFile {
 public:
  explicit PartialFile(QString name) : name_(std::move(name)) {}
  ~PartialFile() {
    if (fd_ >= 0) {
      ::unlink(QFile::encodeName(name_).constData());
      ::close(fd_);
    }
  }
  const QString& name() const { return name_; }
  // Empty on success, else the reason.
  QString create() {
    const QByteArray native = QFile::encodeName(name_);
    fd_ = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno == EEXIST) {
      // A leftover of an earlier process with our number: nobody writes it.
      if (lockable(name_)) ::unlink(native.constData());
      fd_ = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd_ < 0) return errnoText();
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) return errnoText();
    return {};
  }
  QString write(const char* p, qint64 n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, size_t(n));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errnoText() : QStringLiteral("nothing written");
      p += w;
      n -= w;
    }
    return {};
  }
  // Puts the bytes on the disk (deliver() does it unless done before).
  QString sync() {
    if (::fsync(fd_) != 0) return errnoText();
    synced_ = true;
    return {};
  }
  // The mode changes once the file has its final name: a partial file is
  // never readable by others, not even for a moment.
  QString deliver(const QString& to) {
    if (!synced_)
      if (QString why = sync(); !why.isEmpty()) return why;
    if (!renameOver(name_, to)) return errnoText();
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const int done = ::fchmod(fd_, 0666 & ~mask);
    ::close(fd_);
    fd_ = -1;
    return done == 0 ? QString() : errnoText();
  }
  // Whether nobody holds the file's write lock (it may go).
  static bool lockable(const QString& name) {
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP;  // a link under such a name is nobody's file being written
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool free = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    ::close(fd);
    return free;
  }

 private:
  QString name_;
  int fd_ = -1;
  bool synced_ = false;
};

// Cuts the archive into parts of at most partSize bytes, each written beside
// its final name; on failure nothing of them is left.
ZipResult cutIntoParts(const QByteArray& zip, const QString& zipPath, qint64 partSize,
                       std::vector<std::unique_ptr<PartialFile>>& pending) {
  for (qint64 at = 0, n = 1; at < zip.size(); at += partSize, ++n) {
    const QString part = ZipWriter::PartName(zipPath, int(n));
    pending.push_back(std::make_unique<PartialFile>(besideName(part, QStringLiteral("part"))));
    QString why = pending.back()->create();
    if (why.isEmpty()) why = pending.back()->write(zip.constData() + at, std::min(partSize, zip.size() - at));
    if (!why.isEmpty()) return {ZipResult::Failed, part, why, {}};
  }
  return {};
}

void removeAll(const QStringList& files) {
  for (const QString& f : files) QFile::remove(f);
}

// The archive packed in memory, libzip writing into a buffer of its own:
// no file of libzip's making is ever left in the folder.
QByteArray sourceBytes(zip_source_t* src, QString* why) {
  QByteArray out;
  if (zip_source_open(src) < 0) {
    *why = libzipError(zip_source_error(src));
    return out;
  }
  zip_source_seek(src, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  out.resize(qsizetype(std::max<zip_int64_t>(size, 0)));
  if (size > 0 && zip_source_read(src, out.data(), zip_uint64_t(size)) != size) {
    *why = libzipError(zip_source_error(src));
    out.clear();
  }
  zip_source_close(src);
  return out;
}

}  // namespace

QString ZipWriter::PartName(const QString& zipPath, int n) {
  const QFileInfo fi(zipPath);
  const QString suffix = fi.suffix();
  QString base = zipPath;
  if (!suffix.isEmpty()) base.chop(suffix.size() + 1);
  return base + QStringLiteral(".%1").arg(n, 3, 10, QLatin1Char('0'));
}

QStringList ZipWriter::ExistingParts(const QString& zipPath) {
  QStringList parts;
  for (int n = 1; QFileInfo::exists(PartName(zipPath, n)); ++n) parts << PartName(zipPath, n);
  return parts;
}

void ZipWriter::RemoveLeftovers(const QString& folder) {
  static const QRegularExpression re(QStringLiteral(R"(\.(zip|part)-\d+\.writing(\.[A-Za-z0-9]+)?$)"));
  const QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const auto m = re.match(name);
    if (!m.hasMatch()) continue;
    const QString path = dir.filePath(name);
    // One of ours being written now holds its lock (another workstation's
    // export); libzip's own scratch files (the ".XXXXXX" ones an earlier
    // version left) belong to no export running now.
    if (m.capturedLength(2) > 0 || PartialFile::lockable(path)) QFile::remove(path);
  }
}

ZipWriter::ZipWriter() = default;
ZipWriter::~ZipWriter() = default;

DeflatePool& ZipWriter::pool() {
  if (!pool_) pool_ = std::make_unique<DeflatePool>(std::max(1u, std::thread::hardware_concurrency()));
  return *pool_;
}

void ZipWriter::Prepare(const QString& file) {
  Prepared p;
  zip_stat_t st;
  zip_file_attributes_t attributes;
  if (!describeFile(file, st, attributes).isEmpty() || st.size == 0) return;  // write() will tell
  p.size = st.size;
  p.mtime = st.mtime;
  p.job = std::make_shared<DeflateJob>(file, CompressionLevel);
  submit(file, std::move(p));
}

void ZipWriter::Prepare(const QString& file, QByteArray bytes, time_t mtime) {
  Prepared p;
  p.size = quint64(bytes.size());
  p.mtime = mtime;
  p.description = std::make_shared<Described>(describeNewFile(p.size, mtime));
  p.job = std::make_shared<DeflateJob>(file, CompressionLevel, std::move(bytes));
  submit(file, std::move(p));
}

void ZipWriter::submit(const QString& file, Prepared p) {
  if (const auto old = prepared_.find(file); old != prepared_.end()) pool().cancel({old->second.job});
  prepared_[file] = p;
  pool().submit(p.job);
}

ZipResult ZipWriter::write(const QString& zipPath, const QStringList& files) {
  RemoveLeftovers(QFileInfo(zipPath).absolutePath());
  zip_error_t openError;
  zip_error_init(&openError);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &openError);
  zip_t* za = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &openError) : nullptr;
  if (!za) {
    ZipResult r{ZipResult::Failed, zipPath, libzipError(&openError), {}};
    if (buffer) zip_source_free(buffer);
    zip_error_fini(&openError);
    return r;
  }
  zip_error_fini(&openError);
  zip_source_keep(buffer);  // read after the archive is closed
  struct Release {
    zip_source_t* s;
    ~Release() { zip_source_free(s); }
  } releaseBuffer{buffer};
  auto failOpen = [&](const QString& file) {
    ZipResult r{ZipResult::Failed, file, libzipError(zip_get_error(za)), {}};
    zip_discard(za);
    return r;
  };

  // The entries: each file's size, time and attributes are taken now, as
  // libzip takes them when a file is added; its bytes are deflated below,
  // or were since Prepare() if the file has not changed.
  std::vector<std::unique_ptr<Entry>> entries;
  std::vector<std::shared_ptr<DeflateJob>> jobs, fresh;
  qint64 total = 0;
  for (const QString& file : files) {
    const QFileInfo fi(file);
    const auto p = prepared_.find(file);
    // Bytes handed over in memory (at the level of this write) stand for the file.
    const auto* memory = p != prepared_.end() && p->second.job->level == CompressionLevel
                             ? static_cast<const Described*>(p->second.description.get())
                             : nullptr;
    if (!memory && !fi.isFile()) continue;  // a listed file that is missing is left out
    auto e = std::make_unique<Entry>();
    e->file = file;
    e->name = fi.fileName();
    if (memory) {
      e->memory = true;
      e->stat = memory->stat;
      e->attributes = memory->attributes;
    } else if (const QString why = describeFile(file, e->stat, e->attributes); !why.isEmpty()) {
      zip_discard(za);
      return {ZipResult::Failed, file, why, {}};
    }
    if (e->stat.size > 0) {
      if (memory || (p != prepared_.end() && p->second.job->level == CompressionLevel &&
                      p->second.size == e->stat.size && p->second.mtime == e->stat.mtime))
        e->job = p->second.job;
      else
        fresh.push_back(e->job = std::make_shared<DeflateJob>(file, CompressionLevel));
      jobs.push_back(e->job);
      total += qint64(e->stat.size);
    }
    entries.push_back(std::move(e));
  }
  std::stable_sort(fresh.begin(), fresh.end(), [&](const auto& a, const auto& b) {
    return QFileInfo(a->file).size() > QFileInfo(b->file).size();  // the largest first
  });
  for (const auto& job : fresh) pool().submit(job);
  // What was prepared for this write and is not used goes now.
  std::vector<std::shared_ptr<DeflateJob>> unused;
  for (const auto& [file, p] : prepared_)
    if (std::find(jobs.begin(), jobs.end(), p.job) == jobs.end()) unused.push_back(p.job);
  prepared_.clear();
  if (!unused.empty()) pool().cancel(unused);

  // The calling thread reports the progress while the pool deflates (the
  // progress may pump events).
  Packing packing;
  packing.progress = &Progress;
  packing.deflateShare = kDeflateShare;
  bool going = packing.report(0);
  while (going && !jobs.empty() && !pool().waitFor(jobs, std::chrono::milliseconds(20))) {
    qint64 done = 0;
    for (const auto& job : jobs) done += job->done.load(std::memory_order_relaxed);
    going = packing.report(kDeflateShare * std::min(1.0, double(done) / double(std::max<qint64>(total, 1))));
    for (const auto& job : jobs)
      if (pool().finished(*job) && !job->result.ok) going = false;  // a failure stops the rest
  }
  if (!jobs.empty()) pool().cancel(jobs);  // all finished already, unless stopped
  for (const auto& e : entries)
    if (e->job && !e->job->result.ok && !e->job->result.reason.isEmpty()) {
      zip_discard(za);
      return {ZipResult::Failed, e->file, e->job->result.reason, {}};
    }
  if (!going) {
    zip_discard(za);
    return {ZipResult::Cancelled, zipPath, {}, {}};
  }
  for (const auto& e : entries)
    if (e->job) e->stat.size = zip_uint64_t(e->job->size);  // what was read is what the entry holds

  for (const auto& e : entries) {
    // An empty file goes as libzip packs it itself (it stores it).
    zip_source_t* src = e->job || e->memory ? zip_source_function(za, preDeflated, e.get())
                                            : zip_source_file(za, QFile::encodeName(e->file).constData(), 0, -1);
    if (!src) return failOpen(e->file);
    const zip_int64_t idx =
        zip_file_add(za, e->name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      return failOpen(e->file);
    }
    if (zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, zip_uint32_t(CompressionLevel)) < 0)
      return failOpen(e->file);
  }

  zip_register_progress_callback_with_state(za, 0.01, onProgress, nullptr, &packing);
  zip_register_cancel_callback_with_state(za, onCancel, nullptr, &packing);
  if (zip_close(za) < 0) {
    const bool cancelled = packing.cancelled || zip_error_code_zip(zip_get_error(za)) == ZIP_ER_CANCELLED;
    ZipResult r{
        cancelled ? ZipResult::Cancelled : ZipResult::Failed, zipPath, libzipError(zip_get_error(za)), {}};
    zip_discard(za);
    return r;
  }
  if (packing.cancelled) return {ZipResult::Cancelled, zipPath, {}, {}};  // asked at the very end
  QString why;
  QByteArray bytes = sourceBytes(buffer, &why);
  if (!why.isEmpty()) return {ZipResult::Failed, zipPath, why, {}};
  // libzip writes nothing for an archive without entries; an empty ZIP
  // is the end-of-central-directory record alone.
  if (bytes.isEmpty()) bytes = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');

  const QStringList oldParts = ExistingParts(zipPath);
  ZipResult r;
  if (PartSize <= 0 || bytes.size() <= PartSize) {
    PartialFile tmp(besideName(zipPath, QStringLiteral("zip")));
    why = tmp.create();
    if (why.isEmpty()) why = tmp.write(bytes.constData(), bytes.size());
    if (!why.isEmpty()) return {ZipResult::Failed, zipPath, why, {}};
    why = tmp.deliver(zipPath);
    if (!why.isEmpty())
      return {ZipResult::Failed, zipPath, QStringLiteral("cannot rename the finished archive into place: ") + why, {}};
    removeAll(oldParts);
    r.written << zipPath;
    return r;
  }

  std::vector<std::unique_ptr<PartialFile>> pending;
  ZipResult cut = cutIntoParts(bytes, zipPath, PartSize, pending);
  if (!cut.ok()) return cut;
  // The parts go to the disk side by side (each waits for the disk, not for
  // the processor), all of them before any is put in place.
  std::vector<std::future<QString>> syncs;
  for (const auto& p : pending) syncs.push_back(std::async(std::launch::async, [f = p.get()] { return f->sync(); }));
  for (size_t i = 0; i < syncs.size(); ++i)
    if (const QString why = syncs[i].get(); !why.isEmpty()) {
      for (size_t j = i + 1; j < syncs.size(); ++j) syncs[j].wait();
      return {ZipResult::Failed, PartName(zipPath, int(i) + 1), why, {}};
    }
  // Every part is complete: the earlier run goes, the new parts come in.
  QFile::remove(zipPath);
  removeAll(oldParts);
  for (size_t i = 0; i < pending.size(); ++i) {
    const QString part = PartName(zipPath, int(i) + 1);
    why = pending[i]->deliver(part);
    if (!why.isEmpty()) {
      removeAll(r.written);
      return {ZipResult::Failed, part, QStringLiteral("cannot rename the finished part into place: ") + why, {}};
    }
    r.written << part;
  }
  return r;
}

}  // namespace archive
