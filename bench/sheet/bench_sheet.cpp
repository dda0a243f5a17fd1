// Formula cells evaluated per second when a sheet is driven by rule rows,
// as forms No. 30 and No. 14-DS are built: 20 rule rows (a condition and an
// increment over the fields of a census record, with placeholders) meet
// 1,000 records, 20,000 formula cells in all.
//   BM_RuleCells: through the two scratch cells, one record at a time, as the
//     forms do (condition, then the increment where it holds); counts land in
//     the sheet's count cells.
//   BM_SheetOf20000Formulas: the 20,000 bound formulas placed in cells of
//     one sheet and the whole sheet evaluated.
#include <benchmark/benchmark.h>

#include <QHash>
#include <QVector>

#include "platform/sheet/rulecells.h"
#include "platform/sheet/sheet.h"

using namespace sheet;

namespace {

constexpr int kRecords = 1000;

struct Rule {
  QString condition, increment;
  int row, col;
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> r = [] {
    std::vector<Rule> out;
    const char* conditions[] = {"",
                                "[N4]>0",
                                "AND([TIP_STAC]=1,[N11]>0)",
                                "OR([KOIKI]=5,[KOIKI]=7)",
                                "[N3]+[N4]+[N9]-[N10]-[N11]-[N15]>10",
                                "NOT([N15]=0)",
                                "LEFT(\"[PROFIL]\",3)=\"Тер\"",
                                "[DDay]>=28"};
    const char* increments[] = {"",
                                "[N4]",
                                "[N3]+[N4]",
                                "[N11]-[N13]",
                                "ROUND([N1]*[DDay]/30,0)",
                                "[N6]+[N7]+[N8]",
                                "IF([N2]>0,[N2],0)",
                                "MAX([N5],[N12])"};
    for (int i = 0; i < 20; ++i)
      out.push_back({QString::fromUtf8(conditions[i % 8]), QString::fromUtf8(increments[(i * 3) % 8]),
                     10 + i / 4, 3 + i % 4});
    return out;
  }();
  return r;
}

using Record = QHash<QString, FieldValue>;

const std::vector<Record>& records() {
  static const std::vector<Record> recs = [] {
    std::vector<Record> out;
    for (int i = 0; i < kRecords; ++i) {
      Record r;
      for (int n = 1; n <= 15; ++n) {
        const double v = (i * 7 + n * 3) % 17;
        r.insert(QStringLiteral("N%1").arg(n), fieldValueOf(v, QString::number(v)));
      }
      r.insert(QStringLiteral("KOIKI"), fieldValueOf(i % 12, QString::number(i % 12)));
      r.insert(QStringLiteral("TIP_STAC"), fieldValueOf(1 + i % 4, QString::number(1 + i % 4)));
      r.insert(QStringLiteral("DDAY"), fieldValueOf(31, QStringLiteral("31")));
      const QString profile = i % 3 ? QStringLiteral("Терапевтические") : QStringLiteral("Хирургические");
      r.insert(QStringLiteral("PROFIL"), fieldValueOf(profile, profile));
      out.push_back(std::move(r));
    }
    return out;
  }();
  return recs;
}

FieldLookup lookup(const Record& r) {
  return [&r](const QString& name) -> std::optional<FieldValue> {
    auto it = r.constFind(name.toUpper());
    if (it == r.constEnd()) return std::nullopt;
    return *it;
  };
}

void BM_RuleCells(benchmark::State& state) {
  qint64 cells = 0, total = 0;
  for (auto _ : state) {
    Sheet s;
    RuleCells engine(s);
    for (const Record& rec : records()) {
      const FieldLookup fields = lookup(rec);
      for (const Rule& rule : rules()) {
        ++cells;
        if (!engine.condition(rule.condition, QStringLiteral("правило"), fields)) continue;
        ++cells;
        const qint64 inc = engine.increment(rule.increment, QStringLiteral("правило"), fields);
        const QString cur = s.text(rule.row, rule.col).trimmed();
        s.setNumber(rule.row, rule.col, double(inc + (cur.isEmpty() ? 0 : cur.toLongLong())));
      }
    }
    total = qint64(s.value(10, 3).asNumber());
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(cells);
  state.counters["formula_cells_per_build"] = double(cells) / double(state.iterations());
}
BENCHMARK(BM_RuleCells)->Unit(benchmark::kMillisecond);

void BM_SheetOf20000Formulas(benchmark::State& state) {
  // The rule formulas bound to the records, parsed once.
  std::vector<Formula> bound;
  for (const Record& rec : records())
    for (const Rule& rule : rules())
      bound.push_back(Formula::parse(rule.condition.isEmpty() ? QStringLiteral("1=1") : rule.condition)
                          .bind(lookup(rec)));
  qint64 cells = 0;
  for (auto _ : state) {
    Sheet s;
    for (size_t i = 0; i < bound.size(); ++i) s.setFormula(int(i / 20) + 2, int(i % 20) + 1, bound[i]);
    int trues = 0;
    for (int r = 2; r < 2 + kRecords; ++r)
      for (int c = 1; c <= 20; ++c) trues += s.text(r, c) == QLatin1String("TRUE");
    benchmark::DoNotOptimize(trues);
    cells += qint64(bound.size());
  }
  state.SetItemsProcessed(cells);
}
BENCHMARK(BM_SheetOf20000Formulas)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
