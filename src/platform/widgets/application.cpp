/*
 * Wraps event delivery so that an exception escaping a handler does not end the program: EAbort is
 * swallowed silently, any other std::exception goes to ShowException, and the event then counts as
 * not handled.
 */
#include "application.h"

#include "platform/dataset/errors.h"
#include "prompt.h"

namespace ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const ds::EAbort&) {
  } catch (const std::exception& e) {
    ShowException(e);
  }
  return false;
}

}  // namespace ui
