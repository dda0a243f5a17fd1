// The register export of a month on the data folder of a large hospital
// (200,000 cards with their detail rows):
//
//   export_month_vs_scan   the export of the latest period holding about
//                          10,000 discharged cards (selection, the twelve
//                          table copies, the archive) over one plain read
//                          of the records of the tables the export reads
//                          (the thirteen card tables and the sanctions),
//                          which it cannot beat by much; best of three runs
//                          each, taken in turn.
//
// The folder is made once by the fixture builder and kept in
// HARVEL_BENCH_DATA (default: "bench-data" beside this program);
// HARVEL_BENCH_EXPORT_CARDS and HARVEL_BENCH_EXPORT_MONTH change the number
// of cards and of cards in the period.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "database/DataModul.h"
#include "exchange/ExportRegister.h"
#include "latest_period.h"
#include "platform/dataset/query.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/widgets/longjob.h"
#include "tools/fixture/FixtureBuilder.h"
#include "../big_folder_bench.h"

namespace {

int envInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}


// One plain read of every record of the tables the export reads.
double scanSeconds(const QString& folder) {
  QStringList files;
  for (const ExportTableStep& s : ExportTableSteps()) files << s.fileName;
  files << QStringLiteral("sank.dbf");
  return bigbench::scanSeconds("bench_export", folder, files);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int cards = envInt("HARVEL_BENCH_EXPORT_CARDS", 200000);
  const int month = envInt("HARVEL_BENCH_EXPORT_MONTH", 10000);
  const QString folder = bigbench::madeFolder("bench_export", cards);

  TData data;
  OpenDataFolder(data, folder);

  // The period: the latest days that together discharged about `month` cards.
  const ExportRequest r = exchangebench::latestPeriod("bench_export", folder, month);

  QTemporaryDir work;
  TRegisterExport exporter(data, folder, QStringLiteral(HARVEL_HOME_TERRITORY));
  exporter.WorkFolder = work.path();
  double bestExport = 1e100, bestScan = 1e100;
  int exported = 0;
  // Time by step text of the last run, to show where an export spends it.
  std::map<QString, double> stepTime;
  QString lastStep;
  QElapsedTimer stepClock;
  ui::LongJob::SetDisplay([&](const ui::LongJob::State& s) {
    if (s.text == lastStep) return;
    if (!lastStep.isEmpty()) stepTime[lastStep] = stepClock.nsecsElapsed() / 1e9;
    lastStep = s.text;
    stepClock.start();
  });
  for (int run = 0; run < 3; ++run) {
    QElapsedTimer t;
    t.start();
    stepTime.clear();
    lastStep.clear();
    ui::LongJob job;
    const TRegisterExport::Outcome out = exporter.Run(r, job);
    bestExport = std::min(bestExport, t.nsecsElapsed() / 1e9);
    exported = out.cards;
    for (const QString& f : out.written) QFile::remove(f);
    bestScan = std::min(bestScan, scanSeconds(folder));
  }
  std::vector<std::pair<double, QString>> slow;
  for (const auto& [text, secs] : stepTime) slow.push_back({secs, text});
  std::sort(slow.rbegin(), slow.rend());
  for (size_t i = 0; i < slow.size() && i < 5; ++i)
    std::printf("  %.3f s  %s\n", slow[i].first, qPrintable(slow[i].second));
  std::printf("export of %s..%s: %d cards of %d\n",
              qPrintable(r.start.toString(QStringLiteral("dd.MM.yyyy"))),
              qPrintable(r.end.toString(QStringLiteral("dd.MM.yyyy"))), exported, cards);
  std::printf("ratio export_month_vs_scan %.2f  (export %.3f s, scan %.3f s)\n", bestExport / bestScan,
              bestExport, bestScan);
  return 0;
}
