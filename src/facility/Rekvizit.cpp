#include "facility/Rekvizit.h"

#include "database/DataModul.h"
#include "database/FacilityData.h"
#include "platform/widgets/keyboardlayout.h"
#include "platform/widgets/prompt.h"
#include "ui_Rekvizit.h"

#include <QCloseEvent>
#include <QKeyEvent>

TRekviz* Rekviz = nullptr;

TRekviz::TRekviz(TData& data, QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::Rekviz>()), data_(data) {
  ui->setupUi(this);
  // Telephone and tax numbers take typed digits only; editing keys pass, and
  // a number stored with other signs stays editable.
  for (QLineEdit* e : {ui->TelProd, ui->InnProd, ui->TelPok, ui->InnPok}) e->installEventFilter(this);
  for (QLineEdit* e : Edits()) connect(e, &QLineEdit::textChanged, this, ui::guarded(this, &TRekviz::NaimPokChange));
  for (QLineEdit* e : {ui->AddrProd, ui->AddrPok, ui->NaimPok}) e->installEventFilter(this);
  connect(ui->SaveRek, &QPushButton::clicked, this, ui::guarded(this, &TRekviz::SaveRekClick));
  if (!Rekviz) Rekviz = this;
}

TRekviz::~TRekviz() {
  if (Rekviz == this) Rekviz = nullptr;
}

QList<QLineEdit*> TRekviz::Edits() const {
  return {ui->AddrProd, ui->TelProd, ui->InnProd, ui->NaimPok, ui->AddrPok, ui->TelPok, ui->InnPok};
}

void TRekviz::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  ui::guard([this] { FormShow(); });
}

void TRekviz::FormShow() {
  ui->Naim->setText(OwnName);
  const QStringList values = facility::ReadRequisites(data_);
  const QList<QLineEdit*> edits = Edits();
  for (int i = 0; i < edits.size() && i < values.size(); ++i) {
    edits[i]->setText(values[i]);
    edits[i]->setCursorPosition(0);  // long names show from their start
  }
  // Each value reads whole: an edit is at least as wide as its text (the
  // fund's full name is long), the window widening with it as far as a
  // 1366-pixel screen allows.
  constexpr int kWidestEdit = 1150;
  for (QLineEdit* e : edits) {
    const QMargins m = e->textMargins() + e->contentsMargins();
    const int text = e->fontMetrics().horizontalAdvance(e->text()) + m.left() + m.right() + 12;
    e->setMinimumWidth(qMin(text, kWidestEdit));
  }
  ui->Det->clear();
}

void TRekviz::NaimPokChange() { ui->Det->setText(QStringLiteral("*")); }

void TRekviz::AddrProdEnter() { ui::KeyboardLayout::Switch(QStringLiteral("ru")); }

bool TRekviz::settle() {
  if (ui->Det->text().isEmpty()) return true;
  if (ui::MessageBox(QStringLiteral(" Сохранить изменения? "), QStringLiteral("Предупреждение"), ui::YesNo,
                     ui::Icon::Warning) != ui::Yes)
    return true;
  QStringList values;
  for (QLineEdit* e : Edits()) values << e->text();
  try {
    facility::SaveRequisites(data_, values);
  } catch (const ds::EAbort&) {
    return false;
  } catch (const std::exception& err) {
    // What could not be written stays on screen to be saved again.
    ui::ShowException(err);
    return false;
  }
  ui->Det->clear();
  return true;
}

void TRekviz::SaveRekClick() {
  if (settle()) {
    closing_ = true;
    accept();
    closing_ = false;
  }
}

void TRekviz::reject() {
  // Esc and the window's close button ask as "Закрыть" does.
  if (closing_ || ui::guard([this] {
        if (!settle()) throw ds::EAbort();
      }))
    QDialog::reject();
}

void TRekviz::closeEvent(QCloseEvent* e) {
  e->ignore();
  reject();
}

bool TRekviz::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn && (watched == ui->AddrProd || watched == ui->AddrPok || watched == ui->NaimPok))
    AddrProdEnter();
  if (event->type() == QEvent::KeyPress &&
      (watched == ui->TelProd || watched == ui->InnProd || watched == ui->TelPok || watched == ui->InnPok)) {
    // TelProdKeyPress: a key that types anything but a digit is dropped.
    const QString typed = static_cast<QKeyEvent*>(event)->text();
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool typing = !typed.isEmpty() && typed.at(0).isPrint() && !(key->modifiers() & Qt::ControlModifier);
    if (typing && !(typed.size() == 1 && typed.at(0) >= u'0' && typed.at(0) <= u'9')) return true;
  }
  return QDialog::eventFilter(watched, event);
}
