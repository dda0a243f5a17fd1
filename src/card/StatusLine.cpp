/*
 * Builds the status line from a text label that stretches and a gauge fixed at 200 pixels wide on
 * the right edge. The gauge stays hidden until a progress value arrives. The caption and progress
 * setters repaint at once, so a change shows even while a job holds the GUI thread. HideGauge sets
 * the gauge back to 0.
 */
#include "card/StatusLine.h"

#include <QLabel>
#include <QProgressBar>

TsohoStatus::TsohoStatus(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("sohoStatus1"));
  setSizeGripEnabled(false);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("StatusText"));
  gauge_ = new QProgressBar(this);
  gauge_->setObjectName(QStringLiteral("StatusGauge"));
  gauge_->setRange(0, 100);
  gauge_->setFixedWidth(200);
  gauge_->hide();
  addWidget(text_, 1);
  addPermanentWidget(gauge_);
}

void TsohoStatus::SetCaption(const QString& text) {
  text_->setText(text);
  RepaintNow();
}

QString TsohoStatus::Caption() const { return text_->text(); }

void TsohoStatus::SetProgress(int position) {
  // Positions outside 0..100 are clamped, so 150 shows as 100 and -5 shows as 0.
  gauge_->setValue(qBound(0, position, 100));
  gauge_->show();
  RepaintNow();
}

int TsohoStatus::Progress() const { return gauge_->value(); }

void TsohoStatus::HideGauge() {
  gauge_->hide();
  gauge_->setValue(0);
}

// isVisibleTo(this) ignores whether the status line itself is shown, so it is true right after
// SetProgress even while the window is hidden.
bool TsohoStatus::GaugeVisible() const { return gauge_->isVisibleTo(const_cast<TsohoStatus*>(this)); }

void TsohoStatus::RepaintNow() {
  // A hidden line is not repainted.
  if (isVisible()) repaint();
}
