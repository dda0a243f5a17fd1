/*
 * Makes Russian the default locale and installs Qt's Russian translation into the running
 * application, looking the translator up by its object name so that a repeat call adds no second
 * one.
 */
#include "translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ui {

QString QtRussianTranslationFile() {
  return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath(QStringLiteral("qtbase_ru.qm"));
}

bool InstallRussianTranslations() {
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  // One translator for the life of the application: it is its child.
  if (app->findChild<QTranslator*>(QStringLiteral("qtbase_ru"))) return true;
  auto* translator = new QTranslator(app);
  translator->setObjectName(QStringLiteral("qtbase_ru"));
  // A file that fails to load leaves no child behind, so a later call tries to load it again.
  if (!translator->load(QtRussianTranslationFile())) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace ui
