// Datasets over a card table of 100,000 records: opening in index order,
// a range of one type of stay, a post seen by a second dataset, Locate.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "platform/dataset/table.h"
#include "platform/dbf/mdxindex.h"

namespace {

constexpr int kRows = 100000;

// Builds the table and its production index (tags "ID" and "TIP_STAC") on the first call only,
// then returns the same folder every time; the static directory lives until the program exits.
QString folder() {
  static QTemporaryDir dir;
  static bool made = false;
  if (!made) {
    made = true;
    dbf::FieldList f = {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::numeric("TIP_STAC", 2),
                        dbf::FieldDef::character("FAMILY", 40), dbf::FieldDef::date("DR"),
                        dbf::FieldDef::character("FILLER", 200)};
    auto t = dbf::Table::create(dir.filePath("STACION.DBF"), f);
    for (int i = 1; i <= kRows; ++i) {
      dbf::Record r = t.value()->blankRecord();
      r.setNumber(0, i);
      // Types cycle through 1 to 4 (i=1 gives 2, i=4 gives 1), so each type holds 25,000 of the
      // 100,000 rows.
      r.setNumber(1, 1 + i % 4);
      // FAMILY values repeat every 997 rows.
      r.setText(2, QStringLiteral("Фамилия%1").arg(i % 997));
      r.setDate(3, QDate(1950, 1, 1).addDays(i % 20000));
      (void)t.value()->append(r);
    }
    (void)dbf::ProductionIndex::create(*t.value(), {{"ID", "ID", false}, {"TIP_STAC", "TIP_STAC", false}});
    (void)t.value()->flush();
  }
  return dir.path();
}

std::unique_ptr<ds::Table> open(const char* index) {
  auto t = std::make_unique<ds::Table>("Stacion");
  t->DatabaseName = folder();
  t->TableName = "STACION.DBF";
  t->SetIndexName(index);
  t->Open();
  return t;
}

void BM_OpenInTagOrder(benchmark::State& state) {
  // Builds the table before timing starts, so the first iteration measures only the open.
  folder();
  for (auto _ : state) {
    auto t = open("ID");
    benchmark::DoNotOptimize(t->RecordCount());
  }
}
BENCHMARK(BM_OpenInTagOrder)->Unit(benchmark::kMillisecond);

void BM_RangeOfOneType(benchmark::State& state) {
  auto t = open("TIP_STAC");
  for (auto _ : state) {
    // The range on the "TIP_STAC" tag is set again in every iteration, so each one times the range
    // and its count of type 2's 25,000 rows.
    t->SetRange({2}, {2});
    benchmark::DoNotOptimize(t->RecordCount());
  }
}
BENCHMARK(BM_RangeOfOneType)->Unit(benchmark::kMillisecond);

void BM_PostSeenBySecondDataset(benchmark::State& state) {
  auto a = open("TIP_STAC");
  a->SetRange({1}, {1});
  auto b = open("ID");
  for (auto _ : state) {
    // Each iteration edits and posts through the type 1 range of `a`, then counts through `b`, a
    // separate dataset ordered by "ID".
    a->Edit();
    a->FieldByName("FAMILY")->SetAsString("Иванов");
    a->Post();
    benchmark::DoNotOptimize(b->RecordCount());
  }
}
BENCHMARK(BM_PostSeenBySecondDataset)->Unit(benchmark::kMillisecond);

void BM_LocateLastCard(benchmark::State& state) {
  auto t = open("ID");
  // ID kRows is the last card appended.
  for (auto _ : state) benchmark::DoNotOptimize(t->Locate("ID", kRows));
}
BENCHMARK(BM_LocateLastCard)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
