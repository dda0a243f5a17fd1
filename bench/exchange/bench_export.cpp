// The register export of a month on the data folder of a large hospital
// (200,000 cards with their detail rows):
//
//   ratio export_month_vs_read_deflate VALUE
//   memory export_month MB
//
// VALUE is the export of the latest period holding about 10,000 discharged
// cards (selection, the twelve table copies, the archive) over what it
// cannot do without: one plain read of the records of the tables it reads
// (the twelve card tables and the sanctions) plus a level-6 deflate, in one
// thread, of the bytes it packs (the entries of its archive); best of three
// runs each, taken in turn. MB is the export's peak memory (the largest of
// the runs), the data folder opened as the program opens it included (the
// period is found beforehand, in a child of its own).
//
// Each run is a child process of its own (this program started again with a
// step name), so the peak memory is the export's own. The folder is made
// once by the fixture builder and kept in HARVEL_BENCH_DATA (default:
// "bench-data" beside this program); HARVEL_BENCH_EXPORT_CARDS and
// HARVEL_BENCH_EXPORT_MONTH change the number of cards and of cards in the
// period.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../big_folder_bench.h"
#include "database/DataModul.h"
#include "exchange/ExportRegister.h"
#include "latest_period.h"
#include "platform/archive/deflate.h"
#include "platform/archive/zipreader.h"
#include "platform/widgets/longjob.h"

namespace {

const char* const kBench = "bench_export";

int envInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}

[[noreturn]] void die(const QString& what) { bigbench::die(kBench, what); }

// The export of the period, timed; its archive (or parts) is left for the
// floor step and named, with the slowest steps of the export.
int childExport(const QString& folder, const QDate& start, const QDate& end) {
  TData data;
  OpenDataFolder(data, folder);
  ExportRequest r;
  r.start = start;
  r.end = end;
  QTemporaryDir work;
  TRegisterExport exporter(data, folder, QStringLiteral(HARVEL_HOME_TERRITORY));
  exporter.WorkFolder = work.path();
  std::map<QString, double> stepTime;
  QString lastStep;
  QElapsedTimer stepClock;
  ui::LongJob::SetDisplay([&](const ui::LongJob::State& s) {
    if (s.text == lastStep) return;
    if (!lastStep.isEmpty()) stepTime[lastStep] += stepClock.nsecsElapsed() / 1e9;
    lastStep = s.text;
    stepClock.start();
  });
  QElapsedTimer t;
  t.start();
  TRegisterExport::Outcome out;
  {
    ui::LongJob job;
    out = exporter.Run(r, job);
  }
  const double secs = t.nsecsElapsed() / 1e9;
  if (!lastStep.isEmpty()) stepTime[lastStep] += stepClock.nsecsElapsed() / 1e9;
  if (!out.exported) die(QStringLiteral("nothing exported"));
  std::vector<std::pair<double, QString>> slow;
  for (const auto& [text, s] : stepTime) slow.push_back({s, text});
  std::sort(slow.rbegin(), slow.rend());
  for (size_t i = 0; i < slow.size() && i < 5; ++i) std::printf("step %.3f s  %s\n", slow[i].first, qPrintable(slow[i].second));
  std::printf("period %s..%s %d\n", qPrintable(r.start.toString(QStringLiteral("dd.MM.yyyy"))),
              qPrintable(r.end.toString(QStringLiteral("dd.MM.yyyy"))), out.cards);
  std::printf("export %.6f\n", secs);
  for (const QString& f : out.written) std::printf("written %s\n", qPrintable(f));
  std::fflush(stdout);
  return 0;
}

// The floor: one plain read of the tables the export reads, and the bytes
// of the archive's entries deflated at level 6 in one thread.
int childFloor(const QString& folder, const QStringList& written) {
  QStringList files;
  for (const ExportTableStep& s : ExportTableSteps()) files << s.fileName;
  files << QStringLiteral("sank.dbf");
  const double read = bigbench::scanSeconds(kBench, folder, files);

  QTemporaryDir tmp;
  QString zip = written.front();
  if (written.size() > 1) {  // parts joined byte for byte give the archive
    zip = tmp.filePath(QStringLiteral("joined.zip"));
    QFile out(zip);
    if (!out.open(QIODevice::WriteOnly)) die(zip);
    for (const QString& p : written) {
      QFile part(p);
      if (!part.open(QIODevice::ReadOnly)) die(p);
      out.write(part.readAll());
    }
  }
  const archive::ZipRead entries = archive::readZip(zip);
  if (!entries.ok()) die(QStringLiteral("cannot read %1").arg(zip));
  qint64 packed = 0, deflated = 0;
  QElapsedTimer t;
  t.start();
  for (const archive::ZipEntry& e : entries.entries) {
    const archive::DeflatedEntry d = archive::deflateEntry(e.data.constData(), e.data.size(), 6);
    packed += e.data.size();
    deflated += d.data.size();
  }
  const double deflate = t.nsecsElapsed() / 1e9;
  std::printf("floor %.6f %.6f %lld %lld %d\n", read, deflate, packed, deflated, int(entries.entries.size()));
  std::fflush(stdout);
  return 0;
}

using bigbench::ChildResult;

std::vector<double> numbers(const ChildResult& r, const char* key) {
  auto it = r.lines.find(key);
  if (it == r.lines.end() || it->second.empty()) die(QStringLiteral("no %1 from the child").arg(QString::fromLatin1(key)));
  std::vector<double> v;
  for (const QString& w : QString::fromStdString(it->second.front()).split(u' ', Qt::SkipEmptyParts))
    v.push_back(w.toDouble());
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3) {
    QCoreApplication app(argc, argv);
    const std::string step = argv[1];
    const QString folder = QString::fromLocal8Bit(argv[2]);
    if (step == "make" && argc == 4) {
      bigbench::madeFolder(kBench, std::atoi(argv[3]));
      return 0;
    }
    if (step == "period" && argc == 4) {
      // The period, found apart: its statement's memory is not the export's.
      const ExportRequest r = exchangebench::latestPeriod(kBench, folder, std::atoi(argv[3]));
      std::printf("dates %s %s\n", qPrintable(r.start.toString(Qt::ISODate)), qPrintable(r.end.toString(Qt::ISODate)));
      return 0;
    }
    if (step == "export" && argc == 5)
      return childExport(folder, QDate::fromString(QString::fromLocal8Bit(argv[3]), Qt::ISODate),
                         QDate::fromString(QString::fromLocal8Bit(argv[4]), Qt::ISODate));
    if (step == "floor" && argc >= 4) {
      QStringList written;
      for (int i = 3; i < argc; ++i) written << QString::fromLocal8Bit(argv[i]);
      return childFloor(folder, written);
    }
    die(QStringLiteral("unknown step"));
  }
  const std::string self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();
  const int cards = envInt("HARVEL_BENCH_EXPORT_CARDS", 200000);
  const int month = envInt("HARVEL_BENCH_EXPORT_MONTH", 10000);
  // The folder, made in a child of its own so that no later child counts
  // the builder's memory.
  bigbench::runChild(kBench, {self, "make", "-", std::to_string(cards)}, true);
  const char* root = std::getenv("HARVEL_BENCH_DATA");
  const QString base = root ? QString::fromLocal8Bit(root)
                            : QFileInfo(QString::fromStdString(self)).dir().absoluteFilePath(QStringLiteral("bench-data"));
  const std::string folder = QStringLiteral("%1/export-%2").arg(base).arg(cards).toStdString();

  const bigbench::ChildResult dates = bigbench::runChild(kBench, {self, "period", folder, std::to_string(month)});
  const auto d = dates.lines.find("dates");
  if (d == dates.lines.end() || d->second.empty()) die(QStringLiteral("no period"));
  const QStringList days = QString::fromStdString(d->second.front()).split(u' ');
  if (days.size() != 2) die(QStringLiteral("no period"));
  double bestExport = 1e100, bestRead = 1e100, bestDeflate = 1e100, peakMb = 0;
  std::vector<double> floor;
  ChildResult last;
  for (int run = 0; run < 3; ++run) {
    last = bigbench::runChild(kBench, {self, "export", folder, days[0].toStdString(), days[1].toStdString()});
    bestExport = std::min(bestExport, numbers(last, "export").at(0));
    peakMb = std::max(peakMb, last.maxRssMb);
    std::vector<std::string> floorArgs = {self, "floor", folder};
    for (const std::string& w : last.lines["written"]) floorArgs.push_back(w);
    const ChildResult f = bigbench::runChild(kBench, floorArgs);
    for (const std::string& w : last.lines["written"]) QFile::remove(QString::fromStdString(w));
    floor = numbers(f, "floor");
    bestRead = std::min(bestRead, floor.at(0));
    bestDeflate = std::min(bestDeflate, floor.at(1));
  }
  for (const std::string& s : last.lines["step"]) std::printf("  %s\n", s.c_str());
  const std::vector<double> period = numbers(last, "period");
  std::printf("export of %s: %d cards of %d, %.1f MB packed into %.1f MB in %d entries\n",
              last.lines["period"].front().c_str(), int(period.back()), cards, floor.at(2) / 1e6,
              floor.at(3) / 1e6, int(floor.at(4)));
  std::printf("export %.3f s; plain read of its tables %.3f s + deflate of what it packs %.3f s\n", bestExport,
              bestRead, bestDeflate);
  std::printf("ratio export_month_vs_read_deflate %.3f\n", bestExport / (bestRead + bestDeflate));
  std::printf("memory export_month %.0f MB\n", peakMb);
  return 0;
}
