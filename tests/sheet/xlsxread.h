// Reading a saved workbook back in tests, with libzip and libxml2 directly:
// the parts of the package and XPath queries over them (prefix "m" is the
// spreadsheet namespace, "ct" the content-types one).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testing_xlsx {

// The bytes of one entry of a zip file; empty when there is none.
QByteArray zipEntry(const QString& zipPath, const QString& entry);
QStringList zipEntries(const QString& zipPath);
// Values (attribute values or element texts) that the expression selects.
QStringList xpath(const QByteArray& xml, const QString& expression);

// The first sheet of a workbook as CSV, converted by LibreOffice in a
// profile of its own under workDir; a null string when LibreOffice is not
// installed, an empty one when the conversion failed.
QString libreOfficeCsv(const QString& workbookPath, const QString& workDir);

}  // namespace testing_xlsx
