// Our .mdx and .ntx files read by an independent reader: Perl's XBase::Index
// (Debian's libdbd-xbase-perl). It must list our tags and walk the same keys
// to the same records in the same order as we do. Skipped when it is absent.
#include <QProcess>
#include <cstring>
#include <random>

#include "index_fixture.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/ntxindex.h"

using namespace dbf;
using namespace fixture;

namespace {

// Checks our index files against an outside reader, Perl's XBase::Index, which runs as a child
// process. kScript is passed to perl through -e, with the index file and a tag as arguments: "?"
// prints the tag names, "-" opens the file as a character index, and any other value opens that
// tag. For each entry the script prints the key as hex, then the record value. ourWalk renders our
// own cursor in the same form, so the two lists of lines compare equal line for line.
const char* kScript = R"PERL(
use strict;
use XBase::Index;
my ($file, $tag) = @ARGV;
my $ix = $tag eq '-' ? XBase::Index->new($file, type => 'C')
       : $tag eq '?' ? XBase::Index->new($file)
       : XBase::Index->new($file, tag => $tag);
die XBase::Index->errstr unless $ix;
if ($tag eq '?') { print join("\n", $ix->tags), "\n"; exit 0; }
$ix->prepare_select;
while (my ($key, $val) = $ix->fetch) { print unpack('H*', $key), " $val\n"; }
)PERL";

// Loading the module with an empty program exits 0 only when the module is present; a missing perl
// or a 20-second timeout also gives false.
bool readerInstalled() {
  QProcess p;
  p.start(QStringLiteral("perl"), {QStringLiteral("-MXBase::Index"), QStringLiteral("-e1")});
  return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// EXPECT is used instead of ASSERT so the output is still returned after a failure. Empty parts
// are skipped, so the trailing newline adds no blank entry.
QStringList runReader(const QString& file, const QString& tag) {
  QProcess p;
  p.start(QStringLiteral("perl"), {QStringLiteral("-e"), QString::fromLatin1(kScript), file, tag});
  EXPECT_TRUE(p.waitForFinished(120000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Our walk of a cursor as the reader prints it: the key as the file stores it.
QStringList ourWalk(IndexCursor c, KeyType type) {
  QStringList out;
  for (bool ok = c.first(); ok; ok = c.next()) {
    QByteArray k = c.key();
    const auto* mem = reinterpret_cast<const uint8_t*>(k.constData());
    // Numeric keys are decoded and then re-encoded with encodeBcdKey into 12 bytes. Date keys
    // become the 8 raw bytes of the decoded double. Character keys pass through as they are.
    if (type == KeyType::Numeric) {
      uint8_t b[12];
      encodeBcdKey(decodeNumberKey(mem), b);
      k = QByteArray(reinterpret_cast<const char*>(b), 12);
    } else if (type == KeyType::Date) {
      const double d = decodeNumberKey(mem);
      k = QByteArray(reinterpret_cast<const char*>(&d), 8);
    }
    out << QString::fromLatin1(k.toHex()) + QLatin1Char(' ') + QString::number(c.recno());
  }
  return out;
}

// The fixed seed 5 gives the same rows on every run. The first field falls in -100..4899, so some
// values repeat. Family names mix letter cases and Ё, plus a suffix 0..299. Dates span 1930-01-01
// plus 0..29999 days.
std::vector<Person> manyPeople(int n) {
  const QStringList fam = {QStringLiteral("Иванов"), QStringLiteral("петров"), QStringLiteral("Ёлкин"),
                           QStringLiteral("Щукин"),  QStringLiteral("Smith"),  QStringLiteral("Абрамов")};
  std::mt19937 rng(5);
  std::vector<Person> out;
  for (int i = 0; i < n; ++i)
    out.push_back({double(rng() % 5000) - 100,
                   fam[int(rng() % uint32_t(fam.size()))] + QString::number(rng() % 300),
                   QStringLiteral("Имя%1").arg(rng() % 50), QDate(1930, 1, 1).addDays(qint64(rng() % 30000)),
                   int(rng() % 4) + 1});
  return out;
}

}  // namespace

TEST(IndependentReader, ReadsOurMdxTagsAlike) {
  if (!readerInstalled()) GTEST_SKIP() << "perl XBase::Index (libdbd-xbase-perl) is not installed";
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/CARDS.DBF");
  auto t = makeTable(path, manyPeople(3000));
  t = reopen(t, true);
  auto ix = ProductionIndex::create(*t, {{QStringLiteral("ID"), QStringLiteral("ID"), true},
                                         {QStringLiteral("FIO"), QStringLiteral("UPPER(FAMILY)+NAME"), false},
                                         {QStringLiteral("DR"), QStringLiteral("DR"), false},
                                         {QStringLiteral("FAMILY"), QStringLiteral("FAMILY"), false}});
  ASSERT_TRUE(ix.ok()) << ix.status().message().toStdString();
  const QString mdx = ix.value()->fileName();
  // The reader lists the tags alphabetically, not in the order they were created.
  EXPECT_EQ(runReader(mdx, QStringLiteral("?")), (QStringList{QStringLiteral("DR"), QStringLiteral("FAMILY"),
                                                              QStringLiteral("FIO"), QStringLiteral("ID")}));
  for (const TagInfo& tag : ix.value()->tags()) {
    const QStringList ours = ourWalk(ix.value()->cursor(ix.value()->tagIndex(tag.name)), tag.type);
    EXPECT_EQ(runReader(mdx, tag.name), ours) << tag.name.toStdString();
    // A unique tag holds one entry per distinct value, so its count is compared with tag 0's
    // cursor; every other tag holds all 3000 rows.
    EXPECT_EQ(ours.size(), tag.unique ? ix.value()->cursor(0).count() : 3000);
  }
}

TEST(IndependentReader, ReadsOurNtxAlike) {
  if (!readerInstalled()) GTEST_SKIP() << "perl XBase::Index (libdbd-xbase-perl) is not installed";
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/polis.dbf");
  auto t = makeTable(path, manyPeople(3000));
  // Both expressions build the same .ntx path, so each index is detached from the table before the
  // next build.
  for (const QString& expr : {QStringLiteral("FAMILY+NAME"), QStringLiteral("NAME")}) {
    const QString ntx = dir.path() + QStringLiteral("/polis.ntx");
    auto ix = ClipperIndex::build(*t, ntx, expr);
    ASSERT_TRUE(ix.ok()) << ix.status().message().toStdString();
    const QStringList ours = ourWalk(ix.value()->cursor(), KeyType::Character);
    ASSERT_EQ(ours.size(), 3000);
    EXPECT_EQ(runReader(ntx, QStringLiteral("-")), ours) << expr.toStdString();
    t->detachIndex(ix.value().get());
  }
}
