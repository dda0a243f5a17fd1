#include "IdentAnswers.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>

#include "database/DataModul.h"
#include "database/md5hash.h"
#include "database/uDM.h"
#include "exchange/RecordHeads.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/dataset/table.h"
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

// The answers written between two flushes of the tables (a whole number
// of groups, TIdentAnswers::Writes::kGroup).
constexpr int kBatch = 512;

bool isNumberType(dbf::FieldType t) { return t == dbf::FieldType::Numeric || t == dbf::FieldType::Float; }

// Width of a character field of a table of the data folder (0: no such field).
int widthOf(const QString& folder, const char* table, const char* field) {
  const QString path = dbf::resolvePath(QString::fromLatin1(table), folder);
  auto h = dbf::readHeader(path);
  if (!h.ok()) ds::DatabaseError(h.status().message());
  const int i = dbf::findField(h.value().second, QString::fromLatin1(field));
  return i < 0 ? 0 : h.value().second[size_t(i)].length;
}

// A number field's stored bytes when they are blanks around an optional
// minus and up to fifteen digits: the number (none for all blanks), exactly
// what the text reader makes of them. Anything else: not judged here.
std::optional<std::optional<qint64>> plainWholeNumber(const char* p, int length) {
  int from = 0, to = length;
  while (from < to && p[from] == ' ') ++from;
  while (to > from && p[to - 1] == ' ') --to;
  if (from == to) return std::optional<qint64>();
  const bool minus = p[from] == '-';
  if (minus) ++from;
  if (from == to || to - from > 15) return std::nullopt;
  qint64 v = 0;
  for (int i = from; i < to; ++i) {
    if (p[i] < '0' || p[i] > '9') return std::nullopt;
    v = v * 10 + (p[i] - '0');
  }
  return std::optional<qint64>(minus ? -v : v);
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
  rows.reserve(t.recordCount());
  // The text of an answer field in a row (none for the number fields).
  auto textOf = [](Row& r, size_t i) -> QString* {
    QString* texts[] = {nullptr, &r.polis, &r.polObl, &r.seria, &r.number, nullptr, nullptr, &r.mcod, &r.hash};
    return texts[i];
  };
  QByteArray before;  // the last row taken, as stored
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
      // Blanks around a whole number, as the fund writes them, read here;
      // anything else as the text reader judges it, below.
      if (const std::optional<std::optional<qint64>> plain =
              plainWholeNumber(rec.bytes().constData() + fields[size_t(f)].offset, fields[size_t(f)].length))
        if (*plain || !required) return *plain;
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
    QString* texts[std::size(kFields)];
    for (size_t i = 0; i < std::size(kFields); ++i) texts[i] = textOf(r, i);
    for (size_t i = 0; i < std::size(kFields); ++i) {
      if (!texts[i]) continue;
      // A value as the row before's (the fund repeats territories, codes
      // and series) is that row's text, not decoded again.
      const dbf::FieldDef& fd = fields[size_t(at[i])];
      const char* raw = rec.bytes().constData() + fd.offset;
      if (!rows.empty() && std::memcmp(raw, before.constData() + fd.offset, fd.length) == 0)
        *texts[i] = *textOf(rows.back(), i);
      else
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
    before = rec.bytes();
  }
  return rows;
}

namespace {

// A field of a table the answers write, by name; a table without it cannot
// take the answer.
int fieldOf(const dbf::Table& t, const char* name) {
  const int i = dbf::findField(t.fields(), QString::fromLatin1(name));
  if (i < 0)
    ds::DatabaseError(S("%1: нет поля %2. Ответ не может быть записан; проверьте структуру таблицы.")
                          .arg(native(t.path()), QString::fromLatin1(name)));
  return i;
}

// A record still carries card number id.
bool carries(const dbf::Record& rec, int idAt, qint64 id) {
  if (rec.deleted()) return false;
  const std::optional<double> v = rec.number(idAt);
  return v && *v == double(id);
}

}  // namespace

// The updates of one table, read under their records' locks and written
// a few at a time (dbf::Table::updateMany: one write lock for them all, the
// records' locks let go of at once). A record is read again only after the
// group it waits in is written; a record another user holds is read as it
// stands, after every update read before it is written, and its update
// goes by itself (refused as before).
class TIdentAnswers::Writes {
 public:
  // The answer rows whose updates are written together, and the records
  // locked at most before they are (a row may have several).
  static constexpr int kGroup = 16;
  static constexpr int kMostLocked = 4 * kGroup;

  explicit Writes(TIdentAnswers& a) : a_(a) {}
  void attach(dbf::Table* t) { table_ = t; }
  // The records of the next group's updates locked with one call, when
  // nobody else holds one of them.
  void hold(uint32_t first, uint32_t last) {
    if (table_ && first != 0) table_->holdForUpdates(first, last);
  }

  // The record recno when it is there and still carries card number id,
  // read for an update (to be handed back to take() when it is made).
  dbf::Record* read(uint32_t recno, int idAt, qint64 id) {
    dbf::Table& t = *table_;
    if (recno > t.recordCount()) return nullptr;
    if (reads_ >= kMostLocked || std::find(recnos_.begin(), recnos_.end(), recno) != recnos_.end()) a_.writePending();
    if (slots_.size() <= recnos_.size()) slots_.push_back(t.blankRecord());
    dbf::Record& rec = slots_[recnos_.size()];
    direct_ = false;
    const dbf::Status st = t.readForUpdate(recno, rec);
    if (st.code() == dbf::Status::Code::Locked) {
      a_.writePending();
      direct_ = true;
      dbf::Record& alone = slots_[0];
      ds::check(t.read(recno, alone));
      return carries(alone, idAt, id) ? &alone : nullptr;
    }
    ds::check(st);
    ++reads_;
    return carries(rec, idAt, id) ? &rec : nullptr;
  }
  // The update of the record read last, for the answer row `row`.
  void take(uint32_t recno, int row) {
    if (direct_) {
      ds::check(table_->update(recno, slots_[0]));
      return;
    }
    recnos_.push_back(recno);
    rows_.push_back(row);
  }
  // Writes the updates waiting; on a failure those before the failing one
  // stay written and *failedRow tells its answer row (else 0).
  void write(int* failedRow) {
    *failedRow = 0;
    reads_ = 0;
    if (!table_) return;
    size_t written = 0;
    const dbf::Status st = table_->updateMany(recnos_.data(), slots_.data(), recnos_.size(), &written);
    if (!st.ok() && written < rows_.size()) *failedRow = rows_[written];
    recnos_.clear();
    rows_.clear();
    ds::check(st);
  }
  // Drops the updates of rows from `row` on (an earlier row failed).
  void dropFrom(int row) {
    size_t keep = 0;
    while (keep < rows_.size() && rows_[keep] < row) ++keep;
    recnos_.resize(keep);
    rows_.resize(keep);
  }

 private:
  TIdentAnswers& a_;
  dbf::Table* table_ = nullptr;
  std::vector<dbf::Record> slots_;  // [0, recnos_.size()) wait to be written
  std::vector<uint32_t> recnos_;
  std::vector<int> rows_;
  int reads_ = 0;
  bool direct_ = false;
};

void TIdentAnswers::holdGroup(const std::vector<Row>& rows, size_t from) {
  const size_t to = std::min(rows.size(), from + size_t(Writes::kGroup));
  uint32_t cardFirst = 0, cardLast = 0, parentFirst = 0, parentLast = 0;
  auto take = [](uint32_t recno, uint32_t& first, uint32_t& last) {
    first = first == 0 ? recno : std::min(first, recno);
    last = std::max(last, recno);
  };
  for (size_t i = from; i < to; ++i) {
    const Row& r = rows[i];
    const auto [cf, ct] = rowCards_[i];
    for (auto it = cf; it != ct; ++it) take(it->second, cardFirst, cardLast);
    if (parents_ && r.predstav != 0 && (!r.seria.isEmpty() || !r.number.isEmpty())) {
      const auto [pf, pt] = numbered(parentRows_, r.id);
      for (auto it = pf; it != pt; ++it) take(it->second, parentFirst, parentLast);
    }
  }
  cardWrites_->hold(cardFirst, cardLast);
  parentWrites_->hold(parentFirst, parentLast);
}

void TIdentAnswers::writePending() {
  // The cards first, then their representatives; when a card's update
  // fails, the representatives of the rows from its row on are not written.
  int failedRow = 0;
  try {
    if (cardWrites_) cardWrites_->write(&failedRow);
  } catch (...) {
    if (parentWrites_) {
      if (failedRow > 0) parentWrites_->dropFrom(failedRow);
      int ignored = 0;
      try {
        parentWrites_->write(&ignored);
      } catch (...) {
        // The card's error is the one to show.
      }
    }
    throw;
  }
  if (parentWrites_) parentWrites_->write(&failedRow);
}

std::function<void()> TIdentAnswers::loadCards() {
  cards_.clear();
  // Opened here (the files' shared objects belong to this thread); a
  // failure is told when the cards are asked for, after the answer file's
  // own faults.
  auto t = dbf::openShared(dbf::resolvePath(QStringLiteral("stacion.dbf"), data_.DataFolder()), {});
  if (!t.ok()) {
    const QString why = t.status().message();
    return [why] { ds::DatabaseError(why); };
  }
  stacion_ = t.value();
  // The card numbers, read while the answer file is.
  auto numbers = std::async(std::launch::async, [this] {
    ds::check(stacion_->refresh());
    cardAt_ = {};
    const char* names[] = {"ID", "POL_OBL", "POLIS", "SERIA", "NUMBER", "MCOD", "HASH", "VPOLIS"};
    for (size_t i = 0; i < std::size(names); ++i) cardAt_[i] = fieldOf(*stacion_, names[i]);
    cards_.reserve(stacion_->recordCount());
    ForEachRecordHead(*stacion_, HeadWidth(*stacion_, {cardAt_[0]}), [&](uint32_t n, const dbf::Record& rec) {
      if (const std::optional<double> v = rec.number(cardAt_[0])) cards_.emplace_back(qint64(*v), n);
    });
    // Cards are added with growing numbers: mostly in order already.
    if (!std::is_sorted(cards_.begin(), cards_.end())) std::sort(cards_.begin(), cards_.end());
  });
  return [f = std::make_shared<std::future<void>>(std::move(numbers))] { f->get(); };
}

std::pair<const TIdentAnswers::Numbered*, const TIdentAnswers::Numbered*> TIdentAnswers::numbered(
    const std::vector<Numbered>& rows, qint64 id) {
  const auto from = std::lower_bound(rows.begin(), rows.end(), Numbered(id, 0));
  auto to = from;
  while (to != rows.end() && to->first == id) ++to;
  return {rows.data() + (from - rows.begin()), rows.data() + (to - rows.begin())};
}

void TIdentAnswers::findCards(const std::vector<Row>& rows) {
  rowCards_.assign(rows.size(), {});
  // The numbers looked up a part in each of a few threads (each a search of
  // the whole list).
  const size_t parts = std::clamp<size_t>(rows.size() / 4096, 1, 4);
  std::vector<std::future<void>> found;
  for (size_t p = 0; p < parts; ++p)
    found.push_back(std::async(parts == 1 ? std::launch::deferred : std::launch::async, [&, p] {
      for (size_t i = rows.size() * p / parts, to = rows.size() * (p + 1) / parts; i < to; ++i)
        rowCards_[i] = numbered(cards_, rows[i].id);
    }));
  for (auto& f : found) f.get();
}

void TIdentAnswers::endUpdates() {
  if (stacion_) stacion_->endUpdates();
  if (parents_) parents_->endUpdates();
}

void TIdentAnswers::loadParents() {
  if (parents_) return;
  auto t = dbf::openShared(dbf::resolvePath(QStringLiteral("parents.dbf"), data_.DataFolder()), {});
  if (!t.ok()) ds::DatabaseError(t.status().message());
  parents_ = t.value();
  if (parentWrites_) parentWrites_->attach(parents_.get());
  ds::check(parents_->refresh());
  parentsBefore_ = parents_->generation();
  parentCount_ = parents_->recordCount();
  // In the batch under way, as the cards are.
  ds::check(parents_->beginUpdates());
  parentAt_ = {fieldOf(*parents_, "ID"), fieldOf(*parents_, "SERIA"), fieldOf(*parents_, "NUMBER")};
  ForEachRecordHead(*parents_, HeadWidth(*parents_, {parentAt_[0]}), [&](uint32_t n, const dbf::Record& rec) {
    if (const std::optional<double> v = rec.number(parentAt_[0])) parentRows_.emplace_back(qint64(*v), n);
  });
  if (!std::is_sorted(parentRows_.begin(), parentRows_.end())) std::sort(parentRows_.begin(), parentRows_.end());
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

QString TIdentAnswers::territoryInsurer(const QString& terr) {
  // The first insurer of the territory itself; the "not insured" entry is
  // no insurer, and a row of another territory never stands in for one.
  // Found once for each territory the answers name.
  const auto known = territoryInsurers_.find(terr);
  if (known != territoryInsurers_.end()) return known->second;
  QString code;
  for (const Insurer& i : insurers_)
    if (i.terr.compare(terr, Qt::CaseInsensitive) == 0 &&
        !i.name.contains(S("Не застрахованное"), Qt::CaseInsensitive)) {
      code = i.code;
      break;
    }
  territoryInsurers_.emplace(terr, code);
  return code;
}


bool TIdentAnswers::reservedDigest(const Row& r) const {
  return r.hash == MD5String(QString::number(r.id) + r.mcod + reserved_);
}

template <class Set>
void TIdentAnswers::cardValues(const Row& r, bool found, const dbf::Record* card, const Set& set, int digest) {
  const bool reserved = !r.polis.isEmpty() && r.polis == reserved_;
  const QString idText = reserved ? QString::number(r.id) : QString();  // only the reserved code's digest needs it
  const bool withDigest = reserved && (digest >= 0 ? digest == 1 : reservedDigest(r));
  if (r.predstav == 0) {
    if (!r.polis.isEmpty()) {
      QString polis = r.polis, hash = r.hash;
      if (reserved) {
        loadInsurers();
        polis = territoryInsurer(r.polObl);
        if (withDigest) hash = MD5String(idText + r.mcod + polis);
      }
      set(POL_OBL, r.polObl);
      set(POLIS, polis);
      set(SERIA, r.seria);
      set(NUMBER, r.number);
      set(MCOD, r.mcod);
      set(HASH, hash);
      set(VPOLIS, r.vpolis);
    } else {
      set(HASH, r.hash);
      set(MCOD, r.mcod);
    }
    return;
  }
  if (!found) {
    // The card went meanwhile; its representative still takes the answer.
  } else if (!r.polis.isEmpty()) {
    QString hash = r.hash;
    // The reserved code keeps the card's insurer, and the digest is made
    // with it.
    if (withDigest) hash = MD5String(idText + r.mcod + card->text(cardAt_[POLIS]).trimmed());
    set(POL_OBL, r.polObl);
    if (!reserved) set(POLIS, r.polis);
    set(VPOLIS, r.vpolis);
    set(MCOD, r.mcod);
    set(HASH, hash);
    // The card's own series and number give way to the representative's.
    set(SERIA, QString());
    set(NUMBER, QString());
  } else {
    set(HASH, r.hash);
  }
}

// The card fields of the answer rows without the reserved code (which
// need neither the card nor the territories' insurers), encoded as the
// update encodes them, a part of the rows in each of a few threads while
// the card numbers are read; an update copies them into its record. A row
// whose value does not fit has none: its update works it out and fails
// there, in its turn.
class TIdentAnswers::CardImages {
 public:
  CardImages(TIdentAnswers& a, const std::vector<Row>& rows) : a_(a), rows_(rows) {
    dbf::Table& t = *a.stacion_;
    const char* names[] = {"POL_OBL", "POLIS", "SERIA", "NUMBER", "MCOD", "HASH", "VPOLIS"};
    for (size_t f = 0; f < std::size(names); ++f) {
      at_[f] = dbf::findField(t.fields(), QString::fromLatin1(names[f]));
      // A missing field, or one the update writes beside the record (a
      // memo), is the update's own business.
      if (at_[f] < 0 || t.fields()[size_t(at_[f])].type == dbf::FieldType::Memo) return;
      offset_[f] = stride_;
      stride_ += size_t(t.fields()[size_t(at_[f])].length);
    }
    masks_.assign(rows.size(), 0);
    digests_.assign(rows.size(), -1);
    bytes_.resize(rows.size() * stride_);
    const size_t parts = std::clamp<size_t>(rows.size() / 2048, 1, 4);
    for (size_t p = 0; p < parts; ++p)
      parts_.push_back(std::async(std::launch::async, [this, blank = t.blankRecord(), from = rows.size() * p / parts,
                                                       to = rows.size() * (p + 1) / parts]() mutable {
        make(from, to, blank);
      }));
  }
  ~CardImages() { wait(); }
  void wait() {
    for (auto& p : parts_) p.wait();
    parts_.clear();
  }
  // Whether row i's HASH is the reserved code's digest (-1: not known).
  int digest(size_t i) const { return i < digests_.size() ? digests_[i] : -1; }
  // Row i's card fields copied into rec; false when the row has none.
  bool copyInto(size_t i, dbf::Record& rec) const {
    if (i >= masks_.size() || masks_[i] == 0) return false;
    char* to = rec.bytes().data();
    const char* from = bytes_.data() + i * stride_;
    const dbf::FieldList& fields = a_.stacion_->fields();
    for (size_t f = 0; f < kCount; ++f)
      if (masks_[i] >> f & 1) {
        const dbf::FieldDef& def = fields[size_t(at_[f])];
        std::memcpy(to + def.offset, from + offset_[f], size_t(def.length));
      }
    return true;
  }

 private:
  static constexpr size_t kCount = 7;  // the fields from POL_OBL on, in cardAt_'s order
  void make(size_t from, size_t to, dbf::Record& scratch) {
    dbf::Table& t = *a_.stacion_;
    for (size_t i = from; i < to; ++i) {
      const Row& r = rows_[i];
      if (!r.polis.isEmpty() && r.polis == a_.reserved_) {
        digests_[i] = a_.reservedDigest(r) ? 1 : 0;
        continue;
      }
      uint8_t mask = 0;
      try {
        a_.cardValues(r, true, nullptr, [&](int field, const QVariant& v) {
          const size_t f = size_t(field - POL_OBL);
          const dbf::FieldDef& def = t.fields()[size_t(at_[f])];
          ds::encodeDbfValue(t, scratch, at_[f], ds::fieldTypeOf(def), v);
          std::memcpy(bytes_.data() + i * stride_ + offset_[f], scratch.bytes().constData() + def.offset,
                      size_t(def.length));
          mask |= uint8_t(1u << f);
        });
      } catch (...) {
        mask = 0;
      }
      masks_[i] = mask;
    }
  }
  TIdentAnswers& a_;
  const std::vector<Row>& rows_;
  std::array<int, kCount> at_{};
  std::array<size_t, kCount> offset_{};
  size_t stride_ = 0;
  std::vector<uint8_t> masks_;  // of the fields set, by row; 0: none
  std::vector<int8_t> digests_;  // of the rows with the reserved code
  std::vector<char> bytes_;
  std::vector<std::future<void>> parts_;
};

qint64 TIdentAnswers::applyRow(const Row& r, size_t index, uint32_t recno, int row) {
  dbf::Table& t = *stacion_;
  dbf::Record* const rec = cardWrites_->read(recno, cardAt_[0], r.id);
  const bool found = rec != nullptr;
  // Each value goes into its field as a dataset's post would put it: text
  // as it stands, a number, or blank.
  if (!found || !images_ || !images_->copyInto(index, *rec))
    cardValues(
        r, found, rec,
        [&](int field, const QVariant& v) {
          if (!found) return;
          const int i = cardAt_[size_t(field)];
          ds::encodeDbfValue(t, *rec, i, ds::fieldTypeOf(t.fields()[size_t(i)]), v);
        },
        images_ ? images_->digest(index) : -1);
  if (r.predstav == 0) {
    if (!found) return 0;
    cardWrites_->take(recno, row);
    return 1;
  }
  if (found) cardWrites_->take(recno, row);
  // An answer without a policy of the representative leaves the one
  // entered in the card alone.
  if (!r.seria.isEmpty() || !r.number.isEmpty()) {
    loadParents();
    dbf::Table& p = *parents_;
    const int pid = parentAt_[0], seria = parentAt_[1], number = parentAt_[2];
    const auto [from, to] = numbered(parentRows_, r.id);
    for (auto it = from; it != to; ++it) {
      dbf::Record* const prec = parentWrites_->read(it->second, pid, r.id);
      if (!prec) continue;
      ds::encodeDbfValue(p, *prec, seria, ds::fieldTypeOf(p.fields()[size_t(seria)]), r.seria);
      ds::encodeDbfValue(p, *prec, number, ds::fieldTypeOf(p.fields()[size_t(number)]), r.number);
      parentWrites_->take(it->second, row);
    }
  }
  return found ? 1 : 0;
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
  const std::function<void()> cardsLoaded = loadCards();
  const std::vector<Row> rows = readFile(path);
  if (rows.empty()) {
    out.verdict = Verdict::Empty;
    return out;
  }
  // The card fields of the rows worked out while the card numbers are read.
  CardImages images(*this, rows);
  struct Images {
    TIdentAnswers& a;
    ~Images() { a.images_ = nullptr; }
  } imagesUsed{*this};
  cardsLoaded();
  findCards(rows);
  images.wait();
  images_ = &images;
  out.rows = int(rows.size());
  // The card and representative tables on screen are read again once, at
  // the end, not after every answer (each update would make them re-read
  // their whole range), and only when the answers moved their rows.
  const quint64 cardsBefore = stacion_->generation();
  const uint32_t cardCount = stacion_->recordCount();
  struct Quiet {
    std::vector<ds::Dataset*> sets;
    ~Quiet() {
      for (ds::Dataset* d : sets) d->EnableControls();
    }
  } quiet{{&data_.Stacion, &data_.Parents}};
  for (ds::Dataset* d : quiet.sets) d->DisableControls();
  // The answers are written in batches: the tables read anew from the disk
  // before each (what other workstations wrote shows), each update straight
  // to the record under its lock, the tables flushed once after each (the
  // records themselves are with the system at once, as a statement's are).
  auto flush = [this] {
    ds::check(stacion_->flush());
    if (parents_) ds::check(parents_->flush());
  };
  struct FlushAtExit {
    std::function<void()> flush;
    bool armed = true;
    ~FlushAtExit() {
      if (!armed) return;
      try {
        flush();
      } catch (...) {
        // The error that stopped the answers is the one to show.
      }
    }
  } flushAtExit{flush};
  // Each batch's updates of the cards and of their representatives under
  // one lock span of each table (see dbf::Table::beginUpdates).
  // The updates read for a row are written before the batch ends, and
  // when a row stops the answers, those of the rows before it.
  cardWrites_ = std::make_unique<Writes>(*this);
  cardWrites_->attach(stacion_.get());
  parentWrites_ = std::make_unique<Writes>(*this);
  parentWrites_->attach(parents_.get());
  struct UpdatesAtExit {
    TIdentAnswers& a;
    ~UpdatesAtExit() {
      try {
        a.writePending();
      } catch (...) {
        // The error that stopped the answers is the one to show.
      }
      a.endUpdates();
    }
  } updatesAtExit{*this};
  int at = 0;
  for (const Row& r : rows) {
    ++at;
    if (at % kBatch == 1) {
      writePending();
      endUpdates();
      if (at > 1) flush();
      ds::check(stacion_->refresh());
      ds::check(stacion_->beginUpdates());
      if (parents_) {
        ds::check(parents_->refresh());
        ds::check(parents_->beginUpdates());
      }
    }
    if (at % Writes::kGroup == 1) {
      // The group of rows from here on: its cards (and representatives)
      // locked at once where the rules let them be.
      if (at % kBatch != 1) writePending();
      holdGroup(rows, size_t(at - 1));
    }
    if (Progress && (at % 256 == 1 || at == out.rows)) Progress(at - 1, out.rows);
    if (BeforeRow) BeforeRow(at);
    qint64 n = 0;
    const auto [from, to] = rowCards_[size_t(at - 1)];
    for (auto it = from; it != to; ++it) n += applyRow(r, size_t(at - 1), it->second, at);
    if (n > 0)
      out.updated += int(n);
    else
      out.missing << S("Файл %1, строка %2: карта № %3 не найдена, ответ не применен")
                         .arg(QFileInfo(path).fileName())
                         .arg(r.recno)
                         .arg(r.id);
  }
  writePending();
  endUpdates();
  flushAtExit.armed = false;
  flush();
  // The open card shows what the answers wrote: the other datasets on the
  // files re-read here, the card and representative tables when their
  // controls come back (each once, and only when open).
  ds::Table::RefreshChanged();
  // The answers change no field the tables' rows are placed by (unless a
  // dataset is ordered or filtered by one): when no row came meanwhile,
  // their rows stand and the current record is read again.
  bool sameRows = stacion_->refresh().ok() && stacion_->recordCount() == cardCount;
  if (parents_) sameRows = sameRows && parents_->refresh().ok() && parents_->recordCount() == parentCount_;
  const bool cardsKept =
      sameRows && data_.Stacion.KeepRowsAfterUpdates(
                      cardsBefore, {QStringLiteral("POL_OBL"), QStringLiteral("POLIS"), QStringLiteral("SERIA"),
                                    QStringLiteral("NUMBER"), QStringLiteral("MCOD"), QStringLiteral("HASH"),
                                    QStringLiteral("VPOLIS")});
  const bool parentsKept =
      sameRows && parents_ &&
      data_.Parents.KeepRowsAfterUpdates(parentsBefore_, {QStringLiteral("SERIA"), QStringLiteral("NUMBER")});
  for (ds::Dataset* d : quiet.sets) {
    d->EnableControls();
    const bool kept = d == &data_.Stacion ? cardsKept : parentsKept;
    // Held quiet by a caller: read now all the same.
    if (!kept && d->Active() && d->ControlsDisabled()) d->Refresh();
  }
  quiet.sets.clear();
  return out;
}
