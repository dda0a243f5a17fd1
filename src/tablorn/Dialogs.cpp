#include "Dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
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

bool installRussianTranslations() {
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath(QStringLiteral("qtbase_ru.qm")))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

QString chooseFolder(QWidget* parent, const QString& title) {
  if (chooseHook()) return chooseHook()(title);
  // Qt's own dialog, which speaks Russian once the translation is in. The
  // folders by name only: Qt names their kind ("Folder") and writes their
  // dates in the system's language, not in its Russian translation.
  QFileDialog d(parent, title);
  d.setOption(QFileDialog::DontUseNativeDialog, true);
  d.setOption(QFileDialog::ShowDirsOnly, true);
  d.setFileMode(QFileDialog::Directory);
  d.setViewMode(QFileDialog::List);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
  return d.selectedFiles().first();
}

void setDialogsForTesting(std::function<void(const QString&)> onMessage,
                          std::function<QString(const QString& title)> onChoose) {
  messageHook() = std::move(onMessage);
  chooseHook() = std::move(onChoose);
}

}  // namespace tablorn
