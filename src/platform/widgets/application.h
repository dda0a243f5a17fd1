// The application object of both programs: an error raised in an event
// handler and not caught there reaches the standard error box (an Abort ends
// the handler silently) and the program goes on, as the class library's
// application does. Our own controls already route their handlers through
// guard(); this catches the rest (a click handler of a form, a timer).
#pragma once

#include <QApplication>

namespace ui {

class Application : public QApplication {
  Q_OBJECT
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ui
