// Workbook: an Excel workbook filled from one of our own templates, the
// stand-in of Excel automation for form No. 14 and the cost certificate.
//
// open() reads a template (.xltx) or a workbook (.xlsx) with libzip and
// libxml2: every part of the package is kept, the active sheet and the
// styles are parsed. Cells of the active sheet are read and written by row
// and column (from 1): texts, numbers, dates (day numbers in the cell's
// format). A written cell keeps the template's format unless setStyle()
// changes it; an empty cell takes the format of its row or column.
//
// save() writes a workbook (.xlsx): the content type of the workbook part
// becomes that of a workbook (desktop programs refuse a template's content
// type in a file named .xlsx), the calculation chain and the template's stale
// formula results are dropped and the formulas are marked for recalculation
// on opening, so that totals of the template follow the written cells. The file is written under a temporary
// name beside the target and renamed over it, so a failed save leaves an
// existing file as it was.
//
// Failures raise WorkbookError with a Russian message that names the file:
// a missing file, a file that is not a workbook, a damaged part, a failed
// write. Nothing is shown to the user here.
#pragma once

#include <QDate>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/sheet/cellformat.h"

namespace sheet {
class Sheet;
}

namespace workbook {

class WorkbookError : public std::runtime_error {
 public:
  explicit WorkbookError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// A change of a cell's format on top of the template's own.
struct CellStyle {
  std::optional<QString> numberFormat;  // "0.00", "dd.mm.yyyy", "#,##0.0000"
  std::optional<bool> bold;
  std::optional<sheet::HAlign> hAlign;
  std::optional<bool> wrap;
};

enum class FileKind { Workbook, Template };

class Workbook {
 public:
  static Workbook open(const QString& path);
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  QString sheetName() const;

  // The cell's text: a text as written, a number as the sheet shows it in
  // the general format (sheet::numberText), a boolean "TRUE"/"FALSE"; empty
  // for an empty cell.
  QString text(int row, int col) const;
  void setText(int row, int col, const QString& text);
  void setNumber(int row, int col, double value);
  // The text as if typed into the cell, as a value given to the spreadsheet
  // program is taken: a text that reads as a number ("12", " 3,5 ") becomes
  // that number, so that the template's totals count it; any other text
  // stays a text (nothing becomes a formula).
  void enter(int row, int col, const QString& text);
  void setDate(int row, int col, const QDate& date);
  void setStyle(int row, int col, const CellStyle& style);

  void save(const QString& path, FileKind kind = FileKind::Workbook) const;

 private:
  struct Impl;
  explicit Workbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> d_;
};

// Our templates are made from a sheet: the sheet saved as a template (.xltx).
void saveTemplate(const sheet::Sheet& sheet, const QString& path);

}  // namespace workbook
