// The attention to modal dialogs: the plans worked out without windows, and
// the reactions to a press on a blocked window's frame on the offscreen
// platform (a screen of 800 x 800, frames 2 pixels wide).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <set>
#include <stdexcept>

#include "../common/TestApplication.h"
#include "app/LvnPrModalWM.h"
#include "app/Start.h"
#include "platform/widgets/prompt.h"

void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << "," << p.y() << ")"; }

namespace {

const auto* const kEnv = harveltest::registerApplication("card_modal_test");

// --- Plans -----------------------------------------------------------------------

TEST(ModalPlanner, NewComponentValues) {
  TLvnModalPlanner p;
  EXPECT_EQ(p.ResponseOnUser(), tlruAuto);
  EXPECT_EQ(p.AnimMoveWindow(), tlmvAnimRandom);
  EXPECT_EQ(p.SpeedAnimSliding(), 10);
  EXPECT_EQ(p.TimeSpeedAnim(), 100);
  EXPECT_EQ(p.PercentWindow(), 30);
  EXPECT_EQ(p.CountFlash(), 3u);
  EXPECT_EQ(p.Pause(), 10);
}

TEST(ModalPlanner, SettersClamp) {
  struct Case {
    int given, percent;
  } percent[] = {{0, 1}, {1, 1}, {50, 50}, {100, 100}, {101, 100}, {150, 100}, {-5, 1}};
  for (const Case& c : percent) {
    TLvnModalPlanner p;
    p.SetPercentWindow(c.given);
    EXPECT_EQ(p.PercentWindow(), c.percent) << c.given;
  }
  struct Speed {
    int given, stored;
  } speed[] = {{0, 1}, {1, 1}, {10, 10}, {-3, -3}};
  for (const Speed& c : speed) {
    TLvnModalPlanner p;
    p.SetSpeedAnimSliding(c.given);
    EXPECT_EQ(p.SpeedAnimSliding(), c.stored) << c.given;
  }
  TLvnModalPlanner p;
  p.SetTimeSpeedAnim(-50);
  EXPECT_EQ(p.Pause(), 0);
  p.SetTimeSpeedAnim(255);
  EXPECT_EQ(p.Pause(), 25);
}

TEST(ModalPlanner, ReactionByShareOfScreen) {
  const QSize screen(1000, 1000);
  struct Case {
    TLvnResponseOnUser setting;
    QSize window;
    int percent;
    TLvnResponseOnUser chosen;
  } cases[] = {
      {tlruAuto, {500, 580}, 30, tlruMoveWindow},  // 29 %
      {tlruAuto, {500, 600}, 30, tlruMoveWindow},  // 30 %: not above the limit
      {tlruAuto, {550, 550}, 30, tlruMoveWindow},  // 30.25 % rounds to 30
      {tlruAuto, {555, 555}, 30, tlruMoveMouse},   // 30.8 % rounds to 31
      {tlruAuto, {500, 620}, 30, tlruMoveMouse},   // 31 %
      {tlruAuto, {1000, 1000}, 100, tlruMoveWindow},     {tlruAuto, {10, 10}, 1, tlruMoveWindow},  // 0.01 %
      {tlruMoveWindow, {1000, 1000}, 1, tlruMoveWindow}, {tlruMoveMouse, {10, 10}, 100, tlruMoveMouse},
  };
  for (const Case& c : cases) {
    TLvnModalPlanner p;
    p.SetResponseOnUser(c.setting);
    p.SetPercentWindow(c.percent);
    EXPECT_EQ(p.ChooseReaction(c.window, screen), c.chosen) << c.window.width() << "x" << c.window.height();
  }
  EXPECT_EQ(TLvnModalPlanner::ShareOfScreen({555, 555}, screen), 31);
  // A screen without an area counts the window as filling it.
  EXPECT_EQ(TLvnModalPlanner::ShareOfScreen({10, 10}, {0, 768}), 100);
  TLvnModalPlanner p;
  EXPECT_EQ(p.ChooseReaction({10, 10}, {0, 0}), tlruMoveMouse);
}

TEST(ModalPlanner, RandomStylePicksThreeOfFour) {
  TLvnModalPlanner p;
  auto fixed = [](int v) { return [v](int bound) { return bound == 3 ? v : -1; }; };
  EXPECT_EQ(p.ChooseStyle(true, fixed(0)), tlmvAnimSliding);
  EXPECT_EQ(p.ChooseStyle(true, fixed(1)), tlmwAnimNot);
  EXPECT_EQ(p.ChooseStyle(true, fixed(2)), tlmwAnimCenter);
  // Without animations the choice is always sliding.
  for (int v : {0, 1, 2}) EXPECT_EQ(p.ChooseStyle(false, fixed(v)), tlmvAnimSliding);
  // A style that is set is kept, blend included.
  for (TLvnAnimMoveWindow s : {tlmvAnimSliding, tlmwAnimBlend, tlmwAnimCenter, tlmwAnimNot}) {
    p.SetAnimMoveWindow(s);
    EXPECT_EQ(p.ChooseStyle(true, fixed(1)), s);
  }
  // The component's own generator gives each of the three.
  TLvnPrModalWM c;
  c.SetActive(false);
  c.SetAnimMoveWindow(tlmvAnimRandom);
  std::set<int> seen;
  for (int i = 0; i < 300 && seen.size() < 3; ++i) seen.insert(c.ChooseStyle(true, c.Random));
  EXPECT_EQ(seen, (std::set<int>{tlmvAnimSliding, tlmwAnimCenter, tlmwAnimNot}));
}

TEST(ModalPlanner, SlidePlans) {
  struct Case {
    int speed;
    QRect window;
    QPoint click;
    size_t steps;
    QPoint first, last;
  } cases[] = {
      // Target (400, 350), 30 and 25 pixels a step.
      {10, {100, 100, 200, 100}, {500, 400}, 10, {130, 125}, {400, 350}},
      // Remainders are lost: dx = -37, dy = 23 gives steps of -3 and 2.
      {10, {100, 100, 200, 100}, {163, 173}, 10, {97, 102}, {70, 120}},
      // Odd sizes: halves by integer division (101 / 2 = 50).
      {1, {0, 0, 101, 51}, {300, 300}, 1, {250, 275}, {250, 275}},
      // The count is read as a 16-bit signed number.
      {70000, {0, 0, 10, 10}, {44645, 5}, 4464, {10, 0}, {44640, 0}},
  };
  for (const Case& c : cases) {
    TLvnModalPlanner p;
    p.SetSpeedAnimSliding(c.speed);
    const std::vector<QPoint> plan = p.SlidePlan(c.window, c.click);
    ASSERT_EQ(plan.size(), c.steps) << c.speed;
    EXPECT_EQ(plan.front(), c.first);
    EXPECT_EQ(plan.back(), c.last);
    // Equal steps.
    if (plan.size() > 1) {
      EXPECT_EQ(plan[1] - plan[0], plan[0] - c.window.topLeft());
    }
  }
  // Nothing moves with a count of 0 or less (65536 reads as 0).
  for (int speed : {-1, 65536}) {
    TLvnModalPlanner p;
    p.SetSpeedAnimSliding(speed);
    EXPECT_TRUE(p.SlidePlan({0, 0, 10, 10}, {500, 500}).empty()) << speed;
  }
}

TEST(ModalPlanner, PointerPaths) {
  struct Case {
    int speed;
    QPoint click;
    QRect window;
    std::vector<QPoint> path;
  } cases[] = {
      {4, {10, 10}, {100, 100, 200, 100}, {{57, 45}, {104, 80}, {151, 115}, {198, 150}}},
      {3, {10, 10}, {100, 100, 200, 100}, {{73, 56}, {136, 102}, {199, 148}}},
      // From the right and below, towards the centre (250, 250).
      {2, {500, 401}, {200, 200, 100, 100}, {{375, 326}, {250, 251}}},
      {1, {250, 250}, {200, 200, 100, 100}, {{250, 250}}},
      {-2, {0, 0}, {200, 200, 100, 100}, {}},
  };
  for (const Case& c : cases) {
    TLvnModalPlanner p;
    p.SetSpeedAnimSliding(c.speed);
    EXPECT_EQ(p.PointerPath(c.click, c.window), c.path) << c.speed;
  }
}

TEST(ModalPlanner, ReturnOntoDesktop) {
  const QRect desktop(0, 0, 800, 600);
  struct Case {
    const char* what;
    QRect window;
    std::vector<QPoint> plan;
  } cases[] = {
      {"inside", {10, 10, 200, 100}, {}},
      {"touching every edge", {0, 0, 800, 600}, {}},
      {"left", {-25, 100, 200, 100}, {{-15, 100}, {-5, 100}, {0, 100}}},
      {"right", {620, 100, 200, 100}, {{610, 100}, {600, 100}}},
      {"top", {100, -20, 200, 100}, {{100, -10}, {100, 0}}},
      {"bottom", {100, 512, 200, 100}, {{100, 502}, {100, 500}}},
      {"top left corner", {-12, -31, 200, 100}, {{-2, -21}, {0, -11}, {0, -1}, {0, 0}}},
      {"bottom right corner", {605, 505, 200, 100}, {{600, 500}}},
      // Within 10 pixels of the desktop's width: the last step is short.
      {"almost as wide", {-3, 0, 795, 100}, {{0, 0}}},
      // Too large: placed once, its corner on the desktop.
      {"wider", {-50, 700, 900, 100}, {{0, 500}}},
      {"taller", {790, 30, 100, 650}, {{700, 0}}},
      {"larger both ways", {300, -40, 1000, 700}, {{0, 0}}},
      {"wider, corner already inside", {0, 20, 900, 100}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TLvnModalPlanner::ReturnOntoDesktop(c.window, desktop), c.plan) << c.what;
    if (!c.plan.empty() && c.window.width() <= desktop.width() && c.window.height() <= desktop.height()) {
      EXPECT_TRUE(desktop.contains(QRect(c.plan.back(), c.window.size()))) << c.what;
      for (size_t i = 1; i < c.plan.size(); ++i) {
        const QPoint d = c.plan[i] - c.plan[i - 1];
        EXPECT_LE(std::max(std::abs(d.x()), std::abs(d.y())), 10) << c.what;
      }
    }
  }
  // A desktop whose origin is not 0 (a second screen).
  EXPECT_EQ(TLvnModalPlanner::ReturnOntoDesktop({790, 0, 100, 100}, {800, 0, 800, 600}),
            (std::vector<QPoint>{{800, 0}}));
}

// --- Reactions on the offscreen platform ----------------------------------------

// A main window of the program (without a database) with a dialog over it.
class ModalReaction : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = std::make_unique<TOpenForm>();
    main_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
    wm_ = main_->LvnPrModalWM1;
    ASSERT_NE(wm_, nullptr);
    wm_->Alert = [this](QWidget* w, int ms) { alerts_.push_back({w, ms}); };
    // The pointer rests in the client area.
    QCursor::setPos(main_->geometry().center());
  }
  void TearDown() override {
    if (dialog_) dialog_->close();
    dialog_.reset();
    main_.reset();
  }

  // A dialog shown modally over the main window, left alone until the
  // window system's own activation of it has passed.
  QDialog& showDialog(QSize size, Qt::WindowModality modality = Qt::ApplicationModal) {
    dialog_ = std::make_unique<QDialog>(main_.get());
    dialog_->setWindowModality(modality);
    dialog_->setFixedSize(size);
    dialog_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    QTest::qWait(300);
    return *dialog_;
  }

  // A press on the main window's frame at p: the pointer is there and the
  // window system asks to activate the blocked window.
  void pressFrame(QPoint p) {
    QCursor::setPos(p);
    main_->windowHandle()->requestActivate();
  }

  QRect screen() const { return main_->screen()->geometry(); }

  std::unique_ptr<TOpenForm> main_;
  std::unique_ptr<QDialog> dialog_;
  TLvnPrModalWM* wm_ = nullptr;
  std::vector<std::pair<QWidget*, int>> alerts_;
};

TEST_F(ModalReaction, MainWindowCarriesTheComponent) {
  EXPECT_TRUE(wm_->Active());
  EXPECT_EQ(wm_->objectName(), QStringLiteral("LvnPrModalWM1"));
  EXPECT_EQ(wm_->ResponseOnUser(), tlruAuto);
  EXPECT_EQ(wm_->AnimMoveWindow(), tlmvAnimSliding);
  EXPECT_EQ(wm_->SpeedAnimSliding(), 10);
  EXPECT_EQ(wm_->TimeSpeedAnim(), 100);
  EXPECT_EQ(wm_->PercentWindow(), 30);
  EXPECT_EQ(wm_->CountFlash(), 3u);
  EXPECT_TRUE(TLvnPrModalWM::PlatformSupported());
}

TEST_F(ModalReaction, PromptBoxSlidesToThePressOnTheLeftFrame) {
  // The message box of the prompt service, shown as the program shows it.
  QPoint before, after, click;
  bool started = false;
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    QTest::qWait(300);
    before = box->frameGeometry().topLeft();
    // The left edge of the main window's frame, half way down.
    const QRect frame = main_->frameGeometry();
    click = QPoint(frame.left(), frame.top() + 300);
    QSignalSpy done(wm_, &TLvnPrModalWM::finished);
    pressFrame(click);
    started = done.wait(5000);
    after = box->frameGeometry().topLeft();
    const QRect ended = box->frameGeometry();
    // Centred on the press as far as the desktop allows: pulled back right
    // onto its left edge, vertically within a step's remainder of the press.
    EXPECT_EQ(ended.left(), screen().left());
    EXPECT_LE(std::abs(ended.top() + ended.height() / 2 - click.y()), 9);
    EXPECT_TRUE(screen().contains(ended));
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].first, box);
    EXPECT_EQ(alerts_[0].second, 300);
    box->close();
  });
  ui::MessageBox(QStringLiteral("Проверка"), QStringLiteral("Внимание"));
  EXPECT_TRUE(started);
  EXPECT_NE(before, after);
}

TEST_F(ModalReaction, EachStyleEndsCentredOnThePress) {
  for (TLvnAnimMoveWindow style : {tlmvAnimSliding, tlmwAnimNot, tlmwAnimBlend, tlmwAnimCenter}) {
    wm_->SetAnimMoveWindow(style);
    QDialog& d = showDialog({200, 100});
    // The bottom edge of the main window's frame; the desktop pulls the
    // dialog back up.
    const QRect frame = main_->frameGeometry();
    const QPoint click(frame.left() + 400, frame.bottom());
    QSignalSpy done(wm_, &TLvnPrModalWM::finished);
    pressFrame(click);
    ASSERT_TRUE(done.wait(5000)) << style;
    const QRect ended = d.frameGeometry();
    EXPECT_EQ(ended.bottom(), screen().bottom()) << style;
    const int dx = ended.left() + ended.width() / 2 - click.x();
    if (style == tlmvAnimSliding) {
      EXPECT_LE(std::abs(dx), 9) << style;
    } else {
      EXPECT_EQ(dx, 0) << style;
    }
    EXPECT_DOUBLE_EQ(d.windowOpacity(), 1.0) << style;
    dialog_->close();
    dialog_.reset();
  }
  // The centre style's picture is gone with the reaction.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible() && w->inherits("QLabel"));
}

TEST_F(ModalReaction, LargeDialogGetsThePointerInstead) {
  std::vector<QPoint> path;
  wm_->MovePointer = [&path](const QPoint& p) {
    path.push_back(p);
    QCursor::setPos(p);
  };
  // 500 x 400 of an 800 x 800 screen: 31 %.
  QDialog& d = showDialog({496, 396});
  const QRect dialogFrame = d.frameGeometry();
  const QRect frame = main_->frameGeometry();
  const QPoint click(frame.left() + 100, frame.top());
  QSignalSpy done(wm_, &TLvnPrModalWM::finished);
  pressFrame(click);
  ASSERT_TRUE(done.wait(5000));
  EXPECT_EQ(d.frameGeometry(), dialogFrame);  // the dialog stays
  const QPoint centre(dialogFrame.left() + dialogFrame.width() / 2,
                      dialogFrame.top() + dialogFrame.height() / 2);
  const QPoint step((centre.x() - click.x()) / 10, (centre.y() - click.y()) / 10);
  ASSERT_EQ(path.size(), 10u);
  for (size_t i = 0; i < path.size(); ++i) EXPECT_EQ(path[i], click + step * int(i + 1)) << i;
  EXPECT_EQ(QCursor::pos(), path.back());
  EXPECT_TRUE(dialogFrame.contains(QCursor::pos()));
  EXPECT_EQ(alerts_.size(), 1u);
}

TEST_F(ModalReaction, OversizedDialogIsPlacedOnceAndEnds) {
  wm_->SetResponseOnUser(tlruMoveWindow);
  wm_->SetAnimMoveWindow(tlmwAnimNot);
  QDialog& d = showDialog({900, 300});
  const QRect frame = main_->frameGeometry();
  QSignalSpy done(wm_, &TLvnPrModalWM::finished);
  pressFrame(QPoint(frame.right(), frame.top() + 200));
  ASSERT_TRUE(done.wait(5000));
  EXPECT_EQ(d.frameGeometry().left(), screen().left());
  EXPECT_TRUE(screen().contains(QRect(d.frameGeometry().topLeft(), QSize(1, 1))));
}

TEST_F(ModalReaction, ClientAreaPressAndNoDialogDoNothing) {
  // No modal dialog: a press on the frame does nothing.
  pressFrame(main_->frameGeometry().topLeft() + QPoint(1, 1));
  QTest::qWait(50);
  EXPECT_FALSE(wm_->Busy());
  EXPECT_FALSE(wm_->ActivationRequested(main_->windowHandle()));
  EXPECT_TRUE(alerts_.empty());

  QDialog& d = showDialog({200, 100});
  const QRect start = d.frameGeometry();
  // A press in the client area of the blocked window.
  pressFrame(main_->geometry().topLeft() + QPoint(5, 5));
  QTest::qWait(50);
  EXPECT_FALSE(wm_->Busy());
  EXPECT_FALSE(wm_->ActivationRequested(main_->windowHandle()));
  // A press on the dialog itself.
  QCursor::setPos(start.center());
  EXPECT_FALSE(wm_->ActivationRequested(d.windowHandle()));
  EXPECT_EQ(d.frameGeometry(), start);
  EXPECT_TRUE(alerts_.empty());
  // A window-modal dialog does not block windows other than its parents.
  QWidget other;
  other.setGeometry(50, 50, 100, 100);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  dialog_->close();
  showDialog({200, 100}, Qt::WindowModal);
  QCursor::setPos(other.frameGeometry().topLeft());
  EXPECT_FALSE(wm_->ActivationRequested(other.windowHandle()));
}

TEST_F(ModalReaction, RequestsRightAfterTheDialogAppearsAreItsOwn) {
  dialog_ = std::make_unique<QDialog>(main_.get());
  dialog_->setWindowModality(Qt::ApplicationModal);
  dialog_->setFixedSize(200, 100);
  QCursor::setPos(main_->frameGeometry().topLeft() + QPoint(300, 0));
  dialog_->show();
  EXPECT_FALSE(wm_->ActivationRequested(dialog_->windowHandle()));
  QTest::qWait(300);
  EXPECT_TRUE(wm_->ActivationRequested(dialog_->windowHandle()));
  QSignalSpy done(wm_, &TLvnPrModalWM::finished);
  EXPECT_TRUE(done.wait(5000));
}

TEST_F(ModalReaction, TriggerDuringAReactionIsIgnored) {
  QDialog& d = showDialog({200, 100});
  const QRect frame = main_->frameGeometry();
  QCursor::setPos(QPoint(frame.left() + 300, frame.top()));
  QSignalSpy done(wm_, &TLvnPrModalWM::finished);
  ASSERT_TRUE(wm_->ActivationRequested(main_->windowHandle()));
  EXPECT_TRUE(wm_->Busy());
  // A second press elsewhere while the dialog slides.
  QCursor::setPos(QPoint(frame.left(), frame.top() + 600));
  EXPECT_FALSE(wm_->ActivationRequested(main_->windowHandle()));
  EXPECT_FALSE(wm_->React(QCursor::pos(), main_.get()));
  ASSERT_TRUE(done.wait(5000));
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(alerts_.size(), 1u);
  EXPECT_LE(std::abs(d.frameGeometry().center().x() - (frame.left() + 300)), 10);
  EXPECT_FALSE(wm_->Busy());
}

TEST_F(ModalReaction, ErrorLeavesTheComponentInactive) {
  wm_->Alert = [](QWidget*, int) { throw std::runtime_error("no window system"); };
  QDialog& d = showDialog({200, 100});
  const QRect frame = main_->frameGeometry();
  QSignalSpy done(wm_, &TLvnPrModalWM::finished);
  pressFrame(QPoint(frame.left() + 300, frame.top()));
  ASSERT_TRUE(done.wait(5000));
  EXPECT_TRUE(wm_->Broken());
  EXPECT_FALSE(wm_->Active());
  // Silent from now on, and it cannot be switched on again.
  wm_->SetActive(true);
  EXPECT_FALSE(wm_->Active());
  const QRect now = d.frameGeometry();
  pressFrame(QPoint(frame.left(), frame.top() + 600));
  QTest::qWait(50);
  EXPECT_FALSE(wm_->React(QPoint(frame.left(), frame.top() + 600), main_.get()));
  EXPECT_EQ(d.frameGeometry(), now);
}

TEST_F(ModalReaction, InactiveComponentDoesNothing) {
  wm_->SetActive(false);
  QDialog& d = showDialog({200, 100});
  const QRect start = d.frameGeometry();
  pressFrame(main_->frameGeometry().topLeft() + QPoint(300, 0));
  QTest::qWait(50);
  EXPECT_FALSE(wm_->ActivationRequested(main_->windowHandle()));
  EXPECT_EQ(d.frameGeometry(), start);
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace
