// The insured-persons base rebuilt from insurers' files: contents, indexes
// checked against a scan, failures that leave the base as it was, a base
// held by another process, and processes killed mid-rebuild.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "database/DataModulOpen.h"
#include "exchange/PolisRebuild.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/ntxindex.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

// Turns a UTF-8 literal into a QString, so that the Cyrillic step texts and names can be compared
// with what the code under test returns.
QString U(const char* s) { return QString::fromUtf8(s); }

// One row of an insurer's file; writeInsurer writes FATHER and EXTRA only when the file's layout
// has those columns.
struct Person {
  QString seria, number, family, name, father, shcompany, extra;
};

// The layout of an insurer's file: SERIA 9, NUMBER 16, FAMILY 30, NAME 15, then FATHER 20 and
// EXTRA 40 only on request, with SHCOMPANY 4 between them. Dropping EXTRA or FATHER gives a file
// with a column the base lacks, or one without a column the base has.
dbf::FieldList insurerFields(bool withExtra = true, bool withFather = true) {
  dbf::FieldList f = {dbf::FieldDef::character("SERIA", 9), dbf::FieldDef::character("NUMBER", 16),
                      dbf::FieldDef::character("FAMILY", 30), dbf::FieldDef::character("NAME", 15)};
  if (withFather) f.push_back(dbf::FieldDef::character("FATHER", 20));
  f.push_back(dbf::FieldDef::character("SHCOMPANY", 4));
  if (withExtra) f.push_back(dbf::FieldDef::character("EXTRA", 40));
  return f;
}

// Creates a new table at path and appends one record per person. A failed ASSERT here ends only
// this helper, and the test goes on to its own checks.
void writeInsurer(const QString& path, const std::vector<Person>& rows, const dbf::FieldList& fields = insurerFields()) {
  auto t = dbf::Table::create(path, fields);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  for (const Person& p : rows) {
    dbf::Record r = t.value()->blankRecord();
    // Sets a field only when the layout has a column of that name, so the same Person can be
    // written into files without FATHER, EXTRA or even SHCOMPANY.
    auto put = [&](const char* n, const QString& v) {
      const int i = r.indexOf(QString::fromLatin1(n));
      if (i >= 0) r.setText(i, v);
    };
    put("SERIA", p.seria);
    put("NUMBER", p.number);
    put("FAMILY", p.family);
    put("NAME", p.name);
    put("FATHER", p.father);
    put("SHCOMPANY", p.shcompany);
    put("EXTRA", p.extra);
    ASSERT_TRUE(t.value()->append(r).ok());
  }
}

// Persons of one insurer code, numbered from first.
std::vector<Person> persons(const char* code, int first, int count) {
  // For persons("1", 100, 5): NUMBER runs "0000000100" to "0000000104", SERIA for i=100 is "S2"
  // (100 % 7), FAMILY is "ФАМИЛИЯ9" (100 % 13) and NAME is "ИМЯ0". Series and names repeat between
  // persons, but zero-padded numbers from separate ranges never collide.
  std::vector<Person> v;
  for (int i = first; i < first + count; ++i)
    v.push_back({QStringLiteral("S%1").arg(i % 7), QStringLiteral("%1").arg(i, 10, 10, QLatin1Char('0')),
                 U("ФАМИЛИЯ%1").arg(i % 13), U("ИМЯ%1").arg(i % 5), U("ОТЧЕСТВО"), QString::fromLatin1(code),
                 QStringLiteral("x")});
  return v;
}

// Hashes the whole file, or gives "missing" when it cannot be opened, so a file that disappears
// also shows up as a change in files().
QByteArray digestOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "missing";
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Each test gets a fresh data folder without cards. The base is found under Polis, its indexes sit
// beside it in baseDir, and the insurers' files are kept apart in work.
class PolisRebuild : public ::testing::Test {
 public:
  void SetUp() override {
    fixture::BuildOptions o;
    o.withCards = false;
    ASSERT_TRUE(fixture::buildDataFolder(dir.path(), o).ok());
    bool found = false;
    // The name is resolved against the files that are really on disk; found stays false when there
    // is no such file.
    base = dbf::resolvePath(QStringLiteral("Polis/polis.dbf"), dir.path(), &found);
    ASSERT_TRUE(found) << base.toStdString();
    baseDir = QFileInfo(base).absolutePath();
  }
  QString ntx(const char* name) { return dbf::resolvePath(QString::fromLatin1(name), baseDir); }
  // The three files of the base, by content.
  std::vector<QByteArray> files() { return {digestOf(base), digestOf(ntx("polis.ntx")), digestOf(ntx("polis_fio.ntx"))}; }
  // Insurer files go into work, never into baseDir, so the ".polis*" listings and restore() see
  // only the base's own files.
  QString input(const char* name) { return QDir(work.path()).filePath(QString::fromLatin1(name)); }

  // Rows of the base by a scan, as "SERIA|NUMBER|FAMILY|NAME|FATHER|SHCOMPANY".
  std::multiset<QString> scan() {
    // A multiset lets the comparison ignore row order while still counting duplicate rows.
    std::multiset<QString> out;
    auto t = dbf::Table::open(base, {});
    EXPECT_TRUE(t.ok());
    dbf::Record r = t.value()->blankRecord();
    for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
      EXPECT_TRUE(t.value()->read(n, r).ok());
      QStringList f;
      for (const char* name : {"SERIA", "NUMBER", "FAMILY", "NAME", "FATHER", "SHCOMPANY"})
        f << r.text(r.indexOf(QString::fromLatin1(name)));
      out.insert(f.join('|'));
    }
    return out;
  }

  // Every record is found through both indexes under its own key.
  void checkIndexes() {
    // NUMBER is compared after the polis.ntx seek because series repeat and the hit has to be this
    // person. For polis_fio.ntx only the presence of a hit is checked, since FAMILY, NAME and
    // FATHER repeat across persons and the hit may be another record.
    auto t = dbf::Table::open(base, {});
    ASSERT_TRUE(t.ok());
    auto bySeria = dbf::ClipperIndex::open(*t.value(), ntx("polis.ntx"));
    ASSERT_TRUE(bySeria.ok()) << bySeria.status().message().toStdString();
    auto byName = dbf::ClipperIndex::open(*t.value(), ntx("polis_fio.ntx"));
    ASSERT_TRUE(byName.ok()) << byName.status().message().toStdString();
    dbf::Record r = t.value()->blankRecord();
    for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
      ASSERT_TRUE(t.value()->read(n, r).ok());
      auto f = [&](const char* name) { return r.text(r.indexOf(QString::fromLatin1(name))); };
      auto a = bySeria.value()->seekExact({f("SERIA"), f("NUMBER")});
      ASSERT_TRUE(a.has_value()) << n;
      dbf::Record found = t.value()->blankRecord();
      ASSERT_TRUE(t.value()->read(*a, found).ok());
      EXPECT_EQ(found.text(found.indexOf(u"NUMBER")), f("NUMBER"));
      auto b = byName.value()->seekExact({f("FAMILY"), f("NAME"), f("FATHER")});
      ASSERT_TRUE(b.has_value()) << n;
    }
  }

  QTemporaryDir dir, work;
  QString base, baseDir;
};

// Builds the same "a|b|…" keys that scan() yields from the rows that should go in. When withFather
// is false, FATHER is empty, as it is for a file without that column.
std::multiset<QString> expected(const std::vector<std::vector<Person>>& loaded, bool withFather = true) {
  std::multiset<QString> out;
  for (const auto& file : loaded)
    for (const Person& p : file)
      out.insert(QStringList{p.seria, p.number, p.family, p.name, withFather ? p.father : QString(), p.shcompany}.join('|'));
  return out;
}

}  // namespace

// Codes are matched by their number: "0001" and "1" both belong to insurer 1. Rows with code 5,
// and the "0001" rows in insurer 2's file, must not reach the base.
TEST_F(PolisRebuild, InsurersChosenAndRowsOfOtherCodes) {
  // Each file carries rows of other insurers too, written with the code in
  // other forms ("1", "0001", " 01").
  const auto first = persons("0001", 1, 40), firstAlt = persons("1", 100, 5), second = persons("2", 200, 30),
             other = persons("5", 300, 20);
  // file1 holds 40 + 5 + 20 = 65 rows and file2 holds 30 + 20 + 3 = 53 rows.
  std::vector<Person> file1 = first, file2 = second;
  file1.insert(file1.end(), firstAlt.begin(), firstAlt.end());
  file1.insert(file1.end(), other.begin(), other.end());
  file2.insert(file2.end(), other.begin(), other.end());
  file2.insert(file2.end(), first.begin(), first.begin() + 3);
  writeInsurer(input("polis0001.dbf"), file1);
  writeInsurer(input("polis0002.dbf"), file2);
  // A source pairs a file with the insurer code whose rows are taken from it, plus the step text
  // reported while that file loads.
  const TPolisRebuild::Source s1{input("polis0001.dbf"), 1, QStringLiteral("first")};
  const TPolisRebuild::Source s2{input("polis0002.dbf"), 2, QStringLiteral("second")};
  // Insurer 1 should get 45 rows: its 40 persons in "0001" form and 5 in "1" form.
  std::vector<Person> f1 = first;
  f1.insert(f1.end(), firstAlt.begin(), firstAlt.end());
  // The cases run in turn on the same folder. "both again" shows that a rebuild replaces rows
  // rather than adding to them, and "none" still ends as Rebuilt with an empty base.
  struct {
    const char* what;
    std::vector<TPolisRebuild::Source> sources;
    std::multiset<QString> base;
  } cases[] = {
      {"first only", {s1}, expected({f1})},
      {"second only", {s2}, expected({second})},
      {"both", {s1, s2}, expected({f1, second})},
      {"both again (the old base goes)", {s1, s2}, expected({f1, second})},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList steps;
    EXPECT_EQ(TPolisRebuild::RebuildFolder(baseDir, c.sources, [&](const QString& s) { steps << s; }),
              TPolisRebuild::Outcome::Rebuilt);
    EXPECT_EQ(scan(), c.base);
    checkIndexes();
    // Expected order of the steps: deletion, then each source's step in source order, then the two
    // index rebuilds. For "none" only those three fixed steps remain.
    QStringList want{U("Удаление полиса...")};
    for (const auto& s : c.sources) want << s.step;
    want << U("Перестройка индекса polis.ntx...") << U("Перестройка индекса polis_fio.ntx...");
    EXPECT_EQ(steps, want);
    // Nothing temporary is left, and the start finds the indexes current.
    EXPECT_EQ(QDir(baseDir).entryList({QStringLiteral(".polis*")}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(TDataOpening::PreparePolis(baseDir), QStringList());
  }
}

TEST_F(PolisRebuild, ExtraAndMissingFields) {
  // EXTRA is not in the base; FATHER is not in the file and stays empty.
  const auto rows = persons("1", 1, 25);
  writeInsurer(input("polis0001.dbf"), rows, insurerFields(true, false));
  // An empty step text is allowed for a source.
  ASSERT_EQ(TPolisRebuild::RebuildFolder(baseDir, {{input("polis0001.dbf"), 1, {}}}), TPolisRebuild::Outcome::Rebuilt);
  EXPECT_EQ(scan(), expected({rows}, false));
  checkIndexes();
}

// Every failure must leave the three files byte for byte as they were. In the first case the good
// file loads before badcode.dbf fails. The messages count rows from 1, so index 17 is "строка 18"
// and index 9 is "строка 10".
TEST_F(PolisRebuild, FailuresLeaveTheBaseAsItWas) {
  const auto good = persons("1", 1, 30);
  std::vector<Person> badCode = good;
  badCode[17].shcompany = QStringLiteral("X1");
  dbf::FieldList wide = insurerFields();
  // FAMILY is widened to 60 in this file only, so a 41-letter family name fits the file but not
  // the usual 30.
  for (auto& f : wide)
    if (f.name == QLatin1String("FAMILY")) f.length = 60;
  std::vector<Person> tooLong = good;
  tooLong[9].family = QStringLiteral("A FAMILY NAME OF MORE THAN THIRTY LETTERS");
  writeInsurer(input("good.dbf"), good);
  writeInsurer(input("badcode.dbf"), badCode);
  writeInsurer(input("toolong.dbf"), tooLong, wide);
  // This file has only SERIA and NUMBER; put() skips every other field.
  writeInsurer(input("nocode.dbf"), good, {dbf::FieldDef::character("SERIA", 9), dbf::FieldDef::character("NUMBER", 16)});
  // A file cut inside its records, and one cut inside its header.
  writeInsurer(input("truncated.dbf"), good);
  {
    QFile f(input("truncated.dbf"));
    // Cutting 200 bytes removes more than one 135-byte record (the dBase deletion flag plus the
    // field widths), so the last records are incomplete.
    ASSERT_TRUE(f.resize(f.size() - 200));
  }
  writeInsurer(input("header.dbf"), good);
  {
    QFile f(input("header.dbf"));
    // A dBase header is 32 bytes plus 32 per field descriptor, so 40 bytes ends inside the first
    // descriptor.
    ASSERT_TRUE(f.resize(40));
  }
  struct {
    const char* what;
    std::vector<TPolisRebuild::Source> sources;
    QStringList mustSay;
  } cases[] = {
      {"SHCOMPANY no number in row 18", {{input("good.dbf"), 1, {}}, {input("badcode.dbf"), 1, {}}},
       {QDir::toNativeSeparators(input("badcode.dbf")), U("строка 18"), U("поле SHCOMPANY"), U("\"X1\"")}},
      {"value too long for the base", {{input("toolong.dbf"), 1, {}}},
       {QDir::toNativeSeparators(input("toolong.dbf")), U("строка 10"), U("поле FAMILY"), U("не помещается")}},
      {"no SHCOMPANY", {{input("nocode.dbf"), 1, {}}}, {QDir::toNativeSeparators(input("nocode.dbf")), U("SHCOMPANY")}},
      {"truncated records", {{input("truncated.dbf"), 1, {}}},
       {QDir::toNativeSeparators(input("truncated.dbf")), U("обрезан")}},
      {"truncated header", {{input("header.dbf"), 1, {}}}, {QDir::toNativeSeparators(input("header.dbf"))}},
      {"missing file", {{input("absent.dbf"), 1, {}}}, {QDir::toNativeSeparators(input("absent.dbf"))}},
  };
  // The digests are taken once, and every case is compared against them, so no failure may leave a
  // trace that a later case would inherit.
  const auto before = files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // Returning at all, with any outcome, counts as a failure; each case must throw
      // EDatabaseError.
      TPolisRebuild::RebuildFolder(baseDir, c.sources);
      ADD_FAILURE() << "rebuilt";
    } catch (const ds::EDatabaseError& e) {
      // File names are expected in native separators, as the message shows them.
      for (const QString& s : c.mustSay) EXPECT_TRUE(e.message().contains(s)) << e.message().toStdString();
    }
    EXPECT_EQ(files(), before);
    EXPECT_EQ(QDir(baseDir).entryList({QStringLiteral(".polis*")}, QDir::Files | QDir::Hidden), QStringList());
  }
}

TEST_F(PolisRebuild, BaseHeldByAnotherProcess) {
  writeInsurer(input("polis0001.dbf"), persons("1", 1, 30));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child holds the base open and reports 'y' or 'n' through the pipe after its open attempt,
  // then waits in pause() until it is killed.
  if (child == 0) {
    auto t = dbf::Table::open(base, {});
    const char c = t.ok() ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  // The blocking read makes sure the rebuild starts only after the child holds the table.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  const auto before = files();
  // A held base gives Locked, not an exception, and the files must stay unchanged.
  EXPECT_EQ(TPolisRebuild::RebuildFolder(baseDir, {{input("polis0001.dbf"), 1, {}}}), TPolisRebuild::Outcome::Locked);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(QDir(baseDir).entryList({QStringLiteral(".polis*")}, QDir::Files | QDir::Hidden), QStringList());
  // SIGKILL is needed because the child is paused; waitpid reaps it, so nothing of it still holds
  // the base before the second rebuild.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // Once it has gone, the rebuild goes through.
  EXPECT_EQ(TPolisRebuild::RebuildFolder(baseDir, {{input("polis0001.dbf"), 1, {}}}), TPolisRebuild::Outcome::Rebuilt);
  EXPECT_EQ(LockedBaseText(), U("Невозможно получить монопольный доступ к таблице"));
}

TEST_F(PolisRebuild, KilledMidRebuildLeavesTheOldBaseOrTheNewWhole) {
  // 12000 rows make the rebuild long enough for a random kill to land inside it.
  writeInsurer(input("polis0001.dbf"), persons("1", 1, 6000));
  writeInsurer(input("polis0002.dbf"), persons("2", 10000, 6000));
  const std::vector<TPolisRebuild::Source> sources{{input("polis0001.dbf"), 1, {}}, {input("polis0002.dbf"), 2, {}}};
  // The old base's files, kept to be put back before each run.
  QTemporaryDir keep;
  const QStringList names{QFileInfo(base).fileName(), QFileInfo(ntx("polis.ntx")).fileName(),
                          QFileInfo(ntx("polis_fio.ntx")).fileName()};
  for (const QString& n : names) ASSERT_TRUE(QFile::copy(QDir(baseDir).filePath(n), QDir(keep.path()).filePath(n)));
  // Removes every file in baseDir, hidden leftovers included, then copies back the kept originals,
  // so each run starts from the old base.
  auto restore = [&] {
    for (const QString& n : QDir(baseDir).entryList(QDir::Files | QDir::Hidden)) QFile::remove(QDir(baseDir).filePath(n));
    for (const QString& n : names) ASSERT_TRUE(QFile::copy(QDir(keep.path()).filePath(n), QDir(baseDir).filePath(n)));
  };
  const std::multiset<QString> oldRows = scan();
  // One whole run in a child, timed, gives the new base.
  auto runChild = [&]() -> pid_t {
    const pid_t pid = fork();
    if (pid == 0) {
      try {
        TPolisRebuild::RebuildFolder(baseDir, sources);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    return pid;
  };
  QElapsedTimer clock;
  clock.start();
  pid_t pid = runChild();
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Elapsed time in microseconds, at least 1000. For a 250 ms run, took is 250000; even-numbered
  // kills sleep up to 275000 µs, and odd-numbered ones between 175000 and 275000 µs.
  const qint64 took = std::max<qint64>(clock.nsecsElapsed() / 1000, 1000);  // microseconds
  const std::multiset<QString> newRows = scan();
  // The old and new row sets must differ, or a surviving base could not be told apart.
  ASSERT_NE(oldRows, newRows);

  std::mt19937 random(std::random_device{}());
  int sawOld = 0, sawNew = 0;
  for (int kill = 0; kill < 30; ++kill) {
    SCOPED_TRACE(kill);
    restore();
    pid = runChild();
    // Every other kill falls near the end, where the files are swapped.
    const qint64 from = kill % 2 ? took * 7 / 10 : 0;
    // The upper bound of 110% of took lets some kills land after the child has finished, so the
    // new base is also seen.
    usleep(useconds_t(std::uniform_int_distribution<qint64>(from, took * 11 / 10)(random)));
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    const std::multiset<QString> rows = scan();
    // Only the old rows whole or the new rows whole may remain, never a mixture.
    ASSERT_TRUE(rows == oldRows || rows == newRows);
    (rows == oldRows ? sawOld : sawNew)++;
    // The start puts back what a killed run left missing; then both
    // indexes serve the table there is.
    TDataOpening::PreparePolis(baseDir);
    checkIndexes();
    // A failed ASSERT in checkIndexes returns only from that helper; this check stops the loop as
    // well.
    if (HasFatalFailure()) return;
  }
  // A further rebuild clears what the killed ones left.
  EXPECT_EQ(TPolisRebuild::RebuildFolder(baseDir, sources), TPolisRebuild::Outcome::Rebuilt);
  EXPECT_EQ(scan(), newRows);
  EXPECT_EQ(QDir(baseDir).entryList({QStringLiteral(".polis*")}, QDir::Files | QDir::Hidden), QStringList());
  // The counts of old and new outcomes go to the test report only; they do not affect the result.
  RecordProperty("old", sawOld);
  RecordProperty("new", sawNew);
}
