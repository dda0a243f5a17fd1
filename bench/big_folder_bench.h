// What the benchmarks over the big-hospital folder share: the folder made
// once under the bench-data folder and kept for later runs, and one plain
// read of every record of some of its tables (the floor an operation that
// reads them cannot beat by much), and the steps run as child processes of
// their own (runChild), so that each peak of memory is the step's own. A
// failure ends the bench with its message.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/dbf/keyexpr.h"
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

// What a child step printed, line by line (first word -> the rest of each
// line with it), and its peak memory.
struct ChildResult {
  std::map<std::string, std::vector<std::string>> lines;
  double maxRssMb = 0;
};

// Runs argv (argv[1] names the step) as a child process, its output echoed
// when showOutput; a step that fails ends the bench.
inline ChildResult runChild(const char* bench, const std::vector<std::string>& argv, bool showOutput = false) {
  int pipefd[2];
  if (pipe(pipefd) != 0) die(bench, QStringLiteral("pipe"));
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) {
    out.append(buf, size_t(n));
    if (showOutput) {
      std::fwrite(buf, 1, size_t(n), stdout);
      std::fflush(stdout);
    }
  }
  close(pipefd[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die(bench, QStringLiteral("step %1 failed").arg(QString::fromStdString(argv.size() > 1 ? argv[1] : argv[0])));
  ChildResult r;
  r.maxRssMb = double(ru.ru_maxrss) / 1024.0;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    const size_t sp = line.find(' ');
    r.lines[line.substr(0, sp)].push_back(sp == std::string::npos ? std::string() : line.substr(sp + 1));
    at = end + 1;
  }
  return r;
}

// The numbers of the first line a child printed after the word key.
inline std::vector<double> numbersOf(const char* bench, const ChildResult& r, const char* key) {
  auto it = r.lines.find(key);
  if (it == r.lines.end() || it->second.empty())
    die(bench, QStringLiteral("no %1 from the child").arg(QString::fromLatin1(key)));
  std::vector<double> v;
  for (const QString& w : QString::fromStdString(it->second.front()).split(u' ', Qt::SkipEmptyParts))
    v.push_back(w.toDouble());
  return v;
}

// The insured persons' keys of polis.dbf at table, one per line, as its two
// Clipper indexes key them, written to keys (beside, then renamed): the input
// of sort(1) that a re-indexing is measured against.
inline void writePolisKeys(const char* bench, const QString& table, const QString& keys) {
  dbf::OpenOptions ro;
  ro.readOnly = true;
  auto t = dbf::Table::open(table, ro);
  if (!t.ok()) die(bench, t.status().message());
  QFile out(keys + QStringLiteral(".part"));
  if (!out.open(QIODevice::WriteOnly)) die(bench, keys);
  std::vector<dbf::KeyExpression> exprs;
  for (const char* e : {"Seria+Number", "Family+Name+Father"}) {
    auto x = dbf::KeyExpression::parse(QString::fromLatin1(e), t.value()->fields(), keys);
    if (!x.ok()) die(bench, x.status().message());
    exprs.push_back(std::move(x.value()));
  }
  dbf::Record rec;
  QByteArray line;
  for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
    if (!t.value()->read(n, rec).ok()) die(bench, keys);
    for (const auto& x : exprs) {
      line = x.evaluate(rec.bytes());
      line.replace('\n', ' ');
      line += '\n';
      out.write(line);
    }
  }
  out.close();
  QFile::rename(keys + QStringLiteral(".part"), keys);
}

}  // namespace bigbench
