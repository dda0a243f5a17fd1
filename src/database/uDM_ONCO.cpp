/*
 * Sets up the oncology data module: the four cached tables of the data folder, their master-detail
 * links and lookup fields, and the SQL of the handbook queries. initOncoCatalogs must run before
 * the tables are used, because it points the handbook queries at their folder, repairs the table
 * indexes, links the case table to the stage source and opens the tables. Edits stay in the caches
 * until ApplyOncoUpdates writes them as one ordered batch or CancelOncoUpdates drops them.
 * DeleteOncoCase writes only the rows of one case. OncoCatalogSource opens one of four dated
 * handbooks for a date and a diagnosis.
 */
#include "database/uDM_ONCO.h"

#include <QDate>
#include <QDir>

#include "database/DataModul.h"
#include "database/DataModulUpgrade.h"
#include "database/uFunc.h"
#include "platform/dbf/paths.h"
#include "platform/widgets/prompt.h"

TDM_ONCO* DM_ONCO = nullptr;

TDM_ONCO::TDM_ONCO(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("DM_ONCO"));
  // Both boxes are std::function members, so the window layer can replace them. DeleteOncoCase
  // asks through Ask, and the case-row check reports through ShowMessage, never through the prompt
  // service directly.
  ShowMessage = [](const QString& text) { ui::ShowMessage(text); };
  Ask = [](const ui::PromptRequest& r) { return ui::Ask(r); };
  setupQueries();
  setupTables();
}

TDM_ONCO::~TDM_ONCO() {
  // The handlers belong to this module: none may run while it goes.
  for (ds::CachedTable* t : {&tblOncology, &tblOncoDecline, &tblOncoDiagnostics, &tblOncoDirections})
    t->BeforePost = nullptr;
  // A destructor must not throw, so an error raised while closing the tables is swallowed here.
  try {
    CloseTables();
  } catch (...) {
  }
}

std::vector<ds::Query*> TDM_ONCO::CatalogQueries() {
  return {&queryDeclines,      &queryGistSigns,   &queryGistTests,  &queryMarkers,      &queryMarkerRes,
          &queryMarkToDiag,    &queryStageToTNM,  &querySignToDiag, &queryTumor,        &queryNodus,
          &queryMetastasis,    &queryStages,      &queryUslugTypes, &querySurgeryTypes, &queryTherapyLines,
          &queryTherapyCycles, &queryOncoCalalog, &queryCause,      &queryConsilium};
}

// --- Stored texts ------------------------------------------------------------------

namespace {

// Lists the handbook rows valid on :out_stac, joined to their sign-to-diagnosis link, which must
// be valid on that date too. A row whose dateend is null or earlier than its datebeg counts as
// open-ended. The diagnosis matches by prefix: diag "C34.1" is like "C34"||'%', so a link with
// CODE_DIAG "C34" selects it.
QStringList histologyQuery(const QString& handbook) {
  return {QStringLiteral("select G.* from '%1' G").arg(handbook),
          QStringLiteral("join 'SPR_ONCO_SIGN_TO_DIAG.DBF' SD on SD.ID_G_S=G.ID_G_S"),
          QStringLiteral("where SD.DATEBEG IS NOT NULL and G.DATEBEG IS NOT NULL and"),
          QStringLiteral(
              "((:out_stac) >= G.datebeg and (((:out_stac) <= G.dateend) or (G.datebeg > G.dateend) or "
              "(G.dateend is null))) and"),
          QStringLiteral(
              "((:out_stac) >= SD.datebeg and (((:out_stac) <= SD.dateend) or (SD.datebeg > SD.dateend) "
              "or (SD.dateend is null))) and"),
          QStringLiteral("(:diag like SD.CODE_DIAG||'%')")};
}

// Works like histologyQuery, but the link goes through SPR_ONCO_MARK_TO_DIAG on ID_MARK, and both
// dates and the diagnosis prefix are checked on that link.
QStringList markerQuery(const QString& handbook) {
  return {QStringLiteral("select M.* from '%1' M").arg(handbook),
          QStringLiteral("join 'SPR_ONCO_MARK_TO_DIAG.DBF' MD on MD.ID_MARK=M.ID_MARK"),
          QStringLiteral("where (M.DATEBEG IS NOT NULL) and (MD.DATEBEG IS NOT NULL) and"),
          QStringLiteral(
              "((:out_stac) >= M.datebeg and (((:out_stac) <= M.dateend) or (M.datebeg > M.dateend) or "
              "(M.dateend is null))) and"),
          QStringLiteral(
              "((:out_stac) >= MD.datebeg and (((:out_stac) <= MD.dateend) or (MD.datebeg > MD.dateend) "
              "or (MD.dateend is null))) and"),
          QStringLiteral("(:diag like MD.CODE_DIAG||'%')")};
}

// The file name is quoted, so local SQL reads it from the folder the query's DatabaseName names.
QString selectAll(const char* file) {
  return QStringLiteral("select * from '%1'").arg(QString::fromLatin1(file));
}

// Null, invalid, or text that is empty after trimming counts as no value, so "  " is blank. A
// numeric 0 is not blank: callers test for zero themselves.
bool blank(const QVariant& v) { return v.isNull() || !v.isValid() || v.toString().trimmed().isEmpty(); }

}  // namespace

QStringList TDM_ONCO::GistSignsSQL() { return histologyQuery(QStringLiteral("SPR_ONCO_GIST_SIGNS.DBF")); }
QStringList TDM_ONCO::GistTestsSQL() { return histologyQuery(QStringLiteral("SPR_ONCO_GIST_TEST.DBF")); }
QStringList TDM_ONCO::MarkersSQL() { return markerQuery(QStringLiteral("SPR_ONCO_MARKERS.DBF")); }
QStringList TDM_ONCO::MarkerResSQL() { return markerQuery(QStringLiteral("SPR_ONCO_MARKER_RESULTS.DBF")); }

void TDM_ONCO::setupQueries() {
  queryDeclines.SetSQL(selectAll("SPR_ONCO_DECLINES.DBF"));
  queryGistSigns.SetSQL(GistSignsSQL());
  queryGistTests.SetSQL(GistTestsSQL());
  queryMarkers.SetSQL(MarkersSQL());
  queryMarkerRes.SetSQL(MarkerResSQL());
  queryMarkToDiag.SetSQL(selectAll("SPR_ONCO_MARK_TO_DIAG.DBF"));
  queryStageToTNM.SetSQL(selectAll("SPR_ONCO_STAGE_TO_TNM.DBF"));
  querySignToDiag.SetSQL(selectAll("SPR_ONCO_SIGN_TO_DIAG.DBF"));
  queryTumor.SetSQL(selectAll("SPR_ONCO_TUMOR.DBF"));
  queryNodus.SetSQL(selectAll("SPR_ONCO_NODUS.DBF"));
  queryMetastasis.SetSQL(selectAll("SPR_ONCO_METAS.DBF"));
  queryStages.SetSQL(selectAll("SPR_ONCO_STAGES.DBF"));
  queryUslugTypes.SetSQL(selectAll("SPR_ONCO_USLUG_TYPES.DBF"));
  querySurgeryTypes.SetSQL(selectAll("SPR_ONCO_SURGERY_TYPES.DBF"));
  queryTherapyLines.SetSQL(selectAll("SPR_ONCO_THERAPY_LINES.DBF"));
  queryTherapyCycles.SetSQL(selectAll("SPR_ONCO_THERAPY_CYCLES.DBF"));
  // This text holds the marks %TABLE_NAME, %INTERVAL and %CUSTOM instead of a file name. This
  // module never opens the query.
  queryOncoCalalog.SetSQL(QStringList{QStringLiteral("SELECT * FROM %TABLE_NAME"),
                                      QStringLiteral("WHERE (DATEBEG is not NULL) %INTERVAL %CUSTOM")});
  queryCause.SetSQL(selectAll("SPR_ONCO_CAUSE.DBF"));
  queryConsilium.SetSQL(selectAll("SPR_ONCO_CONSILIUM.DBF"));
  // Until initOncoCatalogs says otherwise, the folder the handbooks come in.
  for (ds::Query* q : CatalogQueries()) q->DatabaseName = QStringLiteral("sprav_oms\\sprav_onco");
}

void TDM_ONCO::setupTables() {
  tblOncology.TableName = QStringLiteral("ONCOLOGY.dbf");
  tblOncoDecline.TableName = QStringLiteral("ONCO_DECLINE.dbf");
  tblOncoDiagnostics.TableName = QStringLiteral("ONCO_DIAGNOSTIC.dbf");
  tblOncoDirections.TableName = QStringLiteral("ONCO_DIRECTION.dbf");

  // Only the index is set here. The master link to the stage source is added in initOncoCatalogs,
  // once that source is known.
  tblOncology.SetIndexName(QStringLiteral("ID"));
  tblOncology.BeforePost = [this](ds::Dataset& d) { tblOncologyBeforePost(d); };

  // Refusals and diagnostics hang on the case, directions on its card.
  tblOncoDecline.SetIndexName(QStringLiteral("ID_ONCO"));
  // All three detail tables follow dsOncology for now. initOncoCatalogs moves the directions onto
  // the stage source when there is one.
  tblOncoDecline.SetMasterSource(&dsOncology);
  tblOncoDecline.SetMasterFields(QStringLiteral("ID_ONCO"));
  tblOncoDiagnostics.SetIndexName(QStringLiteral("ID_ONCO"));
  tblOncoDiagnostics.SetMasterSource(&dsOncology);
  tblOncoDiagnostics.SetMasterFields(QStringLiteral("ID_ONCO"));
  tblOncoDirections.SetIndexName(QStringLiteral("ID"));
  tblOncoDirections.SetMasterSource(&dsOncology);
  tblOncoDirections.SetMasterFields(QStringLiteral("ID"));

  // Adds a 250-character lookup field whose key has the same name on both sides. For example,
  // NAME_DEC of a refusal is the NAME_DEC of the queryDeclines row with the same ID_DEC.
  auto lookup = [](ds::Dataset& t, const char* name, ds::Dataset* from, const char* key, const char* result) {
    ds::Field* f = t.AddField(QString::fromLatin1(name), ds::FieldType::String, 250, ds::FieldKind::Lookup);
    f->LookupDataSet = from;
    f->KeyFields = QString::fromLatin1(key);
    f->LookupKeyFields = QString::fromLatin1(key);
    f->LookupResultField = QString::fromLatin1(result);
  };
  lookup(tblOncoDecline, "NAME_DEC", &queryDeclines, "ID_DEC", "NAME_DEC");
  lookup(tblOncoDiagnostics, "G_SIGN", &queryGistSigns, "ID_G_S", "NAME_G_S");
  lookup(tblOncoDiagnostics, "G_TEST", &queryGistTests, "ID_G_T", "NAME_G_T");
  lookup(tblOncoDiagnostics, "MARK", &queryMarkers, "ID_MARK", "CODE_MARK");
  lookup(tblOncoDiagnostics, "M_RES", &queryMarkerRes, "ID_M_R", "CODE_M_R");
}

// --- Opening --------------------------------------------------------------------------

void TDM_ONCO::initOncoCatalogs(const QString& folder, const QString& dataFolder) {
  // Each query is closed before its folder changes, so no open query keeps rows read from the
  // previous folder.
  CatalogFolder = folder;
  for (ds::Query* q : CatalogQueries()) {
    q->Close();
    q->DatabaseName = folder;
  }

  // The tags come from the tables' structures, so a repaired index is the
  // index the table was made with (a case has several refusals, diagnostics
  // and directions: their tags are not unique).
  CloseTables();
  // The tables are closed first, so their index files can be rebuilt without an open table holding
  // them.
  for (const char* file : {"ONCO_DECLINE.dbf", "ONCO_DIAGNOSTIC.dbf", "ONCO_DIRECTION.dbf", "ONCOLOGY.dbf"})
    TDataUpgrade::RepairIndex(dataFolder, TDataUpgrade::RepairOf(QString::fromLatin1(file)));

  // A StageSource set by the caller wins. Data's MTLSource is taken only when none was set and
  // Data exists. With neither, the case table has no master, and the directions keep following
  // dsOncology.
  if (!StageSource && Data) StageSource = &Data->MTLSource;
  if (StageSource) {
    tblOncology.SetMasterSource(StageSource);
    tblOncology.SetMasterFields(QStringLiteral("ID"));
    // A stage suspected of cancer has directions but no case row to hang
    // them on: they follow the card itself.
    tblOncoDirections.SetMasterSource(StageSource);
  }
  // Each table opens in the data folder, the case table first, so its details find their master
  // already open.
  for (ds::CachedTable* t : {&tblOncology, &tblOncoDecline, &tblOncoDiagnostics, &tblOncoDirections}) {
    t->DatabaseName = dataFolder;
    t->Open();
  }
}

// The tables lose their cached changes here, so callers apply or accept that loss before
// re-indexing.
void TDM_ONCO::CloseTables() {
  // The case table first: its refusals and diagnostics hang on it.
  tblOncology.Close();
  tblOncoDecline.Close();
  tblOncoDiagnostics.Close();
  tblOncoDirections.Close();
}

// The details open first and the case table last.
void TDM_ONCO::OpenTables() {
  tblOncoDecline.Open();
  tblOncoDiagnostics.Open();
  tblOncoDirections.Open();
  tblOncology.Open();
}

// --- Cached updates ----------------------------------------------------------------

void TDM_ONCO::ApplyOncoUpdates() {
  // Cases go last and their deletions first, so that no case stands in the
  // file without its details even if the program stops half-way.
  ds::CachedUpdateBatch batch;
  // Every part of the batch goes into apply() before any write. AppliedCount grows only when apply
  // returns without throwing, so a failed write leaves the count unchanged.
  batch.add(tblOncology, ds::CachedUpdateBatch::Part::Deletions);
  batch.add(tblOncoDecline);
  batch.add(tblOncoDiagnostics);
  batch.add(tblOncoDirections);
  batch.add(tblOncology, ds::CachedUpdateBatch::Part::InsertsAndChanges);
  batch.apply();
  ++AppliedCount;
}

void TDM_ONCO::CancelOncoUpdates() {
  for (ds::CachedTable* t : {&tblOncology, &tblOncoDecline, &tblOncoDiagnostics, &tblOncoDirections})
    t->CancelUpdates();
}

bool TDM_ONCO::DeleteOncoCase() {
  ui::PromptRequest question;
  question.caption = QStringLiteral("Подтверждение");
  question.text = QStringLiteral("Вы действительно хотите удалить данные по онкологии?");
  question.icon = ui::Icon::Question;
  question.buttons = ui::YesNo;
  // Any answer other than Yes returns false with nothing deleted or written.
  if (Ask(question) != ui::Yes) return false;

  // Only the rows of this case are written: other oncology edits in the
  // caches stay pending until the stage is saved or cancelled.
  std::vector<ds::RowId> caseRows, declineRows, diagnosticRows;
  // With no open or non-empty case table nothing is deleted, yet the empty batch is still applied
  // and true is returned.
  if (tblOncology.Active() && !tblOncology.IsEmpty()) {
    tblOncology.CheckBrowseMode();
    const QVariant id = tblOncology.FieldByName(QStringLiteral("ID_ONCO"))->Value();
    // Walks each detail table from its first row. On a match it records the row, then deletes it
    // without calling Next, so the row the cursor stands on after the delete is tested too. IDs
    // are compared as numbers: a stored 12.0 matches an id of "12". A blank value on either side
    // never matches.
    auto purge = [&](ds::CachedTable& t, std::vector<ds::RowId>& rows) {
      if (!t.Active()) return;
      t.CheckBrowseMode();
      t.First();
      while (!t.IsEmpty() && !t.Eof()) {
        const QVariant v = t.FieldByName(QStringLiteral("ID_ONCO"))->Value();
        if (!blank(v) && !blank(id) && v.toDouble() == id.toDouble()) {
          rows.push_back(t.GetBookmark().row);
          t.Delete();
        } else {
          t.Next();
        }
      }
    };
    // The details first: they follow the case row that is still current.
    purge(tblOncoDecline, declineRows);
    purge(tblOncoDiagnostics, diagnosticRows);
    // The row is recorded before Delete, because the batch below writes only the recorded rows.
    // Other cached edits stay pending.
    caseRows.push_back(tblOncology.GetBookmark().row);
    tblOncology.Delete();
  }
  ds::CachedUpdateBatch batch;
  batch.add(tblOncology, ds::CachedUpdateBatch::Part::Deletions, caseRows);
  batch.add(tblOncoDecline, ds::CachedUpdateBatch::Part::Deletions, declineRows);
  batch.add(tblOncoDiagnostics, ds::CachedUpdateBatch::Part::Deletions, diagnosticRows);
  batch.apply();
  return true;
}

void TDM_ONCO::DropStageOnco(const QVariant& id, const QVariant& nom) {
  // Works in the folder the case table was opened from by initOncoCatalogs.
  DeleteStageOnco(tblOncology.DatabaseName, id, nom);
}

QString TDM_ONCO::BadCaseMessage() {
  return QStringLiteral(
      "Попытка записать некорректное значение в таблицу онкологических случаев, запись отменена");
}

void TDM_ONCO::tblOncologyBeforePost(ds::Dataset& d) {
  const QVariant id = d.FieldByName(QStringLiteral("ID_ONCO"))->Value();
  const QVariant stage = d.FieldByName(QStringLiteral("NOM_MTL"))->Value();
  // A row passes only with a non-blank case number and a non-zero stage number. ID_ONCO 3 with
  // NOM_MTL 0 is refused, and so is any row with a blank NOM_MTL.
  if (!blank(id) && !blank(stage) && stage.toDouble() != 0) return;
  ShowMessage(BadCaseMessage());
  // The message is shown first. Cancel then undoes the edit, and Abort stops the post so nothing
  // is written.
  d.Cancel();
  ds::Abort();
}

// --- Dated handbooks ----------------------------------------------------------------

ds::DataSource* TDM_ONCO::OncoCatalogSource(const QString& dateText, const QString& diag, quint8 kind) {
  ds::Query* q = nullptr;
  ds::DataSource* source = nullptr;
  // Only kinds 7, 8, 10 and 11 have a dated query. Any other kind returns before a query is
  // touched.
  switch (kind) {
    case 7:
      q = &queryGistSigns, source = &dsGistSigns;
      break;
    case 8:
      q = &queryGistTests, source = &dsGistTests;
      break;
    case 10:
      q = &queryMarkers, source = &dsMarkers;
      break;
    case 11:
      q = &queryMarkerRes, source = &dsMarkerRes;
      break;
    default:
      return nullptr;
  }
  const QString text = dateText.trimmed();
  // Tries the two-digit day and month form first, then the form without leading zeros. Any other
  // text raises EConvertError before the query is closed.
  QDate day = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
  if (!day.isValid()) day = QDate::fromString(text, QStringLiteral("d.M.yyyy"));
  if (!day.isValid()) throw ds::EConvertError(QStringLiteral("'%1' is not a valid date").arg(dateText));
  // The query is closed before the parameters are set, so Open reads with the new date and
  // diagnosis even when the query was already open.
  q->Close();
  q->ParamByName(QStringLiteral("out_stac"))->SetAsDate(day);
  q->ParamByName(QStringLiteral("diag"))->SetAsString(diag);
  q->Open();
  return source;
}
