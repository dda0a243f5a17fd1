/*
 * Edits the extra criteria of the current MTL record, stored as ';'-separated tokens in its
 * CRITERIES field. ParseCriteria turns the text into the lungs and rehabilitation radio choices,
 * the Barthel box and a list of therapy scheme codes, and CriteriaText turns them back. On each
 * showing, LoadCriteria fills the controls from the field. Button3Click writes them back and
 * leaves MTL in edit mode without posting it. Button1 opens Panel1, which searches
 * THERAPY_CODES.DBF through PrepareTherapyQuery; btnApplyFilterClick adds the codes selected in
 * the grid and closes the panel. OpenTherapies sets the date filter from Stacion's OUT_STAC and
 * runs the first search.
 */
#include "stage/ExtraCriteriaMTL.h"

#include "database/DataModul.h"
#include "platform/dbf/paths.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/prompt.h"

#include "ui_ExtraCriteriaMTL.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <set>

TFormExtraCriteriaMTL* FormExtraCriteriaMTL = nullptr;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// "it1"/"it2" set lungs to 1 or 2, and "rb2" to "rb6" set reabil to the digit minus one ("rb4"
// gives 3). "bartel" sets the flag, and any other token is a scheme, kept in order and duplicates
// included. Empty pieces such as those in ";;" are skipped, and a later it or rb token overrides
// an earlier one.
ExtraCriteria ParseCriteria(const QString& text) {
  ExtraCriteria c;
  if (text.trimmed().isEmpty()) return c;
  for (const QString& raw : text.split(u';')) {
    const QString t = raw.trimmed();
    if (t.isEmpty()) continue;
    if (t == QLatin1String("it1") || t == QLatin1String("it2")) {
      c.lungs = t.at(2).unicode() - '0';
    } else if (t.size() == 3 && t.startsWith(QLatin1String("rb")) && t.at(2) >= u'2' && t.at(2) <= u'6') {
      c.reabil = t.at(2).unicode() - '0' - 1;
    } else if (t == QLatin1String("bartel")) {
      c.bartel = true;
    } else {
      c.schemes << t;
    }
  }
  return c;
}

// Inverse of ParseCriteria; index 0 writes no token. Example: lungs 2, reabil 3, bartel and one
// scheme X give "it2;rb4;bartel;X".
QString CriteriaText(const ExtraCriteria& c) {
  QStringList tokens;
  if (c.lungs > 0) tokens << QStringLiteral("it%1").arg(c.lungs);
  if (c.reabil > 0) tokens << QStringLiteral("rb%1").arg(c.reabil + 1);
  if (c.bartel) tokens << QStringLiteral("bartel");
  tokens << c.schemes;
  return tokens.join(u';');
}

void PrepareTherapyQuery(ds::Query& q, const QString& spravOmsFolder, const TherapySearch& search) {
  // Closed first so the folder and SQL can be replaced.
  q.Close();
  q.DatabaseName = spravOmsFolder;
  QStringList sql = {QStringLiteral("select * from THERAPY_CODES.DBF"), QStringLiteral("WHERE DATEBEG is not null")};
  // Keeps schemes in force on the day: begun on or before it, ending on or after it, without an
  // end, or with an end before the start, which counts as open-ended.
  if (search.day.isValid())
    sql << QStringLiteral(" and (DATEBEG <= :day) and ((DATEEND >= :day2) or (DATEEND is null) or (DATEBEG > DATEEND))");
  QStringList fragments;
  // Empty fragments are dropped before numbering, so drugs {"a", "", "b"} bind term1 and term2.
  // Each remaining fragment must occur in NAME, case-insensitively.
  for (const QString& d : search.drugs)
    if (!d.isEmpty()) fragments << d;
  for (int i = 0; i < fragments.size(); ++i)
    sql << QStringLiteral(" AND upper(NAME) LIKE upper(:term%1)").arg(i + 1);
  if (!search.code.isEmpty()) sql << QStringLiteral(" AND upper(CODE) LIKE upper(:code)");
  sql << QStringLiteral("order by CODE");
  q.SetSQL(sql);
  if (search.day.isValid()) {
    q.ParamByName("day")->SetValue(search.day);
    q.ParamByName("day2")->SetValue(search.day);
  }
  for (int i = 0; i < fragments.size(); ++i)
    q.ParamByName(QStringLiteral("term%1").arg(i + 1))->SetValue(u'%' + fragments[i] + u'%');
  if (!search.code.isEmpty()) q.ParamByName("code")->SetValue(u'%' + search.code + u'%');
}

TFormExtraCriteriaMTL::TFormExtraCriteriaMTL(TData& data, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::FormExtraCriteriaMTL>()), data_(data) {
  ui_->setupUi(this);
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  rgLungs = ui_->rgLungs;
  rgReabil = ui_->rgReabil;
  cbBartell = ui_->cbBartell;
  lbTherapyInCase = ui_->lbTherapyInCase;
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;
  Button3 = ui_->Button3;
  Button4 = ui_->Button4;
  Panel1 = ui_->Panel1;
  editFilter[0] = ui_->editFilter1;
  editFilter[1] = ui_->editFilter2;
  editFilter[2] = ui_->editFilter3;
  editFilter[3] = ui_->editFilter4;
  editFilter[4] = ui_->editFilter5;
  editFilterID = ui_->editFilterID;
  btnSearch = ui_->btnSearch;
  btnDefaultFilter = ui_->btnDefaultFilter;
  btnApplyFilter = ui_->btnApplyFilter;
  dbGridTherapies = ui_->dbGridTherapies;

  // Button ids 0-2 and 0-5 are the lungs and reabil values of ExtraCriteria.
  lungs_ = new QButtonGroup(this);
  int i = 0;
  for (QRadioButton* b : {ui_->rbLungs0, ui_->rbLungs1, ui_->rbLungs2}) lungs_->addButton(b, i++);
  reabil_ = new QButtonGroup(this);
  i = 0;
  for (QRadioButton* b : {ui_->rbReabil0, ui_->rbReabil1, ui_->rbReabil2, ui_->rbReabil3, ui_->rbReabil4, ui_->rbReabil5})
    reabil_->addButton(b, i++);
  SetLungsIndex(0);
  SetReabilIndex(0);

  dbGridTherapies->setColumns({QStringLiteral("CODE"), QStringLiteral("NAME")}, {U("Код схемы"), U("Описание")});
  dbGridTherapies->setDataSource(&dsTherapies);
  dbGridTherapies->setDataReadOnly(true);
  dbGridTherapies->setSelectionBehavior(QAbstractItemView::SelectRows);
  dbGridTherapies->setSelectionMode(QAbstractItemView::ExtendedSelection);
  dbGridTherapies->horizontalHeader()->setStretchLastSection(true);

  connect(Button1, &QPushButton::clicked, this, ui::guarded(this, &TFormExtraCriteriaMTL::Button1Click));
  connect(Button2, &QPushButton::clicked, this, ui::guarded(this, &TFormExtraCriteriaMTL::Button2Click));
  connect(Button3, &QPushButton::clicked, this, ui::guarded(this, &TFormExtraCriteriaMTL::Button3Click));
  connect(Button4, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnSearch, &QPushButton::clicked, this, ui::guarded(this, &TFormExtraCriteriaMTL::btnSearchClick));
  connect(btnDefaultFilter, &QPushButton::clicked, this,
          ui::guarded(this, &TFormExtraCriteriaMTL::btnDefaultFilterClick));
  connect(btnApplyFilter, &QPushButton::clicked, this, ui::guarded(this, &TFormExtraCriteriaMTL::btnApplyFilterClick));
  for (int k = 0; k < 5; ++k)
    connect(editFilter[k], &QLineEdit::textChanged, this, ui::guarded([this, k] { editFilterChange(k); }));
  connect(editFilterID, &QLineEdit::textChanged, this, ui::guarded([this] { editFilterIDChange(); }));
  // Each further name box stays disabled until the one before it holds text (editFilterChange).
  for (int k = 1; k < 5; ++k) editFilter[k]->setEnabled(false);
  collapse(true);
  if (!FormExtraCriteriaMTL) FormExtraCriteriaMTL = this;
}

TFormExtraCriteriaMTL::~TFormExtraCriteriaMTL() {
  if (FormExtraCriteriaMTL == this) FormExtraCriteriaMTL = nullptr;
}

// -1 when no button is checked; Shown clamps this to 0.
int TFormExtraCriteriaMTL::LungsIndex() const { return lungs_->checkedId(); }
int TFormExtraCriteriaMTL::ReabilIndex() const { return reabil_->checkedId(); }
void TFormExtraCriteriaMTL::SetLungsIndex(int i) {
  // An id without a button changes nothing, so the earlier check stays.
  if (QAbstractButton* b = lungs_->button(i)) b->setChecked(true);
}
void TFormExtraCriteriaMTL::SetReabilIndex(int i) {
  if (QAbstractButton* b = reabil_->button(i)) b->setChecked(true);
}

ExtraCriteria TFormExtraCriteriaMTL::Shown() const {
  ExtraCriteria c;
  c.lungs = std::max(0, LungsIndex());
  c.reabil = std::max(0, ReabilIndex());
  c.bartel = cbBartell->isChecked();
  for (int i = 0; i < lbTherapyInCase->count(); ++i) c.schemes << lbTherapyInCase->item(i)->text();
  return c;
}

bool TFormExtraCriteriaMTL::OpenTherapies() {
  // Without an active Stacion record the date is invalid and the search has no date condition.
  day_ = data_.Stacion.Active() ? data_.Stacion.FieldByName("OUT_STAC")->AsDate() : QDate();
  try {
    search();
    return true;
  } catch (const std::exception&) {
    queryGetTherapies.Close();
    ui::MessageBox(U("Ошибка при открытии файла SPRAV_OMS\\THERAPY_CODES.DBF"), U("Не удалось загрузить файл"), ui::Ok,
                   ui::Icon::Warning);
    return false;
  }
}

void TFormExtraCriteriaMTL::OpenFromEditor() {
  // The dialog opens even when the list could not be loaded.
  OpenTherapies();
  ui::ExecDialog(*this);
}

void TFormExtraCriteriaMTL::search() {
  // sprav_oms under MTL's folder, or under the data folder when MTL names none.
  const QString folder = QDir(data_.MTL.DatabaseName.isEmpty() ? data_.DataFolder() : data_.MTL.DatabaseName)
                             .filePath(QStringLiteral("sprav_oms"));
  TherapySearch s;
  s.day = day_;
  for (QLineEdit* e : editFilter) s.drugs << e->text();
  s.code = editFilterID->text();
  PrepareTherapyQuery(queryGetTherapies, folder, s);
  queryGetTherapies.Open();
}

void TFormExtraCriteriaMTL::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  ui::guard([this] {
    // The controls are rebuilt from CRITERIES on every showing, so changes not applied earlier are
    // lost.
    collapse(true);
    LoadCriteria();
  });
}

void TFormExtraCriteriaMTL::LoadCriteria() {
  lbTherapyInCase->clear();
  const ExtraCriteria c =
      data_.MTL.Active() ? ParseCriteria(data_.MTL.FieldByName("CRITERIES")->AsString()) : ExtraCriteria{};
  SetLungsIndex(c.lungs);
  SetReabilIndex(c.reabil);
  cbBartell->setChecked(c.bartel);
  lbTherapyInCase->addItems(c.schemes);
}

void TFormExtraCriteriaMTL::Button3Click() {
  const QString text = CriteriaText(Shown());
  // The length is checked before MTL is put into edit mode, so a text that is too long leaves the
  // record untouched.
  if (text.size() > kCriteriaMaxLength) {
    ui::MessageDlg(U("Дополнительные критерии не помещаются в МТЛ: %1 знаков при наибольших %2.\n"
                     "Удалите лишние схемы лекарственной терапии и нажмите «Применить» ещё раз.")
                       .arg(text.size())
                       .arg(kCriteriaMaxLength),
                   ui::Icon::Warning, ui::Ok);
    return;
  }
  ds::Table& mtl = data_.MTL;
  if (!mtl.Editing()) mtl.Edit();
  // No criteria clear the field rather than storing an empty string.
  if (text.isEmpty())
    mtl.FieldByName("CRITERIES")->Clear();
  else
    mtl.FieldByName("CRITERIES")->SetAsString(text);
}

void TFormExtraCriteriaMTL::Button2Click() {
  QListWidgetItem* item = lbTherapyInCase->currentItem();
  // Only an item that is both current and selected is removed.
  if (!item || !item->isSelected()) return;
  // takeItem hands the item back to the caller, hence the delete.
  delete lbTherapyInCase->takeItem(lbTherapyInCase->row(item));
  if (lbTherapyInCase->count() > 0) lbTherapyInCase->setCurrentRow(0);
}

void TFormExtraCriteriaMTL::Button1Click() { collapse(false); }

void TFormExtraCriteriaMTL::btnSearchClick() { search(); }

void TFormExtraCriteriaMTL::btnDefaultFilterClick() {
  // Clearing the first name box also empties and disables the boxes after it, through
  // editFilterChange.
  editFilter[0]->clear();
  editFilterID->clear();
  search();
}

void TFormExtraCriteriaMTL::btnApplyFilterClick() {
  // The set drops duplicate rows and orders them, so codes are added in grid order; a code already
  // listed can be added again.
  std::set<int> rows;
  if (dbGridTherapies->selectionModel())
    for (const QModelIndex& i : dbGridTherapies->selectionModel()->selectedRows()) rows.insert(i.row());
  if (queryGetTherapies.Active()) {
    ds::Field* code = queryGetTherapies.FieldByName("CODE");
    // Values are read by row number, without moving the query's cursor.
    for (int r : rows) lbTherapyInCase->addItem(queryGetTherapies.rowValue(r, code).toString().trimmed());
  }
  collapse(true);
}

void TFormExtraCriteriaMTL::editFilterChange(int i) {
  const bool filled = !editFilter[i]->text().isEmpty();
  // The first name box and the code box exclude each other. The blocker keeps clearing the code
  // box from calling editFilterIDChange.
  if (filled && i == 0) {
    const QSignalBlocker block(editFilterID);
    editFilterID->clear();
  }
  if (i + 1 < 5) {
    QLineEdit* next = editFilter[i + 1];
    // Emptying a box clears the next one, whose own signal clears the one after, down to the last.
    if (!filled) next->clear();
    next->setEnabled(filled);
  }
}

void TFormExtraCriteriaMTL::editFilterIDChange() {
  // Clearing editFilter[0] reaches editFilterChange(0) as empty, which leaves the code box alone
  // and clears the later name boxes.
  if (!editFilterID->text().isEmpty()) editFilter[0]->clear();
}

void TFormExtraCriteriaMTL::collapse(bool collapsed) {
  Panel1->setVisible(!collapsed);
  // Resizes the dialog to fit whether Panel1 is shown.
  adjustSize();
}

void TFormExtraCriteriaMTL::done(int result) {
  collapse(true);
  // Every close, accepted or not, clears the five name boxes; the code box keeps its text.
  for (QLineEdit* e : editFilter) e->clear();
  QDialog::done(result);
}
