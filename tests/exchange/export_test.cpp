// The register export on fixture folders: the cards a period selects, the
// tables of the archive read back, the identification and insurer filters,
// the sanctions of the month before, the archive's name, parts, cancel and
// failures.
#include <sys/resource.h>
#include <sys/stat.h>

#include <QProcess>
#include <QStandardPaths>
#include <csignal>

#include "export_fixture.h"
#include "platform/archive/zipwriter.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/paths.h"
#include "platform/widgets/longjob.h"

using namespace exporttest;

namespace {

// The cards of ours (9001 ...) among the ids.
std::set<qint64> ours(const std::multiset<qint64>& ids) {
  std::set<qint64> s;
  for (qint64 id : ids)
    if (id >= 9000) s.insert(id);
  return s;
}

}  // namespace

TEST(ExportNames, HospitalCodeAndArchiveName) {
  const std::pair<const char*, const char*> cases[] = {{"7", "007"}, {"101", "101"},   {"1234", "1234"},
                                                       {"", "000"},  {"  42 ", "042"}, {"6.6", "007"},
                                                       {"0", "000"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(ExportHospitalCode(QString::fromLatin1(in)), want) << in;
  EXPECT_THROW(ExportHospitalCode(QStringLiteral("12a")), ds::EDatabaseError);
  EXPECT_EQ(ExportArchiveName(QStringLiteral("007"), {2024, 1, 1}, {2024, 1, 31}), "st_007010124310124.zip");
}

TEST(ExportNames, SanctionWindowTakesTheEndDatesYear) {
  struct Case {
    QDate start, end, first, last;
  } cases[] = {
      {{2023, 1, 1}, {2023, 1, 31}, {2022, 12, 1}, {2022, 12, 31}},
      {{2023, 3, 10}, {2023, 3, 20}, {2023, 2, 1}, {2023, 2, 28}},
      {{2024, 3, 10}, {2024, 3, 20}, {2024, 2, 1}, {2024, 2, 29}},
      {{2022, 12, 1},
       {2023, 1, 31},
       {2023, 11, 1},
       {2023, 11, 30}},  // month from the start, year from the end
      {{2023, 5, 1}, {2023, 5, 31}, {2023, 4, 1}, {2023, 4, 30}},
  };
  for (const Case& c : cases) {
    const ExportSanctionWindow w = SanctionWindowOf(c.start, c.end);
    EXPECT_EQ(w.first, c.first) << c.start.toString().toStdString();
    EXPECT_EQ(w.last, c.last) << c.start.toString().toStdString();
  }
}

TEST_F(ExportFolder, MonthExportedWithItsDetailRows) {
  ui::LongJob job;
  const ExportRequest r = february();
  QFile::remove(archivePath(r));
  const TRegisterExport::Outcome out = exporter->Run(r, job);
  ASSERT_TRUE(out.exported);
  EXPECT_EQ(out.written, QStringList{archivePath(r)});
  EXPECT_EQ(job.progress(), TRegisterExport::kTableSteps + 100);

  const auto entries = readZip(archivePath(r));
  std::set<QString> names;
  for (const auto& [name, bytes] : entries) names.insert(name);
  const std::set<QString> expected = {"Stacion.dbf",
                                      "Operat.dbf",
                                      "Death.dbf",
                                      "Parents.dbf",
                                      "ToDay.dbf",
                                      "Mtl.dbf",
                                      "mtlusl.dbf",
                                      "otpusk.dbf",
                                      "oncology.dbf",
                                      "onco_direction.dbf",
                                      "onco_diagnostic.dbf",
                                      "onco_decline.dbf",
                                      "init.dbf",
                                      "Nastr.DBF",
                                      "Nastr.MDX",
                                      "Otdel.DBF",
                                      "Otdel.MDX"};
  // File names as the data folder spells them for the five of the folder.
  std::set<QString> lower, lowerExpected;
  for (const QString& n : names) lower.insert(n.toLower());
  for (const QString& n : expected) lowerExpected.insert(n.toLower());
  EXPECT_EQ(lower, lowerExpected);

  // The cards: in the period by discharge or by death, and the repeated
  // upload with a January sanction.
  EXPECT_EQ(ours(idsIn(entries, "Stacion.dbf")), (std::set<qint64>{9001, 9002, 9003, 9004, 9006}));
  EXPECT_EQ(out.cards, int(idsIn(entries, "Stacion.dbf").size()));
  // Detail rows of exactly those cards.
  EXPECT_EQ(idsIn(entries, "Operat.dbf"), (std::multiset<qint64>{9001, 9001}));
  EXPECT_EQ(idsIn(entries, "Mtl.dbf"), (std::multiset<qint64>{9001, 9003}));
  EXPECT_EQ(idsIn(entries, "oncology.dbf", "ID_ONCO"), (std::multiset<qint64>{5001, 0}));
  // The case condition: only case 5001; the refusals empty.
  EXPECT_EQ(idsIn(entries, "onco_diagnostic.dbf", "ID_ONCO"), (std::multiset<qint64>{5001}));
  EXPECT_TRUE(idsIn(entries, "onco_decline.dbf", "ID_ONCO").empty());
  // Census rows of the period's days.
  EXPECT_EQ(idsIn(entries, "ToDay.dbf", "KOIKI").size(), 2u);

  // A copy has a fresh dBASE III header: 32 x fields + 33 bytes, no index.
  const QByteArray stacion = entries.at("Stacion.dbf");
  const auto live = dbf::readHeader(file("STACION.DBF"));
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(quint8(stacion[0]), 0x03);
  const int fields = int(live.value().second.size());
  EXPECT_EQ(quint8(stacion[8]) | quint8(stacion[9]) << 8, 32 * fields + 33);
  EXPECT_EQ(stacion[28], 0);
  EXPECT_EQ(stacion[29], 0);

  // The work folder holds no copy of personal data afterwards.
  EXPECT_TRUE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ExportFolder, DetailRowsInRunsAndInTurnGoByTheirOwnCard) {
  // Rows of chosen cards (9001, 9002, 9003) and of one left out (9005), in
  // runs of one card and in turn with another's.
  fixture::TableRows oper;
  oper.columns = {"ID", "DATA_OPER"};
  for (int id : {9005, 9003, 9003, 9005, 9005, 9001, 9002, 9002, 9005})
    oper.add({id, QDate(2023, 2, 20)});
  ASSERT_TRUE(fixture::appendRows(file("OPERAT.DBF"), oper).ok());
  ui::LongJob job;
  const ExportRequest r = february();
  ASSERT_TRUE(exporter->Run(r, job).exported);
  EXPECT_EQ(idsIn(readZip(archivePath(r)), "Operat.dbf"),
            (std::multiset<qint64>{9001, 9001, 9003, 9003, 9001, 9002, 9002}));
}

TEST_F(ExportFolder, IdentificationFilterBothWays) {
  ExportRequest r = february();
  r.ident = ExportRequest::Identified;
  ui::LongJob job;
  exporter->Run(r, job);
  EXPECT_EQ(ours(idsIn(readZip(archivePath(r)), "Stacion.dbf")), (std::set<qint64>{9001, 9003}));

  r.ident = ExportRequest::NotIdentified;
  ui::LongJob job2;
  exporter->Run(r, job2);
  const auto entries = readZip(archivePath(r));
  EXPECT_EQ(ours(idsIn(entries, "Stacion.dbf")), (std::set<qint64>{9002, 9004, 9006}));
  // Details follow the filtered cards only.
  EXPECT_TRUE(idsIn(entries, "Operat.dbf").empty());
}

TEST_F(ExportFolder, InsurerAndOtherTerritories) {
  ExportRequest r = february();
  r.oneInsurer = true;
  r.insurer = QString::fromUtf8(TRegisterExport::kOtherTerritories);
  ui::LongJob job;
  exporter->Run(r, job);
  EXPECT_EQ(ours(idsIn(readZip(archivePath(r)), "Stacion.dbf")), (std::set<qint64>{9003}));

  r.insurer = insurerName;
  ui::LongJob job2;
  exporter->Run(r, job2);
  EXPECT_EQ(ours(idsIn(readZip(archivePath(r)), "Stacion.dbf")), (std::set<qint64>{9001, 9002, 9004, 9006}));

  // An insurer the handbook does not have: every local patient. The text
  // goes in as a parameter, never as SQL.
  r.insurer = QStringLiteral("x' or 1=1 or POLIS='");
  ui::LongJob job3;
  exporter->Run(r, job3);
  EXPECT_EQ(ours(idsIn(readZip(archivePath(r)), "Stacion.dbf")), (std::set<qint64>{9001, 9002, 9004, 9006}));
}

TEST_F(ExportFolder, SanctionsAcrossTheYearBoundary) {
  ExportRequest r;
  r.start = QDate(2023, 1, 1);
  r.end = QDate(2023, 1, 31);
  ui::LongJob job;
  const auto out = exporter->Run(r, job);
  ASSERT_TRUE(out.exported);
  // Only the card whose sanction was reported in December 2022.
  EXPECT_EQ(ours(idsIn(readZip(archivePath(r)), "Stacion.dbf")), (std::set<qint64>{9008}));
}

TEST_F(ExportFolder, NothingSelectedWritesNothing) {
  ExportRequest r;
  r.start = QDate(2010, 6, 1);
  r.end = QDate(2010, 6, 30);
  ui::LongJob job;
  const auto out = exporter->Run(r, job);
  EXPECT_FALSE(out.exported);
  EXPECT_FALSE(QFile::exists(archivePath(r)));
}

TEST_F(ExportFolder, LargeArchiveInPartsThatJoinIntoTheZip) {
  // Parts cut small so that the fixture's archive needs several.
  exporter->PartSize = 5000;
  const ExportRequest r = february();
  // A single archive of an earlier run under the name goes when parts come.
  {
    QFile old(archivePath(r));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  ui::LongJob job;
  const auto out = exporter->Run(r, job);
  ASSERT_GE(out.written.size(), 2);
  EXPECT_FALSE(QFile::exists(archivePath(r)));
  QByteArray joined;
  for (int i = 0; i < out.written.size(); ++i) {
    EXPECT_EQ(out.written[i], archive::ZipWriter::PartName(archivePath(r), i + 1));
    EXPECT_TRUE(out.written[i].endsWith(QStringLiteral(".%1").arg(i + 1, 3, 10, QLatin1Char('0'))));
    QFile part(out.written[i]);
    ASSERT_TRUE(part.open(QIODevice::ReadOnly));
    EXPECT_LE(part.size(), 5000);
    joined += part.readAll();
  }
  const QString zip = QDir(work.path()).filePath("joined.zip");
  {
    QFile j(zip);
    ASSERT_TRUE(j.open(QIODevice::WriteOnly));
    j.write(joined);
  }
  const auto entries = readZip(zip);
  EXPECT_EQ(entries.size(), 17u);
  EXPECT_EQ(ours(idsIn(entries, "Stacion.dbf")), (std::set<qint64>{9001, 9002, 9003, 9004, 9006}));
  // Python's zipfile agrees where it is installed.
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (!python.isEmpty()) {
    EXPECT_EQ(QProcess::execute(python, {"-c",
                                         "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                                         "sys.exit(1 if z.testzip() else 0)",
                                         zip}),
              0);
  }
  QFile::remove(zip);
}

// Cancel while packing: no archive of this run, the earlier one kept, the
// work folder emptied.
TEST_F(ExportFolder, CancelWhilePackingKeepsThePreviousArchive) {
  const ExportRequest r = february();
  {
    QFile old(archivePath(r));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier run");
  }
  ui::LongJob::SetDisplay([](const ui::LongJob::State& s) {
    if (s.value > TRegisterExport::kTableSteps) ui::LongJob::CancelCurrent();
  });
  ui::LongJob job(ui::LongJob::Cancellable);
  EXPECT_THROW(exporter->Run(r, job), ds::EAbort);
  ui::LongJob::SetDisplay({});
  QFile old(archivePath(r));
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "earlier run");
  QStringList left = QDir(dir.path()).entryList({"st_*"}, QDir::Files | QDir::Hidden);
  EXPECT_EQ(left, QStringList{QFileInfo(archivePath(r)).fileName()});
  EXPECT_TRUE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A write that fails (the file size limit of the process stands in for a
// full disk): the error names the step and the file, no archive of this
// run is left and the earlier one stays.
// The message of an export that is refused (a failure when it goes through).
QString refusalOf(TRegisterExport& exporter, const ExportRequest& r) {
  ui::LongJob job;
  try {
    exporter.Run(r, job);
    ADD_FAILURE() << "the export went through";
  } catch (const ds::EDatabaseError& e) {
    return e.message();
  }
  return {};
}

TEST_F(ExportFolder, WriteFailureNamesTheStepAndKeepsThePreviousArchive) {
  const ExportRequest r = february();
  {
    QFile old(archivePath(r));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier run");
  }
  struct Limit {
    rlimit saved{};
    void (*handler)(int) = nullptr;
    Limit(rlim_t bytes) {
      getrlimit(RLIMIT_FSIZE, &saved);
      handler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit l = saved;
      l.rlim_cur = bytes;
      setrlimit(RLIMIT_FSIZE, &l);
    }
    ~Limit() {
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, handler);
    }
  };
  QString message;
  {
    // Large enough for the copies the work folder holds (the tables of the
    // period), too small for the archive (the card tables are copied in
    // memory).
    Limit limit(2000);
    message = refusalOf(*exporter, r);
  }
  EXPECT_TRUE(message.contains(U("Упаковка файлов в архив"))) << message.toStdString();
  EXPECT_TRUE(message.contains(QFileInfo(archivePath(r)).fileName())) << message.toStdString();
  QFile old(archivePath(r));
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "earlier run");
  EXPECT_EQ(QDir(dir.path()).entryList({"st_*"}, QDir::Files | QDir::Hidden).size(), 1);
  EXPECT_TRUE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A handbook the archive carries that is missing stops the export, named;
// no archive is written.
TEST_F(ExportFolder, MissingHandbookStopsTheExportNamingIt) {
  const ExportRequest r = february();
  for (const char* name : {"Nastr.MDX", "Otdel.DBF"}) {
    SCOPED_TRACE(name);
    const QString path = dbf::resolvePath(QStringLiteral("sprav\\") + QString::fromLatin1(name), dir.path());
    const QString aside = path + QStringLiteral(".aside");
    ASSERT_TRUE(QFile::rename(path, aside));
    const QString message = refusalOf(*exporter, r);
    EXPECT_TRUE(message.contains(QString::fromLatin1(name), Qt::CaseInsensitive)) << message.toStdString();
    EXPECT_TRUE(message.contains(U("файл не найден"))) << message.toStdString();
    EXPECT_FALSE(QFile::exists(archivePath(r)));
    ASSERT_TRUE(QFile::rename(aside, path));
  }
}

TEST(ExportWork, PrivateFolderOfThisProgram) {
  const QString work = ExportWorkFolder();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(work).absolutePath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(work).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  QDir(work).removeRecursively();
}

namespace {

// The card numbers of the records of a table (deleted ones left out) whose
// number is in ids (empty: every record), as a multiset.
std::multiset<qint64> rowsOfCards(const QString& path, const std::set<qint64>& ids) {
  std::multiset<qint64> out;
  auto t = dbf::Table::open(path);
  EXPECT_TRUE(t.ok()) << path.toStdString();
  if (!t.ok()) return out;
  const int id = dbf::findField(t.value()->fields(), QStringLiteral("ID"));
  dbf::Record rec;
  for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
    EXPECT_TRUE(t.value()->read(n, rec).ok());
    const auto v = rec.number(id);
    if (!rec.deleted() && v && (ids.empty() || ids.count(qint64(std::llround(*v)))))
      out.insert(qint64(std::llround(*v)));
  }
  return out;
}

}  // namespace

// On a generated folder (cards of several years, sanctions, both kinds of
// identification mark, other territories, deaths), the cards the export
// takes as it reads STACION.DBF are those its statement selects with the
// export's identification rule, for every kind of request; the card and
// stage rows of the archive are all the folder's rows of those cards.
TEST(ExportSelection, CardsAreThoseTheStatementSelects) {
  QTemporaryDir dir, work;
  ASSERT_TRUE(fixture::buildBigDataFolder(dir.path(), 3000, 300).ok());
  TData data;
  OpenDataFolder(data, dir.path());
  TRegisterExport exporter(data, dir.path(), home());
  exporter.WorkFolder = work.path();
  QString insurer;
  {
    ds::Table company;
    company.DatabaseName = dir.path();
    company.TableName = QStringLiteral("TFOMS\\COMPANY.DBF");
    company.Open();
    for (company.First(); !company.Eof() && insurer.isEmpty(); company.Next())
      if (company.FieldByName("TERR")->AsString().trimmed() == home())
        insurer = company.FieldByName("COMPANY")->AsString().trimmed();
  }
  ASSERT_FALSE(insurer.isEmpty());
  QDate first, last;
  {
    ds::Query q;
    q.DatabaseName = dir.path();
    q.SetSQL(QStringLiteral("select min(out_stac), max(out_stac) from stacion"));
    q.Open();
    first = q.Fields(0)->AsDate();
    last = q.Fields(1)->AsDate();
  }
  ASSERT_TRUE(first.isValid() && last.isValid());
  const QDate mid = first.addDays(first.daysTo(last) / 2);
  struct Case {
    QDate start, end;
    ExportRequest::Ident ident;
    QString insurer;  // empty: every insurer
  } const cases[] = {
      {first, last, ExportRequest::All, {}},
      {QDate(mid.year(), 1, 1), QDate(mid.year(), 1, 31), ExportRequest::All, {}},
      {QDate(mid.year(), mid.month(), 1), mid, ExportRequest::Identified, {}},
      {QDate(mid.year(), mid.month(), 1), mid, ExportRequest::NotIdentified, {}},
      {first, last, ExportRequest::All, U(TRegisterExport::kOtherTerritories)},
      {first, last, ExportRequest::Identified, insurer},
      {first, last, ExportRequest::All, U("Нет такой страховой компании")},
  };
  int nonEmpty = 0;
  for (const Case& c : cases) {
    ExportRequest r;
    r.start = c.start;
    r.end = c.end;
    r.ident = c.ident;
    r.oneInsurer = !c.insurer.isEmpty();
    r.insurer = c.insurer;
    SCOPED_TRACE(QStringLiteral("%1..%2 ident %3 insurer %4")
                     .arg(c.start.toString(Qt::ISODate), c.end.toString(Qt::ISODate))
                     .arg(int(c.ident))
                     .arg(c.insurer)
                     .toStdString());
    // What the statement selects, with the identification rule.
    std::set<qint64> expected;
    {
      QVariantMap params;
      ds::Query q;
      q.DatabaseName = dir.path();
      q.SetSQL(QStringLiteral("select distinct s.ID, s.HASH, s.MCOD, s.POLIS, s.POL_OBL from stacion.dbf s\rwhere") +
               exporter.CardCondition(r, params));
      for (auto it = params.begin(); it != params.end(); ++it)
        if (ds::Param* p = q.FindParam(it.key())) p->SetValue(it.value());
      q.Open();
      for (q.First(); !q.Eof(); q.Next())
        if (r.ident == ExportRequest::All ||
            IdentifiedForExport(q, home()) == (r.ident == ExportRequest::Identified))
          expected.insert(qint64(std::llround(q.FieldByName("ID")->AsFloat())));
    }
    ui::LongJob job;
    const TRegisterExport::Outcome out = exporter.Run(r, job);
    ASSERT_EQ(out.exported, !expected.empty());
    if (expected.empty()) continue;
    ++nonEmpty;
    EXPECT_EQ(out.cards, int(expected.size()));
    const QString zip = QDir(work.path()).filePath(QStringLiteral("joined.zip"));
    {
      QFile joined(zip);
      ASSERT_TRUE(joined.open(QIODevice::WriteOnly));
      for (const QString& p : out.written) {
        QFile part(p);
        ASSERT_TRUE(part.open(QIODevice::ReadOnly));
        joined.write(part.readAll());
      }
    }
    const auto entries = readZip(zip);
    QFile::remove(zip);
    for (const QString& p : out.written) QFile::remove(p);
    QTemporaryDir unpacked;
    for (const char* name : {"Stacion.dbf", "Mtl.dbf"}) {
      QFile f(QDir(unpacked.path()).filePath(QString::fromLatin1(name)));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(entries.at(QString::fromLatin1(name)));
    }
    // Every row of the copies, and only those, of the cards selected.
    for (const char* name : {"Stacion.dbf", "Mtl.dbf"})
      EXPECT_EQ(rowsOfCards(QDir(unpacked.path()).filePath(QString::fromLatin1(name)), {}),
                rowsOfCards(dbf::resolvePath(QString::fromLatin1(name), dir.path()), expected))
          << name;
  }
  EXPECT_GE(nonEmpty, 5);
}
