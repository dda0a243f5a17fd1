// The register of services on its sheet: the template, one and many cards,
// a second run with fewer, the workbook saved and read back with libzip and
// libxml2, the printout as PDF read with pdftotext.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "../common/PdfText.h"
#include "../sheet/xlsxread.h"
#include "platform/print/printjob.h"
#include "platform/sheet/sheet.h"
#include "platform/sheet/sheetprint.h"
#include "platform/sheet/xlsxsave.h"
#include "reestr_fixture.h"
#include "test_app.h"

using namespace reestrtest;
using testing_xlsx::xpath;
using testing_xlsx::zipEntry;

namespace {

// A fixed date passed to Fill, which shows it as "06.05.2023" in the date of the register.
const QDate kToday(2023, 5, 6);

// Three cards of April 2023 with payment kind 3 and one with kind 2.
class ReestrSheet : public ReestrFolder {
 public:
  // The cards take the default dates 03.04–13.04.2023. Громов alone has payment kind 2, so kind 0
  // ("Бюджет") selects him, and kind 1 selects the other three.
  void addRuleCards(fixture::TableRows& rows) override {
    rows.add(card(8201, {{"FAMILY", U("Абрамов")}}));                                        // 10 days
    rows.add(card(8202, {{"FAMILY", U("Быков")}, {"IN_STAC", QDate(2023, 4, 10)}}));          // 3 days
    rows.add(card(8203, {{"FAMILY", U("Волков")}, {"IN_STAC", QDate(2023, 4, 12)}}));         // 1 day
    rows.add(card(8204, {{"FAMILY", U("Громов")}, {"OPLAT", 2}, {"IN_STAC", QDate(2023, 4, 11)}}));  // 2 days
  }

  // Fill returns the row after the card rows, which start at 11: one card gives 12 and three give
  // 14. The patient total sits at that row plus one, the bed-day sum at plus two, and the sheet
  // ends at plus eight.
  int fill(sheet::Sheet& s, int kind) {
    EXPECT_GT(reg->Select(aprStart(), aprEnd(), TServiceRegister::PaymentCode(kind)), 0);
    return reg->Fill(s, aprStart(), aprEnd(), kind, kToday);
  }

  // The application object must exist before the folder is built. The template is drawn afresh for
  // every test.
  void SetUp() override {
    exchangetest::app();
    ReestrFolder::SetUp();
    TServiceRegister::MakeTemplate(sh);
  }
  sheet::Sheet sh;
};

// Rows and columns count from 1, so (1, 2) is cell B1 in the saved workbook.
TEST_F(ReestrSheet, TemplateCells) {
  EXPECT_EQ(sh.text(1, 2), U("Наименование учреждения"));
  EXPECT_EQ(sh.text(2, 1), U("Реестр пролеченных больных, на койках круглосуточного пребывания\n"
                             "за счет средств бюджета, платных услуг и прочих источников"));
  EXPECT_EQ(sh.text(6, 1), U("Вид оплаты: "));
  EXPECT_EQ(sh.text(8, 1), U("№\nп/п"));
  EXPECT_EQ(sh.text(8, 2), U("Вид\nсерия,\nномер\nдокумента"));
  EXPECT_EQ(sh.text(8, 4), U("Основное заболевание"));
  EXPECT_EQ(sh.text(8, 17), U("Сопутствующее\nзаболевание №3"));
  EXPECT_EQ(sh.text(9, 6), U("Проведено выписанными койко-дней"));
  EXPECT_EQ(sh.text(10, 8), U("в т.ч.\nсверх\nМЭС"));
  EXPECT_EQ(sh.text(10, 19), U("Код\nлечебных\nдействий"));
  // The merge that holds E8 reaches column J, as "D8:J8" in the saved workbook shows.
  EXPECT_EQ(sh.mergeAt(8, 5)->col2, 10);
  EXPECT_EQ(sh.mergeAt(9, 12)->row1, 8);
  EXPECT_EQ(sh.printFooter(), U("Страница &P"));
  EXPECT_EQ(sh.pageSetup().orientation, print::Orientation::Landscape);
}

TEST_F(ReestrSheet, OneCard) {
  const int r = fill(sh, 0);  // "Бюджет": Громов alone
  ASSERT_EQ(r, 12);
  EXPECT_EQ(sh.text(1, 4), data.HospitalName() + ' ');
  EXPECT_FALSE(data.HospitalName().isEmpty());
  EXPECT_EQ(sh.text(4, 1), U("с 01.04.2023 по 30.04.2023"));
  EXPECT_EQ(sh.text(6, 3), U("Бюджет"));
  EXPECT_EQ(sh.value(11, 1), sheet::Value::number(1));
  EXPECT_TRUE(sh.text(11, 3).startsWith(U("Громов И.П.")));
  EXPECT_EQ(sh.text(13, 1), U("Итого больных: 1"));
  EXPECT_EQ(sh.text(14, 1), U("Проведено койко-дней (фактически): "));
  // The sum in D14 adds the bed days of column F over the card rows only; for Громов that is 2.
  EXPECT_EQ(sh.formula(14, 4)->text().toUpper(), QStringLiteral("SUM(F11:F11)"));
  EXPECT_EQ(sh.value(14, 4), sheet::Value::number(2));
  EXPECT_EQ(sh.text(14, 14), U("Дата составления реестра: 06.05.2023"));
  EXPECT_EQ(sh.text(18, 2), U("Главный врач: ") + QString(25, '_') + " / " + QString(20, '_'));
  EXPECT_EQ(sh.text(19, 2), QString(32, ' ') + U("(подпись)") + QString(17, ' ') + U("(расшифровка подписи)"));
  EXPECT_EQ(sh.text(20, 2), QString(16, ' ') + U("М.П."));
  // 12 + 8 = 20: the signature block ends eight rows below the returned row.
  EXPECT_EQ(sh.maxRow(), 20);
  for (int c = 1; c <= 19; ++c) {
    EXPECT_EQ(sh.format(11, c).top, sheet::LineStyle::Thin) << c;
    EXPECT_EQ(sh.format(11, c).bottom, sheet::LineStyle::Thin) << c;
  }
}

// The bed days add up to 10 + 3 + 1 = 14, summed in D16 because there are three card rows.
TEST_F(ReestrSheet, ManyCardsThenFewer) {
  const int r = fill(sh, 1);  // "Платные услуги": three cards
  ASSERT_EQ(r, 14);
  EXPECT_EQ(sh.text(6, 3), U("Платные услуги"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sh.value(11 + i, 1), sheet::Value::number(i + 1));
  EXPECT_EQ(sh.text(15, 1), U("Итого больных: 3"));
  EXPECT_EQ(sh.formula(16, 4)->text().toUpper(), QStringLiteral("SUM(F11:F13)"));
  EXPECT_EQ(sh.value(16, 4), sheet::Value::number(10 + 3 + 1));
  EXPECT_EQ(sh.maxRow(), 22);

  // A second run with one card: nothing of the first below its own rows.
  const int r2 = fill(sh, 0);
  ASSERT_EQ(r2, 12);
  EXPECT_EQ(sh.text(6, 3), U("Бюджет"));
  EXPECT_EQ(sh.text(13, 1), U("Итого больных: 1"));
  EXPECT_EQ(sh.maxRow(), 20);
  EXPECT_EQ(sh.lastRow(), 20);
  // Rows 21 and 22 held the first run's signature block.
  for (int row = 21; row <= 22; ++row)
    for (int c = 1; c <= 19; ++c) EXPECT_TRUE(sh.value(row, c).isEmpty()) << row << ":" << c;
  // The old card rows 12 and 13 hold totals or nothing, without borders.
  for (int c = 1; c <= 19; ++c) {
    EXPECT_EQ(sh.format(12, c).top, sheet::LineStyle::None) << c;
    EXPECT_EQ(sh.format(13, c).bottom, sheet::LineStyle::None) << c;
    EXPECT_FALSE(sh.formula(12, c).has_value());
    EXPECT_FALSE(sh.formula(16, c).has_value());
  }
  EXPECT_TRUE(sh.value(12, 3).isEmpty());
  // Merges of the first run's totals are gone with them.
  for (const sheet::Range& m : sh.merges()) EXPECT_LE(m.row2, 20) << m.row1 << ":" << m.col1;
  EXPECT_FALSE(sh.mergeAt(15, 1).has_value());
  EXPECT_EQ(sh.mergeAt(13, 3)->col1, 1);
}

// Cells with t="s" hold a 0-based index into sharedStrings, while XPath positions start at 1,
// hence the +1. Number cells carry no t attribute.
TEST_F(ReestrSheet, SavedWorkbookReadBack) {
  fill(sh, 1);
  QTemporaryDir out;
  const QString path = QDir(out.path()).filePath(QStringLiteral("reestr.xlsx"));
  sheet::saveXlsx(sh, path);
  const QByteArray xml = zipEntry(path, QStringLiteral("xl/worksheets/sheet1.xml"));
  const QByteArray shared = zipEntry(path, QStringLiteral("xl/sharedStrings.xml"));
  ASSERT_FALSE(xml.isEmpty());
  auto cellText = [&](const QString& ref) {
    const QString t = xpath(xml, QStringLiteral("//m:c[@r='%1']/@t").arg(ref)).value(0);
    const QString v = xpath(xml, QStringLiteral("//m:c[@r='%1']/m:v").arg(ref)).value(0);
    if (t == QLatin1String("s")) return xpath(shared, QStringLiteral("/m:sst/m:si[%1]/m:t").arg(v.toInt() + 1)).value(0);
    return v;
  };
  auto type = [&](const QString& ref) { return xpath(xml, QStringLiteral("//m:c[@r='%1']/@t").arg(ref)).value(0); };
  EXPECT_EQ(cellText("B1"), U("Наименование учреждения"));
  EXPECT_EQ(cellText("A6"), U("Вид оплаты: "));
  EXPECT_EQ(cellText("C6"), U("Платные услуги"));
  EXPECT_EQ(cellText("D8"), U("Основное заболевание"));
  EXPECT_EQ(cellText("A4"), U("с 01.04.2023 по 30.04.2023"));
  // Card rows: numbers in A, F, G, H; texts elsewhere.
  for (const char* ref : {"A11", "F11", "G11", "H11", "A13", "F13"}) EXPECT_EQ(type(ref), QString()) << ref;
  EXPECT_EQ(cellText("A12"), QStringLiteral("2"));
  EXPECT_EQ(cellText("F11"), QStringLiteral("10"));
  for (const char* ref : {"B11", "C11", "D11", "E11", "I11", "J11"}) EXPECT_EQ(type(ref), QStringLiteral("s")) << ref;
  EXPECT_TRUE(cellText("C11").startsWith(U("Абрамов И.П.")));
  // The totals keep their formula, with its value.
  EXPECT_EQ(xpath(xml, QStringLiteral("//m:c[@r='D16']/m:f")).value(0).toUpper(), QStringLiteral("SUM(F11:F13)"));
  // The formula is saved together with its computed value.
  EXPECT_EQ(xpath(xml, QStringLiteral("//m:c[@r='D16']/m:v")).value(0), QStringLiteral("14"));
  EXPECT_EQ(cellText("A15"), U("Итого больных: 3"));
  // The merged headers.
  const QStringList merges = xpath(xml, QStringLiteral("//m:mergeCell/@ref"));
  for (const char* ref : {"A8:A10", "D8:J8", "K8:M9", "N8:P9", "Q8:S9", "F9:H9", "A2:S2"})
    EXPECT_TRUE(merges.contains(QString::fromLatin1(ref))) << ref;
  // Landscape, one page wide, the page footer.
  EXPECT_EQ(xpath(xml, QStringLiteral("//m:pageSetup/@orientation")).value(0), QStringLiteral("landscape"));
  // fitToPage with fitToHeight 0 gives one page wide and as many pages tall as needed.
  EXPECT_EQ(xpath(xml, QStringLiteral("//m:sheetPr/m:pageSetUpPr/@fitToPage")).value(0), QStringLiteral("1"));
  EXPECT_EQ(xpath(xml, QStringLiteral("//m:pageSetup/@fitToHeight")).value(0), QStringLiteral("0"));
  // "&C" centres the footer; "&P" becomes the page number, so the PDF shows "Страница 1".
  EXPECT_EQ(xpath(xml, QStringLiteral("//m:oddFooter")).value(0), U("&CСтраница &P"));
}

using harveltest::pdfText;

TEST_F(ReestrSheet, PrintedWithItsFooter) {
  fill(sh, 1);
  QTemporaryDir out;
  const QString path = QDir(out.path()).filePath(QStringLiteral("reestr.pdf"));
  // While redirect lives, printing to the printer writes PDF files, and files() lists them.
  print::PdfRedirect redirect(path);
  ASSERT_TRUE(sheet::printSheet(sh, print::Destination::Printer, U("Реестр")));
  ASSERT_EQ(redirect.files().size(), 1);
  const QString text = pdfText(redirect.files().first());
  EXPECT_TRUE(text.contains(U("Реестр пролеченных больных"))) << text.toStdString();
  EXPECT_TRUE(text.contains(U("Абрамов И.П."))) << text.toStdString();
  EXPECT_TRUE(text.contains(U("Итого больных: 3"))) << text.toStdString();
  EXPECT_TRUE(text.contains(U("Страница 1"))) << text.toStdString();
  // With HARVEL_SCREENSHOTS the printout is kept there to be looked at.
  if (const QString shots = qEnvironmentVariable("HARVEL_SCREENSHOTS"); !shots.isEmpty()) {
    QDir().mkpath(shots);
    // QFile::copy does not overwrite an existing file, so an earlier copy is removed first.
    QFile::remove(QDir(shots).filePath(QStringLiteral("reestr.pdf")));
    QFile::copy(redirect.files().first(), QDir(shots).filePath(QStringLiteral("reestr.pdf")));
  }
}

}  // namespace
