// libFuzzer target: any text run as a query over a small folder must give
// rows or an error, never a crash. Only selects run, so the folder stays as
// it was made.
#include "platform/dbf/table.h"
#include "platform/sql/connection.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

struct Folder {
  QTemporaryDir dir;
  std::unique_ptr<sql::Connection> conn;

  Folder() {
    auto t = dbf::Table::create(dir.path() + "/stacion.dbf",
                                {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::character("FAMILY", 20), dbf::FieldDef::date("DR"),
                                 dbf::FieldDef::numeric("SUM", 10, 2), dbf::FieldDef::logical("OK")});
    if (t.ok()) {
      const char* names[] = {"ИВАНОВ", "петров", "Ёлкин", "", "abc"};
      for (int i = 0; i < 5; ++i) {
        dbf::Record r = t.value()->blankRecord();
        r.setNumber(0, i);
        r.setText(1, QString::fromUtf8(names[i]));
        if (i % 2) r.setDate(2, QDate(2000 + i, i + 1, i + 1));
        r.setNumber(3, i * 1.25);
        r.setLogical(4, i % 3 == 0);
        (void)t.value()->append(r);
      }
      (void)t.value()->flush();
      t.value().reset();
    }
    conn = std::make_unique<sql::Connection>(dir.path());
    auto rows = std::make_shared<sql::MemoryRowSet>(dbf::FieldList{dbf::FieldDef::numeric("N", 5), dbf::FieldDef::character("T", 5)});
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
