// The card editor on a folder of 200,000 cards: moving from card to card as
// the toolbar's "На следующую запись" does (the validation gate, the post
// and flush of the card, the sanctions of the new card, the buttons and the
// after-scroll refresh of every page), a figure per move.
//
//   card_editor_next   time per move, best of three runs of the moves
//   (with the validation gate alone and the dataset's step with the window's
//   refresh alone beside it)
//   gate_refusals      moves the gate refused (the cursor was then moved on
//                      by the dataset so the run goes on; the figure counts
//                      the refused click as well)
//
// The folder is made once by the fixture builder in HARVEL_BENCH_DATA
// (default "bench-data" in the current folder); HARVEL_BENCH_EDITOR_CARDS
// changes its size and HARVEL_BENCH_EDITOR_MOVES the moves per run.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>

#include "app/Start.h"
#include "card/Stacion.h"
#include "database/BdeConfig.h"
#include "database/DataModul.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "platform/widgets/prompt.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

int envInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QString root = qEnvironmentVariable("HARVEL_BENCH_DATA");
  if (root.isEmpty()) root = QDir::current().absoluteFilePath(QStringLiteral("bench-data"));
  const int cards = envInt("HARVEL_BENCH_EDITOR_CARDS", 200000);
  const int moves = envInt("HARVEL_BENCH_EDITOR_MOVES", 2000);
  const QString folder = QStringLiteral("%1/editor-%2").arg(root).arg(cards);
  setSettingsStoreFile(QDir::temp().filePath(QStringLiteral("bench_card_editor-%1.ini").arg(QCoreApplication::applicationPid())));
  if (!QFile::exists(folder + QStringLiteral("/.bench-done"))) {
    std::printf("making %s (once; kept for the next runs)\n", qPrintable(folder));
    std::fflush(stdout);
    QDir(folder).removeRecursively();
    const dbf::Status s = fixture::buildBigDataFolder(folder, cards, 1000);
    if (!s.ok()) {
      std::fprintf(stderr, "bench_card_editor: %s\n", qPrintable(s.message()));
      return 1;
    }
    QFile mark(folder + QStringLiteral("/.bench-done"));
    mark.open(QIODevice::WriteOnly);
  }
  QDir::setCurrent(folder);
  ui::ScriptedAnswers answers;  // no box ever shows
  TData data;
  data.SetDataFolder(folder);
  Data = &data;
  TDM dm;
  DM = &dm;
  TDM_ONCO onco;
  DM_ONCO = &onco;
  TOpenForm::SetModeFactory(TOpenForm::Mode::Card, [&data](TOpenForm&) { return new TStac(data); });
  TOpenForm window(data, &dm, &onco);
  OpenForm = &window;
  window.show();
  if (!window.DatabaseOpened) {
    std::fprintf(stderr, "bench_card_editor: the folder did not open\n");
    return 1;
  }
  window.N3->trigger();  // round-the-clock care: most of the cards
  window.N6->trigger();
  TStac* stac = Stac;
  if (!stac) return 1;
  ds::Table& card = data.Stacion;
  const int n = std::min(moves, card.RecordCount() - 1);
  double best = 1e300;
  int refused = 0;
  for (int run = 0; run < 3; ++run) {
    card.First();
    refused = 0;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) {
      const QVariant before = card.FieldByName(QStringLiteral("ID"))->Value();
      stac->bNextClick();
      if (card.FieldByName(QStringLiteral("ID"))->Value() == before) {
        ++refused;
        card.Next();
      }
    }
    best = std::min(best, t.nsecsElapsed() / 1e9 / n);
  }
  // The parts of a move: the gate alone on one card, and the dataset's step
  // with the refresh it sets off (details, sanctions, every page) alone.
  double gate = 1e300, step = 1e300;
  for (int run = 0; run < 3; ++run) {
    card.First();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) stac->KontrolRec(0);
    gate = std::min(gate, t.nsecsElapsed() / 1e9 / n);
    card.First();
    t.restart();
    for (int i = 0; i < n; ++i) card.Next();
    step = std::min(step, t.nsecsElapsed() / 1e9 / n);
  }
  std::printf("card_editor_next: %.3f ms per move over %d moves, %d cards in the range of %d\n", best * 1e3, n,
              card.RecordCount(), cards);
  std::printf("  of which the validation gate %.3f ms, the step with the refresh of the window %.3f ms\n",
              gate * 1e3, step * 1e3);
  std::printf("gate_refusals %d of %d\n", refused, n);
  std::fflush(stdout);
  std::_Exit(0);
}
