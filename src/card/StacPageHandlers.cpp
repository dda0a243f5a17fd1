// The card editor's handlers behind the passport, admission, diagnoses,
// operations, results and death pages. Each is thin: what it decides comes
// from card/StacPages.h; here it shows the message, puts the focus back,
// shows or hides a control.
//
// Two changes of a card wait for its save: the territory of insurance chosen
// in its list is set in the pending card (the save writes it, a close
// answered No drops it), and a result of treatment changed from "Смерть"
// marks the card's death row, which the card's post then deletes (a cancel
// of the card keeps it).
#include "card/Stacion.h"

#include "card/StacPages.h"
#include "common/Frame.h"
#include "common/FrameRoutines.h"
#include "platform/dataset/datasource.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbctrlgrid.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/prompt.h"

#include "ui_StacAdmission.h"
#include "ui_StacDeath.h"
#include "ui_StacDiagnoses.h"
#include "ui_StacOperations.h"
#include "ui_StacPassport.h"
#include "ui_StacResults.h"
#include "ui_Stacion.h"

#include <QApplication>
#include <QBoxLayout>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTabWidget>

#include <cmath>

namespace {

// Returns the HARVEL_HOME_TERRITORY macro as text. setDistrictControls compares it with the card's
// OBL as a number, and identFilterClick hands it to IdentFilterText.
QString home() { return QStringLiteral(HARVEL_HOME_TERRITORY); }

// Calls Edit only when the dataset is not already editing, so a pending edit that holds typed
// values is not restarted. Each handler calls this just before it sets a card field.
void editCard(ds::Dataset& card) {
  if (!card.Editing()) card.Edit();
}

}  // namespace

// Follows the current operation: its service name is shown again.
class TStac::OperLink : public ds::DataLink {
 public:
  // Holds a raw pointer back to the editor. removePageHooks detaches the link from its data source
  // before releasing it, so no callback reaches the editor after that.
  explicit OperLink(TStac* stac) : stac_(stac) {}

 protected:
  // A data change and a scroll of the operations table both show the current operation's service
  // name again.
  void dataSetChanged() override { stac_->showServiceName(); }
  void dataSetScrolled(int) override { stac_->showServiceName(); }

 private:
  TStac* stac_;
};

// Follows the current card: a move, a post or cancel, and a change of a
// field that a label or list of the pages shows.
class TStac::CardLink : public ds::DataLink {
 public:
  // Like OperLink, this keeps a raw pointer to the editor and is detached in removePageHooks.
  explicit CardLink(TStac* stac) : stac_(stac) {}

 protected:
  void dataSetChanged() override { stac_->PagesAfterScroll(); }
  // A null field means the whole record changed, so every page is refreshed as after a move. A
  // named field refreshes only its accompanying disease: ACCOMP2 or ACCOMP_L2, in any letter case,
  // calls accompChange(2). Other fields change nothing here.
  void recordChanged(ds::Field* field) override {
    if (!field) return stac_->PagesAfterScroll();
    const QString name = field->FieldName().toUpper();
    for (int n = 1; n <= 3; ++n)
      if (name == QStringLiteral("ACCOMP%1").arg(n) || name == QStringLiteral("ACCOMP_L%1").arg(n)) stac_->accompChange(n);
  }

 private:
  TStac* stac_;
};

// --- Binding ----------------------------------------------------------------------------------

void TStac::connectPageHandlers() {
  // Each helper wraps a TStac member pointer into the edit's callback and drops the edit argument.
  // The callbacks capture this, so they must not outlive the editor.
  auto onExit = [this](ui::DBEdit* e, void (TStac::*h)()) { e->OnExit = [this, h](ui::DBEdit&) { (this->*h)(); }; };
  auto onChange = [this](ui::DBEdit* e, void (TStac::*h)()) {
    e->OnChange = [this, h](ui::DBEdit&) { (this->*h)(); };
  };
  auto onEnter = [this](ui::DBEdit* e, void (TStac::*h)()) {
    e->OnEnter = [this, h](ui::DBEdit&) { (this->*h)(); };
  };

  onExit(page2->DBEdit16, &TStac::DBEdit16Exit);
  onExit(page2->DBEdit17, &TStac::DBEdit17Exit);
  onExit(page2->DP, &TStac::DPExit);
  onExit(page2->DW, &TStac::DWExit);
  onExit(page6->DBEdit20, &TStac::DBEdit20Exit);
  onExit(page4->DBEdit28, &TStac::DBEdit28Exit);
  onExit(page4->DBEdit39, &TStac::DBEdit39Exit);

  // napr_diag, DBEdit4, DBEdit11 and DBEdit15 get both a change handler, which refreshes their MKB
  // label, and an exit handler, which warns from that label's text. The exit therefore relies on
  // the label having been kept current while typing.
  onChange(page2->napr_diag, &TStac::napr_diagChange);
  onChange(page3->DBEdit4, &TStac::DBEdit4Change);
  onChange(page3->DBEdit11, &TStac::DBEdit11Change);
  onChange(page3->DBEdit15, &TStac::DBEdit15Change);
  onChange(page3->StacDiag, &TStac::StacDiagChange);
  onChange(page3->Acc1, &TStac::Acc1Change);
  onChange(page3->Acc2, &TStac::Acc2Change);
  onChange(page3->Acc3, &TStac::Acc3Change);
  onExit(page2->napr_diag, &TStac::napr_diagExit);
  onExit(page3->DBEdit4, &TStac::DBEdit4Exit);
  onExit(page3->DBEdit11, &TStac::DBEdit11Exit);
  onExit(page3->DBEdit15, &TStac::DBEdit15Exit);
  onExit(page5->DBEdit32, &TStac::DBEdit32Exit);
  onExit(page5->DBEdit33, &TStac::DBEdit33Exit);
  onExit(page5->DBEdit34, &TStac::DBEdit34Exit);
  onExit(page5->DBEdit35, &TStac::DBEdit35Exit);

  // Entering any of these edits switches the keyboard layout to Russian. Entering the diagnosis
  // code edits in the next loop switches it to English.
  for (ui::DBEdit* e : {page1->DBEdit1, page1->DBEdit2, page1->DBEdit3, page1->Raion1, page1->DBEdit6, page1->DBEdit7,
                        page1->DBEdit8, page1->DBEdit9, page1->DBEdit10, page4->DBEdit31, page6->DBEdit21})
    onEnter(e, &TStac::DBEdit1Enter);
  for (ui::DBEdit* e : {page2->napr_diag, page3->DBEdit19, page3->StacDiag, page3->DBEdit4, page3->DBEdit11,
                        page3->DBEdit15, page3->Acc1, page3->Acc2, page3->Acc3, page5->DBEdit32, page5->DBEdit33,
                        page5->DBEdit34, page5->DBEdit35})
    onEnter(e, &TStac::napr_diagEnter);

  // A check change in list n writes flags ACCOMP_Ln through accompClick(n). accompChange blocks
  // these signals while it sets the check marks itself, so its own updates do not come back here
  // and edit the card.
  QListWidget* lists[] = {page3->Acc_L1, page3->Acc_L2, page3->Acc_L3};
  for (int n = 1; n <= 3; ++n)
    connect(lists[n - 1], &QListWidget::itemChanged, this, ui::guarded([this, n] { accompClick(n); }));

  // Close-up and exit run the same handler. The insurerTerritory_ guard inside it makes the second
  // call return early when the territory has not changed.
  page1->DBLookupComboBox2->OnCloseUp = [this](ui::DBLookupComboBox&) { DBLookupComboBox2CloseUp(); };
  page1->DBLookupComboBox2->OnExit = [this](ui::DBLookupComboBox&) { DBLookupComboBox2CloseUp(); };
  // Activation only sets polOblChosen_, and the close-up acts only when that flag is set. A list
  // opened and closed without a choice therefore leaves the card alone.
  page1->DBLookupComboBox1->OnCloseUp = [this](ui::DBLookupComboBox&) { DBLookupComboBox1CloseUp(); };
  connect(page1->DBLookupComboBox1, &QComboBox::activated, this, ui::guarded(this, &TStac::DBLookupComboBox1Click));

  page6->DBRadioGroup11->OnChange = [this](ui::DBRadioGroup&) { DBRadioGroup11Change(); };
  page2->DBRadioGroup15->OnChange = [this](ui::DBRadioGroup&) { DBRadioGroup15Change(); };
  connect(page6->CheckBox3, &QAbstractButton::clicked, this, ui::guarded(this, &TStac::CheckBox3Click));
  connect(page2->Alkogol, &QAbstractButton::clicked, this, ui::guarded(this, &TStac::AlkogolClick));
  // Both check boxes share one handler, which recomputes INTOXICAT from both boxes together.
  connect(page2->Narkotik, &QAbstractButton::clicked, this, ui::guarded(this, &TStac::AlkogolClick));
  connect(form->identFilter, &QAbstractButton::clicked, this, ui::guarded(this, &TStac::identFilterClick));

  // The department list is filtered while its combo has the focus and unfiltered when the combo
  // loses it. TabSheet2Show also clears the filter when the page is shown.
  page2->Otdelen->OnEnter = [this](ui::DBLookupComboBox&) { OtdelenEnter(); };
  page2->Otdelen->OnExit = [this](ui::DBLookupComboBox&) { OtdelenExit(); };
  page2->Otdelen->OnCloseUp = [this](ui::DBLookupComboBox&) { OtdelenCloseUp(); };
  page2->Profil->OnEnter = [this](ui::DBLookupComboBox&) { ProfilEnter(); };
  page2->Profil->OnExit = [this](ui::DBLookupComboBox&) { ProfilExit(); };

  connect(page4->OperAdd, &QAbstractButton::clicked, this, ui::guarded(this, &TStac::OperAddClick));
  connect(page4->OperDell, &QAbstractButton::clicked, this, ui::guarded(this, &TStac::OperDellClick));
  connect(page4->Button1, &QAbstractButton::clicked, this, ui::guarded(this, &TStac::Button1Click));
  page4->DBCtrlGrid3->OnEnter = [this](ui::DBCtrlGrid&) { DBCtrlGrid3Enter(); };
  // "ДА" and "НЕТ" side by side: every panel of an operation is a row lower.
  if (auto* box = qobject_cast<QBoxLayout*>(page4->DBRadioGroup16->layout())) box->setDirection(QBoxLayout::LeftToRight);
  page4->UslVariant->OnChange = [this](ui::DBComboBox&) { UslVariantChange(); };
  // The current row is painted from the combo's text, which may hold a code not yet posted. Other
  // rows are painted from their stored USLUG. When the table is inactive, the combo's text is used
  // as well.
  page4->DBCtrlGrid3->OnPaintPanel = [this](ui::DBCtrlGrid&, int row) {
    ds::Table& oper = data_.Operat;
    if (row == oper.currentRow() || !oper.Active())
      showServiceName();
    else
      showServiceLabel(oper.rowValue(row, oper.FieldByName(QStringLiteral("USLUG"))).toString());
  };

  // Page shows, and the operations page entered and left.
  connect(form->PageControl1, &QTabWidget::currentChanged, this, ui::guarded([this](int index) {
            // shownPage_ still holds the page being left, so leaving page 4 runs TabSheet4Exit
            // before the new page's show handler runs.
            QWidget* now = form->PageControl1->widget(index);
            if (shownPage_ == Page(4) && now != Page(4)) TabSheet4Exit();
            shownPage_ = now;
            if (now == Page(2)) TabSheet2Show();
            if (now == Page(3)) TabSheet3Show();
            if (now == Page(5)) TabSheet5Show();
            if (now == Page(4)) TabSheet4Enter();
          }));
  // Seeds shownPage_ with the page current at binding. Without it, a first move away from page 4
  // would not disable OperDell.
  shownPage_ = form->PageControl1->currentWidget();
}

void TStac::installPageHooks() {
  ds::Table& card = data_.Stacion;
  // The card's existing AfterPost and AfterCancel handlers are kept and still run first.
  // removePageHooks puts them back.
  keptAfterPost_ = card.AfterPost;
  keptAfterCancel_ = card.AfterCancel;
  card.AfterPost = [this](ds::Dataset& d) {
    if (keptAfterPost_) keptAfterPost_(d);
    // After each post of the card, a death row marked by DBRadioGroup11Change is deleted.
    dropDeathRow();
  };
  card.AfterCancel = [this](ds::Dataset& d) {
    if (keptAfterCancel_) keptAfterCancel_(d);
    // A cancelled edit forgets the mark, so the death row stays.
    dropDeathOf_ = 0;
  };
  // Both links are created after the hooks. Their callbacks call back into the pages, which are
  // already bound by this point.
  operLink_ = std::make_shared<OperLink>(this);
  operLink_->setDataSource(&data_.OperSource);
  cardLink_ = std::make_shared<CardLink>(this);
  cardLink_->setDataSource(&data_.StacSource);
}

void TStac::removePageHooks() {
  // Each link is detached from its data source before it is released, and both are gone before the
  // original hooks are restored.
  if (operLink_) operLink_->setDataSource(nullptr);
  operLink_.reset();
  if (cardLink_) cardLink_->setDataSource(nullptr);
  cardLink_.reset();
  data_.Stacion.AfterPost = keptAfterPost_;
  data_.Stacion.AfterCancel = keptAfterCancel_;
  keptAfterPost_ = nullptr;
  keptAfterCancel_ = nullptr;
  // Clears any pending death-row mark so that a later install starts clean.
  dropDeathOf_ = 0;
}

// --- Shared pieces ------------------------------------------------------------------------------

void TStac::refocus(QWidget* edit) {
  // The edit's page comes forward first, so the focus can go there.
  for (QWidget* w = edit->parentWidget(); w; w = w->parentWidget())
    if (form->PageControl1->indexOf(w) >= 0) {
      form->PageControl1->setCurrentWidget(w);
      break;
    }
  edit->setFocus();
}

// bedDays is optional: when it is absent, the label is emptied. std::lround rounds halves away
// from zero, so 2.5 days shows 3. repaint draws at once instead of waiting for the event loop.
void TStac::showBedDays() {
  const TData::CardView v = data_.CurrentCardView();
  page2->Kolvo_day->setText(v.bedDays ? QString::number(std::lround(*v.bedDays)) : QString());
  page2->Kolvo_day->repaint();
}

// An empty message from TimeEntryMessage means the time is accepted. Only then are the bed days
// refreshed. A rejected time keeps the focus in the edit.
void TStac::timeExit(QWidget* edit) {
  const QString message = TimeEntryMessage(static_cast<QLineEdit*>(edit)->text());
  if (!message.isEmpty()) {
    ui::ShowMessage(message);
    refocus(edit);
    return;
  }
  showBedDays();
}

// The warning is decided from the label text, which is the MKB lookup result shown beside the
// code, not from the code itself.
void TStac::diagnosisExit(QWidget* edit, const QString& labelText) {
  const QString message = DiagnosisWarning(labelText);
  if (message.isEmpty()) return;
  ui::ShowMessage(message);
  refocus(edit);
}

// The card counts as local when OBL and the home territory are equal as integers; e.g. OBL " 05"
// gives 5, which equals "5". An inactive table counts as not local, so Raion1 is shown.
void TStac::setDistrictControls() {
  ds::Table& card = data_.Stacion;
  const bool local = card.Active() && card.FieldByName(QStringLiteral("OBL"))->AsString().trimmed().toInt() ==
                                          home().toInt();
  page1->Raion2->setVisible(local);
  // The hidden control also gets NoFocus, which keeps it out of the tab order.
  page1->Raion2->setFocusPolicy(local ? Qt::StrongFocus : Qt::NoFocus);
  page1->Raion1->setVisible(!local);
  page1->Raion1->setFocusPolicy(local ? Qt::NoFocus : Qt::StrongFocus);
}

// Runs after every post of the card. It acts only when the mark equals the posted card's ID,
// rounded from its float value; a mark of 0 means nothing is pending.
void TStac::dropDeathRow() {
  ds::Table& card = data_.Stacion;
  const qint64 id = std::llround(card.FieldByName(QStringLiteral("ID"))->AsFloat());
  if (!dropDeathOf_ || dropDeathOf_ != id) return;
  // The mark is cleared before the remaining checks, so a card acts on it at most once.
  dropDeathOf_ = 0;
  // If the result was set back to 6 before the post, the death row is kept.
  if (card.FieldByName(QStringLiteral("RES_LECEN"))->AsInteger() == 6) return;
  ds::Table& death = data_.Death;
  if (!death.Active()) return;
  while (!death.IsEmpty()) death.Delete();
  // Every row of the death table is deleted, then the buffers are flushed.
  death.FlushBuffers();
}

// --- Times and dates -------------------------------------------------------------------------

void TStac::DBEdit16Exit() { timeExit(page2->DBEdit16); }
void TStac::DBEdit17Exit() { timeExit(page2->DBEdit17); }

void TStac::DPExit() {
  ds::Table& card = data_.Stacion;
  if (!card.Active()) return;
  // The admission date is checked against the birth date DR, today, the stay type TIP_STAC and the
  // holiday rows.
  admissionPageDateExit(page2->DP, AdmissionDateMessage(page2->DP->text(), card.FieldByName(QStringLiteral("DR"))->AsDate(),
                                                        QDate::currentDate(),
                                                        int(card.FieldByName(QStringLiteral("TIP_STAC"))->AsInteger()),
                                                        TStacDays::HolidayRows(data_.Holiday)));
}

void TStac::DWExit() {
  ds::Table& card = data_.Stacion;
  if (!card.Active()) return;
  // The discharge date is checked against the admission date IN_STAC instead of the birth date.
  // The other inputs are the same as for the admission date.
  admissionPageDateExit(page2->DW, DischargeDateMessage(page2->DW->text(),
                                                        card.FieldByName(QStringLiteral("IN_STAC"))->AsDate(),
                                                        QDate::currentDate(),
                                                        int(card.FieldByName(QStringLiteral("TIP_STAC"))->AsInteger()),
                                                        TStacDays::HolidayRows(data_.Holiday)));
}

// The focus goes back only on an error message. The refresh below runs in both cases.
void TStac::admissionPageDateExit(QWidget* edit, const QString& message) {
  if (!message.isEmpty()) {
    ui::ShowMessage(message);
    refocus(edit);
  }
  // The bed-days and the status line follow the dates, right or wrong.
  showBedDays();
  // ShowStatusLine is an optional callback, and it is skipped when unset.
  if (data_.ShowStatusLine) data_.ShowStatusLine(data_.CurrentCardView().statusLine);
}

void TStac::DBEdit20Exit() {
  ds::Table& card = data_.Stacion;
  if (!card.Active()) return;
  // The fill date is checked against the discharge date OUT_STAC and today. On an error the focus
  // returns to the edit.
  const QString message = FillDateMessage(page6->DBEdit20->text(),
                                          card.FieldByName(QStringLiteral("OUT_STAC"))->AsDate(), QDate::currentDate());
  if (message.isEmpty()) return;
  ui::ShowMessage(message);
  refocus(page6->DBEdit20);
}

// --- Page shows and diagnosis labels ----------------------------------------------------------------

void TStac::TabSheet2Show() {
  showBedDays();
  // The referral diagnosis label is looked up from the edit's text, not from the card field.
  page2->Text_napr_diag->setText(MKB_Find(data_, page2->napr_diag->text()));
  if (data_.Otdel.Active() && data_.Otdel.Filtered()) data_.Otdel.SetFiltered(false);
}

void TStac::TabSheet3Show() {
  if (data_.Stacion.Active()) {
    const QString diag = data_.Stacion.FieldByName(QStringLiteral("STAC_DIAG"))->AsString();
    page3->Text_StacDiag->setText(MKB_Find(data_, diag));
    // The trauma control is shown when the diagnosis starts with S after trimming; e.g. " S72.0"
    // shows it.
    page3->travma->setVisible(diag.trimmed().startsWith(u'S'));
  }
  // Showing the page also runs DBEdit19Exit.
  DBEdit19Exit();
}

void TStac::TabSheet5Show() {
  // Each of the four codes on page 5 is looked up again into its own label.
  page5->d1->setText(MKB_Find(data_, page5->DBEdit32->text()));
  page5->d2->setText(MKB_Find(data_, page5->DBEdit33->text()));
  page5->d3->setText(MKB_Find(data_, page5->DBEdit34->text()));
  page5->d4->setText(MKB_Find(data_, page5->DBEdit35->text()));
}

void TStac::napr_diagChange() { page2->Text_napr_diag->setText(MKB_Find(data_, page2->napr_diag->text())); }

void TStac::DBEdit4Change() {
  // The complication labels are left unchanged while the MKB10 table is closed. napr_diagChange
  // does no such check.
  if (data_.MKB10.Active()) page3->TComp1->setText(MKB_Find(data_, page3->DBEdit4->text()));
}
void TStac::DBEdit11Change() {
  if (data_.MKB10.Active()) page3->TComp2->setText(MKB_Find(data_, page3->DBEdit11->text()));
}
void TStac::DBEdit15Change() {
  if (data_.MKB10.Active()) page3->TComp3->setText(MKB_Find(data_, page3->DBEdit15->text()));
}

void TStac::StacDiagChange() {
  const QString text = page3->StacDiag->text();
  if (data_.MKB10.Active()) page3->Text_StacDiag->setText(MKB_Find(data_, text));
  page3->travma->setVisible(text.trimmed().startsWith(u'S'));
}

// Each exit pairs a code edit with the label its change handler fills.
void TStac::napr_diagExit() { diagnosisExit(page2->napr_diag, page2->Text_napr_diag->text()); }
void TStac::DBEdit4Exit() { diagnosisExit(page3->DBEdit4, page3->TComp1->text()); }
void TStac::DBEdit11Exit() { diagnosisExit(page3->DBEdit11, page3->TComp2->text()); }
void TStac::DBEdit15Exit() { diagnosisExit(page3->DBEdit15, page3->TComp3->text()); }
void TStac::DBEdit32Exit() { diagnosisExit(page5->DBEdit32, page5->d1->text()); }
void TStac::DBEdit33Exit() { diagnosisExit(page5->DBEdit33, page5->d2->text()); }
void TStac::DBEdit34Exit() { diagnosisExit(page5->DBEdit34, page5->d3->text()); }
void TStac::DBEdit35Exit() { diagnosisExit(page5->DBEdit35, page5->d4->text()); }

// --- Accompanying diseases -------------------------------------------------------------------------

void TStac::Acc1Change() { accompChange(1); }
void TStac::Acc2Change() { accompChange(2); }
void TStac::Acc3Change() { accompChange(3); }
void TStac::Acc_L1Click() { accompClick(1); }
void TStac::Acc_L2Click() { accompClick(2); }
void TStac::Acc_L3Click() { accompClick(3); }

// n runs from 1 to 3 and indexes the three parallel arrays below. The table is left alone when the
// card is inactive.
void TStac::accompChange(int n) {
  ds::Table& card = data_.Stacion;
  if (!card.Active()) return;
  ui::DBEdit* edits[] = {page3->Acc1, page3->Acc2, page3->Acc3};
  QLabel* labels[] = {page3->TAcc1, page3->TAcc2, page3->TAcc3};
  QListWidget* lists[] = {page3->Acc_L1, page3->Acc_L2, page3->Acc_L3};
  ui::DBEdit* edit = edits[n - 1];
  QListWidget* list = lists[n - 1];
  const bool inEdit = card.Editing();
  // What the user types while the card is edited, else what the card holds.
  const QString code =
      inEdit && edit->hasFocus() ? edit->text() : card.FieldByName(QStringLiteral("ACCOMP%1").arg(n))->AsString();
  labels[n - 1]->setText(MKB_Find(data_, code));
  ds::Field* flags = card.FieldByName(QStringLiteral("ACCOMP_L%1").arg(n));
  // A complete code lets the flag list follow its edit's enabled state.
  if (AccompCodeComplete(code)) {
    // The third disease is reported by hospitals of the levels 3 to 5 only.
    list->setEnabled(edit->isEnabled());
  } else {
    list->setEnabled(false);
    // An incomplete code disables the list. The stored flags are zeroed only while the card is
    // being edited, so browsing never changes a card.
    if (flags->AsInteger() != 0 && inEdit) flags->SetAsInteger(0);
  }
  // AccompItems decodes the stored integer into three check marks. The list's signals are blocked
  // so that setting them does not run accompClick.
  const std::array<bool, 3> items = AccompItems(int(flags->AsInteger()));
  const QSignalBlocker block(list);
  // Stops at the list's item count when a list has fewer than three items.
  for (int i = 0; i < 3 && i < list->count(); ++i) list->item(i)->setCheckState(items[size_t(i)] ? Qt::Checked : Qt::Unchecked);
}

void TStac::accompClick(int n) {
  ds::Table& card = data_.Stacion;
  // An empty card has no row to write the flags to.
  if (!card.Active() || card.IsEmpty()) return;
  QListWidget* lists[] = {page3->Acc_L1, page3->Acc_L2, page3->Acc_L3};
  QListWidget* list = lists[n - 1];
  std::array<bool, 3> items{};
  // Reads up to three check marks; missing items count as unchecked.
  for (int i = 0; i < 3 && i < list->count(); ++i) items[size_t(i)] = list->item(i)->checkState() == Qt::Checked;
  editCard(card);
  // AccompFlags encodes the marks back into the single integer field.
  card.FieldByName(QStringLiteral("ACCOMP_L%1").arg(n))->SetAsInteger(AccompFlags(items));
}

// --- Keyboard layouts ---------------------------------------------------------------------------

void TStac::DBEdit1Enter() { TFrameRoutines::ch_lang(QStringLiteral("ru")); }
void TStac::napr_diagEnter() { TFrameRoutines::ch_lang(QStringLiteral("en")); }

// --- Territories ------------------------------------------------------------------------------

void TStac::DBLookupComboBox2CloseUp() {
  // The district controls follow OBL before any other check.
  setDistrictControls();
  ds::Table& card = data_.Stacion;
  if (!card.Active() || card.IsEmpty()) return;
  const QString obl = card.FieldByName(QStringLiteral("OBL"))->AsString().trimmed();
  // The insurers were chosen for this territory already.
  if (obl == insurerTerritory_) return;
  // The territory is recorded before the Company check, so a later close-up with the same OBL
  // returns early even if the insurer was not changed.
  insurerTerritory_ = obl;
  ds::Table& company = data_.Company;
  if (!company.Active()) return;
  // The company list is unfiltered before the lookups below.
  company.SetFiltered(false);
  // An insurer the user chose, or the base found, stays with the patient.
  const QString polis = card.FieldByName(QStringLiteral("POLIS"))->AsString().trimmed();
  // InsurerReplaceable decides whether the current POLIS may be replaced.
  if (!InsurerReplaceable(company, polis)) return;
  const QString insurer = FirstRealInsurer(company, obl);
  // The card is not put into edit when the first real insurer is already the chosen one.
  if (insurer == polis) return;
  editCard(card);
  card.FieldByName(QStringLiteral("POLIS"))->SetAsString(insurer);
  // Redraws the insurer combo to show the new POLIS.
  page1->DBLookupComboBox1->update();
}

void TStac::DBLookupComboBox1Click() {
  // A row was chosen in the list (the close-up that follows acts on it); a
  // card being edited stays in edit.
  polOblChosen_ = true;
}

// Acts only after an activation, and clears the flag first so that one choice acts once.
void TStac::DBLookupComboBox1CloseUp() {
  if (!polOblChosen_) return;
  polOblChosen_ = false;
  ds::Table& card = data_.Stacion;
  if (!card.Active() || card.IsEmpty()) return;
  const QVariant key = page1->DBLookupComboBox1->KeyValue();
  bool number = false;
  // The key is trimmed and parsed; e.g. " 7 " gives POL_OBL "7". A null or non-numeric key leaves
  // the card unchanged.
  const int territory = key.toString().trimmed().toInt(&number);
  if (key.isNull() || !number) return;
  editCard(card);
  const QString polObl = QString::number(territory);
  card.FieldByName(QStringLiteral("POL_OBL"))->SetAsString(polObl);
  // POLIS is replaced with the first real insurer of the chosen territory.
  card.FieldByName(QStringLiteral("POLIS"))->SetAsString(FirstRealInsurer(data_.Company, polObl));
  // Not posted: the card's save writes the territory, a close answered No drops it.
}

// --- Result of treatment, sick leave, identification filter ------------------------------------------

void TStac::DBRadioGroup11Change() {
  ds::Table& card = data_.Stacion;
  if (!card.Active()) return;
  QTabWidget* pages = form->PageControl1;
  // The code treats result 6 as death; only then is page 5 shown.
  const bool death = card.FieldByName(QStringLiteral("RES_LECEN"))->AsInteger() == 6;
  pages->setTabVisible(pages->indexOf(Page(5)), death);
  if (death) {
    // Choosing death again cancels a pending drop of the death row.
    dropDeathOf_ = 0;
    if (page6->CheckBox3->isChecked()) {
      // setChecked does not emit clicked, so the handler is called directly to hide the sick-leave
      // controls and clear their fields.
      page6->CheckBox3->setChecked(false);
      CheckBox3Click();
    }
    return;
  }
  // A filled death row goes with the card's save; a close answered No keeps it.
  ds::Table& d = data_.Death;
  // Only a death row whose OSN_DISEAS holds more than two characters after trimming is marked for
  // dropping, keyed by the card's rounded ID.
  if (d.Active() && !d.IsEmpty() && d.FieldByName(QStringLiteral("OSN_DISEAS"))->AsString().trimmed().size() > 2)
    dropDeathOf_ = std::llround(card.FieldByName(QStringLiteral("ID"))->AsFloat());
}

void TStac::CheckBox3Click() {
  // Checked shows only BL1. Unchecked hides BL1 and BL_Uxod and clears the four sick-leave fields.
  if (page6->CheckBox3->isChecked()) {
    page6->BL1->show();
    return;
  }
  page6->BL1->hide();
  page6->BL_Uxod->hide();
  ds::Table& card = data_.Stacion;
  if (!card.Active() || card.IsEmpty()) return;
  editCard(card);
  // Clearing puts the card in edit; an empty card is skipped.
  for (const char* f : {"BL1_START", "BL1_END", "BL1_POVOD", "BL1_POL"}) card.FieldByName(QString::fromLatin1(f))->Clear();
}

void TStac::identFilterClick() {
  ds::Table& card = data_.Stacion;
  if (form->identFilter->isChecked()) {
    // The filter text comes from IdentFilterText for the home territory. Unchecking removes the
    // filter entirely.
    card.SetFilter(IdentFilterText(home()));
    card.SetFiltered(true);
  } else {
    card.SetFilter(QString());
    card.SetFiltered(false);
  }
  // buttons runs after either change.
  buttons();
}

// --- Operations ----------------------------------------------------------------------------------

void TStac::OperAddClick() {
  // The grid is shown before the append, since an empty table may have hidden it.
  page4->DBCtrlGrid3->setVisible(true);
  page4->OperDell->setEnabled(true);
  ds::Table& oper = data_.Operat;
  oper.Append();
  // The new operation takes the card's ID, which links it to the current card.
  oper.FieldByName(QStringLiteral("ID"))->SetValue(data_.Stacion.FieldByName(QStringLiteral("ID"))->Value());
  page4->DBEdit28->setFocus();
}

void TStac::OperDellClick() {
  ds::Table& oper = data_.Operat;
  if (!oper.Active() || oper.IsEmpty()) return;
  // Nothing is deleted unless the user answers Yes.
  if (ui::MessageDlg(QStringLiteral(" Вы действительно хотите удалить текущую операцию? "), ui::Icon::Warning,
                     ui::YesNo) != ui::Yes)
    return;
  oper.Delete();
  // After the delete, the grid, the delete button and the focus follow whether any operation
  // remains.
  const bool any = !oper.IsEmpty();
  page4->DBCtrlGrid3->setVisible(any);
  page4->OperDell->setEnabled(any);
  if (any) page4->DBEdit28->setFocus();
}

void TStac::DBCtrlGrid3Enter() { page4->OperDell->setEnabled(true); }

void TStac::TabSheet4Enter() {
  // On entering the page, OperDell is enabled only when there is an operation to delete.
  page4->OperDell->setEnabled(data_.Operat.Active() && !data_.Operat.IsEmpty());
  // OperTransform fills the service list from the operation code first; UslVariantChange then
  // normalises the text and shows the name.
  OperTransform();
  UslVariantChange();
}

// Leaving page 4 always disables the delete button.
void TStac::TabSheet4Exit() { page4->OperDell->setEnabled(false); }

void TStac::DBEdit28Exit() { OperTransform(); }

void TStac::OperTransform() {
  ui::DBComboBox* combo = page4->UslVariant;
  // Without OPERUSL.dbf the combo stays disabled and offers nothing.
  if (!combo->isEnabled()) return;
  bool number = false;
  const QString codeText = page4->DBEdit28->text().trimmed();
  // A non-numeric operation code becomes 0. The current text is passed along with it to
  // OperServices.
  int code = codeText.toInt(&number);
  if (!number) code = 0;
  combo->setItems(OperServices(dq1, code, combo->currentText()));
}

void TStac::UslVariantChange() {
  ui::DBComboBox* combo = page4->UslVariant;
  const QString typed = combo->currentText().trimmed();
  if (combo->isEnabled() && !typed.isEmpty()) {
    const QString s = UslugLookalikes(typed);
    // The text is replaced only when UslugLookalikes changed it, which avoids a needless edit-text
    // change.
    if (s != typed) combo->setEditText(s);
  }
  showServiceName();
}

void TStac::showServiceName() { showServiceLabel(page4->UslVariant->currentText()); }

void TStac::showServiceLabel(const QString& uslug) {
  const QString code = uslug.trimmed();
  QString name;
  if (page4->UslVariant->isEnabled() && !code.isEmpty()) {
    // The pictures of the other operations ask on every paint: each code is
    // looked up once.
    const QString key = dq1.DatabaseName + u'|' + code;
    auto known = serviceNames_.constFind(key);
    if (known == serviceNames_.constEnd()) known = serviceNames_.insert(key, OperServiceName(dq1, code));
    name = *known;
  }
  // The service's name stands beside the service code, the operation's
  // handbook name beside the operation code: both are shown, each in its row
  // (hiding the operation's name left its row blank).
  page4->UslNAME_lab->setText(name);
  // An empty name also hides the label.
  page4->UslNAME_lab->setVisible(!name.isEmpty());
}

void TStac::Button1Click() {
  // Only beeps, and only while the card is edited.
  if (data_.Stacion.Editing()) QApplication::beep();
}

void TStac::DBEdit38Exit() {
  ds::Table& card = data_.Stacion;
  const QDate in = card.FieldByName(QStringLiteral("IN_STAC"))->AsDate();
  const QDate out = card.FieldByName(QStringLiteral("OUT_STAC"))->AsDate();
  const QDate d = TypedDate(page4->DBEdit38->text());
  // The date must be valid and lie between IN_STAC and OUT_STAC inclusive, so a date equal to
  // OUT_STAC is accepted. An untyped or unparsable date fails the check.
  if (d.isValid() && d >= in && d <= out) return;
  ui::ShowMessage(DateBoundsMessage(in, out));
  refocus(page4->DBEdit38);
}

void TStac::DBEdit39Exit() { timeExit(page4->DBEdit39); }

// --- Departments and bed profiles --------------------------------------------------------------------

void TStac::OtdelenEnter() {
  // The filter is on only while the department combo has the focus.
  if (data_.Otdel.Active()) data_.Otdel.SetFiltered(true);
}

void TStac::OtdelenExit() {
  if (data_.Otdel.Active()) data_.Otdel.SetFiltered(false);
}

void TStac::OtdelenCloseUp() {
  // After a department is chosen, the bed list is refiltered and the remembered bed id is blanked.
  // A row is appended to MemKoika when it is empty.
  FiltrOtdel();
  ds::Dataset& mem = data_.MemKoika;
  if (!mem.Active()) return;
  if (mem.IsEmpty())
    mem.Append();
  else
    mem.Edit();
  mem.FieldByName(QStringLiteral("id_koika"))->SetAsString(QString());
  mem.Post();
}

void TStac::FiltrOtdel() {
  // The free FiltrOtdel runs only when both the card and the beds are open.
  if (data_.Stacion.Active() && data_.Koika.Active()) ::FiltrOtdel(data_);
}

void TStac::ProfilEnter() {
  // The bed profiles are limited to the card's department only when the current frame is
  // round-the-clock.
  if (!TFrame::Current() || !TFrame::Current()->RoundTheClock() || !data_.Nastro.Active()) return;
  const QVariant department = data_.Stacion.FieldByName(QStringLiteral("OTDELENIE"))->Value();
  // The range runs from the department to the same department, so it matches exactly that
  // department.
  data_.Nastro.SetRange({department}, {department});
}

void TStac::ProfilExit() {
  if (data_.Nastro.Active()) data_.Nastro.CancelRange();
  ds::Dataset& koika = data_.Koika;
  if (!koika.Active()) return;
  // Controls are disabled around the unfilter so that bound widgets refresh once.
  koika.DisableControls();
  koika.SetFiltered(false);
  koika.EnableControls();
}

void TStac::AlkogolClick() {
  ds::Table& card = data_.Stacion;
  if (!card.Editing()) return;
  // INTOXICAT counts 1 for alcohol and 2 for drugs, so both checked stores 3. Outside an edit the
  // field is unchanged.
  card.FieldByName(QStringLiteral("INTOXICAT"))
      ->SetAsInteger((page2->Alkogol->isChecked() ? 1 : 0) + (page2->Narkotik->isChecked() ? 2 : 0));
}

// DBRadioGroup5 is shown only when the first item of DBRadioGroup15 is chosen.
void TStac::DBRadioGroup15Change() { page2->DBRadioGroup5->setVisible(page2->DBRadioGroup15->ItemIndex() == 0); }

// --- After a move ----------------------------------------------------------------------------------

void TStac::PagesAfterScroll() {
  ds::Table& card = data_.Stacion;
  if (!card.Active()) return;
  // Seeds the territory guard with the new card's OBL, so a close-up on the same territory does
  // not replace its insurer. A pending list choice from the previous card is dropped.
  insurerTerritory_ = card.FieldByName(QStringLiteral("OBL"))->AsString().trimmed();
  polOblChosen_ = false;
  setDistrictControls();
  page2->Text_napr_diag->setText(MKB_Find(data_, card.FieldByName(QStringLiteral("NAPR_DIAG"))->AsString()));
  TabSheet3Show();
  QLabel* comps[] = {page3->TComp1, page3->TComp2, page3->TComp3};
  for (int i = 0; i < 3; ++i)
    comps[i]->setText(MKB_Find(data_, card.FieldByName(QStringLiteral("COMP%1").arg(i + 1))->AsString()));
  // Refreshes every label and list the pages derive from the card, from the referral diagnosis
  // through the service name.
  for (int n = 1; n <= 3; ++n) accompChange(n);
  TabSheet5Show();
  DBRadioGroup15Change();
  showServiceName();
}
