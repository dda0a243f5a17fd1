// make_transfiles FOLDER: writes the tables of the data folder in their
// current structure, without rows and without index files, into FOLDER: the
// folder "TransFiles" that Tablorn ships with and reads beside itself. Every
// build writes it, so Tablorn started in a data folder of an older structure
// has the tables to roll out.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "database/Schema.h"
#include "fixture/FixtureBuilder.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_transfiles FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  int written = 0;
  for (const schema::TableDef& t : schema::tables()) {
    if (t.place != schema::Place::DataFolder) continue;
    // Tablorn gives the new tables no index: none is shipped.
    schema::TableDef bare = t;
    bare.tags.clear();
    bare.ntx.clear();
    bare.indexFile.clear();
    const QString path = QDir(folder).filePath(t.fileName);
    const dbf::Status s = fixture::writeTable(path, bare, nullptr, false);
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.message().toLocal8Bit().constData());
      return 1;
    }
    ++written;
  }
  if (written == 0) {
    std::fprintf(stderr, "no table of the data folder in the schema\n");
    return 1;
  }
  return 0;
}
