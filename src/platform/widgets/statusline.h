// StatusLine: the main window's bottom strip, where long jobs show.
//
// A step text, a gauge (range 0 to 100 unless set) and a cancel button
// "Прервать", which shows only while a job that can be cancelled runs and
// asks that job to stop. jobDisplay() is the display the main window
// installs for ui::LongJob once the splash has gone; SetCaption and the
// gauge calls remain for what a window writes there itself.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QWidget>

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

  // Shows a long job's state (the gauge only while a job with a range runs).
  void ShowJob(const LongJob::State& state);
  // The display of long jobs on this line; it forgets the line when the line goes.
  LongJob::Display jobDisplay();

 private:
  QLabel* label_;
  QProgressBar* gauge_;
  QToolButton* cancel_;
};

}  // namespace ui
