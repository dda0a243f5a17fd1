// The sheet on screen: the model keeps Qt's contract, the view takes the
// sheet's widths, heights and merges.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>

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
