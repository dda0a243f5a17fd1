/*
 * Reads a saved workbook back for the tests without the code that wrote it. zipEntry and
 * zipEntries open the package with libzip, xpath parses one part's bytes with libxml2 and returns
 * the text of each node an expression selects, and libreOfficeCsv runs soffice headless to turn a
 * workbook into CSV. No function keeps state between calls: each opens and closes its own archive,
 * document or process, so a test fetches a part with zipEntry and hands the bytes to xpath.
 * Failures come back as empty results, not errors, so a missing entry or an unparsable part shows
 * up as a failed comparison.
 */
#include "xlsxread.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace testing_xlsx {

QByteArray zipEntry(const QString& zipPath, const QString& entry) {
  int err = 0;
  // ZIP_RDONLY leaves the saved package as it is; an archive that cannot be opened gives the same
  // empty result as a missing entry.
  zip_t* z = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &err);
  if (!z) return {};
  QByteArray out;
  zip_stat_t st;
  const QByteArray name = entry.toUtf8();
  // zip_stat gives the uncompressed size, so the buffer is sized before reading; a short read
  // clears the output, so a truncated entry reads as absent, not as partial bytes.
  if (zip_stat(z, name.constData(), 0, &st) == 0) {
    zip_file_t* f = zip_fopen(z, name.constData(), 0);
    if (f) {
      out.resize(qsizetype(st.size));
      if (zip_fread(f, out.data(), st.size) != zip_int64_t(st.size)) out.clear();
      zip_fclose(f);
    }
  }
  zip_close(z);
  return out;
}

QStringList zipEntries(const QString& zipPath) {
  int err = 0;
  zip_t* z = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &err);
  if (!z) return {};
  QStringList names;
  // Names come in the archive's index order, from 0 to the entry count.
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
    names << QString::fromUtf8(zip_get_name(z, i, 0));
  zip_close(z);
  return names;
}

QStringList xpath(const QByteArray& xml, const QString& expression) {
  QStringList out;
  // XML_PARSE_NONET keeps the parser from fetching anything over the network; a part that does not
  // parse gives an empty list.
  xmlDocPtr doc = xmlReadMemory(xml.constData(), int(xml.size()), "part.xml", nullptr, XML_PARSE_NONET);
  if (!doc) return out;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  // Prefixes are registered on every new context because XPath cannot match the default namespace
  // without one, so the tests write "//m:c" where a bare "//c" would select nothing.
  xmlXPathRegisterNs(ctx, BAD_CAST "m", BAD_CAST "http://schemas.openxmlformats.org/spreadsheetml/2006/main");
  xmlXPathRegisterNs(ctx, BAD_CAST "ct",
                     BAD_CAST "http://schemas.openxmlformats.org/package/2006/content-types");
  xmlXPathRegisterNs(ctx, BAD_CAST "r",
                     BAD_CAST "http://schemas.openxmlformats.org/package/2006/relationships");
  const QByteArray expr = expression.toUtf8();
  xmlXPathObjectPtr res = xmlXPathEvalExpression(BAD_CAST expr.constData(), ctx);
  // Only node sets are read, so an expression yielding a number or string, such as count(...),
  // gives an empty list; xmlNodeGetContent gives an attribute's value or an element's whole text.
  if (res && res->nodesetval) {
    for (int i = 0; i < res->nodesetval->nodeNr; ++i) {
      xmlChar* v = xmlNodeGetContent(res->nodesetval->nodeTab[i]);
      out << QString::fromUtf8(reinterpret_cast<const char*>(v));
      xmlFree(v);
    }
  }
  xmlXPathFreeObject(res);
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
  return out;
}

QString libreOfficeCsv(const QString& workbookPath, const QString& workDir) {
  // This null QString, unlike the empty ones returned below, tells the caller LibreOffice is
  // absent so it can skip.
  const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (soffice.isEmpty()) return QString();
  QProcess p;
  p.start(
      soffice,
      {QStringLiteral("--headless"),
       QStringLiteral("-env:UserInstallation=file://") + QDir(workDir).filePath(QStringLiteral("lo-profile")),
       QStringLiteral("--convert-to"), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
       workbookPath, QStringLiteral("--outdir"), workDir});
  // A timeout after three minutes returns an empty, non-null string, so the caller's checks fail
  // rather than skip.
  if (!p.waitForFinished(180000)) return QStringLiteral("");
  // The output is named after the workbook's complete base name, so form.xlsx gives form.csv in
  // workDir.
  QFile csv(QDir(workDir).filePath(QFileInfo(workbookPath).completeBaseName() + QStringLiteral(".csv")));
  if (!csv.open(QIODevice::ReadOnly)) return QStringLiteral("");
  return QString::fromUtf8(csv.readAll());
}

}  // namespace testing_xlsx
