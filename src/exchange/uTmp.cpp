/*
 * Borderless wait box. The constructor sets its icon and fixed size and makes it the global fmTmp;
 * ShowCentred and SetStep paint it at once from inside the caller's long GUI-thread work.
 */
#include "uTmp.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>

#include "ui_uTmp.h"

TfmTmp* fmTmp = nullptr;

TfmTmp::TfmTmp(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), ui_(new Ui::fmTmp) {
  ui_->setupUi(this);
  Image1 = ui_->Image1;
  Label1 = ui_->Label1;
  Image1->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(32, 32));
  setFixedSize(238, 58);
  fmTmp = this;
}

TfmTmp::~TfmTmp() {
  if (fmTmp == this) fmTmp = nullptr;
}

void TfmTmp::ShowCentred() {
  if (QWidget* o = parentWidget()) {
    const QRect r = o->frameGeometry();
    move(r.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  raise();
  // User input is held back, so clicks and keys do nothing while the work runs.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfmTmp::SetStep(const QString& text) {
  Label1->setText(text);
  repaint();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
