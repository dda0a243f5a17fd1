/*
 * Turns a two-letter language code into a recorded layout request and, in an X11 build, locks the
 * matching XKB group on the display named by DISPLAY. The requests gather in one function-local
 * list that Switch, Requests and ClearRequests share, so they stay recorded until cleared.
 */
#include "keyboardlayout.h"

#ifdef HARVEL_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace ui {

namespace {

// Function-local static, so the list exists on first use whatever the order of static
// initialisation.
QStringList& requests() {
  static QStringList r;
  return r;
}

#ifdef HARVEL_HAVE_X11
// Locks the XKB group whose name begins with prefix; false when there is none.
bool lockGroup(const char* prefix) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  bool done = false;
  if (XkbDescPtr kb = XkbAllocKeyboard()) {
    if (XkbGetNames(dpy, XkbGroupNamesMask, kb) == Success && kb->names) {
      for (int g = 0; g < XkbNumKbdGroups && !done; ++g) {
        if (!kb->names->groups[g]) continue;
        char* name = XGetAtomName(dpy, kb->names->groups[g]);
        if (name && QString::fromUtf8(name).startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) {
          done = XkbLockGroup(dpy, XkbUseCoreKbd, unsigned(g));
          XFlush(dpy);
        }
        if (name) XFree(name);
      }
    }
    XkbFreeKeyboard(kb, 0, True);
  }
  XCloseDisplay(dpy);
  return done;
}
#endif

}  // namespace

bool KeyboardLayout::Switch(const QString& language) {
  // Trimmed and upper-cased, so " ru " and "en" match; any other code returns false before the
  // list is touched.
  const QString code = language.trimmed().toUpper();
  const char* prefix = nullptr;
  QString layout;
  if (code == QLatin1String("RU")) {
    layout = QStringLiteral("00000419");
    prefix = "Russian";
  } else if (code == QLatin1String("EN")) {
    layout = QStringLiteral("00000409");
    prefix = "English";
  } else {
    return false;
  }
  // Recorded before the group lock is tried and kept whatever the lock's outcome; lockGroup's
  // result never changes what Switch returns.
  requests() << layout;
#ifdef HARVEL_HAVE_X11
  lockGroup(prefix);
#else
  (void)prefix;
#endif
  return true;
}

const QStringList& KeyboardLayout::Requests() { return requests(); }
void KeyboardLayout::ClearRequests() { requests().clear(); }

}  // namespace ui
