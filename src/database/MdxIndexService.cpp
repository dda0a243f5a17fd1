// The index repair's service over the table layer's production index.
#include "database/uFunc.h"

#include "platform/dbf/mdxindex.h"
#include "platform/dbf/table.h"

namespace {


// Each method opens the table at dbfPath afresh for its single operation and hands back any
// failure, whether in opening, indexing or flushing, as the returned status instead of raising.
class MdxIndexService : public IndexService {
 public:
  // Tag names and key expressions are upper-cased before the tags are built; a FieldIndex gives a
  // unique tag only when its Options equal IndexOption::Unique, and any other option gives a
  // non-unique one. The final flush writes the new index out.
  dbf::Status createTags(const QString& dbfPath, const QList<FieldIndex>& indexes) override {
    // The old index is gone or unreadable: open without it.
    dbf::OpenOptions oo;
    oo.exclusive = true;
    oo.skipProductionIndex = true;
    auto table = dbf::Table::open(dbfPath, oo);
    if (!table.ok()) return table.status();
    std::vector<dbf::TagDef> tags;
    for (const FieldIndex& ix : indexes)
      tags.push_back({ix.IndexName.toUpper(), ix.Fields.toUpper(), ix.Options == IndexOption::Unique});
    auto created = dbf::ProductionIndex::create(**table, tags);
    if (!created.ok()) return created.status();
    return (*table)->flush();
  }

  dbf::Result<QStringList> tagNames(const QString& dbfPath) override {
    dbf::OpenOptions oo;
    oo.readOnly = true;
    auto table = dbf::Table::open(dbfPath, oo);
    if (!table.ok()) return table.status();
    QStringList names;
    // A table without a production index yields an empty list, not an error.
    if (const dbf::ProductionIndex* ix = dbf::ProductionIndex::of(**table))
      for (const dbf::TagInfo& t : ix->tags()) names << t.name;
    return names;
  }

  dbf::Status dropTag(const QString& dbfPath, const QString& tag) override {
    dbf::OpenOptions oo;
    oo.exclusive = true;
    auto table = dbf::Table::open(dbfPath, oo);
    if (!table.ok()) return table.status();
    dbf::ProductionIndex* ix = dbf::ProductionIndex::of(**table);
    // Unlike tagNames, a table with no production index is an error here.
    if (!ix) return dbf::Status::NotFound(dbfPath, QStringLiteral("the table has no production index"));
    dbf::Status st = ix->deleteTag(tag);
    if (!st.ok()) return st;
    return (*table)->flush();
  }
};

}  // namespace

std::shared_ptr<IndexService> MakeMdxIndexService() { return std::make_shared<MdxIndexService>(); }
