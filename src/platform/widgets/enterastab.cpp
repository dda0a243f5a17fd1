#include "enterastab.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace ui {

EnterAsTab::EnterAsTab(QWidget* form) : QObject(form), form_(form) {
  // The application sees every key first; only this form's children count.
  qApp->installEventFilter(this);
}

void EnterAsTab::addException(QWidget* control) { exceptions_.emplace_back(control); }

bool EnterAsTab::isException(QWidget* w) const {
  for (QWidget* p = w; p && p != form_; p = p->parentWidget())
    for (const auto& e : exceptions_)
      if (e && e == p) return true;
  return qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QAbstractButton*>(w);
}

bool EnterAsTab::eventFilter(QObject* watched, QEvent* event) {
  if (!Enabled || !form_ || event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
      (key->modifiers() & ~(Qt::KeypadModifier)) != Qt::NoModifier)
    return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w != QApplication::focusWidget() || !form_->isAncestorOf(w) || isException(w)) return false;
  // A combo's popup open takes Enter for its choice.
  if (w->inherits("QComboBox") && w->property("popupVisible").toBool()) return false;
  // The parts of a compound control (the edit inside a date or spin edit)
  // hand their focus back to it: they are passed over like the rest.
  QWidget* next = w->nextInFocusChain();
  while (next && next != w &&
         (!(next->focusPolicy() & Qt::TabFocus) || !next->isEnabled() || !next->isVisible() ||
          !form_->isAncestorOf(next) || w->isAncestorOf(next)))
    next = next->nextInFocusChain();
  if (next && next != w) next->setFocus(Qt::TabFocusReason);
  return true;
}

}  // namespace ui
