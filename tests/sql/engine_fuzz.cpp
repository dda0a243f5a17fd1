// libFuzzer target: any text run as a query over a data folder of the
// fixture builder must give rows or an error, never a crash. Only selects
// run, so the folder stays as it was made; other statements are translated
// and prepared. The seeds are the system's own statements.
#include "platform/dbf/table.h"
#include "platform/sql/connection.h"
#include "tools/fixture/FixtureBuilder.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

struct Folder {
  QTemporaryDir dir;
  std::unique_ptr<sql::Connection> conn;

  Folder() {
    fixture::BuildOptions o;
    o.content.persons = 20;
    o.content.cards = 12;
    const dbf::Status st = fixture::buildDataFolder(dir.path(), o);
    if (!st.ok()) {
      std::fprintf(stderr, "fuzz_sql_engine: %s\n", qPrintable(st.message()));
      std::abort();
    }
    conn = std::make_unique<sql::Connection>(dir.path());
    auto rows = std::make_shared<sql::MemoryRowSet>(
        dbf::FieldList{dbf::FieldDef::numeric("N", 5), dbf::FieldDef::character("T", 5)});
    rows->addRow({1, "x"});
    conn->registerRowSet("mem", rows);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  auto st = folder.conn->prepare(text);
  if (!st.ok() || !st.value()->isQuery()) return 0;
  for (const QString& p : st.value()->parameterNames()) (void)st.value()->bind(p, QStringLiteral("01.02.2003"));
  for (int rows = 0; rows < 1000; ++rows) {
    auto r = st.value()->next();
    if (!r.ok() || !r.value()) break;
    (void)st.value()->row();
    (void)st.value()->recordNumber();
  }
  return 0;
}
