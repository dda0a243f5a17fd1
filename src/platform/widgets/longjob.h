// LongJob: the one helper of the program's long jobs (the opening of the data
// folder, index rebuilds, exports, imports, reports).
//
// A long job runs in the GUI thread, as the program always did. It makes a
// LongJob for its duration and calls step() with its step text between
// pieces of work, setRange()/advance() to move its gauge, and tests for a
// cancel request where it may stop. The job's state goes to the display that
// the program has installed (SetDisplay): the splash window's label while the
// program starts, the main window's status line afterwards; without one (a
// test, a batch tool) it goes nowhere.
//
// Cancelling: a job made Cancellable shows a cancel button on the status
// line; a click on it (CancelCurrent) sets the job's flag, and the job's next
// step(), advance() or checkCancelled() raises ds::EAbort, which ends the
// handler that runs the job silently (ui::guard). Between steps a cancellable
// job lets every waiting event through (so the click arrives), any other job
// only repaints and timers (so nobody acts on the program while it opens).
//
// Jobs nest: a job started inside another (the index repair inside the
// opening) shows its own text while it runs; when it ends, however it ends,
// the display shows the outer job again, or nothing when it was the last.
#pragma once

#include <QString>
#include <functional>

namespace ui {

class LongJob {
 public:
  enum Option { NotCancellable, Cancellable };

  // What a display shows.
  struct State {
    bool running = false;  // false: no job; the display clears
    bool cancellable = false;
    QString text;  // the step text (empty: none)
    int minimum = 0, maximum = 0, value = 0;  // the gauge (maximum 0: no gauge)
  };
  using Display = std::function<void(const State&)>;
  static void SetDisplay(Display display);
  // The display installed now.
  static Display CurrentDisplay();

  // A window that shows its job itself (a dialog's own gauge) installs its
  // display for the job's run and puts the one before back when it goes.
  // Made before the job, it outlives it: the job's end reaches the window's
  // display (and whatever that passes on), and the display put back then
  // sees no job. Restoring the display while the job still runs would hand
  // it the running job's state, which nobody would clear until the job's
  // scope ended.
  class ScopedDisplay {
   public:
    explicit ScopedDisplay(Display display);
    ~ScopedDisplay();
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;

   private:
    Display previous_;
  };

  explicit LongJob(Option option = NotCancellable);
  ~LongJob();
  LongJob(const LongJob&) = delete;
  LongJob& operator=(const LongJob&) = delete;

  // The step text; an empty text clears it.
  void step(const QString& text);
  void setRange(int minimum, int maximum);
  void advance(int by = 1);
  void setProgress(int value);
  int progress() const { return state_.value; }
  const State& state() const { return state_; }

  // Events go through at each step() and setProgress()/advance(). A job
  // that advances thousands of times a second (an import, a card at a time)
  // lets them through at most every ms milliseconds instead; its display
  // still sees every advance and a cancel is still obeyed at the next one.
  // 0 (the default): at each.
  void setPumpInterval(int ms) { pumpInterval_ = ms; }
  int pumpInterval() const { return pumpInterval_; }

  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }
  // Raises ds::EAbort when the job was asked to stop.
  void checkCancelled() const;

  // The job that shows now (the innermost), or nullptr.
  static LongJob* Current();
  // Asks the current job to stop (the cancel button).
  static void CancelCurrent();

 private:
  void show();
  void pump();
  State state_;
  LongJob* outer_ = nullptr;
  bool cancelled_ = false;
  int pumpInterval_ = 0;
  qint64 pumpedAt_ = -1;  // ms of a steady clock, at the last pump
};

}  // namespace ui
