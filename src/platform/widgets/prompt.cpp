/*
 * Every prompt goes through Ask, which passes the text through UserText and then to an installed
 * answerer or, when there is none, to showBox. showBox writes to stderr when there is no
 * QApplication; otherwise it builds a QMessageBox with Russian button captions and maps the
 * clicked button back to a Button value. The answerer, title and prompt parent live in
 * function-local statics set by the setters below; ScriptedAnswers installs itself as answerer and
 * restores the previous one in its destructor.
 */
#include "prompt.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QWindow>
#include <QPointer>
#include <QPushButton>
#include <cstdio>

#include "platform/dataset/errors.h"
#include "platform/widgets/usertext.h"

namespace ui {

namespace {

Answerer& answerer() {
  static Answerer a;
  return a;
}
QString& title() {
  static QString t = QStringLiteral("СТАЦИОНАР");
  return t;
}
QPointer<QWidget>& parentWidget() {
  static QPointer<QWidget> p;
  return p;
}

// Scans in a fixed order, not bit order: for YesNoCancel it returns Yes, and a mask with none of
// the known buttons gives Ok.
int firstButton(int buttons) {
  for (int b : {Ok, Yes, No, Cancel, Abort, Retry, Ignore})
    if (buttons & b) return b;
  return Ok;
}

int showBox(const PromptRequest& r) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(r.caption), qPrintable(r.text));
    // Without a QApplication (only a QCoreApplication, or none) no one can answer, so the default
    // button answers.
    return r.defaultButton ? r.defaultButton : firstButton(r.buttons);
  }
  // Over the modal dialog the user is in, when there is one: a box that
  // belonged to the main window would open behind that dialog.
  QWidget* parent = QApplication::activeModalWidget();
  if (!parent) parent = parentWidget() ? parentWidget().data() : QApplication::activeWindow();
  QMessageBox box(parent);
  box.setWindowTitle(r.caption);
  box.setText(r.text);
  switch (r.icon) {
    case Icon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case Icon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case Icon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case Icon::Question:
      box.setIcon(QMessageBox::Question);
      break;
    case Icon::None:
      break;
  }
  // The captions of a Russian workstation's boxes.
  struct B {
    int id;
    const char* text;
    QMessageBox::ButtonRole role;
  };
  // This table's order is the order the buttons are added to the box, whatever the caller's mask.
  const B all[] = {{Yes, "Да", QMessageBox::YesRole},
                   {No, "Нет", QMessageBox::NoRole},
                   {Ok, "OK", QMessageBox::AcceptRole},
                   {Cancel, "Отмена", QMessageBox::RejectRole},
                   {Abort, "Прервать", QMessageBox::RejectRole},
                   {Retry, "Повтор", QMessageBox::AcceptRole},
                   {Ignore, "Пропустить", QMessageBox::AcceptRole}};
  std::vector<std::pair<QAbstractButton*, int>> made;
  const int def = r.defaultButton ? r.defaultButton : firstButton(r.buttons);
  for (const B& b : all) {
    if (!(r.buttons & b.id)) continue;
    QPushButton* pb = box.addButton(QString::fromUtf8(b.text), b.role);
    made.emplace_back(pb, b.id);
    if (b.id == def) box.setDefaultButton(pb);
    // Escape goes to Cancel when present, else to No, else to Ok when it is the only button; e.g.
    // YesNo gets No on Escape and OkCancel gets Cancel.
    if (b.id == Cancel || (b.id == No && !(r.buttons & Cancel)) || (b.id == Ok && r.buttons == Ok))
      box.setEscapeButton(pb);
  }
  box.exec();
  for (auto& [pb, id] : made)
    if (box.clickedButton() == pb) return id;
  // A box left without one of its buttons clicked answers Cancel when Cancel was offered,
  // otherwise the default button.
  return (r.buttons & Cancel) ? Cancel : def;
}

}  // namespace

int Ask(const PromptRequest& request) {
  // What the engine underneath says reaches the user in Russian.
  PromptRequest shown = request;
  // Only the copy's text changes, so answerers and recorded requests see the translated text.
  shown.text = UserText(request.text);
  if (answerer()) return answerer()(shown);
  return showBox(shown);
}

int MessageBox(const QString& text, const QString& caption, int buttons, Icon icon, int defaultButton) {
  return Ask({caption, text, icon, buttons, defaultButton});
}

int MessageDlg(const QString& text, Icon icon, int buttons, int defaultButton) {
  QString caption;
  switch (icon) {
    case Icon::Warning:
      caption = QStringLiteral("Предупреждение");
      break;
    case Icon::Error:
      caption = QStringLiteral("Ошибка");
      break;
    case Icon::Information:
      caption = QStringLiteral("Информация");
      break;
    case Icon::Question:
      caption = QStringLiteral("Подтверждение");
      break;
    case Icon::None:
      caption = title();
      break;
  }
  return Ask({caption, text, icon, buttons, defaultButton});
}

void ShowMessage(const QString& text) { Ask({title(), text, Icon::None, Ok, Ok}); }

void ShowError(const QString& message) {
  QString text = message;
  // The class library ends its error messages with a full stop.
  if (!text.isEmpty() && !text.endsWith('.') && !text.endsWith('!') && !text.endsWith('?')) text += '.';
  Ask({title(), text, Icon::Error, Ok, Ok});
}

void ShowException(const std::exception& e) {
  // Database errors carry their own message; other exceptions use what(), read in the local 8-bit
  // encoding.
  if (auto* de = dynamic_cast<const ds::EDatabaseError*>(&e)) return ShowError(de->message());
  ShowError(QString::fromLocal8Bit(e.what()));
}

bool guard(const std::function<void()>& handler) {
  // EAbort returns false with no box; anything not derived from std::exception is not caught here
  // and leaves guard.
  try {
    handler();
    return true;
  } catch (const ds::EAbort&) {
  } catch (const std::exception& e) {
    ShowException(e);
  }
  return false;
}

void SetApplicationTitle(const QString& t) { title() = t; }
QString ApplicationTitle() { return title(); }
void SetPromptParent(QWidget* parent) { parentWidget() = parent; }

int ExecDialog(QDialog& dialog) {
  // The window manager keeps a dialog above the window it belongs to; one
  // made for the main window and opened from another dialog would open
  // behind that dialog. It belongs, for this showing, to the window the
  // user is in.
  QWidget* over = QApplication::activeModalWidget();
  if (!over) over = QApplication::activeWindow();
  if (over && over != &dialog) {
    // winId() makes the dialog a native window so windowHandle() exists before the transient
    // parent is set.
    dialog.winId();
    if (QWindow* w = dialog.windowHandle(); w && over->window()->windowHandle())
      w->setTransientParent(over->window()->windowHandle());
  }
  return dialog.exec();
}
void SetAnswerer(Answerer a) { answerer() = std::move(a); }

Answerer CurrentAnswerer() { return answerer(); }

ScriptedAnswers::ScriptedAnswers(std::vector<int> answers)
    : answers_(answers.begin(), answers.end()), previous_(answerer()) {
  // The answerer refers to this object: it records each request, then answers from the front of
  // the queue.
  SetAnswerer([this](const PromptRequest& r) {
    shown_.push_back(r);
    if (answers_.empty()) return r.defaultButton ? r.defaultButton : firstButton(r.buttons);
    int a = answers_.front();
    answers_.pop_front();
    return a;
  });
}

// Puts back the answerer that was installed at construction, not whatever is installed now, so
// nested instances have to end in reverse order.
ScriptedAnswers::~ScriptedAnswers() { SetAnswerer(previous_); }

QStringList ScriptedAnswers::texts() const {
  QStringList out;
  for (const auto& r : shown_) out << r.text;
  return out;
}

}  // namespace ui
