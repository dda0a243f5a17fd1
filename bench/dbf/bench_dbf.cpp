// Table engine figures, side by side with SQLite on this machine's page cache.
//
//   scan:   every field of every record of a large table of the card layout,
//           read as the dataset layer reads it (typed getters per field),
//           against SQLite's "SELECT *" fetching every column of every row.
//   append: cards appended one at a time, each followed by the flush, against
//           SQLite inserting them one statement each in autocommit mode with
//           WAL and synchronous=OFF: neither side waits for the disk (our
//           flush hands its pages to the operating system), so both give the
//           same durability. At the end each side's file is synced: our
//           table does it as it closes, SQLite's is synced after its close.
//
// Each comparison prints "ratio NAME VALUE", VALUE being our time over
// SQLite's in wall-clock time (the best of several alternating runs each); the CPU times are printed beside them, as a check when the machine
// is busy. HARVEL_BENCH_SCAN_ROWS and HARVEL_BENCH_APPEND_ROWS change the
// sizes (1,000,000 and 100,000); HARVEL_BENCH_KEEP_SCAN_TABLE=path keeps the
// scanned table there for profiling; HARVEL_BENCH_DBF_ONLY times our side
// alone.
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/table.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <functional>

using namespace dbf;

namespace {

// The card table's layout: names, types and widths of "STACION.DBF".
FieldList cardLayout() {
  FieldList f;
  auto c = [&](const char* n, int w) { f.push_back(FieldDef::character(QString::fromLatin1(n), w)); };
  auto n = [&](const char* nm, int w, int d = 0) { f.push_back(FieldDef::numeric(QString::fromLatin1(nm), w, d)); };
  auto d = [&](const char* nm) { f.push_back(FieldDef::date(QString::fromLatin1(nm))); };
  n("ID", 15, 0); n("TIP_STAC", 1); c("UROV", 1); c("FAMILY", 40); c("NAME", 40); c("FATHER", 40); n("POL", 1); d("DR");
  c("RESP", 20); n("OBL", 4); c("RAION", 20); c("PUNCT", 20); c("STRIT", 30); c("HOUSE", 4); c("COURP", 2); c("FLAT", 4);
  n("G_S", 1); n("DOKUMENT", 2); c("POLIS", 4); n("OPLAT", 1); c("SOCIUM", 2); n("INVALID", 1); n("INTOXICAT", 1);
  n("OTDELENIE", 3); n("PROFILE", 3); n("EMERGENCY", 1); n("DISE_TIME", 1); d("IN_STAC"); c("IN_STAC_T", 5); d("OUT_STAC");
  c("OUT_STAC_T", 5); n("PROF_DIAG", 1); n("FIRST", 1); c("NAPR_DIAG", 7); c("STAC_DIAG", 7); c("COMP1", 7); c("COMP2", 7);
  c("COMP3", 7); c("ACCOMP1", 7); c("ACCOMP2", 7); c("ACCOMP3", 7); n("ACCOMP_L1", 1); n("ACCOMP_L2", 1); n("ACCOMP_L3", 1);
  d("RW_DATE"); n("RW_RESULT", 1); n("AIDS_RESUL", 1); n("TRAVMA", 2); n("KURACIA", 1); n("STAN_OBSL", 1); n("STAN_LECEN", 1);
  n("KACH_MES", 1); n("RUN_STAND", 1); n("SOOTVTSTV", 1); n("RES_LECEN", 1); n("ISHOD_LECE", 1); d("BL1_START"); d("BL1_END");
  n("BL1_FIRST", 1); n("BL1_POVOD", 2); n("BL1_POL", 1); n("BL1_VOZR", 3); c("FIO", 20); d("DATA_ZAPOL"); d("DZ");
  n("NAPRAVLEN", 3); c("D_SERIA", 10); c("D_NOMBER", 10); c("POL_OBL", 4); n("KATEGOR", 3); c("KOD_LPU", 3); n("NUM_KARTA", 2);
  n("NOMIB", 12); c("SERIA", 9); c("NUMBER", 16); c("CONSENT", 1); d("DATE_CONS"); n("F_STREET", 2); n("F_NPUNKT", 2);
  c("F_OKSM", 3); n("F_DELEGAT", 2); n("F_STATUS", 2); n("F_DOCS", 2); c("F_PLACEW", 150); n("VOV", 1); d("DATE_N"); d("DATE_E");
  n("VPOLIS", 1); c("MCOD", 6); c("HASH", 32); n("DOPFOND", 1); n("REPEAT_UPL", 1); c("KOD_MES", 20); c("MES_ACC1", 20);
  c("MES_ACC2", 20); c("MES_ACC3", 20); c("TAL_NUM", 20); d("TAL_D"); d("TAL_P"); n("SUMMA", 12, 2);
  return f;
}

// One card's values, cheap to make: text from small pools of Cyrillic words.
struct Value {
  bool null = false;
  double number = 0;
  QString text;
  QByteArray utf8;
  QDate date;
};

class CardMaker {
 public:
  explicit CardMaker(const FieldList& fields) : fields_(fields) {
    const char* words[] = {"Иванов", "Петрова", "Сидоренко", "Ёлкин", "Щукина", "Мария", "Алексей", "Новосибирская",
                           "Центральный", "ул. Ленина", "Кировский район", "ООО Вектор", "J18.0", "I21.4", "K35.8"};
    for (const char* w : words) pool_.push_back(QString::fromUtf8(w));
  }
  // Fills v with the value of field f of card row; utf8: also its UTF-8
  // text, which only SQLite's side binds.
  void value(uint32_t row, size_t f, Value& v, bool utf8 = false) const {
    const FieldDef& d = fields_[f];
    const uint32_t h = (row * 2654435761u) ^ uint32_t(f * 40503u);
    v.null = (h % 11) == 0 && f > 0;
    if (v.null) return;
    switch (d.type) {
      case FieldType::Character: {
        const QString& w = pool_[(h >> 3) % pool_.size()];
        v.text = w.left(d.length);
        if (utf8) v.utf8 = v.text.toUtf8();
        break;
      }
      case FieldType::Numeric: {
        if (f == 0) {
          v.number = row + 1;
        } else {
          double mod = 1;
          for (int i = 0; i < std::min(d.length - (d.decimals ? d.decimals + 1 : 0), 9); ++i) mod *= 10;
          v.number = double(h % uint32_t(mod));
          if (d.decimals) v.number += (h % 100) / 100.0;
        }
        break;
      }
      case FieldType::Date: v.date = QDate(1940 + int(h % 80), 1 + int(h % 12), 1 + int(h % 28)); break;
      default: break;
    }
    if (utf8 && d.type == FieldType::Date) v.utf8 = v.date.toString(Qt::ISODate).toUtf8();
  }

 private:
  const FieldList& fields_;
  std::vector<QString> pool_;
};

void fillRecord(const CardMaker& maker, uint32_t row, Record& r, Value& v) {
  for (int f = 0; f < r.fieldCount(); ++f) {
    maker.value(row, size_t(f), v);
    const FieldType t = r.fields()[size_t(f)].type;
    if (v.null) {
      if (t == FieldType::Character) r.setText(f, QString());
      else r.setNull(f);
    } else if (t == FieldType::Character) {
      r.setText(f, v.text);
    } else if (t == FieldType::Date) {
      r.setDate(f, v.date);
    } else {
      r.setNumber(f, v.number);
    }
  }
}

// SQLite's side of the same table.
QByteArray sqliteCreate(const FieldList& fields) {
  QByteArray sql = "CREATE TABLE stacion(";
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& d = fields[i];
    if (i) sql += ", ";
    sql += fields[i].name.toLatin1() + ' ';
    if (d.type == FieldType::Numeric) sql += (d.decimals || d.length >= 10) ? "REAL" : "INTEGER";
    else sql += "TEXT";
  }
  return sql + ")";
}

QByteArray sqliteInsert(const FieldList& fields) {
  QByteArray sql = "INSERT INTO stacion VALUES(";
  for (size_t i = 0; i < fields.size(); ++i) sql += i ? ",?" : "?";
  return sql + ")";
}

void bindCard(sqlite3_stmt* st, const FieldList& fields, const CardMaker& maker, uint32_t row, Value& v) {
  for (size_t f = 0; f < fields.size(); ++f) {
    maker.value(row, f, v, true);
    const int col = int(f) + 1;
    const FieldDef& d = fields[f];
    if (v.null) {
      if (d.type == FieldType::Character) sqlite3_bind_text(st, col, "", 0, SQLITE_STATIC);
      else sqlite3_bind_null(st, col);
    } else if (d.type == FieldType::Numeric) {
      if (d.decimals || d.length >= 10) sqlite3_bind_double(st, col, v.number);
      else sqlite3_bind_int64(st, col, qint64(v.number));
    } else {
      sqlite3_bind_text(st, col, v.utf8.constData(), int(v.utf8.size()), SQLITE_TRANSIENT);
    }
  }
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

sqlite3* openPeer(const QString& path) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
        db, "open");
  return db;
}

// Time of one run: wall clock, and the CPU time of the process (user and
// system), which other work on a shared machine inflates less.
struct Times {
  double cpu = 0;
  double wall = 0;
};

double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

template <class F>
Times timed(F&& f) {
  QElapsedTimer wall;
  wall.start();
  const double c0 = cpuNow();
  f();
  return {cpuNow() - c0, wall.nsecsElapsed() / 1e9};
}

template <class F>
Times bestOf(int runs, F&& f) {
  Times best{1e300, 1e300};
  for (int i = 0; i < runs; ++i) {
    const Times t = timed(f);
    best.cpu = std::min(best.cpu, t.cpu);
    best.wall = std::min(best.wall, t.wall);
  }
  return best;
}

uint32_t envRows(const char* name, uint32_t def) {
  const char* v = std::getenv(name);
  return v ? uint32_t(std::strtoul(v, nullptr, 10)) : def;
}

volatile double g_sink = 0;

void scanBench(const QString& dir, const FieldList& layout) {
  const uint32_t rows = envRows("HARVEL_BENCH_SCAN_ROWS", 1000000);
  const CardMaker maker(layout);
  const QString dbfPath = dir + QStringLiteral("/STACION.DBF");
  {
    auto created = Table::create(dbfPath, layout);
    if (!created.ok()) {
      std::fprintf(stderr, "%s\n", qPrintable(created.status().message()));
      std::exit(1);
    }
    created.value().reset();
    OpenOptions ex;
    ex.exclusive = true;
    auto t = Table::open(dbfPath, ex);
    Record r = t.value()->blankRecord();
    Value v;
    for (uint32_t row = 0; row < rows; ++row) {
      fillRecord(maker, row, r, v);
      if (!t.value()->append(r).ok()) std::exit(1);
    }
    std::printf("scan: %u records of %d bytes (%d fields)\n", rows, int(t.value()->header().recordLength), int(layout.size()));
  }
  const auto scanOurs = [&] {
    auto t = Table::open(dbfPath);
    Table& table = *t.value();
    Record r;
    double sum = 0;
    size_t chars = 0;
    const FieldList& fields = table.fields();
    std::vector<QString> texts(fields.size());  // one string per field, reused record after record
    for (uint32_t n = 1; n <= table.recordCount(); ++n) {
      table.read(n, r);
      for (int f = 0; f < int(fields.size()); ++f) {
        switch (fields[size_t(f)].type) {
          case FieldType::Character:
            r.textInto(f, texts[size_t(f)]);
            chars += size_t(texts[size_t(f)].size());
            break;
          case FieldType::Date: sum += double(r.date(f).toJulianDay()); break;
          case FieldType::Logical: sum += r.logical(f).value_or(false); break;
          default:
            if (fields[size_t(f)].decimals == 0 && fields[size_t(f)].length < 10) sum += double(r.integer(f).value_or(0));
            else sum += r.number(f).value_or(0);
        }
      }
    }
    g_sink = sum + double(chars);
  };
  if (std::getenv("HARVEL_BENCH_DBF_ONLY")) {  // for profiling our side alone
    const Times t = bestOf(3, scanOurs);
    std::printf("scan: dbf %.3f s cpu, %.3f s wall\n", t.cpu, t.wall);
    return;
  }

  sqlite3* db = openPeer(dir + QStringLiteral("/scan.sqlite"));
  exec(db, "PRAGMA journal_mode=OFF");
  exec(db, sqliteCreate(layout).constData());
  exec(db, "BEGIN");
  {
    sqlite3_stmt* st = nullptr;
    const QByteArray ins = sqliteInsert(layout);
    check(sqlite3_prepare_v2(db, ins.constData(), -1, &st, nullptr), db, "prepare");
    Value v;
    for (uint32_t row = 0; row < rows; ++row) {
      bindCard(st, layout, maker, row, v);
      check(sqlite3_step(st), db, "insert");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  exec(db, "COMMIT");
  // Both files just written: their pages go to the disk now, not while the
  // scans are timed (the write-back would weigh on whichever side it meets).
  ::sync();

  const auto scanPeer = [&] {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT * FROM stacion", -1, &st, nullptr), db, "prepare");
    double sum = 0;
    size_t chars = 0;
    const int cols = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < cols; ++c) {
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_INTEGER: sum += double(sqlite3_column_int64(st, c)); break;
          case SQLITE_FLOAT: sum += sqlite3_column_double(st, c); break;
          case SQLITE_TEXT:
            sqlite3_column_text(st, c);
            chars += size_t(sqlite3_column_bytes(st, c));
            break;
          default: break;
        }
      }
    }
    sqlite3_finalize(st);
    g_sink = sum + double(chars);
  };
  // Runs alternate, ours and the peer's, and each side keeps its best: a
  // machine whose speed drifts (other work, memory traffic) weighs on both.
  Times ours{1e300, 1e300}, peer{1e300, 1e300};
  for (int run = 0; run < 5; ++run) {
    const Times a = timed(scanOurs);
    const Times b = timed(scanPeer);
    ours = {std::min(ours.cpu, a.cpu), std::min(ours.wall, a.wall)};
    peer = {std::min(peer.cpu, b.cpu), std::min(peer.wall, b.wall)};
  }
  sqlite3_close(db);
  std::printf("scan: dbf %.3f s cpu (%.3f s wall), sqlite %.3f s cpu (%.3f s wall)\n", ours.cpu, ours.wall, peer.cpu, peer.wall);
  std::printf("ratio dbf_scan %.3f\n", ours.wall / peer.wall);
  std::fflush(stdout);
  if (const char* keep = std::getenv("HARVEL_BENCH_KEEP_SCAN_TABLE")) QFile::rename(dbfPath, QString::fromLocal8Bit(keep));
  QFile::remove(dbfPath);
  QFile::remove(dir + QStringLiteral("/scan.sqlite"));
}

// Appends up to `rows` cards one at a time, each followed by the flush, with
// or without the production index; stops early when the time budget is
// spent. Returns the cards written and the time taken.
std::pair<uint32_t, Times> appendOurs(const QString& path, const FieldList& layout, uint32_t rows, bool withIndex,
                                      double budget) {
  const CardMaker maker(layout);
  if (!Table::create(path, layout).ok()) std::exit(1);
  if (withIndex) {
    // The card table's production index, as the data folder has it: tags
    // "ID" (unique) and "TIP_STAC"; every append below keeps it in step.
    auto t = Table::open(path);
    auto ix = ProductionIndex::create(*t.value(), {{QStringLiteral("ID"), QStringLiteral("ID"), true},
                                                   {QStringLiteral("TIP_STAC"), QStringLiteral("TIP_STAC"), false}});
    if (!ix.ok()) {
      std::fprintf(stderr, "%s\n", qPrintable(ix.status().message()));
      std::exit(1);
    }
  }
  uint32_t done = 0;
  const Times t = timed([&] {
    auto opened = Table::open(path);
    if (!opened.ok() || (withIndex && !ProductionIndex::of(*opened.value()))) {
      std::fprintf(stderr, "%s: did not open with its index\n", qPrintable(path));
      std::exit(1);
    }
    Table& table = *opened.value();
    Record r = table.blankRecord();
    Value v;
    QElapsedTimer clock;
    clock.start();
    for (uint32_t row = 0; row < rows; ++row) {
      fillRecord(maker, row, r, v);
      if (!table.append(r).ok() || !table.flush().ok()) std::exit(1);
      done = row + 1;
      if ((row & 255) == 0 && clock.nsecsElapsed() / 1e9 > budget) break;
    }
  });
  return {done, t};
}

Times appendSqlite(const QString& path, const FieldList& layout, uint32_t rows) {
  const CardMaker maker(layout);
  sqlite3* db = openPeer(path);
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "PRAGMA synchronous=OFF");
  exec(db, sqliteCreate(layout).constData());
  exec(db, "CREATE UNIQUE INDEX stacion_id ON stacion(ID)");
  exec(db, "CREATE INDEX stacion_tip ON stacion(TIP_STAC)");
  return timed([&] {
    sqlite3_stmt* st = nullptr;
    const QByteArray ins = sqliteInsert(layout);
    check(sqlite3_prepare_v2(db, ins.constData(), -1, &st, nullptr), db, "prepare");
    Value v;
    for (uint32_t row = 0; row < rows; ++row) {
      bindCard(st, layout, maker, row, v);
      check(sqlite3_step(st), db, "insert");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Our table syncs its file as it closes (a table written to reaches
    // the disk then); SQLite with synchronous=OFF never does, so its file
    // is synced here, and both sides end with the same on the disk.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fdatasync(fd);
      ::close(fd);
    }
  });
}

// Removes a file and SQLite's companions, so a run starts from nothing.
void removeAll(const QString& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(path + QString::fromLatin1(suffix));
  if (path.endsWith(QStringLiteral(".DBF"))) QFile::remove(path.left(path.size() - 4) + QStringLiteral(".MDX"));
}

void appendBench(const QString& dir, const FieldList& layout) {
  const uint32_t rows = envRows("HARVEL_BENCH_APPEND_ROWS", 100000);
  const double budget = double(envRows("HARVEL_BENCH_APPEND_BUDGET", 120));
  const int runs = int(envRows("HARVEL_BENCH_APPEND_RUNS", 3));
  const QString ourPath = dir + QStringLiteral("/APPEND.DBF"), peerPath = dir + QStringLiteral("/append.sqlite");
  // The whole card: table and production index. When our side runs out of
  // its time budget, both sides are compared over the cards it wrote. Runs
  // alternate; each side keeps its best.
  uint32_t done = rows;
  Times ours{1e300, 1e300}, peer{1e300, 1e300};
  for (int run = 0; run < runs; ++run) {
    removeAll(ourPath);
    const auto [n, a] = appendOurs(ourPath, layout, done, true, budget);
    done = std::min(done, n);
    ours = {std::min(ours.cpu, a.cpu), std::min(ours.wall, a.wall)};
    if (std::getenv("HARVEL_BENCH_DBF_ONLY")) continue;  // for profiling our side alone
    removeAll(peerPath);
    const Times b = appendSqlite(peerPath, layout, done);
    peer = {std::min(peer.cpu, b.cpu), std::min(peer.wall, b.wall)};
  }
  if (std::getenv("HARVEL_BENCH_DBF_ONLY")) {
    std::printf("append: %u cards with the production index, dbf %.3f s cpu, %.3f s wall\n", done, ours.cpu, ours.wall);
    return;
  }
  if (done < rows) std::printf("append: stopped after %u of %u cards (time budget %.0f s)\n", done, rows, budget);
  std::printf("append: %u cards with the production index, best of %d: dbf %.3f s cpu (%.3f s wall), sqlite %.3f s cpu "
              "(%.3f s wall)\n",
              done, runs, ours.cpu, ours.wall, peer.cpu, peer.wall);
  std::printf("ratio dbf_append %.3f\n", ours.wall / peer.wall);
  // The table alone, without the index: this engine's own share. Not a
  // ratio against the peer (unequal work: SQLite keeps its two indexes), so
  // it is printed as a figure of its own, labelled, and no ratio line.
  const auto [doneTable, table] = appendOurs(dir + QStringLiteral("/TABLE.DBF"), layout, rows, false, budget);
  const Times peerTable = appendSqlite(dir + QStringLiteral("/table.sqlite"), layout, doneTable);
  std::printf("append: %u cards, table alone (unequal work, no ratio): dbf without its index %.3f s wall, "
              "sqlite with its two indexes %.3f s wall\n",
              doneTable, table.wall, peerTable.wall);
  std::fflush(stdout);
}

}  // namespace

int main() {
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_dbf-XXXXXX"));
  if (!dir.isValid()) return 1;
  const FieldList layout = cardLayout();
  scanBench(dir.path(), layout);
  appendBench(dir.path(), layout);
  // The peak of the whole program: both sides of both comparisons.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("memory bench_dbf %.0f MB\n", double(ru.ru_maxrss) / 1024.0);
  return 0;
}
