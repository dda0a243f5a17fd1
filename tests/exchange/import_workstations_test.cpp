// The import beside other workstations, each a process of its own: two
// imports of one folder at once, imports killed at random moments, and a
// start and an export of another workstation while an import runs. The
// worker (ImportWorker.Run) is this test program started again.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <map>
#include <set>

#include "import_fixture.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/mdxindex.h"

using namespace importtest;

namespace {

qint64 idOf(const Row& r) { return qint64(r.at("ID").toDouble()); }

const std::pair<const char*, const char*> kChildren[] = {{"mtl.dbf", "MTL.DBF"},         {"operat.dbf", "OPERAT.DBF"},
                                                        {"mtlusl.dbf", "mtlusl.dbf"},   {"parents.dbf", "PARENTS.DBF"},
                                                        {"otpusk.dbf", "otpusk.dbf"},   {"death.dbf", "DEATH.DBF"}};

QString personOf(const Row& r) {
  return r.at("FAMILY") + '|' + r.at("NAME") + '|' + r.at("FATHER") + '|' + r.at("DR") + '|' + r.at("IN_STAC") + '|' +
         r.at("OUT_STAC");
}

// An import of folder into target in a process of its own; with a pause,
// it waits that many milliseconds after each card it takes (so that its
// writing lasts while another workstation works beside it); with a group
// size, it writes that many cards at a time at most.
std::unique_ptr<QProcess> startImport(const QString& target, const QString& folder, int cardPauseMs = 0,
                                      int groupCards = 0) {
  auto p = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("IMPORT_WORKER_TARGET", target);
  env.insert("IMPORT_WORKER_FOLDER", folder);
  if (cardPauseMs > 0) env.insert("IMPORT_WORKER_CARD_PAUSE_MS", QString::number(cardPauseMs));
  if (groupCards > 0) env.insert("IMPORT_WORKER_GROUP", QString::number(groupCards));
  p->setProcessEnvironment(env);
  p->start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {"--gtest_filter=ImportWorker.Run"});
  EXPECT_TRUE(p->waitForStarted());
  return p;
}

class ImportBeside : public ImportFolder {
 public:
  // Every card of the folder is in the target once (or, while imports are
  // still to come, at most once), with as many rows in each detail table as
  // the folder gives it.
  void expectEveryCardOnceAndWhole(bool allThere = true) { expectWholeIn(target.path(), allThere); }
  void expectWholeIn(const QString& into, bool allThere) {
    auto live = [&](const char* name) { return fixture::importFile(into, QString::fromLatin1(name)); };
    std::map<QString, qint64> folderCard;  // person -> number in the folder
    for (const Row& r : rowsOf(fixture::importFile(folder(), "stacion.dbf"))) folderCard[personOf(r)] = idOf(r);
    std::map<QString, std::vector<qint64>> liveCards;
    for (const Row& r : rowsOf(live("STACION.DBF"))) liveCards[personOf(r)].push_back(idOf(r));
    std::map<std::pair<int, qint64>, int> folderRows, liveRows;
    for (int c = 0; c < 6; ++c) {
      for (const Row& r : rowsOf(fixture::importFile(folder(), kChildren[c].first)))
        ++folderRows[std::make_pair(c, idOf(r))];
      for (const Row& r : rowsOf(live(kChildren[c].second))) ++liveRows[std::make_pair(c, idOf(r))];
    }
    for (const auto& [person, number] : folderCard) {
      const auto it = liveCards.find(person);
      if (!allThere && it == liveCards.end()) continue;
      ASSERT_NE(it, liveCards.end()) << person.toStdString() << " is missing";
      ASSERT_EQ(it->second.size(), 1u) << person.toStdString() << " is there " << it->second.size() << " times";
      for (int c = 0; c < 6; ++c)
        EXPECT_EQ(liveRows[std::make_pair(c, it->second[0])], folderRows[std::make_pair(c, number)])
            << person.toStdString() << ", " << kChildren[c].second;
    }
    // No row belongs to a card that is not there (a half-written card).
    std::set<qint64> numbers;
    for (const Row& r : rowsOf(live("STACION.DBF"))) numbers.insert(idOf(r));
    for (const auto& [key, n] : liveRows) EXPECT_TRUE(numbers.count(key.second)) << "rows of missing card " << key.second;
  }
};

}  // namespace

// Two workstations import the same unpacked folder at the same moment: the
// cards come in once. The one that finds the other at work is told so.
TEST_F(ImportBeside, TwoImportsOfOneFolderAtOnceAddItsCardsOnce) {
  data.CloseTables();
  const size_t before = rowsOf(live("STACION.DBF")).size();
  const size_t cards = rowsOf(fixture::importFile(folder(), "stacion.dbf")).size();
  auto a = startImport(target.path(), folder());
  auto b = startImport(target.path(), folder());
  int refused = 0;
  for (QProcess* p : {a.get(), b.get()}) {
    ASSERT_TRUE(p->waitForFinished(300000));
    const QString out = QString::fromUtf8(p->readAllStandardOutput());
    if (out.contains(U("В эту базу уже идет загрузка"))) {
      ++refused;
      EXPECT_TRUE(out.contains(U("рабочее место"))) << out.toStdString();
    } else {
      EXPECT_EQ(p->exitCode(), 0) << out.toStdString();
    }
  }
  EXPECT_LE(refused, 1);
  EXPECT_EQ(rowsOf(live("STACION.DBF")).size(), before + cards);
  expectEveryCardOnceAndWhole();
}

// Imports killed while they write (a power cut, a crash). After some of
// the kills the program starts on the folder (which takes away a
// half-written card) and nothing is doubled or half there; an import that
// ran to its end left every card whole; the run that completes after the
// kills brings every card of the folder in once, with all its rows.
//
// The kills fall at points spread over an import's span (from holding the
// folder to its end, measured once): near its start, in its middle and
// near its end, a few seconds in all. With HARVEL_SOAK=1 it is a soak of
// some minutes: six folders side by side, each with imports killed in it
// five times at random points, thirty kills under one another's load. The
// soak's imports pause after each card and write groups of one to eight
// cards, so that they are still at work when its poll of six folders comes
// round and its kills fall among their groups' writes.
TEST_F(ImportBeside, KilledImportsLeaveEveryCardWholeOnceTheRunCompletes) {
  const bool soak = qEnvironmentVariableIsSet("HARVEL_SOAK");
  const int pauseMs = soak ? 4 : 0;
  QRandomGenerator rng(50);
  auto groupCards = [&] { return soak ? 1 + int(rng.bounded(8)) : 0; };
  data.CloseTables();
  fixture::BuildOptions own;  // the target's people, not the folder's
  own.content.cards = 6;
  own.content.seed = 777;
  auto lockOf = [](const QString& into) { return QDir(into).filePath(QStringLiteral("load.jrn")); };
  // The import holds the folder: its lock file names its process (a file a
  // killed one left names another).
  auto holds = [&](const QString& into, const QProcess& p) {
    QFile f(lockOf(into));
    return f.open(QIODevice::ReadOnly) &&
           QString::fromUtf8(f.readAll()).contains(QStringLiteral(" %1, ").arg(p.processId()));
  };
  // How long an import writes here (from its lock to its end), to kill within it.
  qint64 span = 0;
  {
    QTemporaryDir probe;
    ASSERT_TRUE(fixture::buildDataFolder(probe.path(), own).ok());
    auto p = startImport(probe.path(), folder(), pauseMs, groupCards());
    while (!holds(probe.path(), *p) && p->state() != QProcess::NotRunning && !p->waitForFinished(2)) {
    }
    QElapsedTimer clock;
    clock.start();
    // (waitForFinished says false for a process that is through already.)
    if (p->state() != QProcess::NotRunning) {
      ASSERT_TRUE(p->waitForFinished(300000));
    }
    ASSERT_EQ(p->exitCode(), 0) << p->readAllStandardOutput().toStdString();
    span = std::max<qint64>(clock.elapsed(), 50);
  }
  const int kFolders = soak ? 6 : 1, kKillsEach = 5, kStartEvery = soak ? 3 : 2;
  struct Chain {
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> import;
    qint64 killAt = -1;  // once it holds the folder: when to kill it
    qint64 heldAt = 0;
    int killed = 0;
  };
  std::vector<Chain> chains(kFolders);
  for (Chain& c : chains) {
    c.dir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(fixture::buildDataFolder(c.dir->path(), own).ok());
  }
  QElapsedTimer clock;
  clock.start();
  for (int done = 0; done < kFolders;) {
    done = 0;
    for (Chain& c : chains) {
      const QString into = c.dir->path();
      if (c.killed >= kKillsEach && !c.import) {
        ++done;
        continue;
      }
      if (!c.import) {
        c.import = startImport(into, folder(), pauseMs, groupCards());
        c.killAt = -1;
        continue;
      }
      if (c.import->state() == QProcess::NotRunning || c.import->waitForFinished(1)) {
        // It ran to its end: every card whole; the kills go on in a new
        // folder, within the span this import took (the machine got faster).
        ASSERT_EQ(c.import->exitCode(), 0) << c.import->readAllStandardOutput().toStdString();
        if (c.killAt >= 0) span = std::max<qint64>(std::min(span, clock.elapsed() - c.heldAt), 20);
        c.import.reset();
        expectWholeIn(into, true);
        c.dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(fixture::buildDataFolder(c.dir->path(), own).ok());
        continue;
      }
      if (c.killAt < 0) {
        // Short: the kills move along the span, from a tenth to nine tenths.
        if (!holds(into, *c.import)) continue;
        c.heldAt = clock.elapsed();
        c.killAt = clock.elapsed() + (soak ? qint64(rng.bounded(int(span))) : span * (1 + 2 * c.killed) / 10);
        continue;
      }
      if (clock.elapsed() < c.killAt) continue;
      c.import->kill();  // SIGKILL
      c.import->waitForFinished();
      c.import.reset();
      if (++c.killed % kStartEvery != 0) continue;
      TData probe;
      try {
        OpenDataFolder(probe, into);
      } catch (const ds::EDatabaseError& e) {
        FAIL() << into.toStdString() << ": the folder does not open: " << e.message().toStdString();
      }
      probe.CloseTables();
      expectWholeIn(into, false);
    }
    QThread::msleep(2);
  }
  for (Chain& c : chains) {
    auto last = startImport(c.dir->path(), folder());
    ASSERT_TRUE(last->waitForFinished(300000));
    ASSERT_EQ(last->exitCode(), 0) << last->readAllStandardOutput().toStdString();
    expectWholeIn(c.dir->path(), true);
  }
}

// While another workstation imports, a start opens the folder and an export
// goes through, each exported card with all its rows.
TEST_F(ImportBeside, AStartAndAnExportGoThroughWhileAnImportRuns) {
  data.CloseTables();
  // The import writes its cards in a few milliseconds: it pauses after each
  // and writes four at a time, so that the start below finds it at work,
  // cards written and cards to come.
  auto importer = startImport(target.path(), folder(), 25, 4);
  // Once the import holds the folder (its lock file is there), this
  // workstation starts and exports.
  const QString lock = QDir(target.path()).filePath(QStringLiteral("load.jrn"));
  for (int waited = 0; waited < 30000 && !QFile::exists(lock) && importer->state() != QProcess::NotRunning;
       waited += 5)
    QThread::msleep(5);
  EXPECT_TRUE(QFile::exists(lock)) << "the import was over before the start";
  int starts = 0, exports = 0;
  do {
    QTemporaryDir work;
    TData other;
    try {
      OpenDataFolder(other, target.path());
      ++starts;
      const TRegisterExport::Outcome out =
          exportCards(other, target.path(), work.path(), QDate(2000, 1, 1), QDate(2030, 12, 31));
      ASSERT_TRUE(out.exported);
      ++exports;
      // Each card of the export has the rows of its stages that the
      // folder's card has (once the import is through, nobody changes them).
      QTemporaryDir unpacked;
      ASSERT_TRUE(fixture::unpackArchive(out.written.front(), unpacked.path()).ok());
      std::map<qint64, int> exportedStages;
      for (const Row& s : rowsOf(fixture::importFile(unpacked.path(), "mtl.dbf"))) ++exportedStages[idOf(s)];
      std::map<qint64, int> liveStages;
      for (const Row& s : rowsOf(live("MTL.DBF"))) ++liveStages[idOf(s)];
      for (const Row& c : rowsOf(fixture::importFile(unpacked.path(), "stacion.dbf")))
        EXPECT_EQ(exportedStages[idOf(c)], liveStages[idOf(c)]) << "card " << idOf(c);
    } catch (const ds::EDatabaseError& e) {
      ADD_FAILURE() << "start " << starts << ", export " << exports << ": " << e.message().toStdString();
    }
    other.CloseTables();
  } while (importer->state() != QProcess::NotRunning && starts < 2);
  // The import may be through already (an export pumps events, and with
  // them the news of its end): waitForFinished says false for that.
  if (importer->state() != QProcess::NotRunning) {
    ASSERT_TRUE(importer->waitForFinished(300000));
  }
  EXPECT_EQ(importer->exitCode(), 0) << importer->readAllStandardOutput().toStdString();
  EXPECT_GT(starts, 0);
  expectEveryCardOnceAndWhole();
}

// The import as a workstation runs it, in a process of its own; a refusal
// is printed for the test that started it.
TEST(ImportWorker, Run) {
  const QString target = qEnvironmentVariable("IMPORT_WORKER_TARGET");
  if (target.isEmpty()) GTEST_SKIP() << "run by the ImportBeside tests";
  const int pause = qEnvironmentVariableIntValue("IMPORT_WORKER_CARD_PAUSE_MS");
  if (pause > 0)
    ui::LongJob::SetDisplay([pause](const ui::LongJob::State& s) {
      if (s.text == U("Загрузка карт") && s.value > 0) QThread::msleep(pause);
    });
  const int group = qEnvironmentVariableIntValue("IMPORT_WORKER_GROUP");
  TData data;
  try {
    OpenDataFolder(data, target);
    TLoadImport imp(data);
    if (group > 0) imp.SetGroupSize(size_t(group));
    ui::LongJob job;
    imp.Check(qEnvironmentVariable("IMPORT_WORKER_FOLDER"), job);
    imp.Write(job);
  } catch (const ds::EDatabaseError& e) {
    std::printf("%s\n", e.message().toUtf8().constData());
    std::fflush(stdout);
    FAIL();
  }
}
