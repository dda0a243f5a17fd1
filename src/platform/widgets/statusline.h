// The status line of the main window and the helper for long jobs.
//
// StatusLine: a step text and a gauge (range 0 to 100 unless set), the
// window's bottom strip for the progress of long operations.
//
// LongJob: a long job runs in the GUI thread, as the program always did; the
// job calls step() with its step text between pieces of work, advance() to
// move the gauge, and tests cancelled() where it may stop. step(), advance()
// and pump() let waiting events through (repaints, the Cancel click), so the
// window stays alive. Progress goes to a StatusLine, or to any callbacks (the
// splash window's label and gauge). The gauge is reset when the job ends.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <functional>

namespace ui {

class StatusLine : public QWidget {
  Q_OBJECT
 public:
  explicit StatusLine(QWidget* parent = nullptr);
  QString Caption() const { return label_->text(); }
  void SetCaption(const QString& text);
  int Progress() const { return gauge_->value(); }
  void SetProgress(int value);
  void SetRange(int min, int max);
  int Maximum() const { return gauge_->maximum(); }
  void SetGaugeVisible(bool on) { gauge_->setVisible(on); }
  QProgressBar* gauge() const { return gauge_; }

 private:
  QLabel* label_;
  QProgressBar* gauge_;
};

class LongJob {
 public:
  struct Sink {
    std::function<void(const QString&)> text;
    std::function<void(int)> progress;
    std::function<void(int, int)> range;
  };
  explicit LongJob(StatusLine* status);
  explicit LongJob(Sink sink = {});
  ~LongJob();
  LongJob(const LongJob&) = delete;
  LongJob& operator=(const LongJob&) = delete;

  void setRange(int min, int max);
  void step(const QString& text);
  void advance(int by = 1);
  void setProgress(int value);
  int progress() const { return value_; }
  void pump();

  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  Sink sink_;
  int value_ = 0;
  bool cancelled_ = false;
};

}  // namespace ui
