#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tablorn {
namespace {

std::function<void(const QString&)>& messageHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

std::function<QString(const QString&)>& chooseHook() {
  static std::function<QString(const QString&)> hook;
  return hook;
}

}  // namespace

void showMessage(QWidget* parent, const QString& text) {
  if (messageHook()) {
    messageHook()(text);
    return;
  }
  QString shown = text;
  shown.replace(u'\r', u'\n');
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tablorn"), shown, QMessageBox::Ok, parent);
  box.exec();
}

QString chooseFolder(QWidget* parent, const QString& title) {
  if (chooseHook()) return chooseHook()(title);
  return QFileDialog::getExistingDirectory(parent, title);
}

void setDialogsForTesting(std::function<void(const QString&)> onMessage,
                          std::function<QString(const QString& title)> onChoose) {
  messageHook() = std::move(onMessage);
  chooseHook() = std::move(onChoose);
}

}  // namespace tablorn
