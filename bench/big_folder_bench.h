// What the benchmarks over the big-hospital folder share: the folder made
// once under the bench-data folder and kept for later runs, and one plain
// read of every record of some of its tables (the floor an operation that
// reads them cannot beat by much). A failure ends the bench with its message.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "tools/fixture/FixtureBuilder.h"

namespace bigbench {

[[noreturn]] inline void die(const char* bench, const QString& what) {
  std::fprintf(stderr, "%s: %s\n", bench, qPrintable(what));
  std::exit(1);
}

// The folder of `cards` cards, made on first use ($HARVEL_BENCH_DATA or
// bench-data beside the program).
inline QString madeFolder(const char* bench, int cards) {
  const char* root = std::getenv("HARVEL_BENCH_DATA");
  const QString base =
      root ? QString::fromLocal8Bit(root)
           : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench-data"));
  const QString folder = QStringLiteral("%1/export-%2").arg(base).arg(cards);
  if (!QFile::exists(folder + QStringLiteral("/.bench-done"))) {
    std::printf("making %s (once; kept for the next runs)\n", qPrintable(folder));
    std::fflush(stdout);
    QDir(folder).removeRecursively();
    if (const dbf::Status s = fixture::buildBigDataFolder(folder, cards, 20000); !s.ok()) die(bench, s.message());
    QFile mark(folder + QStringLiteral("/.bench-done"));
    mark.open(QIODevice::WriteOnly);
  }
  return folder;
}

// Seconds of one plain read of every record of the named tables.
inline double scanSeconds(const char* bench, const QString& folder, const QStringList& files) {
  QElapsedTimer t;
  t.start();
  std::vector<char> buffer;
  quint64 sum = 0;
  for (const QString& f : files) {
    auto table = dbf::Table::open(dbf::resolvePath(f, folder));
    if (!table.ok()) die(bench, table.status().message());
    dbf::Table& tb = *table.value();
    const uint32_t n = tb.recordCount();
    const uint32_t chunk = 1024;
    buffer.resize(size_t(chunk) * tb.header().recordLength);
    for (uint32_t first = 1; first <= n; first += chunk) {
      const uint32_t k = std::min(chunk, n - first + 1);
      if (const dbf::Status s = tb.readRecords(first, k, buffer.data()); !s.ok()) die(bench, s.message());
      sum += uint8_t(buffer[0]);
    }
  }
  const double secs = t.nsecsElapsed() / 1e9;
  if (sum == 42) std::printf(" ");  // keeps the reads
  return secs;
}

}  // namespace bigbench
