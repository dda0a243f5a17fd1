// The insured-persons base "polis.dbf" rebuilt from the insurers' files.
//
// Each of the two insurers of the build delivers its insured persons as a
// dBASE file "polis" + its code + ".dbf"; the rows whose SHCOMPANY, read as
// a number, is the insurer's code are its persons. The rebuild makes a new
// base of the chosen files' persons (the fields of the same name copied,
// others left empty) and its two Clipper indexes "polis.ntx" (Seria+Number)
// and "polis_fio.ntx" (Family+Name+Father).
//
// Promise:
// - Nothing of the old base is touched until the new one is complete: the
//   new table and both indexes are written beside it, in its folder, under
//   temporary names, rows streamed from the insurers' files (never all held)
//   into the new table in large blocks, and the indexes sorted in bounded
//   memory. Then, under an exclusive open
//   of the old base (so that nobody else has it open), the old indexes are
//   removed, the new table is renamed over the old and the new indexes are
//   renamed into place.
// - A process killed at any point leaves the old base or the new one whole;
//   an index is then either the one built for that table or missing, which
//   the next start rebuilds (TDataOpening::PreparePolis). Temporary files a
//   killed run left are removed by the next rebuild.
// - Failure: an insurer's file that cannot be read, a SHCOMPANY that is no
//   number, a date that is no day (a stored "20261399" would stop every
//   later reader of the base) or a value the base's field cannot hold
//   raises ds::EDatabaseError
//   naming the file, row and field; a base another process holds gives
//   Outcome::Locked. Either way the three files of the base stay as they
//   were and the temporary files are removed.
#pragma once

#include <QString>
#include <functional>
#include <vector>

class TData;

namespace dbf {
class Table;
}

struct InsurerOfBase {
  int code = 0;           // SHCOMPANY of its rows
  QString name;           // in titles and step texts
  QString shortName;      // in the step text of the second insurer
  QString FileName() const;  // "polis" + code in four digits + ".dbf"
};

// The two insurers of the build.
InsurerOfBase FirstInsurerOfBase();
InsurerOfBase SecondInsurerOfBase();

// Appends to target the rows of the insurer's file at path whose SHCOMPANY
// reads as code, copying the fields of the same name. Returns the rows
// added. Errors as above. tick, when given, hears the rows read so far every
// few thousand rows (it may raise to stop the load).
int LoadInsurerBase(const QString& path, int code, dbf::Table& target,
                    const std::function<void(qint64 rowsRead)>& tick = {});

// The step texts of the rebuild.
QString RebuildStepLoad(const InsurerOfBase& insurer, bool second);
QString LockedBaseText();

class TPolisRebuild {
 public:
  struct Source {
    QString path;  // the insurer's file
    int code = 0;
    QString step;  // the step text while it loads
  };
  enum class Outcome { Rebuilt, Locked };

  // The file work alone, on the base "polis.dbf" of folder. step hears each
  // step text; progress the rows of the insurers' files read so far and
  // their total (either may raise, ds::EAbort to cancel: the base stays as
  // it was).
  using Progress = std::function<void(qint64 done, qint64 total)>;
  static Outcome RebuildFolder(const QString& folder, const std::vector<Source>& sources,
                               const std::function<void(const QString&)>& step = {},
                               const Progress& progress = {});

  // The rebuild as the main window runs it: the base's folder from the
  // Init.dbf row "polis.dbf" (Query2), Data.Polis closed for the work and
  // open again on every way out.
  explicit TPolisRebuild(TData& data) : data_(data) {}
  QString BaseFolder();
  Outcome Run(const std::vector<Source>& sources, const std::function<void(const QString&)>& step = {},
              const Progress& progress = {});

 private:
  TData& data_;
};
