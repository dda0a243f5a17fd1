// Tables written and indexes kept by other programs: Debian's python3-dbf
// and Perl XBase write the tables and edit rows in place (neither keeps an
// .mdx or .ntx). A table edited without its index never serves a seek
// through the stale index; an index another program kept right (emulated:
// its pages written anew, our mark in the header left as it was or never
// written) is accepted and stamped; a wrong one is refused naming the file.
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "index_fixture.h"
#include "platform/dbf/index.h"
#include "platform/dbf/internal/indexmark.h"
#include "platform/dbf/internal/mdxfile.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/internal/ntxfile.h"
#include "platform/dbf/ntxindex.h"

using namespace dbf;
using namespace fixture;

namespace {

const char* kPython = "/usr/bin/python3";
const char* kPerl = "/usr/bin/perl";

bool runs(const QString& program, const QStringList& args) {
  if (!QFileInfo::exists(program)) return false;
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
bool havePythonDbf() { return runs(kPython, {"-c", "import dbf"}); }
bool havePerlXBase() { return runs(kPerl, {"-MXBase", "-e1"}); }

// Runs a script with arguments; its output, or a failure of the test.
QString run(const char* program, const char* script, const QStringList& args) {
  QProcess p;
  p.start(QString::fromLatin1(program),
          QStringList{QString::fromLatin1(program) == kPython ? "-c" : "-e", QString::fromUtf8(script)} + args);
  EXPECT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// python3-dbf: sets a character field of record N (1-based) in place.
const char* kPySet = R"PY(
import sys, warnings
warnings.simplefilter('ignore')
import dbf
t = dbf.Table(sys.argv[1])
t.open(dbf.READ_WRITE)
with t[int(sys.argv[2]) - 1] as r:
    v = sys.argv[4]
    setattr(r, sys.argv[3].lower(), int(v) if sys.argv[3] in ('ID', 'TIP') else v)
t.close()
)PY";

// python3-dbf: appends a card.
const char* kPyAppend = R"PY(
import sys, warnings
warnings.simplefilter('ignore')
import dbf
t = dbf.Table(sys.argv[1])
t.open(dbf.READ_WRITE)
t.append((int(sys.argv[2]), sys.argv[3], sys.argv[4], dbf.Date(1990, 1, 1), 1))
t.close()
)PY";

// Perl XBase: sets a character field of record N (1-based) in place.
const char* kPlSet = R"PL(
use strict;
use XBase;
use Encode qw(encode decode);
my ($file, $n, $field, $value) = @ARGV;
my $t = XBase->new($file) or die XBase->errstr;
$t->update_record_hash($n - 1, $field => encode('cp866', decode('UTF-8', $value))) or die $t->errstr;
$t->close;
)PL";

const std::vector<TagDef> kTags = {
    {"ID", "ID", true}, {"FAMILY", "FAMILY", false}, {"FIO", "UPPER(FAMILY)+NAME", false}};
const char* kNtxKey = "FAMILY+NAME";

class Foreign : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    table = dir.path() + "/CARDS.DBF";
    mdx = dir.path() + "/CARDS.MDX";
    ntx = dir.path() + "/cards.ntx";
    auto t = makeTable(table, people());
    t = reopen(t, true);
    ASSERT_TRUE(ProductionIndex::create(*t, kTags).ok());
    ASSERT_TRUE(ClipperIndex::build(*t, ntx, kNtxKey).ok());
  }
  QByteArray bytes(const QString& p) const {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void put(const QString& p, const QByteArray& b) const {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
  }
  // Our mark in an index file vouches for the table as it is now.
  bool vouched(const QString& index, int offset) const {
    const QByteArray b = bytes(index);
    auto head = readHeader(table);
    if (!head.ok() || b.size() < offset + kIndexMarkBytes) return false;
    return readIndexMark(b.constData() + offset, kIndexMarkBytes)
        .vouchesFor(head.value().first.recordCount, TableStamp::of(FileStamp::ofPath(table)));
  }
  // Both indexes, built again from the table as it is (the other program's
  // keeping of them); the mark bytes as given (empty: zeros).
  void keptElsewhere(const QByteArray& mdxMark, const QByteArray& ntxMark) {
    {
      OpenOptions o;
      o.exclusive = true;
      o.skipProductionIndex = true;
      auto t = Table::open(table, o);
      ASSERT_TRUE(t.ok());
      ASSERT_TRUE(ProductionIndex::create(*t.value(), kTags).ok());
      ASSERT_TRUE(ClipperIndex::build(*t.value(), ntx, kNtxKey).ok());
    }
    for (auto [path, offset, mark] : {std::tuple{mdx, kMdxCounterMark, mdxMark}, {ntx, kNtxCounterMark, ntxMark}}) {
      QByteArray b = bytes(path);
      b.replace(offset, kIndexMarkBytes, mark.isEmpty() ? QByteArray(kIndexMarkBytes, '\0') : mark);
      put(path, b);
    }
  }
  Status openNtx() {
    OpenOptions o;
    o.skipProductionIndex = true;
    auto t = Table::open(table, o);
    if (!t.ok()) return t.status();
    return ClipperIndex::open(*t.value(), ntx).status();
  }

  QTemporaryDir dir;
  QString table, mdx, ntx;
};

}  // namespace

TEST_F(Foreign, OurOwnWritesKeepTheStampSoOpensDoNotCheck) {
  EXPECT_TRUE(vouched(mdx, kMdxCounterMark));
  EXPECT_TRUE(vouched(ntx, kNtxCounterMark));
  auto t = Table::open(table);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(ClipperIndex::open(*t.value(), ntx).ok());
  Record r;
  ASSERT_TRUE(t.value()->read(2, r).ok());
  r.setNumber(4, 3);  // TIP: in no key
  ASSERT_TRUE(t.value()->update(2, r).ok());
  ASSERT_TRUE(t.value()->flush().ok());
  EXPECT_TRUE(vouched(mdx, kMdxCounterMark));
  EXPECT_TRUE(vouched(ntx, kNtxCounterMark));
  r.setText(1, u"Сидоров");  // a key of both
  ASSERT_TRUE(t.value()->update(2, r).ok());
  fill(r, {50, QStringLiteral("Новиков"), QStringLiteral("Олег"), QDate(1990, 1, 1), 1});
  ASSERT_TRUE(t.value()->append(r).ok());
  ASSERT_TRUE(t.value()->setDeleted(1, true).ok());
  ASSERT_TRUE(t.value()->flush().ok());
  EXPECT_TRUE(vouched(mdx, kMdxCounterMark));
  EXPECT_TRUE(vouched(ntx, kNtxCounterMark));
}

TEST_F(Foreign, ATableEditedInPlaceWithoutItsIndexIsNeverSeekedThroughIt) {
  struct Editor {
    const char* name;
    bool available;
    std::function<void(const QString& table)> edit;
  };
  const std::vector<Editor> editors = {
      {"python3-dbf", havePythonDbf(),
       [](const QString& t) { run(kPython, kPySet, {t, "2", "FAMILY", "Сидоров"}); }},
      {"Perl XBase", havePerlXBase(), [](const QString& t) { run(kPerl, kPlSet, {t, "2", "FAMILY", "Сидоров"}); }},
  };
  int ran = 0;
  for (const Editor& e : editors) {
    SCOPED_TRACE(e.name);
    if (!e.available) continue;
    ++ran;
    SetUp();  // a fresh folder
    e.edit(table);  // "иванов" -> "Сидоров", record 2 keeps its place and size
    const QByteArray mdxBefore = bytes(mdx), ntxBefore = bytes(ntx);

    auto t = Table::open(table);
    ASSERT_FALSE(t.ok()) << "the stale .mdx was used";
    EXPECT_EQ(t.status().file(), mdx);
    EXPECT_TRUE(isIndexRefusal(t.status()));
    EXPECT_TRUE(t.status().reason().contains("the table was written without its index"))
        << t.status().message().toStdString();
    const Status n = openNtx();
    ASSERT_FALSE(n.ok()) << "the stale .ntx was used";
    EXPECT_EQ(n.file(), ntx);
    EXPECT_TRUE(isIndexRefusal(n));
    // Refused as they are: nothing was written to either.
    EXPECT_EQ(bytes(mdx), mdxBefore);
    EXPECT_EQ(bytes(ntx), ntxBefore);

    // The repair rebuilds from the rows, and the seek finds the new name.
    keptElsewhere(bytes(mdx).mid(kMdxCounterMark, kIndexMarkBytes), {});
    auto fixed = Table::open(table);
    ASSERT_TRUE(fixed.ok()) << fixed.status().message().toStdString();
    ProductionIndex* ix = ProductionIndex::of(*fixed.value());
    EXPECT_EQ(ix->seekExact(ix->tagIndex(u"FAMILY"), {QStringLiteral("Сидоров")}), 2u);
    EXPECT_EQ(ix->seekExact(ix->tagIndex(u"FAMILY"), {QStringLiteral("иванов")}), 4u);  // ИВАНОВ, not 2
  }
  if (ran == 0) GTEST_SKIP() << "neither python3-dbf nor libdbd-xbase-perl is installed";
}

TEST_F(Foreign, AnEditOutsideTheKeysIsAcceptedAndStamped) {
  if (!havePythonDbf()) GTEST_SKIP() << "python3-dbf is not installed";
  run(kPython, kPySet, {table, "1", "TIP", "3"});
  EXPECT_FALSE(vouched(mdx, kMdxCounterMark));
  auto t = Table::open(table);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  EXPECT_TRUE(vouched(mdx, kMdxCounterMark));  // the next open reads no records
  EXPECT_TRUE(openNtx().ok());
  EXPECT_TRUE(vouched(ntx, kNtxCounterMark));
}

TEST_F(Foreign, AnIndexKeptRightByAnotherProgramIsAcceptedAndStamped) {
  if (!havePythonDbf()) GTEST_SKIP() << "python3-dbf is not installed";
  const QByteArray oldMdxMark = bytes(mdx).mid(kMdxCounterMark, kIndexMarkBytes);
  const QByteArray oldNtxMark = bytes(ntx).mid(kNtxCounterMark, kIndexMarkBytes);
  for (bool leftAsItWas : {true, false}) {
    SCOPED_TRACE(leftAsItWas ? "our old mark left in place" : "no mark (written by a program that never had it)");
    SetUp();
    run(kPython, kPyAppend, {table, "777", "Новиков", "Олег"});
    keptElsewhere(leftAsItWas ? oldMdxMark : QByteArray(), leftAsItWas ? oldNtxMark : QByteArray());
    const QByteArray kept = bytes(mdx);

    auto t = Table::open(table);
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    ProductionIndex* ix = ProductionIndex::of(*t.value());
    EXPECT_EQ(ix->seekExact(ix->tagIndex(u"ID"), {777}), 9u);
    EXPECT_EQ(ix->seekExact(ix->tagIndex(u"FIO"), {QStringLiteral("НОВИКОВ"), QStringLiteral("Олег")}), 9u);
    // Stamped anew: only the mark's bytes changed.
    EXPECT_TRUE(vouched(mdx, kMdxCounterMark));
    QByteArray now = bytes(mdx);
    now.replace(kMdxCounterMark, kIndexMarkBytes, kept.mid(kMdxCounterMark, kIndexMarkBytes));
    EXPECT_EQ(now, kept);
    t.value().reset();
    EXPECT_TRUE(openNtx().ok());
    EXPECT_TRUE(vouched(ntx, kNtxCounterMark));
  }
  // Kept by another program that then missed a change: refused.
  SetUp();
  run(kPython, kPyAppend, {table, "777", "Новиков", "Олег"});
  keptElsewhere(oldMdxMark, oldNtxMark);
  run(kPython, kPySet, {table, "1", "FAMILY", "Алексеева"});
  auto t = Table::open(table);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.status().file(), mdx);
  EXPECT_TRUE(t.status().reason().contains("the table was written without its index"))
      << t.status().message().toStdString();
  EXPECT_EQ(openNtx().file(), ntx);
}

TEST(ForeignTables, AWindowsTableOfPythonDbfReadsAndIndexesInItsCodePage) {
  if (!havePythonDbf()) GTEST_SKIP() << "python3-dbf is not installed";
  QTemporaryDir dir;
  const QString path = dir.path() + "/win.dbf";
  run(kPython, R"PY(
import sys, warnings
warnings.simplefilter('ignore')
import dbf
t = dbf.Table(sys.argv[1], 'FAMILY C(20); OK L; NOTE M', dbf_type='db3', codepage='cp1251')
t.open(dbf.READ_WRITE)
for fam, ok in (('ёлкина', True), ('Яковлева', False), ('абрамов', True), ('Жуков', False)):
    t.append((fam, ok, 'Заметка: ' + fam))
t.close()
)PY",
      {path});
  // Russian programs store logicals as Д/Н; in 1251 these are C4/CD.
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray b = f.readAll();
  const int header = int(uint8_t(b[8]) | (uint8_t(b[9]) << 8)), rl = int(uint8_t(b[10]) | (uint8_t(b[11]) << 8));
  b[header + 2 * rl + 1 + 20] = '\xCD';  // record 3: Н
  b[header + 3 * rl + 1 + 20] = '\xC4';  // record 4: Д
  f.seek(0);
  f.write(b);
  f.close();

  OpenOptions ex;
  ex.exclusive = true;
  auto t = Table::open(path, ex);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  EXPECT_EQ(t.value()->codePage(), CodePage::Cp1251);
  EXPECT_EQ(t.value()->header().lastUpdate, QDate::currentDate());  // python writes year - 1900
  Record r;
  QStringList rows;
  for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
    ASSERT_TRUE(t.value()->read(n, r).ok());
    auto memo = t.value()->memo(r, 2);
    ASSERT_TRUE(memo.ok()) << memo.status().message().toStdString();
    rows << r.text(0) + "|" + (r.logical(1) ? (*r.logical(1) ? "да" : "нет") : "?") + "|" + memo.value();
  }
  EXPECT_EQ(rows, QStringList({"ёлкина|да|Заметка: ёлкина", "Яковлева|нет|Заметка: Яковлева",
                               "абрамов|нет|Заметка: абрамов", "Жуков|да|Заметка: Жуков"}));
  auto ix = ProductionIndex::create(*t.value(), {{"FAM", "UPPER(FAMILY)", false}});
  ASSERT_TRUE(ix.ok()) << ix.status().message().toStdString();
  // 1251 order after upper-casing: Ё (A8) first, then А, Ж, Я.
  EXPECT_EQ(walk(ix.value()->cursor(0)), std::vector<uint32_t>({1, 3, 4, 2}));
  EXPECT_EQ(ix.value()->makeKey(0, {QStringLiteral("ёлкина")}).left(6), encode(CodePage::Cp1251, u"ЁЛКИНА"));
  t.value().reset();

  // Without its memo file the table is refused, naming the .dbt.
  ASSERT_TRUE(QFile::rename(dir.path() + "/win.dbt", dir.path() + "/win.saved"));
  auto lost = Table::open(path);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.status().file(), dir.path() + "/win.dbt");
}
