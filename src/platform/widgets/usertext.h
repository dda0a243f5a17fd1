// The words of the table and dataset layers as the user reads them.
//
// The engine under the windows reports failures in its own terse English
// ("STACION.DBF: record 12 is locked by another user"), as a library does;
// the windows speak Russian. UserText turns a message that reaches a window
// into Russian: each known phrase of the engine is replaced by its Russian
// wording, what it names (files, fields, numbers) kept as it is; texts that
// are Russian already pass unchanged. The prompt service applies it to every
// error it shows.
#pragma once

#include <QString>

namespace ui {

QString UserText(const QString& message);

}  // namespace ui
