// One QApplication for the widget tests (offscreen).
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/widgets/prompt.h"

namespace {

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char arg0[] = "widgets_test";
    static char* argv[] = {arg0, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = new QApplication(argc, argv);
    // A box no test scripted would wait for a click that never comes: fail instead.
    ui::SetAnswerer([](const ui::PromptRequest& r) {
      ADD_FAILURE() << "unexpected message box: " << r.text.toStdString();
      return int(ui::Cancel);
    });
  }
  void TearDown() override {
    ui::SetAnswerer(nullptr);
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
