// The open dialog for the file of the expertise database, the same wherever
// it is asked for (the folder settings window, the certificate of the cost
// of care after a failed connection): Firebird databases first, the folder
// used last for it kept between runs. Empty when the user cancels.
#pragma once

#include <QString>

QString ChooseExpertBaseFile();
