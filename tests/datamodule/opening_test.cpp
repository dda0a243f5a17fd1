// The start-up opening driving the central data module over a built folder:
// every step finds its dataset, and the folder opens without an error.
#include "database/DataModul.h"
#include "database/DataModulOpen.h"
#include "database/Schema.h"
#include "database/uFunc.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/table.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <sys/stat.h>

namespace {

TEST(OpeningOverTData, BuiltFolderOpensWithEveryStep) {
  QTemporaryDir dir;
  ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
  {
    TData data;
    data.SetDataFolder(dir.path());
    TDataOpening opening(data);
    opening.ExeFolder = dir.path() + '/';
    opening.HomeTerritory = QStringLiteral(HARVEL_HOME_TERRITORY);
    bool ok = false;
    try {
      ok = opening.OpenFileBase();
    } catch (const ds::EDatabaseError& e) {
      ADD_FAILURE() << e.message().toStdString();
    }
    EXPECT_TRUE(ok);
    for (ds::Dataset* d : {static_cast<ds::Dataset*>(&data.Stacion), static_cast<ds::Dataset*>(&data.MTL),
                           static_cast<ds::Dataset*>(&data.Operat), static_cast<ds::Dataset*>(&data.MKB10),
                           static_cast<ds::Dataset*>(&data.Polis), static_cast<ds::Dataset*>(&data.Otdel),
                           static_cast<ds::Dataset*>(&data.Mes), static_cast<ds::Dataset*>(&data.Terr_Query)})
      EXPECT_TRUE(d->Active()) << d->Name().toStdString();
    EXPECT_EQ(data.Stacion.RecordCount(), fixture::BuildOptions{}.content.cards);
    EXPECT_EQ(opening.KodLpu, QStringLiteral(HARVEL_DEMO_LPU));
    EXPECT_EQ(opening.UrovLpu, "4");
    const QString prefix = QStringLiteral(HARVEL_HOME_TERRITORY).left(2);
    EXPECT_EQ(opening.HomeInsurers, QStringList({prefix + "01", prefix + "02", prefix + "03", prefix + "99"}).join(", "));
    EXPECT_EQ(opening.RequiredCatalogs.size(), 22);
  }
}

// The largest live card number, read through the ID tag where the table has
// one, must be what the SQL's max() gives.
TEST(OpeningOverTData, MaxIdIsTheLargestLiveNumber) {
  using O = IndexOption;
  struct Case {
    const char* name;
    std::vector<const char*> ids;  // "" blank, "x" unreadable
    std::vector<int> deleted;      // record numbers
    std::optional<O> tag;          // none: no index at all
    std::optional<qint64> expected;
  } cases[] = {
      {"plain tag", {"3", "17", "5"}, {}, O::None, 17},
      {"largest deleted", {"3", "17", "5"}, {2}, O::None, 5},
      {"unique tag, a deleted twin of the largest", {"3", "17", "17"}, {2}, O::Unique, 17},
      {"unique tag, largest deleted", {"3", "17", "5"}, {2}, O::Unique, 5},
      {"blank and unreadable", {"", "4", "x"}, {}, O::None, 4},
      {"all deleted", {"1", "2"}, {1, 2}, O::None, std::nullopt},
      {"no index", {"8", "2"}, {}, std::nullopt, 8},
      {"empty", {}, {}, O::None, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("operat.dbf");
    {
      auto t = dbf::Table::create(path, {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::character("USLUG", 10)});
      ASSERT_TRUE(t.ok());
      for (const char* id : c.ids) {
        dbf::Record rec = (*t)->blankRecord();
        if (*id) {
          // An unreadable number goes into the file as it is.
          QByteArray raw = QByteArray(id).rightJustified(10, ' ');
          std::memcpy(rec.bytes().data() + 1, raw.constData(), 10);
        }
        ASSERT_TRUE((*t)->append(rec).ok());
      }
      for (int n : c.deleted) ASSERT_TRUE((*t)->setDeleted(uint32_t(n), true).ok());
      ASSERT_TRUE((*t)->flush().ok());
    }
    if (c.tag) {
      ASSERT_TRUE(GetIndexService().createTags(path, {{"operat", "id", *c.tag}}).ok());
    }
    EXPECT_EQ(TDataOpening::MaxId(dir.path(), "operat.dbf"), c.expected);
  }
}

// Cards without a number go at the start; a number that does not read is
// reported and kept, wherever the index would sort it.
TEST(OpeningOverTData, CardsWithoutANumberAreDeleted) {
  struct Case {
    const char* name;
    std::vector<const char*> ids;
    bool tag;
    std::vector<bool> deletedAfter;
    int notices;
  } cases[] = {
      {"every card numbered", {"3", "1", "7"}, true, {false, false, false}, 0},
      {"blank, zero and negative", {"3", "", "0", "-2", "7"}, true, {false, true, true, true, false}, 0},
      {"a number nobody can read", {"3", "abc"}, true, {false, false}, 1},
      {"a damaged byte inside a number", {"3", "1?34"}, true, {false, false}, 1},
      {"no tag", {"3", "", "7"}, false, {false, true, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("stacion.dbf");
    {
      auto t = dbf::Table::create(path, {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::numeric("TIP_STAC", 1)});
      ASSERT_TRUE(t.ok());
      for (const char* id : c.ids) {
        dbf::Record rec = (*t)->blankRecord();
        const QByteArray raw = QByteArray(id).rightJustified(10, ' ');
        std::memcpy(rec.bytes().data() + 1, raw.constData(), 10);
        ASSERT_TRUE((*t)->append(rec).ok());
      }
      ASSERT_TRUE((*t)->flush().ok());
    }
    if (c.tag) {
      ASSERT_TRUE(GetIndexService().createTags(path, {{"id", "id", IndexOption::Unique}}).ok());
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    EXPECT_EQ(TDataOpening::DeleteCardsWithoutNumber(dir.path()).size(), c.notices);
    dbf::OpenOptions readOnly;
    readOnly.readOnly = true;
    auto t = dbf::Table::open(path, readOnly);
    ASSERT_TRUE(t.ok());
    for (uint32_t n = 1; n <= (*t)->recordCount(); ++n) {
      bool deleted = false;
      ASSERT_TRUE((*t)->isDeleted(n, &deleted).ok());
      EXPECT_EQ(deleted, c.deletedAfter[n - 1]) << n;
    }
    if (std::none_of(c.deletedAfter.begin(), c.deletedAfter.end(), [](bool d) { return d; })) {
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), before);
    }
  }
}

// The look at the cards' numbers may be made ahead (while the handbooks
// open); a card table written since, through the same table object or by
// another workstation, is looked at again, so a card that lost its number
// meanwhile is deleted too.
TEST(OpeningOverTData, ALookAtTheNumbersMadeBeforeAWriteIsNotTrusted) {
  enum class Write { None, SameObject, Elsewhere };
  for (const Write write : {Write::None, Write::SameObject, Write::Elsewhere}) {
    SCOPED_TRACE(int(write));
    QTemporaryDir dir;
    const QString path = dir.filePath("stacion.dbf");
    {
      auto t = dbf::Table::create(path, {dbf::FieldDef::numeric("ID", 10), dbf::FieldDef::numeric("TIP_STAC", 1)});
      ASSERT_TRUE(t.ok());
      for (int id : {3, 5, 7}) {
        dbf::Record rec = (*t)->blankRecord();
        rec.setNumber(0, id);
        ASSERT_TRUE((*t)->append(rec).ok());
      }
    }
    {
      // Written long ago: a look at it holds while nothing writes it.
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    auto shared = dbf::openShared(path);
    ASSERT_TRUE(shared.ok());
    TDataOpening::NumberLook look;
    ASSERT_TRUE(TDataOpening::LookAtNumbers(**shared, look).ok());
    EXPECT_TRUE(look.doubtful.empty());
    auto blankSecond = [](dbf::Table& t) {
      dbf::Record rec = t.blankRecord();
      ASSERT_TRUE(t.read(2, rec).ok());
      std::memset(rec.bytes().data() + 1, ' ', 10);
      ASSERT_TRUE(t.update(2, rec).ok());
      ASSERT_TRUE(t.flush().ok());
    };
    if (write == Write::SameObject) blankSecond(**shared);
    if (write == Write::Elsewhere) {
      auto other = dbf::Table::open(path);
      ASSERT_TRUE(other.ok());
      blankSecond(**other);
    }
    EXPECT_TRUE(TDataOpening::DeleteCardsWithoutNumber(dir.path(), &look).isEmpty());
    bool deleted = false;
    ASSERT_TRUE((*shared)->refresh().ok());
    ASSERT_TRUE((*shared)->isDeleted(2, &deleted).ok());
    EXPECT_EQ(deleted, write != Write::None);
  }
}

// The insured base opens without its delete marks read (they are read when
// its rows are first needed): after the opening Polis shows its live
// persons only, whether the marks can be kept with the table (a file nobody
// wrote for a while) or are read again (one written a moment ago), and a
// change through it reaches the file.
TEST(OpeningOverTData, InsuredBaseShowsItsLivePersons) {
  for (const bool settled : {true, false}) {
    SCOPED_TRACE(settled ? "a base written long ago" : "a base written a moment ago");
    QTemporaryDir dir;
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    const QString polis = fixture::tablePath(dir.path(), *schema::findTable(u"polis.dbf"));
    QSet<QString> live;
    {
      auto t = dbf::Table::open(polis);
      ASSERT_TRUE(t.ok());
      ASSERT_GE((*t)->recordCount(), 6u);
      const int seria = dbf::findField((*t)->fields(), u"SERIA"), number = dbf::findField((*t)->fields(), u"NUMBER");
      dbf::Record rec = (*t)->blankRecord();
      for (uint32_t n = 1; n <= (*t)->recordCount(); ++n) {
        if (n == 2 || n == 5) {
          ASSERT_TRUE((*t)->setDeleted(n, true).ok());
          continue;
        }
        ASSERT_TRUE((*t)->read(n, rec).ok());
        live << rec.text(seria) + u'/' + rec.text(number);
      }
      ASSERT_TRUE((*t)->flush().ok());
    }
    if (settled) {
      // The indexes stay newer than the table, so the opening keeps them.
      const QDir folder = QFileInfo(polis).dir();
      const QDateTime now = QDateTime::currentDateTime();
      QStringList files = folder.entryList({"polis*.ntx"}, QDir::Files);
      ASSERT_EQ(files.size(), 2);
      files << QFileInfo(polis).fileName();
      for (const QString& f : files) {
        QFile file(folder.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const bool table = f.endsWith(".dbf", Qt::CaseInsensitive);
        ASSERT_TRUE(file.setFileTime(now.addSecs(table ? -7200 : -3600), QFileDevice::FileModificationTime));
      }
    }
    TData data;
    data.SetDataFolder(dir.path());
    TDataOpening opening(data);
    opening.ExeFolder = dir.path() + '/';
    try {
      EXPECT_TRUE(opening.OpenFileBase());
    } catch (const ds::EDatabaseError& e) {
      FAIL() << e.message().toStdString();
    }
    ASSERT_TRUE(data.Polis.Active());
    EXPECT_EQ(data.Polis.RecordCount(), live.size());
    QSet<QString> shown;
    for (data.Polis.First(); !data.Polis.Eof(); data.Polis.Next())
      shown << data.Polis.FieldByName("SERIA")->AsString().trimmed() + u'/' +
                   data.Polis.FieldByName("NUMBER")->AsString().trimmed();
    EXPECT_EQ(shown.size(), live.size());
    EXPECT_TRUE(shown == live) << (shown - live).values().join(' ').toStdString() << " | "
                               << (live - shown).values().join(' ').toStdString();

    data.Polis.First();
    data.Polis.Edit();
    data.Polis.FieldByName("FAMILY")->SetAsString("ПРОВЕРКА");
    data.Polis.PostAndFlush();
    dbf::OpenOptions readOnly;
    readOnly.readOnly = true;
    auto t = dbf::Table::open(polis, readOnly);
    ASSERT_TRUE(t.ok());
    dbf::Record rec = (*t)->blankRecord();
    ASSERT_TRUE((*t)->read(1, rec).ok());  // the first live person in the file's order
    EXPECT_EQ(rec.text(dbf::findField((*t)->fields(), u"FAMILY")), QStringLiteral("ПРОВЕРКА"));
  }
}

// The ICD-10 handbook's tag "CODEIND" is built at the start only when the
// index is not that tag alone in step with the records: a sound one is left
// as it is (the same file), any other is built anew and then finds every
// code.
TEST(OpeningOverTData, TheIcdTagIsBuiltAnewOnlyWhenItIsNotSound) {
  const QStringList codes{QStringLiteral("A00.1"), QStringLiteral("B20"), QStringLiteral("C34.1"),
                          QStringLiteral("A00.1"), QStringLiteral("J18.9")};
  auto inode = [](const QString& path) {
    struct stat sb {};
    return ::stat(QFile::encodeName(path).constData(), &sb) == 0 ? quint64(sb.st_ino) : quint64(0);
  };
  struct Case {
    const char* what;
    std::function<void(const QString& dbf, const QString& mdx)> spoil;
    bool rebuilt;
    QString changedCode;  // written into record 2 by another program
  } cases[] = {
      {"sound", [](const QString&, const QString&) {}, false, {}},
      {"index file gone", [](const QString&, const QString& mdx) { QFile::remove(mdx); }, true, {}},
      {"a code changed by a program that leaves the index behind", [](const QString&, const QString&) {}, true,
       QStringLiteral("Z99.9")},
      {"another tag beside it",
       [](const QString& dbf, const QString&) {
         ASSERT_TRUE(GetIndexService()
                         .createTags(dbf, {{QStringLiteral("CODEIND"), QStringLiteral("CODE")},
                                           {QStringLiteral("NAMES"), QStringLiteral("NAME")}})
                         .ok());
       },
       true, {}},
      {"the tag on another key",
       [](const QString& dbf, const QString&) {
         ASSERT_TRUE(GetIndexService().createTags(dbf, {{QStringLiteral("CODEIND"), QStringLiteral("NAME")}}).ok());
       },
       true, {}},
      {"a unique tag", [](const QString& dbf, const QString&) {
         ASSERT_TRUE(
             GetIndexService().createTags(dbf, {{QStringLiteral("CODEIND"), QStringLiteral("CODE"), IndexOption::Unique}}).ok());
       },
       true, {}},
      {"damaged index",
       [](const QString&, const QString& mdx) {
         QFile f(mdx);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         // The tag's header and pages, past the file's header and tag table.
         ASSERT_GT(f.size(), 1024);
         f.seek(1024);
         f.write(QByteArray(int(f.size() - 1024), 'x'));
       },
       true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString path = dir.filePath("nozolog.dbf"), mdx = dir.filePath("nozolog.mdx");
    {
      auto t = dbf::Table::create(path, {dbf::FieldDef::character("CODE", 7), dbf::FieldDef::character("NAME", 40)});
      ASSERT_TRUE(t.ok());
      dbf::Record r = t.value()->blankRecord();
      for (const QString& code : codes) {
        r.setText(0, code);
        r.setText(1, QStringLiteral("диагноз ") + code);
        ASSERT_TRUE(t.value()->append(r).ok());
      }
    }
    TDataOpening::BuildIcdIndex(path);
    dbf::releaseKeptTables();
    c.spoil(path, mdx);
    if (HasFatalFailure()) return;
    if (!c.changedCode.isEmpty()) {
      auto t = dbf::Table::open(path, {.readOnly = true});
      ASSERT_TRUE(t.ok());
      const dbf::FieldDef& code = t.value()->fields()[0];
      const qint64 at = t.value()->header().headerLength + qint64(t.value()->header().recordLength) + code.offset;
      t.value().reset();
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.seek(at));
      f.write(c.changedCode.toLatin1().leftJustified(code.length, ' '));
    }
    const quint64 before = inode(mdx);
    TDataOpening::BuildIcdIndex(path);
    dbf::releaseKeptTables();
    EXPECT_EQ(inode(mdx) != before, c.rebuilt);
    auto t = dbf::Table::open(path, {.readOnly = true});
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    const dbf::ProductionIndex* ix = dbf::ProductionIndex::of(*t.value());
    ASSERT_NE(ix, nullptr);
    ASSERT_EQ(ix->tagCount(), 1);
    EXPECT_EQ(ix->tagInfo(0).name, QStringLiteral("CODEIND"));
    QStringList now = codes;
    if (!c.changedCode.isEmpty()) now[1] = c.changedCode;
    for (int i = 0; i < now.size(); ++i) EXPECT_TRUE(ix->seekExact(0, {now[i]}).has_value()) << now[i].toStdString();
    if (!c.changedCode.isEmpty()) {
      EXPECT_EQ(ix->seekExact(0, {c.changedCode}), std::optional<uint32_t>(2));
    }
  }
}

}  // namespace
