#include "database/DataModulUpgrade.h"

#include "database/Schema.h"
#include "platform/dbf/headerscan.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/sql/connection.h"
#include "platform/widgets/longjob.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>
#include <thread>

#include <vector>

namespace {

QString pathIn(const QString& folder, const QString& table) { return dbf::resolvePath(table, folder); }

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

const dbf::DescriptorInfo* findDescriptor(const std::vector<dbf::DescriptorInfo>& ds, const QString& column) {
  const QString want = column.trimmed().toUpper();
  for (const dbf::DescriptorInfo& d : ds)
    if (d.name == want) return &d;
  return nullptr;
}

[[noreturn]] void failStatement(const QString& statement, const QString& reason) {
  ds::DatabaseError(QStringLiteral("%1\n(%2)").arg(reason, statement));
}

void checkStatement(const dbf::Status& st, const QString& statement) {
  if (!st.ok()) failStatement(statement, st.message());
}

}  // namespace

TDataUpgrade::TDataUpgrade(SqlRunner runner) : runner_(std::move(runner)) {}

// --- Header routines -------------------------------------------------------------

QByteArray TDataUpgrade::ReadDBFHeader(const QString& path) {
  return dbf::readHeaderBytes(dbf::resolvePath(path, QString()), kHeaderSize);
}

bool TDataUpgrade::FindFieldDBFFile(const QString& path, const QString& column) {
  return findDescriptor(dbf::scanFieldDescriptors(dbf::resolvePath(path, QString())), column) != nullptr;
}

int TDataUpgrade::ShowDBFFile(const QString& path, const QString& column) {
  const auto ds = dbf::scanFieldDescriptors(dbf::resolvePath(path, QString()));
  const dbf::DescriptorInfo* d = findDescriptor(ds, column);
  return d ? d->length : 0;
}

void TDataUpgrade::DeleteIndexDBFFile(const QString& path) { ClearMdxFlags(path); }

QDateTime TDataUpgrade::GetFileDate(const QString& path) {
  bool exists = false;
  const QString p = dbf::resolvePath(path, QString(), &exists);
  QFile f(p);
  if (!exists || !f.open(QIODevice::ReadOnly)) return {};
  return QFileInfo(p).lastModified();
}

bool TDataUpgrade::DetectFile(const QString& path) {
  bool exists = false;
  const QString p = dbf::resolvePath(path, QString(), &exists);
  QFile f(p);
  return exists && f.open(QIODevice::ReadOnly);
}

// --- Column operations ----------------------------------------------------------------

bool TDataUpgrade::ParseColumnType(const QString& typeText, dbf::FieldDef& def) {
  static const QRegularExpression re(
      QStringLiteral(R"(^\s*(CHAR|NUMERIC|DATE)\s*(?:\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))?\s*$)"),
      QRegularExpression::CaseInsensitiveOption);
  const auto m = re.match(typeText);
  if (!m.hasMatch()) return false;
  const QString kind = m.captured(1).toUpper();
  const bool hasWidth = m.hasCaptured(2) && !m.captured(2).isEmpty();
  const int width = m.captured(2).toInt();
  const int decimals = m.captured(3).toInt();
  if (kind == u"DATE") {
    if (hasWidth) return false;
    def.type = dbf::FieldType::Date;
    def.length = 8;
    def.decimals = 0;
    return true;
  }
  if (!hasWidth || width < 1) return false;
  if (kind == u"CHAR") {
    if (!m.captured(3).isEmpty() || width > 254) return false;
    def.type = dbf::FieldType::Character;
    def.length = width;
    def.decimals = 0;
    return true;
  }
  if (width > 20 || decimals >= width) return false;
  def.type = dbf::FieldType::Numeric;
  def.length = width;
  def.decimals = decimals;
  return true;
}

void TDataUpgrade::ChRazmField(const QString& folder, const QString& table, const QString& column,
                               const QString& typeText) {
  const QString path = pathIn(folder, table);
  const QString what = QStringLiteral("alter table \"%1\" alter %2 %3").arg(table, column, typeText);
  dbf::FieldDef def;
  if (!ParseColumnType(typeText, def)) failStatement(what, QStringLiteral("неизвестный тип поля %1").arg(typeText));
  auto header = dbf::readHeader(path);
  checkStatement(header.status(), what);
  dbf::FieldList fields = header.value().second;
  const int at = findField(fields, column);
  if (at < 0) failStatement(what, QStringLiteral("%1: нет поля %2").arg(native(path), column));
  // The same end state as add f_tmp, copy, drop, add, copy back, drop f_tmp:
  // the column in its new type at the end of the record with its values. Done
  // as one rewrite of the table, so there is no moment at which the values
  // live only in a temporary column.
  def.name = fields[at].name;
  def.indexed = fields[at].indexed;
  fields.erase(fields.begin() + at);
  fields.push_back(def);
  checkStatement(dbf::Table::restructure(path, fields), what);
}

void TDataUpgrade::AddFieldToTable(const QString& path, const dbf::FieldDef& field) {
  const QString what = QStringLiteral("restructure \"%1\" add %2").arg(native(path), field.name);
  checkStatement(dbf::Table::addColumn(dbf::resolvePath(path, QString()), field), what);
}

void TDataUpgrade::PackTable(const QString& path) {
  dbf::OpenOptions oo;
  oo.exclusive = true;
  auto opened = dbf::Table::open(dbf::resolvePath(path, QString()), oo);
  ds::check(opened.status());
  ds::check((*opened)->pack());
  ds::check((*opened)->flush());
}

// --- Leftovers --------------------------------------------------------------------------------

QStringList TDataUpgrade::RemoveLeftoverTemporaries(const QString& folder) {
  QStringList removed;
  const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  static const QRegularExpression suffix(QStringLiteral(R"(\.[a-z]+-\d+(-\d+)?\.tmp$)"));
  for (const QFileInfo& e : entries) {
    if (!dbf::isReplacementTemporary(e.fileName()) || e.isSymLink()) continue;
    // "STACION.DBF.restructure-4242.tmp" was to become "STACION.DBF"; an
    // index or memo file belongs to the table of its base name.
    const QString target = QDir(folder).filePath(e.fileName().remove(suffix));
    const QString ext = QFileInfo(target).suffix().toLower();
    bool tableExists = false;
    const QString table =
        ext == u"dbf" ? target
                      : dbf::resolvePath(QFileInfo(target).completeBaseName() + QStringLiteral(".dbf"), folder, &tableExists);
    if (ext == u"dbf") tableExists = QFileInfo::exists(target);
    bool idle = false;
    if (tableExists) {
      dbf::OpenOptions oo;
      oo.readOnly = true;
      oo.exclusive = true;
      oo.skipProductionIndex = true;
      idle = dbf::Table::open(table, oo).ok();
    } else {
      idle = e.lastModified().secsTo(QDateTime::currentDateTime()) > 600;
    }
    if (idle && QFile::remove(e.absoluteFilePath())) removed << e.fileName();
  }
  return removed;
}

// --- Local SQL ----------------------------------------------------------------------------

void TDataUpgrade::RunUpgradeStatement(const QString& folder, const QString& statement) {
  sql::Connection connection(folder);
  auto done = connection.execute(statement);
  if (!done.ok()) ds::DatabaseError(done.status().message());
}

void TDataUpgrade::exec(const QString& folder, const QString& statement) {
  if (runner_)
    runner_(folder, statement);
  else
    RunUpgradeStatement(folder, statement);
}

// --- The upgrade steps ----------------------------------------------------------------------

QStringList TDataUpgrade::AddMissingColumns(const QString& folder, const QString& table,
                                            const QStringList& columns) {
  QStringList added;
  const QString path = pathIn(folder, table);
  for (const QString& column : columns) {
    const QString name = column.section(u' ', 0, 0, QString::SectionSkipEmpty);
    if (FindFieldDBFFile(path, name)) continue;
    exec(folder, QStringLiteral("alter table \"%1\" add %2").arg(table, column));
    added << name.toLower();
  }
  return added;
}

bool TDataUpgrade::RetypeIfWidth(const QString& folder, const QString& table, const QString& column,
                                 int oldWidth, const QString& typeText) {
  if (ShowDBFFile(pathIn(folder, table), column) != oldWidth) return false;
  ChRazmField(folder, table, column, typeText);
  return true;
}

void TDataUpgrade::moveColumn(const QString& folder, const QString& table, const QString& from,
                              const QString& to, const QString& typeText) {
  const QString path = pathIn(folder, table);
  if (!FindFieldDBFFile(path, from)) return;
  // The new column may already be there from a run that stopped half-way;
  // the copy is made again and the old column goes only after it.
  if (!FindFieldDBFFile(path, to)) exec(folder, QStringLiteral("alter table \"%1\" add %2 %3").arg(table, to, typeText));
  exec(folder, QStringLiteral("update \"%1\" set %2 = %3").arg(table, to, from));
  exec(folder, QStringLiteral("alter table \"%1\" drop %2").arg(table, from));
}

void TDataUpgrade::fillAdded(const QString& folder, const QString& table, const QString& column,
                             const QString& value, bool added) {
  if (added) {
    exec(folder, QStringLiteral("update \"%1\" set %2=%3").arg(table, column, value));
    return;
  }
  // A start stopped between adding the column and filling it left rows
  // blank: the next start fills those, and only those. The fill writes the
  // rows in file order, so a stopped one leaves the last live row blank:
  // that row alone tells, without reading a table of several years.
  dbf::OpenOptions oo;
  oo.readOnly = true;
  oo.skipProductionIndex = true;
  auto opened = dbf::Table::open(pathIn(folder, table), oo);
  if (!opened.ok()) return;  // the statements that follow report the table
  dbf::Table& t = *opened.value();
  const int f = dbf::findField(t.fields(), column);
  if (f < 0) return;
  dbf::Record rec = t.blankRecord();
  bool blank = false;
  for (uint32_t n = t.recordCount(); n >= 1; --n) {
    if (!t.read(n, rec).ok()) break;
    if (rec.deleted()) continue;
    blank = rec.isNull(f);
    break;
  }
  opened.value().reset();
  if (blank) exec(folder, QStringLiteral("update \"%1\" set %2=%3 where %2 is null").arg(table, column, value));
}

void TDataUpgrade::UpgradeHoliday(const QString& spravFolder) {
  const QString table = QStringLiteral("Holiday.dbf");
  const bool added = !AddMissingColumns(spravFolder, table, {QStringLiteral("IDENT NUMERIC(1,0)")}).isEmpty();
  fillAdded(spravFolder, table, QStringLiteral("IDENT"), QStringLiteral("1"), added);
}

void TDataUpgrade::UpgradeStacion(const QString& f) {
  const QString stacion = QStringLiteral("stacion.dbf");
  // 2
  RetypeIfWidth(f, stacion, QStringLiteral("NAPRAVLEN"), 2, QStringLiteral("NUMERIC(3,0)"));
  RetypeIfWidth(f, stacion, QStringLiteral("KATEGOR"), 2, QStringLiteral("NUMERIC(3,0)"));
  // 3
  QStringList added =
      AddMissingColumns(f, stacion,
                        {"d_seria CHAR(10)", "d_nomber CHAR(10)", "mes_acc1 NUMERIC(10, 0)", "mes_acc2 NUMERIC(10, 0)",
                         "mes_acc3 NUMERIC(10, 0)", "pol_obl CHAR(4)", "kod_lpu CHAR(3)", "num_karta NUMERIC(2, 0)"});
  fillAdded(f, stacion, QStringLiteral("num_karta"), QStringLiteral("0"), added.contains(QStringLiteral("num_karta")));
  // 4
  for (const char* c : {"NAPR_DIAG", "COMP1", "COMP2", "COMP3", "ACCOMP1", "ACCOMP2", "ACCOMP3", "STAC_DIAG"})
    RetypeIfWidth(f, stacion, QString::fromLatin1(c), 6, QStringLiteral("CHAR(7)"));
  // 5 (the program named the card table by its full path for SERIA; the file is the same)
  RetypeIfWidth(f, stacion, QStringLiteral("NOMIB"), 10, QStringLiteral("NUMERIC(12,0)"));
  RetypeIfWidth(f, stacion, QStringLiteral("NUMBER"), 10, QStringLiteral("CHAR(16)"));
  RetypeIfWidth(f, stacion, QStringLiteral("SERIA"), 6, QStringLiteral("CHAR(9)"));
  // 6
  added = AddMissingColumns(f, stacion,
                            {"consent CHAR(1)", "date_cons DATE", "f_street NUMERIC (2,0)", "f_npunkt NUMERIC (2,0)",
                             "f_oksm CHAR(3)", "f_delegat NUMERIC (2,0)", "f_status NUMERIC (2,0)",
                             "f_docs NUMERIC (2,0)", "f_placew CHAR(150)", "vov NUMERIC (1,0)"});
  fillAdded(f, stacion, QStringLiteral("vov"), QStringLiteral("0"), added.contains(QStringLiteral("vov")));
  // 7
  AddMissingColumns(f, QStringLiteral("parents.dbf"), {"doc_s CHAR(10)", "doc_n CHAR(10)", "adr CHAR(250)"});
  // 8
  AddMissingColumns(f, stacion,
                    {"date_n DATE", "date_e DATE", "vpolis NUMERIC(1,0)", "MCOD CHAR(6)", "HASH CHAR(32)"});
  // 9
  const QString mtl = QStringLiteral("mtl.dbf");
  fillAdded(f, mtl, QStringLiteral("append"), QStringLiteral("0"),
            !AddMissingColumns(f, mtl, {"append NUMERIC(1,0)"}).isEmpty());
  fillAdded(f, mtl, QStringLiteral("app_kd"), QStringLiteral("0"),
            !AddMissingColumns(f, mtl, {"app_kd NUMERIC(3,0)"}).isEmpty());
  AddMissingColumns(f, mtl, {"vr_spec CHAR(9)", "vr_fio CHAR(20)"});
  // 10
  AddMissingColumns(f, QStringLiteral("parents.dbf"), {"obl CHAR(4)"});
}

void TDataUpgrade::UpgradeDeath(const QString& f) {
  for (const char* c : {"DEATH", "DISEASE", "OSN_DISEAS", "OTHER_DIS"})
    RetypeIfWidth(f, QStringLiteral("Death.dbf"), QString::fromLatin1(c), 6, QStringLiteral("CHAR(7)"));
}

void TDataUpgrade::UpgradeMtl(const QString& f) {
  const QString mtl = QStringLiteral("mtl.dbf");
  // 12
  RetypeIfWidth(f, mtl, QStringLiteral("intensiv"), 1, QStringLiteral("NUMERIC(2,0)"));
  // 13, 14
  moveColumn(f, mtl, QStringLiteral("standart"), QStringLiteral("kod_mes"), QStringLiteral("numeric(15,0)"));
  moveColumn(f, mtl, QStringLiteral("diagnoz"), QStringLiteral("stac_diag"), QStringLiteral("char(6)"));
  // 15
  AddMissingColumns(f, mtl, {"start date"});
  // 16: the one column added by a restructure of the table itself.
  const QString path = pathIn(f, mtl);
  if (!FindFieldDBFFile(path, QStringLiteral("end"))) AddFieldToTable(path, dbf::FieldDef::date(QStringLiteral("END")));
  // 17
  AddMissingColumns(f, mtl,
                    {"nom_mtl numeric(1,0)", "accomp1 char(6)", "mes_acc1 numeric(15,0)", "accomp_l1 numeric(1,0)",
                     "accomp2 char(6)", "mes_acc2 numeric(15,0)", "accomp_l2 numeric(1,0)", "accomp3 char(6)",
                     "mes_acc3 numeric(15,0)", "accomp_l3 numeric(1,0)", "res_lechen numeric(1,0)",
                     "ishod_lece numeric(1,0)", "extren numeric(1,0)", "profile numeric(2,0)", "detect char(100)",
                     "reanim NUMERIC(5, 0)", "oplat NUMERIC(1, 0)", "otdelenie NUMERIC(2, 0)", "comp1 char(6)",
                     "comp2 char(6)", "comp3 char(6)", "Dreanim char(6)", "VIDMTL NUMERIC(1,0)"});
  // 18
  for (const char* c : {"COMP1", "COMP2", "COMP3", "ACCOMP1", "ACCOMP2", "ACCOMP3", "STAC_DIAG", "DREANIM"})
    RetypeIfWidth(f, mtl, QString::fromLatin1(c), 6, QStringLiteral("CHAR(7)"));
}

// --- Index repair ---------------------------------------------------------------------------------

const QList<TDataUpgrade::IndexRepair>& TDataUpgrade::CardIndexRepairs() {
  using O = IndexOption;
  static const QList<IndexRepair> list = {
      {"stacion.dbf", "Восстановление индексов Stacion.dbf", {{"id", "id", O::Unique}, {"tip_stac", "tip_stac", O::None}}},
      {"Otpusk.dbf", "Восстановление индексов Otpusk.dbf", {{"id", "id", O::None}, {"nom_mtl", "nom_mtl", O::None}}},
      {"MTLUSL.dbf", "Восстановление индексов MTLUSL.dbf", {{"id", "id", O::None}, {"nom_mtl", "nom_mtl", O::None}}},
      {"Parents.dbf", "Восстановление индексов Parents.dbf", {{"Parents", "id", O::None}}},
      {"operat.dbf", "Восстановление индексов Operat.dbf", {{"operat", "id", O::None}}},
      {"death.dbf", "Восстановление индексов Death.dbf", {{"death", "id", O::None}}},
      {"today.dbf", "Восстановление индексов ToDay.dbf",
       {{"otdelenie", "otdelenie", O::None}, {"t_day", "t_day", O::None}, {"tip_stac", "tip_stac", O::None}}},
      {"mtl.dbf", "Восстановление индексов Mtl.dbf", {{"id", "id", O::None}}},
      {"mes.dbf", "Восстановление индексов MES.dbf", {{"kod", "kod", O::Unique}}},
  };
  return list;
}

TDataUpgrade::IndexRepair TDataUpgrade::RepairOf(const QString& fileName) {
  const schema::TableDef* def = schema::findTable(fileName);
  if (!def || def->tags.empty()) ds::DatabaseError(QStringLiteral("%1: нет описания индексов").arg(fileName));
  IndexRepair r{fileName, QStringLiteral("Восстановление индексов %1").arg(fileName), {}};
  for (const schema::IndexTag& t : def->tags)
    r.tags.append({t.name, t.expression, t.unique ? IndexOption::Unique : IndexOption::None});
  return r;
}

const TDataUpgrade::IndexRepair* TDataUpgrade::FindIndexRepair(const QString& table) {
  for (const IndexRepair& r : CardIndexRepairs())
    if (r.table.compare(table, Qt::CaseInsensitive) == 0) return &r;
  return nullptr;
}

bool TDataUpgrade::RepairIndex(const QString& dataFolder, const QString& table, bool keep) {
  const IndexRepair* r = FindIndexRepair(table);
  if (!r) ds::DatabaseError(QStringLiteral("%1: нет описания индексов").arg(table));
  return RepairIndex(dataFolder, *r, keep);
}

namespace {

// The sizes and times of a table and its index when the index was found
// sound. The start asks before its upgrade and again after it: an index
// whose files have not changed since is not read a second time.
struct IndexStamp {
  qint64 dbfSize = 0, dbfTime = 0, mdxSize = 0, mdxTime = 0;
  bool operator==(const IndexStamp&) const = default;
};

QHash<QString, IndexStamp>& soundIndexes() {
  static QHash<QString, IndexStamp> h;
  return h;
}

// Only files untouched for a few seconds: a file written just now may be
// written again within the same tick of its time stamp, unseen.
std::optional<IndexStamp> settledStamp(const QString& dbfPath) {
  const QFileInfo t(dbfPath), x(dbf::ProductionIndex::pathFor(dbfPath));
  if (!t.exists() || !x.exists()) return std::nullopt;
  IndexStamp s{t.size(), t.lastModified().toMSecsSinceEpoch(), x.size(), x.lastModified().toMSecsSinceEpoch()};
  const qint64 settled = QDateTime::currentMSecsSinceEpoch() - 3000;
  if (s.dbfTime > settled || s.mdxTime > settled) return std::nullopt;
  return s;
}

// A table opened for the index check: the files' stamp taken before it.
struct CheckOpen {
  std::optional<IndexStamp> stamp;
  dbf::Result<std::unique_ptr<dbf::Table>> opened = dbf::Status::IOError(QString(), QString());
};

CheckOpen openForCheck(const QString& dbfPath, bool keep) {
  CheckOpen c;
  c.stamp = settledStamp(dbfPath);
  // Opened for writing when it is to be kept; a file this user may only
  // read is checked read-only, as any other.
  c.opened = dbf::Status::IOError(dbfPath, QString());
  if (keep) c.opened = dbf::Table::open(dbfPath);
  if (!c.opened.ok() && c.opened.status().code() == dbf::Status::Code::IOError) {
    dbf::OpenOptions oo;
    oo.readOnly = true;
    c.opened = dbf::Table::open(dbfPath, oo);
  }
  return c;
}

}  // namespace

struct TDataUpgrade::TablesAhead::Impl {
  struct Slot {
    QString path;
    CheckOpen open;
  };
  // One thread per group; a group's opens are made in order, and read only
  // once its thread is joined.
  std::vector<std::vector<Slot>> opens;
  std::vector<std::thread> threads;

  void join() {
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
  }
};

TDataUpgrade::TablesAhead::TablesAhead(const std::vector<std::vector<Path>>& groups) : d_(std::make_unique<Impl>()) {
  d_->opens.resize(groups.size());
  for (size_t g = 0; g < groups.size(); ++g)
    for (const Path& p : groups[g]) d_->opens[g].push_back({p.dbfPath, {}});
  for (size_t g = 0; g < groups.size(); ++g) {
    d_->threads.emplace_back([opens = &d_->opens[g], paths = groups[g]] {
      for (size_t i = 0; i < paths.size(); ++i) {
        CheckOpen& c = (*opens)[i].open;
        try {
          c = openForCheck(paths[i].dbfPath, true);
          if (c.opened.ok() && paths[i].after) paths[i].after(*c.opened.value());
        } catch (...) {
          // Left to the check, which opens the file again and tells.
          c = CheckOpen();
        }
      }
    });
  }
}

TDataUpgrade::TablesAhead::~TablesAhead() { d_->join(); }

void TDataUpgrade::TablesAhead::finish() {
  d_->join();
  for (auto& group : d_->opens) {
    for (Impl::Slot& s : group) {
      // As IndexRefused(path, true) finds a sound index: the table is kept
      // and its check is not made again while its files stay as they were.
      // An open that failed is dropped: the check at the table's step opens
      // it again and tells what is wrong.
      if (!s.open.opened.ok()) continue;
      if (s.open.stamp) soundIndexes().insert(QFileInfo(s.path).absoluteFilePath(), *s.open.stamp);
      dbf::keepShared(std::move(s.open.opened.value()));
    }
  }
  d_->opens.clear();
}

QString TDataUpgrade::IndexRefused(const QString& dbfPath, bool keep) {
  const QString key = QFileInfo(dbfPath).absoluteFilePath();
  const std::optional<IndexStamp> stamp = settledStamp(dbfPath);
  if (stamp && soundIndexes().value(key) == *stamp) return {};
  soundIndexes().remove(key);
  CheckOpen checked = openForCheck(dbfPath, keep);
  dbf::Result<std::unique_ptr<dbf::Table>>& opened = checked.opened;
  if (opened.ok()) {
    if (stamp) soundIndexes().insert(key, *stamp);
    if (keep) dbf::keepShared(std::move(opened.value()));
    return {};
  }
  const dbf::Status& st = opened.status();
  if (st.code() == dbf::Status::Code::Locked || st.code() == dbf::Status::Code::IOError) return {};
  if (QFileInfo(st.file()).suffix().compare(QStringLiteral("mdx"), Qt::CaseInsensitive) != 0) return {};
  return st.message();
}

bool TDataUpgrade::RepairIndex(const QString& dataFolder, const IndexRepair& repair, bool keep) {
  const QString dbfPath = pathIn(dataFolder, repair.table);
  const QString mdxName = QFileInfo(repair.table).completeBaseName() + QStringLiteral(".mdx");
  bool mdxExists = false;
  const QString mdxPath = dbf::resolvePath(mdxName, dataFolder, &mdxExists);
  // A lost index, and one the table layer refuses (written for another
  // number of records, cut short by a crash, not an index at all), are
  // rebuilt alike: the table's rows are what counts.
  if (!mdxExists || !IndexRefused(dbfPath, keep).isEmpty()) DeleteIndexDBFFile(dbfPath);

  const dbf::Result<bool> flagged = dbf::productionIndexFlag(dbfPath);
  if (!flagged.ok() || !flagged.value()) {
    ui::LongJob job;
    job.step(repair.statusText);
    if (mdxExists && !QFile::remove(mdxPath))
      ds::DatabaseError(QStringLiteral("%1: не удается удалить индексный файл").arg(native(mdxPath)));
    ds::check(GetIndexService().createTags(dbfPath, repair.tags));
    return true;
  }
  if (repair.table.compare(QStringLiteral("stacion.dbf"), Qt::CaseInsensitive) == 0) {
    // Some versions carried a third tag "ident" that the program no longer keeps.
    // The tag headers tell the names; the keys need not be read for them.
    auto defs = dbf::ProductionIndex::tagDefsOf(dbfPath);
    ds::check(defs.status());
    QStringList names;
    for (const dbf::TagDef& t : defs.value()) names << t.name;
    if (names.size() == 3 && names.contains(QStringLiteral("ident"), Qt::CaseInsensitive))
      ds::check(GetIndexService().dropTag(dbfPath, QStringLiteral("ident")));
  }
  return false;
}
