// Saving a sheet as .xlsx: values, formulas, merges, widths, borders and
// formats survive, read back from the package with libzip and libxml2 (and
// by LibreOffice where it is installed).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/sheet/sheet.h"
#include "platform/sheet/xlsxsave.h"
#include "xlsxread.h"

using namespace sheet;
using testing_xlsx::xpath;
using testing_xlsx::zipEntry;

namespace {

// A form as the statistical forms draw it: a merged, wrapped header over
// columns of set widths, a bordered table, counts, a total formula.
void drawForm(Sheet& s) {
  // Widths are in twips: 3615 is 241 pixels at the 15 twips a pixel the width checks use.
  s.setColumnWidth(1, 3615);
  s.setColumnWidth(2, 690);
  s.setColumnWidth(3, 1455);
  s.setText(1, 1, QStringLiteral("Наименование учреждения"));
  // One merge over A1:C1 and one over A2:C3, the exact two refs the merge check expects.
  s.merge(Range{1, 1, 1, 3});
  s.setText(2, 1, QStringLiteral("Коечный фонд и его использование"));
  s.merge(Range{2, 1, 3, 3});
  s.setWrap(Range{2, 1, 3, 3}, true);
  s.setAlignment(Range{2, 1, 3, 3}, HAlign::Center, VAlign::Center);
  // The block A4:C6; the border check samples one corner, the middle and the opposite corner of
  // it.
  s.setBorders(Range{4, 1, 6, 3}, LineStyle::Thin);
  s.setText(4, 1, QStringLiteral("Профиль коек"));
  s.setText(5, 1, QStringLiteral("Терапевтические"));
  s.setNumber(5, 2, 12);
  s.setNumber(5, 3, 30.5);
  s.setText(6, 1, QStringLiteral("Всего"));
  // B6 sums B5 alone, so the result stored beside the formula must be 12.
  s.setFormula(6, 2, QStringLiteral("SUM(B5:B5)"));
  s.setFormula(6, 3, QStringLiteral("IF(C5>30,\"много\",\"мало\")"));
  s.setNumberFormat(Range{5, 3, 5, 3}, QStringLiteral("0.00"));
  s.setFont(Range{4, 1, 4, 3}, Font{QStringLiteral("Arial"), 9, true});
  // 400 twips is 20 points, the ht that row 4 must carry in the file.
  s.setRowHeight(4, 400);
  // The ampersand must come out doubled and the two spaces kept in the saved header.
  s.setPrintHeader(QStringLiteral("ГБУЗ «Больница» & поликлиника  (01.01.2024 - 31.01.2024)"));
  s.setPrintFooter(QStringLiteral("Страница &P"));
  s.pageSetup().orientation = print::Orientation::Landscape;
}

// The cell's style attributes from styles.xml: (xpath below cellXfs/xf[i]).
QString style(const QByteArray& styles, const QByteArray& sheetXml, const QString& cell,
              const QString& what) {
  // A cell without an s attribute uses style 0; ids are zero-based and XPath positions one-based,
  // so s="3" selects cellXfs/xf[4].
  const QStringList s = xpath(sheetXml, QStringLiteral("//m:c[@r='%1']/@s").arg(cell));
  const int xf = s.isEmpty() ? 0 : s[0].toInt();
  const QString base = QStringLiteral("/m:styleSheet/m:cellXfs/m:xf[%1]").arg(xf + 1);
  // "border:left" keeps what follows the seven-character prefix and reads
  // m:border[n]/m:left/@style; a side without a style attribute gives an empty string through
  // value(0).
  if (what.startsWith(QLatin1String("border:"))) {
    const QString border = xpath(styles, base + QStringLiteral("/@borderId")).value(0);
    return xpath(styles, QStringLiteral("/m:styleSheet/m:borders/m:border[%1]/m:%2/@style")
                             .arg(border.toInt() + 1)
                             .arg(what.mid(7)))
        .value(0);
  }
  // The rest after "font:" is a path below the cell's font, so "font:m:sz/@val" reads
  // m:font[n]/m:sz/@val.
  if (what.startsWith(QLatin1String("font:"))) {
    const QString font = xpath(styles, base + QStringLiteral("/@fontId")).value(0);
    return xpath(styles,
                 QStringLiteral("/m:styleSheet/m:fonts/m:font[%1]/%2").arg(font.toInt() + 1).arg(what.mid(5)))
        .value(0);
  }
  // Formats are looked up by id among the numFmt entries; an id with no such entry gives an empty
  // string.
  if (what == QLatin1String("numFmt")) {
    const QString id = xpath(styles, base + QStringLiteral("/@numFmtId")).value(0);
    return xpath(styles, QStringLiteral("//m:numFmt[@numFmtId='%1']/@formatCode").arg(id)).value(0);
  }
  // Anything else is a path below the cell's xf, such as m:alignment/@horizontal.
  return xpath(styles, base + QLatin1Char('/') + what).value(0);
}

// With t="s" the v is a zero-based index into the shared strings, so v = 0 reads si[1]; otherwise
// the v text itself is the value.
QString cellText(const QString& path, const QString& cell) {
  const QByteArray sheetXml = zipEntry(path, QStringLiteral("xl/worksheets/sheet1.xml"));
  const QString t = xpath(sheetXml, QStringLiteral("//m:c[@r='%1']/@t").arg(cell)).value(0);
  const QString v = xpath(sheetXml, QStringLiteral("//m:c[@r='%1']/m:v").arg(cell)).value(0);
  if (t == QLatin1String("s")) {
    const QByteArray shared = zipEntry(path, QStringLiteral("xl/sharedStrings.xml"));
    return xpath(shared, QStringLiteral("/m:sst/m:si[%1]/m:t").arg(v.toInt() + 1)).value(0);
  }
  return v;
}

}  // namespace

TEST(Xlsx, ValuesFormulasMergesWidthsBordersAndFormatsSurviveSaving) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("form30.xlsx"));
  Sheet s;
  drawForm(s);
  saveXlsx(s, path);

  const QByteArray types = zipEntry(path, QStringLiteral("[Content_Types].xml"));
  EXPECT_EQ(xpath(types, QStringLiteral("//ct:Override[@PartName='/xl/workbook.xml']/@ContentType")),
            QStringList{QStringLiteral(
                "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml")});

  // Both parts are read once; cellText reopens the archive for each cell it looks up.
  const QByteArray sheetXml = zipEntry(path, QStringLiteral("xl/worksheets/sheet1.xml"));
  const QByteArray styles = zipEntry(path, QStringLiteral("xl/styles.xml"));
  // An empty sheet part would make every later query an empty list, so the test stops here instead
  // of reporting each check.
  ASSERT_FALSE(sheetXml.isEmpty());

  // Values.
  EXPECT_EQ(cellText(path, QStringLiteral("A1")), QStringLiteral("Наименование учреждения"));
  EXPECT_EQ(cellText(path, QStringLiteral("A5")), QStringLiteral("Терапевтические"));
  // Numbers come back as the plain text of their value, 12 and 30.5; C5's 0.00 format lives in its
  // style, not in the value.
  EXPECT_EQ(cellText(path, QStringLiteral("B5")), QStringLiteral("12"));
  EXPECT_EQ(cellText(path, QStringLiteral("C5")), QStringLiteral("30.5"));
  // Formulas with their results.
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:c[@r='B6']/m:f")), QStringList{QStringLiteral("SUM(B5:B5)")});
  // The formula's result is stored in v next to f, so a reader that does not recalculate still
  // shows 12.
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:c[@r='B6']/m:v")), QStringList{QStringLiteral("12")});
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:c[@r='C6']/m:f")),
            QStringList{QStringLiteral("IF(C5>30,\"много\",\"мало\")")});
  // C5 holds 30.5, over 30, so the stored result of the IF is its first branch, a text.
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:c[@r='C6']/m:v")), QStringList{QStringLiteral("много")});
  // Merges.
  QStringList merges = xpath(sheetXml, QStringLiteral("//m:mergeCell/@ref"));
  // The order of mergeCell elements is not fixed, so the refs are sorted before comparing.
  merges.sort();
  EXPECT_EQ(merges, (QStringList{QStringLiteral("A1:C1"), QStringLiteral("A2:C3")}));
  // Widths (twips to character units) and the row height in points.
  const double w1 = xpath(sheetXml, QStringLiteral("//m:col[@min='1']/@width")).value(0).toDouble();
  const double w2 = xpath(sheetXml, QStringLiteral("//m:col[@min='2']/@width")).value(0).toDouble();
  // The file's width holds the cell padding: seven units a digit's width in pixels.
  EXPECT_NEAR(w1 * 7 * 15, 3615, 15);  // within a pixel
  EXPECT_NEAR(w2 * 7 * 15, 690, 15);
  // Converting 3615 twips to characters and back must land within a twip of it.
  EXPECT_NEAR(charactersToTwips(twipsToCharacters(3615)), 3615, 1);
  // Heights are written in points: 400 twips / 20 = 20.
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:row[@r='4']/@ht")), QStringList{QStringLiteral("20")});
  // Borders on every side of every table cell, inner lines included.
  for (const char* cell : {"A4", "B5", "C6"})
    for (const char* side : {"left", "right", "top", "bottom"})
      EXPECT_EQ(
          style(styles, sheetXml, QString::fromLatin1(cell), QStringLiteral("border:") + QLatin1String(side)),
          QStringLiteral("thin"))
          << cell << " " << side;
  // A1 lies outside the bordered block, so its left side must carry no style attribute at all.
  EXPECT_EQ(style(styles, sheetXml, QStringLiteral("A1"), QStringLiteral("border:left")), QString());
  // Alignment and wrap of the merged header.
  EXPECT_EQ(style(styles, sheetXml, QStringLiteral("A2"), QStringLiteral("m:alignment/@horizontal")),
            QStringLiteral("center"));
  EXPECT_EQ(style(styles, sheetXml, QStringLiteral("A2"), QStringLiteral("m:alignment/@vertical")),
            QStringLiteral("center"));
  EXPECT_EQ(style(styles, sheetXml, QStringLiteral("A2"), QStringLiteral("m:alignment/@wrapText")),
            QStringLiteral("1"));
  // Font and number format.
  EXPECT_EQ(style(styles, sheetXml, QStringLiteral("B4"), QStringLiteral("font:m:sz/@val")),
            QStringLiteral("9"));
  // C5 carries the custom format given by setNumberFormat, found by its numFmtId.
  EXPECT_EQ(style(styles, sheetXml, QStringLiteral("C5"), QStringLiteral("numFmt")), QStringLiteral("0.00"));
  // Page setup, header and footer.
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:pageSetup/@orientation")),
            QStringList{QStringLiteral("landscape")});
  // &C centers the header; a literal & is doubled to && so it is not read as a code, while the
  // footer's &P stays a single page-number code.
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:oddHeader")),
            QStringList{QStringLiteral("&CГБУЗ «Больница» && поликлиника  (01.01.2024 - 31.01.2024)")});
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:oddFooter")), QStringList{QStringLiteral("&CСтраница &P")});
}

// Bold shows as one m:b element inside the cell's font.
TEST(Xlsx, BoldFontIsWritten) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bold.xlsx"));
  Sheet s;
  s.setText(1, 1, QStringLiteral("Итого"));
  s.setFont(Range{1, 1, 1, 1}, Font{QStringLiteral("Arial"), 10, true});
  saveXlsx(s, path);
  const QByteArray sheetXml = zipEntry(path, QStringLiteral("xl/worksheets/sheet1.xml"));
  const QByteArray styles = zipEntry(path, QStringLiteral("xl/styles.xml"));
  // The same path as style() spelled out: the cell's s picks the xf, the xf's fontId the font,
  // each plus one for XPath.
  const int xf = xpath(sheetXml, QStringLiteral("//m:c[@r='A1']/@s")).value(0).toInt();
  const int font =
      xpath(styles, QStringLiteral("/m:styleSheet/m:cellXfs/m:xf[%1]/@fontId").arg(xf + 1)).value(0).toInt();
  EXPECT_EQ(xpath(styles, QStringLiteral("/m:styleSheet/m:fonts/m:font[%1]/m:b").arg(font + 1)).size(), 1);
}

TEST(Xlsx, AFailedSaveNamesTheFileAndLeavesTheOldOne) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("old.xlsx"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old contents");
  }
  Sheet s;
  s.setName(QStringLiteral("bad[name]"));  // no workbook takes this sheet name
  s.setNumber(1, 1, 1);
  try {
    // saveXlsx must throw SaveError; reaching FAIL() means it returned normally.
    saveXlsx(s, path);
    FAIL();
  } catch (const SaveError& e) {
    // The message must name the target path.
    EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
  }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The old file keeps its bytes, and no file named path plus ".part" may be left beside it.
  EXPECT_EQ(f.readAll(), QByteArray("old contents"));
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));

  Sheet ok;
  // A folder that does not exist must also end in SaveError, even for an empty sheet.
  EXPECT_THROW(saveXlsx(ok, dir.filePath(QStringLiteral("no/such/folder/x.xlsx"))), SaveError);
}

TEST(Xlsx, LibreOfficeReadsTheSavedForm) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("form.xlsx"));
  Sheet s;
  drawForm(s);
  saveXlsx(s, path);
  const QString text = testing_xlsx::libreOfficeCsv(path, dir.path());
  // Only a null string skips; an empty one from a failed conversion falls through and fails the
  // checks below.
  if (text.isNull()) GTEST_SKIP() << "LibreOffice is not installed";
  // The CSV holds the values as shown: C5's 0.00 format turns 30.5 into 30.50, and C6 reads много.
  EXPECT_TRUE(text.contains(QStringLiteral("Терапевтические,12,30.50"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Всего,12,много"))) << text.toStdString();
}

TEST(Xlsx, RowsBelowTheMaximumRowAreNotSaved) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("register.xlsx"));
  Sheet s;
  // Rows 11 to 20 hold their own row number.
  for (int r = 11; r <= 20; ++r) s.setNumber(r, 1, r);
  // Rows 19 and 20 lie below the maximum and must not be written; the dimension spans A11:A18,
  // from the first used row, not from A1.
  s.setMaxRow(18);
  saveXlsx(s, path);
  const QByteArray sheetXml = zipEntry(path, QStringLiteral("xl/worksheets/sheet1.xml"));
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:row/@r")).last(), QStringLiteral("18"));
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:dimension/@ref")), QStringList{QStringLiteral("A11:A18")});
}
