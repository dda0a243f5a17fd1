// The index repair's service over the table layer's production index.
#include "database/uFunc.h"

#if __has_include("platform/dbf/mdxindex.h")
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/table.h"
#define HARVEL_HAVE_MDX 1
#endif

namespace {

#ifdef HARVEL_HAVE_MDX

class MdxIndexService : public IndexService {
 public:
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
    if (!ix) return dbf::Status::NotFound(dbfPath, QStringLiteral("the table has no production index"));
    dbf::Status st = ix->deleteTag(tag);
    if (!st.ok()) return st;
    return (*table)->flush();
  }
};

#else
// A build without the production-index layer cannot repair indexes; the
// opening then stops with this error instead of leaving a table unindexed.
class MdxIndexService : public IndexService {
 public:
  dbf::Status createTags(const QString& dbfPath, const QList<FieldIndex>&) override { return missing(dbfPath); }
  dbf::Result<QStringList> tagNames(const QString& dbfPath) override { return missing(dbfPath); }
  dbf::Status dropTag(const QString& dbfPath, const QString&) override { return missing(dbfPath); }

 private:
  static dbf::Status missing(const QString& path) {
    return dbf::Status::NotSupported(path, QStringLiteral("production indexes are not supported by this build"));
  }
};
#endif

}  // namespace

std::shared_ptr<IndexService> MakeMdxIndexService() { return std::make_shared<MdxIndexService>(); }
