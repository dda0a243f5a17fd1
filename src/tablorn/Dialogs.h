// Tablorn's two dialogs: a message with one OK button, and the folder
// browser. The window calls these and nothing else; tests install their
// own answers (the program links no prompt service of Harvel's).
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tablorn {

// A message box with the program's caption and one OK button. A CR in the
// text starts a new line, as it does in the report.
void showMessage(QWidget* parent, const QString& text);
// The folder browser; an empty text when the user cancels.
QString chooseFolder(QWidget* parent, const QString& title);

// Qt's own texts (the folder browser, the OK button) in Russian: Qt's
// translation "qtbase_ru.qm" loaded into the application, Russian the
// default locale. False when the translation is not installed. (Harvel has
// its own loader; this program links nothing of Harvel's.)
bool installRussianTranslations();

// Tests: every message goes to onMessage instead of a box, every folder
// choice is answered by onChoose. Empty functions restore the dialogs.
void setDialogsForTesting(std::function<void(const QString&)> onMessage,
                          std::function<QString(const QString& title)> onChoose);

}  // namespace tablorn
