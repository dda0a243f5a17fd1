// Qt's own texts in Russian.
//
// The file, folder, print and preview dialogs, the calendar of a date edit
// and the standard buttons come from Qt itself and speak English unless its
// translation is loaded. InstallRussianTranslations loads "qtbase_ru.qm" from
// Qt's translations folder (Debian: qt6-translations-l10n) into the running
// application and makes Russian the default locale, so that month and day
// names, and the dates in file dialogs, read in Russian too. Called once at
// the start, after the QApplication is made and before the first window.
#pragma once

#include <QString>

namespace ui {

// True when the translation was loaded; false (the dialogs stay English)
// when the file is missing or unreadable. The locale is set either way.
bool InstallRussianTranslations();

// The file it loads: Qt's translations folder + "qtbase_ru.qm".
QString QtRussianTranslationFile();

}  // namespace ui
