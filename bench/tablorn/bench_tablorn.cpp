// The table updater on "STACION.DBF" of 200,000 cards with its production
// index: the new structure widens FAMILY and adds a column, so every row is
// converted, the index is built anew and the files are swapped.
//
//   ratio tablorn_update_vs_copy VALUE
//
//   memory tablorn_update MB
//
// VALUE is the update's wall time over the time of copying the same files
// (the .dbf and the .mdx, each synced to disk as the update syncs what it
// writes), the best of three alternating runs each; MB is the update's peak
// memory (the largest of the runs), each update a child process of its own
// (this program started again with a step name). HARVEL_BENCH_TABLORN_ROWS
// changes the number of cards; HARVEL_BENCH_TABLORN_FOLDER=path keeps the
// data folder and the TransFiles folder there (to look at the window on it).
#include "../big_folder_bench.h"
#include "database/Schema.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/table.h"
#include "tablorn/TableUpdate.h"
#include "tools/fixture/FixtureBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void die(const QString& what) {
  std::fprintf(stderr, "bench_tablorn: %s\n", qPrintable(what));
  std::exit(1);
}

void check(const dbf::Status& s) {
  if (!s.ok()) die(s.message());
}

// Cards of the layout the program writes, with the fields a card always has.
void writeCards(const QString& path, int rows) {
  const schema::TableDef& def = *schema::findTable(u"STACION.DBF");
  {
    auto created = dbf::Table::create(path, def.fields);
    if (!created.ok()) die(created.status().message());
    dbf::Table& t = *created.value();
    const auto at = [&](const char* name) { return dbf::findField(t.fields(), QString::fromLatin1(name)); };
    const int id = at("ID"), tip = at("TIP_STAC"), fam = at("FAMILY"), name = at("NAME"), father = at("FATHER"),
              dr = at("DR"), in = at("IN_STAC"), out = at("OUT_STAC"), diag = at("STAC_DIAG"), seria = at("SERIA"),
              number = at("NUMBER"), otd = at("OTDELENIE");
    static const char16_t* families[] = {u"Иванов", u"Петрова", u"Сидоров", u"Кузнецова", u"Смирнов", u"Попова"};
    static const char16_t* names[] = {u"Иван", u"Мария", u"Пётр", u"Анна", u"Сергей", u"Ольга"};
    const dbf::Record blank = t.blankRecord();
    dbf::Record r = blank;
    const QDate base(2020, 1, 1);
    for (int n = 1; n <= rows; ++n) {
      r = blank;
      r.setNumber(id, n);
      r.setNumber(tip, 1 + n % 4);
      r.setText(fam, QString::fromUtf16(families[n % 6]) + QString::number(n % 997));
      r.setText(name, QString::fromUtf16(names[n % 6]));
      r.setText(father, QString::fromUtf16(names[(n / 6) % 6]) + QStringLiteral("ович"));
      r.setDate(dr, base.addDays(-(n % 30000)));
      r.setDate(in, base.addDays(n % 1500));
      r.setDate(out, base.addDays(n % 1500 + n % 20));
      r.setText(diag, QStringLiteral("J18.%1").arg(n % 10));
      r.setText(seria, QStringLiteral("%1").arg(n % 100));
      r.setText(number, QStringLiteral("54%1").arg(n, 14, 10, QLatin1Char('0')));
      r.setNumber(otd, n % 40);
      auto a = t.append(r);
      if (!a.ok()) die(a.status().message());
    }
    check(t.flush());
  }
  dbf::OpenOptions o;
  o.exclusive = true;
  auto t = dbf::Table::open(path, o);
  if (!t.ok()) die(t.status().message());
  std::vector<dbf::TagDef> tags;
  for (const auto& tag : def.tags) tags.push_back({tag.name, tag.expression, tag.unique});
  auto ix = dbf::ProductionIndex::create(*t.value(), tags);
  if (!ix.ok()) die(ix.status().message());
}

void shipNewStructure(const QString& trans) {
  schema::TableDef def = *schema::findTable(u"STACION.DBF");
  for (auto& f : def.fields)
    if (f.name == QLatin1String("FAMILY")) f.length = 50;
  def.fields.push_back(dbf::FieldDef::character(QStringLiteral("NOVOE"), 10));
  def.tags.clear();
  def.indexFile.clear();
  check(fixture::writeTable(trans + QStringLiteral("/STACION.DBF"), def, nullptr, false));
}

// Copies a file and syncs the copy.
void copySynced(const QString& from, const QString& to) {
  QFile::remove(to);
  if (!QFile::copy(from, to)) die(QStringLiteral("cannot copy %1").arg(from));
  const int fd = ::open(QFile::encodeName(to).constData(), O_RDWR);
  if (fd < 0 || ::fdatasync(fd) != 0) die(QStringLiteral("cannot sync %1").arg(to));
  ::close(fd);
}

// The update of STACION.DBF in data from trans, timed (a child step).
int childUpdate(const QString& trans, const QString& data, int rows) {
  QElapsedTimer t;
  t.start();
  const tablorn::TableResult r = tablorn::TableUpdater(trans, data).updateTable(QStringLiteral("STACION.DBF"));
  const double update = double(t.nsecsElapsed()) / 1e9;
  if (!r.converted) die(r.reason);
  if (r.rows != uint32_t(rows)) die(QStringLiteral("%1 rows carried over of %2").arg(r.rows).arg(rows));
  std::printf("update %.6f\n", update);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "update") {
    QCoreApplication app(argc, argv);
    return childUpdate(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
  }
  const std::string self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();
  const int rows = qEnvironmentVariableIsSet("HARVEL_BENCH_TABLORN_ROWS")
                       ? qEnvironmentVariableIntValue("HARVEL_BENCH_TABLORN_ROWS")
                       : 200000;
  QTemporaryDir tmp;
  const QString keep = qEnvironmentVariable("HARVEL_BENCH_TABLORN_FOLDER");
  const QString root = keep.isEmpty() ? tmp.path() : keep;
  const QString master = root + QStringLiteral("/master"), data = root + QStringLiteral("/data"),
                trans = root + QStringLiteral("/TransFiles"), copies = root + QStringLiteral("/copies");
  for (const QString& d : {master, data, trans, copies}) QDir().mkpath(d);
  writeCards(master + QStringLiteral("/STACION.DBF"), rows);
  shipNewStructure(trans);
  const QStringList files = {QStringLiteral("STACION.DBF"), QStringLiteral("STACION.MDX")};
  const auto fresh = [&] {
    for (const QString& n : QDir(data).entryList(QDir::Files)) QFile::remove(data + u'/' + n);
    for (const QString& f : files) copySynced(master + u'/' + f, data + u'/' + f);
  };

  double bestUpdate = 1e30, bestCopy = 1e30, peakMb = 0;
  for (int round = 0; round < 3; ++round) {
    fresh();
    const bigbench::ChildResult r = bigbench::runChild(
        "bench_tablorn", {self, "update", trans.toStdString(), data.toStdString(), std::to_string(rows)});
    const auto it = r.lines.find("update");
    if (it == r.lines.end() || it->second.empty()) die(QStringLiteral("no time from the update"));
    bestUpdate = std::min(bestUpdate, std::atof(it->second.front().c_str()));
    peakMb = std::max(peakMb, r.maxRssMb);

    QElapsedTimer t;
    t.start();
    for (const QString& f : files) copySynced(master + u'/' + f, copies + u'/' + f);
    bestCopy = std::min(bestCopy, double(t.nsecsElapsed()) / 1e9);
  }
  if (!keep.isEmpty()) fresh();  // the folder kept for a look is the one before the update
  std::printf("tablorn update of %d cards: %.3f s; copy of the same files: %.3f s\n", rows, bestUpdate, bestCopy);
  std::printf("ratio tablorn_update_vs_copy %.3f\n", bestUpdate / bestCopy);
  std::printf("memory tablorn_update %.0f MB\n", peakMb);
  return 0;
}
