// The one QApplication of the exchange tests' windows, made on first use.
#pragma once

#include <QApplication>

namespace exchangetest {

inline QApplication& app() {
  static int argc = 1;
  static char name[] = "exchange_test";
  static char* argv[] = {name, nullptr};
  static QApplication* a = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  (void)a;
  return *qobject_cast<QApplication*>(QApplication::instance());
}

}  // namespace exchangetest
