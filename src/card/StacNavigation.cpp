// The card editor's navigation through the validation gate, the enabling of
// its buttons, and the sanctions of the current card.
#include "card/Stacion.h"

#include "common/Frame.h"
#include "platform/widgets/prompt.h"

#include "ui_StacSanctions.h"
#include "ui_Stacion.h"

#include <cmath>

std::vector<rSank> SankList;
quint16 SankCount = 0;

QString SanctionTypeName(int sTip) {
  static const char* const names[] = {"МЭК", "МЭЭ", "ЭКМП"};
  return sTip >= 1 && sTip <= 3 ? QString::fromUtf8(names[sTip - 1]) : QString::number(sTip);
}

QString MonthName(int month) {
  static const char* const names[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                      "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
  return month >= 1 && month <= 12 ? QString::fromUtf8(names[month - 1]) : QString();
}

qint64 CurrencyOf(const QVariant& v) { return v.isNull() ? 0 : std::llround(v.toDouble() * 10000.0); }

QString SanctionMonth(const QDate& date) {
  return date.isValid() ? MonthName(date.month()) + u' ' + QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'))
                        : QString();
}

QString CurrencyText(qint64 scaled) {
  const bool negative = scaled < 0;
  const quint64 a = negative ? quint64(-(scaled + 1)) + 1 : quint64(scaled);
  // Rounded to kopecks, half away from zero.
  const quint64 kopecks = (a + 50) / 100;
  const QString whole = QString::number(kopecks / 100);
  QString text;
  for (int i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) text += QChar(0x00A0);
    text += whole[i];
  }
  text += u',' + QStringLiteral("%1").arg(kopecks % 100, 2, 10, QLatin1Char('0'));
  return negative && kopecks > 0 ? u'-' + text : text;
}

SankDetails SanctionDetails(const rSank& e, ds::Query& qSank) {
  SankDetails d;
  d.tip = SanctionTypeName(e.S_TIP);
  d.date = SanctionMonth(e.DATEREP);
  d.sum = CurrencyText(e.S_SUM);
  d.penalty = CurrencyText(e.PENALTY);
  d.com = e.S_COM;
  qSank.Close();
  qSank.ParamByName(QStringLiteral("kod"))->SetValue(int(e.S_OSN));
  qSank.Open();
  d.osn = qSank.IsEmpty() ? QStringLiteral("не определено")
                          : qSank.FieldByName(QStringLiteral("KOMMENT"))->AsString().trimmed();
  qSank.Close();
  return d;
}

// --- Buttons and navigation ----------------------------------------------------------

void TStac::buttons() {
  ds::Table& card = data_.Stacion;
  const bool active = card.Active();
  form->bTop->setEnabled(!active || !card.Bof());
  form->bPrior->setEnabled(!active || !card.Bof());
  form->bNext->setEnabled(!active || !card.Eof());
  form->bBottom->setEnabled(!active || !card.Eof());
  const bool any = active && card.RecordCount() > 0;
  for (QWidget* w : {form->bPrint, form->FounRec, form->bControl, form->bDelete}) w->setEnabled(any);
  if (!any)
    for (QWidget* w : {form->bTop, form->bPrior, form->bNext, form->bBottom}) w->setEnabled(false);
}

void TStac::bTopClick() { moveCard(Move::First); }
void TStac::bPriorClick() { moveCard(Move::Prior); }
void TStac::bNextClick() { moveCard(Move::Next); }
void TStac::bBottomClick() { moveCard(Move::Last); }

void TStac::moveCard(Move m) {
  goThroughGate([m](ds::Table& card) {
    switch (m) {
      case Move::First: card.First(); break;
      case Move::Prior: card.Prior(); break;
      case Move::Next: card.Next(); break;
      case Move::Last: card.Last(); break;
    }
  });
}

bool TStac::GoToCard(double id) {
  // The card table's own order and range stay: the card is sought among
  // the cards of the current type of stay.
  return goThroughGate([id](ds::Table& card) { card.Locate(QStringLiteral("ID"), id); });
}

bool TStac::goThroughGate(const std::function<void(ds::Table&)>& move) {
  // A card with findings stays current, in its editing state; the findings
  // have been shown.
  // The card is saved as the button saves it (its referrals with it)
  // before another one shows.
  if (!SaveCurrentCard(SaveWhen::Changed)) return false;
  move(data_.Stacion);
  filterSanctions();
  LoadSanctions();
  buttons();
  return true;
}

void TStac::filterSanctions() {
  ds::Table& sank = data_.Sank;
  if (!sank.Active()) return;
  const qint64 id = data_.Stacion.Active() && !data_.Stacion.IsEmpty()
                        ? std::llround(data_.Stacion.FieldByName(QStringLiteral("ID"))->AsFloat())
                        : 0;
  sank.SetFilter(QStringLiteral("id=") + QString::number(id));
  sank.Refresh();
}

// --- Sanctions ------------------------------------------------------------------------------

void TStac::LoadSanctions() {
  TFrame* frame = TFrame::Current();
  if (!frame || !frame->IsStartupDone() || !frame->IsCardFormShown()) return;
  SankCount = 0;
  SankList.assign(1, rSank{});
  page8->ListBox1->clear();
  // The labels emptied, and the mark of the card now current shown.
  TabSheet8Show();
  ds::Table& sank = data_.Sank;
  if (!sank.Active()) return;
  // The rows are read where they stand: walking the table would run the
  // card's refresh once per sanction.
  auto field = [&sank](const char* n) { return sank.FieldByName(QString::fromLatin1(n)); };
  const ds::Field *tip = field("S_TIP"), *ist = field("S_IST"), *date = field("DATEREP"), *sum = field("S_SUM"),
                  *penalty = field("PENALTY"), *osn = field("S_OSN"), *com = field("S_COM");
  const int rows = sank.RecordCount();
  for (int r = 0; r < rows; ++r) {
    ++SankCount;
    SankList.resize(SankCount);
    rSank& e = SankList.back();
    e.S_TIP = quint8(sank.rowValue(r, tip).toInt());
    e.S_IST = quint8(sank.rowValue(r, ist).toInt());
    e.DATEREP = sank.rowValue(r, date).toDate();
    e.S_SUM = CurrencyOf(sank.rowValue(r, sum));
    e.PENALTY = CurrencyOf(sank.rowValue(r, penalty));
    e.S_OSN = qint16(sank.rowValue(r, osn).toInt());
    e.S_COM = sank.rowValue(r, com).toString().trimmed();
    page8->ListBox1->addItem(SanctionTypeName(e.S_TIP) + QStringLiteral(" (") + CurrencyText(e.S_SUM + e.PENALTY) +
                             u')');
  }
}

void TStac::TabSheet8Show() {
  for (QLabel* l : {page8->lbDate, page8->lbTip, page8->lbSUM, page8->lbPENALTY, page8->lbOSN, page8->lbCOM}) l->clear();
  // Showing the mark is no change of the card: only a click sets it.
  const QSignalBlocker block(page8->CheckBox1);
  ds::Field* repeat = data_.Stacion.Active() ? data_.Stacion.FindField(QStringLiteral("REPEAT_UPL")) : nullptr;
  page8->CheckBox1->setChecked(repeat && repeat->AsInteger() == 1);
}

void TStac::ListBox1Click() {
  const int row = page8->ListBox1->currentRow();
  if (row < 0 || row >= int(SankCount)) return;
  const SankDetails d = SanctionDetails(SankList[size_t(row)], data_.qSank);
  page8->lbTip->setText(d.tip);
  page8->lbDate->setText(d.date);
  page8->lbSUM->setText(d.sum);
  page8->lbPENALTY->setText(d.penalty);
  page8->lbCOM->setText(d.com);
  page8->lbOSN->setText(d.osn);
}

void TStac::CheckBox1Click() {
  ds::Table& card = data_.Stacion;
  if (!card.Editing()) card.Edit();
  try {
    card.FieldByName(QStringLiteral("REPEAT_UPL"))->SetAsInteger(page8->CheckBox1->isChecked() ? 1 : 0);
  } catch (const std::exception&) {
    // A card table without the mark keeps its cards as they are.
  }
  form->bSave->setEnabled(true);
}
