/*
 * Keeps the installed display and the innermost running job in function-local statics; each
 * LongJob remembers the job that was current when it was made, so the destructors unwind a stack.
 * Every state change goes through show(), which reaches the display only for the innermost job,
 * and step() and setProgress() then pump events and test the cancel flag, which calls ds::Abort.
 */
#include "longjob.h"

#include <QCoreApplication>
#include <chrono>

#include "platform/dataset/errors.h"

namespace ui {

namespace {

LongJob::Display& display() {
  static LongJob::Display d;
  return d;
}

LongJob*& current() {
  static LongJob* job = nullptr;
  return job;
}

}  // namespace

void LongJob::SetDisplay(Display d) {
  display() = std::move(d);
  // A newly installed display gets the current job's state at once, or an empty State (running
  // false) that clears it.
  if (display()) display()(current() ? current()->state() : State{});
}

LongJob::Display LongJob::CurrentDisplay() { return display(); }

LongJob::ScopedDisplay::ScopedDisplay(Display d) : previous_(display()) { SetDisplay(std::move(d)); }

LongJob::ScopedDisplay::~ScopedDisplay() { SetDisplay(std::move(previous_)); }

LongJob* LongJob::Current() { return current(); }

void LongJob::CancelCurrent() {
  if (LongJob* job = current(); job && job->state_.cancellable) job->cancel();
}

LongJob::LongJob(Option option) : outer_(current()) {
  state_.running = true;
  state_.cancellable = option == Cancellable;
  current() = this;
  show();
}

LongJob::~LongJob() {
  current() = outer_;
  if (display()) display()(outer_ ? outer_->state_ : State{});
}

void LongJob::show() {
  // An outer job that changes while an inner one runs updates its state but shows nothing until it
  // is current again.
  if (current() == this && display()) display()(state_);
}

void LongJob::step(const QString& text) {
  checkCancelled();
  state_.text = text;
  show();
  pump();
}

void LongJob::setRange(int minimum, int maximum) {
  state_.minimum = minimum;
  state_.maximum = maximum;
  state_.value = minimum;
  show();
}

void LongJob::advance(int by) { setProgress(state_.value + by); }

void LongJob::setProgress(int value) {
  checkCancelled();
  state_.value = value;
  show();
  pump();
}

void LongJob::checkCancelled() const {
  if (cancelled_) ds::Abort();
}

void LongJob::pump() {
  if (!QCoreApplication::instance()) return;
  if (pumpInterval_ > 0) {
    const qint64 now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // Inside the interval the pump is skipped but a cancel is still obeyed; e.g. with 100 ms,
    // advances at 1000, 1040 and 1120 ms pump at 1000 and 1120 only.
    if (pumpedAt_ >= 0 && now - pumpedAt_ < pumpInterval_) return checkCancelled();
    pumpedAt_ = now;
  }
  QCoreApplication::processEvents(
      state_.cancellable ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents, 50);
  checkCancelled();
}

}  // namespace ui
