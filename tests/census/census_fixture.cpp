/*
 * Builds a temporary data folder whose ToDay.dbf holds the given census rows, optionally opens it,
 * and reads that table back as keyed count vectors. The Folder constructor writes the table,
 * readToDay parses it from disk, and profileDays filters the parsed rows by department, type and
 * bed count.
 */
#include "census_fixture.h"

#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"

namespace census_test {

namespace {
const schema::TableDef& todayDef() { return *schema::findTable(u"ToDay.dbf"); }
}  // namespace

Folder::Folder(const std::vector<Row>& rows, bool openData) {
  fixture::BuildOptions options;
  options.withCards = false;
  if (!fixture::buildDataFolder(dir_.path(), options).ok()) throw std::runtime_error("fixture folder not built");
  fixture::TableRows t;
  t.columns = QStringList{"T_DAY", "OTDELENIE", "TIP_STAC", "KOIKI"};
  for (int i = 1; i <= 16; ++i) t.columns << QStringLiteral("N%1").arg(i);
  for (const Row& r : rows) {
    QVariantList v{r.day, r.otdel, r.tip, r.koiki};
    // Pads each row to sixteen N columns with zeros and drops any counts past sixteen.
    for (int i = 0; i < 16; ++i) v << (i < int(r.n.size()) ? r.n[size_t(i)] : 0);
    t.add(v);
  }
  const dbf::Status s = fixture::writeTable(fixture::tablePath(dir_.path(), todayDef()), todayDef(), &t);
  if (!s.ok()) throw std::runtime_error(s.message().toStdString());
  if (!openData) return;
  data_ = std::make_unique<TData>();
  opening_ = OpenDataFolder(*data_, dir_.path());
}

Folder::~Folder() {
  // Released before data_ because it was opened against *data_.
  opening_.reset();
  data_.reset();
}

std::vector<std::pair<Key, std::vector<qint64>>> readToDay(const QString& folder) {
  std::vector<std::pair<Key, std::vector<qint64>>> out;
  dbf::OpenOptions readOnly;
  readOnly.readOnly = true;
  auto t = dbf::Table::open(dbf::resolvePath(QStringLiteral("ToDay.dbf"), folder), readOnly);
  if (!t.ok()) throw std::runtime_error(t.status().message().toStdString());
  const auto& fields = t.value()->fields();
  auto col = [&](const QString& name) {
    // Column names match case-insensitively, and a missing column yields -1.
    for (int i = 0; i < int(fields.size()); ++i)
      if (fields[size_t(i)].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
  };
  dbf::Record rec;
  for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
    // Records that fail to read or are marked deleted are skipped silently.
    if (!t.value()->read(n, rec).ok() || rec.deleted()) continue;
    const QString d = rec.text(col(QStringLiteral("T_DAY"))).trimmed();
    Key k{QDate::fromString(d, QStringLiteral("yyyyMMdd")), rec.text(col(QStringLiteral("OTDELENIE"))).trimmed().toDouble(),
          rec.text(col(QStringLiteral("TIP_STAC"))).trimmed().toInt(), rec.text(col(QStringLiteral("KOIKI"))).trimmed().toInt()};
    std::vector<qint64> counts;
    // Only N1 to N15 are read back, although sixteen are written, and each numeric text is rounded
    // to an integer.
    for (int i = 1; i <= 15; ++i) counts.push_back(qRound64(rec.text(col(QStringLiteral("N%1").arg(i))).trimmed().toDouble()));
    out.emplace_back(k, counts);
  }
  return out;
}

// Zero-based, so n[2] is N3. With N3=10, N4=2, N9=1, N10=3, N11=0 and N15=1 the result is
// 10+2+1-3-0-1=9.
qint64 endOfDay(const std::vector<qint64>& n) { return n[2] + n[3] + n[8] - n[9] - n[10] - n[14]; }

std::map<QDate, std::vector<qint64>> Folder::profileDays(int otdel, int tip, int koiki) const {
  std::map<QDate, std::vector<qint64>> out;
  for (const auto& [k, n] : readToDay(path()))
    if (std::get<1>(k) == otdel && std::get<2>(k) == tip && std::get<3>(k) == koiki) out[std::get<0>(k)] = n;
  return out;
}

}  // namespace census_test
