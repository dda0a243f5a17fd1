#include "database/uDM_ONCO.h"

#include "database/uFunc.h"
#include "platform/dbf/paths.h"

#include <QDir>

TDM_ONCO* DM_ONCO = nullptr;

TDM_ONCO::TDM_ONCO(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("DM_ONCO"));
  tblOncology.TableName = QStringLiteral("ONCOLOGY.dbf");
  tblOncoDecline.TableName = QStringLiteral("ONCO_DECLINE.dbf");
  tblOncoDiagnostics.TableName = QStringLiteral("ONCO_DIAGNOSTIC.dbf");
  tblOncoDirections.TableName = QStringLiteral("ONCO_DIRECTION.dbf");
}

TDM_ONCO::~TDM_ONCO() { CloseTables(); }

void TDM_ONCO::CloseTables() {
  // The case table first: its refusals and diagnostics hang on it.
  tblOncology.Close();
  tblOncoDecline.Close();
  tblOncoDiagnostics.Close();
  tblOncoDirections.Close();
}

void TDM_ONCO::initOncoCatalogs(const QString& folder) {
  CatalogFolder = folder;
  const QString dataFolder = QDir::currentPath();
  auto mdxMissing = [&](const char* mdx) {
    bool exists = false;
    dbf::resolvePath(QString::fromLatin1(mdx), dataFolder, &exists);
    return !exists;
  };
  const QString f = dataFolder + u'/';
  if (mdxMissing("ONCO_DECLINE.mdx"))
    RebuildIndexes(QStringLiteral("ONCO_DECLINE.dbf"), QStringLiteral("ONCO_DECLINE.mdx"), f, IndexOption::Unique,
                   QStringLiteral("ID_ONCO"), QStringLiteral("ID_ONCO"));
  if (mdxMissing("ONCO_DIAGNOSTIC.mdx"))
    RebuildIndexes(QStringLiteral("ONCO_DIAGNOSTIC.dbf"), QStringLiteral("ONCO_DIAGNOSTIC.mdx"), f,
                   IndexOption::Unique, QStringLiteral("ID_ONCO"), QStringLiteral("ID_ONCO"));
  if (mdxMissing("ONCO_DIRECTION.mdx"))
    RebuildIndexes(QStringLiteral("ONCO_DIRECTION.dbf"), QStringLiteral("ONCO_DIRECTION.mdx"), f, IndexOption::Unique,
                   QStringLiteral("ID"), QStringLiteral("ID"));
  if (mdxMissing("ONCOLOGY.mdx"))
    RebuildIndexes(QStringLiteral("ONCOLOGY.dbf"), QStringLiteral("ONCOLOGY.mdx"), f,
                   {{QStringLiteral("ID"), QStringLiteral("ID"), IndexOption::None},
                    {QStringLiteral("ID_ONCO"), QStringLiteral("ID_ONCO"), IndexOption::Unique}});
  for (ds::Table* t : {&tblOncology, &tblOncoDecline, &tblOncoDiagnostics, &tblOncoDirections}) {
    t->Close();
    t->DatabaseName = dataFolder;
    t->Open();
  }
}
