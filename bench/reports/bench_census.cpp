// The daily census over a year of rows: 10 departments with 6 bed profiles
// each, a row per profile and day (21,960 rows of ToDay.dbf).
//
//   census_open_day       opening a sheet in the middle of the year (the
//                         stored rows, the profiles of nastr.dbf, the
//                         carry-over from the day before) and the checks
//                         of the days before and after; best of 20.
//   census_save_jan1      saving 1 January with every profile's census
//                         changed, which shifts N3 of the 365 later days of
//                         each of its 6 profiles (2,190 rows written);
//                         best of 6, changes of +1 and -1 in turn.
//
// The folder is made in a temporary folder by the fixture builder.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "database/DataModul.h"
#include "reports/Census.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

[[noreturn]] void die(const QString& what) {
  std::fprintf(stderr, "bench_census: %s\n", qPrintable(what));
  std::exit(1);
}

void writeRows(const QString& folder, const char* file, const fixture::TableRows& rows) {
  const schema::TableDef* def = schema::findTable(QString::fromLatin1(file));
  if (!def) die(QStringLiteral("no table %1").arg(QString::fromLatin1(file)));
  const dbf::Status s = fixture::writeTable(fixture::tablePath(folder, *def), *def, &rows);
  if (!s.ok()) die(s.message());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  fixture::BuildOptions options;
  options.withCards = false;
  if (!fixture::buildDataFolder(dir.path(), options).ok()) die(QStringLiteral("folder not built"));

  const QDate jan1(2024, 1, 1);
  const int departments = 10, profiles = 6, days = jan1.daysTo(QDate(2025, 1, 1));
  fixture::TableRows nastr;
  nastr.columns = QStringList{"ID_OTDEL", "ID_KOIKI"};
  fixture::TableRows today;
  today.columns = QStringList{"T_DAY", "OTDELENIE", "TIP_STAC", "KOIKI", "N1", "N3", "N4", "N11"};
  for (int d = 1; d <= departments; ++d)
    for (int p = 1; p <= profiles; ++p) {
      nastr.add({d, QString::number(p)});
      int present = 20;
      for (int day = 0; day < days; ++day) {
        const int in = (day + p) % 4, out = (day + d) % 4;
        today.add({jan1.addDays(day), d, 1, p, 30, present, in, out});
        present += in - out;
      }
    }
  writeRows(dir.path(), "nastr.dbf", nastr);
  writeRows(dir.path(), "ToDay.dbf", today);

  TData data;
  OpenDataFolder(data, dir.path());
  reports::TCensus census(data);

  double bestOpen = 1e100;
  for (int i = 0; i < 20; ++i) {
    QElapsedTimer t;
    t.start();
    census.OpenDay(QDate(2024, 7, 1).addDays(i % 2), 5, 1);
    census.HasDay(census.Day().addDays(-1));
    census.HasDay(census.Day().addDays(1));
    bestOpen = std::min(bestOpen, t.nsecsElapsed() / 1e9);
  }

  double bestSave = 1e100;
  for (int i = 0; i < 6; ++i) {
    census.OpenDay(jan1, 5, 1);
    ds::Query& q = data.ToDayQuery;
    for (q.First(); !q.Eof(); q.Next()) {
      q.Edit();
      q.FieldByName(QStringLiteral("N4"))->SetAsInteger(q.FieldByName(QStringLiteral("N4"))->AsInteger() +
                                                        (i % 2 ? -1 : 1));
      q.Post();
    }
    QElapsedTimer t;
    t.start();
    QString error;
    if (!census.SaveDay(&error)) die(error);
    bestSave = std::min(bestSave, t.nsecsElapsed() / 1e9);
  }
  std::printf("census rows %lld (%d departments x %d profiles x %d days)\n", qint64(today.rows.size()), departments,
              profiles, days);
  std::printf("census_open_day   %.4f s\n", bestOpen);
  std::printf("census_save_jan1  %.4f s  (%d later rows shifted)\n", bestSave, profiles * (days - 1));
  return 0;
}
