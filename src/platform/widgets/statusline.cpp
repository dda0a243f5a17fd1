#include "statusline.h"

#include <QCoreApplication>
#include <QHBoxLayout>

namespace ui {

StatusLine::StatusLine(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), gauge_(new QProgressBar(this)) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(2, 1, 2, 1);
  l->addWidget(label_, 1);
  l->addWidget(gauge_);
  gauge_->setRange(0, 100);
  gauge_->setValue(0);
  gauge_->setMaximumWidth(200);
}

void StatusLine::SetCaption(const QString& text) {
  label_->setText(text);
  label_->repaint();
}

void StatusLine::SetProgress(int value) {
  gauge_->setValue(std::clamp(value, gauge_->minimum(), gauge_->maximum()));
  gauge_->repaint();
}

void StatusLine::SetRange(int min, int max) { gauge_->setRange(min, max); }

LongJob::LongJob(StatusLine* status) {
  if (status) {
    sink_.text = [status](const QString& t) { status->SetCaption(t); };
    sink_.progress = [status](int v) { status->SetProgress(v); };
    sink_.range = [status](int a, int b) { status->SetRange(a, b); };
  }
}

LongJob::LongJob(Sink sink) : sink_(std::move(sink)) {}

LongJob::~LongJob() {
  if (sink_.progress) sink_.progress(0);
}

void LongJob::setRange(int min, int max) {
  if (sink_.range) sink_.range(min, max);
}

void LongJob::step(const QString& text) {
  if (sink_.text) sink_.text(text);
  pump();
}

void LongJob::advance(int by) { setProgress(value_ + by); }

void LongJob::setProgress(int value) {
  value_ = value;
  if (sink_.progress) sink_.progress(value);
  pump();
}

void LongJob::pump() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace ui
