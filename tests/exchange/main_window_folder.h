// What a test of a main-window command stands on: a data folder made by the
// fixture builder, the program started on it as main.cpp starts it
// (StartedProgram), and every prompt recorded and answered OK; all of it
// taken down when it goes. The test sets the command it runs before it
// shows the main window (the menu item is enabled by the command it has
// when the window is made).
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <vector>

#include "../common/StartedProgram.h"
#include "platform/widgets/prompt.h"
#include "tools/fixture/FixtureBuilder.h"

namespace exchangetest {

class MainWindowFolder : public harveltest::StartedProgram {
 public:
  MainWindowFolder() : folder(dir.path() + QStringLiteral("/data")) {
    built = fixture::buildDataFolder(folder).ok();
    EXPECT_TRUE(built);
    ui::SetAnswerer([this](const ui::PromptRequest& r) {
      prompts.push_back(r);
      return int(ui::Ok);
    });
    makeModules(folder, dir.path() + QStringLiteral("/store.ini"));
  }
  ~MainWindowFolder() {
    stop();
    ui::SetAnswerer({});
  }
  MainWindowFolder(const MainWindowFolder&) = delete;
  MainWindowFolder& operator=(const MainWindowFolder&) = delete;

  QTemporaryDir dir;
  const QString folder;
  bool built = false;
  std::vector<ui::PromptRequest> prompts;
};

}  // namespace exchangetest
