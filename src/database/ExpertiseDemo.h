// The demo expertise database: a small Firebird file of tariffs, case groups,
// services, holidays and coefficients for the demo data folder and the tests.
//
// createExpertiseDemo() runs the script src/tools/expertise/demo.sql with
// isql-fb (Debian's firebird3.0-utils) through the embedded engine: no server
// is needed. The file is first made under a temporary name beside fdbPath and
// then renamed over it, so a failed run leaves an existing database as it was.
// On failure it returns false and says why in *error (isql's own message).
#pragma once

#include <QString>

// Path of the script in the source tree the program was built from.
QString expertiseDemoScript();

bool createExpertiseDemo(const QString& fdbPath, QString* error = nullptr,
                         const QString& scriptPath = expertiseDemoScript());
