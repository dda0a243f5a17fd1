// The program on the data folder of a large hospital: several years of cards
// (300,000 with their detail rows) and an insured base of 3,000,000 persons.
//
//   open_folder_vs_scan    the start as the program makes it (data modules,
//                          main window, the whole opening of the folder) over
//                          one plain read of the files the started program
//                          holds open;
//   card_move_300k_vs_10k  moving to the next card of the current type of
//                          stay, with the work done after each move (the
//                          details following the card), on the big folder
//                          over the same on a folder of 10,000 cards (the
//                          processor time the program takes for a move,
//                          best of three runs of 1,000 moves: a move costs
//                          some 50 microseconds, and wall time on a busy
//                          machine is mostly the waits for a core; the wall
//                          time is shown beside);
//   polis_reindex_vs_sort  the opening's re-indexing of the insured base
//                          (both Clipper indexes) over sort(1) of the same
//                          keys written one per line (one thread, as the
//                          program has), each with its peak memory;
// and the peak memory of the start on the big folder.
//
// The folders are made once by the fixture builder and kept in
// HARVEL_BENCH_DATA (default: "bench-data" beside this program, in the build
// folder); HARVEL_BENCH_BIG_CARDS / _PERSONS change the
// size. HARVEL_BENCH_ONLY=card_move (or polis_reindex) measures that ratio
// alone after the start (which the moves follow, so open_folder is measured
// either way). Every measured step runs in a child process of its own (this program
// started again with a step name), so its peak memory is its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../big_folder_bench.h"
#include "app/Start.h"
#include "database/BdeConfig.h"
#include "database/DataModul.h"
#include "database/DataModulOpen.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/keyexpr.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/widgets/prompt.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

int envInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}

[[noreturn]] void die(const QString& what) {
  std::fprintf(stderr, "bench_bigfolder: %s\n", qPrintable(what));
  std::exit(1);
}

// --- the folders ----------------------------------------------------------------

QString folderOf(const QString& root, int cards, int persons) {
  return QStringLiteral("%1/hospital-%2-%3").arg(root).arg(cards).arg(persons);
}

bool folderMade(const QString& folder) { return QFile::exists(folder + QStringLiteral("/.bench-done")); }

// Makes the folder (a child step).
int childMake(const QString& folder, int cards, int persons) {
  const QString done = folder + QStringLiteral("/.bench-done");
  QDir(folder).removeRecursively();
  std::printf("making %s (once; kept for the next runs)\n", qPrintable(folder));
  std::fflush(stdout);
  QElapsedTimer t;
  t.start();
  fixture::BuildOptions o;
  const dbf::Status s = fixture::buildBigDataFolder(folder, cards, persons, o, [&](const QString& step) {
    std::printf("  %5.0f s  %s\n", t.nsecsElapsed() / 1e9, qPrintable(step));
    std::fflush(stdout);
  });
  if (!s.ok()) die(s.message());
  QFile mark(done);
  mark.open(QIODevice::WriteOnly);
  std::printf("  made in %.0f s\n", t.nsecsElapsed() / 1e9);
  std::fflush(stdout);
  return 0;
}

// --- child steps ------------------------------------------------------------------

// The start as the program's main makes it, without the splash.
struct Started {
  std::unique_ptr<TData> data;
  std::unique_ptr<TDM> dm;
  std::unique_ptr<TDM_ONCO> onco;
  std::unique_ptr<TOpenForm> window;
};

Started start(ui::ScriptedAnswers& answers) {
  Started s;
  s.data = std::make_unique<TData>();
  s.data->SetDataFolder(QDir::currentPath());
  s.dm = std::make_unique<TDM>();
  s.onco = std::make_unique<TDM_ONCO>();
  Data = s.data.get();
  DM = s.dm.get();
  DM_ONCO = s.onco.get();
  s.window = std::make_unique<TOpenForm>(*s.data, s.dm.get(), s.onco.get());
  OpenForm = s.window.get();
  s.window->show();
  if (!s.window->DatabaseOpened)
    die(QStringLiteral("the folder did not open: %1").arg(answers.texts().join(QStringLiteral(" | "))));
  return s;
}

// Files this process holds open, from /proc.
QStringList openFiles() {
  QStringList out;
  QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
    const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
    const QString lower = target.toLower();
    if (lower.endsWith(".dbf") || lower.endsWith(".mdx") || lower.endsWith(".ntx") || lower.endsWith(".dbt"))
      out << target;
  }
  out.removeDuplicates();
  return out;
}

int childStart(const QString& folder, int moves) {
  QDir::setCurrent(folder);
  ui::ScriptedAnswers answers;  // no box ever shows
  QElapsedTimer t;
  t.start();
  Started s = start(answers);
  std::printf("start %.6f\n", t.nsecsElapsed() / 1e9);
  for (const QString& f : openFiles()) std::printf("file %s\n", qPrintable(f));
  if (moves > 0) {
    ds::Table& stacion = s.data->Stacion;
    stacion.First();
    const int n = std::min(moves, stacion.RecordCount() - 1);
    auto cpu = [] {
      timespec ts{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
      return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    };
    double best = 1e300, bestCpu = 1e300;
    for (int run = 0; run < 3; ++run) {
      stacion.First();
      t.restart();
      const double cpuBefore = cpu();
      for (int i = 0; i < n; ++i) stacion.Next();
      bestCpu = std::min(bestCpu, (cpu() - cpuBefore) / n);
      best = std::min(best, t.nsecsElapsed() / 1e9 / n);
    }
    std::printf("move %.9f %d\n", best, stacion.RecordCount());
    std::printf("movecpu %.9f\n", bestCpu);
  }
  if (!answers.texts().isEmpty()) std::printf("asked %s\n", qPrintable(answers.texts().join(u'|')));
  std::fflush(stdout);
  std::_Exit(0);  // the peak is measured; tearing the modules down is not
}

int childReindex(const QString& folder) {
  // The opening rebuilds an index that is missing or older than the table.
  const QString polis = dbf::resolvePath(QStringLiteral("Polis/polis.dbf"), folder);
  const QString dir = QFileInfo(polis).path();
  for (const char* f : {"polis.ntx", "polis_fio.ntx"})
    QFile::remove(dbf::resolvePath(QString::fromLatin1(f), dir));
  QElapsedTimer t;
  t.start();
  const QStringList rebuilt = TDataOpening::PreparePolis(dir);
  std::printf("reindex %.6f %lld\n", t.nsecsElapsed() / 1e9, qint64(rebuilt.size()));
  std::fflush(stdout);
  std::_Exit(0);
}

// --- the parent -------------------------------------------------------------------

using bigbench::ChildResult;
ChildResult runChild(const std::vector<std::string>& argv, bool showOutput = false) {
  return bigbench::runChild("bench_bigfolder", argv, showOutput);
}

double first(const ChildResult& r, const char* key) {
  auto it = r.lines.find(key);
  if (it == r.lines.end() || it->second.empty())
    die(QStringLiteral("no %1 from the child").arg(QString::fromLatin1(key)));
  return std::atof(it->second.front().c_str());
}

double plainRead(const std::vector<std::string>& files, uint64_t* bytes) {
  std::vector<char> buf(1 << 20);
  QElapsedTimer t;
  t.start();
  uint64_t total = 0;
  for (const auto& f : files) {
    const int fd = open(f.c_str(), O_RDONLY);
    if (fd < 0) continue;
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) total += uint64_t(n);
    close(fd);
  }
  *bytes = total;
  return t.nsecsElapsed() / 1e9;
}

QString keysOf(const QString& folder) {
  return folder + QStringLiteral("/../polis-keys-%1.txt").arg(QFileInfo(folder).fileName());
}

// The insured persons' keys, one per line, as the two indexes key them (a child step).
int childKeys(const QString& folder) {
  bigbench::writePolisKeys("bench_bigfolder", dbf::resolvePath(QStringLiteral("Polis/polis.dbf"), folder),
                           keysOf(folder));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc >= 3) {
    // A child step: a settings store of its own, never the user's.
    QApplication app(argc, argv);
    setSettingsStoreFile(QDir::temp().filePath(QStringLiteral("bench_bigfolder-%1.ini").arg(getpid())));
    const std::string step = argv[1];
    const QString folder = QString::fromLocal8Bit(argv[2]);
    if (step == "start") return childStart(folder, argc > 3 ? std::atoi(argv[3]) : 0);
    if (step == "reindex") return childReindex(folder);
    if (step == "keys") return childKeys(folder);
    if (step == "make" && argc == 5) return childMake(folder, std::atoi(argv[3]), std::atoi(argv[4]));
    die(QStringLiteral("unknown step"));
  }
  const std::string self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();
  QString root = qEnvironmentVariable("HARVEL_BENCH_DATA");
  if (root.isEmpty())
    root = QFileInfo(QString::fromStdString(self)).dir().absoluteFilePath(QStringLiteral("bench-data"));
  QDir().mkpath(root);
  const int cards = envInt("HARVEL_BENCH_BIG_CARDS", 300000);
  const int persons = envInt("HARVEL_BENCH_BIG_PERSONS", 3000000);
  const int smallCards = std::max(1, cards / 30);
  // The folders are made by child steps, so this process stays small and
  // the peak memory of each later child is its own (a child's peak counts
  // the memory of the process it was forked from).
  const QString big = folderOf(root, cards, persons), small = folderOf(root, smallCards, persons / 30);
  for (const auto& [folder, c, p] :
       {std::tuple{big, cards, persons}, std::tuple{small, smallCards, persons / 30}})
    if (!folderMade(folder))
      runChild({self, "make", folder.toStdString(), std::to_string(c), std::to_string(p)}, true);
  const int moves = 1000;
  const QString only = qEnvironmentVariable("HARVEL_BENCH_ONLY");
  auto measured = [&](const char* ratio) { return only.isEmpty() || only == QLatin1String(ratio); };

  // The start, best of two; the plain read of the files it held, best of three.
  double startBest = 1e300, startRss = 0, moveBig = 1e300, moveBigCpu = 1e300;
  std::vector<std::string> files;
  for (int run = 0; run < 2; ++run) {
    const ChildResult r = runChild({self, "start", big.toStdString(), std::to_string(moves)});
    startBest = std::min(startBest, first(r, "start"));
    startRss = std::max(startRss, r.maxRssMb);
    moveBig = std::min(moveBig, first(r, "move"));
    moveBigCpu = std::min(moveBigCpu, first(r, "movecpu"));
    if (auto it = r.lines.find("asked"); it != r.lines.end())
      std::printf("start asked: %s\n", it->second[0].c_str());
    if (auto it = r.lines.find("file"); it != r.lines.end()) files = it->second;
  }
  uint64_t bytes = 0;
  double readBest = 1e300;
  for (int run = 0; run < 3; ++run) readBest = std::min(readBest, plainRead(files, &bytes));
  std::printf(
      "open_folder: %d cards, %d persons: start %.3f s, plain read of the %zu files it holds (%.0f MB) %.3f "
      "s\n",
      cards, persons, startBest, files.size(), double(bytes) / 1e6, readBest);
  std::printf("ratio open_folder_vs_scan %.3f\n", startBest / readBest);
  std::printf("start peak memory %.0f MB\n", startRss);
  std::fflush(stdout);

  if (measured("card_move")) {
    double moveSmall = 1e300, moveSmallCpu = 1e300;
    for (int run = 0; run < 2; ++run) {
      const ChildResult r = runChild({self, "start", small.toStdString(), std::to_string(moves)});
      moveSmall = std::min(moveSmall, first(r, "move"));
      moveSmallCpu = std::min(moveSmallCpu, first(r, "movecpu"));
    }
    std::printf(
        "card_move: next card %.3f ms at %d cards, %.3f ms at %d cards (processor time; wall time %.3f and "
        "%.3f ms)\n",
        moveBigCpu * 1e3, cards, moveSmallCpu * 1e3, smallCards, moveBig * 1e3, moveSmall * 1e3);
    std::printf("ratio card_move_300k_vs_10k %.3f\n", moveBigCpu / moveSmallCpu);
    std::fflush(stdout);
  }

  // Re-indexing against sort(1) of the same keys.
  if (measured("polis_reindex")) {
    const QString keys = keysOf(big);
    if (!QFile::exists(keys)) runChild({self, "keys", big.toStdString()});
    const ChildResult re = runChild({self, "reindex", big.toStdString()});
    const double reindex = first(re, "reindex");
    QElapsedTimer t;
    t.start();
    const ChildResult so =
        runChild({"/usr/bin/env", "LC_ALL=C", "sort", "--parallel=1", "-o", "/dev/null", keys.toStdString()});
    const double sortTime = t.nsecsElapsed() / 1e9;
    std::printf(
        "polis_reindex: %d persons, both indexes %.3f s (peak %.0f MB); sort of their keys %.3f s (peak %.0f "
        "MB)\n",
        persons, reindex, re.maxRssMb, sortTime, so.maxRssMb);
    std::printf("ratio polis_reindex_vs_sort %.3f\n", reindex / sortTime);
    std::printf("polis_reindex peak memory %.0f MB\n", re.maxRssMb);
  }
  return 0;
}
