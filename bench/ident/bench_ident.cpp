// The identification answers and the insured-persons base rebuild at the
// size of a large hospital.
//
//   ident_answers_vs_scan   an answer file of 50,000 cards applied to a
//                           folder of 300,000 cards, over one plain read of
//                           the answer file and STACION.DBF;
//   polis_rebuild_vs_sort   the base rebuilt from two insurers' files of
//                           3,000,000 persons in all (rows streamed, both
//                           Clipper indexes), over sort(1) of both indexes'
//                           keys written one per line (one thread, as the
//                           program has); each with its peak memory.
//
// Inputs come from the fixture builder and are streamed, never held: the
// big folder (300,000 cards, 3,000,000 insured persons), a copy of it that
// the answers write into, and the two insurers' files the big base is
// split into. All are
// made once and kept in HARVEL_BENCH_DATA (default: "bench-data" beside
// this program); HARVEL_BENCH_BIG_CARDS / _PERSONS / HARVEL_BENCH_ANSWERS
// change the sizes. Each measured step runs in a child process of its own,
// so its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../big_folder_bench.h"
#include "database/BdeConfig.h"
#include "database/DataModul.h"
#include "database/DataModulOpen.h"
#include "database/md5hash.h"
#include "database/uDM.h"
#include "exchange/IdentAnswers.h"
#include "exchange/PolisRebuild.h"
#include "platform/dbf/keyexpr.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/widgets/prompt.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

const char* const kBench = "bench_ident";

int envInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}

[[noreturn]] void die(const QString& what) { bigbench::die(kBench, what); }

bool made(const QString& folder) { return QFile::exists(folder + QStringLiteral("/.bench-done")); }
void markMade(const QString& folder) {
  QFile mark(folder + QStringLiteral("/.bench-done"));
  mark.open(QIODevice::WriteOnly);
}

// --- making the inputs (child steps) -------------------------------------------

// A copy of the big folder (the answers write into its cards) and an answer
// file for `answers` of its cards, spread over the table, in the kinds the
// fund sends.
int childMakeAnswers(const QString& folder, const QString& big, int answers) {
  QDir(folder).removeRecursively();
  std::printf("making %s (once; kept for the next runs)\n", qPrintable(folder));
  std::fflush(stdout);
  const std::string from = big.toStdString(), to = folder.toStdString();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/cp", "cp", "-a", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(QStringLiteral("cannot copy %1").arg(big));
  QFile::remove(folder + QStringLiteral("/.bench-done"));
  dbf::OpenOptions ro;
  ro.readOnly = true;
  auto stacion = dbf::Table::open(dbf::resolvePath(QStringLiteral("STACION.DBF"), folder), ro);
  if (!stacion.ok()) die(stacion.status().message());
  const QString path = QDir(folder).filePath(QStringLiteral("out_%1_bench.dbf").arg(fixture::BuildOptions::defaultContent().lpuCode));
  auto out = dbf::Table::create(path, {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::character("POLIS", 4),
                                       dbf::FieldDef::character("POL_OBL", 4), dbf::FieldDef::character("SERIA", 9),
                                       dbf::FieldDef::character("NUMBER", 16), dbf::FieldDef::numeric("VPOLIS", 1),
                                       dbf::FieldDef::numeric("PREDSTAV", 1), dbf::FieldDef::character("MCOD", 6),
                                       dbf::FieldDef::character("HASH", 32)});
  if (!out.ok()) die(out.status().message());
  dbf::Record card = stacion.value()->blankRecord();
  const int idField = card.indexOf(u"ID");
  const QString reserved = TIdentAnswers::DefaultReservedCode();
  const QString mcod = QStringLiteral("540101");
  int written = 0;
  const uint32_t step = std::max<uint32_t>(1, stacion.value()->recordCount() / uint32_t(std::max(1, answers)));
  for (uint32_t n = 1; n <= stacion.value()->recordCount() && written < answers; n += step) {
    if (!stacion.value()->read(n, card).ok()) die(path);
    const qint64 id = card.integer(idField).value_or(0);
    if (id <= 0) continue;
    dbf::Record r = out.value()->blankRecord();
    const int kind = written % 6;
    const QString polis = kind == 0 ? QString() : kind == 1 ? reserved : QStringLiteral("5402");
    r.setNumber(0, double(id));
    r.setText(1, polis);
    r.setText(2, QStringLiteral("5400"));
    r.setText(3, QStringLiteral("AB"));
    r.setText(4, QString::number(1000000 + written));
    r.setNumber(5, 3);
    r.setNumber(6, kind == 4 || kind == 5 ? 1 : 0);
    r.setText(7, mcod);
    r.setText(8, MD5String(QString::number(id) + mcod + (polis.isEmpty() ? QString() : polis)));
    if (!out.value()->append(r).ok()) die(path);
    ++written;
  }
  markMade(folder);
  return 0;
}

// The two insurers' files from the big folder's base: every person once,
// alternately given to the first and the second insurer.
int childMakeInsurers(const QString& big, const QString& folder) {
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  std::printf("making %s (once; kept for the next runs)\n", qPrintable(folder));
  std::fflush(stdout);
  dbf::OpenOptions ro;
  ro.readOnly = true;
  const QString basePath = dbf::resolvePath(QStringLiteral("Polis/polis.dbf"), big);
  auto base = dbf::Table::open(basePath, ro);
  if (!base.ok()) die(base.status().message());
  const InsurerOfBase insurers[] = {FirstInsurerOfBase(), SecondInsurerOfBase()};
  std::unique_ptr<dbf::Table> files[2];
  dbf::CreateOptions co;
  co.codePage = base.value()->codePage();
  for (int i = 0; i < 2; ++i) {
    auto t = dbf::Table::create(QDir(folder).filePath(insurers[i].FileName()), base.value()->fields(), co);
    if (!t.ok()) die(t.status().message());
    files[i] = std::move(t.value());
  }
  dbf::Record rec = base.value()->blankRecord();
  const int company = rec.indexOf(u"SHCOMPANY");
  for (uint32_t n = 1; n <= base.value()->recordCount(); ++n) {
    if (!base.value()->read(n, rec).ok()) die(basePath);
    const int i = int(n % 2);
    rec.setText(company, QString::number(insurers[i].code));
    if (!files[i]->append(rec).ok()) die(folder);
  }
  // The empty base the rebuild fills, with the structure of the big one.
  QDir().mkpath(folder + QStringLiteral("/base"));
  auto empty = dbf::Table::create(folder + QStringLiteral("/base/polis.dbf"), base.value()->fields(), co);
  if (!empty.ok()) die(empty.status().message());
  markMade(folder);
  return 0;
}

// The keys of both indexes, one per line (a child step).
int childKeys(const QString& table, const QString& keys) {
  bigbench::writePolisKeys(kBench, table, keys);
  return 0;
}

// --- measured steps (child processes) ------------------------------------------

int childAnswers(const QString& folder) {
  ui::ScriptedAnswers boxes;
  TData data;
  TDM dm;
  OpenDataFolder(data, folder);
  const QString path = QDir(folder).filePath(QStringLiteral("out_%1_bench.dbf").arg(fixture::BuildOptions::defaultContent().lpuCode));
  TIdentAnswers answers(data, dm);
  QElapsedTimer t;
  t.start();
  const TIdentAnswers::Outcome out = answers.Apply(path);
  std::printf("answers %.6f %d %d\n", t.nsecsElapsed() / 1e9, out.rows, out.updated);
  std::printf("scan %.6f\n", bigbench::scanSeconds(kBench, folder, {QFileInfo(path).fileName(), QStringLiteral("STACION.DBF")}));
  std::fflush(stdout);
  std::_Exit(0);
}

int childRebuild(const QString& folder) {
  const InsurerOfBase insurers[] = {FirstInsurerOfBase(), SecondInsurerOfBase()};
  std::vector<TPolisRebuild::Source> sources;
  for (int i = 0; i < 2; ++i)
    sources.push_back({QDir(folder).filePath(insurers[i].FileName()), insurers[i].code, {}});
  QElapsedTimer t;
  t.start();
  TPolisRebuild::RebuildFolder(folder + QStringLiteral("/base"), sources);
  const double secs = t.nsecsElapsed() / 1e9;
  auto base = dbf::Table::open(folder + QStringLiteral("/base/polis.dbf"), {});
  std::printf("rebuild %.6f %u\n", secs, base.ok() ? base.value()->recordCount() : 0u);
  std::fflush(stdout);
  std::_Exit(0);
}

// --- the parent -------------------------------------------------------------------

using bigbench::ChildResult;
ChildResult runChild(const std::vector<std::string>& argv, bool showOutput = false) {
  return bigbench::runChild(kBench, argv, showOutput);
}

std::vector<double> numbers(const ChildResult& r, const char* key) { return bigbench::numbersOf(kBench, r, key); }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc >= 3) {
    QApplication app(argc, argv);
    setSettingsStoreFile(QDir::temp().filePath(QStringLiteral("bench_ident-%1.ini").arg(getpid())));
    const std::string step = argv[1];
    const QString folder = QString::fromLocal8Bit(argv[2]);
    if (step == "answers") return childAnswers(folder);
    if (step == "rebuild") return childRebuild(folder);
    if (step == "make-answers" && argc == 5)
      return childMakeAnswers(folder, QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    if (step == "make-insurers" && argc == 4) return childMakeInsurers(QString::fromLocal8Bit(argv[3]), folder);
    if (step == "make-big" && argc == 5) {
      QDir(folder).removeRecursively();
      std::printf("making %s (once; kept for the next runs)\n", qPrintable(folder));
      std::fflush(stdout);
      if (const dbf::Status s = fixture::buildBigDataFolder(folder, std::atoi(argv[3]), std::atoi(argv[4])); !s.ok())
        die(s.message());
      markMade(folder);
      return 0;
    }
    if (step == "keys" && argc == 4) return childKeys(folder, QString::fromLocal8Bit(argv[3]));
    die(QStringLiteral("unknown step"));
  }
  const std::string self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();
  QString root = qEnvironmentVariable("HARVEL_BENCH_DATA");
  if (root.isEmpty()) root = QFileInfo(QString::fromStdString(self)).dir().absoluteFilePath(QStringLiteral("bench-data"));
  QDir().mkpath(root);
  const int cards = envInt("HARVEL_BENCH_BIG_CARDS", 300000);
  const int persons = envInt("HARVEL_BENCH_BIG_PERSONS", 3000000);
  const int answerRows = envInt("HARVEL_BENCH_ANSWERS", 50000);

  // The big folder: cards and insured persons (the one of bench_bigfolder
  // when HARVEL_BENCH_DATA points both at one place; only read here).
  const QString big = QStringLiteral("%1/hospital-%2-%3").arg(root).arg(cards).arg(persons);
  if (!made(big)) runChild({self, "make-big", big.toStdString(), std::to_string(cards), std::to_string(persons)}, true);

  // Answers.
  {
    const QString folder = QStringLiteral("%1/ident-%2-%3").arg(root).arg(cards).arg(answerRows);
    if (!made(folder))
      runChild({self, "make-answers", folder.toStdString(), big.toStdString(), std::to_string(answerRows)}, true);
    const ChildResult r = runChild({self, "answers", folder.toStdString()});
    const std::vector<double> a = numbers(r, "answers");
    const double scan = numbers(r, "scan").at(0);
    std::printf("ident_answers: %d answer rows (%d cards updated) in a folder of %d cards %.3f s (peak %.0f MB); "
                "plain read of the answer file and STACION.DBF %.3f s\n",
                int(a.at(1)), int(a.at(2)), cards, a.at(0), r.maxRssMb, scan);
    std::printf("ratio ident_answers_vs_scan %.3f\n", a.at(0) / scan);
    std::printf("memory ident_answers %.0f MB\n", r.maxRssMb);
    std::fflush(stdout);
  }

  // The base rebuild.
  {
    const QString folder = QStringLiteral("%1/insurers-%2").arg(root).arg(persons);
    if (!made(folder)) runChild({self, "make-insurers", folder.toStdString(), big.toStdString()}, true);
    const ChildResult r = runChild({self, "rebuild", folder.toStdString()});
    const std::vector<double> v = numbers(r, "rebuild");
    const QString keys = folder + QStringLiteral("/keys.txt");
    if (!QFile::exists(keys)) runChild({self, "keys", (folder + QStringLiteral("/base/polis.dbf")).toStdString(), keys.toStdString()});
    QElapsedTimer t;
    t.start();
    const ChildResult so = runChild({"/usr/bin/env", "LC_ALL=C", "sort", "--parallel=1", "-o", "/dev/null", keys.toStdString()});
    const double sortTime = t.nsecsElapsed() / 1e9;
    std::printf("polis_rebuild: %d persons from two insurers' files, base and both indexes %.3f s (peak %.0f MB); "
                "sort of their keys %.3f s (peak %.0f MB)\n",
                int(v.at(1)), v.at(0), r.maxRssMb, sortTime, so.maxRssMb);
    std::printf("ratio polis_rebuild_vs_sort %.3f\n", v.at(0) / sortTime);
    std::printf("memory polis_rebuild %.0f MB\n", r.maxRssMb);
  }
  return 0;
}
