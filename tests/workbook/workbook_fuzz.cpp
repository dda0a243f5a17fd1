// libFuzzer target: any bytes given as a template either open as a workbook
// or raise WorkbookError; an opened one gives its cells, takes new ones and
// saves. An input that is not a zip file is taken as the sheet part of a
// template of ours, so that the XML handling is reached past the package's
// checksums. Seeds: tests/workbook/corpus/fuzz_workbook.
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "platform/sheet/sheet.h"
#include "platform/workbook/workbook.h"

namespace {

QTemporaryDir& dir() {
  static QTemporaryDir d;
  return d;
}

// A template with the sheet part replaced by bytes.
QString withSheet(const QByteArray& sheetXml) {
  static const QString base = [] {
    sheet::Sheet s;
    s.setText(2, 1, QStringLiteral("СПРАВКА"));
    s.setNumber(9, 4, 4001);
    s.setFormula(14, 2, QStringLiteral("B12*2"));
    const QString p = dir().filePath(QStringLiteral("base.xltx"));
    workbook::saveTemplate(s, p);
    return p;
  }();
  const QString p = dir().filePath(QStringLiteral("in.xltx"));
  QFile::remove(p);
  QFile::copy(base, p);
  int err = 0;
  zip_t* z = zip_open(QFile::encodeName(p).constData(), 0, &err);
  if (!z) return p;
  const zip_int64_t i = zip_name_locate(z, "xl/worksheets/sheet1.xml", 0);
  zip_source_t* src = zip_source_buffer(z, sheetXml.constData(), zip_uint64_t(sheetXml.size()), 0);
  if (i >= 0 && src) zip_file_replace(z, zip_uint64_t(i), src, 0);
  zip_close(z);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  QString in;
  if (bytes.startsWith("PK")) {
    in = dir().filePath(QStringLiteral("in.xltx"));
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(bytes);
  } else {
    in = withSheet(bytes);
  }
  try {
    workbook::Workbook book = workbook::Workbook::open(in);
    for (int r = 1; r <= 14; ++r)
      for (int c = 1; c <= 4; ++c) (void)book.text(r, c);
    book.setText(3, 2, QStringLiteral("Иванов"));
    book.setNumber(1, 1, 42);
    book.setStyle(12, 2, workbook::CellStyle{QStringLiteral("0.00"), true, sheet::HAlign::Center, true});
    book.save(dir().filePath(QStringLiteral("out.xlsx")));
  } catch (const workbook::WorkbookError&) {
  }
  return 0;
}
