/*
 * Lets the user pick one row of a handbook, whose first field is then written into a data-aware
 * edit. GetDetailField finds the handbook from the edit's "tag" and reads the card's discharge
 * date and the stage's diagnosis. It then takes the one shared window, clears its grid, gets a
 * fresh query, fills it or takes the oncology module's source, shows that source and runs the
 * window modally. On "ОК", GotoSelectedRow has already moved the shown dataset to the topmost
 * selected row, so its first field is the value stored. The window keeps the folder of its first
 * creation.
 */
#include "stage/GetDetailField.h"

#include "database/DataModul.h"
#include "common/HandbookTitles.h"
#include "database/uDM_ONCO.h"
#include "platform/dbf/paths.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/prompt.h"
#include "stage/StacOnco.h"

#include "ui_GetDetailField.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>

// A QPointer turns null when the window is destroyed, for instance with its owner, so the next
// TakeGetDetailField builds a new one.
QPointer<TformGetDetailField> formGetDetailField;

bool GotoSelectedRow(ui::DBGrid* grid) {
  if (grid->selectionMode() != QAbstractItemView::MultiSelection)
    grid->setSelectionMode(QAbstractItemView::MultiSelection);
  // A grid without a selection model counts as having nothing selected.
  QModelIndexList rows = grid->selectionModel() ? grid->selectionModel()->selectedRows() : QModelIndexList();
  if (rows.isEmpty()) {
    ui::ShowMessage(QStringLiteral("Поле не выбрано, щёлкните по нужному полю, нажмите ОК или нажмите отмена"));
    return false;
  }
  // selectedRows lists rows in the order they were picked, so the smallest row number is searched
  // for: with rows 5 and 2 selected, row 2 wins.
  const QModelIndex first =
      *std::min_element(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  // The current row moves without touching the selection; the grid takes
  // its dataset along.
  grid->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
  ds::DataSource* source = grid->gridModel().dataSource();
  // The dataset is moved by the difference: current row 7 and target 2 gives MoveBy(-5). An
  // inactive dataset, or one already on the row, is left alone.
  if (ds::Dataset* d = source ? source->DataSet() : nullptr; d && d->Active() && d->currentRow() != first.row())
    d->MoveBy(first.row() - d->currentRow());
  return true;
}

// Sets up the grid as read-only, with no inserts, whole-row multi-selection and no in-place
// editing. It builds the first query before the buttons are wired.
TformGetDetailField::TformGetDetailField(const QString& folder, QWidget* parent)
    : QDialog(parent), form(std::make_unique<Ui::formGetDetailField>()) {
  form->setupUi(this);
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  tableCatalog = form->tableCatalog;
  tableCatalog->setDataReadOnly(true);
  tableCatalog->AllowInsert = false;
  tableCatalog->setSelectionBehavior(QAbstractItemView::SelectRows);
  tableCatalog->setSelectionMode(QAbstractItemView::MultiSelection);
  tableCatalog->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tableCatalog->horizontalHeader()->setStretchLastSection(true);
  folder_ = folder;
  FreshQuery();
  connect(form->buttonOK, &QPushButton::clicked, this, ui::guarded(this, &TformGetDetailField::buttonOKClick));
  connect(form->buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Members die in reverse order of declaration, so query_ would go before dsGetDetailField. The
// grid and the data source are unhooked from it here first.
TformGetDetailField::~TformGetDetailField() {
  tableCatalog->setDataSource(nullptr);
  dsGetDetailField.SetDataSet(nullptr);
}

// The grid is cleared only when it shows this window's own source, so it never keeps the query
// that is about to be destroyed. An oncology source shown by the grid is left as it is.
ds::Query& TformGetDetailField::FreshQuery() {
  if (shown_ == &dsGetDetailField) ShowSource(nullptr);
  dsGetDetailField.SetDataSet(nullptr);
  // Assigning the new query destroys the previous one, so no columns of the last handbook remain.
  query_ = std::make_unique<ds::Query>(QStringLiteral("queryGetDetailField"));
  query_->SetSQL(QStringList{QStringLiteral("select * from %macro_table"), QStringLiteral("%macro_where %macro_value")});
  query_->DatabaseName = folder_;
  queryGetDetailField = query_.get();
  dsGetDetailField.SetDataSet(queryGetDetailField);
  return *queryGetDetailField;
}

void TformGetDetailField::ShowSource(ds::DataSource* source) {
  shown_ = source;
  // The fund's column names (ID_U_TYPE, NAME_U_T ...) read as Russian titles.
  if (ds::Dataset* d = source ? source->DataSet() : nullptr; d && d->Active()) handbook::SetColumnTitles(*d);
  tableCatalog->setDataSource(source);
  tableCatalog->clearSelection();
  tableCatalog->resizeColumnsToContents();
  // Caps each column at 400 pixels and adds up the visible widths. For example, 400, 350 and 300
  // give 1050, plus the frame, row header and scrollbar.
  int columns = 0;
  for (int c = 0; c < tableCatalog->horizontalHeader()->count(); ++c) {
    if (tableCatalog->columnWidth(c) > 400) tableCatalog->setColumnWidth(c, 400);
    if (!tableCatalog->isColumnHidden(c)) columns += tableCatalog->columnWidth(c);
  }
  // Every column in sight without a sideways scroll: the window widens to
  // the columns, as far as a 1366-pixel screen allows.
  constexpr int kWidestTable = 1300;
  const int frame = 2 * tableCatalog->frameWidth() + (tableCatalog->verticalHeader()->isHidden() ? 0 : tableCatalog->verticalHeader()->sizeHint().width()) +
                    tableCatalog->verticalScrollBar()->sizeHint().width();
  // The minimum width never goes beyond kWidestTable. A 1250-pixel column sum plus a 60-pixel
  // frame asks for 1310 and is held at 1300.
  tableCatalog->setMinimumWidth(qMin(columns + frame, kWidestTable));
}

ds::Dataset* TformGetDetailField::ShownDataSet() const { return shown_ ? shown_->DataSet() : nullptr; }

void TformGetDetailField::buttonOKClick() {
  // With no row selected, GotoSelectedRow shows its message and the window stays open.
  if (GotoSelectedRow(tableCatalog)) accept();
}

// Later calls return the existing window whatever folder and owner they pass.
TformGetDetailField* TakeGetDetailField(const QString& folder, QWidget* owner) {
  if (!formGetDetailField) formGetDetailField = new TformGetDetailField(folder, owner);
  return formGetDetailField;
}

bool GetDetailField(TData& data, ui::DBEdit* e) {
  if (!e) return false;
  const int tag = e->property("tag").toInt();
  // Tag 0, a missing tag or an index past the list gives false without a message.
  if (tag < 1 || tag >= data.RequiredCatalogs.size()) return false;
  // The handbook paths of Init.dbf are relative to the data folder.
  const QString dataFolder = QFileInfo(data.Stacion.FilePath()).absolutePath();
  const QString file = dbf::resolvePath(data.RequiredCatalogs[tag], dataFolder);
  const QDate out = data.Stacion.Active() ? data.Stacion.FieldByName(QStringLiteral("OUT_STAC"))->AsDate() : QDate();
  // An empty string stands for "no discharge date", either because the card is closed or because
  // the date is invalid.
  const QString day = out.isValid() ? out.toString(QStringLiteral("dd.MM.yyyy")) : QString();
  const QString diag = data.MTL.Active() ? data.MTL.FieldByName(QStringLiteral("STAC_DIAG"))->AsString().trimmed()
                                         : QString();
  // value(1) gives an empty path when the list has no such entry. The window's folder is the
  // directory of entry 1, whatever tag is picked.
  const QString folder = QFileInfo(dbf::resolvePath(data.RequiredCatalogs.value(1), dataFolder)).absolutePath();
  TformGetDetailField* w = TakeGetDetailField(folder, e->window());
  // The grid lets go of the last handbook before another one opens.
  w->ShowSource(nullptr);
  ds::Query& query = w->FreshQuery();
  ds::DataSource* source = &w->dsGetDetailField;
  // Tags 2 to 5 filter on CODE_DIAG by the diagnosis. Tags 7, 8, 10 and 11 take the oncology
  // module's source and need a discharge date. Tag 20 opens the handbook without a date, and every
  // other tag opens it on the discharge date.
  switch (tag) {
    case 2:
    case 3:
    case 4:
    case 5:
      OpenDatedQueryEx(file, day, query, {{QStringLiteral("CODE_DIAG"), diag, QString()}});
      break;
    case 7:
    case 8:
    case 10:
    case 11:
      if (!DM_ONCO) return false;
      // These handbooks are chosen for the day of discharge only.
      if (day.isEmpty()) {
        ui::ShowMessage(QStringLiteral(
            "В карте не указана дата выписки: значения справочника выбираются на дату выписки. Укажите дату выписки."));
        return false;
      }
      // For these tags the grid shows DM_ONCO's source, so the fresh query stays unopened.
      source = DM_ONCO->OncoCatalogSource(day, diag, quint8(tag));
      break;
    case 20:
      OpenDatedQuery(file, QString(), query);
      break;
    default:
      OpenDatedQuery(file, day, query);
      break;
  }
  w->ShowSource(source);
  const int result = ui::ExecDialog(*w);
  if (result != QDialog::Accepted) return false;
  ds::Field* f = e->field();
  ds::Dataset* chosen = w->ShownDataSet();
  // The value is the first column of the shown dataset, so a dataset with no fields stores
  // nothing.
  if (!f || !chosen || chosen->FieldCount() == 0) return false;
  ds::Dataset* target = f->DataSet();
  if (f->ReadOnly || target->ReadOnly) {
    ui::ShowMessage(QStringLiteral("Чтобы редактировать записи нажмите \"Изменить\""));
    return false;
  }
  // The edit's dataset is put into editing only when it is not already. Posting it is left to its
  // own editor.
  if (!target->Editing()) target->Edit();
  f->SetAsString(chosen->Fields(0)->AsString());
  return true;
}
