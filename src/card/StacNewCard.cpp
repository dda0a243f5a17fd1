// The card editor's new card, delete and save (the logic is in card/NewCard.h and card/CardSave.h).
#include "card/CardSave.h"
#include "card/Find_Dialog.h"
#include "card/NewCard.h"
#include "card/Stacion.h"
#include "card/new_rec.h"

#include "platform/widgets/prompt.h"

#include "ui_StacPassport.h"
#include "ui_StacStages.h"
#include "ui_Stacion.h"

#include <QPushButton>
#include <QTabWidget>

void TStac::bInsertClick() {
  ds::Table& card = data_.Stacion;
  // The card that is current (or being made) is saved first, as any save.
  if ((card.RecordCount() > 0 || card.Editing()) && !SaveCurrentCard(SaveWhen::Changed)) return;
  // A counter that cannot give a number refuses the card before any row is
  // added.
  card::CheckCardCounter(data_);
  // Cancel goes back to the card that was current.
  const ds::Bookmark current = card.GetBookmark();
  card.Append();
  page7->DBGridEh1->setVisible(false);
  auto dropNew = [&] {
    card.Cancel();
    if (card.BookmarkValid(current)) card.GotoBookmark(current);
    page7->DBGridEh1->setVisible(!data_.MTL.IsEmpty());
    buttons();
  };
  if (!NewRec) {
    dropNew();
    return;
  }
  NewRec->setWindowTitle(QString::fromUtf8("Завести нового пациента ..."));
  if (ui::ExecDialog(*NewRec) != QDialog::Accepted) {
    dropNew();
    return;
  }
  card::FindPacient(data_, NewRec->rgIngItemIndex() == 0);
  form->bSave->setEnabled(true);
  form->PageControl1->setEnabled(true);
  page1->ChDoc->setEnabled(true);
  buttons();
  if (auto id = card::NextCardNumber(data_)) {
    if (!card.Editing()) card.Edit();
    card.FieldByName(QStringLiteral("ID"))->SetAsFloat(double(*id));
  }
  form->PageControl1->setCurrentIndex(0);
}

void TStac::bDeleteClick() {
  if (ui::MessageDlg(QString::fromUtf8(" Вы действительно хотите удалить текущую запись? "), ui::Icon::Warning,
                     ui::Yes | ui::No) != ui::Yes)
    return;
  ds::Table& card = data_.Stacion;
  if (card.RecordCount() == 0) return;
  // Referrals not yet written go with the card.
  dropReferrals();
  if (card.State() == ds::DataSetState::Insert) {
    card.Cancel();
  } else {
    const QVariant id = card.FieldValue(QStringLiteral("ID"));
    card.Cancel();
    // The details first: a failure keeps the card, so nothing is left
    // without its card.
    card::DeleteCardDetails(data_, id);
    card.Delete();
    card.FlushBuffers();
  }
  LoadSanctions();
  buttons();
  form->bSave->setEnabled(false);
}

void TStac::bSaveClick() { SaveCurrentCard(SaveWhen::Always); }

bool TStac::SaveCurrentCard(SaveWhen when) {
  if (!KontrolRec(0)) return false;
  // A card only browsed is not written: the mark's rule applies to what the
  // user changed, never to a card merely looked at.
  if (when == SaveWhen::Always || HasUnsavedChanges()) card::SaveCard(data_);
  writeReferrals();
  buttons();
  form->bSave->setEnabled(false);
  return true;
}

void TStac::FounRecClick() {
  if (!Find_Dlg) return;
  Find_Dlg->show();
  Find_Dlg->raise();
  Find_Dlg->activateWindow();
}
