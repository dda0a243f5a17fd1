#include "MainUnit.h"

#include "Dialogs.h"
#include "TableUpdate.h"
#include "ui_MainUnit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>

TMainForm::TMainForm(const QString& appPath, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::MainForm>()), appPathGiven_(appPath) {
  ui->setupUi(this);
  DbPath.clear();
  ui->Gauge->hide();
  ui->CancelButton->hide();
  connect(ui->Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
  connect(ui->Trans_button, &QPushButton::clicked, this, &TMainForm::Trans_buttonClick);
  connect(ui->CancelButton, &QPushButton::clicked, this, [this] { cancel_ = true; });
}

TMainForm::~TMainForm() = default;

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // A table half copied is cleaned up by the update itself: ask it to stop
  // and close when it has.
  if (running_) {
    cancel_ = true;
    closeAfterRun_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TMainForm::FormShow() {
  QString app = appPathGiven_.isEmpty() ? QCoreApplication::applicationDirPath() : appPathGiven_;
  if (!app.endsWith(u'/')) app += u'/';
  AppPath = app;
  if (tablorn::startupCheck(AppPath, DbPath)) {
    ui->Trans_button->setEnabled(true);
    ui->Label1->hide();
  } else {
    ui->Trans_button->setEnabled(false);
    // Without the tables of the new structure no folder helps: say so
    // rather than ask for the data folder.
    const QString missing = tablorn::missingTransFiles(AppPath);
    ui->Label1->setText(missing.isEmpty() ? QStringLiteral("Не выбран путь к базе Стационара") : missing);
    ui->Label1->show();
    // The longer line is wrapped: the window grows to show all of it.
    if (!missing.isEmpty()) {
      ui->Label1->setMinimumWidth(460);
      adjustSize();
    }
  }
}

void TMainForm::Button1Click() {
  const QString folder = tablorn::chooseFolder(this, QStringLiteral("Выберете папку с программой Harvel"));
  if (folder.isEmpty()) return;
  DbPath = folder.endsWith(u'/') ? folder : folder + u'/';
  ui->Trans_button->setEnabled(true);
  // The line said that no folder was chosen; now one is. A missing
  // TransFiles stays said.
  if (tablorn::missingTransFiles(AppPath).isEmpty()) ui->Label1->hide();
}

void TMainForm::setRunning(bool running) {
  running_ = running;
  ui->Button1->setEnabled(!running);
  ui->Trans_button->setEnabled(!running);
  ui->Gauge->setVisible(running);
  ui->CancelButton->setVisible(running);
  ui->CancelButton->setEnabled(running);
  ui->Label1->setVisible(running);
}

void TMainForm::Trans_buttonClick() {
  tablorn::TableUpdater updater(tablorn::transFolderOf(AppPath), DbPath.isEmpty() ? QDir::currentPath() : DbPath);
  if (updater.workList().isEmpty()) {
    tablorn::showMessage(this, QStringLiteral("Не обнаружено файлов для преобразования"));
    ui->Label1->hide();
    return;
  }
  cancel_ = false;
  setRunning(true);
  const tablorn::UpdateReport report = updater.run([this](const tablorn::Progress& p) {
    ui->Label1->setText(QStringLiteral("Таблица %1 (%2 из %3)").arg(p.table).arg(p.tableNo).arg(p.tableCount));
    ui->Gauge->setRange(0, int(std::max<uint32_t>(p.rowCount, 1)));
    ui->Gauge->setValue(int(p.row));
    QCoreApplication::processEvents();
    return !cancel_;
  });
  setRunning(false);
  ui->Label1->hide();
  tablorn::showMessage(this, report.text());
  if (closeAfterRun_) close();
}
