// An update of a whole data folder made by the fixture builder: afterwards
// Harvel's opening accepts the folder, and an independent reader (Perl's
// XBase, Debian's libdbd-xbase-perl) reads the new tables and indexes.
#include "database/DataModul.h"
#include "database/DataModulOpen.h"
#include "tablorn/TableUpdate.h"
#include "tablorn_fixture.h"

#include <QProcess>

using namespace tablorn;
using namespace tablorn_test;

namespace {

// New structures of two card tables: the card table with a wider FAMILY
// and a new column, the stage table with a field dropped.
void shipNewStructures(const QString& trans) {
  schema::TableDef stacion = *schema::findTable(u"STACION.DBF");
  for (auto& f : stacion.fields)
    if (f.name == "FAMILY") f.length = 50;
  stacion.fields.push_back(dbf::FieldDef::character("NOVOE", 10));
  stacion.tags.clear();
  stacion.indexFile.clear();
  ASSERT_TRUE(fixture::writeTable(trans + "/stacion.dbf", stacion, nullptr, false).ok());
  schema::TableDef mtl = *schema::findTable(u"MTL.DBF");
  ASSERT_TRUE(fixture::writeTable(trans + "/mtl.dbf", mtl, nullptr, false).ok());
}

bool perlXBase() {
  QProcess p;
  p.start(QStringLiteral("perl"), {QStringLiteral("-MXBase"), QStringLiteral("-MXBase::Index"), QStringLiteral("-e1")});
  return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Number of records, the FAMILY of each, and the tags of the index with
// the record numbers of the tag ID in key order.
const char* kPerl = R"PL(
use strict;
use XBase;
use XBase::Index;
use Encode qw(decode);
binmode STDOUT, ':utf8';
my ($dbf, $mdx) = @ARGV;
my $t = XBase->new($dbf) or die XBase->errstr;
print "records ", $t->last_record + 1, "\n";
for my $i (0 .. $t->last_record) {
  my $h = $t->get_record_as_hash($i);
  print "family ", decode('cp866', $h->{FAMILY}), "\n";
}
my $ix = XBase::Index->new($mdx) or die XBase::Index->errstr;
print "tags ", join(',', sort $ix->tags), "\n";
my $id = XBase::Index->new($mdx, tag => 'ID') or die XBase::Index->errstr;
$id->prepare_select;
my @order;
while (my ($key, $val) = $id->fetch) { push @order, $val; }
print "id order ", scalar(@order), "\n";
)PL";

TEST(TablornDemo, UpdatedFolderOpensInHarvelAndReadsInXBase) {
  Folders f;
  ASSERT_TRUE(fixture::buildDataFolder(f.data()).ok());
  shipNewStructures(f.trans());
  const QString stacion = f.inData("STACION.DBF");
  const QStringList families = rowsOf(stacion, {"FAMILY"});
  const QStringList stages = rowsOf(f.inData("MTL.DBF"), {"ID", "NOM_MTL"});
  ASSERT_FALSE(families.isEmpty());

  const UpdateReport rep = TableUpdater(f.trans(), f.data()).run();
  ASSERT_EQ(rep.text(), "Преобразованные таблицы:\rmtl.dbf\rstacion.dbf");
  EXPECT_EQ(rep.tables[1].keptTags, QStringList({"ID", "TIP_STAC"}));
  EXPECT_EQ(rowsOf(stacion, {"FAMILY", "NOVOE"}).size(), families.size());
  EXPECT_EQ(rowsOf(stacion, {"FAMILY"}), families);
  EXPECT_EQ(rowsOf(f.inData("MTL.DBF"), {"ID", "NOM_MTL"}), stages);

  // Harvel's opening of the folder, as at its start.
  {
    TData data;
    data.SetDataFolder(f.data());
    TDataOpening opening(data);
    opening.ExeFolder = f.data() + '/';
    opening.HomeTerritory = QStringLiteral(HARVEL_HOME_TERRITORY);
    bool ok = false;
    try {
      ok = opening.OpenFileBase();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_TRUE(ok);
    EXPECT_TRUE(data.Stacion.Active());
    EXPECT_TRUE(data.MTL.Active());
    EXPECT_EQ(data.Stacion.RecordCount(), families.size());
  }

  if (!perlXBase()) GTEST_SKIP() << "perl XBase (libdbd-xbase-perl) is not installed";
  QProcess pl;
  pl.start(QStringLiteral("perl"), {QStringLiteral("-e"), QString::fromUtf8(kPerl), stacion, f.inData("STACION.MDX")});
  ASSERT_TRUE(pl.waitForFinished(60000));
  ASSERT_EQ(pl.exitCode(), 0) << pl.readAllStandardError().toStdString();
  const QStringList lines = QString::fromUtf8(pl.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  QStringList expected = {QStringLiteral("records %1").arg(families.size())};
  for (const QString& fam : families) expected << QStringLiteral("family ") + fam;
  expected << QStringLiteral("tags ID,TIP_STAC") << QStringLiteral("id order %1").arg(families.size());
  EXPECT_EQ(lines, expected);
}

}  // namespace
