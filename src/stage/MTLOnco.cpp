// The stage editor's page "Случай с ЗНО": the oncology case of the stage
// (one row of the case table, its diagnostics and refusals) and the
// directions of the stage, all held in the oncology module's caches until
// "Применить", "Сохранить" or the card editor writes them, or "Отменить" or
// the editor's "Отмена" drops them.
//
// The groups of the case are open only while the shown stage has its own
// case, so nothing is ever typed into an empty case table; "Создать" waits
// until no stage of the card has one.
#include "stage/MTL.h"

#include "database/DataModul.h"
#include "database/uDM_ONCO.h"
#include "platform/dataset/query.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/dbnavigator.h"
#include "platform/widgets/prompt.h"
#include "stage/GetDetailField.h"
#include "stage/StacOnco.h"

#include "ui_MTL.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>

namespace {

}  // namespace

void TF_MTL::connectOncoPage() {
  Ui::F_MTL& f = *form;
  // The pickers: the edit's tag names the handbook.
  f.RxDBComboEdit6->setProperty("tag", 21);
  connect(f.btnCharacter, &QPushButton::clicked, this,
          ui::guarded([this] { GetDetailField(data_, form->RxDBComboEdit6); }));
  for (ui::DBComboEdit* e : {f.cbTumor, f.cbNodus, f.cbMetas, f.cbStage, f.RxDBComboEdit5, f.cbConsilium,
                             f.RxDBComboEdit1, f.RxDBComboEdit2, f.RxDBComboEdit3, f.RxDBComboEdit4, f.RxDBComboEdit7}) {
    e->setDataReadOnly(true);
    e->OnButtonClick = [this](ui::DBComboEdit& edit) { ui::guard([&] { GetDetailField(data_, &edit); }); };
  }
  for (ui::DBGrid* g : {f.DBGrid2, f.DBGrid3, f.DBGrid4}) {
    g->setDataReadOnly(true);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Titles read in full; the long names of refusals and signs get room.
    g->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    g->horizontalHeader()->setStretchLastSection(true);
  }
  using B = ui::DBNavigator;
  if (DM_ONCO) {
    f.DBNavigator2->setDataSource(&DM_ONCO->dsDiagnostics);
    f.DBNavigator1->setDataSource(&DM_ONCO->dsDecline);
    f.DBNavigator3->setDataSource(&DM_ONCO->dsDirections);
  }
  f.DBNavigator2->setVisibleButtons({B::Prior, B::Next, B::Insert, B::Delete, B::Post});
  f.DBNavigator1->setVisibleButtons({B::Prior, B::Next, B::Insert, B::Delete, B::Post});
  f.DBNavigator3->setVisibleButtons({B::Prior, B::Next, B::Delete, B::Post});
  connect(f.mtlTabs, &QTabWidget::currentChanged, this, ui::guarded([this] { ShowMtlStatus(); }));
  connect(f.buttonChangeOnco, &QPushButton::clicked, this, ui::guarded(this, &TF_MTL::buttonChangeOncoClick));
  connect(f.deleteOncoCase, &QPushButton::clicked, this, ui::guarded(this, &TF_MTL::deleteOncoCaseClick));
  connect(f.Button6, &QPushButton::clicked, this, ui::guarded(this, &TF_MTL::Button6Click));
  connect(f.Button5, &QPushButton::clicked, this, ui::guarded(this, &TF_MTL::Button5Click));
  connect(f.Button7, &QPushButton::clicked, this, ui::guarded(this, &TF_MTL::Button7Click));
}

void TF_MTL::enableOncoGroups(bool on) {
  for (QWidget* g : std::initializer_list<QWidget*>{form->gbParameters, form->gbDiagnostics, form->gbDeclines})
    g->setEnabled(on);
}

void TF_MTL::OncoPageShow() {
  if (!DM_ONCO) return;
  const QString nom = QString::number(data_.MTL.FieldByName(QStringLiteral("NOM_MTL"))->AsInteger());
  ds::CachedTable& cases = DM_ONCO->tblOncology;
  ds::CachedTable& directions = DM_ONCO->tblOncoDirections;
  // Any case of the card, counted before the stage's filter.
  if (cases.Active()) cases.SetFiltered(false);
  const bool anyCase = cases.Active() && !cases.IsEmpty();
  for (ds::CachedTable* t : {&cases, &directions}) {
    t->SetFilter(QStringLiteral("NOM_MTL=") + nom);
    if (t->Active()) t->SetFiltered(true);
  }
  const bool ownCase = cases.Active() && !cases.IsEmpty();
  // The names the grids look up, and the list of refusal kinds: the dated
  // handbooks as the pickers read them, for the discharge date and the
  // stage's diagnosis.
  ui::guard([this] {
    if (!DM_ONCO->queryDeclines.Active()) DM_ONCO->queryDeclines.Open();
    const QDate out = data_.Stacion.FieldByName(QStringLiteral("OUT_STAC"))->AsDate();
    if (out.isValid()) {
      const QString diag = data_.MTL.FieldByName(QStringLiteral("STAC_DIAG"))->AsString().trimmed();
      for (quint8 kind : {7, 8, 10, 11})
        DM_ONCO->OncoCatalogSource(out.toString(QStringLiteral("dd.MM.yyyy")), diag, kind);
    }
    // The rows were read before their names were at hand.
    for (ds::CachedTable* t : {&DM_ONCO->tblOncoDecline, &DM_ONCO->tblOncoDiagnostics})
      if (t->Active() && t->State() == ds::DataSetState::Browse) t->Refresh();
  });
  enableOncoGroups(ownCase);
  form->buttonChangeOnco->setEnabled(!anyCase);
  form->deleteOncoCase->setEnabled(ownCase);
  ShowMtlStatus();
}

void TF_MTL::ShowMtlStatus() {
  ds::Table& mtl = data_.MTL;
  if (!mtl.Active()) return;
  auto text = [&mtl](const char* n) { return mtl.FieldByName(QString::fromLatin1(n))->AsString().trimmed(); };
  form->lblMTLStatus->setText(MtlOncoStatus(text("STAC_DIAG"), text("ACCOMP1"), text("ACCOMP2"), text("ACCOMP3"),
                                            int(mtl.FieldByName(QStringLiteral("DS_ONK"))->AsInteger())));
}

void TF_MTL::buttonChangeOncoClick() {
  if (!DM_ONCO) return;
  ds::Table& mtl = data_.MTL;
  auto text = [&mtl](const char* n) { return mtl.FieldByName(QString::fromLatin1(n))->AsString().trimmed(); };
  if (!OncoCaseAllowed(text("STAC_DIAG"), text("ACCOMP1"), text("ACCOMP2"), text("ACCOMP3"),
                       int(mtl.FieldByName(QStringLiteral("DS_ONK"))->AsInteger()))) {
    ui::ShowMessage(QStringLiteral("Нельзя создать случай онкологии, т.к. стоит отметка \"Подозрение на ЗНО\" или не "
                                   "подходящие диагнозы в МТЛ"));
    return;
  }
  ds::CachedTable& cases = DM_ONCO->tblOncology;
  cases.CheckBrowseMode();
  cases.Append();
  ds::Field* id = cases.FieldByName(QStringLiteral("ID"));
  if (id->IsNull()) id->SetValue(mtl.FieldByName(QStringLiteral("ID"))->Value());
  ds::Field* idOnco = cases.FieldByName(QStringLiteral("ID_ONCO"));
  if (idOnco->IsNull()) idOnco->SetAsInteger(data_.NextOncoId());
  ds::Field* nom = cases.FieldByName(QStringLiteral("NOM_MTL"));
  if (nom->IsNull()) nom->SetValue(mtl.FieldByName(QStringLiteral("NOM_MTL"))->Value());
  cases.Post();
  enableOncoGroups(true);
  form->buttonChangeOnco->setEnabled(false);
  form->deleteOncoCase->setEnabled(true);
}

void TF_MTL::deleteOncoCaseClick() {
  if (!DM_ONCO || !DM_ONCO->DeleteOncoCase()) return;
  // The case is gone: nothing is left to edit in its groups.
  enableOncoGroups(DM_ONCO->tblOncology.Active() && !DM_ONCO->tblOncology.IsEmpty());
  form->buttonChangeOnco->setEnabled(true);
  form->deleteOncoCase->setEnabled(false);
}

void TF_MTL::Button6Click() {
  if (!DM_ONCO) return;
  ds::Table& mtl = data_.MTL;
  const QVariant nom = mtl.FieldByName(QStringLiteral("NOM_MTL"))->Value();
  ds::CachedTable& directions = DM_ONCO->tblOncoDirections;
  directions.CheckBrowseMode();
  directions.Append();
  // The card and the stage are given here: the link fills the card only
  // while a case row stands over the directions.
  directions.FieldByName(QStringLiteral("ID"))->SetValue(mtl.FieldByName(QStringLiteral("ID"))->Value());
  directions.FieldByName(QStringLiteral("NOM_MTL"))->SetValue(nom);
}

void TF_MTL::Button5Click() {
  if (!DM_ONCO) return;
  DM_ONCO->CancelOncoUpdates();
  // A case that was only in the cache is gone with it.
  const bool ownCase = DM_ONCO->tblOncology.Active() && !DM_ONCO->tblOncology.IsEmpty();
  if (!ownCase) enableOncoGroups(false);
}

void TF_MTL::Button7Click() {
  if (DM_ONCO) DM_ONCO->ApplyOncoUpdates();
}
