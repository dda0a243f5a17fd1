// libFuzzer target: the import folder's check. Byte 0 chooses one of the
// seven tables of an unpacked export (modulo 7, in the order of
// TLoadImport::FileNames()), the rest of the input is that file; the other
// six are those of a real export of a fixture folder. Check() must refuse
// with a message (ds::EDatabaseError) or list its findings; it never
// crashes, hangs or writes. Seeds: tests/exchange/corpus/fuzz_import_check
// (scripts/fuzz-seeds writes them).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "database/DataModul.h"
#include "exchange/ExportRegister.h"
#include "exchange/LoadImport.h"
#include "platform/dataset/errors.h"
#include "platform/widgets/longjob.h"
#include "tools/fixture/FixtureBuilder.h"
#include "tools/fixture/ImportFolder.h"

namespace {

[[noreturn]] void fail(const QString& why) {
  std::fprintf(stderr, "fuzz_import_check: %s\n", qPrintable(why));
  std::abort();
}

struct World {
  QTemporaryDir dir;
  QString target, unpacked, folder;
  TData data;

  World() {
    static int argc = 1;
    static char name[] = "fuzz_import_check";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    const QString source = dir.filePath(QStringLiteral("source"));
    target = dir.filePath(QStringLiteral("target"));
    unpacked = dir.filePath(QStringLiteral("unpacked"));
    folder = dir.filePath(QStringLiteral("folder"));
    fixture::BuildOptions small;
    small.content.persons = 20;
    small.content.cards = 8;
    if (auto s = fixture::buildDataFolder(source, small); !s.ok()) fail(s.message());
    {
      TData from;
      OpenDataFolder(from, source);
      TRegisterExport exporter(from, source, QStringLiteral(HARVEL_HOME_TERRITORY));
      exporter.WorkFolder = dir.filePath(QStringLiteral("work"));
      QDir().mkpath(exporter.WorkFolder);
      ExportRequest r;
      r.start = QDate(2000, 1, 1);
      r.end = QDate(2030, 12, 31);
      ui::LongJob job;
      const TRegisterExport::Outcome out = exporter.Run(r, job);
      if (out.written.isEmpty()) fail(QStringLiteral("the export wrote no archive"));
      if (auto s = fixture::unpackArchive(out.written.front(), unpacked); !s.ok()) fail(s.message());
      from.CloseTables();
    }
    small.content.seed = 777;
    small.content.cards = 4;
    if (auto s = fixture::buildDataFolder(target, small); !s.ok()) fail(s.message());
    OpenDataFolder(data, target);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static World world;
  if (size == 0) return 0;
  const QStringList& names = TLoadImport::FileNames();
  const QString chosen = names[int(bytes[0] % names.size())];
  QDir(world.folder).removeRecursively();
  QDir().mkpath(world.folder);
  for (const QString& n : names) {
    const QString to = QDir(world.folder).filePath(n);
    if (n == chosen) {
      QFile f(to);
      if (!f.open(QIODevice::WriteOnly)) return 0;
      f.write(reinterpret_cast<const char*>(bytes) + 1, qint64(size - 1));
    } else {
      QFile::copy(fixture::importFile(world.unpacked, n), to);
    }
  }
  TLoadImport imp(world.data);
  ui::LongJob job;
  try {
    imp.Check(world.folder, job);
    (void)imp.KontrLines();
    (void)imp.CardsToWrite();
  } catch (const ds::EDatabaseError&) {
  }
  return 0;
}
