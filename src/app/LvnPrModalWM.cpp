// The modal-window attention component on Qt: triggers and reactions.
#include "app/LvnPrModalWM.h"

#include "platform/widgets/prompt.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <random>

#if HARVEL_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

// The components alive, oldest first; the newest receives the triggers.
std::vector<TLvnPrModalWM*>& alive() {
  // A function-local static, so the list exists before the first component registers; constructors
  // append to it and destructors erase from it.
  static std::vector<TLvnPrModalWM*> v;
  return v;
}
// Only the last-registered component reacts; with no components alive, nothing does.
bool receives(const TLvnPrModalWM* c) { return !alive().empty() && alive().back() == c; }

// A dialog that has just appeared is activated by the window system while
// the pointer may rest anywhere; only later requests can be presses.
constexpr int kSettleMs = 250;

// Whether the modal dialog blocks w. Windows inside the dialog's own parent chain are never
// blocked. An application-modal dialog blocks every other window, while a window-modal one blocks
// only the top-level windows of its ancestors.
bool isBlockedBy(const QWidget* w, const QWidget* modal) {
  if (w == modal) return false;
  for (const QWidget* p = w; p; p = p->parentWidget())
    if (p == modal) return false;  // a window of the dialog itself
  if (modal->windowModality() == Qt::ApplicationModal) return true;
  // A window-modal dialog blocks its parents only.
  for (const QWidget* p = modal->parentWidget(); p; p = p->parentWidget())
    if (p->window() == w) return true;
  return false;
}

// The client area in global coordinates; the part of the frame geometry outside it is the title
// bar and border.
QRect clientRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

}  // namespace

// --- X11: the window system asking to activate a window ----------------------

#if HARVEL_HAVE_XCB
class TLvnPrModalWM::X11Filter : public QAbstractNativeEventFilter {
 public:
  // Without an xcb connection both atoms stay XCB_ATOM_NONE, so only focus-in events can trigger.
  explicit X11Filter(TLvnPrModalWM* owner) : owner_(owner) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    auto atom = [c](const char* name) -> xcb_atom_t {
      xcb_intern_atom_reply_t* r =
          xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
      const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
      free(r);
      return a;
    };
    wmProtocols_ = atom("WM_PROTOCOLS");
    wmTakeFocus_ = atom("WM_TAKE_FOCUS");
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* e = static_cast<const xcb_generic_event_t*>(message);
    xcb_window_t window = XCB_WINDOW_NONE;
    // Masking with 0x7f drops the bit X sets on events sent by another client, so the window
    // manager's WM_TAKE_FOCUS client messages still match.
    switch (e->response_type & 0x7f) {
      case XCB_FOCUS_IN: {
        const auto* f = reinterpret_cast<const xcb_focus_in_event_t*>(e);
        // Focus that follows the pointer or a keyboard grab is no request.
        if (f->detail >= XCB_NOTIFY_DETAIL_POINTER) return false;
        if (f->mode == XCB_NOTIFY_MODE_GRAB || f->mode == XCB_NOTIFY_MODE_UNGRAB) return false;
        window = f->event;
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
        // WM_PROTOCOLS messages carry the protocol atom in the first 32-bit data word.
        if (m->format != 32 || m->type != wmProtocols_ || m->data.data32[0] != wmTakeFocus_ ||
            wmTakeFocus_ == XCB_ATOM_NONE)
          return false;
        window = m->window;
        break;
      }
      default:
        return false;
    }
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
      // Checking handle() first keeps winId() from creating a native window for a QWindow that has
      // none.
      if (w->handle() && xcb_window_t(w->winId()) == window) {
        // After the event: Qt hands the focus on to the dialog first.
        QPointer<QWindow> target(w);
        QPointer<TLvnPrModalWM> owner(owner_);
        // Using owner_ as the context drops the call if the component is destroyed first; the
        // QPointers also cover a window that closes before the loop runs.
        QTimer::singleShot(0, owner_, [owner, target] {
          if (owner && target) owner->ActivationRequested(target);
        });
        break;
      }
    }
    return false;  // the event goes on to Qt as it came
  }

 private:
  TLvnPrModalWM* owner_;
  xcb_atom_t wmProtocols_ = XCB_ATOM_NONE;
  xcb_atom_t wmTakeFocus_ = XCB_ATOM_NONE;
};
#else
class TLvnPrModalWM::X11Filter {};
#endif

// --- The component -------------------------------------------------------------

TLvnPrModalWM::TLvnPrModalWM(QObject* owner) : QObject(owner) {
  // A single-shot timer paces the steps of a reaction; each timeout runs one step through next().
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, ui::guarded(this, &TLvnPrModalWM::next));
  Alert = [](QWidget* w, int ms) { QApplication::alert(w, ms); };
  MovePointer = [](const QPoint& p) { QCursor::setPos(p); };
  // A fresh generator seeded from the clock on each call; the result is the value modulo bound, so
  // bound must be positive.
  Random = [](int bound) {
    // Seeded from the clock at each pick.
    std::minstd_rand g(unsigned(std::chrono::steady_clock::now().time_since_epoch().count()));
    return int(g() % unsigned(bound));
  };
  // Registering last makes this the component that receives the triggers until a newer one
  // appears.
  alive().push_back(this);
  SetActive(true);
}

TLvnPrModalWM::~TLvnPrModalWM() {
  // Uninstalls the filters before leaving the list, so no trigger reaches a half-destroyed object.
  SetActive(false);
  std::erase(alive(), this);
}

bool TLvnPrModalWM::PlatformSupported() {
  const QString p = QGuiApplication::platformName();
  return p == QLatin1String("xcb") || p == QLatin1String("offscreen");
}

void TLvnPrModalWM::SetActive(bool on) {
  // A broken component, a missing application or an unsupported platform forces false. For
  // example, SetActive(true) on Wayland becomes false, equals active_, and returns without
  // installing anything.
  if (on && (broken_ || !qApp || !PlatformSupported())) on = false;
  if (on == active_) return;
  active_ = on;
  if (on)
    install();
  else
    uninstall();
}

void TLvnPrModalWM::install() {
  // The application-wide filter sees every Show event, which eventFilter uses to time the settle
  // period of new modal windows.
  qApp->installEventFilter(this);
#if HARVEL_HAVE_XCB
  // On X11 only the native filter triggers; the focus-window connection is not made, so one press
  // cannot react twice.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    x11_ = std::make_unique<X11Filter>(this);
    qApp->installNativeEventFilter(x11_.get());
    return;
  }
#endif
  // Platforms that let a blocked window become the focus window.
  focusWatch_ = connect(qApp, &QGuiApplication::focusWindowChanged, this, ui::guarded([this](QWindow* w) {
                          if (w) ActivationRequested(w);
                        }));
}

void TLvnPrModalWM::uninstall() {
  // During shutdown qApp may already be gone.
  if (qApp) qApp->removeEventFilter(this);
#if HARVEL_HAVE_XCB
  if (x11_ && qApp) qApp->removeNativeEventFilter(x11_.get());
#endif
  x11_.reset();
  disconnect(focusWatch_);
}

// Returns null when the pointer is over the dialog itself. Otherwise it returns the first visible,
// unminimised, blocked top-level window whose frame holds p while its client area does not.
// Example: frame (100,100)-(500,400) with the client area starting at (105,130); p = (200,115)
// lies in the title bar and is returned, while (200,200) is skipped.
QWidget* TLvnPrModalWM::blockedFrameAt(const QPoint& p, QWidget* modal) const {
  if (modal->frameGeometry().contains(p)) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->isMinimized() || !isBlockedBy(w, modal)) continue;
    if (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip) continue;
    if (w->frameGeometry().contains(p) && !clientRect(w).contains(p)) return w;
  }
  return nullptr;
}

bool TLvnPrModalWM::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::Show && o->isWidgetType()) {
    auto* w = static_cast<QWidget*>(o);
    // Restarted for each modal window shown, so the settle period counts from the newest one.
    if (w->isWindow() && w->windowModality() != Qt::NonModal) modalShown_.start();
  }
  // Always returns false: the component only watches, and the Show event goes on unchanged.
  return false;
}

bool TLvnPrModalWM::ActivationRequested(QWindow* window) {
  if (!active_ || broken_ || busy_ || !receives(this) || !window) return false;
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal) return false;
  // An invalid timer means no modal window has been shown since installation, so no settle check
  // applies. Example: 100 ms after the show is below 250, so the request is ignored.
  if (modalShown_.isValid() && modalShown_.elapsed() < kSettleMs) return false;
  // The pointer position at the moment of the request is taken as the click point.
  const QPoint p = QCursor::pos();
  QWidget* clicked = blockedFrameAt(p, modal);
  if (!clicked) return false;  // a press in a client area, on the dialog, or no press at all
  return React(p, clicked);
}

bool TLvnPrModalWM::React(const QPoint& click, QWidget* clicked) {
  if (!active_ || broken_ || busy_) return false;
  QWidget* dialog = QApplication::activeModalWidget();
  if (!dialog || !dialog->isVisible()) return false;
  // busy_ stays true until end() or fail(), so triggers arriving meanwhile are refused at the
  // start of this method.
  busy_ = true;
  dialog_ = dialog;
  steps_.clear();
  try {
    QScreen* screen = QGuiApplication::screenAt(click);
    if (!screen) screen = dialog->screen();
    // When there is no screen, the desktop rect is empty; ShareOfScreen then gives 100, and
    // tlruAuto moves the pointer unless PercentWindow is 100.
    const QRect desktop = screen ? screen->geometry() : QRect();
    const QRect frame = dialog->frameGeometry();
    if (ChooseReaction(frame.size(), desktop.size()) == tlruMoveMouse)
      planPointerMove(dialog, click);
    else
      planWindowMove(dialog, clicked, click, desktop);
    if (CountFlash() != 0) {
      // The count is capped before multiplying, so the product stays within int. Example: 3
      // flashes give 300 ms.
      const int ms = int(std::min<unsigned>(CountFlash(), 1000000u) * 100u);
      steps_.push_back({[this, ms]() -> QAbstractAnimation* {
                          if (dialog_ && Alert) Alert(dialog_, ms);
                          return nullptr;
                        },
                        0});
    }
  } catch (...) {
    // Any exception while planning leaves the component broken and inactive for the rest of the
    // run.
    fail();
    return false;
  }
  // The first step runs from the event loop, after the event that started it.
  timer_->start(0);
  return true;
}

void TLvnPrModalWM::planWindowMove(QWidget* dialog, QWidget* clicked, const QPoint& click,
                                   const QRect& desktop) {
  const QRect frame = dialog->frameGeometry();
  // Animations are always reported as available here, so a random pick may be sliding, no
  // animation or centre.
  const TLvnAnimMoveWindow style = ChooseStyle(true, Random);
  const QPoint target = CentredOn(frame, click);
  QPoint end = target;
  // A tenth of TimeSpeedAnim; the default of 100 gives 10 ms between slide steps.
  const int pause = Pause();
  // Each step reads dialog_ when it runs rather than when it is planned, so a dialog closed
  // mid-reaction is skipped.
  auto moveTo = [this](QPoint p) {
    return [this, p]() -> QAbstractAnimation* {
      if (dialog_) {
        dialog_->move(p);
        dialog_->update();
      }
      return nullptr;
    };
  };
  auto opacity = [this](qreal from, qreal to) {
    return [this, from, to]() -> QAbstractAnimation* {
      if (!dialog_) return nullptr;
      // Parented to this component; next() starts it with DeleteWhenStopped and continues on
      // finished.
      auto* a = new QPropertyAnimation(dialog_.data(), "windowOpacity", this);
      a->setDuration(std::max(0, TimeSpeedAnim()));
      a->setStartValue(from);
      a->setEndValue(to);
      return a;
    };
  };
  switch (style) {
    case tlmvAnimSliding: {
      const std::vector<QPoint> plan = SlidePlan(frame, click);
      for (const QPoint& p : plan) steps_.push_back({moveTo(p), pause});
      // The return onto the desktop starts where the slide actually ends, which may fall short of
      // the target by the division remainders.
      end = plan.empty() ? frame.topLeft() : plan.back();
      break;
    }
    case tlmwAnimBlend:
      // The fade out, the jump and the fade in run in sequence, each animation waiting for the
      // previous one to finish.
      steps_.push_back({opacity(1.0, 0.0), 0});
      steps_.push_back({moveTo(target), 0});
      steps_.push_back({opacity(0.0, 1.0), 0});
      break;
    case tlmwAnimCenter: {
      // A picture of the dialog collapses to its centre, the dialog moves,
      // and the picture grows from the new centre. The dialog stays shown
      // (hiding it would end its modal loop); it is only made transparent.
      const QRect to(target, frame.size());
      auto animateGhost = [this](QRect from, QRect toRect) {
        return [this, from, toRect]() -> QAbstractAnimation* {
          if (!ghost_) return nullptr;
          ghost_->setGeometry(from);
          ghost_->show();
          auto* a = new QPropertyAnimation(ghost_.data(), "geometry", this);
          a->setDuration(std::max(0, TimeSpeedAnim()));
          a->setStartValue(from);
          a->setEndValue(toRect);
          return a;
        };
      };
      // A 1x1 rect at the centre: the size the picture shrinks to and grows from.
      auto point = [](const QRect& r) { return QRect(r.center(), QSize(1, 1)); };
      steps_.push_back({[this]() -> QAbstractAnimation* {
                          if (!dialog_) return nullptr;
                          // The picture neither accepts input nor takes focus, and is drawn as a
                          // tooltip above other windows.
                          auto* label = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint |
                                                                Qt::WindowTransparentForInput |
                                                                Qt::WindowDoesNotAcceptFocus);
                          // close() in the last step or in end() deletes the label, and ghost_
                          // then clears itself.
                          label->setAttribute(Qt::WA_DeleteOnClose);
                          label->setScaledContents(true);
                          // Grabbed before the opacity drops, so the picture shows the dialog as
                          // it was seen.
                          label->setPixmap(dialog_->grab());
                          ghost_ = label;
                          dialog_->setWindowOpacity(0.0);
                          return nullptr;
                        },
                        0});
      steps_.push_back({animateGhost(frame, point(frame)), 0});
      QPointer<QWidget> under(clicked);
      steps_.push_back({[this, under, frame]() -> QAbstractAnimation* {
                          if (ghost_) ghost_->hide();
                          // What the dialog covered of the pressed window.
                          if (under)
                            under->update(QRect(under->mapFromGlobal(frame.topLeft()), frame.size()));
                          return nullptr;
                        },
                        0});
      steps_.push_back({moveTo(target), 0});
      steps_.push_back({animateGhost(point(to), to), 0});
      steps_.push_back({[this]() -> QAbstractAnimation* {
                          if (ghost_) ghost_->close();
                          if (dialog_) {
                            dialog_->setWindowOpacity(1.0);
                            dialog_->update();
                          }
                          return nullptr;
                        },
                        0});
      break;
    }
    // Both styles end in a single jump to the target.
    case tlmwAnimNot:
    case tlmvAnimRandom:
      steps_.push_back({moveTo(target), 0});
      break;
  }
  // Back onto the desktop, from where the move ends.
  for (const QPoint& p : ReturnOntoDesktop(QRect(end, frame.size()), desktop))
    steps_.push_back({moveTo(p), pause});
}

void TLvnPrModalWM::planPointerMove(QWidget* dialog, const QPoint& click) {
  const int pause = Pause();
  // Each position becomes one step followed by the usual pause.
  for (const QPoint& p : PointerPath(click, dialog->frameGeometry()))
    steps_.push_back({[this, p]() -> QAbstractAnimation* {
                        if (MovePointer) MovePointer(p);
                        return nullptr;
                      },
                      pause});
}

void TLvnPrModalWM::next() {
  // A timeout or a finished animation arriving after end() does nothing.
  if (!busy_) return;
  if (steps_.empty() || !dialog_) {
    // Done, or the dialog went away meanwhile: nothing more to show.
    end();
    return;
  }
  // Taken off the queue before it runs, so a step that throws is not retried.
  const Step step = std::move(steps_.front());
  steps_.pop_front();
  QAbstractAnimation* animation = nullptr;
  try {
    animation = step.run();
  } catch (...) {
    fail();
    return;
  }
  if (animation) {
    connect(animation, &QAbstractAnimation::finished, this, ui::guarded(this, &TLvnPrModalWM::next));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  } else {
    // Steps without an animation wait for their own pause, which is 0 for the flash and opacity
    // steps.
    timer_->start(step.pauseMs);
  }
}

void TLvnPrModalWM::end() {
  // Covers a reaction cut short between the centre-style steps that show and close the picture.
  if (ghost_) ghost_->close();
  busy_ = false;
  steps_.clear();
  dialog_.clear();
  emit finished();
}

void TLvnPrModalWM::fail() {
  // Silent for the rest of the run; a dialog left half-transparent is shown
  // whole again.
  broken_ = true;
  // broken_ is set before SetActive(false), so any later SetActive(true) also stays false;
  // stopping the timer prevents a queued step from running.
  timer_->stop();
  if (dialog_) dialog_->setWindowOpacity(1.0);
  SetActive(false);
  end();
}
