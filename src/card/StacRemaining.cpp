// The card editor's representative buttons, its intermediate cards and the
// remaining small handlers: capitals in names, the hidden edits that carry
// the Tab order to the next page, the district tab stops, the insurer
// filter, the insurer picker, the document dialog, the diagnosis warnings
// of the diagnoses page, the causes of death, the care-leave group and the
// consent date.
//
// What these decide lives in card/IntermediateCard.h, card/ParentsCheck.h
// and card/StacPages.h; here they show the message, move the focus, show or
// hide a control.
//
// The hint over the family-name edit after a new intermediate card goes by
// itself after a few seconds, by a timer: the user can go on typing at once.
//
// The serial number's change handler runs on what the user types only: a
// card reached by a move shows its kind without being put into edit.
#include "card/Stacion.h"

#include "card/FParents.h"
#include "card/IntermediateCard.h"
#include "card/NewCard.h"
#include "card/Sel_Polis.h"
#include "card/StacPages.h"
#include "card/new_rec.h"
#include "database/uFunc.h"
#include "platform/widgets/dbchoice.h"
#include "platform/widgets/dbedit.h"
#include "platform/widgets/prompt.h"

#include "ui_StacDeath.h"
#include "ui_StacDiagnoses.h"
#include "ui_StacOperations.h"
#include "ui_StacAdmission.h"
#include "ui_StacPassport.h"
#include "ui_StacResults.h"
#include "ui_Stacion.h"

#include <QKeyEvent>
#include <QTimer>

#include <cmath>

namespace {

const char* const kIntervalHint =
    "Промежуточная карта добавлена.\r\nТеперь необходимо изменить порядковый номер \r\nпромежуточной карты, дату "
    "выписки и добавить МТЛ";

// Why the button makes nothing on a final card (NUM_KARTA 0).
const char* const kFinalCardText =
    "Новая промежуточная карта создается только из промежуточной карты, а текущая карта — заключительная.\n"
    "Отметьте в группе «Статистическая карта» пункт «Промежуточная», укажите порядковый номер карты, "
    "сохраните карту и нажмите «Промежуточная» снова.";

}  // namespace

void TStac::connectRemainingHandlers() {
  auto click = [this](QAbstractButton* b, void (TStac::*handler)()) {
    connect(b, &QAbstractButton::clicked, this, ui::guarded(this, handler));
  };
  click(form->bInterval, &TStac::bIntervalClick);
  click(page1->abcButton1, &TStac::abcButton1Click);
  click(page1->btDelDel, &TStac::btDelDelClick);
  click(page1->OtherPolis, &TStac::OtherPolisClick);
  click(page1->ChDoc, &TStac::ChDocClick);
  connect(page1->RadioButton1, &QAbstractButton::clicked, this, ui::guarded([this] { RadioGroup1Click(0); }));
  connect(page1->RadioButton2, &QAbstractButton::clicked, this, ui::guarded([this] { RadioGroup1Click(1); }));

  page1->num_karta->OnChange = [this](ui::DBEdit&) { num_kartaChange(); };
  page1->num_karta->OnExit = [this](ui::DBEdit&) { num_kartaExit(); };
  page1->num_karta->installEventFilter(this);
  page1->DBLookupComboBox4->OnChange = [this](ui::DBLookupComboBox&) { DBLookupComboBox4Click(); };
  page1->DBLookupComboBox2->OnEnter = [this](ui::DBLookupComboBox&) { DBLookupComboBox2Enter(); };
  page1->DBLookupComboBox1->OnEnter = [this](ui::DBLookupComboBox&) { DBLookupComboBox1Enter(); };
  page1->DBLookupComboBox1->OnExit = [this](ui::DBLookupComboBox&) { DBLookupComboBox1Exit(); };

  page3->StacDiag->OnExit = [this](ui::DBEdit&) { StacDiagExit(); };
  page3->Acc1->OnExit = [this](ui::DBEdit&) { Acc1Exit(); };
  page3->Acc2->OnExit = [this](ui::DBEdit&) { Acc2Exit(); };
  page3->Acc3->OnExit = [this](ui::DBEdit&) { Acc3Exit(); };
  page3->DBEdit19->OnExit = [this](ui::DBEdit&) { DBEdit19Exit(); };

  // The labels of the causes of death and the care-leave group follow their
  // fields, typed or reached by a move.
  const std::pair<ui::DBEdit*, void (TStac::*)()> follow[] = {
      {page5->DBEdit32, &TStac::DBEdit32Change}, {page5->DBEdit33, &TStac::DBEdit33Change},
      {page5->DBEdit34, &TStac::DBEdit34Change}, {page5->DBEdit35, &TStac::DBEdit35Change},
      {page6->BL_Detect, &TStac::BL_DetectChange}};
  for (const auto& [edit, handler] : follow) connect(edit, &QLineEdit::textChanged, this, ui::guarded(this, handler));
  page6->BL_Detect->OnEnter = [this](ui::DBEdit&) { Next_Page1Enter(); };

  for (QWidget* w : std::initializer_list<QWidget*>{page1->DBEdit1, page1->DBEdit2, page1->DBEdit3, page1->Raion1,
                                                    page1->DBEdit6, page1->DBEdit7, page6->DBEdit21, page4->DBEdit31,
                                                    page1->Next_Page2, page2->Next_Page3, page3->Next_Page4,
                                                    page4->Nex_Page6})
    w->installEventFilter(this);

  hintTimer_ = new QTimer(this);
  hintTimer_->setSingleShot(true);
  connect(hintTimer_, &QTimer::timeout, this, [this] { hideIntervalHint(); });
}

bool TStac::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusIn) {
    const std::pair<QObject*, void (TStac::*)()> jumps[] = {{page1->Next_Page2, &TStac::Next_Page2Enter},
                                                            {page2->Next_Page3, &TStac::Next_Page3Enter},
                                                            {page3->Next_Page4, &TStac::Next_Page4Enter},
                                                            {page4->Nex_Page6, &TStac::Nex_Page6Enter}};
    for (const auto& [edit, handler] : jumps)
      if (watched == edit) {
        // After the focus has settled: the jump moves it again.
        QTimer::singleShot(0, this, ui::guarded(this, handler));
        break;
      }
  }
  if (e->type() != QEvent::KeyPress || retyping_) return TModeWindow::eventFilter(watched, e);
  auto* k = static_cast<QKeyEvent*>(e);
  if (watched == page1->num_karta) {
    QChar c;
    if (k->key() == Qt::Key_Backspace)
      c = QChar(0x08);
    else if (k->text().size() == 1 && k->text()[0].isPrint())
      c = k->text()[0];
    if (!c.isNull() && !num_kartaKeyPress(c)) return true;
    return TModeWindow::eventFilter(watched, e);
  }
  auto* edit = qobject_cast<QLineEdit*>(watched);
  const QWidget* capitals[] = {page1->DBEdit1, page1->DBEdit2, page1->DBEdit3, page1->Raion1,
                               page1->DBEdit6, page1->DBEdit7, page6->DBEdit21, page4->DBEdit31};
  if (edit && std::find(std::begin(capitals), std::end(capitals), edit) != std::end(capitals) &&
      k->text().size() == 1 && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    const QChar typed = k->text()[0];
    const QChar capital = CapitalOnKeyPress(typed, edit->text(), edit->cursorPosition());
    if (capital != typed) {
      // The edit takes the capital as if it had been typed.
      QKeyEvent retyped(QEvent::KeyPress, k->key(), k->modifiers() | Qt::ShiftModifier, QString(capital));
      retyping_ = true;
      QCoreApplication::sendEvent(edit, &retyped);
      retyping_ = false;
      return true;
    }
  }
  return TModeWindow::eventFilter(watched, e);
}

// --- Final or intermediate card ------------------------------------------------------------

void TStac::RadioGroup1Click(int itemIndex) {
  {
    const QSignalBlocker a(page1->RadioButton1), b(page1->RadioButton2);
    (itemIndex == 1 ? page1->RadioButton2 : page1->RadioButton1)->setChecked(true);
  }
  if (itemIndex == 1) {
    page1->Panel14->show();
    return;
  }
  page1->Panel14->hide();
  ds::Table& card = data_.Stacion;
  if (!card.Active() || card.IsEmpty()) return;
  if (card.FieldByName(QStringLiteral("NUM_KARTA"))->AsInteger() == 0 && !card.FieldByName(QStringLiteral("NUM_KARTA"))->IsNull())
    return;
  if (!card.Editing()) card.Edit();
  card.FieldByName(QStringLiteral("NUM_KARTA"))->SetAsInteger(0);
}

bool TStac::num_kartaKeyPress(QChar c) { return c >= u'0' && c <= u'9'; }

void TStac::num_kartaChange() {
  const QString text = page1->num_karta->text().trimmed();
  if (text.isEmpty()) return;
  RadioGroup1Click(text.toInt() < 1 ? 0 : 1);
}

void TStac::num_kartaExit() {
  if (!data_.Stacion.Active() || data_.Stacion.IsEmpty()) return;
  if (card::PreviousCardMissing(data_))
    ui::ShowMessage(QStringLiteral("Отсутствует Предыдущая Промежуточная Карта. \n\rУбедитесь в правильности указания "
                                   "порядкового номера промежуточной карты!"));
}

void TStac::bIntervalClick() {
  switch (card::NewIntermediateCard(data_, [this] { return KontrolRec(0); })) {
    case card::IntermediateResult::Made: break;
    case card::IntermediateResult::NotIntermediate:
      // Nothing is made from a final card: the user is told why and what to do.
      ui::MessageBox(QString::fromUtf8(kFinalCardText), QStringLiteral("Стационар"), ui::Ok, ui::Icon::Information);
      return;
    case card::IntermediateResult::NotCopied:
      ui::MessageBox(QStringLiteral("Промежуточная карта не создана: таблица STACION.DBF и буфер карты расходятся "
                                    "по составу полей. Перезапустите программу (структура таблиц будет обновлена) "
                                    "и повторите."),
                     QStringLiteral("Стационар"), ui::Ok, ui::Icon::Warning);
      return;
    case card::IntermediateResult::Refused: return;  // the findings are on screen
  }
  form->bSave->setEnabled(true);
  form->PageControl1->setEnabled(true);
  page1->ChDoc->setEnabled(true);
  buttons();
  // The new card was appended before its fields were copied: its kind and
  // status line are shown again.
  showCardKind();
  if (data_.ShowStatusLine) data_.ShowStatusLine(data_.CurrentCardView().statusLine);
  form->PageControl1->setCurrentWidget(Page(1));
  showIntervalHint();
}

void TStac::showIntervalHint() {
  hideIntervalHint();
  QWidget* edit = page1->DBEdit1;
  const QString kept = edit->toolTip();
  edit->setToolTip(QString::fromUtf8(kIntervalHint));
  intervalHint_ = ShowEditHint(edit);
  edit->setToolTip(kept);
  hintTimer_->start(HintMilliseconds);
}

void TStac::hideIntervalHint() {
  if (hintTimer_) hintTimer_->stop();
  QWidget* hint = intervalHint_.data();
  intervalHint_ = nullptr;
  HideEditHint(hint);
}

// --- The representative ----------------------------------------------------------------------

void TStac::abcButton1Click() {
  ds::Table& card = data_.Stacion;
  if (!card.FieldByName(QStringLiteral("NUMBER"))->AsString().trimmed().isEmpty()) {
    ui::MessageBox(QStringLiteral("Полис представителя необходимо указывать только при отсутствии полиса у ребенка"),
                   QStringLiteral("Внимание"), ui::Ok, ui::Icon::Information);
    return;
  }
  ds::Table& parents = data_.Parents;
  if (!parents.Active()) parents.Open();
  if (parents.IsEmpty()) {
    parents.Append();
    JustAppended = true;
  } else {
    if (!parents.Editing()) parents.Edit();
    JustAppended = false;
  }
  TfmParents dialog(data_, this);
  if (dialog.exec() == QDialog::Accepted) {
    form->bSave->setEnabled(true);
    page1->btDelDel->setEnabled(true);
    return;
  }
  // Cancel drops what the dialog typed: an empty row appended here must not
  // reach parents.dbf with the card's next save.
  if (parents.Editing()) parents.Cancel();
  page1->btDelDel->setEnabled(!parents.IsEmpty());
}

void TStac::btDelDelClick() {
  if (ui::MessageBox(QStringLiteral("Удалить представителя пациента?"), QStringLiteral("Стационар"), ui::YesNo,
                     ui::Icon::Question) != ui::Yes)
    return;
  ds::Table& parents = data_.Parents;
  if (parents.Active() && parents.Editing()) parents.Cancel();
  ds::Query& q = data_.del_parents;
  q.Close();
  q.ParamByName(QStringLiteral("id"))->SetValue(qint64(std::llround(data_.Stacion.FieldByName(QStringLiteral("ID"))->AsFloat())));
  q.ExecSQL();
  if (parents.Active()) parents.Refresh();
  page1->btDelDel->setEnabled(parents.Active() && !parents.IsEmpty());
}

// --- Insurer, documents, consent -----------------------------------------------------------

void TStac::OtherPolisClick() {
  if (!SelectPolis || ui::ExecDialog(*SelectPolis) != QDialog::Accepted) return;
  ds::Dataset& insurers = data_.Polis_TerrQuery;
  if (!insurers.Active() || insurers.IsEmpty()) return;
  ds::Table& card = data_.Stacion;
  if (!card.Editing()) card.Edit();
  card.FieldByName(QStringLiteral("POLIS"))->SetAsString(insurers.FieldByName(QStringLiteral("SHCOMPANY"))->AsString());
}

void TStac::ChDocClick() {
  if (!NewRec) return;
  NewRec->setWindowTitle(QStringLiteral("Изменить данные документа ..."));
  if (ui::ExecDialog(*NewRec) != QDialog::Accepted) return;
  card::FindPacient(data_, NewRec->rgIngItemIndex() == 0);
}

void TStac::DBLookupComboBox4Click() {
  ds::Table& card = data_.Stacion;
  if (!card.Active() || card.IsEmpty()) return;
  if (!card.Editing()) card.Edit();
  ds::Field* date = card.FieldByName(QStringLiteral("DATE_CONS"));
  if (card.FieldByName(QStringLiteral("CONSENT"))->AsString().trimmed() == QLatin1String("1"))
    date->SetValue(card.FieldByName(QStringLiteral("IN_STAC"))->Value());
  else
    date->Clear();
}

// --- Districts and the territory of insurance ---------------------------------------------------

void TStac::DBLookupComboBox2Enter() {
  const bool typed = !page1->Raion1->isHidden();
  page1->Raion1->setFocusPolicy(typed ? Qt::StrongFocus : Qt::NoFocus);
  page1->Raion2->setFocusPolicy(typed ? Qt::NoFocus : Qt::StrongFocus);
}

void TStac::DBLookupComboBox1Enter() {
  if (data_.Company.Active()) data_.Company.SetFiltered(false);
}

void TStac::DBLookupComboBox1Exit() {
  if (data_.Company.Active()) data_.Company.SetFiltered(false);
}

// --- Diagnoses and causes of death ------------------------------------------------------------

void TStac::StacDiagExit() { diagnosisExit(page3->StacDiag, page3->Text_StacDiag->text()); }
void TStac::Acc1Exit() { diagnosisExit(page3->Acc1, page3->TAcc1->text()); }
void TStac::Acc2Exit() { diagnosisExit(page3->Acc2, page3->TAcc2->text()); }
void TStac::Acc3Exit() { diagnosisExit(page3->Acc3, page3->TAcc3->text()); }

void TStac::DBEdit32Change() { page5->d1->setText(MKB_Find(data_, page5->DBEdit32->text())); }
void TStac::DBEdit33Change() { page5->d2->setText(MKB_Find(data_, page5->DBEdit33->text())); }
void TStac::DBEdit34Change() { page5->d3->setText(MKB_Find(data_, page5->DBEdit34->text())); }
void TStac::DBEdit35Change() { page5->d4->setText(MKB_Find(data_, page5->DBEdit35->text())); }

// --- Care leave -------------------------------------------------------------------------------

void TStac::BL_DetectChange() {
  QString name;
  ds::Table& card = data_.Stacion;
  if (card.Active() && data_.BL.Active()) {
    const QVariant povod = card.FieldByName(QStringLiteral("BL1_POVOD"))->Value();
    if (!povod.isNull()) name = data_.BL.Lookup(QStringLiteral("ID"), povod, QStringLiteral("NAIM")).toString();
  }
  page6->BL_Uxod->setVisible(name.trimmed() == QStringLiteral("по уходу") && page6->CheckBox3->isChecked());
}

void TStac::TabSheet6Show() {
  StandShow();
  BL_DetectChange();
}

// --- Page jumps ---------------------------------------------------------------------------------

namespace {

// The first control of a page that the Tab key reaches.
void focusFirstOf(QWidget* page) {
  for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
    if (!page->isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

}  // namespace

void TStac::Next_Page2Enter() {
  form->PageControl1->setCurrentWidget(Page(2));
  focusFirstOf(Page(2));
}
void TStac::Next_Page3Enter() {
  form->PageControl1->setCurrentWidget(Page(3));
  focusFirstOf(Page(3));
}
void TStac::Next_Page4Enter() {
  form->PageControl1->setCurrentWidget(Page(4));
  focusFirstOf(Page(4));
}
void TStac::Nex_Page6Enter() {
  form->PageControl1->setCurrentWidget(Page(6));
  focusFirstOf(Page(6));
}
void TStac::Next_Page1Enter() {
  form->PageControl1->setCurrentWidget(Page(1));
  focusFirstOf(Page(1));
}
