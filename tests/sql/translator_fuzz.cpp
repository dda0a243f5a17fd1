// libFuzzer target: the tokenizer, macro expansion and translator must never
// crash or hang on any text, and must never return both nothing and no error.
#include "platform/sql/translator.h"

#include <cstddef>
#include <cstdint>

namespace {

// Catalog that accepts or refuses names by a fixed rule so the translator meets both outcomes. A
// name whose length leaves 3 when divided by 7 is not found (for example "abc", or "stacion" plus
// three letters). Any other name maps by its hash to one of t_0 to t_4. fields gives a null list
// for t_1, so known tables without fields are reached as well.
class AnyCatalog : public sql::Catalog {
 public:
  dbf::Result<QString> resolveTable(const QString& name, bool) override {
    if (name.size() % 7 == 3) return dbf::Status::NotFound(name, "no such table");
    return QStringLiteral("t_") + QString::number(qHash(name) % 5);
  }
  const dbf::FieldList* fields(const QString& sqliteName) override {
    static const dbf::FieldList f = {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::character("NAME", 10),
                                     dbf::FieldDef::date("DR")};
    // Names ending in '1' get no field list; all others share one list of a numeric, a character
    // and a date column.
    return sqliteName.endsWith('1') ? nullptr : &f;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  // The two macros let inputs that use %m or %T go through expansion before translation.
  const QString expanded = sql::expandMacros(text, {{"m", "x = 1"}, {"T", "\"a.dbf\""}});
  AnyCatalog catalog;
  sql::TranslateOptions opts;
  opts.qualify["id"] = "a";
  auto r = sql::translate(expanded, catalog, opts);
  // Success with empty SQL is allowed only for the four DDL kinds, whose plan lives outside the
  // sql text.
  if (r.ok() && r.value().sql.isEmpty() && r.value().kind != sql::StatementKind::CreateTable &&
      r.value().kind != sql::StatementKind::AlterTable && r.value().kind != sql::StatementKind::CreateIndex &&
      r.value().kind != sql::StatementKind::DropIndex)
    __builtin_trap();
  return 0;
}
