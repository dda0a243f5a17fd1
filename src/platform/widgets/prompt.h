// The prompt service: every message box and question of the program.
//
// Windows never call QMessageBox themselves; they call these functions, with
// the texts, captions, icons and buttons the forms give. The answer is the
// button pressed (Cancel when the box is closed).
//
// Tests install an answerer (ScriptedAnswers) that records every request and
// answers from a script instead of showing a window; with no answerer and no
// QApplication (a batch tool), boxes are written to stderr and answered with
// their default button.
//
// ShowException is the class library's standard error box: caption the
// application title, error icon, the exception's message, one OK button.
// guard() runs a handler and routes what it raises: EAbort ends it silently,
// any other exception goes to ShowException; the program goes on.
//
// Qt does not let an exception travel through its event dispatch, so nothing
// may leave a handler that Qt calls: every slot, connected lambda and event
// override of the program runs its work through guard(). guarded() makes such
// a handler for QObject::connect:
//   connect(button, &QPushButton::clicked, this, ui::guarded(this, &TSetup::Button1Click));
//   connect(edit, &QLineEdit::textChanged, this, ui::guarded([this] { Edit1Change(); }));
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

class QDialog;
class QWidget;

namespace ui {

enum class Icon { None, Information, Warning, Error, Question };

// Buttons (combinable) and answers.
enum Button : int { Ok = 1, Cancel = 2, Yes = 4, No = 8, Abort = 16, Retry = 32, Ignore = 64 };
inline constexpr int OkCancel = Ok | Cancel;
inline constexpr int YesNo = Yes | No;
inline constexpr int YesNoCancel = Yes | No | Cancel;

struct PromptRequest {
  QString caption;
  QString text;
  Icon icon = Icon::None;
  int buttons = Ok;
  int defaultButton = 0;  // 0: the first of the buttons
};

// Shows a box and returns the button pressed. The text goes through
// UserText (usertext.h) first, so what the engine says reads in Russian.
int Ask(const PromptRequest& request);
int MessageBox(const QString& text, const QString& caption, int buttons = Ok, Icon icon = Icon::None,
               int defaultButton = 0);
// The class library's message dialog: the caption follows the kind of message
// ("Предупреждение", "Ошибка", "Информация", "Подтверждение"; none: the
// application title).
int MessageDlg(const QString& text, Icon icon, int buttons, int defaultButton = 0);
// A box with the application title as caption and an OK button.
void ShowMessage(const QString& text);
// The standard error box for an exception (or a message).
void ShowException(const std::exception& e);
void ShowError(const QString& message);
// Runs handler; EAbort ends it silently, other exceptions reach the error box.
// Returns false when the handler did not finish.
bool guard(const std::function<void()>& handler);

// A handler for QObject::connect that runs f through guard(). f takes the
// signal's arguments or none.
template <typename F>
auto guarded(F f) {
  // The return type is spelled out so that Qt's probe of how many signal
  // arguments the handler takes does not instantiate the body.
  return [f = std::move(f)](auto&&... args) -> void {
    guard([&] {
      if constexpr (std::is_invocable_v<F&, decltype(args)...>)
        f(std::forward<decltype(args)>(args)...);
      else if constexpr (std::is_invocable_v<F&>)
        f();
      else
        static_assert(sizeof...(args) < 0, "the handler takes none of the signal's arguments");
    });
  };
}
// The same for a handler of an object: (object->*handler)() through guard().
template <typename T, typename R>
auto guarded(T* object, R (T::*handler)()) {
  return guarded([object, handler] { (object->*handler)(); });
}

// The application title shown as the caption of ShowMessage and error boxes.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// Parent of the boxes (the main window); nullptr: the active window. A box
// asked while a modal dialog is open belongs to that dialog.
void SetPromptParent(QWidget* parent);

// Shows a dialog modally above the window the user is in (the open modal
// dialog, else the active window), whatever window it was made for; its
// result. Every dialog that can open from another dialog is shown so.
int ExecDialog(QDialog& dialog);

using Answerer = std::function<int(const PromptRequest&)>;
void SetAnswerer(Answerer answerer);
Answerer CurrentAnswerer();

// Test helper: answers from a queue (Ok, Yes ...) and keeps every request.
// When the queue is empty the default button answers. Installs itself for its
// lifetime; the answerer it replaced comes back when it goes.
class ScriptedAnswers {
 public:
  explicit ScriptedAnswers(std::vector<int> answers = {});
  ~ScriptedAnswers();
  void push(int answer) { answers_.push_back(answer); }
  const std::vector<PromptRequest>& shown() const { return shown_; }
  void clear() { shown_.clear(); }
  QStringList texts() const;

 private:
  std::deque<int> answers_;
  std::vector<PromptRequest> shown_;
  Answerer previous_;
};

}  // namespace ui
