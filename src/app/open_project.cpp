#include "app/open_project.h"

#include "app/Start.h"
#include "database/uFunc.h"
#include "facility/Dir_setup.h"
#include "platform/widgets/prompt.h"
#include "platform/widgets/statusline.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QScreen>

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("Form1"));
  setFixedSize(489, 316);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, 0, 489, 316);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(4);

  Image1 = new QLabel(Panel1);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(6, 6, 477, 304);
  Image1->setScaledContents(true);

  ProgressBar1 = new QProgressBar(Panel1);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(40, 275, 409, 22);
  ProgressBar1->setRange(0, 16);
  ProgressBar1->setValue(0);
  ProgressBar1->setAlignment(Qt::AlignCenter);
  ProgressBar1->setFormat(QStringLiteral("Открытие базы данных "));

  Label1 = new QLabel(Panel1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(4, 296, 477, 13);
  Label1->setAlignment(Qt::AlignCenter);
  QFont bold = Label1->font();
  bold.setBold(true);
  bold.setPixelSize(11);
  Label1->setFont(bold);
  Label1->setStyleSheet(QStringLiteral("color: blue;"));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, ui::guarded(this, &TForm1::Timer1Timer));

  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  // The step texts of long jobs (the opening) go to the label while the
  // splash exists.
  QPointer<TForm1> self(this);
  ui::LongJob::SetDisplay([self](const ui::LongJob::State& s) {
    if (self) self->ShowStep(s.text);
  });
}

TForm1::~TForm1() {
  // Once the splash has gone, long jobs show on the main window's status line.
  ui::LongJob::SetDisplay(OpenForm ? OpenForm->sohoStatus1->jobDisplay() : ui::LongJob::Display());
  // Nothing may leave a destructor: the settings window that fails to open
  // reports in the error box.
  ui::guard([this] { FormDestroy(); });
  if (Form1 == this) Form1 = nullptr;
}

bool TForm1::LoadPicture(const QString& fileName, QString* error) {
  QImageReader reader(fileName);
  const QImage image = reader.read();
  if (image.isNull()) {
    if (error) *error = reader.errorString();
    return false;
  }
  Image1->setPixmap(QPixmap::fromImage(image));
  return true;
}

void TForm1::Step(bool repaintNow) {
  ProgressBar1->setValue(ProgressBar1->value() + 1);
  if (repaintNow && isVisible()) repaint();
}

void TForm1::ShowStep(const QString& text) {
  Label1->setText(text);
  if (isVisible()) Label1->repaint();
}

void TForm1::Timer1Timer() {
  Timer1->stop();
  hide();
  deleteLater();
}

void TForm1::FormDestroy() {
  if (!OpenForm) return;
  if (!OpenForm->DatabaseOpened) OpenForm->N11Click();
  OpenForm->activateWindow();
  OpenForm->setFocus();
}

void TForm1::changeEvent(QEvent* e) {
  // The splash stays in front of the main window while the data folder
  // opens, but never over a message box of the opening.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() &&
      !QApplication::activeModalWidget())
    raise();
  QWidget::changeEvent(e);
}
