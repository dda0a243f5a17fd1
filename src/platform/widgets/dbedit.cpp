#include "dbedit.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>

#include "prompt.h"

#include <algorithm>

namespace ui {

DBEdit::DBEdit(QWidget* parent) : QLineEdit(parent) {
  link_.onDataChange = [this] { showField(); };
  link_.onEditingChange = [this] { setReadOnly(link_.ReadOnly || (link_.field() && !link_.canModify())); };
  link_.onUpdateData = [this] {
    ds::Field* f = link_.field();
    if (f) f->SetText(valueText());
  };
  connect(this, &QLineEdit::textEdited, this, guarded([this] {
            if (UpperCase && inputMask().isEmpty() && text() != text().toUpper()) {
              const int at = cursorPosition();
              setText(text().toUpper());
              setCursorPosition(at);
            }
            link_.modified();
            if (OnChange) OnChange(*this);
          }));
}

void DBEdit::setDataReadOnly(bool on) {
  link_.ReadOnly = on;
  setReadOnly(on);
}

QString DBEdit::valueText() const {
  ds::Field* f = link_.field();
  const QString mask = f ? (f->EditMask.isEmpty() ? defaultMask_ : f->EditMask) : QString();
  QString t = text();
  // A mask that does not save its literals stores only what was typed into its places.
  if (!inputMask().isEmpty() && mask.section(';', 1, 1).trimmed() == QLatin1String("0"))
    t = maskedValue(mask, displayText());
  // A mask's empty picture is an empty value.
  if (!inputMask().isEmpty() && f && f->DataType() == ds::FieldType::Date) {
    QString digits = t;
    digits.remove('.').remove('/').remove('-').remove(' ');
    if (digits.isEmpty()) return {};
  }
  return t;
}

void DBEdit::showField() {
  if (startingEdit_) return;
  ds::Field* f = link_.field();
  const QString mask = f ? qtInputMask(f->EditMask.isEmpty() ? defaultMask_ : f->EditMask) : QString();
  if (appliedMask_ != mask) {
    appliedMask_ = mask;
    setInputMask(mask);
  }
  if (!f) {
    setText({});
    return;
  }
  try {
    showingEditText_ = hasFocus() && link_.canModify();
    const QString t = showingEditText_ || !mask.isEmpty() ? f->Text() : f->DisplayText();
    // Same text: leave it, so the user's selection survives the dataset entering edit state.
    if (t != text()) setText(t);
  } catch (const std::exception&) {
    setText({});
  }
  if (f->Size() > 0 && f->DataType() == ds::FieldType::String && maxLength() != f->Size())
    setMaxLength(f->Size());
}

bool DBEdit::UpdateRecord() {
  bool ok = guard([this] { link_.updateRecord(); });
  if (!ok && !refusing_) {
    // The value was refused: back to the control, the text as typed.
    refusing_ = true;
    setFocus();
    selectAll();
    refusing_ = false;
  }
  return ok;
}

void DBEdit::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && link_.isModified()) {
    link_.reset();
    selectAll();
    return;
  }
  const bool changes = (!e->text().isEmpty() && (e->text()[0].isPrint() || e->key() == Qt::Key_Backspace)) ||
                       e->key() == Qt::Key_Delete || e->matches(QKeySequence::Paste) ||
                       e->matches(QKeySequence::Cut);
  if (changes && !isReadOnly()) {
    bool ok = false;
    startingEdit_ = true;  // the record does not change under the user's keys: keep the text
    guard([&] { ok = link_.edit(); });
    startingEdit_ = false;
    if (!ok) return;
  }
  QLineEdit::keyPressEvent(e);
}

void DBEdit::inputMethodEvent(QInputMethodEvent* e) {
  bool ok = false;
  startingEdit_ = true;
  guard([&] { ok = link_.edit(); });
  startingEdit_ = false;
  if (ok) QLineEdit::inputMethodEvent(e);
}

namespace {
// Focus that comes back from a menu or another window is no entry into the control.
bool windowSwitch(QFocusEvent* e) {
  return e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason;
}
}  // namespace

void DBEdit::focusInEvent(QFocusEvent* e) {
  QLineEdit::focusInEvent(e);
  entered_ = true;
  if (windowSwitch(e)) return;
  if (!link_.isModified() && !refusing_) showField();
  if (OnEnter && !refusing_) guard([this] { OnEnter(*this); });
}

void DBEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  // A control the focus was passing to, when a handler took it back before it
  // arrived, was never entered: it has nothing to write and no exit to run
  // (else two controls that each take the focus back would do so for ever).
  if (!entered_ || refusing_ || windowSwitch(e)) return;
  entered_ = false;
  if (link_.isModified()) {
    if (!UpdateRecord()) return;
  }
  showField();
  if (OnExit) guard([this] { OnExit(*this); });
}

DBDateEdit::DBDateEdit(QWidget* parent) : DBEdit(parent) { defaultMask_ = QStringLiteral("!99/99/9999;1; "); }

QDate WholeDate(const QString& text) {
  const QString t = text.trimmed();
  for (const char* form : {"dd.MM.yyyy", "d.M.yyyy", "ddMMyyyy", "dd/MM/yyyy", "d/M/yyyy", "dd-MM-yyyy",
                           "yyyy-MM-dd", "dd.MM.yy", "d.M.yy", "ddMMyy"}) {
    QDate d = QDate::fromString(t, QString::fromLatin1(form));
    if (!d.isValid()) continue;
    if (QByteArray(form).endsWith("yy") && !QByteArray(form).endsWith("yyyy")) d = d.addYears(2000 - 1900);
    return d;
  }
  return {};
}

bool DBDateEdit::blank() const {
  const QString t = text();
  return std::none_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); });
}

void DBDateEdit::keyPressEvent(QKeyEvent* e) {
  if (!inputMask().isEmpty() && !isReadOnly()) {
    if (e->matches(QKeySequence::Paste)) {
      const QDate d = WholeDate(QGuiApplication::clipboard()->text());
      if (d.isValid()) {
        // The record goes into edit as for any key that changes the text,
        // then the date replaces the whole mask.
        bool ok = false;
        startingEdit_ = true;
        guard([&] { ok = link_.edit(); });
        startingEdit_ = false;
        if (!ok) return;
        selectAll();
        insert(d.toString(QStringLiteral("dd.MM.yyyy")));
        return;
      }
    } else if (blank() && !e->text().isEmpty() && e->text()[0].isDigit() && !hasSelectedText()) {
      // An empty date fills from its first place, not from where the click left the cursor.
      setCursorPosition(0);
    }
  }
  DBEdit::keyPressEvent(e);
}

void DBDateEdit::mouseReleaseEvent(QMouseEvent* e) {
  DBEdit::mouseReleaseEvent(e);
  if (!inputMask().isEmpty() && blank() && !hasSelectedText()) setCursorPosition(0);
}

QDate DBDateEdit::date() const {
  ds::Field* f = link_.field();
  return f ? f->AsDate() : QDate();
}

DBText::DBText(QWidget* parent) : QLabel(parent) {
  link_.onDataChange = [this] {
    ds::Field* f = link_.field();
    QString t;
    if (f) guard([&] { t = f->DisplayText(); });
    setText(t);
  };
}

}  // namespace ui
