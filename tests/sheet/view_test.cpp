// The sheet on screen: the model keeps Qt's contract, the view takes the
// sheet's widths, heights and merges.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QStyle>

#include "platform/sheet/sheet.h"
#include "platform/sheet/sheetview.h"

using namespace sheet;

namespace {
QApplication& app() {
  static int argc = 1;
  static char name[] = "sheet_test";
  static char* argv[] = {name, nullptr};
  static QApplication a(argc, argv);
  return a;
}
}  // namespace

TEST(SheetView, ShowsTheSheetWithItsSizesAndMerges) {
  app();
  Sheet s;
  s.setColumnWidth(1, 3615);
  s.setRowHeight(2, 600);
  s.setText(1, 1, QStringLiteral("Форма №30"));
  s.merge(Range{1, 1, 1, 3});
  s.setNumber(3, 2, 1234.5);
  s.setNumberFormat(Range{3, 2, 3, 2}, QStringLiteral("0.00"));
  s.setFormula(4, 2, QStringLiteral("B3*2"));
  s.setBorders(Range{3, 2, 3, 2}, LineStyle::Thin);
  SheetView view(s);
  QAbstractItemModelTester tester(&view.sheetModel(),
                                  QAbstractItemModelTester::FailureReportingMode::Warning);
  EXPECT_EQ(view.columnWidth(0), 241);
  EXPECT_EQ(view.rowHeight(1), 40);
  EXPECT_EQ(view.columnSpan(0, 0), 3);
  const auto& m = view.sheetModel();
  EXPECT_EQ(m.data(m.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("Форма №30"));
  EXPECT_EQ(m.data(m.index(2, 1), Qt::DisplayRole).toString(), QStringLiteral("1234.50"));
  EXPECT_EQ(m.data(m.index(3, 1), Qt::DisplayRole).toString(), QStringLiteral("2469"));
  EXPECT_EQ(m.data(m.index(3, 1), Qt::EditRole).toString(), QStringLiteral("=B3*2"));
  EXPECT_EQ(m.headerData(27, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("AB"));
  EXPECT_GE(m.rowCount(), 50);
  EXPECT_FALSE(view.accessibleName().isEmpty());
  // SHEET_SCREENSHOT=path.png keeps a picture of the view for a look.
  if (!qEnvironmentVariableIsEmpty("SHEET_SCREENSHOT")) {
    view.resize(900, 400);
    view.show();
    QApplication::processEvents();
    view.grab().save(qEnvironmentVariable("SHEET_SCREENSHOT"));
  }
  s.setText(60, 1, QStringLiteral("ниже"));
  view.refresh();
  EXPECT_EQ(m.rowCount(), 60);
}

// The header cells of the forms read whole on screen: a text longer than its
// cell wraps into taller rows, a word longer than the cell widens it, also
// in a merged range with set row heights.
TEST(SheetView, TextsLongerThanTheirCellsReadWhole) {
  app();
  Sheet s;
  for (int c = 1; c <= 4; ++c) s.setColumnWidth(c, 900);  // 60 pixels
  for (int r = 1; r <= 4; ++r) s.setRowHeight(r, 255);     // 17 pixels
  s.setText(1, 1, QStringLiteral("Средняя длительность пребывания"));
  s.setText(1, 2, QStringLiteral("Выписано"));
  s.setText(2, 1, QStringLiteral("Коды по МКБ-10 пересмотра, включая подрубрики"));
  s.merge(Range{2, 1, 3, 2});
  s.setText(4, 3, QStringLiteral("12"));
  SheetView view(s);
  view.resize(800, 400);
  const auto& m = view.sheetModel();
  // The item view keeps this much free beside a cell's text.
  const int margin = 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1);
  for (auto [row, col] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 0}}) {
    const QModelIndex i = m.index(row, col);
    const QString text = m.data(i, Qt::DisplayRole).toString();
    const QFontMetrics fm(m.data(i, Qt::FontRole).value<QFont>());
    const QRect cell = view.visualRect(i);
    for (const QString& word : text.split(u' '))
      EXPECT_LE(fm.horizontalAdvance(word), cell.width() - margin) << word.toStdString();
    EXPECT_LE(fm.boundingRect(QRect(0, 0, cell.width() - margin, 10000), Qt::TextWordWrap, text).height(),
              cell.height())
        << text.toStdString();
  }
  // A short number keeps its column's width, and its row at most a line high
  // (with the grid line).
  EXPECT_EQ(view.columnWidth(2), 60);
  const QFontMetrics numberFont(m.data(m.index(3, 2), Qt::FontRole).value<QFont>());
  const int oneLine = numberFont.boundingRect(QRect(0, 0, 60, 1000), Qt::TextWordWrap, QStringLiteral("12")).height();
  EXPECT_LE(view.rowHeight(3), std::max({17, oneLine + 1, view.verticalHeader()->minimumSectionSize()}));
}
