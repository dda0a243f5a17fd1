// The card editor's page "Медико-техн. лист": the stages of the card in the
// grid DBGridEh1, added, changed in the stage editor TF_MTL and deleted.
//
// The stage editor leaves its stage to this page: OK posts the stage when it
// changed (stage 1 also gives the card its payment kind, in the pending card
// that the card's save writes), Cancel drops the stage's changes (a new stage
// disappears, with whatever the oncology page wrote for it) and the
// oncology changes. Only the last stage is deleted, by the button, the Delete
// key or the pop-up item alike, after the question; its services, leaves and
// oncology case go with it (the data module's rule).
#include "card/Stacion.h"

#include "card/StagePage.h"
#include "common/FrameRoutines.h"
#include "database/uDM_ONCO.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/prompt.h"
#include "stage/MTL.h"
#include "stage/MTLUSL.h"

#include "ui_StacStages.h"
#include "ui_Stacion.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>

namespace {

// Keys and focus of the stage grid: Enter changes, Insert adds, Delete
// deletes; entering it switches to the Latin layout.
class StageGridKeys : public QObject {
 public:
  StageGridKeys(TStac* stac) : QObject(stac), stac_(stac) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::FocusIn) TFrameRoutines::ch_lang(QStringLiteral("en"));
    if (e->type() != QEvent::KeyPress) return QObject::eventFilter(watched, e);
    void (TStac::*handler)() = nullptr;
    switch (static_cast<QKeyEvent*>(e)->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter: handler = &TStac::MTLChangeClick; break;
      case Qt::Key_Insert: handler = &TStac::MTLAddClick; break;
      case Qt::Key_Delete: handler = &TStac::MTLDelClick; break;
      default: return QObject::eventFilter(watched, e);
    }
    ui::guard([this, handler] { (stac_->*handler)(); });
    return true;
  }

 private:
  TStac* stac_;
};

}  // namespace

void TStac::connectStagePage() {
  page7->btMtlUsl->setEnabled(false);
  // "Медико- технологический лист" stands over the start and end columns.
  page7->DBGridEh1->setGroupedTitles(true);
  // The grid only shows the stages; they are edited in their own windows.
  page7->DBGridEh1->setDataReadOnly(true);
  page7->DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
  page7->DBGridEh1->installEventFilter(new StageGridKeys(this));
  auto click = [this](QAbstractButton* b, void (TStac::*handler)()) {
    connect(b, &QAbstractButton::clicked, this, ui::guarded(this, handler));
  };
  click(page7->MTLAdd, &TStac::MTLAddClick);
  click(page7->MTLDel, &TStac::MTLDelClick);
  click(page7->MTLChange, &TStac::MTLChangeClick);
  connect(N10, &QAction::triggered, this, ui::guarded(this, &TStac::N10Click));
  connect(form->PageControl1, &QTabWidget::currentChanged, this, ui::guarded([this](int index) {
            if (form->PageControl1->widget(index) == Page(7)) TabSheet7Show();
          }));
}

void TStac::TabSheet7Show() { data_.MTLAfterScroll(); }

void TStac::stagesShown() {
  const bool any = !data_.MTL.IsEmpty();
  page7->DBGridEh1->setVisible(any);
  page7->MTLDel->setEnabled(any);
  page7->MTLChange->setEnabled(any);
}

void TStac::MTLAddClick() {
  ds::Table& mtl = data_.MTL;
  // A stage added and then cancelled leaves the card as unsaved as it was.
  const bool unsavedBefore = HasUnsavedChanges();
  page7->DBGridEh1->setVisible(true);
  page7->MTLDel->setEnabled(true);
  page7->MTLChange->setEnabled(true);
  const int before = mtl.RecordCount();
  QDate lastEnd;
  if (before > 0) {
    mtl.Last();
    lastEnd = mtl.FieldByName("END")->AsDate();
  }
  const QDate start = NewStageStart(data_.Stacion.FieldByName("IN_STAC")->AsDate(), before > 0, lastEnd);
  mtl.Append();
  mtl.FieldByName("ID")->SetValue(data_.Stacion.FieldByName("ID")->Value());
  if (start.isValid()) mtl.FieldByName("START")->SetAsDate(start);
  mtl.FieldByName("NOM_MTL")->SetAsInteger(NewStageNumber(before));
  editStage(unsavedBefore);
}

void TStac::MTLChangeClick() { editStage(HasUnsavedChanges()); }

void TStac::editStage(bool unsavedBefore) {
  ds::Table& mtl = data_.MTL;
  if (!mtl.Active() || (mtl.IsEmpty() && !mtl.Editing())) return;
  struct After {
    TStac* s;
    bool unsavedBefore;
    bool cancelled = false;
    ~After() {
      ui::guard([this] {
        s->data_.MTL.FlushBuffers();
        s->stagesShown();
        // A cancelled stage changed nothing: "Сохранить" is as it was,
        // unless the card itself holds an edit meanwhile.
        if (cancelled) s->form->bSave->setEnabled(unsavedBefore || s->HasPendingRecord());
      });
    }
  } after{this, unsavedBefore};
  const qint64 kind = mtl.FieldByName("VIDMTL")->AsInteger();
  if (kind == 1) {
    // A window of its own for each use; its services are written as they go.
    TfmMTLUSL window(data_, this);
    if (window.exec() == QDialog::Accepted) {
      if (mtl.Editing()) mtl.Post();
    } else {
      if (mtl.Editing()) mtl.Cancel();
      after.cancelled = true;
    }
    return;
  }
  if (kind != 0 || !F_MTL) return;
  // The referrals of the operations page wait in the same oncology cache.
  struct Referrals {
    TStac* s;
    quint64 applied = DM_ONCO ? DM_ONCO->AppliedCount : 0;
    ~Referrals() {
      ui::guard([this] { s->restoreReferrals(applied); });
    }
  } referrals{this};
  if (ui::ExecDialog(*F_MTL) == QDialog::Accepted) {
    if (DM_ONCO) DM_ONCO->ApplyOncoUpdates();
    if (mtl.Editing()) {
      const bool first = mtl.FieldByName("NOM_MTL")->AsInteger() == 1;
      const QVariant oplat = mtl.FieldByName("OPLAT")->Value();
      mtl.Post();
      // The card's payment kind follows its first stage; the card's save writes it.
      if (first && data_.Stacion.FieldByName("OPLAT")->Value() != oplat) {
        if (!data_.Stacion.Editing()) data_.Stacion.Edit();
        data_.Stacion.FieldByName("OPLAT")->SetValue(oplat);
      }
    }
  } else {
    after.cancelled = true;
    const bool fresh = mtl.State() == ds::DataSetState::Insert;
    const QVariant id = mtl.FieldByName("ID")->Value(), nom = mtl.FieldByName("NOM_MTL")->Value();
    if (DM_ONCO) DM_ONCO->CancelOncoUpdates();
    if (mtl.Editing()) mtl.Cancel();
    // What "Применить" wrote for a stage that is not kept goes with it, so
    // that a later stage of the same number finds no case of its own.
    if (fresh && DM_ONCO && DM_ONCO->AppliedCount != referrals.applied) DM_ONCO->DropStageOnco(id, nom);
  }
}

void TStac::MTLDelClick() {
  ds::Table& mtl = data_.MTL;
  if (!mtl.Active() || mtl.IsEmpty()) return;
  if (!StageDeletable(int(mtl.FieldByName("NOM_MTL")->AsInteger()), mtl.RecordCount())) {
    ui::ShowMessage(QStringLiteral("Удаление непоследнего МТЛ невозможно!"));
    return;
  }
  if (ui::MessageDlg(QStringLiteral(" Вы действительно хотите удалить текущий Медико-технологический лист? "),
                     ui::Icon::Warning, ui::YesNo) != ui::Yes)
    return;
  const int nom = int(mtl.FieldByName("NOM_MTL")->AsInteger());
  mtl.Delete();
  mtl.FlushBuffers();
  // The stage's oncology case left the files with it: the oncology tables
  // read them again. Outside the stage editor only the operations page's
  // referrals wait in their caches: those of this stage go with it, the
  // others are put back.
  if (DM_ONCO) {
    DM_ONCO->CancelOncoUpdates();
    std::erase_if(referrals_, [nom](const Referral& r) { return r.nom == nom; });
    restoreReferrals(DM_ONCO->AppliedCount);
  }
  stagesShown();
  if (page7->DBGridEh1->isVisible()) page7->DBGridEh1->setFocus();
}

// The pop-up item keeps the button's rule, so that the stage numbers stay 1..n.
void TStac::N10Click() { MTLDelClick(); }
