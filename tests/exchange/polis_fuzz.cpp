// libFuzzer target: any bytes as an insurer's file of the insured-persons
// base, loaded into an empty base of the program's structure for the first
// insurer's code. The rows go in, or the file is refused with a message
// naming file, row and field; never a crash, and never a date the base
// could not read back. Seeds: tests/exchange/corpus/fuzz_polis_file
// (scripts/fuzz-seeds: the base of the fixture folder, whose rows carry the
// insurers' codes).
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "database/Schema.h"
#include "exchange/PolisRebuild.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static QTemporaryDir dir;
  static const dbf::FieldList baseFields = [] {
    const schema::TableDef* def = schema::findTable(u"polis.dbf");
    if (!def) std::abort();
    return def->fields;
  }();
  const QString insurer = dir.filePath(QStringLiteral("polis0001.dbf"));
  {
    QFile f(insurer);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(bytes), qint64(size));
  }
  auto base = dbf::Table::create(dir.filePath(QStringLiteral("polis.dbf")), baseFields);
  if (!base.ok()) std::abort();
  try {
    LoadInsurerBase(insurer, FirstInsurerOfBase().code, *base.value(), {});
    // What went in reads back.
    dbf::Record rec = base.value()->blankRecord();
    for (uint32_t n = 1; n <= base.value()->recordCount(); ++n) {
      if (!base.value()->read(n, rec).ok()) std::abort();
      for (int i = 0; i < rec.fieldCount(); ++i)
        if (rec.fields()[size_t(i)].type == dbf::FieldType::Date && !rec.isNull(i) && !rec.date(i).isValid())
          std::abort();
    }
  } catch (const ds::EDatabaseError&) {
  }
  return 0;
}
