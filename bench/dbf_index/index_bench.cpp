// The indexes against SQLite on the same rows, side by side in one run:
//   mdx_seek   opening the 1,000,000-card table with its production index
//              (the .mdx is read at open), then 100,000 random exact seeks
//              through the unique tag "ID", each reading its record with
//              Table::read as the program does, against SQLite preparing the
//              lookup and running it 100,000 times, returning the row;
//   mdx_seek_dataset  the same seeks through a dataset (ds::Table ordered by
//              the tag, opened inside the timer, FindKey), printed beside it;
//   ntx_build  building "polis.ntx" (Seria+Number) and "polis_fio.ntx"
//              (Family+Name+Father) for 2,000,000 insured persons from the
//              table, against SQLite's CREATE INDEX on the same two keys;
//   ntx_seek   opening polis.ntx, then 100,000 random exact seeks through it,
//              each reading its record with Table::read, against SQLite
//              lookups returning the row.
// SQLite is opened without its mutex (one thread), with its page cache large
// enough for the whole table; each seek run opens its connection inside the
// timer, as ours opens the table and reads its index there, so neither side
// starts with the pages of the run before in its own memory. Runs alternate between the two sides; each
// keeps its best of three. Each prints its times and a line
// "ratio NAME VALUE" (ours over SQLite's).
// Setting HARVEL_BENCH_SCALE to a fraction (0.1) shrinks the tables.
#include <sqlite3.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/dataset/table.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/ntxindex.h"
#include "platform/dbf/table.h"

using namespace dbf;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void die(const QString& what) {
  std::fprintf(stderr, "bench_dbf_index: %s\n", qPrintable(what));
  std::exit(1);
}

void check(const Status& s) {
  if (!s.ok()) die(s.message());
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
    die(QString::fromUtf8(err ? err : "sqlite error"));
}

sqlite3* openDb(const QString& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    die(QStringLiteral("cannot open ") + path);
  exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;");
  return db;
}

std::unique_ptr<Table> openExclusive(const QString& path) {
  OpenOptions o;
  o.exclusive = true;
  auto t = Table::open(path, o);
  if (!t.ok()) die(t.status().message());
  return std::move(t.value());
}

constexpr int kRuns = 3;

// Runs ours and theirs alternately kRuns times; the best time of each.
template <class A, class B>
std::pair<double, double> bestAlternating(A&& ours, B&& theirs) {
  double a = 1e300, b = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    double t0 = now();
    ours();
    a = std::min(a, now() - t0);
    t0 = now();
    theirs();
    b = std::min(b, now() - t0);
  }
  return {a, b};
}

const QStringList kFamilies = {QStringLiteral("ИВАНОВ"),   QStringLiteral("ПЕТРОВ"),
                               QStringLiteral("СИДОРОВ"),  QStringLiteral("КУЗНЕЦОВ"),
                               QStringLiteral("СМИРНОВ"),  QStringLiteral("ПОПОВ"),
                               QStringLiteral("ВАСИЛЬЕВ"), QStringLiteral("ЁЛКИН"),
                               QStringLiteral("ЩУКИН"),    QStringLiteral("АБРАМОВ")};
const QStringList kNames = {QStringLiteral("ИВАН"),  QStringLiteral("ПЁТР"),   QStringLiteral("АННА"),
                            QStringLiteral("ОЛЬГА"), QStringLiteral("СЕРГЕЙ"), QStringLiteral("МАРИЯ")};
const QStringList kFathers = {QStringLiteral("ИВАНОВИЧ"), QStringLiteral("ПЕТРОВНА"),
                              QStringLiteral("СЕРГЕЕВИЧ"), QStringLiteral("АНДРЕЕВНА"), QStringLiteral("")};

// --- mdx_seek ---------------------------------------------------------------

void benchMdxSeek(const QString& dir, uint32_t rows) {
  const QString path = dir + QStringLiteral("/STACION.DBF");
  {
    auto t = Table::create(path, {FieldDef::numeric("ID", 10), FieldDef::numeric("TIP_STAC", 1),
                                  FieldDef::character("FAMILY", 40), FieldDef::character("NAME", 40),
                                  FieldDef::character("FATHER", 40), FieldDef::date("DR")});
    if (!t.ok()) die(t.status().message());
  }
  auto t = openExclusive(path);
  sqlite3* db = openDb(dir + QStringLiteral("/stacion.sqlite"));
  exec(db,
       "CREATE TABLE stacion(id INTEGER, tip_stac INTEGER, family TEXT, name TEXT, father TEXT, dr TEXT)");
  exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO stacion VALUES(?,?,?,?,?,?)", -1, &ins, nullptr);
  // Card numbers 1..rows in shuffled order, so the index is not the table order.
  std::vector<uint32_t> ids(rows);
  for (uint32_t i = 0; i < rows; ++i) ids[i] = i + 1;
  std::mt19937 rng(42);
  std::shuffle(ids.begin(), ids.end(), rng);
  Record r = t->blankRecord();
  for (uint32_t i = 0; i < rows; ++i) {
    const QString fam = kFamilies[int(rng() % 10)], name = kNames[int(rng() % 6)],
                  father = kFathers[int(rng() % 5)];
    const QDate dr = QDate(1930, 1, 1).addDays(qint64(rng() % 30000));
    r.setNumber(0, ids[i]);
    r.setNumber(1, 1 + rng() % 4);
    r.setText(2, fam);
    r.setText(3, name);
    r.setText(4, father);
    r.setDate(5, dr);
    if (!t->append(r).ok()) die(QStringLiteral("append failed"));
    sqlite3_bind_int64(ins, 1, ids[i]);
    sqlite3_bind_int(ins, 2, int(1 + i % 4));
    const QByteArray f = fam.toUtf8(), n = name.toUtf8(), fa = father.toUtf8(),
                     d = dr.toString(Qt::ISODate).toUtf8();
    sqlite3_bind_text(ins, 3, f.constData(), int(f.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, n.constData(), int(n.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 5, fa.constData(), int(fa.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 6, d.constData(), int(d.size()), SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec(db, "COMMIT");
  exec(db, "CREATE INDEX stacion_id ON stacion(id)");
  check(t->flush());
  auto ix = ProductionIndex::create(*t, {{QStringLiteral("ID"), QStringLiteral("ID"), true},
                                         {QStringLiteral("TIP_STAC"), QStringLiteral("TIP_STAC"), false}});
  if (!ix.ok()) die(ix.status().message());
  t.reset();

  const int seeks = 100000;
  std::vector<uint32_t> probe(seeks);
  for (auto& p : probe) p = 1 + rng() % rows;

  sqlite3_close(db);  // its page cache goes: each run opens the file as a program starting does
  const QString sqlitePath = dir + QStringLiteral("/stacion.sqlite");
  sqlite3_stmt* sel = nullptr;
  long long theirSum = 0, ourSum = 0, dsSum = 0;
  auto sqliteRun = [&] {
    db = openDb(sqlitePath);
    sqlite3_prepare_v2(db, "SELECT * FROM stacion WHERE id=?", -1, &sel, nullptr);
    long long sum = 0;
    for (uint32_t id : probe) {
      sqlite3_bind_int64(sel, 1, id);
      if (sqlite3_step(sel) != SQLITE_ROW) die(QStringLiteral("sqlite lost a row"));
      sum += sqlite3_column_int64(sel, 0) + sqlite3_column_bytes(sel, 2);
      sqlite3_reset(sel);
    }
    sqlite3_finalize(sel);
    sqlite3_close(db);
    theirSum = sum;
  };
  // Ours: the table opened as the program opens it (shared, its .mdx read
  // from disk), then the seek and one read of the record through Table::read.
  auto seekRun = [&] {
    auto opened = Table::open(path);
    if (!opened.ok()) die(opened.status().message());
    Table& table = *opened.value();
    ProductionIndex* pix = ProductionIndex::of(table);
    if (!pix) die(QStringLiteral("no production index"));
    IndexCursor c = pix->cursor(pix->tagIndex(u"ID"));
    Record rec;
    QByteArray key(8, '\0');
    long long sum = 0;
    for (uint32_t id : probe) {
      encodeNumberKey(id, reinterpret_cast<uint8_t*>(key.data()));
      if (!c.seekExact(key)) die(QStringLiteral("index lost a key"));
      check(table.read(c.recno(), rec));
      sum += *rec.integer(0) + rec.text(2).toUtf8().size();
    }
    ourSum = sum;
  };
  // The dataset: ordered by the tag, FindKey, the field values read.
  auto datasetRun = [&] {
    ds::Table d(QStringLiteral("Stacion"));
    d.DatabaseName = dir;
    d.TableName = QStringLiteral("STACION.DBF");
    d.SetIndexName(QStringLiteral("ID"));
    d.Open();
    ds::Field* id = d.FieldByName(QStringLiteral("ID"));
    ds::Field* family = d.FieldByName(QStringLiteral("FAMILY"));
    long long sum = 0;
    for (uint32_t k : probe) {
      if (!d.FindKey({k})) die(QStringLiteral("dataset lost a key"));
      sum += id->AsInteger() + family->AsString().toUtf8().size();
    }
    dsSum = sum;
  };
  const auto [ours, theirs] = bestAlternating(seekRun, sqliteRun);
  double viaDataset = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const double t0 = now();
    datasetRun();
    viaDataset = std::min(viaDataset, now() - t0);
  }
  if (ourSum != theirSum || dsSum != theirSum)
    std::printf("mdx_seek: checksums differ (%lld, %lld, %lld)\n", ourSum, theirSum, dsSum);
  std::printf("mdx_seek: open and %d seeks in %u records: ours %.3f s, sqlite %.3f s\n", seeks, rows, ours,
              theirs);
  std::printf("ratio mdx_seek %.3f\n", ours / theirs);
  std::printf("mdx_seek through the dataset (open in tag order, FindKey): %.3f s\n", viaDataset);
  std::printf("ratio mdx_seek_dataset %.3f\n", viaDataset / theirs);
  std::fflush(stdout);
}

// --- polis: ntx_build and ntx_seek ------------------------------------------

FieldList polisFields() {
  return {FieldDef::character("SERIA", 9),
          FieldDef::character("NUMBER", 16),
          FieldDef::character("NUMBERA", 10),
          FieldDef::character("FAMILY", 30),
          FieldDef::character("NAME", 15),
          FieldDef::character("FATHER", 20),
          FieldDef::character("SEX", 1),
          FieldDef::character("BIRTHDAY", 10),
          FieldDef::character("SOCIUM", 2),
          FieldDef::character("POSTIND", 6),
          FieldDef::character("REPUBLIC", 20),
          FieldDef::character("REGION", 30),
          FieldDef::character("DISTRICT", 20),
          FieldDef::character("CITY", 30),
          FieldDef::character("STREET", 30),
          FieldDef::character("HOUSE", 4),
          FieldDef::character("COURP", 2),
          FieldDef::character("FLAT", 4),
          FieldDef::character("NUMCONTR", 7),
          FieldDef::character("PLACE", 3),
          FieldDef::character("SECTION", 2),
          FieldDef::character("COMPANY", 2),
          FieldDef::character("DISPANZER", 18),
          FieldDef::character("GOR", 1),
          FieldDef::date("DATEUP"),
          FieldDef::character("SHCOMPANY", 4),
          FieldDef::character("GIVE", 1),
          FieldDef::numeric("TYPE_POLIS", 1),
          FieldDef::character("MCOD", 6),
          FieldDef::date("DATE_PRIK")};
}

void benchPolis(const QString& dir, uint32_t rows) {
  const QString path = dir + QStringLiteral("/polis.dbf");
  {
    auto t = Table::create(path, polisFields());
    if (!t.ok()) die(t.status().message());
  }
  auto t = openExclusive(path);
  const QString sqlitePath = dir + QStringLiteral("/polis.sqlite");
  sqlite3* db = openDb(sqlitePath);
  QString cols, marks;
  for (const FieldDef& f : polisFields()) {
    cols += (cols.isEmpty() ? QString() : QStringLiteral(",")) + f.name + QStringLiteral(" TEXT");
    marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(",?");
  }
  exec(db, QStringLiteral("CREATE TABLE polis(%1)").arg(cols).toUtf8().constData());
  exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, QStringLiteral("INSERT INTO polis VALUES(%1)").arg(marks).toUtf8().constData(), -1,
                     &ins, nullptr);
  std::mt19937 rng(7);
  const QStringList series = {QString(), QStringLiteral("ЕА"), QStringLiteral("ЕБ"), QStringLiteral("XX-12"),
                              QStringLiteral("ВС")};
  std::vector<std::pair<QString, QString>> keys;
  keys.reserve(rows);
  Record r = t->blankRecord();
  const int nf = int(polisFields().size());
  for (uint32_t i = 0; i < rows; ++i) {
    const QString seria = series[int(rng() % 5)];
    const QString number = QString::number(7700000000000000ULL + uint64_t(rng()) * 7 + i);
    r = t->blankRecord();
    r.setText(0, seria);
    r.setText(1, number);
    r.setText(3, kFamilies[int(rng() % 10)] + QString::number(rng() % 1000));
    r.setText(4, kNames[int(rng() % 6)]);
    r.setText(5, kFathers[int(rng() % 5)]);
    r.setText(6, QStringLiteral("М"));
    r.setText(7, QStringLiteral("01.01.1970"));
    r.setText(13, QStringLiteral("г. Энск"));
    r.setText(14, QStringLiteral("ул. Ленина"));
    r.setText(15, QString::number(rng() % 200));
    r.setText(25, QStringLiteral("1001"));
    if (!t->append(r).ok()) die(QStringLiteral("append failed"));
    for (int f = 0; f < nf; ++f) {
      const QByteArray v = r.text(f).toUtf8();
      sqlite3_bind_text(ins, f + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    sqlite3_step(ins);
    sqlite3_reset(ins);
    if (i % 20 == 0) keys.emplace_back(seria, number);
  }
  sqlite3_finalize(ins);
  exec(db, "COMMIT");
  check(t->flush());
  t.reset();
  auto opened = Table::open(path);
  if (!opened.ok()) die(opened.status().message());
  Table& table = *opened.value();

  // ntx_build: both indexes from the table, against CREATE INDEX on both keys.
  auto buildOurs = [&] {
    auto polis =
        ClipperIndex::build(table, dir + QStringLiteral("/polis.ntx"), QStringLiteral("Seria+Number"));
    if (!polis.ok()) die(polis.status().message());
    auto fio = ClipperIndex::build(table, dir + QStringLiteral("/polis_fio.ntx"),
                                   QStringLiteral("Family+Name+Father"));
    if (!fio.ok()) die(fio.status().message());
  };
  auto buildTheirs = [&] {
    exec(db, "DROP INDEX IF EXISTS polis_sn; DROP INDEX IF EXISTS polis_fio;");
    exec(db, "CREATE INDEX polis_sn ON polis(SERIA, NUMBER)");
    exec(db, "CREATE INDEX polis_fio ON polis(FAMILY, NAME, FATHER)");
  };
  const auto [ours, theirs] = bestAlternating(buildOurs, buildTheirs);
  auto polis = ClipperIndex::open(table, dir + QStringLiteral("/polis.ntx"));
  if (!polis.ok()) die(polis.status().message());
  std::printf("ntx_build: two indexes of %u rows: ours %.3f s, sqlite %.3f s\n", rows, ours, theirs);
  std::printf("ratio ntx_build %.3f\n", ours / theirs);
  std::fflush(stdout);

  // ntx_seek.
  const int seeks = 100000;
  std::vector<size_t> probe(seeks);
  for (auto& p : probe) p = rng() % keys.size();
  std::vector<QByteArray> ourKeys, sqlSeria, sqlNumber;
  for (const auto& [s, n] : keys) {
    ourKeys.push_back(polis.value()->makeKey({s, n}));
    sqlSeria.push_back(s.toUtf8());
    sqlNumber.push_back(n.toUtf8());
  }
  sqlite3_close(db);  // as for mdx_seek: each run opens the file anew, its pages read through its own cache
  sqlite3_stmt* sel = nullptr;
  long long a = 0, b = 0;
  auto sqliteRun = [&] {
    db = openDb(sqlitePath);
    sqlite3_prepare_v2(db, "SELECT * FROM polis WHERE SERIA=? AND NUMBER=?", -1, &sel, nullptr);
    long long sum = 0;
    for (size_t k : probe) {
      sqlite3_bind_text(sel, 1, sqlSeria[k].constData(), int(sqlSeria[k].size()), SQLITE_STATIC);
      sqlite3_bind_text(sel, 2, sqlNumber[k].constData(), int(sqlNumber[k].size()), SQLITE_STATIC);
      if (sqlite3_step(sel) != SQLITE_ROW) die(QStringLiteral("sqlite lost a row"));
      sum += sqlite3_column_bytes(sel, 3);
      sqlite3_reset(sel);
    }
    sqlite3_finalize(sel);
    sqlite3_close(db);
    b = sum;
  };
  // Ours: polis.ntx opened as the new-card lookup opens it, then the seeks,
  // each record read through Table::read.
  auto oursRun = [&] {
    auto ix = ClipperIndex::open(table, dir + QStringLiteral("/polis.ntx"));
    if (!ix.ok()) die(ix.status().message());
    Record rec;
    long long sum = 0;
    IndexCursor c = ix.value()->cursor();
    for (size_t k : probe) {
      if (!c.seekExact(ourKeys[k])) die(QStringLiteral("index lost a key"));
      check(table.read(c.recno(), rec));
      sum += rec.text(3).toUtf8().size();
    }
    a = sum;
  };
  const auto [ourSeek, theirSeek] = bestAlternating(oursRun, sqliteRun);
  if (a != b) std::printf("ntx_seek: checksums differ (%lld, %lld)\n", a, b);
  std::printf("ntx_seek: %d seeks in %u rows: ours %.3f s, sqlite %.3f s\n", seeks, rows, ourSeek, theirSeek);
  std::printf("ratio ntx_seek %.3f\n", ourSeek / theirSeek);
  std::fflush(stdout);
}

}  // namespace

int main() {
  double scale = 1.0;
  if (const char* s = std::getenv("HARVEL_BENCH_SCALE")) scale = std::max(0.001, std::atof(s));
  QTemporaryDir dir;
  if (!dir.isValid()) die(QStringLiteral("no scratch folder"));
  benchMdxSeek(dir.path(), uint32_t(1000000 * scale));
  benchPolis(dir.path(), uint32_t(2000000 * scale));
  return 0;
}
