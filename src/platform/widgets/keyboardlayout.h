// The keyboard layout switch of the data-entry forms: entering a name field
// asks for Russian ("RU", layout 00000419), entering a code field for English
// ("EN", 00000409); the switch holds for the whole input of the program.
//
// Under X the XKB group whose name starts with "Russian" or "English" is
// locked; elsewhere (no display, no such group) the request is only recorded.
// Any other language code does nothing and records nothing.
#pragma once

#include <QString>
#include <QStringList>

namespace ui {

class KeyboardLayout {
 public:
  // Returns true when the code was understood ("ru", "RU", "en" ...).
  static bool Switch(const QString& language);
  // Layout identifiers asked for so far ("00000419", "00000409"), oldest first.
  static const QStringList& Requests();
  static void ClearRequests();
};

}  // namespace ui
