// A data folder shared by several users: links planted at the names of the
// temporary files never lead a write elsewhere, and every file the layer
// makes follows the umask as the tables do.
#include "platform/dbf/file.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/ntxindex.h"
#include "platform/dbf/table.h"

#include "test_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace dbf;
using namespace dbftest;

namespace {

FieldList cardLayout() {
  return {FieldDef::numeric("ID", 6), FieldDef::character("FAMILY", 20), FieldDef{QStringLiteral("NOTE"), FieldType::Memo, 10, 0}};
}

// Every change that writes a new file beside an old one: a new table (and
// its memo file), a production index and a Clipper index built and rebuilt,
// a pack and a structure change.
void runEveryReplacement(const QString& dir) {
  const QString table = dir + QStringLiteral("/CARDS.DBF");
  {
    auto t = Table::create(table, cardLayout());
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    Record r = t.value()->blankRecord();
    for (int i = 1; i <= 5; ++i) {
      r.setNumber(0, i);
      r.setText(1, QStringLiteral("Фамилия %1").arg(i));
      ASSERT_TRUE(t.value()->setMemo(r, 2, QStringLiteral("заметка %1").arg(i)).ok());
      ASSERT_TRUE(t.value()->append(r).ok());
    }
  }
  {
    OpenOptions o;
    o.exclusive = true;
    auto t = Table::open(table, o);
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    ASSERT_TRUE(ProductionIndex::create(*t.value(), {{"ID", "ID"}}).ok());
    auto ntx = ClipperIndex::build(*t.value(), dir + QStringLiteral("/CARDS.NTX"), QStringLiteral("FAMILY"));
    ASSERT_TRUE(ntx.ok()) << ntx.status().message().toStdString();
    ASSERT_TRUE(t.value()->setDeleted(2, true).ok());
    ASSERT_TRUE(t.value()->pack().ok());
    ASSERT_TRUE(ProductionIndex::of(*t.value())->regenerate().ok());
  }
  ASSERT_TRUE(Table::addColumn(table, FieldDef::character("NAME", 15)).ok());
  auto t = Table::open(table);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  EXPECT_EQ(t.value()->recordCount(), 4u);
}

TEST(SharedFolder, LinksPlantedAtTemporaryNamesLeaveTheirTargetsAlone) {
  QTemporaryDir dir, elsewhere;
  const QString victim = elsewhere.path() + QStringLiteral("/precious.txt");
  {
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not yours to write");
  }
  // Every temporary name this process would take, for every file it makes.
  QStringList links;
  for (const char* file : {"CARDS.DBF", "CARDS.dbt", "CARDS.MDX", "CARDS.NTX"})
    for (const char* what : {"new", "pack", "restructure", "run"})
      for (const QString& tail : {QStringLiteral(".tmp"), QStringLiteral("-1.tmp")}) {
        const QString name =
            dir.path() + QStringLiteral("/%1.%2-%3").arg(QLatin1String(file), QLatin1String(what)).arg(::getpid()) + tail;
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(name).constData()), 0);
        links << name;
      }

  runEveryReplacement(dir.path());

  QFile f(victim);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("not yours to write"));
  for (const QString& l : links) EXPECT_TRUE(QFileInfo(l).isSymLink()) << l.toStdString() << " was replaced";
  for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("CARDS.*")}, QDir::Files | QDir::System)) {
    const QFileInfo fi(dir.path() + u'/' + name);
    if (fi.isSymLink()) continue;  // the planted ones
    EXPECT_FALSE(isReplacementTemporary(name)) << name.toStdString() << " was left behind";
  }
  for (const char* file : {"CARDS.DBF", "CARDS.dbt", "CARDS.MDX", "CARDS.NTX"})
    EXPECT_FALSE(QFileInfo(dir.path() + u'/' + QLatin1String(file)).isSymLink()) << file;
}

// Modes of the files a run of every replacement leaves in a folder, under
// this umask.
std::map<QString, mode_t> modesUnder(mode_t mask) {
  QTemporaryDir dir;
  const mode_t old = ::umask(mask);
  runEveryReplacement(dir.path());
  ::umask(old);
  std::map<QString, mode_t> out;
  for (const QFileInfo& fi : QDir(dir.path()).entryInfoList(QDir::Files)) {
    struct stat st {};
    ::stat(QFile::encodeName(fi.absoluteFilePath()).constData(), &st);
    out[fi.fileName()] = st.st_mode & 0777;
  }
  return out;
}

TEST(SharedFolder, EveryFileMadeFollowsTheUmask) {
  // A group-shared folder: the group may write what any member made.
  const auto shared = modesUnder(002);
  ASSERT_EQ(shared.size(), 4u) << "the table, its memo file and both indexes";
  for (const auto& [name, mode] : shared) EXPECT_EQ(mode, mode_t(0664)) << name.toStdString();
  const auto privateModes = modesUnder(077);
  for (const auto& [name, mode] : privateModes) EXPECT_EQ(mode, mode_t(0600)) << name.toStdString();
}

}  // namespace
