// Form No. 30 over the latest year of the data folder of a large hospital
// (200,000 cards with their detail rows, a daily census of every bed
// profile over that year and more, and the rule rows of a full form: every
// row of table 2000 of form No. 14 asking each card's deaths, age, bed-days,
// operations, admission and the fund's bed profile):
//
//   form30_year_vs_scan   the build of form No. 30 for the year as the
//                         program builds it (the census sums, the cards of
//                         the year through the rule engine, the header) over
//                         one plain read of the records of the tables it
//                         reads (STACION.DBF, OPERAT.DBF and ToDay.dbf);
//                         best of three runs each, taken in turn.
//   memory form30_year MB the peak memory of the process that builds the
//                         form (the most of the three runs): each build runs
//                         in a child process of its own.
//   form14_year           form No. 14 of the same year, once: its seconds
//                         and peak memory (no peer to compare with).
//   form141_year          form No. 14-DS of the same year, likewise.
//
// The folder is made once by the fixture builder and kept in
// HARVEL_BENCH_DATA (default: "bench-data" beside this program), the same
// folder as the export's benchmark, its census and rule tables written
// over once; HARVEL_BENCH_FORMS_CARDS changes the number of cards.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../big_folder_bench.h"
#include "common/StacionDays.h"
#include "database/DataModul.h"
#include "database/Schema.h"
#include "platform/dataset/query.h"
#include "platform/sheet/sheet.h"
#include "platform/widgets/longjob.h"
#include "reports/StatForms.h"
#include "tools/fixture/FixtureBuilder.h"
#include "tools/fixture/Form14Template.h"
#include "platform/workbook/workbook.h"

namespace {

const char kBench[] = "bench_forms";

int envInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}

[[noreturn]] void die(const QString& what) { bigbench::die(kBench, what); }

// The last discharge of the folder: the year of the form ends with it.
QDate lastDischarge(const QString& folder) {
  ds::Query q;
  q.DatabaseName = folder;
  q.SetSQL(QStringLiteral("select max(out_stac) as last from stacion"));
  q.Open();
  const QDate end = q.Fields(0)->AsDate();
  if (!end.isValid()) die(QStringLiteral("no discharged cards in %1").arg(folder));
  return end;
}

// The census of the two years up to the last discharge and the rule tables
// of the full form, written over the big folder's once.
void prepareFolder(const QString& folder) {
  const QString mark = folder + QStringLiteral("/.bench-forms-done");
  if (QFile::exists(mark)) return;
  std::printf("writing the census and the rule tables of the full form into %s (once)\n", qPrintable(folder));
  std::fflush(stdout);
  fixture::ContentOptions o = fixture::BuildOptions::defaultContent();
  o.realFormRules = true;
  const QDate end = lastDischarge(folder);
  std::map<QString, fixture::TableRows> tables = fixture::handbookContent(o);
  tables[QStringLiteral("TODAY.DBF")] = fixture::censusRows(o, end.addYears(-2), end);
  for (const char* file : {"ToDay.dbf", "Forms.dbf", "strings.DBF", "zapoln.dbf"}) {
    const schema::TableDef* def = schema::findTable(QString::fromLatin1(file));
    if (!def) die(QStringLiteral("no table %1 in the schema").arg(QString::fromLatin1(file)));
    const fixture::TableRows& rows = tables[QString::fromLatin1(file).toUpper()];
    if (const dbf::Status s = fixture::writeTable(fixture::tablePath(folder, *def), *def, &rows); !s.ok())
      die(s.message());
  }
  QFile done(mark);
  done.open(QIODevice::WriteOnly);
}

// Runs a build as a long job and prints the seconds of each of its steps
// (by the texts the job shows); gives the seconds of the whole.
template <class Build>
double timedSteps(Build build) {
  std::vector<std::pair<QString, double>> steps;
  QElapsedTimer stepClock;
  ui::LongJob::SetDisplay([&](const ui::LongJob::State& st) {
    if (!steps.empty() && steps.back().first == st.text) return;
    if (!steps.empty()) steps.back().second = stepClock.nsecsElapsed() / 1e9;
    steps.push_back({st.text, 0});
    stepClock.start();
  });
  QElapsedTimer t;
  t.start();
  {
    ui::LongJob job;
    build(&job);
  }
  const double secs = t.nsecsElapsed() / 1e9;
  if (!steps.empty()) steps.back().second = stepClock.nsecsElapsed() / 1e9;
  for (const auto& [text, stepSecs] : steps)
    if (!text.isEmpty()) std::printf("step %.3f s  %s\n", stepSecs, qPrintable(text));
  return secs;
}

// Opens the folder as the program does (the calendar's bed-days
// installed); gives the first day of the year that ends with end.
QDate openYear(TData& data, const QString& folder, const QDate& end) {
  OpenDataFolder(data, folder);
  TStacDays::Install(data);
  return end.addYears(-1).addDays(1);
}

// The child's step: builds form No. 30 for the year once, as the program
// does (the calendar's bed-days installed), and prints its seconds.
int buildForm(const QString& folder, const QDate& end) {
  TData data;
  const QDate start = openYear(data, folder, end);
  sheet::Sheet s;
  timespec cpu0{}, cpu1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
  const double secs = timedSteps([&](ui::LongJob* job) { reports::BuildForm30(data, s, start, end, job); });
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
  std::printf("cpu %.6f\n", double(cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9);
  double total = 0;
  for (int r = 1; r <= s.lastRow(); ++r)
    if (s.value(r, 3).isNumber()) total += s.value(r, 3).asNumber();
  std::printf("seconds %.6f\n", secs);
  std::printf("period %s..%s, column 3 sums to %.0f\n", qPrintable(start.toString(QStringLiteral("dd.MM.yyyy"))),
              qPrintable(end.toString(QStringLiteral("dd.MM.yyyy"))), total);
  return 0;
}

// The child's step for form No. 14 (not a ratio: how long it takes).
int buildForm14(const QString& folder, const QDate& end) {
  TData data;
  const QDate start = openYear(data, folder, end);
  const QString tpl = folder + QStringLiteral("/F14-bench.xltx");
  if (!QFile::exists(tpl)) fixture::writeForm14Template(tpl);
  workbook::Workbook book = workbook::Workbook::open(tpl);
  const double secs = timedSteps([&](ui::LongJob* job) { reports::BuildForm14(data, book, start, end, job); });
  std::printf("seconds %.6f\n", secs);
  return 0;
}

// The child's step for form No. 14-DS (not a ratio: how long it takes).
int buildForm141(const QString& folder, const QDate& end) {
  TData data;
  const QDate start = openYear(data, folder, end);
  sheet::Sheet s;
  const double secs = timedSteps([&](ui::LongJob* job) { reports::BuildForm141(data, s, start, end, job); });
  std::printf("seconds %.6f\n", secs);
  return 0;
}

// One plain read of every record of the tables the form reads.
int scan(const QString& folder) {
  const double secs = bigbench::scanSeconds(
      kBench, folder, {QStringLiteral("STACION.DBF"), QStringLiteral("OPERAT.DBF"), QStringLiteral("ToDay.dbf")});
  std::printf("seconds %.6f\n", secs);
  return 0;
}

double secondsOf(const bigbench::ChildResult& r) {
  auto it = r.lines.find("seconds");
  if (it == r.lines.end() || it->second.empty()) die(QStringLiteral("a step printed no seconds"));
  return std::atof(it->second.front().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int cards = envInt("HARVEL_BENCH_FORMS_CARDS", 200000);
  const QString folder = bigbench::madeFolder(kBench, cards);
  // A step's child is given the last discharge (found here by a statement
  // over the cards, whose memory is none of the form's).
  const QDate given = argc > 2 ? QDate::fromString(QString::fromLatin1(argv[2]), Qt::ISODate) : QDate();
  if (argc > 1 && std::string(argv[1]) == "form") return buildForm(folder, given.isValid() ? given : lastDischarge(folder));
  if (argc > 1 && std::string(argv[1]) == "scan") return scan(folder);
  if (argc > 1 && std::string(argv[1]) == "form14")
    return buildForm14(folder, given.isValid() ? given : lastDischarge(folder));
  if (argc > 1 && std::string(argv[1]) == "form141")
    return buildForm141(folder, given.isValid() ? given : lastDischarge(folder));

  prepareFolder(folder);
  if (argc > 1 && std::string(argv[1]) == "prepare") return 0;
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  const std::string last = lastDischarge(folder).toString(Qt::ISODate).toStdString();
  double bestForm = 1e100, bestScan = 1e100, peakMb = 0;
  std::string period;
  for (int run = 0; run < 3; ++run) {
    const bigbench::ChildResult form = bigbench::runChild(kBench, {self, "form", last});
    if (run == 0)
      if (auto it = form.lines.find("step"); it != form.lines.end())
        for (const std::string& l : it->second) std::printf("  %s\n", l.c_str());
    bestForm = std::min(bestForm, secondsOf(form));
    peakMb = std::max(peakMb, form.maxRssMb);
    if (auto it = form.lines.find("period"); it != form.lines.end() && !it->second.empty())
      period = it->second.front();
    bestScan = std::min(bestScan, secondsOf(bigbench::runChild(kBench, {self, "scan"})));
  }
  // Form No. 14 of the same year, once, for how long it takes.
  const bigbench::ChildResult f14 = bigbench::runChild(kBench, {self, "form14", last});
  if (auto it = f14.lines.find("step"); it != f14.lines.end())
    for (const std::string& l : it->second) std::printf("  %s\n", l.c_str());
  std::printf("form14_year %.3f s (memory %.0f MB)\n", secondsOf(f14), f14.maxRssMb);
  // Form No. 14-DS of the same year, once.
  const bigbench::ChildResult f141 = bigbench::runChild(kBench, {self, "form141", last});
  if (auto it = f141.lines.find("step"); it != f141.lines.end())
    for (const std::string& l : it->second) std::printf("  %s\n", l.c_str());
  std::printf("form141_year %.3f s (memory %.0f MB)\n", secondsOf(f141), f141.maxRssMb);
  std::printf("form No. 30 over %d cards, %s\n", cards, period.c_str());
  std::printf("form30_year %.3f s, scan %.3f s\n", bestForm, bestScan);
  std::printf("ratio form30_year_vs_scan %.2f\n", bestForm / bestScan);
  std::printf("memory form30_year MB %.0f\n", peakMb);
  return 0;
}
