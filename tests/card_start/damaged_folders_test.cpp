// Damaged data folders, each started in the real program (offscreen), twice.
//
// For every kind of damage the first start either opens the folder (saying
// once what it mended or left for the user) or reports an error that names
// the file and says what to do; no file of the folder changes except an
// index that was rebuilt and what a notice says was mended; the second start
// shows nothing at all.
#include "../common/TestApplication.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <map>

namespace {

const auto* const kEnv = harveltest::registerApplication("damaged_folders_test");

QString u(const char* s) { return QString::fromUtf8(s); }

// Every file of the folder tree by its path relative to the folder, with the
// digest of its bytes.
std::map<QString, QByteArray> snapshot(const QString& folder) {
  std::map<QString, QByteArray> out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    out[QDir(folder).relativeFilePath(path)] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
  }
  return out;
}

// Files that differ between two snapshots (changed, new or gone), without
// the index files, which a start may rebuild.
QStringList changed(const std::map<QString, QByteArray>& before, const std::map<QString, QByteArray>& after) {
  QStringList out;
  auto isIndex = [](const QString& p) {
    const QString s = QFileInfo(p).suffix().toLower();
    return s == u"mdx" || s == u"ntx";
  };
  for (const auto& [p, h] : before) {
    auto it = after.find(p);
    if ((it == after.end() || it->second != h) && !isIndex(p)) out << p;
  }
  for (const auto& [p, h] : after)
    if (!before.count(p) && !isIndex(p)) out << p;
  out.sort();
  return out;
}

// Writes PATH of the Init.dbf row id (or marks the row deleted).
void setInitRow(const QString& folder, const char* id, const char* path) {
  auto t = dbf::Table::open(dbf::resolvePath(QStringLiteral("Init.dbf"), folder));
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  dbf::Record r = (*t)->blankRecord();
  const int fId = r.indexOf(u"ID"), fPath = r.indexOf(u"PATH");
  for (uint32_t n = 1; n <= (*t)->recordCount(); ++n) {
    ASSERT_TRUE((*t)->read(n, r).ok());
    if (r.deleted() || r.text(fId) != QString::fromLatin1(id)) continue;
    if (!path) {
      ASSERT_TRUE((*t)->setDeleted(n, true).ok());
    } else {
      r.setText(fPath, QString::fromUtf8(path));
      ASSERT_TRUE((*t)->update(n, r).ok());
    }
  }
  ASSERT_TRUE((*t)->flush().ok());
}

// Values of one column of a table, deleted records left out.
QStringList column(const QString& path, const char* name) {
  QStringList out;
  auto t = dbf::Table::open(path, {.readOnly = true, .skipProductionIndex = true});
  EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
  if (!t.ok()) return out;
  dbf::Record r = (*t)->blankRecord();
  const int f = r.indexOf(QString::fromLatin1(name));
  for (uint32_t n = 1; n <= (*t)->recordCount(); ++n) {
    EXPECT_TRUE((*t)->read(n, r).ok());
    if (!r.deleted()) out << r.text(f);
  }
  return out;
}

void overwrite(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

QByteArray garbage(int n) {
  QByteArray b(n, '\0');
  for (int i = 0; i < n; ++i) b[i] = char((i * 7919 + 13) % 251);
  return b;
}

// A data folder as the fixture builder writes it, with its splash picture.
void buildFolder(const QString& folder) {
  fixture::BuildOptions o;
  o.content.persons = 30;
  ASSERT_TRUE(fixture::buildDataFolder(folder, o).ok());
  QImage image(48, 32, QImage::Format_RGB32);
  image.fill(Qt::darkBlue);
  ASSERT_TRUE(image.save(folder + QStringLiteral("/Harvel.jpg"), "JPG"));
}

struct Case {
  const char* name;
  std::function<void(const QString& folder)> damage;
  bool opens;
  // Texts the boxes of the first start must hold (all of them, in one box
  // when opens; in the error box otherwise); empty: no box at all.
  QStringList told;
  // Files (relative, as the fixture writes them) the first start may change
  // besides the indexes.
  QStringList mayChange;
  std::function<void(const QString& folder)> check;
  // The damage stays for the user to mend (the start only reports it): the
  // second start reports it again, and nothing else.
  bool left = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  auto file = [](const QString& folder, const char* name) { return dbf::resolvePath(QString::fromLatin1(name), folder); };
  return {
      {"SoundFolder", [](const QString&) {}, true, {}, {}, {}},
      {"StaleCardIndex",
       [file](const QString& f) {
         // A row appended by a program that does not keep the index.
         auto t = dbf::Table::open(file(f, "STACION.DBF"), {.skipProductionIndex = true});
         ASSERT_TRUE(t.ok());
         dbf::Record r = (*t)->blankRecord();
         r.setNumber(r.indexOf(u"ID"), 777001);
         r.setNumber(r.indexOf(u"TIP_STAC"), 1);
         r.setText(r.indexOf(u"FAMILY"), u("ДОБАВЛЕННАЯ"));
         for (const char16_t* zero : {u"NUM_KARTA", u"VOV"}) r.setNumber(r.indexOf(zero), 0);
         ASSERT_TRUE((*t)->append(r).ok());
       },
       // The counter follows the largest card number.
       true, {}, {"Init.dbf"},
       [file](const QString& f) {
         EXPECT_TRUE(column(file(f, "STACION.DBF"), "FAMILY").contains(u("ДОБАВЛЕННАЯ")));
         auto t = dbf::Table::open(file(f, "STACION.DBF"), {.readOnly = true});
         EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
       }},
      {"GarbageOperationIndex", [file](const QString& f) { overwrite(file(f, "OPERAT.MDX"), garbage(3000)); }, true,
       {}, {}, [file](const QString& f) {
         auto t = dbf::Table::open(file(f, "OPERAT.DBF"), {.readOnly = true});
         EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
       }},
      {"GarbageOncologyIndex", [file](const QString& f) { overwrite(file(f, "ONCO_DECLINE.MDX"), garbage(2048)); },
       true, {}, {}, [file](const QString& f) {
         auto t = dbf::Table::open(file(f, "ONCO_DECLINE.DBF"), {.readOnly = true});
         EXPECT_TRUE(t.ok()) << t.status().message().toStdString();
       }},
      {"TruncatedCardTable",
       [file](const QString& f) {
         // Cut in the middle of the third card: the header still counts them all.
         const QString p = file(f, "STACION.DBF");
         auto h = dbf::readHeader(p);
         ASSERT_TRUE(h.ok());
         QFile q(p);
         ASSERT_TRUE(q.resize(h->first.headerLength + 2 * h->first.recordLength + h->first.recordLength / 2));
       },
       true, {}, {}, [file](const QString& f) { EXPECT_EQ(column(file(f, "STACION.DBF"), "ID").size(), 2); }},
      {"CutStageTable", [file](const QString& f) { QFile(file(f, "MTL.DBF")).resize(20); }, false,
       {u("База данных не открыта"), u("MTL.DBF")}, {}, {}},
      {"EmptyCounter", [](const QString& f) { setInitRow(f, "recno", ""); }, true, {u("Init.dbf"), u("recno")},
       {"Init.dbf"}, [](const QString&) {}},
      {"CounterNoNumber", [](const QString& f) { setInitRow(f, "recno", "много"); }, true,
       {u("Init.dbf"), u("recno"), u("\"много\"")}, {"Init.dbf"}, {}},
      {"TypeOfStayOutOfRange", [](const QString& f) { setInitRow(f, "tipstac", "7"); }, true, {}, {}, {}},
      {"ExpertiseRowLostFlagKept", [](const QString& f) { setInitRow(f, "stac_base", nullptr); }, true, {},
       {"Init.dbf"}, [](const QString& f) {
         const QStringList ids = column(dbf::resolvePath(QStringLiteral("Init.dbf"), f), "ID");
         EXPECT_EQ(ids.count(QStringLiteral("pmSBconnect")), 1);
         EXPECT_EQ(ids.count(QStringLiteral("stac_base")), 1);
       }},
      {"DamagedCardNumber",
       [file](const QString& f) {
         auto t = dbf::Table::open(file(f, "STACION.DBF"));
         ASSERT_TRUE(t.ok());
         dbf::Record r = (*t)->blankRecord();
         ASSERT_TRUE((*t)->read(3, r).ok());
         const int id = r.indexOf(u"ID");
         int at = 1;
         for (int i = 0; i < id; ++i) at += r.fields()[i].length;
         r.bytes()[at + r.fields()[id].length - 2] = '#';
         ASSERT_TRUE((*t)->update(3, r).ok());
       },
       true, {u("STACION.DBF"), u("запись 3"), u("ID")}, {}, [file](const QString& f) {
         EXPECT_EQ(column(file(f, "STACION.DBF"), "ID").size(), fixture::BuildOptions{}.content.cards);
       },
       true},
      {"WithoutInit", [file](const QString& f) { QFile::remove(file(f, "Init.dbf")); }, false, {u("Init.dbf")}, {},
       {}},
      {"DamagedSettingsFile", [](const QString& f) { overwrite(QDir(f).filePath("harvel.ini"), garbage(300)); },
       true, {}, {}, {}},
  };
}

class DamagedFolder : public ::testing::TestWithParam<Case> {
 protected:
  // Starts the program in the folder, waits until its start is over (the
  // folder is in the registry store, the last thing the start writes), and
  // ends it as a power cut would. Returns the boxes it showed.
  QStringList startOnce(const QString& folder) {
    const QString config = dir_.path() + QStringLiteral("/config");
    const QString store = config + QStringLiteral("/harvel/harvel.ini");
    QFile::remove(store);
    const QString log = dir_.path() + QStringLiteral("/boxes.txt");
    QFile::remove(log);
    QProcess harvel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HARVEL_PROMPT_LOG"), log);
    harvel.setProcessEnvironment(env);
    harvel.setWorkingDirectory(folder);
    harvel.start(QStringLiteral(HARVEL_PROGRAM), {});
    EXPECT_TRUE(harvel.waitForStarted(20000));
    QElapsedTimer t;
    t.start();
    bool started = false;
    while (!started && t.elapsed() < 120000 && harvel.state() == QProcess::Running) {
      QFile s(store);
      started = s.open(QIODevice::ReadOnly) && s.readAll().contains("ZORV_PROGRAM");
      if (!started) QThread::msleep(50);
    }
    EXPECT_TRUE(started) << harvel.readAllStandardError().toStdString();
    harvel.kill();
    harvel.waitForFinished(10000);
    QFile l(log);
    if (!l.open(QIODevice::ReadOnly)) return {};
    QStringList boxes = QString::fromUtf8(l.readAll()).split(QStringLiteral("\n--\n"), Qt::SkipEmptyParts);
    return boxes;
  }

  QTemporaryDir dir_;
};

TEST_P(DamagedFolder, OpensOrNamesTheFileAndTheSecondStartIsQuiet) {
#ifndef HARVEL_PROGRAM
  GTEST_SKIP() << "Harvel is not built";
#else
  const Case& c = GetParam();
  const QString folder = dir_.path() + QStringLiteral("/data");
  buildFolder(folder);
  if (::testing::Test::HasFatalFailure()) return;
  c.damage(folder);
  if (::testing::Test::HasFatalFailure()) return;
  const auto before = snapshot(folder);

  const QStringList first = startOnce(folder);
  if (c.told.isEmpty()) {
    EXPECT_TRUE(first.isEmpty()) << first.join(u'\n').toStdString();
  } else {
    ASSERT_EQ(first.size(), 1) << "one box, shown once:\n" << first.join(u'\n').toStdString();
    for (const QString& t : c.told) EXPECT_TRUE(first[0].contains(t)) << t.toStdString() << " in\n" << first[0].toStdString();
    if (c.opens) {
      EXPECT_FALSE(first[0].contains(u("не открыта"))) << first[0].toStdString();
    } else {
      EXPECT_TRUE(first[0].contains(u("Запустите")) || first[0].contains(u("Исправьте"))) << "says what to do";
    }
  }
  QStringList mayChange = c.mayChange;
  mayChange << QStringLiteral("harvel.ini");  // made empty on the first start
  const auto afterFirst = snapshot(folder);
  for (const QString& p : changed(before, afterFirst))
    EXPECT_TRUE(mayChange.contains(p, Qt::CaseInsensitive)) << p.toStdString() << " changed";
  if (c.check) c.check(folder);

  const QStringList second = startOnce(folder);
  if (c.opens && !c.left) {
    EXPECT_TRUE(second.isEmpty()) << second.join(u'\n').toStdString();
    EXPECT_TRUE(changed(afterFirst, snapshot(folder)).isEmpty()) << changed(afterFirst, snapshot(folder)).join(u' ').toStdString();
  } else {
    EXPECT_EQ(second, first) << "the same error again, nothing else";
  }
#endif
}

// Two workstations starting the program at once on one folder both open it
// (each start rebuilds the ICD-10 search tag; one finding the handbook held by
// the other waits briefly and uses the tag as it is).
TEST(TwoWorkstations, StartingAtOnceBothOpenTheFolder) {
#ifndef HARVEL_PROGRAM
  GTEST_SKIP() << "Harvel is not built";
#else
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/data");
  buildFolder(folder);
  if (::testing::Test::HasFatalFailure()) return;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    QProcess ws[2];
    QString stores[2], logs[2];
    for (int i = 0; i < 2; ++i) {
      const QString config = dir.path() + QStringLiteral("/config%1").arg(i);
      stores[i] = config + QStringLiteral("/harvel/harvel.ini");
      logs[i] = dir.path() + QStringLiteral("/boxes%1.txt").arg(i);
      QFile::remove(stores[i]);
      QFile::remove(logs[i]);
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
      env.insert(QStringLiteral("HARVEL_PROMPT_LOG"), logs[i]);
      ws[i].setProcessEnvironment(env);
      ws[i].setWorkingDirectory(folder);
    }
    for (QProcess& p : ws) p.start(QStringLiteral(HARVEL_PROGRAM), {});
    for (QProcess& p : ws) ASSERT_TRUE(p.waitForStarted(20000));
    QElapsedTimer t;
    t.start();
    bool started[2] = {false, false};
    while (!(started[0] && started[1]) && t.elapsed() < 120000) {
      for (int i = 0; i < 2; ++i) {
        QFile s(stores[i]);
        started[i] = started[i] || (s.open(QIODevice::ReadOnly) && s.readAll().contains("ZORV_PROGRAM"));
      }
      QThread::msleep(20);
    }
    for (QProcess& p : ws) {
      p.kill();
      p.waitForFinished(10000);
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(started[i]) << "workstation " << i;
      QFile l(logs[i]);
      if (l.open(QIODevice::ReadOnly)) ADD_FAILURE() << "workstation " << i << ":\n" << l.readAll().toStdString();
    }
    if (::testing::Test::HasFailure()) break;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Start, DamagedFolder, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
