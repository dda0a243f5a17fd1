// Page setup of a printout: paper, orientation and margins in millimetres.
// A plain value; applyTo() gives it to a QPrinter.
#pragma once

#include <QMarginsF>
#include <QPageSize>

class QPrinter;

namespace print {

enum class Orientation { Portrait, Landscape };

struct PageSetup {
  QPageSize::PageSizeId paper = QPageSize::A4;
  Orientation orientation = Orientation::Portrait;
  QMarginsF marginsMm{10, 10, 10, 10};  // left, top, right, bottom
  // A saved workbook prints its columns on one page width (the sheet's own
  // printout always fits its columns to the page).
  bool fitToWidth = false;

  void applyTo(QPrinter& printer) const;
  bool operator==(const PageSetup&) const = default;
};

}  // namespace print
