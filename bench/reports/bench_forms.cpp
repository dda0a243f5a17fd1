// Form No. 30 over the latest year of the data folder of a large hospital
// (200,000 cards with their detail rows):
//
//   form30_year_vs_scan   the build of form No. 30 for the year (the census
//                         sums, the cards of the year through the rule
//                         engine, the header) over one plain read of the
//                         records of the tables it reads (STACION.DBF and
//                         ToDay.dbf); best of three runs each, taken in turn.
//
// The folder is made once by the fixture builder and kept in
// HARVEL_BENCH_DATA (default: "bench-data" beside this program), the same
// folder as the export's benchmark; HARVEL_BENCH_FORMS_CARDS changes the
// number of cards.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "database/DataModul.h"
#include "platform/dataset/query.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/sheet/sheet.h"
#include "platform/widgets/longjob.h"
#include "reports/StatForms.h"
#include "tools/fixture/FixtureBuilder.h"
#include "../big_folder_bench.h"

namespace {

int envInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}

[[noreturn]] void die(const QString& what) { bigbench::die("bench_forms", what); }

// One plain read of every record of the tables the form reads.
double scanSeconds(const QString& folder) {
  return bigbench::scanSeconds("bench_forms", folder, {QStringLiteral("STACION.DBF"), QStringLiteral("ToDay.dbf")});
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int cards = envInt("HARVEL_BENCH_FORMS_CARDS", 200000);
  const QString folder = bigbench::madeFolder("bench_forms", cards);

  TData data;
  OpenDataFolder(data, folder);

  // The year: the year up to the last discharge.
  QDate end;
  {
    ds::Query q;
    q.DatabaseName = folder;
    q.SetSQL(QStringLiteral("select max(out_stac) as last from stacion"));
    q.Open();
    end = q.Fields(0)->AsDate();
  }
  if (!end.isValid()) die(QStringLiteral("no discharged cards in %1").arg(folder));
  const QDate start = end.addYears(-1).addDays(1);

  std::map<QString, double> stepTime;
  QString lastStep;
  QElapsedTimer stepClock;
  ui::LongJob::SetDisplay([&](const ui::LongJob::State& s) {
    if (s.text == lastStep) return;
    if (!lastStep.isEmpty()) stepTime[lastStep] = stepClock.nsecsElapsed() / 1e9;
    lastStep = s.text;
    stepClock.start();
  });
  double bestForm = 1e100, bestScan = 1e100;
  double total = 0;
  for (int run = 0; run < 3; ++run) {
    stepTime.clear();
    lastStep.clear();
    sheet::Sheet s;
    QElapsedTimer t;
    t.start();
    {
      ui::LongJob job;
      reports::BuildForm30(data, s, start, end, &job);
    }
    bestForm = std::min(bestForm, t.nsecsElapsed() / 1e9);
    total = 0;
    for (int r = 1; r <= s.lastRow(); ++r)
      if (s.value(r, 3).isNumber()) total += s.value(r, 3).asNumber();
    bestScan = std::min(bestScan, scanSeconds(folder));
  }
  // The selection of the cards alone, to tell it from the counting.
  {
    QElapsedTimer t;
    t.start();
    data.Query_Stac.Close();
    data.Query_Stac.SetSQL(
        QStringLiteral("select stacion.* from stacion where ((out_stac >= \"%1\" and out_stac <= "
                       "\"%2\" and RES_LECEN <> 6) or (dz >=  \"%1\" and dz<= \"%2\" and "
                       "RES_LECEN = 6)) and tip_stac = 1")
            .arg(reports::DateText(start), reports::DateText(end)));
    data.Query_Stac.Open();
    int n = 0;
    for (data.Query_Stac.First(); !data.Query_Stac.Eof(); data.Query_Stac.Next()) ++n;
    std::printf("  %.3f s  the selection of the cards of the year alone (%d cards)\n", t.nsecsElapsed() / 1e9,
                n);
  }
  std::vector<std::pair<double, QString>> slow;
  for (const auto& [text, secs] : stepTime) slow.push_back({secs, text});
  std::sort(slow.rbegin(), slow.rend());
  for (size_t i = 0; i < slow.size() && i < 5; ++i)
    std::printf("  %.3f s  %s\n", slow[i].first, qPrintable(slow[i].second));
  std::printf("form No. 30 of %s..%s over %d cards (column 3 sums to %.0f)\n",
              qPrintable(start.toString(QStringLiteral("dd.MM.yyyy"))),
              qPrintable(end.toString(QStringLiteral("dd.MM.yyyy"))), cards, total);
  std::printf("form30_year %.3f s, scan %.3f s\n", bestForm, bestScan);
  std::printf("ratio form30_year_vs_scan %.2f\n", bestForm / bestScan);
  return 0;
}
