#include "common/Kontrol.h"

#include "database/CardDetails.h"

#include "database/DataModul.h"
#include "platform/widgets/prompt.h"

#include "ui_Kontrol.h"

#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>

Tkontr* kontr = nullptr;

namespace {

// Whether the card table still stands on the card that was checked: the
// same number, or, for a new card checked before it was numbered, still that
// new record without a number.
bool isCurrent(TData& data, const CheckedCard& card) {
  const QVariant id = data.Stacion.FieldByName("ID")->Value();
  if (card.id.isNull() || !card.id.isValid())
    return card.inserting && data.Stacion.State() == ds::DataSetState::Insert && id.isNull();
  return !id.isNull() && id.toDouble() == card.id.toDouble();
}


}  // namespace

CheckedCard CurrentCheckedCard(TData& data) {
  CheckedCard c;
  if (!data.Stacion.Active() || (data.Stacion.IsEmpty() && data.Stacion.State() != ds::DataSetState::Insert)) return c;
  c.present = true;
  c.id = data.Stacion.FieldByName("ID")->Value();
  c.inserting = data.Stacion.State() == ds::DataSetState::Insert;
  return c;
}

bool DiscardCardEdits(TData& data, const CheckedCard& card) {
  if (!card.valid() || !data.Stacion.Active()) return false;
  if (!isCurrent(data, card)) return false;
  const bool inserting = card.inserting && data.Stacion.State() == ds::DataSetState::Insert;
  // The details first: cancelling a new card moves the card table, and a
  // detail still holding changes would be saved by that move.
  for (ds::Dataset* d : {static_cast<ds::Dataset*>(&data.Parents), static_cast<ds::Dataset*>(&data.Operat),
                         static_cast<ds::Dataset*>(&data.Death), static_cast<ds::Dataset*>(&data.MTL)})
    if (d->Active() && d->Editing()) d->Cancel();
  if (data.Stacion.Editing()) data.Stacion.Cancel();
  if (!inserting || card.id.isNull() || card.id.toDouble() <= 0) return true;

  // What a new card may already have stored under its number: every row of
  // every detail table (stages with their services and leaves, oncology
  // rows, representative ...), and a card row a failed save left.
  card::DeleteCardDetails(data, card.id);
  ds::Query q(QStringLiteral("KontrolDelete"));
  q.DatabaseName = data.Stacion.DatabaseName;
  q.SetSQL(QStringLiteral("delete from stacion where id=:id"));
  q.ParamByName("id")->SetValue(card.id);
  q.ExecSQL();
  for (ds::Table* t : {&data.Stacion, &data.Operat, &data.Death, &data.MTL, &data.Parents})
    if (t->Active()) t->Refresh();
  return true;
}

Tkontr::Tkontr(TData& data, QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::kontr>()), data_(data) {
  ui_->setupUi(this);
  ResKontrol = ui_->ResKontrol;
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;
  // No close box: the window is left by one of its buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // The selection stays visible when the list loses the focus.
  QPalette p = ResKontrol->palette();
  p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
  ResKontrol->setPalette(p);
  connect(Button1, &QPushButton::clicked, this, ui::guarded(this, &Tkontr::Button1Click));
  connect(Button2, &QPushButton::clicked, this, ui::guarded(this, &Tkontr::Button2Click));
  if (!kontr) kontr = this;
}

Tkontr::~Tkontr() {
  if (kontr == this) kontr = nullptr;
}

QStringList Tkontr::Lines() const {
  const QString text = ResKontrol->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(u'\n');
}

void Tkontr::Clear() { ResKontrol->clear(); }

void Tkontr::AddLines(const QStringList& lines) {
  for (const QString& l : lines) ResKontrol->appendPlainText(l);
}

bool Tkontr::ShowIfAny(const CheckedCard& card) {
  if (ResKontrol->toPlainText().isEmpty()) return true;
  card_ = card;
  discarded_ = false;
  ResKontrol->moveCursor(QTextCursor::Start);
  Button1->setFocus();
  ui::ExecDialog(*this);
  card_ = {};
  return false;
}

bool Tkontr::ShowFindings(const QStringList& lines, const CheckedCard& card) {
  Clear();
  AddLines(lines);
  return ShowIfAny(card);
}

void Tkontr::Button1Click() { accept(); }

void Tkontr::Button2Click() {
  // Closed whatever the data layer answers; its error reaches the error box.
  struct CloseAfter {
    Tkontr* w;
    ~CloseAfter() { w->accept(); }
  } close{this};
  discarded_ = true;
  DiscardCardEdits(data_, card_);
}
