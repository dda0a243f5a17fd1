// The one QApplication of a window test program, offscreen unless the run
// chose a platform: made before the first test, deleted after the last.
// Each source that needs it registers it; the first registration makes it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

namespace harveltest {

class AppEnvironment : public ::testing::Environment {
 public:
  explicit AppEnvironment(const char* name) : name_(name) {}
  void SetUp() override {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name_), nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  const char* name_;
  QApplication* app_ = nullptr;
};

inline const ::testing::Environment* registerApplication(const char* name) {
  return ::testing::AddGlobalTestEnvironment(new AppEnvironment(name));
}

}  // namespace harveltest
