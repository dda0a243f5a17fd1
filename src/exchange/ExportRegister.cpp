#include "exchange/ExportRegister.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <csignal>
#include <ctime>
#include <future>
#include <optional>
#include <thread>
#include <set>
#include <unordered_set>

#include "database/DataModul.h"
#include "database/md5hash.h"
#include "platform/archive/zipwriter.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/dbf/table_image.h"
#include "platform/widgets/longjob.h"

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// Ends a step's failure with the step and the file named.
[[noreturn]] void stepFailed(const QString& step, const QString& file, const QString& why) {
  ds::DatabaseError(
      S("Выгрузка остановлена на шаге \"%1\" (файл %2): %3").arg(step, QDir::toNativeSeparators(file), why));
}

// Empties a folder (files only; the export makes no sub-folders).
void emptyFolder(const QString& folder) {
  QDir dir(folder);
  for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
    QFile::remove(dir.filePath(f));
}

}  // namespace

QString ExportHospitalCode(const QString& lpuPath) {
  const QString t = lpuPath.trimmed();
  if (t.isEmpty()) return QStringLiteral("000");
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (!ok || !std::isfinite(v) || v < 0 || v > 1e15)
    ds::DatabaseError(S("Код ЛПУ \"%1\" в строке \"lpu\" файла Init.dbf не является числом. "
                        "Исправьте код ЛПУ и повторите выгрузку.")
                          .arg(t));
  return QStringLiteral("%1").arg(qint64(std::llround(v)), 3, 10, QLatin1Char('0'));
}

QString ExportArchiveName(const QString& hospitalCode, const QDate& start, const QDate& end) {
  return QStringLiteral("st_") + hospitalCode + start.toString(QStringLiteral("ddMMyy")) +
         end.toString(QStringLiteral("ddMMyy")) + QStringLiteral(".zip");
}

ExportSanctionWindow SanctionWindowOf(const QDate& start, const QDate& end) {
  int month = start.month() - 1, year = end.year();
  if (month == 0) {
    month = 12;
    --year;
  }
  const QDate first(year, month, 1);
  return {first, QDate(year, month, first.daysInMonth())};
}

namespace {

// The export's rule on the card's texts (each trimmed): shortText is the
// card number and MCOD, policy that and POLIS.
bool identifiedForExport(const QString& hash, const CardDigestTexts& t, const QString& polObl,
                         const QString& homeTerritory) {
  if (hash.isEmpty()) return false;
  if (hash == MD5String(t.policy)) return true;
  return polObl != homeTerritory && hash == MD5String(t.shortText);
}

}  // namespace

bool IdentifiedForExport(const ds::Dataset& card, const QString& homeTerritory) {
  const QString hash = card.FieldByName(QStringLiteral("HASH"))->AsString().trimmed();
  if (hash.isEmpty()) return false;
  return identifiedForExport(hash, DigestTextsOf(card),
                             card.FieldByName(QStringLiteral("POL_OBL"))->AsString().trimmed(), homeTerritory);
}

const std::vector<ExportTableStep>& ExportTableSteps() {
  using R = ExportTableStep;
  static const std::vector<ExportTableStep> steps = {
      {"Stacion.dbf", "stacion", R::ByCards, S("Выборка данных из Stacion"), S("Создание структуры Stacion"),
       S("Выгрузка данных Stacion")},
      {"Operat.dbf", "operat", R::ByCards, S("Выборка данных из Operat"), S("Создание структуры Operat"),
       S("Выгрузка данных operat")},
      {"Death.dbf", "death", R::ByCards, S("Выборка данных из Death"), S("Создание структуры Death"),
       S("Выгрузка данных Death")},
      {"Parents.dbf", "Parents", R::ByCards, S("Выборка данных из Parents"), S("Создание структуры Parents"),
       S("Выгрузка данных Parents")},
      {"ToDay.dbf", "today", R::ByPeriod, S("Выборка данных из ToDay"), S("Создание структуры ToDay"),
       S("Выгрузка данных ToDay")},
      {"Mtl.dbf", "mtl", R::ByCards, S("Выборка данных из MTL"), S("Создание структуры MTL"),
       S("Выгрузка данных MTL")},
      {"mtlusl.dbf", "mtlusl", R::ByCards, S("Выборка данных из MTL на услугу"),
       S("Создание структуры MTL на услугу"), S("Выгрузка данных MTL на услугу")},
      {"otpusk.dbf", "otpusk", R::ByCards, S("Выборка данных из otpusk"), S("Создание структуры otpusk"),
       S("Выгрузка данных otpusk")},
      {"oncology.dbf", "oncology.dbf", R::ByCards, S("Выборка случаев с онкологией"),
       S("Создание структуры случаев с онкологией"), S("Выгрузка случаев с онкологией")},
      {"onco_direction.dbf", "onco_direction", R::ByCards, S("Выборка данных из направлений"),
       S("Создание структуры направлений"), S("Выгрузка направлений")},
      {"onco_diagnostic.dbf", "onco_diagnostic", R::ByCases,
       S("Выборка данных из таблицы диагностических мероприятий"),
       S("Создание структуры диагностических мероприятий"),
       S("Выгрузка данных из таблицы диагностических мероприятий")},
      {"onco_decline.dbf", "onco_decline", R::ByCases, S("Выборка данных из таблицы отказов"),
       S("Создание структуры отказов"), S("Выгрузка данных из таблицы отказов")},
  };
  return steps;
}

QStringList ExportExtraFiles() {
  return {QStringLiteral("init.dbf"), QStringLiteral("sprav\\Nastr.DBF"), QStringLiteral("sprav\\Nastr.MDX"),
          QStringLiteral("sprav\\Otdel.DBF"), QStringLiteral("sprav\\Otdel.MDX")};
}

QString ExportWorkFolder() {
  const QString parent = ProgramTempFolder();
  // Work folders of programs that are no longer running go with their copies.
  QDir dir(parent);
  for (const QString& name : dir.entryList({QStringLiteral("export-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const pid_t pid = pid_t(name.mid(7).toLongLong(&ok));
    if (ok && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
      QDir(dir.filePath(name)).removeRecursively();
  }
  const QString work = dir.filePath(QStringLiteral("export-%1").arg(::getpid()));
  if (::mkdir(QFile::encodeName(work).constData(), 0700) != 0 && errno != EEXIST)
    ds::DatabaseError(
        S("Не удается создать временную папку %1: %2").arg(work, QString::fromLocal8Bit(strerror(errno))));
  return work;
}

TRegisterExport::TRegisterExport(TData& data, QString dataFolder, QString homeTerritory)
    : data_(data), folder_(std::move(dataFolder)), home_(std::move(homeTerritory)) {}

TRegisterExport::CardRule TRegisterExport::RuleOf(const ExportRequest& r) const {
  CardRule rule;
  rule.start = r.start;
  rule.end = r.end;
  const ExportSanctionWindow w = SanctionWindowOf(r.start, r.end);
  rule.sanctionsFrom = w.first;
  rule.sanctionsTo = w.last;
  rule.home = home_;
  if (!r.oneInsurer) return rule;
  if (r.insurer == QString::fromUtf8(kOtherTerritories)) {
    rule.insurer = CardRule::OtherTerritories;
    return rule;
  }
  if (!data_.Company.Active()) data_.Company.Open();
  const QVariant sh =
      data_.Company.Lookup(QStringLiteral("TERR;COMPANY"), {home_, r.insurer}, QStringLiteral("SHCOMPANY"));
  if (sh.isNull() || !sh.isValid()) {
    rule.insurer = CardRule::HomeTerritory;
    return rule;
  }
  rule.insurer = CardRule::Policy;
  rule.policy = sh.toString().trimmed();
  return rule;
}

QString TRegisterExport::CardCondition(const ExportRequest& r, QVariantMap& params) const {
  const CardRule rule = RuleOf(r);
  params[QStringLiteral("D1")] = rule.start;
  params[QStringLiteral("D2")] = rule.end;
  params[QStringLiteral("S1")] = rule.sanctionsFrom;
  params[QStringLiteral("S2")] = rule.sanctionsTo;
  // A card without a result of treatment counts as a discharge, not a death.
  QString c = QStringLiteral(" (") + TData::CardsOfPeriodCondition(QStringLiteral("s."), QStringLiteral("D1"), QStringLiteral("D2")) +
              QStringLiteral(
                  " or ((s.id in (select st.id from sank.dbf st where st.daterep between :S1 and :S2)) and "
                  "s.repeat_upl=1))"
                  " and s.id >0");
  switch (rule.insurer) {
    case CardRule::Any:
      return c;
    case CardRule::OtherTerritories:
      params[QStringLiteral("HOME")] = home_;
      return c + QStringLiteral(" and s.POL_OBL<>:HOME");
    case CardRule::HomeTerritory:
      params[QStringLiteral("HOME")] = home_;
      return c + QStringLiteral(" and s.POL_OBL=:HOME");
    case CardRule::Policy:
      params[QStringLiteral("HOME")] = home_;
      params[QStringLiteral("POLIS")] = rule.policy;
      return c + QStringLiteral(" and s.POLIS=:POLIS");
  }
  return c;
}

void TRegisterExport::emptyWork() const {
  if (!WorkFolder.isEmpty()) emptyFolder(WorkFolder);
}

// The card rule and the identification filter on a record of STACION.DBF:
// the cards the rule's statement (CardCondition) selects, compared as local
// SQL compares them (a blank number or date meets no condition, a blank
// result of treatment counts as no death, texts in the Russian order
// without trailing blanks).
class TRegisterExport::CardPicker {
 public:
  CardPicker(const CardRule& rule, ExportRequest::Ident ident, std::set<double> sanctioned,
             const dbf::FieldList& fields)
      : rule_(rule), ident_(ident), sanctioned_(std::move(sanctioned)) {
    for (auto [at, name] : {std::pair{&id_, "ID"}, {&out_, "OUT_STAC"}, {&res_, "RES_LECEN"}, {&dz_, "DZ"},
                            {&repeat_, "REPEAT_UPL"}, {&polObl_, "POL_OBL"}, {&polis_, "POLIS"}, {&hash_, "HASH"},
                            {&mcod_, "MCOD"}}) {
      *at = dbf::findField(fields, QString::fromLatin1(name));
      if (*at < 0) missing_ = QString::fromLatin1(name);
    }
  }
  // A field the rule reads that the table lacks (empty: none).
  const QString& missing() const { return missing_; }

  bool takes(const dbf::Record& card) const {
    const std::optional<double> id = card.number(id_);
    if (!id || !(*id > 0)) return false;
    const std::optional<double> res = card.number(res_);
    const auto within = [this](const QDate& d) { return d.isValid() && d >= rule_.start && d <= rule_.end; };
    bool taken = (res.value_or(0) != 6 && within(card.date(out_))) || (res && *res == 6 && within(card.date(dz_)));
    if (!taken) {
      const std::optional<double> repeat = card.number(repeat_);
      taken = repeat && *repeat == 1 && sanctioned_.count(*id);
    }
    if (!taken) return false;
    switch (rule_.insurer) {
      case CardRule::Any:
        break;
      case CardRule::OtherTerritories:
        if (dbf::compareRu(card.text(polObl_), rule_.home) == 0) return false;
        break;
      case CardRule::HomeTerritory:
        if (dbf::compareRu(card.text(polObl_), rule_.home) != 0) return false;
        break;
      case CardRule::Policy:
        if (dbf::compareRu(card.text(polis_), rule_.policy) != 0) return false;
        break;
    }
    if (ident_ == ExportRequest::All) return true;
    CardDigestTexts t;
    t.shortText = dbf::numberText(*id) + card.text(mcod_).trimmed();
    t.policy = t.shortText + card.text(polis_).trimmed();
    const bool identified =
        identifiedForExport(card.text(hash_).trimmed(), t, card.text(polObl_).trimmed(), rule_.home);
    return identified == (ident_ == ExportRequest::Identified);
  }

 private:
  CardRule rule_;
  ExportRequest::Ident ident_;
  std::set<double> sanctioned_;  // card numbers with a sanction reported in the window
  int id_ = -1, out_ = -1, res_ = -1, dz_ = -1, repeat_ = -1, polObl_ = -1, polis_ = -1, hash_ = -1, mcod_ = -1;
  QString missing_;
};

namespace {

// Reads every record of a table (not marked deleted) in file order, a block
// at a time, handing each to visit; visit's failure ends the reading. The
// job's cancel is looked at between blocks. The record visit sees shows the
// block's bytes, not a copy of them: a visitor that keeps one copies it.
dbf::Status eachRecord(dbf::Table& table, ui::LongJob& job, uint32_t upTo,
                       const std::function<dbf::Status(const dbf::Record&)>& visit) {
  dbf::Record rec = table.blankRecord();
  const int length = rec.bytes().size();
  bool far = false;  // past upTo: the reading ends there
  const dbf::Status s = table.scan([&](uint32_t first, uint32_t n, const char* bytes) {
    job.checkCancelled();
    for (uint32_t i = 0; i < n; ++i, bytes += length) {
      if (first + i > upTo) {
        far = true;
        return dbf::Status::InvalidArgument(table.path(), QStringLiteral("read far enough"));
      }
      if (bytes[0] == '*') continue;
      rec.bytes() = QByteArray::fromRawData(bytes, length);  // looked at where it lies in the block
      if (dbf::Status v = visit(rec); !v.ok()) return v;
    }
    return dbf::Status();
  });
  return far ? dbf::Status() : s;
}
dbf::Status eachRecord(dbf::Table& table, ui::LongJob& job, const std::function<dbf::Status(const dbf::Record&)>& visit) {
  return eachRecord(table, job, 0xFFFFFFFFu, visit);
}

// Reads records first..last of a table file through a table object of its
// own, in a thread of its own, keeping those the rule takes (as stored, in
// their order) and the card numbers of the others; the destructor stops
// the reading and waits for the thread.
class LaterHalf {
 public:
  struct Found {
    dbf::Status status;
    QByteArray records;
    std::vector<qint64> passedBy;
  };
  LaterHalf(const QString& path, uint32_t first, uint32_t last, std::function<bool(const dbf::Record&)> takes,
            int idAt)
      : thread_([=, this] { run(path, first, last, takes, idAt); }) {}
  ~LaterHalf() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Found result() {
    thread_.join();
    return std::move(found_);
  }

 private:
  void run(const QString& path, uint32_t first, uint32_t last, const std::function<bool(const dbf::Record&)>& takes,
           int idAt) {
    if (first > last) return;
    dbf::OpenOptions o;
    o.readOnly = true;
    o.skipProductionIndex = true;
    auto t = dbf::Table::open(path, o);
    if (!t.ok()) {
      found_.status = t.status();
      return;
    }
    dbf::Record rec = t.value()->blankRecord();
    const uint32_t length = uint32_t(rec.bytes().size());
    const uint32_t block = std::max<uint32_t>(1, (1u << 20) / length);
    std::vector<char> buf;
    for (uint32_t at = first; at <= last && !stop_; at += block) {
      const uint32_t n = std::min(block, last - at + 1);
      buf.resize(size_t(n) * length);
      found_.status = t.value()->readRecords(at, n, buf.data());
      if (!found_.status.ok()) return;
      for (uint32_t i = 0; i < n; ++i) {
        const char* bytes = buf.data() + size_t(i) * length;
        if (bytes[0] == '*') continue;
        rec.bytes() = QByteArray::fromRawData(bytes, qsizetype(length));  // looked at where it lies
        if (takes(rec)) {
          found_.records.append(bytes, qsizetype(length));
        } else if (const std::optional<double> id = rec.number(idAt)) {
          found_.passedBy.push_back(std::llround(*id));
        }
      }
    }
  }
  std::atomic<bool> stop_{false};
  Found found_;
  std::thread thread_;  // last: it starts once the members above are made
};

// The numbers of the chosen cards: a set while they are gathered, then
// (sealed) a bit for each number from the least to the greatest, which
// every row of the detail tables is looked up in.
class CardNumbers {
 public:
  bool insert(qint64 n) { return set_.insert(n).second; }
  void seal() {
    if (set_.empty()) return;
    const auto [lo, hi] = std::minmax_element(set_.begin(), set_.end());
    if (*hi - *lo >= kDenseSpan) return;
    lo_ = *lo;
    hi_ = *hi;
    bits_.assign(size_t((hi_ - lo_) / 64 + 1), 0);
    for (qint64 n : set_) bits_[size_t((n - lo_) >> 6)] |= uint64_t(1) << ((n - lo_) & 63);
  }
  bool contains(qint64 n) const {
    if (bits_.empty()) return set_.count(n) > 0;
    return n >= lo_ && n <= hi_ && (bits_[size_t((n - lo_) >> 6)] >> ((n - lo_) & 63) & 1);
  }

 private:
  static constexpr qint64 kDenseSpan = qint64(1) << 26;  // 8 MB of bits at most
  std::unordered_set<qint64> set_;
  std::vector<uint64_t> bits_;
  qint64 lo_ = 0, hi_ = -1;
};

// The order the tables are gathered in: the cards first (they choose the
// rows of the others), then the tables of rows by card, the largest first
// (its copy is deflated while the others are made), then the rest in their
// own order (the cases of the oncology table choose the last two).
std::vector<size_t> gatheringOrder(const QString& folder) {
  const auto& steps = ExportTableSteps();
  std::vector<size_t> byCards, rest;
  std::vector<qint64> size(steps.size(), 0);
  for (size_t i = 1; i < steps.size(); ++i) {
    if (steps[i].rows == ExportTableStep::ByCards) {
      byCards.push_back(i);
      size[i] = QFileInfo(dbf::resolvePath(steps[i].fileName, folder)).size();
    } else {
      rest.push_back(i);
    }
  }
  std::stable_sort(byCards.begin(), byCards.end(), [&](size_t a, size_t b) { return size[a] > size[b]; });
  std::vector<size_t> order{0};
  order.insert(order.end(), byCards.begin(), byCards.end());
  order.insert(order.end(), rest.begin(), rest.end());
  return order;
}

}  // namespace

TRegisterExport::Outcome TRegisterExport::Run(const ExportRequest& r, ui::LongJob& job) {
  if (WorkFolder.isEmpty()) WorkFolder = ExportWorkFolder();
  emptyWork();
  struct Cleanup {
    const TRegisterExport* self;
    ~Cleanup() {
      self->data_.ExQuery.Close();
      self->data_.ExTable.Close();
      self->emptyWork();
    }
  } cleanup{this};

  Outcome out;
  job.setRange(0, kTableSteps + 100);
  job.setProgress(0);

  // The archive's name first: a bad hospital code stops before any work.
  QString lpu;
  if (!data_.Init.Active()) data_.Init.Open();
  const QVariant v =
      data_.Init.Lookup(QStringLiteral("ID"), QVariant(QStringLiteral("lpu")), QStringLiteral("PATH"));
  if (v.isValid() && !v.isNull()) lpu = v.toString();
  out.archiveName = ExportArchiveName(ExportHospitalCode(lpu), r.start, r.end);
  const QString archivePath = QDir(folder_).filePath(out.archiveName);

  ds::Query& q = data_.ExQuery;
  q.DatabaseName = folder_;
  auto bind = [&q](const QVariantMap& params) {
    for (auto it = params.begin(); it != params.end(); ++it)
      if (ds::Param* p = q.FindParam(it.key())) p->SetValue(it.value());
  };

  // Each copy is deflated in the background as soon as it is complete.
  archive::ZipWriter zip;
  zip.PartSize = PartSize;

  // The copies that local SQL fills (the tables of rows by period or by
  // case, and those with memo fields) are files of the work folder, their
  // empty copies made meanwhile, each in a
  // thread of its own: each is a new file written to stay (synced, with its
  // folder), which takes a while on a busy disk, and none needs the cards;
  // a step waits for its own. The other copies are made in memory.
  const auto& steps = ExportTableSteps();
  QStringList lives, copyPaths;
  for (const ExportTableStep& step : steps) {
    lives << dbf::resolvePath(step.fileName, folder_);
    copyPaths << QDir(WorkFolder).filePath(step.fileName);
  }
  std::vector<std::future<dbf::Status>> structures;
  for (size_t i = 0; i < steps.size(); ++i)
    structures.push_back(std::async(std::launch::async, [&, i] {
      auto head = dbf::readHeader(lives[i]);
      if (!head.ok()) return head.status();
      if (steps[i].rows == ExportTableStep::ByCards &&
          std::none_of(head.value().second.begin(), head.value().second.end(),
                       [](const dbf::FieldDef& f) { return f.type == dbf::FieldType::Memo; }))
        return dbf::Status();  // copied as stored, in memory
      return dbf::Table::copyStructure(lives[i], copyPaths[i]);
    }));
  std::future<dbf::Status>& cardsStructure = structures[0];

  // The cards: chosen as STACION.DBF is read for its copy (the first step).
  const CardRule rule = RuleOf(r);
  CardNumbers idSet;
  QStringList ids;  // the card numbers as local SQL takes them
  QString cardFilter;

  std::vector<QStringList> copies(ExportTableSteps().size());  // the files of each step's copy
  QString caseCondition;
  const QVariantMap periodParams{{QStringLiteral("D1"), r.start}, {QStringLiteral("D2"), r.end}};
  for (const size_t stepNo : gatheringOrder(folder_)) {
    const ExportTableStep& step = steps[stepNo];
    const bool cards = stepNo == 0;
    const QString& live = lives[stepNo];
    const QString& copy = copyPaths[stepNo];
    // The rows of the cards are taken from the table record by record, as
    // stored (the copy has the live table's layout); the other selections
    // go through local SQL, as would a table with memo fields.
    std::shared_ptr<dbf::Table> source;
    bool raw = false;
    std::unique_ptr<CardPicker> picker;
    job.step(step.selecting);
    if (step.rows == ExportTableStep::ByCards) {
      auto opened = dbf::openShared(live);
      if (!opened.ok()) stepFailed(step.selecting, live, opened.status().message());
      source = opened.value();
      // The rows other workstations added since the table was opened here
      // (the stages of a card another one imported are older than the card).
      if (const dbf::Status s = source->refresh(); !s.ok()) stepFailed(step.selecting, live, s.message());
      raw = std::none_of(source->fields().begin(), source->fields().end(),
                         [](const dbf::FieldDef& f) { return f.type == dbf::FieldType::Memo; });
    }
    if (cards) {
      // The cards with a sanction of the window, for the repeated upload.
      const QString sankPath = dbf::resolvePath(QStringLiteral("sank.dbf"), folder_);
      auto sank = dbf::openShared(sankPath);
      if (!sank.ok()) stepFailed(step.selecting, sankPath, sank.status().message());
      if (const dbf::Status s = sank.value()->refresh(); !s.ok()) stepFailed(step.selecting, sankPath, s.message());
      const int sankId = findField(sank.value()->fields(), QStringLiteral("ID"));
      const int sankDate = findField(sank.value()->fields(), QStringLiteral("DATEREP"));
      if (sankId < 0 || sankDate < 0) stepFailed(step.selecting, sankPath, S("в таблице нет поля ID или DATEREP"));
      std::set<double> sanctioned;
      const dbf::Status read = eachRecord(*sank.value(), job, [&](const dbf::Record& rec) {
        const QDate d = rec.date(sankDate);
        const std::optional<double> id = rec.number(sankId);
        if (id && d.isValid() && d >= rule.sanctionsFrom && d <= rule.sanctionsTo) sanctioned.insert(*id);
        return dbf::Status();
      });
      if (!read.ok()) stepFailed(step.selecting, sankPath, read.message());
      picker = std::make_unique<CardPicker>(rule, r.ident, std::move(sanctioned), source->fields());
      if (!picker->missing().isEmpty())
        stepFailed(step.selecting, live, S("в таблице нет поля %1").arg(picker->missing()));
    }
    if (!raw) {
      q.Close();
      QString where;
      switch (step.rows) {
        case ExportTableStep::ByCards:
          where = cardFilter;
          break;
        case ExportTableStep::ByPeriod:
          where = QStringLiteral("t_day >= :D1 and t_day <= :D2");
          break;
        case ExportTableStep::ByCases:
          where = caseCondition;
          break;
      }
      if (cards) {
        // A table that is not copied as stored: its cards are chosen first.
        QVariantMap params;
        where = CardCondition(r, params);
        q.SetSQL(QStringLiteral("select * from stacion.dbf s\rwhere") + where);
        bind(params);
      } else {
        q.SetSQL(QStringLiteral("select * from ") + step.from + QStringLiteral(" where ") + where);
        if (step.rows == ExportTableStep::ByPeriod) bind(periodParams);
      }
      try {
        q.Open();
      } catch (const ds::EDatabaseError& e) {
        stepFailed(step.selecting, live, e.message());
      }
    }
    job.advance();

    // The empty copy with a fresh header, then its rows.
    job.step(step.structuring);
    if (cards) {
      // The cards' copy is awaited once they are read (below), unless they
      // go through local SQL.
      if (!raw) {
        if (const dbf::Status s = cardsStructure.get(); !s.ok()) stepFailed(step.structuring, live, s.message());
      }
    } else {
      if (const dbf::Status s = structures[stepNo].get(); !s.ok()) stepFailed(step.structuring, live, s.message());
    }
    job.step(step.copying);
    const bool oncology = step.fileName == QStringLiteral("oncology.dbf");
    QStringList cases;
    if (raw) {
      // The copy in memory, with a fresh header.
      std::optional<dbf::TableImage> image;
      const auto startImage = [&] {
        auto made = dbf::TableImage::ofStructure(live, copy);
        if (!made.ok()) stepFailed(step.structuring, live, made.status().message());
        image.emplace(std::move(made.value()));
      };
      if (!cards) startImage();
      const int idAt = findField(source->fields(), QStringLiteral("ID"));
      const int caseAt = oncology ? findField(source->fields(), QStringLiteral("ID_ONCO")) : -1;
      if (idAt < 0) stepFailed(step.copying, live, S("в таблице нет поля ID"));
      // A card number that a record the rule passed by carries too (a
      // damaged folder): its rows go as every table's rows go, by number.
      bool sharedNumber = false;
      std::vector<qint64> passedBy;
      bool appendFailed = false;
      using CardNumber = std::optional<qint64>;
      const auto copyRecords = [&](const std::function<bool(CardNumber)>& take,
                                   uint32_t upTo = 0xFFFFFFFFu) {
        // The rows of a card mostly lie together: a row whose card number
        // reads as the row's before goes as that row went.
        const dbf::FieldDef& idField = source->fields().at(size_t(idAt));
        QByteArray lastId;
        bool lastTaken = false;
        const dbf::Status read = eachRecord(*source, job, upTo, [&](const dbf::Record& rec) {
          const char* idBytes = rec.bytes().constData() + idField.offset;
          if (lastId.size() == 0 || std::memcmp(idBytes, lastId.constData(), size_t(idField.length)) != 0) {
            lastId = QByteArray(idBytes, idField.length);
            const std::optional<double> id = rec.number(idAt);
            lastTaken = take(id ? CardNumber(std::llround(*id)) : std::nullopt);
          }
          if (!lastTaken) return dbf::Status();
          if (caseAt >= 0) {
            const std::optional<double> c = rec.number(caseAt);
            if (c && *c != 0) cases << dbf::numberText(*c);
          }
          const dbf::Status appended = image->append(rec);
          appendFailed = !appended.ok();
          return appended;
        });
        return read;
      };
      dbf::Status copied;
      if (cards) {
        // The second half of the cards is read meanwhile in a thread of its
        // own, through a table object of its own; its cards are copied after
        // the first half's, in their order.
        const uint32_t count = source->recordCount();
        LaterHalf later(
            live, count / 2 + 1, count, [&picker](const dbf::Record& rec) { return picker->takes(rec); }, idAt);
        // The first half's cards are kept as read too: the copy is made
        // meanwhile, and they go into it once it is there.
        QByteArray taken;
        copied = eachRecord(*source, job, count / 2, [&](const dbf::Record& rec) {
          if (picker->takes(rec)) {
            taken.append(rec.bytes().constData(), rec.bytes().size());
          } else if (const std::optional<double> id = rec.number(idAt)) {
            passedBy.push_back(std::llround(*id));
          }
          return dbf::Status();
        });
        if (copied.ok()) {
          LaterHalf::Found found = later.result();
          if (!found.status.ok()) stepFailed(step.copying, live, found.status.message());
          if (const dbf::Status s = cardsStructure.get(); !s.ok()) stepFailed(step.structuring, live, s.message());
          startImage();
          dbf::Record rec = source->blankRecord();
          const qsizetype width = rec.bytes().size();
          if (width != image->recordLength())
            stepFailed(step.copying, copy,
                       S("запись таблицы %1 длиной %2 байт не входит в копию (%3)")
                           .arg(live)
                           .arg(width)
                           .arg(image->recordLength()));
          for (const QByteArray* half : {&taken, &found.records}) {
            for (qsizetype at = 0; at < half->size(); at += width) {
              std::memcpy(rec.bytes().data(), half->constData() + at, size_t(width));
              // Taken: a number above 0.
              if (idSet.insert(std::llround(*rec.number(idAt)))) ids << dbf::numberText(*rec.number(idAt));
            }
            if (const dbf::Status s = image->append(half->constData(), size_t(half->size() / width)); !s.ok())
              stepFailed(step.copying, copy, s.message());
          }
          passedBy.insert(passedBy.end(), found.passedBy.begin(), found.passedBy.end());
        }
        idSet.seal();
        for (qint64 id : passedBy) sharedNumber = sharedNumber || idSet.contains(id);
        if (copied.ok() && sharedNumber) startImage();  // copied anew, by number
      }
      if (!cards || sharedNumber)
        copied = copyRecords([&](CardNumber id) { return id && idSet.contains(*id); });
      if (!copied.ok()) stepFailed(step.copying, appendFailed ? copy : live, copied.message());
      // Deflated in the background from now on.
      copies[stepNo] << copy;
      zip.Prepare(copy, image->take(), std::time(nullptr));
    } else {
      try {
        data_.ExTable.Close();
        data_.ExTable.DatabaseName = WorkFolder;
        data_.ExTable.TableName = step.fileName;
        data_.ExTable.Open();
        data_.ExBatchMove.Source = &q;
        data_.ExBatchMove.Destination = &data_.ExTable;
        data_.ExBatchMove.Execute();
        data_.ExTable.Close();
      } catch (const ds::EDatabaseError& e) {
        data_.ExTable.Close();
        stepFailed(step.copying, copy, e.message());
      }
      if (oncology) {
        ds::Field* f = q.FieldByName(QStringLiteral("ID_ONCO"));
        for (q.First(); !q.Eof(); q.Next())
          if (!f->IsNull() && f->AsFloat() != 0) cases << CardNumberText(f->Value());
      }
      if (cards) {
        ds::Field* f = q.FieldByName(QStringLiteral("ID"));
        for (q.First(); !q.Eof(); q.Next()) {
          if (r.ident != ExportRequest::All &&
              IdentifiedForExport(q, home_) != (r.ident == ExportRequest::Identified))
            continue;
          if (idSet.insert(qint64(std::llround(f->AsFloat())))) ids << CardNumberText(f->Value());
        }
        idSet.seal();
      }
    }
    if (cards) {
      if (ids.isEmpty()) return out;
      out.cards = int(ids.size());
      cardFilter = QStringLiteral("id in (") + ids.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    if (!raw) {
      // A copy of the work folder, with its memo file.
      copies[stepNo] << copy;
      zip.Prepare(copy);
      const QString memo = copy.left(copy.size() - 3) + QStringLiteral("dbt");
      if (QFileInfo::exists(memo)) {
        copies[stepNo] << memo;
        zip.Prepare(memo);
      }
    }

    if (oncology) {
      // The cases of the cards: every ID_ONCO that is neither empty nor 0.
      cases.removeDuplicates();
      caseCondition = cases.isEmpty()
                          ? QStringLiteral(" ID_ONCO = -1")
                          : QStringLiteral(" ID_ONCO in (") + cases.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    q.Close();
    job.advance();
  }
  // Packing. The settings and the handbooks go with the tables: one that is
  // missing stops the export, named, before the archive is written.
  const QString packing = S("Упаковка файлов в архив");
  job.step(packing);
  QStringList files;  // the archive's entries in the order of the steps
  for (const QStringList& c : copies) files << c;
  for (const QString& extra : ExportExtraFiles()) {
    bool exists = false;
    const QString path = dbf::resolvePath(extra, folder_, &exists);
    if (!exists) stepFailed(packing, path, S("файл не найден"));
    files << path;
  }
  zip.Progress = [&job](double fraction) {
    job.setProgress(kTableSteps + int(fraction * 100));
    return !job.cancelled();
  };
  const archive::ZipResult z = zip.write(archivePath, files);
  if (z.kind == archive::ZipResult::Cancelled) ds::Abort();
  if (!z.ok()) stepFailed(packing, z.file, z.reason);
  job.setProgress(kTableSteps + 100);
  out.exported = true;
  out.written = z.written;
  return out;
}
