// make_templates FOLDER: writes the program's templates into FOLDER
// ("F14.xltx", "Form_108.xltx"), the folder "Sprav" beside the program, and
// the handbook of the services of each operation that the card editor reads
// there ("OPERUSL.dbf", the demo content of the fixture).
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "database/Schema.h"
#include "fixture/FixtureBuilder.h"
#include "fixture/Form108Template.h"
#include "fixture/Form14Template.h"
#include "platform/workbook/workbook.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_templates FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  try {
    fixture::writeForm14Template(QDir(folder).filePath(QStringLiteral("F14.xltx")));
    fixture::writeForm108Template(QDir(folder).filePath(QStringLiteral("Form_108.xltx")));
  } catch (const workbook::WorkbookError& e) {
    std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
    return 1;
  }
  const schema::TableDef* operusl = schema::findTable(u"operusl.dbf");
  const auto content = fixture::handbookContent(fixture::BuildOptions::defaultContent());
  const auto rows = content.find(QStringLiteral("OPERUSL.DBF"));
  if (!operusl || rows == content.end()) {
    std::fprintf(stderr, "the fixture has no OPERUSL.dbf\n");
    return 1;
  }
  const dbf::Status s = fixture::writeTable(QDir(folder).filePath(QStringLiteral("OPERUSL.dbf")), *operusl,
                                            &rows->second, false);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
