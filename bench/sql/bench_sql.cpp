// Prints how much faster an indexed equality is than a scan:
//   ratio sql_indexed_vs_scan VALUE   (indexed time over scan time)
// over a table of 1,000,000 records whose ID has a tag in the production
// index and whose VAL holds the same numbers without one.
#include "platform/dbf/table.h"
#include "platform/sql/connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

namespace {

constexpr int kRecords = 1000000;

bool makeTable(const QString& folder) {
  auto t = dbf::Table::create(folder + "/big.dbf",
                              {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::numeric("VAL", 10), dbf::FieldDef::character("NAME", 20)});
  if (!t.ok()) {
    std::fprintf(stderr, "%s\n", qPrintable(t.status().message()));
    return false;
  }
  dbf::Record rec = t.value()->blankRecord();
  for (int i = 0; i < kRecords; ++i) {
    rec.setNumber(0, i);
    rec.setNumber(1, i);
    rec.setText(2, (i % 2 ? QStringLiteral("Иванов%1") : QStringLiteral("петров%1")).arg(i % 1000));
    auto r = t.value()->append(rec);
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", qPrintable(r.status().message()));
      return false;
    }
  }
  return t.value()->flush().ok();
}

// Mean seconds per run of the statement with a random key.
double timeQuery(sql::Connection& c, const char* text, int runs, std::mt19937& rng) {
  auto st = c.prepare(text);
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", qPrintable(st.status().message()));
    std::exit(1);
  }
  std::uniform_int_distribution<int> key(0, kRecords - 1);
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < runs; ++i) {
    const int k = key(rng);
    st.value()->bind("k", k);
    int rows = 0;
    for (;;) {
      auto r = st.value()->next();
      if (!r.ok() || !r.value()) break;
      if (st.value()->value(0).toInt() != k) std::exit(2);
      ++rows;
    }
    if (rows != 1) {
      std::fprintf(stderr, "%s: %d rows for %d\n", text, rows, k);
      std::exit(3);
    }
    st.value()->reset();
  }
  return double(timer.nsecsElapsed()) / 1e9 / runs;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  QElapsedTimer build;
  build.start();
  if (!makeTable(dir.path())) return 1;
  sql::Connection c(dir.path());
  auto made = c.execute("create index ID on big (ID)");
  if (!made.ok()) {
    std::fprintf(stderr, "%s\n", qPrintable(made.status().message()));
    return 1;
  }
  std::printf("sql_fixture_seconds %.2f (%d records, tag ID)\n", build.nsecsElapsed() / 1e9, kRecords);
  {
    auto st = c.prepare("select val from big where id = :k");
    if (st.ok()) std::printf("sql_indexed_plan %s\n", qPrintable(st.value()->plan().value()));
  }
  std::mt19937 rng(12345);
  const double indexed = timeQuery(c, "select val from big where id = :k", 200, rng);
  const double scan = timeQuery(c, "select id from big where val = :k", 3, rng);
  std::printf("sql_indexed_equality_ms %.4f\n", indexed * 1e3);
  std::printf("sql_scan_equality_ms %.2f\n", scan * 1e3);
  std::printf("ratio sql_indexed_vs_scan %.6f\n", indexed / scan);
  // Sorting Cyrillic text in the Russian order of code page 866.
  {
    auto st = c.prepare("select name from big where id < 100000 order by name");
    QElapsedTimer timer;
    timer.start();
    int rows = 0;
    while (st.ok() && st.value()->next().value()) ++rows;
    std::printf("sql_order_by_cyrillic_100k_ms %.1f (%d rows)\n", timer.nsecsElapsed() / 1e6, rows);
  }
  return 0;
}
