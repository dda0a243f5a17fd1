/*
 * Shows a row of tool buttons that move through and change the dataset of a data source. A private
 * DataLink subclass calls updateButtons when the dataset opens or closes, moves, or changes edit
 * state, so each button's enabled state follows the dataset. A click runs the matching dataset
 * call through guard, refreshes the buttons, and runs OnClick only when guard reports success.
 * DBComboEdit is a DBEdit with a trailing picker action that calls OnButtonClick.
 */
#include "dbnavigator.h"

#include <QAction>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QHBoxLayout>

#include "prompt.h"

namespace ui {

// Forwards the link's three notifications to updateButtons.
class DBNavigator::Link : public ds::DataLink {
 public:
  explicit Link(DBNavigator* n) : n_(n) {}

 protected:
  void activeChanged() override { n_->updateButtons(); }
  void dataSetChanged() override { n_->updateButtons(); }
  void editingChanged() override { n_->updateButtons(); }

 private:
  DBNavigator* n_;
};

DBNavigator::DBNavigator(QWidget* parent) : QWidget(parent), link_(std::make_unique<Link>(this)) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  const char* texts[Count] = {"|<", "<", ">", ">|", "+", "-", "^", "✓", "✗", "↻"};
  const char* hints[Count] = {
      "Первая запись",  "Предыдущая запись", "Следующая запись",    "Последняя запись",   "Вставить запись",
      "Удалить запись", "Изменить запись",   "Сохранить изменения", "Отменить изменения", "Обновить данные"};
  // The button at index i stands for Btn(i), so texts and hints must follow the order of Btn.
  for (int i = 0; i < Count; ++i) {
    auto* b = new QToolButton(this);
    b->setText(QString::fromUtf8(texts[i]));
    b->setToolTip(QString::fromUtf8(hints[i]));
    // A click leaves keyboard focus where it was, for example in the control being edited.
    b->setFocusPolicy(Qt::NoFocus);
    l->addWidget(b);
    buttons_[size_t(i)] = b;
    connect(b, &QToolButton::clicked, this, guarded([this, i] { click(Btn(i)); }));
  }
  updateButtons();
}

DBNavigator::~DBNavigator() { link_->setDataSource(nullptr); }

void DBNavigator::setDataSource(ds::DataSource* source) {
  link_->setDataSource(source);
  updateButtons();
}

void DBNavigator::setVisibleButtons(std::initializer_list<Btn> list) {
  // All buttons are hidden first, so an empty list hides every one. The layout order stays that of
  // Btn, whatever the list's order.
  for (auto* b : buttons_) b->setVisible(false);
  for (Btn b : list) buttons_[b]->setVisible(true);
}

void DBNavigator::updateButtons() {
  // Without an active dataset every button is disabled.
  ds::Dataset* d = link_->active() ? link_->dataSet() : nullptr;
  const bool active = d != nullptr;
  const bool editing =
      active && d->Editing();
  const bool canModify = active && d->CanModify();
  const bool empty = !active || d->IsEmpty();
  buttons_[First]->setEnabled(active && !d->Bof());
  buttons_[Prior]->setEnabled(active && !d->Bof());
  buttons_[Next]->setEnabled(active && !d->Eof());
  buttons_[Last]->setEnabled(active && !d->Eof());
  // While editing, only Post, Cancel and the moves are available. Delete and Edit also need a
  // record.
  buttons_[Insert]->setEnabled(canModify && !editing);
  buttons_[Delete]->setEnabled(canModify && !empty && !editing);
  buttons_[Edit]->setEnabled(canModify && !editing && !empty);
  buttons_[Post]->setEnabled(editing);
  buttons_[Cancel]->setEnabled(editing);
  buttons_[Refresh]->setEnabled(active && !editing);
}

void DBNavigator::click(Btn b) {
  ds::Dataset* d = link_->active() ? link_->dataSet() : nullptr;
  if (!d) return;
  bool done = guard([&] {
    switch (b) {
      case First:
        d->First();
        break;
      case Prior:
        d->Prior();
        break;
      case Next:
        d->Next();
        break;
      case Last:
        d->Last();
        break;
      case Insert:
        d->Insert();
        break;
      case Delete:
        // A declined confirmation deletes nothing, yet guard still succeeds, so OnClick runs.
        if (!ConfirmDelete || MessageDlg(QStringLiteral("Удалить запись?"), Icon::Question, OkCancel) == Ok)
          d->Delete();
        break;
      case Edit:
        d->Edit();
        break;
      case Post:
        d->Post();
        break;
      case Cancel:
        d->Cancel();
        break;
      case Refresh:
        d->Refresh();
        break;
      case Count:
        break;
    }
  });
  // The buttons are refreshed even when the call failed, since a failed call may have left the
  // dataset partly changed.
  updateButtons();
  if (done && OnClick) guard([&] { OnClick(*this, b); });
}

namespace {

// The picker button's face: an ellipsis drawn in the text colour (a line
// edit shows an action by its icon only).
QIcon ellipsisIcon(const QWidget* w) {
  const qreal ratio = w->devicePixelRatioF();
  // The pixmap is sized in device pixels so that the 16-by-16 logical face stays sharp on
  // high-density screens.
  QPixmap pm(QSize(16, 16) * ratio);
  pm.setDevicePixelRatio(ratio);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(w->palette().color(QPalette::Text));
  QFont f = w->font();
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("…"));
  return QIcon(pm);
}

}  // namespace

DBComboEdit::DBComboEdit(QWidget* parent) : DBEdit(parent) {
  picker_ = addAction(ellipsisIcon(this), QLineEdit::TrailingPosition);
  picker_->setText(QStringLiteral("…"));
  picker_->setToolTip(QStringLiteral("Выбрать из справочника"));
  connect(picker_, &QAction::triggered, this, guarded([this] {
            if (OnButtonClick) OnButtonClick(*this);
          }));
}

}  // namespace ui
