// The movements of the modal-window attention component, as plain data.
#include <algorithm>
#include <cstdint>

#include "app/LvnPrModalWM.h"

// The share is the window's area as a rounded percentage of the screen's area, computed in 64
// bits. For example, 800x600 on 1920x1080 gives (48000000 + 1036800) / 2073600 = 23. A screen with
// zero or negative area counts as fully covered (100).
int TLvnModalPlanner::ShareOfScreen(QSize window, QSize screen) {
  const qint64 screenArea = qint64(screen.width()) * screen.height();
  if (screenArea <= 0) return 100;
  const qint64 area = qint64(window.width()) * window.height() * 100;
  // Rounded to the nearest, halves away from zero.
  return int((area + screenArea / 2) / screenArea);
}

// An explicit reaction always wins. With auto, and a percentWindow_ of 30, a window covering 31%
// makes the pointer move, while one covering 30% or less is moved itself.
TLvnResponseOnUser TLvnModalPlanner::ChooseReaction(QSize window, QSize screen) const {
  if (responseOnUser_ != tlruAuto) return responseOnUser_;
  return ShareOfScreen(window, screen) > percentWindow_ ? tlruMoveMouse : tlruMoveWindow;
}

TLvnAnimMoveWindow TLvnModalPlanner::ChooseStyle(bool animationsAvailable,
                                                 const std::function<int(int)>& random) const {
  if (animMoveWindow_ != tlmvAnimRandom) return animMoveWindow_;
  // Sliding is the fallback when animations are off or no random source is given. Otherwise
  // random(3) picks among the three styles.
  if (!animationsAvailable || !random) return tlmvAnimSliding;
  switch (random(3)) {
    case 0:
      return tlmvAnimSliding;
    case 1:
      return tlmwAnimNot;
    default:
      return tlmwAnimCenter;
  }
}

QPoint TLvnModalPlanner::CentredOn(const QRect& window, const QPoint& click) {
  return click - QPoint(window.width() / 2, window.height() / 2);
}

// Gives n positions, each one step of d/n from the last. Integer division can leave the last point
// short: d.x = 105 with n = 10 gives steps of 10, ending at +100.
std::vector<QPoint> TLvnModalPlanner::SlidePlan(const QRect& window, const QPoint& click) const {
  const int n = std::int16_t(speedAnimSliding_);
  if (n <= 0) return {};
  const QPoint d = CentredOn(window, click) - window.topLeft();
  const QPoint step(d.x() / n, d.y() / n);
  std::vector<QPoint> plan;
  plan.reserve(size_t(n));
  QPoint at = window.topLeft();
  for (int i = 0; i < n; ++i) plan.push_back(at += step);
  return plan;
}

// Takes the pointer from the click toward the window's centre in n equal truncated steps, like
// SlidePlan. A non-positive n gives an empty path.
std::vector<QPoint> TLvnModalPlanner::PointerPath(const QPoint& click, const QRect& window) const {
  const int n = speedAnimSliding_;
  if (n <= 0) return {};
  const QPoint centre(window.left() + window.width() / 2, window.top() + window.height() / 2);
  const QPoint d = centre - click;
  const QPoint step(d.x() / n, d.y() / n);
  std::vector<QPoint> path;
  path.reserve(size_t(n));
  QPoint at = click;
  for (int i = 0; i < n; ++i) path.push_back(at += step);
  return path;
}

std::vector<QPoint> TLvnModalPlanner::ReturnOntoDesktop(const QRect& window, const QRect& desktop) {
  std::vector<QPoint> plan;
  // No moves are needed for an empty desktop or a window already inside it.
  if (desktop.isEmpty() || desktop.contains(window)) return plan;
  if (window.width() > desktop.width() || window.height() > desktop.height()) {
    // It can never lie wholly inside: one move that keeps its corner (and so
    // its caption) on the desktop.
    auto place = [](int at, int size, int lo, int hi) {
      // On an axis where the window is longer than the desktop, it is pinned to the desktop's low
      // edge.
      if (size > hi - lo + 1) return lo;
      return std::clamp(at, lo, hi - size + 1);
    };
    const QPoint to(place(window.left(), window.width(), desktop.left(), desktop.right()),
                    place(window.top(), window.height(), desktop.top(), desktop.bottom()));
    if (to != window.topLeft()) plan.push_back(to);
    return plan;
  }
  // Each step moves at most 10 pixels and never past the edge it heads for.
  auto step = [](int lo, int hi, int dlo, int dhi) {
    if (hi > dhi) return -std::min(10, hi - dhi);
    if (lo < dlo) return std::min(10, dlo - lo);
    return 0;
  };
  QRect r = window;
  // Ends because each step pulls an overhanging edge inward and the window fits. A right edge 25
  // pixels over moves by -10, -10, then -5.
  while (!desktop.contains(r)) {
    r.translate(step(r.left(), r.right(), desktop.left(), desktop.right()),
                step(r.top(), r.bottom(), desktop.top(), desktop.bottom()));
    plan.push_back(r.topLeft());
  }
  return plan;
}
