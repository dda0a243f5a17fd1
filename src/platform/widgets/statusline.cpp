/*
 * Shows a caption, an optional gauge and a cancel button, and serves as a LongJob display through
 * jobDisplay(). While a job runs, the caption and gauge range, value and visibility from before
 * the job are kept in before_ and put back when a State with running false arrives; SetCaption
 * during a job changes that saved caption instead of the label.
 */
#include "statusline.h"

#include <QHBoxLayout>
#include <QPointer>

#include "prompt.h"

namespace ui {

StatusLine::StatusLine(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), gauge_(new QProgressBar(this)), cancel_(new QToolButton(this)) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(2, 1, 2, 1);
  l->addWidget(label_, 1);
  l->addWidget(gauge_);
  l->addWidget(cancel_);
  gauge_->setRange(0, 100);
  gauge_->setValue(0);
  gauge_->setMaximumWidth(200);
  gauge_->hide();  // until a job with a range, or a window, shows it
  setAccessibleName(QStringLiteral("Строка состояния"));
  gauge_->setAccessibleName(QStringLiteral("Ход выполнения"));
  cancel_->setObjectName(QStringLiteral("CancelJob"));
  cancel_->setText(QStringLiteral("Прервать"));
  cancel_->setAccessibleName(QStringLiteral("Прервать выполняемую операцию"));
  cancel_->setAutoRaise(true);
  cancel_->hide();
  // The line keeps its height when the button comes and goes.
  setMinimumHeight(cancel_->sizeHint().height() + l->contentsMargins().top() + l->contentsMargins().bottom());
  // The click reaches whichever job is current, and only a cancellable one takes notice.
  connect(cancel_, &QToolButton::clicked, this, guarded([] { LongJob::CancelCurrent(); }));
}

void StatusLine::SetCaption(const QString& text) {
  if (before_) {
    before_->caption = text;
    return;
  }
  label_->setText(text);
  // repaint rather than update, so the text shows even while a long job keeps the event loop busy.
  label_->repaint();
}

void StatusLine::SetProgress(int value) {
  gauge_->setValue(std::clamp(value, gauge_->minimum(), gauge_->maximum()));
  gauge_->repaint();
}

void StatusLine::SetRange(int min, int max) { gauge_->setRange(min, max); }

void StatusLine::ShowJob(const LongJob::State& state) {
  if (!state.running) {
    cancel_->hide();
    if (!before_) return;  // no job showed here: the line stays as it is
    const Before b = *before_;
    before_.reset();
    gauge_->setRange(b.minimum, b.maximum);
    gauge_->setValue(b.value);
    gauge_->setVisible(b.gauge);
    label_->setText(b.caption);
    repaint();
    return;
  }
  // Saved only on the first running State, so nested jobs and later updates keep what was shown
  // before the outermost job.
  if (!before_)
    before_ = Before{label_->text(), gauge_->isVisibleTo(this), gauge_->minimum(), gauge_->maximum(),
                     gauge_->value()};
  // E.g. a range of 0..0 hides the gauge, and 0..250 with value 300 shows 250.
  const bool gauge = state.maximum > state.minimum;
  if (gauge) {
    gauge_->setRange(state.minimum, state.maximum);
    gauge_->setValue(std::clamp(state.value, state.minimum, state.maximum));
  } else {
    gauge_->setValue(gauge_->minimum());
  }
  gauge_->setVisible(gauge);
  cancel_->setVisible(state.cancellable);
  label_->setText(state.text);
  repaint();
}

LongJob::Display StatusLine::jobDisplay() {
  // The QPointer makes a display that outlives the widget do nothing instead of reaching a deleted
  // object.
  QPointer<StatusLine> self(this);
  return [self](const LongJob::State& s) {
    if (self) self->ShowJob(s);
  };
}

}  // namespace ui
