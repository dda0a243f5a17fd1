// TLvnPrModalWM: draws the user's attention to the modal dialog that is open.
//
// While a modal dialog is open the program's other windows are blocked. When
// the user presses the title bar or frame of such a blocked window, the
// component either brings the dialog to the press (centred on it, with one of
// several movement styles) or, when the dialog is large, moves the mouse
// pointer onto the dialog's centre; then it asks the window system to flash
// the dialog's caption. The main window carries one instance, LvnPrModalWM1,
// active for the whole run.
//
// What it reacts to. On X11 the title bar and the frame belong to the window
// manager: the press itself never reaches the program, and Qt drops presses
// on windows that a modal dialog blocks. What the program does see is the
// window system asking to activate one of its windows (a focus-in or the
// window manager's WM_TAKE_FOCUS message; a manager may address the blocked
// window or the dialog itself). The pointer position at that moment tells a
// press on a blocked window's title bar or frame (pointer inside the window's
// frame but outside its client area, and not over the dialog), which is the
// click point, from a press in its client area, which still does nothing.
// Requests in the first quarter second after a modal dialog appears are the
// dialog's own activation, not a press. On platforms that hand such an
// activation to Qt itself (the offscreen platform of the tests) the same test
// runs when a blocked window becomes the focus window. On platforms that allow
// neither window nor pointer moves (Wayland and the rest) the component stays
// inactive: setting Active there leaves it false.
//
// The reaction runs on the GUI thread in steps paced by a timer, never by
// busy waiting, so the program keeps painting; a trigger that comes while a
// reaction runs is ignored. Any error inside a reaction marks the component
// broken and sets Active false for the rest of the run, silently.
//
// TLvnModalPlanner holds the settings and works out every movement as plain
// data (steps, paths, the return onto the desktop), without windows, so that
// tests call it directly.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QAbstractAnimation;
class QTimer;
class QWidget;
class QWindow;

enum TLvnResponseOnUser { tlruAuto = 0, tlruMoveWindow = 1, tlruMoveMouse = 2 };
enum TLvnAnimMoveWindow {
  tlmvAnimRandom = 0,
  tlmvAnimSliding = 1,
  tlmwAnimBlend = 2,
  tlmwAnimCenter = 3,
  tlmwAnimNot = 4
};

class TLvnModalPlanner {
 public:
  // --- Settings (the values are those of a new component) -----------------
  TLvnResponseOnUser ResponseOnUser() const { return responseOnUser_; }
  void SetResponseOnUser(TLvnResponseOnUser v) { responseOnUser_ = v; }
  TLvnAnimMoveWindow AnimMoveWindow() const { return animMoveWindow_; }
  void SetAnimMoveWindow(TLvnAnimMoveWindow v) { animMoveWindow_ = v; }
  // Steps of a sliding move or of a pointer move; 0 is stored as 1.
  int SpeedAnimSliding() const { return speedAnimSliding_; }
  void SetSpeedAnimSliding(int v) { speedAnimSliding_ = v == 0 ? 1 : v; }
  // Duration in ms of a blend or centre animation; a tenth of it is the
  // pause after each step.
  int TimeSpeedAnim() const { return timeSpeedAnim_; }
  void SetTimeSpeedAnim(int v) { timeSpeedAnim_ = v; }
  // Share of the screen in percent above which tlruAuto moves the pointer
  // instead of the dialog; stored within 1 to 100.
  int PercentWindow() const { return percentWindow_; }
  void SetPercentWindow(int v) { percentWindow_ = v < 1 ? 1 : v > 100 ? 100 : v; }
  // Caption flashes after a reaction; 0 = none.
  unsigned CountFlash() const { return countFlash_; }
  void SetCountFlash(unsigned v) { countFlash_ = v; }

  // --- Plans ----------------------------------------------------------------
  // The window's area as a percentage of the screen's, rounded to the
  // nearest; 100 when the screen has no area.
  static int ShareOfScreen(QSize window, QSize screen);
  // tlruMoveWindow or tlruMoveMouse: the setting itself, or with tlruAuto
  // the pointer when the window's share of the screen exceeds PercentWindow.
  TLvnResponseOnUser ChooseReaction(QSize window, QSize screen) const;
  // The style of a window move. tlmvAnimRandom picks sliding, no animation
  // or centre with equal chance (random(3) gives 0, 1 or 2) when animations
  // are available, else sliding; blend is never picked at random.
  TLvnAnimMoveWindow ChooseStyle(bool animationsAvailable, const std::function<int(int)>& random) const;
  // The pause after each step, in ms (never negative).
  int Pause() const { return timeSpeedAnim_ > 0 ? timeSpeedAnim_ / 10 : 0; }

  // The top-left corner that centres the window on the click point (the
  // halves of the size taken by integer division).
  static QPoint CentredOn(const QRect& window, const QPoint& click);
  // The positions of the window's top-left corner after each step of a
  // sliding move towards CentredOn: n = SpeedAnimSliding read as a 16-bit
  // signed count, steps of dx / n and dy / n (integer division), n of them;
  // none when n is 0 or less. The window may end a little short of the
  // target, by the remainders of the divisions.
  std::vector<QPoint> SlidePlan(const QRect& window, const QPoint& click) const;
  // The pointer positions of a move from the click point to the window's
  // centre: SpeedAnimSliding steps of a 1/n share of the distance each
  // (integer division); none when n is 0 or less.
  std::vector<QPoint> PointerPath(const QPoint& click, const QRect& window) const;
  // The positions that bring the window wholly onto the desktop, 10 pixels
  // per step: right while its left edge lies left of the desktop, left while
  // its right edge lies beyond (this wins), and the same for top and bottom.
  // A step never overshoots, so a window within 10 pixels of the desktop's
  // size ends instead of swinging. A window wider or taller than the desktop
  // can never lie wholly inside it: it is placed once, with its top-left
  // corner inside the desktop (at the desktop's edge on an axis where it is
  // too large, moved just inside on the other). Empty when the window is
  // already inside.
  static std::vector<QPoint> ReturnOntoDesktop(const QRect& window, const QRect& desktop);

 private:
  TLvnResponseOnUser responseOnUser_ = tlruAuto;
  TLvnAnimMoveWindow animMoveWindow_ = tlmvAnimRandom;
  int speedAnimSliding_ = 10;
  int timeSpeedAnim_ = 100;
  int percentWindow_ = 30;
  unsigned countFlash_ = 3;
};

class TLvnPrModalWM : public QObject, public TLvnModalPlanner {
  Q_OBJECT

 public:
  // Active from the start; the newest component receives the triggers.
  explicit TLvnPrModalWM(QObject* owner = nullptr);
  ~TLvnPrModalWM() override;

  // While true, the component watches for triggers. Setting it true on a
  // platform that allows no window or pointer moves leaves it false.
  bool Active() const { return active_; }
  void SetActive(bool on);
  // Whether this platform lets the component move windows and the pointer.
  static bool PlatformSupported();
  // After an error in a reaction: silent for the rest of the run.
  bool Broken() const { return broken_; }
  // A reaction is running.
  bool Busy() const { return busy_; }

  // The window system asks to activate window (one of the program's): when
  // a modal dialog is open and the pointer lies on the title bar or frame of
  // a window the dialog blocks, react with the pointer position as the click
  // point. Returns whether a reaction started.
  bool ActivationRequested(QWindow* window);
  // The reaction to a press at click (global coordinates) on the blocked
  // window clicked; nothing when the component is inactive, broken or busy
  // or when no modal dialog is open. Returns whether it started.
  bool React(const QPoint& click, QWidget* clicked);

  // How the reaction reaches the platform; tests may watch or replace them.
  std::function<void(QWidget* window, int ms)> Alert;     // QApplication::alert
  std::function<void(const QPoint& global)> MovePointer;  // QCursor::setPos
  std::function<int(int bound)> Random;                   // 0 .. bound-1, seeded from the clock

 signals:
  // A reaction has ended (also after an error).
  void finished();

 protected:
  // Notes when a modal dialog appears.
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  struct Step {
    std::function<QAbstractAnimation*()> run;  // may start an animation to wait for
    int pauseMs = 0;
  };
  class X11Filter;

  void install();
  void uninstall();
  void planWindowMove(QWidget* dialog, QWidget* clicked, const QPoint& click, const QRect& desktop);
  void planPointerMove(QWidget* dialog, const QPoint& click);
  void next();
  void end();
  void fail();
  QWidget* blockedFrameAt(const QPoint& p, QWidget* modal) const;

  bool active_ = false;
  bool broken_ = false;
  bool busy_ = false;
  std::deque<Step> steps_;
  QTimer* timer_ = nullptr;
  QPointer<QWidget> dialog_;
  QPointer<QWidget> ghost_;  // the picture of the centre style
  std::unique_ptr<X11Filter> x11_;
  QMetaObject::Connection focusWatch_;
  QElapsedTimer modalShown_;
};
