// The words of the table and dataset layers as the user reads them.
//
// The engine under the windows reports failures in its own terse English
// ("STACION.DBF: record 12 is locked by another user"), as a library does;
// the windows speak Russian. UserText turns a message that reaches a window
// into Russian: each known phrase of the engine is replaced by its Russian
// wording, what it names (files, fields, numbers) kept as it is; texts that
// are Russian already pass unchanged. The prompt service applies it to every
// error it shows.
//
// It is the one translation place for every voice under the windows:
// - the table and dataset layers (the phrases below);
// - SQL: the statement a failure names ("in the statement: ...", or a line
//   that is a statement) is never shown (it goes to the program's log), and
//   SQLite's words ("no such column: SOOT") become Russian, naming the table
//   of the statement ("в таблице F4000.dbf нет поля SOOT");
// - the Firebird driver and Qt SQL ("Unable to complete network request to
//   host ...", "the database file does not exist");
// - the system (strerror: "No space left on device").
// What is still English after that (a message no phrase knows) is replaced,
// from the place it starts in its line, by a Russian sentence saying the
// program met an unforeseen fault; the names before it stay, the English
// text goes to the log. So no English sentence reaches a window.
#pragma once

#include <QString>

namespace ui {

QString UserText(const QString& message);

// The first English sentence left in a text (empty when there is none):
// two Latin words of the language in a row, not names (quoted texts, file names, paths,
// upper-case field names and the program names of the system are not
// words here). UserText's last pass and the tests use it.
QString EnglishSentence(const QString& text);

}  // namespace ui
