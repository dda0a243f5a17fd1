// libFuzzer target: any bytes as the fund's identification answer file
// ("out_NNN.dbf" of the folder's hospital) applied to a fixture folder's
// cards. The answers are applied (or the file refused with a message
// naming file, row and field); never a crash or a hang. The folder's cards
// change from run to run, which the target does not mind. Seeds:
// tests/exchange/corpus/fuzz_ident_answers (scripts/fuzz-seeds).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "database/DataModul.h"
#include "database/uDM.h"
#include "exchange/IdentAnswers.h"
#include "platform/dataset/errors.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

struct World {
  QTemporaryDir dir;
  QString answer;
  TData data;
  std::unique_ptr<TDM> dm;

  World() {
    static int argc = 1;
    static char name[] = "fuzz_ident_answers";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    const QString folder = dir.filePath(QStringLiteral("data"));
    fixture::BuildOptions o;
    o.content.persons = 20;
    o.content.cards = 12;
    if (auto s = fixture::buildDataFolder(folder, o); !s.ok()) {
      std::fprintf(stderr, "fuzz_ident_answers: %s\n", qPrintable(s.message()));
      std::abort();
    }
    OpenDataFolder(data, folder);
    data.SetTipStac(1);
    dm = std::make_unique<TDM>();
    QString lpu = QStringLiteral("000");
    if (data.Init.Locate(QStringLiteral("ID"), QVariantList{QStringLiteral("lpu")}, ds::loCaseInsensitive))
      lpu = QStringLiteral("%1").arg(data.Init.FieldByName(QStringLiteral("PATH"))->AsString().trimmed().toInt(), 3,
                                     10, QLatin1Char('0'));
    answer = dir.filePath(QStringLiteral("out_%1_01.dbf").arg(lpu));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static World world;
  {
    QFile f(world.answer);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(bytes), qint64(size));
  }
  try {
    TIdentAnswers answers(world.data, *world.dm);
    (void)answers.Apply(world.answer);
  } catch (const ds::EDatabaseError&) {
  }
  return 0;
}
