// Sheet: one spreadsheet page in memory, the stand-in of the spreadsheet
// control the report windows draw on.
//
// Cells are addressed by row and column counted from 1. A cell holds a
// constant (number, text, boolean) or a formula, and a format; merged ranges,
// column widths and row heights (in twips, 1/1440 inch, the unit the form
// layouts give; 15 twips are one screen pixel) and the page header and
// footer of the printout belong to the sheet.
//
// Formulas are evaluated when their value is read, against the cells as they
// are then; results are cached until the next change of any cell. A formula
// that reads itself, directly or through other cells, is #REF!. Chains of
// formulas of any length evaluate; long ones are followed in pieces, so the
// stack stays small.
//
// Failures: setFormula() with a text that is not a formula raises
// FormulaError naming the cell (and the rule row when the caller gives one);
// the cell keeps what it held. Nothing else throws.
#pragma once

#include <QString>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/print/pagesetup.h"
#include "platform/sheet/cellformat.h"
#include "platform/sheet/cellref.h"
#include "platform/sheet/formula.h"
#include "platform/sheet/value.h"

namespace sheet {

enum class Clear { Contents, Formats, All };

class Sheet : public CellSource {
 public:
  static constexpr int kDefaultColumnWidth = 960;  // twips: 64 pixels
  static constexpr int kDefaultRowHeight = 255;    // twips: 12.75 points

  Sheet();
  ~Sheet() override;
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

  // Name of the sheet in a saved workbook.
  QString name() const { return name_; }
  void setName(const QString& name) { name_ = name; }

  // ---- contents
  void setNumber(int row, int col, double v);
  void setText(int row, int col, const QString& text);
  void setValue(int row, int col, const Value& v);
  // Parses text (a leading "=" is allowed). rule, when given, names the rule
  // row the formula came from in the error message.
  void setFormula(int row, int col, const QString& text, const QString& rule = QString());
  void setFormula(int row, int col, const Formula& formula);

  // The cell's value, a formula evaluated.
  Value value(int row, int col) const;
  // The cell's text as the program reads it back (Value::text()).
  QString text(int row, int col) const;
  // The text as shown and printed: the number format applied.
  QString displayText(int row, int col) const;
  std::optional<Formula> formula(int row, int col) const;

  // Empties the range: contents, formats (merges included) or both.
  void clear(const Range& range, Clear what = Clear::All);

  // ---- formats
  const CellFormat& format(int row, int col) const;
  void setFormat(int row, int col, const CellFormat& format);
  // Applies change to the format of every cell of the range.
  void formatRange(const Range& range, const std::function<void(CellFormat&)>& change);
  // Every line of the range in style: its outline and the lines between its cells.
  void setBorders(const Range& range, LineStyle style);
  void setAlignment(const Range& range, HAlign h, VAlign v);
  void setWrap(const Range& range, bool on);
  void setFont(const Range& range, const Font& font);
  void setNumberFormat(const Range& range, const QString& numberFormat);

  // ---- merged ranges: a merge replaces the merges it overlaps.
  void merge(const Range& range);
  void unmerge(const Range& range);
  const std::vector<Range>& merges() const { return merges_; }
  // The merged range that covers the cell, if any.
  std::optional<Range> mergeAt(int row, int col) const;

  // ---- sizes, in twips
  void setColumnWidth(int col, int twips);
  int columnWidth(int col) const;
  bool hasColumnWidth(int col) const { return colWidths_.count(col) != 0; }
  // 0 gives the row back its automatic height.
  void setRowHeight(int row, int twips);
  int rowHeight(int row) const;  // the set height or the default
  bool hasRowHeight(int row) const { return rowHeights_.count(row) != 0; }

  // ---- extent
  // The last row and column in use (contents, formats or merges); 0 when empty.
  int lastRow() const;
  int lastCol() const;
  // The sheet's maximum row, as the forms set it while filling (0: none set;
  // maxRow() then gives the last row in use). Rows below it are neither
  // shown, printed nor saved.
  int maxRow() const { return maxRow_ > 0 ? maxRow_ : lastRow(); }
  void setMaxRow(int row) { maxRow_ = row; }
  int maxCol() const { return lastCol(); }
  // The rows shown, printed and saved: up to the last row in use, not past
  // the maximum row.
  int usedRows() const { return maxRow_ > 0 ? std::min(maxRow_, lastRow()) : lastRow(); }

  // ---- printout
  QString printHeader() const { return printHeader_; }
  void setPrintHeader(const QString& text) { printHeader_ = text; }
  // "&P" stands for the page number, "&N" for the number of pages.
  QString printFooter() const { return printFooter_; }
  void setPrintFooter(const QString& text) { printFooter_ = text; }
  print::PageSetup& pageSetup() { return page_; }
  const print::PageSetup& pageSetup() const { return page_; }

  // Visits the cells that hold a value, a formula or a format, row by row.
  struct CellInfo {
    int row, col;
    bool hasContent;
    bool hasFormula;
  };
  void forEachCell(const std::function<void(const CellInfo&)>& fn) const;

  Value cell(int row, int col) const override { return value(row, col); }

 private:
  struct Cell;
  static std::uint64_t key(int row, int col) { return (std::uint64_t(row) << 20) | std::uint64_t(col); }
  Cell& at(int row, int col);
  const Cell* find(int row, int col) const;
  int formatIndex(const CellFormat& f);
  void changed() { ++generation_; }

  QString name_ = QStringLiteral("Sheet1");
  std::map<std::uint64_t, Cell> cells_;
  std::vector<CellFormat> formats_;  // index 0: the default format
  std::vector<Range> merges_;
  std::map<int, int> colWidths_, rowHeights_;
  int maxRow_ = 0;
  QString printHeader_, printFooter_;
  print::PageSetup page_;
  std::uint64_t generation_ = 1;
};

// A value written in a number format ("0.00", "#,##0", "0%", "dd.mm.yyyy");
// other values and the general format give Value::text().
QString formatValue(const Value& v, const QString& numberFormat);

}  // namespace sheet
