// StatusLine: the main window's bottom strip, where long jobs show.
//
// A step text, a gauge (range 0 to 100 unless set; hidden until shown) and a cancel button
// "Прервать", which shows only while a job that can be cancelled runs and
// asks that job to stop. jobDisplay() is the display the main window
// installs for ui::LongJob once the splash has gone; SetCaption and the
// gauge calls remain for what a window writes there itself.
//
// A job borrows the line: when the first job shows, the line keeps what it
// showed (the card editor's text, the gauge as it was), and when no job
// runs any more it shows that again, with no step text and no cancel
// button left behind. A caption written while a job shows is kept for
// then (the job's step stays readable meanwhile).
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QWidget>
#include <optional>

#include "longjob.h"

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
  QToolButton* cancelButton() const { return cancel_; }

  // Shows a long job's state (the gauge only while a job with a range
  // runs); a state of no job gives the line back as the job found it.
  void ShowJob(const LongJob::State& state);
  // The display of long jobs on this line; it forgets the line when the line goes.
  LongJob::Display jobDisplay();

 private:
  QLabel* label_;
  QProgressBar* gauge_;
  QToolButton* cancel_;
  // What the line showed before the job that shows now.
  struct Before {
    QString caption;
    bool gauge = false;
    int minimum = 0, maximum = 0, value = 0;
  };
  std::optional<Before> before_;
};

}  // namespace ui
