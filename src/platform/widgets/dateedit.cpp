#include "dateedit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "dbedit.h"

namespace ui {

namespace {

// A date typed whole, with its four-digit year, at the end of what was
// typed (a slip before it does not count).
QDate typedDate(const QString& typed) {
  for (qsizetype n = qMin<qsizetype>(typed.size(), 10); n >= 8; --n)
    for (const char* form : {"dd.MM.yyyy", "d.M.yyyy", "ddMMyyyy", "dd/MM/yyyy", "dd,MM,yyyy"}) {
      const QDate d = QDate::fromString(typed.right(n), QString::fromLatin1(form));
      if (d.isValid()) return d;
    }
  return {};
}

bool dateKey(const QString& t) {
  return t.size() == 1 && (t[0].isDigit() || t[0] == u'.' || t[0] == u'/' || t[0] == u',');
}

}  // namespace

DateEdit::DateEdit(QWidget* parent) : QDateEdit(parent) {
  setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
}

void DateEdit::focusInEvent(QFocusEvent* e) {
  typed_.clear();
  QDateEdit::focusInEvent(e);
}

void DateEdit::mousePressEvent(QMouseEvent* e) {
  typed_.clear();
  QDateEdit::mousePressEvent(e);
}

void DateEdit::keyPressEvent(QKeyEvent* e) {
  if (isReadOnly()) {
    QDateEdit::keyPressEvent(e);
    return;
  }
  if (e->matches(QKeySequence::Paste)) {
    const QDate d = WholeDate(QGuiApplication::clipboard()->text());
    typed_.clear();
    if (d.isValid()) {
      setDate(d);
      selectAll();
      return;
    }
    QDateEdit::keyPressEvent(e);
    return;
  }
  if (!dateKey(e->text())) {
    typed_.clear();
    QDateEdit::keyPressEvent(e);
    return;
  }
  typed_ = (typed_ + e->text()).right(10);
  // Qt's edit takes the key its own way first; a whole date, once typed,
  // wins over whatever that made of it.
  QDateEdit::keyPressEvent(e);
  if (const QDate d = typedDate(typed_); d.isValid() && d >= minimumDate() && d <= maximumDate()) {
    setDate(d);
    lineEdit()->setCursorPosition(lineEdit()->text().size());
    typed_.clear();
  }
}

}  // namespace ui
