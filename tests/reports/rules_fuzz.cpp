// libFuzzer target: the form rule tables with the rule engine. Byte 0
// chooses one of "Forms.dbf", "strings.DBF", "zapoln.dbf", "F4000.dbf"
// (modulo 4); the rest of the input replaces that table of a fixture
// folder's handbooks, and the forms that read it are built from the
// folder's census rows and cards (No. 30 and No. 14-DS from the first
// three, No. 14 from F4000.dbf). A form is built, or refused with a
// message (FormError, a formula's error, the engine's error); never a
// crash or a hang. Seeds: tests/reports/corpus/fuzz_form_rules
// (scripts/fuzz-seeds).
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "database/DataModul.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/paths.h"
#include "platform/sheet/formula.h"
#include "platform/sheet/sheet.h"
#include "platform/workbook/workbook.h"
#include "reports/StatForms.h"
#include "tools/fixture/FixtureBuilder.h"
#include "tools/fixture/Form14Template.h"

namespace {

const char* const kTables[] = {"Forms.dbf", "strings.DBF", "zapoln.dbf", "F4000.dbf"};

struct World {
  QTemporaryDir dir;
  QString folder, sprav, tpl;
  std::map<QString, QByteArray> sound;  // each table as the fixture wrote it
  TData data;

  World() {
    static int argc = 1;
    static char name[] = "fuzz_form_rules";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    folder = dir.filePath(QStringLiteral("data"));
    fixture::BuildOptions o;
    o.content.persons = 20;
    o.content.cards = 12;
    if (auto s = fixture::buildDataFolder(folder, o); !s.ok()) {
      std::fprintf(stderr, "fuzz_form_rules: %s\n", qPrintable(s.message()));
      std::abort();
    }
    tpl = dir.filePath(QStringLiteral("F14.xltx"));
    fixture::writeForm14Template(tpl);
    OpenDataFolder(data, folder);
    sprav = QFileInfo(data.Forms.FilePath()).absolutePath();
    for (const char* t : kTables) {
      QFile f(dbf::resolvePath(QString::fromLatin1(t), sprav));
      if (!f.open(QIODevice::ReadOnly)) std::abort();
      sound[QString::fromLatin1(t)] = f.readAll();
    }
  }

  void put(const QString& table, const QByteArray& bytes) {
    QFile f(dbf::resolvePath(table, sprav));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(bytes);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static World world;
  if (size == 0) return 0;
  const QString chosen = QString::fromLatin1(kTables[bytes[0] % 4]);
  TData& data = world.data;
  for (ds::Table* t : {&data.Forms, &data.Strings, &data.Zapoln}) t->Close();
  world.put(chosen, QByteArray(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size - 1)));
  const QDate start(2023, 1, 1), end(2024, 12, 31);
  try {
    for (ds::Table* t : {&data.Forms, &data.Strings, &data.Zapoln}) t->Open();
    // The forms that read the table chosen.
    if (chosen == QLatin1String("F4000.dbf")) {
      workbook::Workbook book = workbook::Workbook::open(world.tpl);
      reports::BuildForm14(data, book, start, end);
    } else {
      sheet::Sheet s30, s141;
      reports::BuildForm30(data, s30, start, end);
      reports::BuildForm141(data, s141, start, end);
    }
  } catch (const ds::EDatabaseError&) {
  } catch (const reports::FormError&) {
  } catch (const sheet::FormulaError&) {
  } catch (const workbook::WorkbookError&) {
  }
  for (ds::Table* t : {&data.Forms, &data.Strings, &data.Zapoln}) t->Close();
  world.put(chosen, world.sound[chosen]);
  return 0;
}
