// Printing a sheet: the cells from A1 to the sheet's last row and column
// with their borders, merges, alignment, wrap and fonts, at the column
// widths of the sheet, reduced to the page width when wider. Rows flow over
// as many pages as they need; the sheet's page header is printed centred at
// the top of every page and its footer ("&P": the page number) at the foot.
// Rows without a set height grow to fit wrapped texts.
#pragma once

#include <QString>
#include <vector>

#include "platform/print/printjob.h"

namespace sheet {

class Sheet;

class SheetPrint : public print::Document {
 public:
  explicit SheetPrint(const Sheet& sheet) : sheet_(sheet) {}
  int layout(QPainter& painter, const print::Page& page) override;
  void paintPage(QPainter& painter, const print::Page& page, int index) override;

 private:
  const Sheet& sheet_;
  double scale_ = 1;              // device pixels per twip
  std::vector<double> x_, rowH_;  // column edges; row heights (device pixels), index 0 unused
  double headerH_ = 0, footerH_ = 0;
  std::vector<std::pair<int, int>> pages_;  // rows [first, last]
};

// Prints the sheet through the print layer (the dialog, the printer at once,
// or the preview); false when nothing was printed.
bool printSheet(const Sheet& sheet, print::Destination destination, const QString& jobName,
                QWidget* parent = nullptr);

}  // namespace sheet
