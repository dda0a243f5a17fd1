// Tablorn: rolls the tables of new structure shipped in "TransFiles" out to
// a data folder of Harvel, carrying their rows over.
#include "Dialogs.h"
#include "MainUnit.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tablorn"));
  // Qt's own folder dialog and buttons in Russian.
  tablorn::installRussianTranslations();
  TMainForm MainForm;
  MainForm.show();
  return app.exec();
}
