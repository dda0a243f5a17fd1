// The one way the program opens a saved document in the desktop's default
// program (a workbook in the spreadsheet program, as Excel was made visible).
// Tests and installations without a desktop replace the opener.
#pragma once

#include <QString>
#include <functional>

namespace workbook {

// Returns false when the document could not be opened.
using DocumentOpener = std::function<bool(const QString& path)>;

// Installs opener (an empty one restores the desktop's); returns the one it replaces.
DocumentOpener setDocumentOpener(DocumentOpener opener);
bool openDocument(const QString& path);

class Workbook;
// Saves the workbook in folder (empty: the system's temporary folder) as
// baseName + a time stamp + ".xlsx" and opens it; returns the file's path.
// A failed save raises WorkbookError; a failed opening raises it too, naming
// the saved file.
QString saveAndOpen(const Workbook& book, const QString& baseName, const QString& folder = {});

}  // namespace workbook
