// Saving a sheet as an Excel workbook (.xlsx) with libxlsxwriter.
//
// Written: values (numbers, texts, booleans), formulas with their current
// results (a formula that still holds placeholders is written as its value),
// cell formats (alignment, wrap, font, borders, number format), merged
// ranges, column widths and row heights, the page setup and the page header
// and footer of the printout.
//
// The file is written beside the target under a temporary name and renamed
// over it at the end, so a failed save leaves an existing file as it was.
// A failure raises SaveError with a message naming the file.
#pragma once

#include <QString>
#include <stdexcept>

namespace sheet {

class Sheet;

class SaveError : public std::runtime_error {
 public:
  explicit SaveError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

void saveXlsx(const Sheet& sheet, const QString& path);

// Column width in the workbook's character units for a width in twips, and back.
double twipsToCharacters(int twips);
int charactersToTwips(double characters);

}  // namespace sheet
