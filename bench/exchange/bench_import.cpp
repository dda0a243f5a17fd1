// The import of a month of an unpacked export into the data folder of a
// large hospital (200,000 cards with their detail rows):
//
//   import_month_vs_scan   the import (the check of every card, then the
//                          writing card by card under the counter) of an
//                          unpacked export of about 10,000 cards with their
//                          rows, over one plain read of the records of the
//                          unpacked folder's seven tables and of the live
//                          STACION.DBF (what the duplicate test must read);
//                          best of three reads, one import;
//   memory import_month    the import's peak memory.
//
// The month is the export of the latest days of the big folder, unpacked,
// with the surnames changed so that no card is a duplicate; it is imported
// into a copy of the big folder. The folder is made once by the fixture
// builder and kept in HARVEL_BENCH_DATA (default: "bench-data" beside this
// program); HARVEL_BENCH_IMPORT_CARDS and HARVEL_BENCH_IMPORT_MONTH change
// the number of cards and of cards in the month. Each step runs in a child
// process of its own (this program started again), so the import's peak
// memory is its own.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "../big_folder_bench.h"
#include "database/DataModul.h"
#include "exchange/ExportRegister.h"
#include "exchange/LoadImport.h"
#include "latest_period.h"
#include "platform/dataset/query.h"
#include "platform/dbf/table.h"
#include "platform/widgets/longjob.h"
#include "tools/fixture/ImportFolder.h"

namespace {

int envInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}

[[noreturn]] void die(const QString& what) { bigbench::die("bench_import", what); }

// The copy keeps each file's modification time to the nanosecond, as a
// folder copied whole (cp -p, a file manager) does: an index stamped with its
// table's time then vouches for the copy, and the import's start does not
// check every index against its records again.
void copyFolder(const QString& from, const QString& to) {
  QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString f = it.next();
    const QString target = QDir(to).filePath(QDir(from).relativeFilePath(f));
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (!QFile::copy(f, target)) die(QStringLiteral("cannot copy %1 to %2").arg(f, target));
    std::error_code e;
    std::filesystem::last_write_time(target.toStdString(), std::filesystem::last_write_time(f.toStdString(), e), e);
    if (e) die(QStringLiteral("cannot set the time of %1").arg(target));
  }
}

// The month exported, unpacked with other surnames, and the big folder
// copied to import into (a child step).
int childPrepare(const QString& big, const QString& work, int month) {
  const QString unpacked = QDir(work).filePath(QStringLiteral("unpacked"));
  const QString target = QDir(work).filePath(QStringLiteral("data"));
  int exported = 0;
  {
    TData data;
    OpenDataFolder(data, big);
    // The latest days that together discharged about `month` cards.
    const ExportRequest r = exchangebench::latestPeriod("bench_import", big, month);
    TRegisterExport exporter(data, big, QStringLiteral(HARVEL_HOME_TERRITORY));
    exporter.WorkFolder = QDir(work).filePath(QStringLiteral("export"));
    QDir().mkpath(exporter.WorkFolder);
    exporter.PartSize = qint64(1) << 40;  // one archive, however large
    ui::LongJob job;
    const TRegisterExport::Outcome out = exporter.Run(r, job);
    if (!out.exported || out.written.size() != 1) die(QStringLiteral("the export wrote no single archive"));
    exported = out.cards;
    if (const dbf::Status s = fixture::unpackArchive(out.written.front(), unpacked); !s.ok()) die(s.message());
    QFile::remove(out.written.front());
    data.CloseTables();
  }
  // Other people: no card of the month is a duplicate in the big folder.
  {
    auto t = dbf::Table::open(fixture::importFile(unpacked, QStringLiteral("stacion.dbf")));
    if (!t.ok()) die(t.status().message());
    dbf::Record rec;
    const int family = dbf::findField(t.value()->fields(), u"FAMILY");
    for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
      if (!t.value()->read(n, rec).ok()) die(QStringLiteral("cannot read the unpacked cards"));
      rec.setText(family, rec.text(family).left(30) + QStringLiteral("-И"));
      if (!t.value()->update(n, rec).ok()) die(QStringLiteral("cannot write the unpacked cards"));
    }
    if (!t.value()->flush().ok()) die(QStringLiteral("cannot write the unpacked cards"));
  }
  copyFolder(big, target);
  std::printf("exported %d\n", exported);
  std::fflush(stdout);
  std::_Exit(0);
}

// The measured import (a child step).
int childImport(const QString& unpacked, const QString& target) {
  TData data;
  OpenDataFolder(data, target);
  QElapsedTimer t;
  t.start();
  TLoadImport imp(data);
  ui::LongJob job;
  imp.Check(unpacked, job);
  const double checkSecs = t.nsecsElapsed() / 1e9;
  const int written = imp.Write(job).written;
  const double importSecs = t.nsecsElapsed() / 1e9;
  std::printf("import %.6f %.6f %d %lld\n", importSecs, checkSecs, written, (long long)imp.KontrLines().size());
  std::fflush(stdout);
  std::_Exit(0);
}

std::vector<double> numbers(const bigbench::ChildResult& r, const char* key) {
  return bigbench::numbersOf("bench_import", r, key);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc >= 3) {
    const std::string step = argv[1];
    if (step == "make" && argc == 3) {
      bigbench::madeFolder("bench_import", std::atoi(argv[2]));
      return 0;
    }
    if (step == "prepare" && argc == 5)
      return childPrepare(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    if (step == "import" && argc == 4) return childImport(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    die(QStringLiteral("unknown step"));
  }
  const std::string self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();
  const int cards = envInt("HARVEL_BENCH_IMPORT_CARDS", 200000);
  const int month = envInt("HARVEL_BENCH_IMPORT_MONTH", 10000);
  // The folder is made by a child, so this process stays small: a child's
  // peak counts the memory of the process it was forked from.
  bigbench::runChild("bench_import", {self, "make", std::to_string(cards)}, true);
  const QString big = bigbench::madeFolder("bench_import", cards);

  QTemporaryDir work;
  const QString unpacked = QDir(work.path()).filePath(QStringLiteral("unpacked"));
  const QString target = QDir(work.path()).filePath(QStringLiteral("data"));
  const bigbench::ChildResult prepared =
      bigbench::runChild("bench_import", {self, "prepare", big.toStdString(), work.path().toStdString(), std::to_string(month)});
  const int exported = int(numbers(prepared, "exported").at(0));

  // The floor: the folder's seven tables and the cards of the live folder,
  // read once each (best of three, as they lie in the page cache for the
  // import too).
  double scan = 1e300;
  for (int run = 0; run < 3; ++run)
    scan = std::min(scan, bigbench::scanSeconds("bench_import", unpacked, fixture::importFileNames()) +
                              bigbench::scanSeconds("bench_import", target, {QStringLiteral("STACION.DBF")}));

  const bigbench::ChildResult r =
      bigbench::runChild("bench_import", {self, "import", unpacked.toStdString(), target.toStdString()});
  const std::vector<double> v = numbers(r, "import");
  const double importSecs = v.at(0), checkSecs = v.at(1);
  std::printf("  check %.3f s, writing %.3f s\n", checkSecs, importSecs - checkSecs);
  if (v.at(3) > 0) std::printf("  %lld lines of duplicates and refused cards\n", (long long)v.at(3));
  std::printf("import of %d cards (%d exported) into %d cards\n", int(v.at(2)), exported, cards);
  std::printf("ratio import_month_vs_scan %.2f  (import %.3f s, scan %.3f s)\n", importSecs / scan, importSecs, scan);
  std::printf("memory import_month %.0f MB\n", r.maxRssMb);
  return 0;
}
