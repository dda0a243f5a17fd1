// ZipWriter: packs files into a ZIP archive, cut into parts when it is large.
//
// The archive is standard ZIP (deflate at the level given, 6 by default),
// without a password; each entry is named by the file's bare name, without
// folders. A listed file that does not exist is left out without a word.
//
// An archive of at most PartSize bytes is the file named by the caller. A
// larger one is delivered as parts of at most PartSize bytes, in order,
// named like the archive with the extensions "001", "002" ... in place of
// its own ("st_1010101.zip" -> "st_1010101.001"); joined byte for byte,
// the parts give the ZIP file.
//
// Promise on failure: the archive is packed in memory, written beside its
// final name ("<name>.zip-<pid>.writing", a part "<part>.part-<pid>.writing";
// made anew, readable by its owner alone and write-locked while it is
// partial) and only put in place, with the ordinary mode of a new file,
// when it is complete. A failed or cancelled write leaves no
// file of its own behind, and the archive (or the parts) of an earlier run
// under the same name stay as they were. A finished write replaces the
// earlier archive and removes its stale parts, so the folder never holds a
// mix of two runs. The error names the file at fault and the reason.
//
// Progress: while packing, Progress is told the fraction done (0 to 1); when
// it returns false the packing stops as cancelled. Progress may pump events;
// it must not raise (an exception is taken as a cancel).
//
// The entries are deflated in threads of their own (one per core at most,
// the largest first), each as libzip would deflate it, and libzip then puts
// the archive together from them: the archive's bytes are the ones libzip
// makes packing the files one after another. Files may be handed over
// early (Prepare), so that their deflating overlaps the caller's work.
// Progress and everything else runs in the calling thread; a ZipWriter
// writes one archive per write() call and is not shared between threads.
#pragma once

#include <QString>
#include <QStringList>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

namespace archive {

struct ZipResult {
  enum Kind { Done, Cancelled, Failed };
  Kind kind = Done;
  QString file;         // the file at fault (Failed)
  QString reason;       // what went wrong (Failed)
  QStringList written;  // Done: the archive, or its parts in order
  bool ok() const { return kind == Done; }
};

class DeflatePool;
struct DeflateJob;

class ZipWriter {
 public:
  static constexpr qint64 kDefaultPartSize = 1400000;

  ZipWriter();
  ~ZipWriter();  // stops what it still deflates
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  int CompressionLevel = 6;
  qint64 PartSize = kDefaultPartSize;  // 0: never cut
  std::function<bool(double fraction)> Progress;

  // Starts deflating a file that the next write() lists, in the
  // background, while the caller goes on (makes the next file, say). The
  // file must be complete; write() deflates it again if its size or time
  // have changed since, or the level has.
  void Prepare(const QString& file);
  // The same for a file the caller made in memory only (a copy that need
  // not touch the disk): the next write() that lists `file` packs these
  // bytes (its deflating starts now) as it would pack them written to
  // `file` as a new file of this program with modification time mtime
  // (its mode what the umask leaves of 0666), whether or not such a file
  // exists. Handed over again, the later bytes count.
  void Prepare(const QString& file, QByteArray bytes, time_t mtime);

  // Packs files (full paths) into zipPath.
  ZipResult write(const QString& zipPath, const QStringList& files);

  // The name of part n (from 1) of the archive zipPath.
  static QString PartName(const QString& zipPath, int n);
  // The parts of an archive of that name that exist now, in order (stops at
  // the first missing number).
  static QStringList ExistingParts(const QString& zipPath);
  // Removes from folder the partial files a killed write left behind (of
  // any process, on any workstation): those no running write holds. Every
  // write does this first; the program's start does it for its data folder.
  static void RemoveLeftovers(const QString& folder);

 private:
  struct Prepared {
    std::shared_ptr<DeflateJob> job;
    quint64 size = 0;
    time_t mtime = 0;
    std::shared_ptr<const void> description;  // bytes in memory: their stat and attributes (an Entry's)
  };
  DeflatePool& pool();
  void submit(const QString& file, Prepared p);
  std::unique_ptr<DeflatePool> pool_;  // made with the first file to deflate
  std::map<QString, Prepared> prepared_;
};

}  // namespace archive
