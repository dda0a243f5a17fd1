// Filling our own templates: a template made from a sheet, filled and saved
// as .xlsx, read back with libzip and libxml2 (values, formats, the content
// type of a workbook); damaged files named in the error; the opener.
#include "platform/workbook/workbook.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/sheet/sheet.h"
#include "platform/workbook/opener.h"
#include "xlsxread.h"

using namespace workbook;
using testing_xlsx::xpath;
using testing_xlsx::zipEntries;
using testing_xlsx::zipEntry;

namespace {

// The content type the saved .xlsx must declare for its workbook part, where the template declares
// kTemplateType; the save is expected to swap one for the other.
const char kWorkbookType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
const char kTemplateType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";

// A small certificate template: captions, bordered value cells, a total
// formula and a currency format, as the report templates are made.
QString makeTemplate(const QTemporaryDir& dir) {
  // Each call below sets up one case the fill test checks later: the merge A3:B3, the thin border
  // across A12:B12, the number format on B12, a numeric 4001 that the reader must return as
  // "4001", a 0 in E9 to be overwritten, and the formula in B14.
  sheet::Sheet s;
  s.setName(QStringLiteral("Справка"));
  s.setColumnWidth(1, 6000);
  s.setText(2, 1, QStringLiteral("СПРАВКА"));
  s.setText(3, 1, QStringLiteral("о стоимости оказанной медицинской помощи"));
  s.merge(sheet::Range{3, 1, 3, 2});
  s.setBorders(sheet::Range{12, 1, 12, 2}, sheet::LineStyle::Thin);
  s.setNumberFormat(sheet::Range{12, 2, 12, 2}, QStringLiteral("#,##0.00"));
  s.setText(9, 3, QStringLiteral("A00-B99"));  // a code list the report reads
  s.setNumber(9, 4, 4001);                     // a code read as text
  s.setNumber(9, 5, 0);
  s.setFormula(14, 2, QStringLiteral("B12*2"));
  const QString path = dir.filePath(QStringLiteral("Form_108.xltx"));
  saveTemplate(s, path);
  return path;
}

// Reads a cell's stored value straight from the saved sheet XML, following its t attribute:
// "inlineStr" gives the text under is/t, "s" makes v an index into the shared strings, and
// anything else returns v as written. A missing cell gives an empty string because value(0) of an
// empty list is empty.
QString sheetCell(const QString& file, const QString& cell) {
  const QByteArray x = zipEntry(file, QStringLiteral("xl/worksheets/sheet1.xml"));
  const QString t = xpath(x, QStringLiteral("//m:c[@r='%1']/@t").arg(cell)).value(0);
  if (t == QLatin1String("inlineStr"))
    return xpath(x, QStringLiteral("//m:c[@r='%1']/m:is/m:t").arg(cell)).value(0);
  const QString v = xpath(x, QStringLiteral("//m:c[@r='%1']/m:v").arg(cell)).value(0);
  // Shared-string indexes start at 0 but XPath positions start at 1, so index 3 is looked up as
  // si[4].
  if (t == QLatin1String("s"))
    return xpath(zipEntry(file, QStringLiteral("xl/sharedStrings.xml")),
                 QStringLiteral("/m:sst/m:si[%1]/m:t").arg(v.toInt() + 1))
        .value(0);
  return v;
}

// Follows a cell's s attribute to its xf in cellXfs and reads one property from it. A cell with no
// s reads as style 0, since toInt of an empty string is 0. The numFmt lookup only finds formats
// declared in numFmt elements, so a built-in format id yields an empty string. "bold" returns the
// count of b elements, "1" or "0". "border" reports only the left edge. Any other value is read as
// a path relative to the xf.
QString styleOf(const QString& file, const QString& cell, const QString& what) {
  const QByteArray x = zipEntry(file, QStringLiteral("xl/worksheets/sheet1.xml"));
  const QByteArray styles = zipEntry(file, QStringLiteral("xl/styles.xml"));
  const int s = xpath(x, QStringLiteral("//m:c[@r='%1']/@s").arg(cell)).value(0).toInt();
  // XPath positions start at 1, so style index s names xf[s + 1]; the same shift applies to fonts
  // and borders below.
  const QString xf = QStringLiteral("/m:styleSheet/m:cellXfs/m:xf[%1]").arg(s + 1);
  if (what == QLatin1String("numFmt")) {
    const QString id = xpath(styles, xf + QStringLiteral("/@numFmtId")).value(0);
    return xpath(styles, QStringLiteral("//m:numFmt[@numFmtId='%1']/@formatCode").arg(id)).value(0);
  }
  if (what == QLatin1String("bold")) {
    const int font = xpath(styles, xf + QStringLiteral("/@fontId")).value(0).toInt();
    return QString::number(
        xpath(styles, QStringLiteral("/m:styleSheet/m:fonts/m:font[%1]/m:b").arg(font + 1)).size());
  }
  if (what == QLatin1String("border")) {
    const int b = xpath(styles, xf + QStringLiteral("/@borderId")).value(0).toInt();
    return xpath(styles, QStringLiteral("/m:styleSheet/m:borders/m:border[%1]/m:left/@style").arg(b + 1))
        .value(0);
  }
  return xpath(styles, xf + QLatin1Char('/') + what).value(0);
}

}  // namespace

// A freshly saved template declares the template content type; the next test checks that saving a
// filled copy as .xlsx switches it.
TEST(Workbook, OurTemplateCarriesTheTemplateContentType) {
  QTemporaryDir dir;
  const QString path = makeTemplate(dir);
  EXPECT_EQ(xpath(zipEntry(path, QStringLiteral("[Content_Types].xml")),
                  QStringLiteral("//ct:Override[@PartName='/xl/workbook.xml']/@ContentType")),
            QStringList{QString::fromLatin1(kTemplateType)});
}

TEST(Workbook, FilledTemplateSavedAsXlsxReadsBackWithValuesAndTheWorkbookContentType) {
  QTemporaryDir dir;
  Workbook book = Workbook::open(makeTemplate(dir));
  EXPECT_EQ(book.sheetName(), QStringLiteral("Справка"));
  // The template's cells as the report reads them.
  EXPECT_EQ(book.text(9, 3), QStringLiteral("A00-B99"));
  EXPECT_EQ(book.text(9, 4), QStringLiteral("4001"));
  EXPECT_EQ(book.text(2, 1), QStringLiteral("СПРАВКА"));
  EXPECT_EQ(book.text(100, 100), QString());

  book.setText(6, 1, QStringLiteral("13.12.2026"));
  book.setText(8, 1, QStringLiteral("Иванов Иван Иванович <&> \"в\""));
  book.setText(9, 1, QStringLiteral("в период с 01.03.2024 г. по 31.03.2024 г."));
  book.setText(12, 1, QStringLiteral("Лечение в стационаре"));
  book.setNumber(12, 2, 12345.6789);
  book.setStyle(12, 2, CellStyle{QStringLiteral("#,##0.0000"), true, std::nullopt, std::nullopt});
  // setNumber writes 12345.6789 and the saved file is expected to hold 12345.678900000001, its 17
  // significant digits, while the reader below returns 12345.6789.
  book.enter(9, 5, QStringLiteral("7"));  // a count given as text lands as a number, over the template's 0
  book.enter(10, 5, QStringLiteral("=1+1"));  // never a formula
  // The date is expected to be stored as the serial number 45352, the days from 30 December 1899
  // to 1 March 2024, with the date shown only through the dd.mm.yyyy format.
  book.setDate(20, 1, QDate(2024, 3, 1));
  book.setStyle(20, 1, CellStyle{QStringLiteral("dd.mm.yyyy"), std::nullopt, sheet::HAlign::Center, true});
  // Row 1 did not exist in the template, so it must be inserted ahead of rows 2 onward for the
  // order check further down to pass.
  book.setText(1, 7, QStringLiteral("справа"));  // a new row before the others
  const QString out = dir.filePath(QStringLiteral("Справка.xlsx"));
  book.save(out);

  // The content type of a workbook, or desktop programs refuse the file.
  const QByteArray types = zipEntry(out, QStringLiteral("[Content_Types].xml"));
  EXPECT_EQ(xpath(types, QStringLiteral("//ct:Override[@PartName='/xl/workbook.xml']/@ContentType")),
            QStringList{QString::fromLatin1(kWorkbookType)});
  // Values.
  EXPECT_EQ(sheetCell(out, QStringLiteral("A6")), QStringLiteral("13.12.2026"));
  EXPECT_EQ(sheetCell(out, QStringLiteral("A8")), QStringLiteral("Иванов Иван Иванович <&> \"в\""));
  EXPECT_EQ(sheetCell(out, QStringLiteral("B12")), QStringLiteral("12345.678900000001"));
  // E9 must read back as a plain number: no t attribute at all, not a string that happens to read
  // "7".
  EXPECT_EQ(sheetCell(out, QStringLiteral("E9")), QStringLiteral("7"));
  EXPECT_EQ(
      xpath(zipEntry(out, QStringLiteral("xl/worksheets/sheet1.xml")), QStringLiteral("//m:c[@r='E9']/@t")),
      QStringList());
  // The text "=1+1" goes through enter but must be stored as text and not as a formula.
  EXPECT_EQ(sheetCell(out, QStringLiteral("E10")), QStringLiteral("=1+1"));
  EXPECT_EQ(sheetCell(out, QStringLiteral("A20")), QStringLiteral("45352"));
  EXPECT_EQ(sheetCell(out, QStringLiteral("A2")),
            QStringLiteral("СПРАВКА"));  // the template's own text stays
  // Formats: the template's border stays on a written cell, the new ones apply.
  EXPECT_EQ(styleOf(out, QStringLiteral("B12"), QStringLiteral("border")), QStringLiteral("thin"));
  // A12 was never written yet keeps its border, and B12 keeps the template's border even though
  // setStyle gave it a new format and bold.
  EXPECT_EQ(styleOf(out, QStringLiteral("A12"), QStringLiteral("border")), QStringLiteral("thin"));
  EXPECT_EQ(styleOf(out, QStringLiteral("B12"), QStringLiteral("numFmt")), QStringLiteral("#,##0.0000"));
  EXPECT_EQ(styleOf(out, QStringLiteral("B12"), QStringLiteral("bold")), QStringLiteral("1"));
  EXPECT_EQ(styleOf(out, QStringLiteral("A20"), QStringLiteral("numFmt")), QStringLiteral("dd.mm.yyyy"));
  EXPECT_EQ(styleOf(out, QStringLiteral("A20"), QStringLiteral("m:alignment/@horizontal")),
            QStringLiteral("center"));
  // Merges of the template stay; formulas are computed again on opening.
  const QByteArray sheetXml = zipEntry(out, QStringLiteral("xl/worksheets/sheet1.xml"));
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:mergeCell/@ref")), QStringList{QStringLiteral("A3:B3")});
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:c[@r='B14']/m:f")), QStringList{QStringLiteral("B12*2")});
  // The formula must keep no cached value and the workbook must force full recalculation on load
  // with no calcChain, so any reader computes B14 from the new B12.
  EXPECT_EQ(xpath(sheetXml, QStringLiteral("//m:c[@r='B14']/m:v")), QStringList());  // no stale result
  EXPECT_EQ(
      xpath(zipEntry(out, QStringLiteral("xl/workbook.xml")), QStringLiteral("//m:calcPr/@fullCalcOnLoad")),
      QStringList{QStringLiteral("1")});
  EXPECT_FALSE(zipEntries(out).contains(QStringLiteral("xl/calcChain.xml")));
  // Rows and cells stay in order, as the format demands.
  QStringList rows = xpath(sheetXml, QStringLiteral("//m:sheetData/m:row/@r"));
  QList<int> numbers;
  for (const QString& r : rows) numbers << r.toInt();
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_EQ(numbers.front(), 1);
  // B9 is absent because nothing wrote it; A9, written by setText, must sit before the template's
  // C9, D9 and E9.
  EXPECT_EQ(
      xpath(sheetXml, QStringLiteral("//m:row[@r='9']/m:c/@r")),
      (QStringList{QStringLiteral("A9"), QStringLiteral("C9"), QStringLiteral("D9"), QStringLiteral("E9")}));

  // And our own reader sees the same.
  Workbook again = Workbook::open(out);
  EXPECT_EQ(again.text(8, 1), QStringLiteral("Иванов Иван Иванович <&> \"в\""));
  EXPECT_EQ(again.text(12, 2), QStringLiteral("12345.6789"));
  EXPECT_EQ(again.text(9, 3), QStringLiteral("A00-B99"));
  EXPECT_EQ(again.text(1, 7), QStringLiteral("справа"));
}

TEST(Workbook, DamagedFilesAreNamedInTheError) {
  QTemporaryDir dir;
  const QString good = makeTemplate(dir);
  // Writes raw bytes under a name in the temp folder; the open result is not checked, so a failed
  // write only shows up later as a failed expectation.
  auto write = [&](const QString& name, const QByteArray& bytes) {
    const QString p = dir.filePath(name);
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return p;
  };
  // A copy of the template with one part replaced or removed.
  auto variant = [&](const QString& name, const char* entry, const QByteArray* replacement) {
    const QString p = dir.filePath(name);
    QFile::copy(good, p);
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(p).constData(), 0, &err);
    const zip_int64_t i = zip_name_locate(z, entry, 0);
    if (replacement) {
      zip_source_t* src =
          zip_source_buffer(z, replacement->constData(), zip_uint64_t(replacement->size()), 0);
      zip_file_replace(z, zip_uint64_t(i), src, 0);
    } else {
      zip_delete(z, zip_uint64_t(i));
    }
    zip_close(z);
    return p;
  };
  const QByteArray broken("<worksheet><sheetData><row");
  // A copy of the template with one more entry.
  auto added = [&](const QString& name, const char* entry, const QByteArray& bytes) {
    const QString p = dir.filePath(name);
    QFile::copy(good, p);
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(p).constData(), 0, &err);
    zip_source_t* src = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
    zip_file_add(z, entry, src, ZIP_FL_OVERWRITE);
    zip_close(z);
    return p;
  };
  // A sheet part with a DOCTYPE and an entity declaration, which the opener must refuse before any
  // entity is used.
  const QByteArray doctype(
      "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">]><worksheet><sheetData/></worksheet>");
  // Well-formed sheet XML whose only cell points at shared string 9999, an index past the end of
  // the template's string table.
  const QByteArray farString(
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
      "<c r=\"A1\" t=\"s\"><v>9999</v></c></row></sheetData></worksheet>");
  struct Bad {
    QString path;
    QString reason;
  } bad[] = {
      {dir.filePath(QStringLiteral("нет.xltx")), QStringLiteral("файл не найден")},
      {write(QStringLiteral("text.xltx"), "это не архив"), QStringLiteral("не zip-архив")},
      {write(QStringLiteral("empty.xltx"), QByteArray()), QStringLiteral("не zip-архив")},
      {variant(QStringLiteral("nobook.xltx"), "xl/workbook.xml", nullptr),
       QStringLiteral("нет части «xl/workbook.xml»")},
      {variant(QStringLiteral("nosheet.xltx"), "xl/worksheets/sheet1.xml", nullptr),
       QStringLiteral("нет листа «Справка»")},
      {variant(QStringLiteral("badxml.xltx"), "xl/worksheets/sheet1.xml", &broken),
       QStringLiteral("часть «xl/worksheets/sheet1.xml» повреждена")},
      // Nothing a damaged template holds passes into a saved workbook.
      {added(QStringLiteral("updir.xltx"), "../x", "<x/>"), QStringLiteral("недопустимое имя части «../x»")},
      {added(QStringLiteral("binary.xltx"), "xl/vbaProject.bin", "MZ"),
       QStringLiteral("часть «xl/vbaProject.bin» не входит в книгу Excel этой программы")},
      {variant(QStringLiteral("doctype.xltx"), "xl/worksheets/sheet1.xml", &doctype),
       QStringLiteral("часть «xl/worksheets/sheet1.xml» объявляет тип документа (DOCTYPE)")},
      {variant(QStringLiteral("farstring.xltx"), "xl/worksheets/sheet1.xml", &farString),
       QStringLiteral("ячейка A1 ссылается на общую строку 9999, которой в книге нет")},
  };
  // Each bad file must throw WorkbookError, and its message must name both the path and the
  // specific reason; a file that opens is recorded as a failure and the loop moves on.
  for (const Bad& b : bad) {
    try {
      Workbook::open(b.path);
      ADD_FAILURE() << b.path.toStdString();
    } catch (const WorkbookError& e) {
      EXPECT_TRUE(e.message().contains(b.path)) << e.message().toStdString();
      EXPECT_TRUE(e.message().contains(b.reason)) << e.message().toStdString();
    }
  }
}

TEST(Workbook, AFailedSaveNamesTheFileAndLeavesWhatWasThere) {
  QTemporaryDir dir;
  Workbook book = Workbook::open(makeTemplate(dir));
  const QString target = dir.filePath(QStringLiteral("busy"));
  // The target path is an existing folder with a subfolder inside, so saving a file there cannot
  // succeed.
  QDir().mkpath(target + QStringLiteral("/inside"));  // a folder where the file should go
  try {
    book.save(target);
    FAIL();
  } catch (const WorkbookError& e) {
    EXPECT_TRUE(e.message().contains(target)) << e.message().toStdString();
  }
  // After the failure the folder and its contents remain, and no "<target>.part" file is left
  // behind.
  EXPECT_TRUE(QDir(target + QStringLiteral("/inside")).exists());
  EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));
  // A target whose parent folder does not exist also throws WorkbookError.
  EXPECT_THROW(book.save(dir.filePath(QStringLiteral("no/such/dir/x.xlsx"))), WorkbookError);
}

TEST(Workbook, LibreOfficeOpensTheFilledWorkbook) {
  QTemporaryDir dir;
  Workbook book = Workbook::open(makeTemplate(dir));
  book.setText(8, 1, QStringLiteral("Иванов Иван Иванович"));
  book.setNumber(12, 2, 1500.5);
  const QString out = dir.filePath(QStringLiteral("filled.xlsx"));
  book.save(out);
  // libreOfficeCsv returns a null string when LibreOffice is unavailable, and the test is then
  // skipped instead of failed.
  const QString text = testing_xlsx::libreOfficeCsv(out, dir.path());
  if (text.isNull()) GTEST_SKIP() << "LibreOffice is not installed";
  EXPECT_TRUE(text.contains(QStringLiteral("Иванов Иван Иванович"))) << text.toStdString();
  // 1500.5 in the #,##0.00 format renders as 1,500.50, quoted in the CSV because of its comma.
  EXPECT_TRUE(text.contains(QStringLiteral("\"1,500.50\"")))
      << text.toStdString();  // in the template's format
  // B14 = B12*2 = 1500.5 * 2 = 3001, present only if LibreOffice recomputed the formula on
  // opening.
  EXPECT_TRUE(text.contains(QStringLiteral(",3001,")))
      << text.toStdString();  // the template's formula computed again
}
