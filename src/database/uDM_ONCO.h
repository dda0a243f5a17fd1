// TDM_ONCO: the oncology data module (global instance DM_ONCO).
//
// It holds the four oncology tables of the data folder ("ONCOLOGY.dbf",
// "ONCO_DECLINE.dbf", "ONCO_DIAGNOSTIC.dbf", "ONCO_DIRECTION.dbf") and knows
// the folder of the oncology handbooks ("SPR_ONCO_*.DBF").
//
// So far the module carries what the start of the program needs:
// initOncoCatalogs() remembers the handbook folder, repairs a lost index of
// each of the four tables and opens them. The cached editing of an oncology
// case and the dated handbook queries come with the treatment-stage editor.
#pragma once

#include "platform/dataset/table.h"

#include <QObject>
#include <QString>

class TDM_ONCO : public QObject {
  Q_OBJECT

 public:
  explicit TDM_ONCO(QObject* parent = nullptr);
  ~TDM_ONCO() override;

  ds::Table tblOncology{QStringLiteral("tblOncology")};
  ds::Table tblOncoDecline{QStringLiteral("tblOncoDecline")};
  ds::Table tblOncoDiagnostics{QStringLiteral("tblOncoDiagnostics")};
  ds::Table tblOncoDirections{QStringLiteral("tblOncoDirections")};

  // The oncology handbook folder, with its trailing separator.
  QString CatalogFolder;

  // Points the handbooks at folder; in the current folder (the data folder)
  // rebuilds the index of each oncology table whose .mdx is missing, then
  // opens the four tables. Raises ds::EDatabaseError when a table cannot be
  // repaired or opened.
  void initOncoCatalogs(const QString& folder);

  // Closes the four tables.
  void CloseTables();
};

extern TDM_ONCO* DM_ONCO;
