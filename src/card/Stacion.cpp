// The card editor's code routines and its validation gate (the window itself
// is in StacWindow.cpp and StacNavigation.cpp).
#include "card/Stacion.h"

#include "card/CardKontrol.h"
#include "common/Kontrol.h"
#include "database/DataModul.h"
#include "platform/widgets/prompt.h"

#include "ui_Stacion.h"

// --- Code routines ------------------------------------------------------------

// --- Validation -------------------------------------------------------------------

bool TStac::KontrolRec(int mode) {
  CardCheck check;
  check.careLeaveShown = CareLeaveGroup && CareLeaveGroup->isVisible();
  // A check asked for is made whole, in browse as in edit.
  check.fieldsAlways = mode == 1;
  const CheckedCard card = CurrentCheckedCard(data_);
  const QStringList lines = KontrolRecFindings(data_, check);
  if (!lines.isEmpty()) {
    if (kontr) {
      kontr->ShowFindings(lines, card);
      // "Не сохранять внесенные изменения" has thrown the edits away: nothing
      // is left to save.
      if (kontr->DiscardChosen()) {
        dropReferrals();
        form->bSave->setEnabled(false);
        buttons();
      }
    }
    return false;
  }
  if (kontr) kontr->Clear();
  if (mode == 1) ui::ShowMessage(QString::fromUtf8("В текущей записи критических ошибок не найдено"));
  return true;
}

void TStac::CheckOutOfRegion(bool report) {
  const QStringList lines = OutOfRegionFindings(data_);
  if (!kontr) return;
  if (!report) {
    kontr->AddLines(lines);
    return;
  }
  kontr->Clear();
  if (lines.isEmpty()) return;
  kontr->AddLines(QStringList{QString::fromUtf8("Обнаружены ошибки заполнения иногородних больных:"), QString()} +
                  lines);
  kontr->ShowIfAny(CurrentCheckedCard(data_));
}

void TStac::bControlClick() { KontrolRec(1); }

void TStac::btIngorClick() { CheckOutOfRegion(true); }
