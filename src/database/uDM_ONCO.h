// TDM_ONCO: the oncology data module (global instance DM_ONCO).
//
// It holds the oncology data of a treatment stage and the oncology
// handbooks.
//
// The four oncology tables of the data folder work in cached updates
// (platform/dataset/cachedtable.h): the treatment-stage editor edits them through dsOncology,
// dsDecline, dsDiagnostics and dsDirections, and nothing reaches the files
// until ApplyOncoUpdates, or is thrown away by CancelOncoUpdates.
//   tblOncology        "ONCOLOGY.dbf", tag "ID", follows the current stage's
//                      card (the stage source on ID); one case per stage
//                      (ID_ONCO, numbered by TData::NextOncoId), the stage
//                      editor filters it to "NOM_MTL=" + the stage's number
//   tblOncoDecline     "ONCO_DECLINE.dbf", tag "ID_ONCO", refusals of the case
//   tblOncoDiagnostics "ONCO_DIAGNOSTIC.dbf", tag "ID_ONCO", diagnostics of the case
//   tblOncoDirections  "ONCO_DIRECTION.dbf", tag "ID", directions of the card;
//                      they follow the stage's card (not its case row), so
//                      a stage only suspected of cancer shows them too
// The refusals and diagnostics carry looked-up names (NAME_DEC; G_SIGN,
// G_TEST, MARK, M_RES) from the handbook queries, shown while those are open.
//
// Writing a case: a case row never reaches the file without its details.
// ApplyOncoUpdates writes, as one batch, the deletions of cases first, then
// the refusals, diagnostics and directions, then the new and changed cases;
// a value that does not fit its field stops it before anything is written,
// and a write that fails part-way undoes what the batch wrote. The error is
// raised to the caller, and every change stays in the cache to be applied
// again or dropped.
//
// Handbooks ("SPR_ONCO_*.DBF" in the oncology handbook folder): one query
// each, pointed at the folder by initOncoCatalogs and opened by their users.
// Four are dated (parameters out_stac, a date, and diag, a diagnosis code):
// they list the rows valid on the date whose diagnosis link is valid too and
// whose CODE_DIAG begins the diagnosis; OncoCatalogSource opens them.
//
// Messages (the refusal of a bad case row, the question before a case is
// deleted) go through the prompt service; the window layer may replace them.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "platform/dataset/cachedtable.h"
#include "platform/dataset/datasource.h"
#include "platform/dataset/query.h"

namespace ui {
struct PromptRequest;
}

class TDM_ONCO : public QObject {
  Q_OBJECT

 public:
  explicit TDM_ONCO(QObject* parent = nullptr);
  ~TDM_ONCO() override;

  // --- The four tables of the data folder, in cached updates ----------------
  ds::CachedTable tblOncology{QStringLiteral("tblOncology")};
  ds::CachedTable tblOncoDecline{QStringLiteral("tblOncoDecline")};
  ds::CachedTable tblOncoDiagnostics{QStringLiteral("tblOncoDiagnostics")};
  ds::CachedTable tblOncoDirections{QStringLiteral("tblOncoDirections")};
  ds::DataSource dsOncology{&tblOncology}, dsDecline{&tblOncoDecline}, dsDiagnostics{&tblOncoDiagnostics},
      dsDirections{&tblOncoDirections};

  // --- Handbook queries (folder set by initOncoCatalogs) --------------------
  ds::Query queryDeclines{QStringLiteral("queryDeclines")};
  ds::Query queryGistSigns{QStringLiteral("queryGistSigns")};
  ds::Query queryGistTests{QStringLiteral("queryGistTests")};
  ds::Query queryMarkers{QStringLiteral("queryMarkers")};
  ds::Query queryMarkerRes{QStringLiteral("queryMarkerRes")};
  ds::Query queryMarkToDiag{QStringLiteral("queryMarkToDiag")};
  ds::Query queryStageToTNM{QStringLiteral("queryStageToTNM")};
  ds::Query querySignToDiag{QStringLiteral("querySignToDiag")};
  ds::Query queryTumor{QStringLiteral("queryTumor")};
  ds::Query queryNodus{QStringLiteral("queryNodus")};
  ds::Query queryMetastasis{QStringLiteral("queryMetastasis")};
  ds::Query queryStages{QStringLiteral("queryStages")};
  ds::Query queryUslugTypes{QStringLiteral("queryUslugTypes")};
  ds::Query querySurgeryTypes{QStringLiteral("querySurgeryTypes")};
  ds::Query queryTherapyLines{QStringLiteral("queryTherapyLines")};
  ds::Query queryTherapyCycles{QStringLiteral("queryTherapyCycles")};
  // The handbooks window puts its own dated query text here.
  ds::Query queryOncoCalalog{QStringLiteral("queryOncoCalalog")};
  ds::Query queryCause{QStringLiteral("queryCause")};
  ds::Query queryConsilium{QStringLiteral("queryConsilium")};
  ds::DataSource dsDeclineCatalog{&queryDeclines}, dsGistSigns{&queryGistSigns}, dsGistTests{&queryGistTests},
      dsMarkers{&queryMarkers}, dsMarkerRes{&queryMarkerRes}, dsMarkToDiag{&queryMarkToDiag},
      dsStageToTNM{&queryStageToTNM}, dsSignToDiag{&querySignToDiag}, dsTumor{&queryTumor},
      dsNodus{&queryNodus}, dsMetastasis{&queryMetastasis}, dsStages{&queryStages},
      dsUslugTypes{&queryUslugTypes}, dsSurgeryTypes{&querySurgeryTypes}, dsTherapylines{&queryTherapyLines},
      dsTherapyCycles{&queryTherapyCycles}, dsOncoCatalog{&queryOncoCalalog}, dsCause{&queryCause},
      dsConsilium{&queryConsilium};

  // Every handbook query, in the order above.
  std::vector<ds::Query*> CatalogQueries();

  // The oncology handbook folder, with its trailing separator.
  QString CatalogFolder;

  // The treatment stage the case table follows (on ID). Set before
  // initOncoCatalogs; when none is set, the stage source of the central
  // data module is taken when there is one.
  ds::DataSource* StageSource = nullptr;

  // Points the handbook queries at folder; in the data folder rebuilds the
  // index of each oncology table whose .mdx is missing or refused, with the
  // tags the table is made with, then opens the four tables (ONCOLOGY first).
  // Raises ds::EDatabaseError when a table cannot be repaired or opened.
  void initOncoCatalogs(const QString& folder, const QString& dataFolder);

  // Writes the cached changes of the four tables (see the header comment).
  void ApplyOncoUpdates();
  // How many times ApplyOncoUpdates has written (callers learn whether the
  // cache was written while a window was open).
  quint64 AppliedCount = 0;
  // Cancels pending edits and drops the cached changes of the four tables;
  // they show the rows as stored again.
  void CancelOncoUpdates();
  // Asks "Вы действительно хотите удалить данные по онкологии?"; on Yes
  // deletes the case the case table shows with its refusals and diagnostics
  // and writes these three tables at once (the directions stay). False when
  // the answer was not Yes; true otherwise, also when there was no case.
  bool DeleteOncoCase();
  // Deletes from the files the oncology rows of a card's stage: its cases
  // with their refusals and diagnostics, and its directions (a stage that
  // is not kept takes what was written for it along). The caches are not
  // touched; the tables show the files again.
  void DropStageOnco(const QVariant& id, const QVariant& nom);
  // The data source of the dated handbook of a kind (7 histology signs,
  // 8 histology tests, 10 markers, 11 marker results), opened for the date
  // ("dd.mm.yyyy") and the diagnosis; nullptr for any other kind, which
  // opens nothing. A date text that is no date raises ds::EConvertError.
  ds::DataSource* OncoCatalogSource(const QString& dateText, const QString& diag, quint8 kind);

  // Closes the four tables in the order ONCOLOGY, ONCO_DECLINE,
  // ONCO_DIAGNOSTIC, ONCO_DIRECTION (cached changes are dropped).
  void CloseTables();
  // Opens the four tables again, ONCOLOGY last (after a re-indexing).
  void OpenTables();

  // A case row is written only with a case number and a stage number
  // other than 0; otherwise the message below, the edit is cancelled and the
  // post aborted.
  void tblOncologyBeforePost(ds::Dataset& d);
  static QString BadCaseMessage();

  // The message and question boxes (default: the prompt service).
  std::function<void(const QString&)> ShowMessage;
  std::function<int(const ui::PromptRequest&)> Ask;

  // The stored texts of the dated queries (line by line).
  static QStringList GistSignsSQL();
  static QStringList GistTestsSQL();
  static QStringList MarkersSQL();
  static QStringList MarkerResSQL();

 private:
  void setupTables();
  void setupQueries();
};

extern TDM_ONCO* DM_ONCO;
