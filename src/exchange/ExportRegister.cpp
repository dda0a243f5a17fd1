#include "exchange/ExportRegister.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <set>

#include "database/DataModul.h"
#include "database/md5hash.h"
#include "platform/archive/zipwriter.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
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

bool IdentifiedForExport(const ds::Dataset& card, const QString& homeTerritory) {
  const QString hash = card.FieldByName(QStringLiteral("HASH"))->AsString().trimmed();
  if (hash.isEmpty()) return false;
  const CardDigestTexts t = DigestTextsOf(card);
  if (hash == MD5String(t.policy)) return true;
  const QString polObl = card.FieldByName(QStringLiteral("POL_OBL"))->AsString().trimmed();
  return polObl != homeTerritory && hash == MD5String(t.shortText);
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

QString TRegisterExport::CardCondition(const ExportRequest& r, QVariantMap& params) const {
  const ExportSanctionWindow w = SanctionWindowOf(r.start, r.end);
  params[QStringLiteral("D1")] = r.start;
  params[QStringLiteral("D2")] = r.end;
  params[QStringLiteral("S1")] = w.first;
  params[QStringLiteral("S2")] = w.last;
  // A card without a result of treatment counts as a discharge, not a death.
  QString c = QStringLiteral(" (") + TData::CardsOfPeriodCondition(QStringLiteral("s."), QStringLiteral("D1"), QStringLiteral("D2")) +
              QStringLiteral(
                  " or ((s.id in (select st.id from sank.dbf st where st.daterep between :S1 and :S2)) and "
                  "s.repeat_upl=1))"
                  " and s.id >0");
  if (!r.oneInsurer) return c;
  params[QStringLiteral("HOME")] = home_;
  if (r.insurer == QString::fromUtf8(kOtherTerritories)) return c + QStringLiteral(" and s.POL_OBL<>:HOME");
  if (!data_.Company.Active()) data_.Company.Open();
  const QVariant sh =
      data_.Company.Lookup(QStringLiteral("TERR;COMPANY"), {home_, r.insurer}, QStringLiteral("SHCOMPANY"));
  if (sh.isNull() || !sh.isValid()) return c + QStringLiteral(" and s.POL_OBL=:HOME");
  params[QStringLiteral("POLIS")] = sh.toString().trimmed();
  return c + QStringLiteral(" and s.POLIS=:POLIS");
}

void TRegisterExport::emptyWork() const {
  if (!WorkFolder.isEmpty()) emptyFolder(WorkFolder);
}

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

  // Selection of the cards.
  const ExportTableStep& first = ExportTableSteps().front();
  QVariantMap params;
  const QString condition = CardCondition(r, params);
  job.step(first.selecting);
  q.Close();
  // Only the columns the identification reads: the card rows themselves are
  // copied from the table by their numbers below.
  q.SetSQL(
      QStringLiteral("select distinct s.ID, s.HASH, s.MCOD, s.POLIS, s.POL_OBL from stacion.dbf s\rwhere") +
      condition);
  bind(params);
  try {
    q.Open();
  } catch (const ds::EDatabaseError& e) {
    stepFailed(first.selecting, QDir(folder_).filePath(first.fileName), e.message());
  }

  // The export's identification filter.
  QStringList ids;
  std::set<qint64> idSet;
  ds::Field* idField = q.FieldByName(QStringLiteral("ID"));
  for (q.First(); !q.Eof(); q.Next()) {
    if (r.ident != ExportRequest::All) {
      const bool identified = IdentifiedForExport(q, home_);
      if (identified != (r.ident == ExportRequest::Identified)) continue;
    }
    if (idSet.insert(qint64(std::llround(idField->AsFloat()))).second)
      ids << CardNumberText(idField->Value());
  }
  q.Close();
  if (ids.isEmpty()) return out;
  const QString cardFilter = QStringLiteral("id in (") + ids.join(QStringLiteral(", ")) + QStringLiteral(")");
  out.cards = int(ids.size());

  QStringList files;
  QString caseCondition;
  const QVariantMap periodParams{{QStringLiteral("D1"), r.start}, {QStringLiteral("D2"), r.end}};
  for (const ExportTableStep& step : ExportTableSteps()) {
    const QString live = dbf::resolvePath(step.fileName, folder_);
    const QString copy = QDir(WorkFolder).filePath(step.fileName);
    // The rows of the cards are taken from the table record by record, as
    // stored (the copy has the live table's layout); the other selections
    // and any table with memo fields go through local SQL.
    std::shared_ptr<dbf::Table> source;
    bool raw = false;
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
      q.SetSQL(QStringLiteral("select * from ") + step.from + QStringLiteral(" where ") + where);
      if (step.rows == ExportTableStep::ByPeriod) bind(periodParams);
      try {
        q.Open();
      } catch (const ds::EDatabaseError& e) {
        stepFailed(step.selecting, live, e.message());
      }
    }
    job.advance();

    // The empty copy with a fresh header, then its rows.
    job.step(step.structuring);
    if (const dbf::Status s = dbf::Table::copyStructure(live, copy); !s.ok())
      stepFailed(step.structuring, live, s.message());
    job.step(step.copying);
    const bool oncology = step.fileName == QStringLiteral("oncology.dbf");
    QStringList cases;
    if (raw) {
      dbf::OpenOptions exclusive;
      exclusive.exclusive = true;
      auto target = dbf::Table::open(copy, exclusive);
      if (!target.ok()) stepFailed(step.copying, copy, target.status().message());
      const int idAt = findField(source->fields(), QStringLiteral("ID"));
      const int caseAt = oncology ? findField(source->fields(), QStringLiteral("ID_ONCO")) : -1;
      if (idAt < 0) stepFailed(step.copying, live, S("в таблице нет поля ID"));
      dbf::Record rec;
      const uint32_t n = source->recordCount();
      for (uint32_t recno = 1; recno <= n; ++recno) {
        if (const dbf::Status s = source->read(recno, rec); !s.ok())
          stepFailed(step.copying, live, s.message());
        if (rec.deleted()) continue;
        const std::optional<double> id = rec.number(idAt);
        if (!id || !idSet.count(qint64(std::llround(*id)))) continue;
        if (auto a = target.value()->append(rec); !a.ok())
          stepFailed(step.copying, copy, a.status().message());
        if (caseAt >= 0) {
          const std::optional<double> c = rec.number(caseAt);
          if (c && *c != 0) cases << dbf::numberText(*c);
        }
        if ((recno & 0x3fff) == 0) job.checkCancelled();
      }
      if (const dbf::Status s = target.value()->flush(); !s.ok()) stepFailed(step.copying, copy, s.message());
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
    }
    files << copy;
    const QString memo = copy.left(copy.size() - 3) + QStringLiteral("dbt");
    if (QFileInfo::exists(memo)) files << memo;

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
  for (const QString& extra : ExportExtraFiles()) {
    bool exists = false;
    const QString path = dbf::resolvePath(extra, folder_, &exists);
    if (!exists) stepFailed(packing, path, S("файл не найден"));
    files << path;
  }
  archive::ZipWriter zip;
  zip.PartSize = PartSize;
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
