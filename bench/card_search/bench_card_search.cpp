// The card search dialog's searches over a folder of 200,000 cards, against
// SQLite doing the same searches over the same rows:
//
//   surname   a surname pattern ("ИВ*": the cards of the current type of stay
//             whose upper-cased surname begins with ИВ);
//   nomib     one case-history number;
//   dates     the admission dates of one month;
//
// ours through card::CardSearch as the dialog runs it (its own query, the
// local-SQL engine over STACION.DBF and its production index on ID and
// TIP_STAC), SQLite over a table of every column of the same records with
// indexes on the same two columns, opened without its mutex, statements
// prepared, the same upper-casing of Russian letters registered as a
// function and LIKE made case-sensitive (both sides then compare the same
// upper-cased texts). Best of three runs of each search; the found IDs are
// checked to be the same.
//
//   ratio card_search_vs_sqlite   the three searches ours over SQLite's
//
// The folder is made once by the fixture builder (see big_folder_bench.h);
// HARVEL_BENCH_SEARCH_CARDS changes its size.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "../big_folder_bench.h"
#include "card/CardSearch.h"
#include "database/DataModul.h"
#include "platform/dbf/codepage.h"

namespace {

const char* const kBench = "bench_card_search";

[[noreturn]] void die(const QString& what) { bigbench::die(kBench, what); }

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int envInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}

void exec(sqlite3* db, const QString& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK)
    die(QString::fromUtf8(err ? err : "sqlite error") + QStringLiteral(": ") + sql);
}

void ruUpper(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const QString s = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                                      sqlite3_value_bytes(argv[0]));
  const QByteArray out = dbf::upperRu(s).toUtf8();
  sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

// Every column of STACION.DBF into an SQLite table "stacion" (text, numbers,
// dates as Julian days), with indexes on ID and TIP_STAC.
void loadPeer(sqlite3* db, const QString& folder) {
  auto opened = dbf::Table::open(dbf::resolvePath(QStringLiteral("STACION.DBF"), folder));
  if (!opened.ok()) die(opened.status().message());
  dbf::Table& t = *opened.value();
  const dbf::FieldList& fields = t.fields();
  QStringList columns, marks;
  for (const dbf::FieldDef& f : fields) {
    const char* type = f.type == dbf::FieldType::Character ? "TEXT" : f.type == dbf::FieldType::Memo ? "TEXT" : "NUMERIC";
    columns << QStringLiteral("%1 %2").arg(f.name, QLatin1String(type));
    marks << QStringLiteral("?");
  }
  exec(db, QStringLiteral("CREATE TABLE stacion (%1)").arg(columns.join(u',')));
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, QStringLiteral("INSERT INTO stacion VALUES (%1)").arg(marks.join(u',')).toUtf8().constData(),
                     -1, &ins, nullptr);
  exec(db, QStringLiteral("BEGIN"));
  dbf::Record rec;
  for (uint32_t n = 1; n <= t.recordCount(); ++n) {
    if (const dbf::Status s = t.read(n, rec); !s.ok()) die(s.message());
    if (rec.deleted()) continue;
    for (int i = 0; i < int(fields.size()); ++i) {
      const dbf::FieldDef& f = fields[size_t(i)];
      if (f.type != dbf::FieldType::Character && f.type != dbf::FieldType::Memo && rec.isNull(i)) {
        sqlite3_bind_null(ins, i + 1);
      } else if (f.type == dbf::FieldType::Date) {
        sqlite3_bind_int64(ins, i + 1, rec.date(i).toJulianDay());
      } else if (f.type == dbf::FieldType::Numeric || f.type == dbf::FieldType::Float) {
        sqlite3_bind_double(ins, i + 1, rec.number(i).value_or(0));
      } else {
        const QByteArray text = rec.text(i).toUtf8();
        sqlite3_bind_text(ins, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
      }
    }
    if (sqlite3_step(ins) != SQLITE_DONE) die(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec(db, QStringLiteral("COMMIT"));
  exec(db, QStringLiteral("CREATE UNIQUE INDEX stacion_id ON stacion(ID)"));
  exec(db, QStringLiteral("CREATE INDEX stacion_tip ON stacion(TIP_STAC)"));
  exec(db, QStringLiteral("ANALYZE"));
}

struct Search {
  const char* name;
  card::CardSearchCriteria criteria;
};

// The same search in SQLite: the IDs found, in table order.
std::vector<double> peerSearch(sqlite3* db, int tip, const card::CardSearchCriteria& c) {
  QString sql = QStringLiteral("SELECT ID FROM stacion WHERE TIP_STAC = ?");
  std::vector<std::pair<int, QVariant>> binds;  // 0 text, 1 integer
  binds.push_back({1, tip});
  if (!c.family.isEmpty()) {
    sql += QStringLiteral(" AND ru_upper(FAMILY) LIKE ?");
    binds.push_back({0, card::WildcardToLike(c.family)});
  }
  if (!c.nomib.isEmpty()) {
    sql += QStringLiteral(" AND NOMIB = ?");
    binds.push_back({1, c.nomib.toLongLong()});
  }
  if (!c.inFrom.isEmpty()) {
    sql += QStringLiteral(" AND IN_STAC >= ?");
    binds.push_back({1, QDate::fromString(c.inFrom, QStringLiteral("dd.MM.yyyy")).toJulianDay()});
  }
  if (!c.inTo.isEmpty()) {
    sql += QStringLiteral(" AND IN_STAC <= ?");
    binds.push_back({1, QDate::fromString(c.inTo, QStringLiteral("dd.MM.yyyy")).toJulianDay()});
  }
  sql += QStringLiteral(" ORDER BY rowid");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
    die(QString::fromUtf8(sqlite3_errmsg(db)));
  for (size_t i = 0; i < binds.size(); ++i) {
    if (binds[i].first == 1) {
      sqlite3_bind_int64(st, int(i) + 1, binds[i].second.toLongLong());
    } else {
      const QByteArray t = binds[i].second.toString().toUtf8();
      sqlite3_bind_text(st, int(i) + 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    }
  }
  std::vector<double> ids;
  while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_double(st, 0));
  sqlite3_finalize(st);
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int cards = envInt("HARVEL_BENCH_SEARCH_CARDS", 200000);
  const QString folder = bigbench::madeFolder(kBench, cards);

  TData data;
  OpenDataFolder(data, folder);

  // The searches, from the cards themselves: the type of stay and the
  // surname of the first card, the case-history number of a card of that
  // type from half-way on,
  // and the month of the last card's admission.
  auto stacion = dbf::Table::open(dbf::resolvePath(QStringLiteral("STACION.DBF"), folder));
  if (!stacion.ok()) die(stacion.status().message());
  dbf::Table& st = *stacion.value();
  const dbf::FieldList& fl = st.fields();
  const int tipCol = dbf::findField(fl, u"TIP_STAC"), famCol = dbf::findField(fl, u"FAMILY"),
            nomibCol = dbf::findField(fl, u"NOMIB"), inCol = dbf::findField(fl, u"IN_STAC");
  dbf::Record rec;
  if (const dbf::Status s = st.read(1, rec); !s.ok()) die(s.message());
  const int tip = int(rec.number(tipCol).value_or(1));
  const QString prefix = rec.text(famCol).left(2) + u'*';
  QString nomib;
  for (uint32_t n = st.recordCount() / 2; n <= st.recordCount() && nomib.isEmpty(); ++n) {
    if (const dbf::Status s = st.read(n, rec); !s.ok()) die(s.message());
    if (!rec.deleted() && rec.number(tipCol) == tip && rec.number(nomibCol))
      nomib = QString::number(qint64(*rec.number(nomibCol)));
  }
  if (nomib.isEmpty()) die(QStringLiteral("no card of type %1 with a case-history number").arg(tip));
  if (const dbf::Status s = st.read(st.recordCount(), rec); !s.ok()) die(s.message());
  const QDate month(rec.date(inCol).year(), rec.date(inCol).month(), 1);
  stacion.value().reset();

  const std::vector<Search> searches = {
      {"surname", {.family = prefix}},
      {"nomib", {.nomib = nomib}},
      {"dates",
       {.inFrom = month.toString(QStringLiteral("dd.MM.yyyy")),
        .inTo = month.addMonths(1).addDays(-1).toString(QStringLiteral("dd.MM.yyyy"))}},
  };

  QTemporaryDir tmp;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(tmp.filePath(QStringLiteral("peer.db")).toUtf8().constData(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    die(QStringLiteral("cannot open the SQLite peer"));
  exec(db, QStringLiteral("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; "
                          "PRAGMA case_sensitive_like=ON"));
  sqlite3_create_function(db, "ru_upper", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, ruUpper, nullptr, nullptr);
  loadPeer(db, folder);

  card::CardSearch search(data);
  double oursTotal = 0, theirsTotal = 0;
  for (const Search& s : searches) {
    double ours = 1e300, theirs = 1e300;
    std::vector<double> ourIds, theirIds;
    for (int run = 0; run < 3; ++run) {
      double t0 = now();
      search.Run(tip, s.criteria);
      ours = std::min(ours, now() - t0);
      ourIds.clear();
      for (; !search.AtEnd(); search.Next()) ourIds.push_back(search.CurrentId());
      t0 = now();
      theirIds = peerSearch(db, tip, s.criteria);
      theirs = std::min(theirs, now() - t0);
    }
    if (ourIds != theirIds)
      std::printf("card_search %s: the IDs found differ (ours %zu, sqlite %zu)\n", s.name, ourIds.size(),
                  theirIds.size());
    std::printf("card_search %s over %d cards: %zu found, ours %.4f s, sqlite %.4f s\n", s.name, cards,
                ourIds.size(), ours, theirs);
    oursTotal += ours;
    theirsTotal += theirs;
  }
  sqlite3_close(db);
  std::printf("ratio card_search_vs_sqlite %.3f\n", oursTotal / theirsTotal);
  std::fflush(stdout);
  return 0;
}
