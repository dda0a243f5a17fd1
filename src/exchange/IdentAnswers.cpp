#include "IdentAnswers.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

#include "database/DataModul.h"
#include "database/md5hash.h"
#include "database/uDM.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/dataset/table.h"
#include "platform/sql/connection.h"
#include "platform/widgets/filechooser.h"

#ifndef HARVEL_IDENT_RESERVED
#define HARVEL_IDENT_RESERVED "9999"
#endif

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }
QString native(const QString& p) { return QDir::toNativeSeparators(p); }

// The fields of an answer file, with the kind of value each must hold.
enum class Kind { Number, Text };
struct AnswerField {
  const char* name;
  Kind kind;
};
constexpr AnswerField kFields[] = {{"ID", Kind::Number},     {"POLIS", Kind::Text},   {"POL_OBL", Kind::Text},
                                   {"SERIA", Kind::Text},    {"NUMBER", Kind::Text},  {"VPOLIS", Kind::Number},
                                   {"PREDSTAV", Kind::Number}, {"MCOD", Kind::Text},  {"HASH", Kind::Text}};

// The card is reached by its record number (found through the card
// numbers read once) and its number checked again: the table's ID tag is
// unique, which the SQL layer does not look through, and a scan of every
// card for each answer would not do at the size of a large hospital.
QString kWhere() { return QStringLiteral("where rowid=:recno and id=:id"); }

bool isNumberType(dbf::FieldType t) { return t == dbf::FieldType::Numeric || t == dbf::FieldType::Float; }

// Width of a character field of a table of the data folder (0: no such field).
int widthOf(const QString& folder, const char* table, const char* field) {
  const QString path = dbf::resolvePath(QString::fromLatin1(table), folder);
  auto h = dbf::readHeader(path);
  if (!h.ok()) ds::DatabaseError(h.status().message());
  const int i = dbf::findField(h.value().second, QString::fromLatin1(field));
  return i < 0 ? 0 : h.value().second[size_t(i)].length;
}

}  // namespace

TIdentAnswers::TIdentAnswers(TData& data, TDM& dm, QString reservedCode)
    : data_(data), dm_(dm), reserved_(std::move(reservedCode)) {}

TIdentAnswers::~TIdentAnswers() = default;

QString TIdentAnswers::DefaultReservedCode() { return QStringLiteral(HARVEL_IDENT_RESERVED); }

QString TIdentAnswers::DialogTitle() { return S("Ответ на запрос идентификации"); }

QString TIdentAnswers::DialogFilter() {
  // The dialog shows the name and "OUT_*.DBF"; the file is found in any letter case.
  return ui::FileFilter(S("Файлы ответов на запрос идентификации"), QStringLiteral("OUT_*.DBF"));
}

QString TIdentAnswers::OtherHospitalText() { return S("Файл ответов не принадлежит текущему ЛПУ!"); }
QString TIdentAnswers::EmptyText() { return S("Файл ответов пуст"); }
QString TIdentAnswers::DoneText(int updated) { return S("Успешно обновлено %1 записей").arg(updated); }
QString TIdentAnswers::BusyText() {
  return S("В окне карты есть несохраненные изменения. Сохраните или отмените их, затем загрузите ответ "
           "снова.");
}

std::optional<int> TIdentAnswers::HospitalCodeOf(const QString& fileName) {
  const int u = fileName.indexOf(QLatin1Char('_'));
  const QString part = fileName.mid(u < 0 ? 0 : u + 1, 3);
  if (part.size() != 3) return std::nullopt;
  for (QChar c : part)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  return part.toInt();
}

bool TIdentAnswers::hospitalMatches(const QString& fileName) {
  ds::Query& q = dm_.identLpu;
  q.Close();
  q.DatabaseName = data_.Init.DatabaseName.isEmpty() ? data_.DataFolder() : data_.Init.DatabaseName;
  q.SetSQL(TDM::identLpuSQL());
  q.Open();
  if (q.Eof()) {  // no "lpu" row: any file is taken
    q.Close();
    return true;
  }
  bool ok = false;
  const int own = q.FieldByName(QStringLiteral("PATH"))->AsString().trimmed().toInt(&ok);
  q.Close();
  const std::optional<int> code = HospitalCodeOf(fileName);
  return ok && code && *code == own;
}

std::vector<TIdentAnswers::Row> TIdentAnswers::readFile(const QString& path) {
  dbf::OpenOptions o;
  o.readOnly = true;
  auto opened = dbf::Table::open(path, o);
  if (!opened.ok()) ds::DatabaseError(opened.status().message());
  dbf::Table& t = *opened.value();
  const dbf::FieldList& fields = t.fields();
  const QString file = native(path);
  if (t.recordCountInHeader() > t.recordCount())
    ds::DatabaseError(S("Файл %1 обрезан: в заголовке %2 строк, в файле целиком только %3. Запросите ответ "
                        "заново; карты не изменены.")
                          .arg(file)
                          .arg(t.recordCountInHeader())
                          .arg(t.recordCount()));

  int at[std::size(kFields)];
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const QString name = QString::fromLatin1(kFields[i].name);
    at[i] = dbf::findField(fields, name);
    if (at[i] < 0)
      ds::DatabaseError(S("Файл %1: нет поля %2. Это не файл ответа на запрос идентификации; карты не "
                          "изменены.")
                            .arg(file, name));
    const dbf::FieldType type = fields[size_t(at[i])].type;
    const bool usable = kFields[i].kind == Kind::Number ? isNumberType(type) : type == dbf::FieldType::Character;
    if (!usable)
      ds::DatabaseError(S("Файл %1: поле %2 должно быть %3, а в файле оно типа %4. Карты не изменены.")
                            .arg(file, name,
                                 kFields[i].kind == Kind::Number ? S("числовым") : S("символьным"),
                                 QString(QChar::fromLatin1(char(type)))));
  }

  // The widths of the fields the values go into.
  const QString folder = data_.DataFolder();
  const char* cardFields[] = {nullptr, "POLIS", "POL_OBL", "SERIA", "NUMBER", nullptr, nullptr, "MCOD", "HASH"};
  int widths[std::size(kFields)] = {};
  for (size_t i = 0; i < std::size(kFields); ++i)
    if (cardFields[i]) widths[i] = widthOf(folder, "stacion.dbf", cardFields[i]);
  const int parentSeria = widthOf(folder, "parents.dbf", "SERIA");
  const int parentNumber = widthOf(folder, "parents.dbf", "NUMBER");

  std::vector<Row> rows;
  dbf::Record rec = t.blankRecord();
  for (uint32_t n = 1; n <= t.recordCount(); ++n) {
    const dbf::Status st = t.read(n, rec);
    if (!st.ok()) ds::DatabaseError(st.message());
    if (rec.deleted()) continue;
    auto bad = [&](const char* field, const QString& why) {
      ds::DatabaseError(S("Файл %1, строка %2, поле %3: %4. Файл ответа не загружен, карты не изменены.")
                            .arg(file)
                            .arg(n)
                            .arg(QString::fromLatin1(field), why));
    };
    // Numbers: a blank that should be one, or bytes that read as none.
    auto number = [&](size_t i, bool required) -> std::optional<qint64> {
      const int f = at[i];
      // Judged by the stored bytes: the reader takes what is no number
      // ("abc") for a blank.
      const QString stored = QString::fromLatin1(rec.rawField(f)).trimmed();
      if (stored.isEmpty()) {
        if (required) bad(kFields[i].name, S("пусто, а нужен номер карты"));
        return std::nullopt;
      }
      bool isNumber = false;
      const double v = stored.toDouble(&isNumber);
      if (!isNumber || !std::isfinite(v) || std::floor(v) != v || std::fabs(v) > 9e15)
        bad(kFields[i].name, S("\"%1\" не целое число")
                                 .arg(isNumber && std::isfinite(v) ? dbf::numberText(v, fields[size_t(f)].decimals)
                                                                   : stored));
      return qint64(v);
    };
    Row r;
    r.recno = int(n);
    r.id = *number(0, true);
    if (auto v = number(5, false)) r.vpolis = *v;
    // 0 (or blank): the patient's own policy; any other whole number: the
    // representative's. Anything else is refused above, never taken for 0.
    r.predstav = number(6, false).value_or(0) != 0 ? 1 : 0;
    QString* texts[] = {nullptr, &r.polis, &r.polObl, &r.seria, &r.number, nullptr, nullptr, &r.mcod, &r.hash};
    for (size_t i = 0; i < std::size(kFields); ++i) {
      if (!texts[i]) continue;
      *texts[i] = rec.text(at[i]).trimmed();
      int width = widths[i];
      const char* target = "STACION.DBF";
      if (r.predstav != 0 && (i == 3 || i == 4)) {  // the representative's series and number
        width = i == 3 ? parentSeria : parentNumber;
        target = "parents.dbf";
      }
      if (width > 0 && texts[i]->size() > width)
        bad(kFields[i].name, S("\"%1\" длиннее %2 знаков поля %3 в %4")
                                 .arg(*texts[i])
                                 .arg(width)
                                 .arg(QString::fromLatin1(kFields[i].name), QString::fromLatin1(target)));
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

void TIdentAnswers::loadInsurers() {
  if (insurersLoaded_) return;
  insurersLoaded_ = true;
  ds::Table& c = data_.Company;
  const bool wasActive = c.Active();
  if (!wasActive) c.Open();
  // The file's own order, whatever index the handbook is shown by.
  auto t = dbf::openShared(c.FilePath(), {});
  if (!wasActive) c.Close();
  if (!t.ok()) ds::DatabaseError(t.status().message());
  dbf::Table& table = *t.value();
  const int terr = dbf::findField(table.fields(), u"TERR");
  const int name = dbf::findField(table.fields(), u"COMPANY");
  const int code = dbf::findField(table.fields(), u"SHCOMPANY");
  if (terr < 0 || name < 0 || code < 0)
    ds::DatabaseError(S("%1: нет поля TERR, COMPANY или SHCOMPANY").arg(native(c.FilePath())));
  dbf::Record rec = table.blankRecord();
  for (uint32_t n = 1; n <= table.recordCount(); ++n) {
    ds::check(table.read(n, rec));
    if (rec.deleted()) continue;
    insurers_.push_back({rec.text(terr).trimmed(), rec.text(name), rec.text(code).trimmed()});
  }
}

QString TIdentAnswers::territoryInsurer(const QString& terr) const {
  // The first insurer of the territory itself; the "not insured" entry is
  // no insurer, and a row of another territory never stands in for one.
  for (const Insurer& i : insurers_)
    if (i.terr.compare(terr, Qt::CaseInsensitive) == 0 &&
        !i.name.contains(S("Не застрахованное"), Qt::CaseInsensitive))
      return i.code;
  return {};
}

void TIdentAnswers::loadCards() {
  cards_.clear();
  auto t = dbf::openShared(dbf::resolvePath(QStringLiteral("stacion.dbf"), data_.DataFolder()), {});
  if (!t.ok()) ds::DatabaseError(t.status().message());
  stacion_ = t.value();
  ds::check(stacion_->refresh());
  dbf::Record rec = stacion_->blankRecord();
  const int id = rec.indexOf(u"ID");
  if (id < 0) ds::DatabaseError(S("%1: нет поля ID").arg(native(stacion_->path())));
  cards_.reserve(stacion_->recordCount());
  for (uint32_t n = 1; n <= stacion_->recordCount(); ++n) {
    ds::check(stacion_->read(n, rec));
    if (rec.deleted()) continue;
    if (const std::optional<double> v = rec.number(id)) cards_.emplace(qint64(*v), n);
  }
}

std::optional<QString> TIdentAnswers::cardPolis(uint32_t recno) {
  dbf::Record rec = stacion_->blankRecord();
  ds::check(stacion_->read(recno, rec));
  const int polis = rec.indexOf(u"POLIS");
  if (polis < 0) return std::nullopt;
  return rec.text(polis).trimmed();
}

qint64 TIdentAnswers::run(ds::Query& q) {
  // The few texts the answers use are prepared once and bound again for
  // each card; the query keeps the text and values of the last one.
  if (!conn_) conn_ = std::make_unique<sql::Connection>(data_.DataFolder());
  std::unique_ptr<sql::Statement>& st = prepared_[q.SQLText()];
  if (!st) {
    auto made = conn_->prepare(q.SQLText());
    if (!made.ok()) ds::DatabaseError(made.status().message());
    st = std::move(made.value());
  }
  st->clearBindings();
  for (int i = 0; i < q.ParamCount(); ++i) ds::check(st->bind(q.Params(i)->Name(), q.Params(i)->Value()));
  auto n = st->execute();
  if (!n.ok()) ds::DatabaseError(n.status().message());
  ds::check(st->reset());
  return n.value();
}

qint64 TIdentAnswers::applyRow(const Row& r, uint32_t recno) {
  const QString idText = QString::number(r.id);
  const bool reserved = !r.polis.isEmpty() && r.polis == reserved_;
  const bool reservedDigest = reserved && r.hash == MD5String(idText + r.mcod + reserved_);
  const QString folder = data_.DataFolder();
  auto set = [](ds::Query& q, const char* name, const QVariant& v) {
    q.ParamByName(QString::fromLatin1(name))->SetValue(v);
  };

  qint64 touched = 0;
  if (r.predstav == 0) {
    ds::Query& q = dm_.upStac;
    q.DatabaseName = folder;
    if (!r.polis.isEmpty()) {
      QString polis = r.polis, hash = r.hash;
      if (reserved) {
        loadInsurers();
        polis = territoryInsurer(r.polObl);
        if (reservedDigest) hash = MD5String(idText + r.mcod + polis);
      }
      q.SetSQL(QStringList{QStringLiteral("update stacion.dbf"), QStringLiteral(" set pol_obl=:pol_obl,"),
                           QStringLiteral("polis=:polis,"), QStringLiteral("seria=:seria,"),
                           QStringLiteral("number=:number,"), QStringLiteral("mcod=:mcod,"),
                           QStringLiteral("hash=:hash,"), QStringLiteral("vpolis=:vpolis  "),
                           kWhere()});
      set(q, "pol_obl", r.polObl);
      set(q, "polis", polis);
      set(q, "seria", r.seria);
      set(q, "number", r.number);
      set(q, "mcod", r.mcod);
      set(q, "hash", hash);
      set(q, "vpolis", r.vpolis);
    } else {
      q.SetSQL(QStringList{QStringLiteral("update stacion.dbf"), QStringLiteral(" set "),
                           QStringLiteral("hash=:hash, mcod=:mcod"), kWhere()});
      set(q, "hash", r.hash);
      set(q, "mcod", r.mcod);
    }
    set(q, "recno", qint64(recno));
    set(q, "id", r.id);
    touched = run(q);
  } else {
    ds::Query& q = dm_.upStac2;
    q.DatabaseName = folder;
    if (!r.polis.isEmpty()) {
      QString hash = r.hash;
      if (reservedDigest)
        if (const std::optional<QString> polis = cardPolis(recno)) hash = MD5String(idText + r.mcod + *polis);
      QStringList sql{QStringLiteral("update stacion.dbf "), QStringLiteral(" set pol_obl=:pol_obl,")};
      // The reserved code keeps the card's insurer.
      if (!reserved) sql << QStringLiteral("polis=:polis,");
      sql << QStringLiteral("vpolis=:vpolis,") << QStringLiteral("mcod=:mcod,") << QStringLiteral("hash=:hash,")
          << QStringLiteral("seria=:seria,") << QStringLiteral("number=:number") << kWhere();
      q.SetSQL(sql);
      set(q, "pol_obl", r.polObl);
      if (!reserved) set(q, "polis", r.polis);
      set(q, "vpolis", r.vpolis);
      set(q, "mcod", r.mcod);
      set(q, "hash", hash);
      // The card's own series and number give way to the representative's.
      set(q, "seria", QString());
      set(q, "number", QString());
    } else {
      q.SetSQL(QStringList{QStringLiteral("update stacion.dbf "), QStringLiteral(" set "),
                           QStringLiteral("hash=:hash"), kWhere()});
      set(q, "hash", r.hash);
    }
    set(q, "recno", qint64(recno));
    set(q, "id", r.id);
    touched = run(q);
    // An answer without a policy of the representative leaves the one
    // entered in the card alone.
    if (!r.seria.isEmpty() || !r.number.isEmpty()) {
      ds::Query& p = dm_.upPar;
      p.DatabaseName = folder;
      p.SetSQL(TDM::upParSQL());
      set(p, "seria", r.seria);
      set(p, "number", r.number);
      set(p, "id", r.id);
      run(p);
    }
  }
  return touched;
}

TIdentAnswers::Outcome TIdentAnswers::Apply(const QString& path) {
  Outcome out;
  for (ds::Dataset* d : std::initializer_list<ds::Dataset*>{&data_.Stacion, &data_.Parents})
    if (d->Editing()) {
      out.verdict = Verdict::CardBeingEdited;
      return out;
    }
  if (!hospitalMatches(QFileInfo(path).fileName())) {
    out.verdict = Verdict::OtherHospital;
    return out;
  }
  const std::vector<Row> rows = readFile(path);
  if (rows.empty()) {
    out.verdict = Verdict::Empty;
    return out;
  }
  if (!data_.Stacion.Active()) data_.Stacion.Open();
  loadCards();
  out.rows = int(rows.size());
  // The card and representative tables on screen are read again once, at
  // the end, not after every answer (each update would make them re-read
  // their whole range).
  struct Quiet {
    std::vector<ds::Dataset*> sets;
    ~Quiet() {
      for (ds::Dataset* d : sets) d->EnableControls();
    }
  } quiet{{&data_.Stacion, &data_.Parents}};
  for (ds::Dataset* d : quiet.sets) d->DisableControls();
  int at = 0;
  for (const Row& r : rows) {
    ++at;
    if (Progress && (at % 256 == 1 || at == out.rows)) Progress(at - 1, out.rows);
    if (BeforeRow) BeforeRow(at);
    qint64 n = 0;
    const auto [from, to] = cards_.equal_range(r.id);
    for (auto it = from; it != to; ++it) n += applyRow(r, it->second);
    if (n > 0)
      out.updated += int(n);
    else
      out.missing << S("Файл %1, строка %2: карта № %3 не найдена, ответ не применен")
                         .arg(QFileInfo(path).fileName())
                         .arg(r.recno)
                         .arg(r.id);
  }
  // The open card shows what the answers wrote.
  prepared_.clear();
  ds::Table::RefreshChanged();
  for (ds::Dataset* d : quiet.sets) d->EnableControls();
  quiet.sets.clear();
  data_.Stacion.Refresh();
  if (data_.Parents.Active()) data_.Parents.Refresh();
  return out;
}
