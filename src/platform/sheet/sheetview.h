// SheetView: the sheet on screen, the window part of the spreadsheet control.
//
// SheetModel shows a Sheet to Qt's views: one item per cell, the display
// text with the number format applied, the cell's font and alignment, the
// format in FormatRole for the delegate that draws the borders. The sheet
// does not signal its changes; the owner calls refresh() after filling it.
// The view sets the column widths and row heights of the sheet (15 twips a
// pixel), the merged ranges as spans, column letters and row numbers as
// headers, and shows at least 50 rows and 20 columns, as an empty sheet does.
// No text is cut on screen: a cell (or merged range) whose text needs more
// room than the sheet's sizes give it gets taller rows, and wider columns
// for a word longer than the cell is wide.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>

namespace sheet {

class Sheet;

class SheetModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int FormatRole = Qt::UserRole + 1;  // CellFormat as a const pointer value
  explicit SheetModel(const Sheet& sheet, QObject* parent = nullptr);
  void refresh();
  const Sheet& sheet() const { return sheet_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const Sheet& sheet_;
  int rows_ = 0, cols_ = 0;
};

class SheetView : public QTableView {
  Q_OBJECT
 public:
  explicit SheetView(const Sheet& sheet, QWidget* parent = nullptr);
  // Reads the sheet again: contents, sizes and merges.
  void refresh();
  SheetModel& sheetModel() { return model_; }

 private:
  void fitTexts();
  SheetModel model_;
};

}  // namespace sheet
