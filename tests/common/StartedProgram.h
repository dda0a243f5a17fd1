// The program as main.cpp starts it on a data folder, for the window tests:
// the test's own settings store, the folder as the current directory, the
// three data modules behind their globals, then the main window. stop()
// takes it down in the reverse order and clears the mode factories a test
// gave the main window.
#pragma once

#include "app/Start.h"
#include "database/BdeConfig.h"
#include "database/DataModul.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"

#include <QDir>
#include <QString>

#include <memory>

namespace harveltest {

class StartedProgram {
 public:
  // The data modules on folder, the settings kept in storeFile.
  void makeModules(const QString& folder, const QString& storeFile) {
    setSettingsStoreFile(storeFile);
    oldDir_ = QDir::currentPath();
    QDir::setCurrent(folder);
    data = std::make_unique<TData>();
    data->SetDataFolder(folder);
    dm = std::make_unique<TDM>();
    onco = std::make_unique<TDM_ONCO>();
    Data = data.get();
    DM = dm.get();
    DM_ONCO = onco.get();
  }

  // The main window, which opens the folder; windows that are its children
  // can be made before it shows.
  TOpenForm& makeMain() {
    main = std::make_unique<TOpenForm>(*data, dm.get(), onco.get());
    OpenForm = main.get();
    return *main;
  }
  // The main window (made now unless it was), shown; whether the folder opened.
  bool showMain() {
    if (!main) makeMain();
    main->show();
    return main->DatabaseOpened;
  }

  void stop() {
    main.reset();
    OpenForm = nullptr;
    onco.reset();
    dm.reset();
    data.reset();
    Data = nullptr;
    DM = nullptr;
    DM_ONCO = nullptr;
    if (!oldDir_.isEmpty()) QDir::setCurrent(oldDir_);
    setSettingsStoreFile(QString());
    TOpenForm::SetModeFactory(TOpenForm::Mode::Card, {});
    TOpenForm::SetModeFactory(TOpenForm::Mode::Census, {});
  }

  std::unique_ptr<TData> data;
  std::unique_ptr<TDM> dm;
  std::unique_ptr<TDM_ONCO> onco;
  std::unique_ptr<TOpenForm> main;

 private:
  QString oldDir_;
};

}  // namespace harveltest
