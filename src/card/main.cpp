// Harvel: the in-patient statistics program.
//
// Started in the data folder (the current folder); reads no arguments. The
// start, in order: the short date form in the settings store, the splash
// with "Harvel.jpg", the application title and help file, the BDE settings,
// the data modules, the main window (which opens the data folder while the
// splash shows its steps), the program folder in the settings store, and the
// message loop.
#include "card/Start.h"
#include "card/open_project.h"
#include "database/BdeConfig.h"
#include "database/DataModulOpen.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"

#include <QApplication>
#include <QDir>
#include <QSettings>

int main(int argc, char** argv) {
  // Every date text of the program is dd.mm.yyyy. The store stands in for
  // the user's part of the registry; nothing reads the value back.
  {
    auto store = openSettingsStore();
    store->setValue(QStringLiteral("Control Panel/International/sShortDate"), QStringLiteral("dd.MM.yyyy"));
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Harvel"));

  // A splash picture that cannot be read stops the start before anything else.
  auto* splash = new TForm1;
  Form1 = splash;
  QString error;
  const QString picture = QDir::current().absoluteFilePath(QString::fromLatin1(TForm1::kPictureFile));
  if (!splash->LoadPicture(picture, &error)) {
    TOpenForm::ShowError(QStringLiteral("Не удается открыть файл \"%1\": %2").arg(QDir::toNativeSeparators(picture), error));
    delete splash;
    return 1;
  }
  splash->ProgressBar1->setRange(0, 16);
  splash->ProgressBar1->setValue(0);
  splash->show();
  splash->repaint();
  app.processEvents();

  // The application title and the help file (looked for in the current
  // folder when help is asked for).
  app.setProperty("Title", QStringLiteral("СТАЦИОНАР"));
  app.setProperty("HelpFile", QStringLiteral("harvel.HLP"));

  // The data modules. Creating the central one writes the table driver's
  // settings; their result is of no consequence to the start.
  {
    TBdeConfig config;
    config.Params = defaultBdeConfigParams();
    config.Apply();
  }
  SchemaTables data;
  TDM dm;
  DM = &dm;
  TDM_ONCO onco;
  DM_ONCO = &onco;
  splash->Step();

  // The main window opens the data folder in its creation and shows at once.
  TOpenForm main(data, &dm, &onco);
  OpenForm = &main;
  main.show();
  if (Form1) Form1->Step();

  // Where the program was last started from, for the installation tools.
  {
    auto store = openSettingsStore();
    store->setValue(QStringLiteral("Software/ZORV_PROGRAM/harvel/Path"),
                    QDir::toNativeSeparators(QDir::currentPath()));
  }

  const int rc = app.exec();
  delete Form1;
  OpenForm = nullptr;
  DM_ONCO = nullptr;
  DM = nullptr;
  return rc;
}
