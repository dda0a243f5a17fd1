// The one way the program opens a saved document in the desktop's default
// program (a workbook in the spreadsheet program, as Excel was made visible).
// Tests and installations without a desktop replace the opener. Where a
// document is saved is for the caller to choose.
#pragma once

#include <QString>
#include <functional>

namespace workbook {

// Returns false when the document could not be opened, and when the desktop
// knows no program for its type.
using DocumentOpener = std::function<bool(const QString& path)>;

// Installs opener (an empty one restores the desktop's); returns the one it replaces.
DocumentOpener setDocumentOpener(DocumentOpener opener);
bool openDocument(const QString& path);

}  // namespace workbook
