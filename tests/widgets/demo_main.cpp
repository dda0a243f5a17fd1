// widgets_demo [folder]: the demo card form over a fixture table in folder
// (a scratch folder when none is given).
#include <QApplication>
#include <QTemporaryDir>

#include "demo_form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTemporaryDir scratch;
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : scratch.path();
  DemoForm::makeFixture(folder);
  DemoForm form(folder);
  form.resize(600, 450);
  form.show();
  return app.exec();
}
