// The file dialogs of the program: open a file, save a file, choose a folder.
//
// Every window asks through ChooseFile, never through QFileDialog itself, so
// that the dialogs look alike (Qt's own dialog, in Russian once the
// translation is loaded; see translations.h), start where the user was
// last, and tests can answer them from a script.
//
// Filters carry a Russian name and their patterns; FileFilter makes one whose
// patterns match a name in any letter case ("Файлы ответов (OUT_*.DBF)"
// finds "out_0104.dbf"), and the dialog shows only its name and the patterns
// as written, never the letter classes it matches with.
//
// A request with a place keeps the folder of the chosen file in the user's
// settings store under "Folders/<place>" and starts there the next time; a
// request's own folder is where a request without a kept folder starts.
#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

class QFileDialog;
class QWidget;

namespace ui {

struct FileRequest {
  enum Kind { Open, Save, Folder };
  Kind kind = Open;
  QString title;
  QString folder;         // where the dialog starts when its place keeps none; empty: the current folder
  QString proposedName;   // Save: the name offered in the name field
  QStringList filters;    // made by FileFilter; the first is selected
  QString defaultSuffix;  // Save: added to a name typed without one ("xlsx")
  QString place;          // the key of the folder kept between runs; empty: none kept
};

// "label (PATTERNS)" for the dialog; patterns like "OUT_*.DBF" or "*.xlsx".
QString FileFilter(const QString& label, const QStringList& patterns);
inline QString FileFilter(const QString& label, const QString& pattern) {
  return FileFilter(label, QStringList{pattern});
}

// A pattern that matches its name in any letter case ("out_*.dbf" ->
// "[oO][uU][tT]_*.[dD][bB][fF]"): the dialog compares names with the case.
QString AnyCasePattern(const QString& pattern);

// The chosen file or folder (absolute), empty when the user cancelled.
QString ChooseFile(const FileRequest& request, QWidget* parent = nullptr);

// The filter a save dialog is given: its patterns as written in place of
// the letter classes, so that the proposed name keeps its extension.
QString SaveFilter(const QString& filter);

// The folder a request would start in.
QString StartFolder(const FileRequest& request);

// Makes the columns of Qt's file dialog speak Russian whatever the desktop's
// language: the kind of an entry ("Папка", "Файл DBF"), its size and the
// date it was changed (dd.MM.yyyy hh:mm). Qt names kinds in English (its
// Russian translation has no text for them) and writes sizes and dates in
// the system's language. ChooseFile does this to every dialog it shows.
void ShowFileColumnsInRussian(QFileDialog& dialog);

using FileAnswerer = std::function<QString(const FileRequest&)>;
void SetFileAnswerer(FileAnswerer answerer);

// Test helper: answers file dialogs from a queue of paths (an empty path is
// Cancel; an empty queue cancels) and keeps every request. Installs itself
// for its lifetime; the answerer it replaced comes back when it goes.
class ScriptedFiles {
 public:
  explicit ScriptedFiles(std::vector<QString> answers = {});
  ~ScriptedFiles();
  void push(const QString& path) { answers_.push_back(path); }
  const std::vector<FileRequest>& asked() const { return asked_; }
  // The folder each dialog would have started in, as it was asked.
  const QStringList& startedIn() const { return startedIn_; }

 private:
  std::deque<QString> answers_;
  std::vector<FileRequest> asked_;
  QStringList startedIn_;
  FileAnswerer previous_;
};

}  // namespace ui
