// Printouts as PDF files, their texts read back with pdftotext: a band
// report like the printed card, the census grid with its titles of several
// levels and its footer, a sheet with its page header; the redirection of
// print jobs to files in tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "../common/PdfText.h"
#include "platform/print/bandreport.h"
#include "platform/print/formfont.h"
#include "platform/print/gridprint.h"
#include "platform/print/printjob.h"
#include "platform/sheet/sheet.h"
#include "platform/sheet/sheetprint.h"
#include "platform/widgets/prompt.h"

using namespace print;

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "print_test";
  static char* argv[] = {name, nullptr};
  static QApplication a(argc, argv);
  return a;
}

using harveltest::pdfText;

int pdfPages(const QString& path) {
  QProcess p;
  p.start(QStandardPaths::findExecutable(QStringLiteral("pdfinfo")), {path});
  p.waitForFinished(60000);
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("Pages:"))) return line.mid(6).trimmed().toInt();
  return 0;
}

const QStringList kCensusTitles = {
    QStringLiteral("Наименование койки"),
    QStringLiteral("Фактически развернуто коек, включая койки свернутые на ремонт"),
    QStringLiteral("Движение больных за истекшие сутки|состояло больных на начало истекших суток"),
    QStringLiteral(
        "Движение больных за истекшие сутки|поступило больных (без переведенных внутри больницы)|всего"),
    QStringLiteral("Движение больных за истекшие сутки|поступило больных (без переведенных внутри "
                   "больницы)|из них|сельских жителей"),
    QStringLiteral("Движение больных за истекшие сутки|поступило больных (без переведенных внутри "
                   "больницы)|из них| дети 0-17 лет"),
    QStringLiteral("Движение больных за истекшие сутки|выписано больных|всего"),
    QStringLiteral("Движение больных за истекшие сутки|умерло"),
    QStringLiteral("На начало текущего дня состоит больных всего"),
};

std::unique_ptr<QStandardItemModel> censusModel(int rows) {
  auto m = std::make_unique<QStandardItemModel>(rows, kCensusTitles.size());
  for (int r = 0; r < rows; ++r) {
    m->setData(m->index(r, 0), QStringLiteral("Профиль %1").arg(r + 1));
    for (int c = 1; c < kCensusTitles.size(); ++c) m->setData(m->index(r, c), (r + c) % 7, Qt::EditRole);
  }
  return m;
}

std::vector<GridColumn> censusColumns() {
  std::vector<GridColumn> cols;
  for (int c = 0; c < kCensusTitles.size(); ++c) {
    GridColumn col;
    col.modelColumn = c;
    col.title = kCensusTitles[c];
    col.width = c == 0 ? 180 : 60;
    if (c == 0)
      col.footer = QStringLiteral("Всего");
    else
      col.sum = true;
    cols.push_back(col);
  }
  return cols;
}

}  // namespace

TEST(GridPrint, TitlesOfSeveralLevelsShareTheirUpperCells) {
  auto model = censusModel(1);
  GridPrint grid(*model, censusColumns());
  std::map<QString, GridPrint::TitleCell> byText;
  for (const auto& c : grid.titleCells()) byText[c.text] = c;
  const auto& movement = byText.at(QStringLiteral("Движение больных за истекшие сутки"));
  EXPECT_EQ(movement.level, 0);
  EXPECT_EQ(movement.column, 2);
  EXPECT_EQ(movement.columns, 6);  // N3 to N15 of this grid
  const auto& admitted = byText.at(QStringLiteral("поступило больных (без переведенных внутри больницы)"));
  EXPECT_EQ(admitted.level, 1);
  EXPECT_EQ(admitted.columns, 3);
  const auto& ofThem = byText.at(QStringLiteral("из них"));
  EXPECT_EQ(ofThem.level, 2);
  EXPECT_EQ(ofThem.columns, 2);
  // A title of one level fills all four title rows; a last part the rows below it.
  EXPECT_EQ(byText.at(QStringLiteral("Наименование койки")).levels, 4);
  EXPECT_EQ(byText.at(QStringLiteral("умерло")).levels, 3);
  EXPECT_EQ(byText.at(QStringLiteral("дети 0-17 лет")).levels, 1);
  EXPECT_EQ(grid.footerText(0), QStringLiteral("Всего"));
  EXPECT_EQ(grid.footerText(1), QStringLiteral("1"));
}

TEST(GridPrint, CensusGridPrintsFittedToThePageWidthWithTitlesAndFooter) {
  app();
  QTemporaryDir dir;
  dir.setAutoRemove(qEnvironmentVariableIsEmpty("KEEP_PDF"));
  auto model = censusModel(60);  // more than a page
  GridPrint grid(*model, censusColumns());
  grid.headerCenter = QStringLiteral("ГБУЗ «Городская больница №1» (круглосуточного пребывания)");
  grid.textBefore = QStringLiteral("Отделение: Терапевтическое за 12.12.2026");
  PageSetup setup;
  setup.orientation = Orientation::Landscape;
  const QString pdf = dir.filePath(QStringLiteral("census.pdf"));
  ASSERT_TRUE(printToPdf(grid, setup, pdf));
  EXPECT_TRUE(harveltest::pdfFonts(pdf).contains(QStringLiteral("LiberationSans"))) << "the forms' family";

  const int pages = pdfPages(pdf);
  ASSERT_GE(pages, 2);
  const QString first = pdfText(pdf, 1);
  EXPECT_TRUE(first.contains(QStringLiteral("ГБУЗ «Городская больница №1» (круглосуточного пребывания)")))
      << first.toStdString();
  EXPECT_TRUE(first.contains(QStringLiteral("Отделение: Терапевтическое за 12.12.2026")));
  EXPECT_TRUE(first.contains(QStringLiteral("Движение больных за истекшие сутки")));
  EXPECT_TRUE(first.contains(QStringLiteral("Профиль 1 ")));
  // Titles and the page header repeat on later pages, the text before the grid does not.
  const QString last = pdfText(pdf, pages);
  EXPECT_TRUE(last.contains(QStringLiteral("Движение больных за истекшие сутки")));
  EXPECT_TRUE(last.contains(QStringLiteral("ГБУЗ «Городская больница №1»")));
  EXPECT_FALSE(last.contains(QStringLiteral("Отделение: Терапевтическое")));
  EXPECT_TRUE(last.contains(QStringLiteral("Профиль 60")));
  // The footer closes the grid on the last page only, with the sums.
  EXPECT_TRUE(last.contains(QStringLiteral("Всего")));
  EXPECT_FALSE(first.contains(QStringLiteral("Всего")));
  EXPECT_EQ(grid.footerText(1), QStringLiteral("178"));  // sum of (r + 1) % 7 over 60 rows
  // Fitted to the page width: A4 landscape between 10 mm margins.
  // (the device rounds the margins to whole pixels).
  const double width = (297.0 - 20.0) / 25.4 * 1200;
  EXPECT_NEAR(grid.columnEdges().back(), width, width * 0.002);
  EXPECT_NEAR(grid.columnEdges()[1] / grid.columnEdges().back(), 180.0 / (180 + 8 * 60), 1e-9);
}

// The census on a portrait page: many narrow columns. A title's words are
// never cut on paper: each column is at least as wide as the longest word of
// its title ("Фактически", "сельских"), the first column gives up the room.
TEST(GridPrint, NarrowColumnsWidenToTheirTitlesLongestWord) {
  app();
  QTemporaryDir dir;
  auto model = censusModel(3);
  std::vector<GridColumn> cols = censusColumns();
  for (size_t i = 1; i < cols.size(); ++i) cols[i].width = 15;
  cols[0].width = 400;
  GridPrint grid(*model, cols);
  PageSetup setup;
  setup.orientation = Orientation::Portrait;
  ASSERT_TRUE(printToPdf(grid, setup, dir.filePath(QStringLiteral("narrow.pdf"))));
  QPrinter device(QPrinter::HighResolution);
  device.setOutputFormat(QPrinter::PdfFormat);
  const QFontMetricsF fm(grid.titleFont, &device);
  const auto& x = grid.columnEdges();
  ASSERT_EQ(x.size(), cols.size() + 1);
  for (const auto& cell : grid.titleCells()) {
    if (cell.columns != 1) continue;
    for (const QString& word : cell.text.split(u' ', Qt::SkipEmptyParts))
      EXPECT_GE(x[size_t(cell.column) + 1] - x[size_t(cell.column)], fm.horizontalAdvance(word))
          << word.toStdString() << " in column " << cell.column;
  }
  // Still the page's width, and the wide first column gave up the room.
  const double width = (210.0 - 20.0) / 25.4 * 1200;
  EXPECT_NEAR(x.back(), width, width * 0.002);
  EXPECT_LT(x[1] / x.back(), 400.0 / (400 + 15 * (cols.size() - 1)));
}

TEST(BandReport, PrintedCardFlowsItsBandsOverThePages) {
  app();
  QTemporaryDir dir;
  dir.setAutoRemove(qEnvironmentVariableIsEmpty("KEEP_PDF"));
  BandReport card;
  const QFont plain = pointFont(QStringLiteral("Arial"), 9);
  const QFont bold = pointFont(QStringLiteral("Arial"), 9, true);
  Band title;
  title.height = 120;
  title.text(QRectF(0, 0, 718, 20), QStringLiteral("СТАТИСТИЧЕСКАЯ КАРТА"), bold, Qt::AlignCenter)
      .text(QRectF(0, 20, 718, 20), QStringLiteral("ВЫБЫВШЕГО ИЗ СТАЦИОНАРА"), bold, Qt::AlignCenter)
      .text(QRectF(0, 50, 200, 18), QStringLiteral("Фамилия, имя, отчество:"), plain)
      .text(QRectF(200, 50, 518, 18), QStringLiteral("Иванов Иван Иванович"), bold)
      .frame(QRectF(0, 80, 718, 36))
      .paint(QRectF(0, 80, 718, 36),
             [](QPainter& p, const QRectF& r) { p.drawLine(r.topLeft(), r.bottomRight()); });
  card.add(title);
  for (int i = 1; i <= 40; ++i) {
    Band op;
    op.height = 34;
    op.text(QRectF(0, 0, 79, 34), QStringLiteral("0%1.03.2024 г.").arg(i % 9 + 1), plain, Qt::AlignCenter)
        .text(QRectF(79, 0, 129, 34), QStringLiteral("A16.%1").arg(i), plain)
        .text(QRectF(208, 0, 505, 34),
              QStringLiteral("Операция номер %1 с длинным названием, которое переносится на "
                             "вторую строку в своей колонке")
                  .arg(i),
              plain, Qt::AlignLeft | Qt::AlignTop, true);
    card.add(op);
  }
  Band summary;
  summary.height = 95;
  summary.text(QRectF(0, 40, 718, 20), QStringLiteral("Подпись ___________________ /Петрова/"), plain);
  card.add(summary);
  card.pageFooter.height = 20;
  card.pageFooter.text(QRectF(0, 0, 718, 20), QStringLiteral("Страница &P из &N"), plain, Qt::AlignRight);

  PageSetup setup;
  setup.marginsMm = QMarginsF(10, 5, 10, 5);
  const QString pdf = dir.filePath(QStringLiteral("card.pdf"));
  {
    PdfRedirect redirect(pdf);
    // Printing at once on the default printer, as the card editor does.
    ASSERT_TRUE(print::print(card, setup, Destination::Printer, QStringLiteral("Статистическая карта")));
    ASSERT_TRUE(print::print(card, setup, Destination::Dialog, QStringLiteral("Статистическая карта")));
    EXPECT_EQ(redirect.files(), (QStringList{pdf, dir.filePath(QStringLiteral("card-2.pdf"))}));
  }
  const int pages = pdfPages(pdf);
  ASSERT_EQ(pages, 2);  // 120 + 40 * 34 + 95 units do not fit one A4 page
  const QString first = pdfText(pdf, 1), second = pdfText(pdf, 2);
  EXPECT_TRUE(first.contains(QStringLiteral("СТАТИСТИЧЕСКАЯ КАРТА ВЫБЫВШЕГО ИЗ СТАЦИОНАРА")))
      << first.toStdString();
  EXPECT_TRUE(first.contains(QStringLiteral("Иванов Иван Иванович")));
  EXPECT_TRUE(first.contains(QStringLiteral("Страница 1 из 2")));
  EXPECT_TRUE(second.contains(QStringLiteral("Страница 2 из 2")));
  EXPECT_TRUE(second.contains(QStringLiteral("A16.40")));
  EXPECT_TRUE(second.contains(QStringLiteral("Подпись ___________________ /Петрова/")));
  // A band is never cut: each operation's code is on exactly one page.
  for (int i = 1; i <= 40; ++i) {
    const QString code = QStringLiteral("A16.%1 ").arg(i);
    EXPECT_NE(first.contains(code), second.contains(code)) << i;
  }
}

TEST(SheetPrint, PrintedSheetCarriesItsHeaderOnEveryPage) {
  app();
  QTemporaryDir dir;
  dir.setAutoRemove(qEnvironmentVariableIsEmpty("KEEP_PDF"));
  sheet::Sheet s;
  s.setColumnWidth(1, 3615);
  for (int c = 2; c <= 21; ++c) s.setColumnWidth(c, 1005);  // wider than a portrait page
  s.setText(2, 1, QStringLiteral("Форма №30. Коечный фонд и его использование"));
  s.merge(sheet::Range{2, 1, 3, 8});
  s.setWrap(sheet::Range{2, 1, 3, 8}, true);
  s.setAlignment(sheet::Range{2, 1, 3, 8}, sheet::HAlign::Center, sheet::VAlign::Center);
  for (int r = 5; r <= 120; ++r) {
    s.setText(r, 1, QStringLiteral("Строка %1").arg(r));
    s.setNumber(r, 2, r * 10);
  }
  s.setFormula(121, 2, QStringLiteral("SUM(B5:B120)"));
  s.setBorders(sheet::Range{5, 1, 121, 21}, sheet::LineStyle::Thin);
  s.setPrintHeader(QStringLiteral("ГБУЗ «Городская больница №1»  (01.01.2026 - 31.12.2026)"));
  s.setPrintFooter(QStringLiteral("Страница &P"));
  const QString pdf = dir.filePath(QStringLiteral("form30.pdf"));
  sheet::SheetPrint doc(s);
  ASSERT_TRUE(printToPdf(doc, s.pageSetup(), pdf));
  // The sheet names Arial; it prints in the forms' family.
  EXPECT_TRUE(harveltest::pdfFonts(pdf).contains(QStringLiteral("LiberationSans")));
  const int pages = pdfPages(pdf);
  ASSERT_GE(pages, 2);
  for (int p = 1; p <= pages; ++p) {
    const QString t = pdfText(pdf, p);
    EXPECT_TRUE(t.contains(QStringLiteral("ГБУЗ «Городская больница №1» (01.01.2026 - 31.12.2026)")))
        << p << t.toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("Страница %1").arg(p))) << p;
  }
  const QString all = pdfText(pdf);
  EXPECT_TRUE(all.contains(QStringLiteral("Форма №30. Коечный фонд и его использование")));
  EXPECT_TRUE(all.contains(QStringLiteral("Строка 120 1200")));
  EXPECT_TRUE(all.contains(QStringLiteral("72500")));  // the total formula's value
}

// Every printout is set in the forms' own family; a text too long for its
// box is printed smaller inside it, and the texts beside it keep their size.
TEST(FormFont, PrintoutsInTheFormsFamilyAndLongTextsInsideTheirBoxes) {
  app();
  ASSERT_TRUE(FormFontInstalled()) << "scripts/install-deps installs fonts-liberation";
  EXPECT_EQ(FormFamily(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(formFamilyOf(QStringLiteral("arial")), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(formFamilyOf(QStringLiteral("Courier New")), QStringLiteral("Courier New"));

  QTemporaryDir dir;
  BandReport report;
  Band b;
  b.height = 60;
  // 9 points: one line 184 units wide; two lines of 150 units 28 high.
  b.text(QRectF(0, 0, 160, 20), QStringLiteral("Отделение гнойной хирургии"), formFont(9, true));
  b.text(QRectF(160, 0, 150, 20), QStringLiteral("Рядом"), formFont(9, true));
  b.text(QRectF(0, 30, 150, 24), QStringLiteral("Отделение гнойной хирургии и реанимации"), formFont(9),
         Qt::AlignLeft | Qt::AlignTop, true);
  report.add(b);
  PageSetup setup;
  setup.marginsMm = QMarginsF(10, 10, 10, 10);
  const QString pdf = dir.filePath(QStringLiteral("fit.pdf"));
  ASSERT_TRUE(printToPdf(report, setup, pdf));
  EXPECT_TRUE(harveltest::pdfFonts(pdf).contains(QStringLiteral("LiberationSans")));
  // In points: the margins 28.35 (the printer's rounding moves them by a
  // third of a point), a unit 0.75; half a point to spare.
  const double left = 28.35, top = 28.35, spare = 0.5;
  double longHeight = 0, besideHeight = 0;
  int words = 0;
  for (const harveltest::PdfWord& w : harveltest::pdfWords(pdf)) {
    SCOPED_TRACE(w.text.toStdString());
    ++words;
    if (w.text == QStringLiteral("Рядом")) {
      besideHeight = w.bottom - w.top;
      EXPECT_GE(w.left, left + 160 * 0.75 - spare);
      continue;
    }
    EXPECT_GE(w.left, left - spare);
    if (w.top < top + 20 * 0.75) {
      EXPECT_LE(w.right, left + 160 * 0.75 + spare) << "inside its box";
      EXPECT_LE(w.bottom, top + 20 * 0.75 + spare);
      longHeight = w.bottom - w.top;
    } else {
      EXPECT_LE(w.right, left + 150 * 0.75 + spare) << "inside its box";
      EXPECT_GE(w.top, top + 30 * 0.75 - spare);
      EXPECT_LE(w.bottom, top + 54 * 0.75 + spare) << "the wrapped text within its lines";
    }
  }
  EXPECT_EQ(words, 3 + 1 + 5);
  EXPECT_GT(besideHeight, 0);
  EXPECT_LT(longHeight, besideHeight - 0.5) << "the long text is smaller";
}

// Without the forms' family the printouts fall back to what the machine has
// for Arial, and the first printout of the run says so, once.
TEST(FormFont, AMissingFamilyIsSaidOnceAndTheFormsStillPrint) {
  app();
  std::vector<QString> said;
  ui::SetAnswerer([&](const ui::PromptRequest& r) {
    said.push_back(r.text);
    return int(ui::Ok);
  });
  SetWantedFormFamily(QStringLiteral("Harvel No Such Sans"));
  EXPECT_FALSE(FormFontInstalled());
  EXPECT_FALSE(FormFamily().isEmpty());
  EXPECT_EQ(formFont(9).family(), FormFamily());
  QTemporaryDir dir;
  BandReport report;
  Band b;
  b.height = 20;
  b.text(QRectF(0, 0, 300, 20), QStringLiteral("Проверка печати"), formFont(9));
  report.add(b);
  ASSERT_TRUE(printToPdf(report, PageSetup(), dir.filePath(QStringLiteral("1.pdf"))));
  {
    PdfRedirect redirect(dir.filePath(QStringLiteral("2.pdf")));
    ASSERT_TRUE(print::print(report, PageSetup(), Destination::Printer, QStringLiteral("Проверка")));
  }
  const QString expected = FormFontMissingText(QFontInfo(QFont(QStringLiteral("Arial"))).family());
  SetWantedFormFamily(QStringLiteral("Liberation Sans"));
  ui::SetAnswerer({});
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], expected);
  EXPECT_TRUE(said[0].contains(QStringLiteral("\"Harvel No Such Sans\"")));
  EXPECT_TRUE(harveltest::pdfText(dir.filePath(QStringLiteral("2.pdf"))).contains(QStringLiteral("Проверка печати")));
}
