#include "database/DataModulOpen.h"

#include "database/DataFile.h"
#include "database/DataModulUpgrade.h"
#include "database/LoadJournal.h"
#include "database/Schema.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "database/uFunc.h"
#include "platform/archive/zipwriter.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/ntxbuild.h"
#include "platform/dbf/table.h"
#include "platform/sql/connection.h"
#include "platform/widgets/longjob.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QDir>
#include <QFileInfo>

#ifndef HARVEL_HOME_TERRITORY
#define HARVEL_HOME_TERRITORY "5400"
#endif
// Names of particular regional hospitals whose names say neither "ЦРБ" nor
// "ОБЛ" (separated by ";"), a setting of the build.
#ifndef HARVEL_LEVEL_MARKERS
#define HARVEL_LEVEL_MARKERS "ОКБ;ГНОКБ"
#endif

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

// --- TDataOpening ------------------------------------------------------------

// The card tables, opened with their indexes on threads of their own while
// the handbooks open: the card table's index and the look at its cards'
// numbers on one, the other card tables' indexes on another. Handed over
// (TDataUpgrade::TablesAhead::finish) when the card tables' turn comes.
struct TDataOpening::Ahead {
  NumberLook numbers;  // written on the card table's thread
  std::unique_ptr<TDataUpgrade::TablesAhead> tables;
};

void TDataOpening::removeLeftovers() {
  const QString& data = dataFolder();
  // What a start or an update that was killed while it rewrote a table left
  // beside it.
  TDataUpgrade::RemoveLeftoverTemporaries(data);
  TDataUpgrade::RemoveLeftoverTemporaries(dbf::resolvePath(QStringLiteral("sprav"), data));
  // And what an export killed while it packed left (patient data).
  archive::ZipWriter::RemoveLeftovers(data);
}

void TDataOpening::startAhead() {
  const QString& data = dataFolder();
  auto ahead = std::make_unique<Ahead>();
  // Tables without an index file go their way at their step (the repair).
  auto withIndex = [&](const char* name) -> QString {
    bool found = false, mdx = false;
    const QString path = dbf::resolvePath(QString::fromLatin1(name), data, &found);
    dbf::resolvePath(QFileInfo(QString::fromLatin1(name)).completeBaseName() + QStringLiteral(".mdx"), data, &mdx);
    return found && mdx ? path : QString();
  };
  std::vector<std::vector<TDataUpgrade::TablesAhead::Path>> groups(2);
  if (const QString p = withIndex("stacion.dbf"); !p.isEmpty())
    groups[0].push_back({p, [numbers = &ahead->numbers](dbf::Table& t) {
                           if (!LookAtNumbers(t, *numbers).ok()) *numbers = NumberLook();
                         }});
  for (const char* t : {"mtl.dbf", "Parents.dbf", "operat.dbf", "death.dbf", "today.dbf", "mes.dbf", "Otpusk.dbf",
                        "MTLUSL.dbf"})
    if (const QString p = withIndex(t); !p.isEmpty()) groups[1].push_back({p, {}});
  ahead->tables = std::make_unique<TDataUpgrade::TablesAhead>(groups);
  ahead_ = std::move(ahead);
}

void DataModuleTables::SetDataFolder(const QString& folder) { dataFolder_ = QDir(folder).absolutePath(); }

TDataOpening::TDataOpening(DataModuleTables& data, TDM_ONCO* onco)
    : HomeTerritory(QStringLiteral(HARVEL_HOME_TERRITORY)), data_(data), onco_(onco) {
  const QString exe = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : data.DataFolder();
  ExeFolder = QDir::toNativeSeparators(exe);
  if (!ExeFolder.endsWith(QDir::separator())) ExeFolder += QDir::separator();
}

TDataOpening::~TDataOpening() = default;

const QString& TDataOpening::dataFolder() const {
  if (data_.DataFolder().isEmpty()) ds::DatabaseError(S("Папка данных не задана"));
  return data_.DataFolder();
}

ds::Table& TDataOpening::init() {
  ds::Table* t = data_.table(QStringLiteral("Init"));
  if (!t) ds::DatabaseError(S("Файл настроек Init.DBF не доступен"));
  return *t;
}

QString TDataOpening::Folder(const QString& path, const QString& dataFolder) {
  const QString p = path.trimmed();
  if (p.isEmpty()) return dataFolder;
  return dbf::resolvePath(p, dataFolder);
}

void TDataOpening::EnsureOncoFolderRow() {
  ds::Table& t = init();
  if (!t.Active()) t.Open();
  t.SetFiltered(false);
  if (!t.Locate(QStringLiteral("ID"), QStringLiteral("Sprav_Onco"))) {
    t.Append();
    t.FieldByName(QStringLiteral("SELECT"))->SetValue(1);
    t.FieldByName(QStringLiteral("ID"))->SetValue(QStringLiteral("Sprav_Onco"));
    // Init.dbf rows carry Windows folder names; the resolver reads them.
    t.FieldByName(QStringLiteral("PATH"))->SetValue(ExeFolder + QStringLiteral("Sprav_OMS\\"));
    t.PostAndFlush();
  }
  t.Close();
}

QString TDataOpening::InitPath(const QString& name, bool append) {
  ds::Table& t = init();
  if (!t.Active()) ds::DatabaseError(S("Файл настроек Init.DBF не доступен"));
  const QVariant v = t.Lookup(QStringLiteral("ID"), name, QStringLiteral("PATH"));
  QString path = v.isNull() ? QString() : v.toString();
  if (append) path += name + u'\\';
  return path;
}

QString TDataOpening::handbookFolder(const QString& file) {
  // As the query "select * from init where upper(id)= upper(:par)": the
  // first row whose ID equals the name in any letter case.
  ds::Table& t = init();
  const ds::Bookmark here = t.GetBookmark();
  QString path;
  const QString want = dbf::upperRu(file);
  for (t.First(); !t.Eof(); t.Next()) {
    if (dbf::upperRu(t.FieldByName(QStringLiteral("ID"))->AsString().trimmed()) == want) {
      path = t.FieldByName(QStringLiteral("PATH"))->AsString().trimmed();
      break;
    }
  }
  if (here.valid() && t.BookmarkValid(here)) t.GotoBookmark(here);
  return Folder(path, dataFolder());
}

bool TDataOpening::point(const QString& name, const QString& folder) {
  ds::Dataset* d = data_.dataset(name);
  if (!d) return false;
  if (auto* t = dynamic_cast<ds::Table*>(d)) {
    t->Close();
    t->DatabaseName = folder;
  } else if (auto* q = dynamic_cast<ds::Query*>(d)) {
    q->Close();
    q->DatabaseName = folder;
  }
  return true;
}

void TDataOpening::open(const QString& name) {
  if (ds::Dataset* d = data_.dataset(name)) d->Open();
}

void TDataOpening::openWaitingFor(const QString& name, const QString& path) {
  QElapsedTimer waited;
  waited.start();
  while (true) {
    try {
      open(name);
      return;
    } catch (const ds::EDatabaseError&) {
      // Only a handbook held alone elsewhere is waited for; any other failure
      // (a damaged file, a wrong index) goes on as it is.
      const auto probe = GetIndexService().tagNames(path);
      if (probe.ok() || probe.status().code() != dbf::Status::Code::Locked || waited.elapsed() > 10000) throw;
    }
    QThread::msleep(50);
  }
}

void TDataOpening::pointOpen(const QString& name, const QString& folder) {
  if (point(name, folder)) open(name);
}

bool TDataOpening::OpenFileBase() {
  const QString& data = dataFolder();
  ds::Table& in = init();
  if (!in.Active()) in.Open();
  in.SetFiltered(false);
  // The card tables' indexes are read while the handbooks open (what a
  // killed job left beside the tables goes first: its removal wants them
  // alone).
  removeLeftovers();
  startAhead();
  struct EndAhead {
    std::unique_ptr<Ahead>& ahead;
    ~EndAhead() { ahead.reset(); }
  } endAhead{ahead_};

  // Handbooks in the folders Init.dbf names: each row's folder goes to the
  // datasets of the tables that row serves (the table structures say which);
  // the tables open, the queries only learn their folder, except the
  // territory list and its insurers, which open too. The insured base,
  // millions of persons in physical order, opens without its rows read (the
  // dataset reads its delete marks when its rows are first needed).
  for (const QString& row : schema::initHandbookRows()) {
    const QString folder = handbookFolder(row);
    for (const schema::TableDef* def : schema::tablesOfInitRow(row)) {
      for (const QString& name : def->datasets) {
        if (!point(name, folder)) continue;
        if (name == u"MKB10") {
          const QString path = dbf::resolvePath(def->fileName, folder);
          BuildIcdIndex(path);
          openWaitingFor(name, path);
          continue;
        }
        if (name == u"Polis") PreparePolis(folder);
        if (data_.table(name) || name == u"Terr_Query" || name == u"Polis_TerrQuery") open(name);
      }
    }
  }

  OpenBaza();

  // The hospital's own code and level.
  QString name;
  KodLpu.clear();
  if (in.Locate(QStringLiteral("ID"), QStringLiteral("lpu"))) {
    KodLpu = in.FieldByName(QStringLiteral("PATH"))->AsString().trimmed();
    if (ds::Dataset* lpu = data_.dataset(QStringLiteral("napravlen")); lpu && lpu->Active()) {
      bool ok = false;
      const int code = KodLpu.toInt(&ok);
      if (ok) {
        const QVariant v = lpu->Lookup(QStringLiteral("KOD_LPU"), code, QStringLiteral("NAIM"));
        if (!v.isNull()) name = v.toString();
      }
    }
  }
  UrovLpu = HospitalLevel(name);

  // Insurers of the home territory, from the company handbook that the row
  // "COMPANY.DBF" names (exact name); without it, the current folder's.
  const QVariant companyPath = in.Lookup(QStringLiteral("ID"), QStringLiteral("COMPANY.DBF"), QStringLiteral("PATH"));
  HomeInsurers = InsurersOf(Folder(companyPath.toString(), data), HomeTerritory);
  return true;
}

namespace {

// Whether the ICD-10 handbook's index is the one the start builds (the tag
// "CODEIND" on "CODE", alone) and in step with the table. The open loads the
// index and, unless the index's mark vouches that nothing wrote the table
// since it, checks every key against the records: a handbook changed by a
// tool that leaves its index behind fails here and is indexed anew. A sound
// one is kept open for the handbook's dataset, which then reads it once.
bool IcdIndexSound(const QString& path) {
  auto opened = dbf::Table::open(path);
  if (!opened.ok()) return false;
  const dbf::ProductionIndex* ix = dbf::ProductionIndex::of(*opened.value());
  if (!ix || ix->tagCount() != 1) return false;
  const dbf::TagInfo tag = ix->tagInfo(0);
  if (tag.name.compare(QStringLiteral("CODEIND"), Qt::CaseInsensitive) != 0 || tag.unique ||
      tag.expression.trimmed().compare(QStringLiteral("CODE"), Qt::CaseInsensitive) != 0)
    return false;
  dbf::keepShared(std::move(opened.value()));
  return true;
}

}  // namespace

void TDataOpening::BuildIcdIndex(const QString& path) {
  // The ICD-10 search runs on the tag "CODEIND". The handbook comes from
  // outside and may have been changed by tools that leave its index behind:
  // unless the tag is there alone and agrees with the records, it is built
  // anew. While another workstation holds the handbook the rebuild cannot
  // run; the tag that is there serves.
  if (IcdIndexSound(path)) return;
  // Another workstation starting at the same moment may hold the handbook
  // (it builds the same tag): wait for it a little, then use its tag.
  QElapsedTimer waited;
  waited.start();
  while (true) {
    const dbf::Status built = GetIndexService().createTags(path, {{QStringLiteral("CODEIND"), QStringLiteral("CODE")}});
    if (built.ok()) return;
    auto tags = GetIndexService().tagNames(path);
    if (tags.ok() && tags.value().contains(QStringLiteral("CODEIND"), Qt::CaseInsensitive)) return;
    if (built.code() != dbf::Status::Code::Locked || waited.elapsed() > 10000) ds::check(built);
    QThread::msleep(50);
  }
}

void TDataOpening::OpenBaza() {
  // Tables the checks kept open are let go when the opening ends, however
  // it ends; the datasets hold what they use.
  struct ReleaseKept {
    ~ReleaseKept() { dbf::releaseKeptTables(); }
  } releaseKept;
  ds::Table& in = init();
  if (!in.Active()) in.Open();
  const QString data = dataFolder();
  // Called alone, the opening of the card tables reads their indexes ahead
  // while the handbooks of "sprav" open.
  const bool ownAhead = !ahead_;
  if (ownAhead) {
    removeLeftovers();
    startAhead();
  }
  struct EndAhead {
    std::unique_ptr<Ahead>& ahead;
    bool own;
    ~EndAhead() {
      if (own) ahead.reset();
    }
  } endAhead{ahead_, ownAhead};
  const QString sprav = dbf::resolvePath(QStringLiteral("sprav"), data);

  // One long job: each step shows its text on the splash while the program
  // starts; the repairs inside show theirs while they run.
  ui::LongJob job;
  job.step(S("Открытие справочных файлов"));
  IniFile = std::make_unique<TDataFile>(QDir(data).filePath(QStringLiteral("harvel.ini")));

  const QString oncoFolder = InitPath(QStringLiteral("Sprav_Onco"), true);
  if (onco_) onco_->initOncoCatalogs(Folder(oncoFolder, data), data);
  FillRequiredCatalogs();

  TDataUpgrade upgrade;
  pointOpen(QStringLiteral("Naprav"), sprav);
  // The holiday handbook gets its column IDENT before it opens.
  const bool holiday = point(QStringLiteral("Holiday"), sprav);
  upgrade.UpgradeHoliday(sprav);
  if (holiday) open(QStringLiteral("Holiday"));
  for (const char* n : {"Kategory", "Otdel", "LstOper"}) pointOpen(QString::fromLatin1(n), sprav);
  TDataUpgrade::RepairIndex(sprav, TDataUpgrade::RepairOf(QStringLiteral("Anest.dbf")));
  for (const char* n : {"Anaest", "Compoper", "travma", "lst_doc", "BL", "Koika_old", "QKoiki"})
    pointOpen(QString::fromLatin1(n), sprav);
  point(QStringLiteral("Nast_Query"), sprav);
  pointOpen(QStringLiteral("Nastro"), sprav);
  point(QStringLiteral("Form_Header"), sprav);
  for (const char* n : {"Forms", "Zapoln", "Strings", "CONSENT", "lst_usl"}) pointOpen(QString::fromLatin1(n), sprav);
  if (ds::Dataset* usl = data_.dataset(QStringLiteral("lst_usl")); usl && usl->Active()) usl->Last();

  point(QStringLiteral("delMTLUSL"), data);
  point(QStringLiteral("checkMTLUSL"), data);
  pointOpen(QStringLiteral("reanimation"), data);
  point(QStringLiteral("F4000"), sprav);
  if (ds::Table* company = data_.table(QStringLiteral("Company"))) point(QStringLiteral("selComp"), company->DatabaseName);
  // All SQL of the upgrade runs in the data folder.
  point(QStringLiteral("Query3"), data);
  for (const char* n : {"F_STREET", "F_STATUS", "F_OKSM", "F_NPUNKT", "F_DOCS", "F_DELEGAT"})
    pointOpen(QString::fromLatin1(n), sprav);
  point(QStringLiteral("del_parents"), data);
  point(QStringLiteral("ValidDoc"), sprav);
  point(QStringLiteral("VR_SPEC"), sprav);
  if (Expertise) {
    Expertise->MTLIdent.Close();
    Expertise->MTLIdent.DatabaseName = data;
    Expertise->MO.Close();
    Expertise->MO.DatabaseName = dbf::resolvePath(QStringLiteral("sprav_OMS/xml"), data);
  }

  Notices.clear();
  // The card tables read ahead become the files' objects from here on.
  if (ahead_) ahead_->tables->finish();
  job.step(S("Открытие файла Stacion.dbf"));
  // An index the table layer refuses would stop the upgrade's statements:
  // the tables they change are repaired first (a sound index is left alone).
  for (const char* t : {"stacion.dbf", "Parents.dbf", "mtl.dbf"}) repairRefused(QString::fromLatin1(t));
  upgrade.UpgradeStacion(data);
  repair(QStringLiteral("stacion.dbf"));
  {
    const auto held = holdOpen(QStringLiteral("stacion.dbf"));
    Notices << DeleteCardsWithoutNumber(data, ahead_ ? &ahead_->numbers : nullptr);
    if (const QString n = RepairCounter(init(), data); !n.isEmpty()) Notices << n;
    raiseFrom(QStringLiteral("stacion.dbf"));
    pointOpen(QStringLiteral("Stacion"), data);
  }

  point(QStringLiteral("otpusk"), data);
  repair(QStringLiteral("Otpusk.dbf"));
  point(QStringLiteral("MTLUSL"), data);
  repair(QStringLiteral("MTLUSL.dbf"));
  job.step(QString());
  repair(QStringLiteral("Parents.dbf"));
  job.step(QString());
  pointOpen(QStringLiteral("Parents"), data);
  point(QStringLiteral("qUslug"), sprav);

  job.step(S("Открытие файла Operat.dbf"));
  repair(QStringLiteral("operat.dbf"));
  point(QStringLiteral("Operat"), data);
  {
    const auto held = holdOpen(QStringLiteral("operat.dbf"));
    raiseFrom(QStringLiteral("operat.dbf"));
    open(QStringLiteral("Operat"));
  }
  point(QStringLiteral("Query_Rep"), data);
  job.step(QString());

  repairRefused(QStringLiteral("death.dbf"));
  upgrade.UpgradeDeath(data);
  job.step(S("Открытие файла Death.dbf"));
  repair(QStringLiteral("death.dbf"));
  point(QStringLiteral("Death"), data);
  {
    const auto held = holdOpen(QStringLiteral("death.dbf"));
    raiseFrom(QStringLiteral("death.dbf"));
    open(QStringLiteral("Death"));
  }
  job.step(QString());

  point(QStringLiteral("Query_Stac"), data);
  point(QStringLiteral("Query_MTL"), data);

  job.step(S("Открытие файла ToDay.dbf"));
  repair(QStringLiteral("today.dbf"));
  pointOpen(QStringLiteral("ToDay"), data);
  job.step(QString());

  job.step(S("Открытие файла MTL.dbf"));
  upgrade.UpgradeMtl(data);
  repair(QStringLiteral("mtl.dbf"));
  point(QStringLiteral("MTL"), data);
  {
    const auto held = holdOpen(QStringLiteral("mtl.dbf"));
    raiseFrom(QStringLiteral("mtl.dbf"));
    open(QStringLiteral("MTL"));
  }
  job.step(QString());

  job.step(S("Открытие файла MES.dbf"));
  repair(QStringLiteral("mes.dbf"));
  pointOpen(QStringLiteral("Mes"), data);
  job.step(QString());

  point(QStringLiteral("Day_form"), data);
  for (const char* n : {"tMTLUSL", "tOtpusk", "Sank"}) pointOpen(QString::fromLatin1(n), data);

  // A card that an import killed in the middle left half written goes,
  // unless an import runs now (it takes care of it itself).
  if (const QString n = TLoadJournal::RemoveUnfinishedCard(data); !n.isEmpty()) Notices << n;
}

void TDataOpening::repair(const QString& table) {
  // Tables without a known index (a name the repair list lacks) need none.
  if (TDataUpgrade::FindIndexRepair(table)) TDataUpgrade::RepairIndex(dataFolder(), table, true);
}

void TDataOpening::repairRefused(const QString& table) {
  bool mdx = false;
  dbf::resolvePath(QFileInfo(table).completeBaseName() + QStringLiteral(".mdx"), dataFolder(), &mdx);
  // A sound index stays read: the table is kept open for the steps after.
  if (mdx && !TDataUpgrade::IndexRefused(dbf::resolvePath(table, dataFolder()), true).isEmpty()) repair(table);
}

std::shared_ptr<dbf::Table> TDataOpening::holdOpen(const QString& table) {
  // The checks before a card table's dataset and the dataset itself share
  // one open table, so its index is read from disk once. A table that does
  // not open here is left to the steps, which report it.
  bool exists = false;
  const QString path = dbf::resolvePath(table, dataFolder(), &exists);
  if (!exists) return {};
  auto opened = dbf::openShared(path);
  return opened.ok() ? opened.value() : nullptr;
}

void TDataOpening::raiseFrom(const QString& table) {
  const std::optional<qint64> maxId = MaxId(dataFolder(), table);
  if (maxId) RaiseCounter(init(), *maxId);
}

void TDataOpening::FillRequiredCatalogs() {
  RequiredCatalogs.clear();
  RequiredCatalogs << QString();
  const QString onco = InitPath(QStringLiteral("Sprav_Onco"), true);
  for (const QString& file : schema::oncoCatalogFiles()) RequiredCatalogs << onco + file;
  RequiredCatalogs << InitPath(QStringLiteral("LPU.DBF")) + QStringLiteral("LPU.DBF");
  RequiredCatalogs << QDir::toNativeSeparators(dataFolder()) + QStringLiteral("\\Sprav_OMS\\SPR_DISEASE_CHARACTER.DBF");
}

// --- Steps without a data module --------------------------------------------

QStringList TDataOpening::LevelMarkers() {
  return S(HARVEL_LEVEL_MARKERS).split(u';', Qt::SkipEmptyParts);
}

QString TDataOpening::HospitalLevel(const QString& hospitalName) {
  const QString name = dbf::upperRu(hospitalName);
  if (name.contains(S("ЦРБ"))) return QStringLiteral("3");
  if (name.contains(S("ОБЛ"))) return QStringLiteral("5");
  for (const QString& m : LevelMarkers())
    if (name.contains(dbf::upperRu(m))) return QStringLiteral("5");
  return QStringLiteral("4");
}

void TDataOpening::RaiseCounter(ds::Table& init, qint64 maxId) {
  if (!init.Active()) init.Open();
  if (!init.Locate(QStringLiteral("ID"), QStringLiteral("recno"))) return;
  const QString stored = init.FieldByName(QStringLiteral("PATH"))->AsString().trimmed();
  bool ok = false;
  const double current = stored.toDouble(&ok);
  if (!ok) throw ds::EConvertError(S("Init.dbf: значение счетчика recno \"%1\" не является числом").arg(stored));
  if (double(maxId) > current) {
    init.Edit();
    init.FieldByName(QStringLiteral("PATH"))->SetValue(QString::number(maxId));
    init.PostAndFlush();
  }
}

namespace {

// The tag of the table's production index that orders the records by the
// number in ID; -1 when there is none.
int numericIdTag(const dbf::Table& t) {
  const dbf::ProductionIndex* ix = dbf::ProductionIndex::of(t);
  if (!ix) return -1;
  for (int i = 0; i < ix->tagCount(); ++i) {
    const dbf::TagInfo info = ix->tagInfo(i);
    if (info.type == dbf::KeyType::Numeric && info.expression.trimmed().compare(u"ID", Qt::CaseInsensitive) == 0)
      return i;
  }
  return -1;
}

// The largest live ID through a numeric tag on ID, walked from its end: the
// card tables keep one, so a table of several years is not read for it.
// Nothing (no value inside) when the table has no such tag or cannot be
// opened here; the caller then asks the SQL.
std::optional<std::optional<qint64>> maxIdByTag(const QString& folder, const QString& table) {
  bool exists = false;
  const QString path = dbf::resolvePath(table, folder, &exists);
  if (!exists) return std::nullopt;
  auto opened = dbf::openShared(path);
  if (!opened.ok()) return std::nullopt;
  dbf::Table& t = *opened.value();
  const dbf::ProductionIndex* ix = dbf::ProductionIndex::of(t);
  const int id = dbf::findField(t.fields(), u"ID");
  const int tag = numericIdTag(t);
  if (id < 0 || tag < 0) return std::nullopt;
  if (!t.refresh().ok()) return std::nullopt;
  dbf::IndexCursor c = ix->cursor(tag);
  dbf::Record rec = t.blankRecord();
  for (bool on = c.last(); on; on = c.prev()) {
    if (!t.read(c.recno(), rec).ok()) return std::nullopt;
    // A unique tag shows one record of a key: a deleted one may hide a live
    // one of the same number, which the SQL finds.
    if (rec.deleted() && ix->tagInfo(tag).unique) return std::nullopt;
    if (rec.deleted()) continue;
    // A number nobody can read counts as none, as for the SQL's max().
    if (const std::optional<double> v = rec.number(id)) return std::optional<qint64>(qint64(*v));
  }
  return std::optional<std::optional<qint64>>(std::optional<qint64>());
}

}  // namespace

std::optional<qint64> TDataOpening::MaxId(const QString& folder, const QString& table) {
  if (const auto viaTag = maxIdByTag(folder, table)) return *viaTag;
  sql::Connection c(folder);
  auto st = c.prepare(QStringLiteral("select max(id) as maxid from \"%1\"").arg(table));
  if (!st.ok()) ds::DatabaseError(st.status().message());
  auto row = st.value()->next();
  if (!row.ok()) ds::DatabaseError(row.status().message());
  if (!row.value()) return std::nullopt;
  const QVariant v = st.value()->value(0);
  if (v.isNull()) return std::nullopt;
  return qint64(v.toDouble());
}

dbf::Status TDataOpening::LookAtNumbers(dbf::Table& t, NumberLook& out) {
  out = NumberLook();
  const int id = dbf::findField(t.fields(), u"ID");
  if (id < 0) return dbf::Status::NotFound(t.path(), QStringLiteral("no field ID"));
  if (dbf::Status s = t.refresh(); !s.ok()) return s;
  out.table = &t;
  out.generation = t.generation();
  out.count = t.recordCount();
  out.stamp = t.fileStamp();
  // A number of plain digits, the usual case, is judged in place; anything
  // else is read as a record and judged by the deletion.
  const dbf::FieldDef& field = t.fields()[size_t(id)];
  auto judge = [&](uint32_t recno, const char* rec) {
    if (rec[0] == '*') return;
    const char* p = rec + field.offset;
    int k = 0;
    while (k < field.length && p[k] == ' ') ++k;
    bool digits = k < field.length, nonZero = false;
    for (; digits && k < field.length; ++k) {
      digits = p[k] >= '0' && p[k] <= '9';
      nonZero = nonZero || p[k] > '0';
    }
    if (!digits || !nonZero) out.doubtful.push_back(recno);
  };
  // The number lies near the record's start (it is the first field): only
  // the bytes up to its end are looked at. A value caught half written is
  // doubtful, and read again whole, or digits, and kept: no card is
  // deleted on what a torn read showed.
  const size_t head = size_t(field.offset) + size_t(field.length);
  if (head <= 64) {
    std::vector<uint8_t> heads;
    if (dbf::Status s = t.readHeads(head, heads); !s.ok()) return s;
    for (size_t i = 0; i * head < heads.size(); ++i)
      judge(uint32_t(i + 1), reinterpret_cast<const char*>(heads.data()) + i * head);
  } else {
    const uint32_t rl = t.header().recordLength;
    if (dbf::Status s = t.scan([&](uint32_t first, uint32_t n, const char* bytes) {
          for (uint32_t i = 0; i < n; ++i) judge(first + i, bytes + size_t(i) * rl);
          return dbf::Status();
        });
        !s.ok())
      return s;
  }
  // Written meanwhile (here or elsewhere): the look holds for nothing later.
  if (t.generation() != out.generation || t.recordCount() != out.count || t.fileStamp() != out.stamp)
    out.stamp = dbf::FileStamp();
  return {};
}

QStringList TDataOpening::DeleteCardsWithoutNumber(const QString& folder) { return DeleteCardsWithoutNumber(folder, nullptr); }

QStringList TDataOpening::DeleteCardsWithoutNumber(const QString& folder, const NumberLook* earlier) {
  // As "delete from stacion.dbf where (id < 1) or (id is null)", except that
  // a number the table holds but nobody can read is not taken for none.
  const QString path = dbf::resolvePath(QStringLiteral("stacion.dbf"), folder);
  auto opened = dbf::openShared(path);
  ds::check(opened.status());
  dbf::Table& t = *opened.value();
  const int id = dbf::findField(t.fields(), u"ID");
  if (id < 0) ds::DatabaseError(S("%1: нет поля ID").arg(QDir::toNativeSeparators(path)));
  QStringList notices;
  ds::check(t.refresh());
  const bool stillHolds = earlier && earlier->table == &t && earlier->generation == t.generation() &&
                          earlier->count == t.recordCount() && earlier->stamp.settled() &&
                          earlier->stamp == t.fileStamp();
  NumberLook now;
  if (!stillHolds) ds::check(LookAtNumbers(t, now));
  const std::vector<uint32_t>& doubtful = stillHolds ? earlier->doubtful : now.doubtful;
  dbf::Record rec = t.blankRecord();
  for (uint32_t n : doubtful) {
    ds::check(t.read(n, rec));
    if (rec.deleted()) continue;
    const QByteArray raw = rec.rawField(id);
    const bool blank = raw.trimmed().isEmpty() || raw.count('\0') == raw.size();
    const std::optional<double> number = rec.number(id);
    if (!blank && !number) {
      notices << S("Файл %1, запись %2: номер карты \"%3\" не читается как число. Карта оставлена в таблице; "
                   "исправьте ее номер (поле ID), например программой просмотра таблиц dBASE.")
                     .arg(QDir::toNativeSeparators(path))
                     .arg(n)
                     .arg(QString::fromLatin1(raw.trimmed()));
      continue;
    }
    if (blank || *number < 1) ds::check(t.setDeleted(n, true));
  }
  ds::check(t.flush());
  return notices;
}

QString TDataOpening::RepairCounter(ds::Table& init, const QString& folder) {
  if (!init.Active()) init.Open();
  if (!init.Locate(QStringLiteral("ID"), QStringLiteral("recno"))) return {};
  const QString stored = init.FieldByName(QStringLiteral("PATH"))->AsString().trimmed();
  bool ok = false;
  stored.toDouble(&ok);
  if (ok) return {};
  qint64 largest = 0;
  for (const char* table : {"stacion.dbf", "operat.dbf", "death.dbf", "mtl.dbf"})
    if (const std::optional<qint64> m = MaxId(folder, QString::fromLatin1(table))) largest = std::max(largest, *m);
  init.Locate(QStringLiteral("ID"), QStringLiteral("recno"));
  init.Edit();
  init.FieldByName(QStringLiteral("PATH"))->SetValue(QString::number(largest));
  init.PostAndFlush();
  return S("Файл %1, строка recno: счетчик номеров карт \"%2\" не был числом. Он восстановлен по наибольшему "
           "номеру карты: %3. Следующая новая карта получит номер %4.")
      .arg(QDir::toNativeSeparators(init.FilePath()), stored)
      .arg(largest)
      .arg(largest + 1);
}

QStringList TDataOpening::PreparePolis(const QString& folder) {
  bool exists = false;
  const QString table = dbf::resolvePath(QStringLiteral("polis.dbf"), folder, &exists);
  if (!exists) ds::DatabaseError(S("%1: файл не найден").arg(QDir::toNativeSeparators(table)));
  if (!TDataUpgrade::FindFieldDBFFile(table, QStringLiteral("MCOD")))
    TDataUpgrade::RunUpgradeStatement(folder, QStringLiteral("alter table \"polis.dbf\" add MCOD CHAR(6)"));
  if (!TDataUpgrade::FindFieldDBFFile(table, QStringLiteral("DATE_PRIK")))
    TDataUpgrade::RunUpgradeStatement(folder, QStringLiteral("alter table \"polis.dbf\" add DATE_PRIK DATE"));

  QStringList rebuilt;
  const QDateTime tableDate = TDataUpgrade::GetFileDate(table);
  const struct {
    const char* file;
    const char* expression;
  } indexes[] = {{"Polis.ntx", "Seria+Number"}, {"polis_fio.ntx", "Family+Name+Father"}};
  std::vector<dbf::NtxFileToBuild> stale;
  for (const auto& ix : indexes) {
    bool found = false;
    const QString ntx = dbf::resolvePath(QString::fromLatin1(ix.file), folder, &found);
    if (found && TDataUpgrade::GetFileDate(ntx) >= tableDate) continue;
    stale.push_back({ntx, QString::fromLatin1(ix.expression)});
    rebuilt << QString::fromLatin1(ix.file).toLower();
  }
  if (stale.empty()) return rebuilt;
  ui::LongJob job;
  auto t = dbf::Table::open(table, {});
  if (!t.ok()) ds::DatabaseError(t.status().message());
  // A base of millions of persons: both keys from one read of it, built in
  // sorted runs, in bounded memory; an old file is replaced once the new one
  // is whole.
  const dbf::Status built = dbf::buildNtxFiles(
      *t.value(), stale, [&](size_t i) { job.step(S("Восстановление индекса %1...").arg(rebuilt[qsizetype(i)])); });
  if (!built.ok()) ds::DatabaseError(built.message());
  return rebuilt;
}

QString TDataOpening::InsurersOf(const QString& folder, const QString& terr) {
  sql::Connection c(folder);
  auto st = c.prepare(QStringLiteral("select shcompany from company where terr = :terr"));
  if (!st.ok()) ds::DatabaseError(st.status().message());
  st.value()->bind(QStringLiteral("terr"), terr);
  QStringList codes;
  while (true) {
    auto row = st.value()->next();
    if (!row.ok()) ds::DatabaseError(row.status().message());
    if (!row.value()) break;
    codes << st.value()->value(0).toString().trimmed();
  }
  return codes.join(QStringLiteral(", "));
}
