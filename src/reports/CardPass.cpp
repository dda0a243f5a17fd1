// The card datasets of forms No. 30 and No. 14-DS in one pass over
// "STACION.DBF".
//
// The cards are read block by block (dbf::Table::scan); the period, the
// type of stay and the outcome are tested on the stored record, as the
// forms' SQL selects them, and of a card that counts only the fields the
// rules name are decoded. The fields a rule may name are those of the card
// query Query_Stac: the card's own fields and the calculated ones the data
// module gives it (age, bed-days, the operations of the card, the fund's bed
// profile); the operations are counted per card in one pass over
// "OPERAT.DBF" when a rule names them.
//
// The rule engine's results are kept and its cost is not: a row's code list
// is parsed once and each card's key (diagnosis or bed profile) is matched
// against all rows once per distinct key; a condition or an increment is
// evaluated once per distinct set of the values it reads (formulas are
// pure: they read the sheet only through cell references, and a pass whose
// rules hold one goes the old way, cell by cell). A card adds to sums kept
// per set of matching rows, which go into the sheet's cells at the end; the
// scratch cells are left with the last card's last formulas, as a pass
// record by record leaves them. Nothing of the cards is kept but those sums
// and the values seen, so memory does not grow with the number of cards.
#include <QFileInfo>
#include <algorithm>
#include <QHash>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "FormRules.h"
#include "StatForms.h"
#include "database/DataModul.h"
#include "database/uFunc.h"
#include "platform/dataset/table.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/sheet/rulecells.h"
#include "platform/sheet/sheet.h"
#include "platform/widgets/longjob.h"

namespace reports {

namespace {

void check(const dbf::Status& s) {
  if (!s.ok()) throw FormError(QStringLiteral("Таблица %1 не читается: %2").arg(s.file(), s.message()));
}

std::unique_ptr<dbf::Table> openReadOnly(const QString& folder, const QString& name) {
  dbf::OpenOptions o;
  o.readOnly = true;
  o.skipProductionIndex = true;
  auto t = dbf::Table::open(dbf::resolvePath(name, folder), o);
  check(t.status());
  return std::move(t.value());
}

// The operations of every card: ID -> how many rows of OPERAT.DBF. Card
// numbers are whole and dense, so most are counted in a table by number.
class OperationCounts {
 public:
  static constexpr double kDense = 1 << 26;
  void add(double id) {
    if (id >= 0 && id < kDense && id == std::floor(id)) {
      const size_t i = size_t(id);
      if (dense_.size() <= i) dense_.resize(std::max(i + 1, dense_.size() * 2), 0);
      ++dense_[i];
    } else {
      ++other_[id];
    }
  }
  qint64 of(double id) const {
    if (id >= 0 && id < kDense && id == std::floor(id)) {
      const size_t i = size_t(id);
      return i < dense_.size() ? dense_[i] : 0;
    }
    return other_.value(id, 0);
  }

 private:
  std::vector<uint32_t> dense_;
  QHash<double, qint64> other_;
};

OperationCounts operationCounts(const QString& folder) {
  OperationCounts counts;
  auto t = openReadOnly(folder, QStringLiteral("operat.dbf"));
  const int id = dbf::findField(t->fields(), QStringLiteral("ID"));
  if (id < 0) throw FormError(QStringLiteral("В таблице OPERAT.DBF нет поля ID."));
  dbf::Record rec(t->fieldList(), int(t->header().recordLength), t->codePage());
  const int length = int(t->header().recordLength);
  check(t->scan([&](uint32_t, uint32_t n, const char* bytes) {
    for (uint32_t k = 0; k < n; ++k, bytes += length) {
      if (bytes[0] == '*') continue;
      rec.bytes().setRawData(bytes, length);
      if (auto v = rec.number(id)) counts.add(*v);
    }
    return dbf::Status();
  }));
  return counts;
}

// What a placeholder can name, besides the card's own fields: the
// calculated and lookup fields of the card query (TData::AttachCardListColumns).
enum class Source { Data, Age, AgeDays, BedDays, Operated, Operations, Null, ProfileOms };

struct CalcName {
  const char* name;
  Source source;
  ds::FieldType type;
};
const CalcName kCalculated[] = {
    {"vozr", Source::Age, ds::FieldType::Integer},         {"k_day", Source::BedDays, ds::FieldType::Integer},
    {"vozr_day", Source::AgeDays, ds::FieldType::Integer}, {"oper", Source::Operated, ds::FieldType::Integer},
    {"kolvo_oper", Source::Operations, ds::FieldType::Integer},
    {"k_day_oms", Source::BedDays, ds::FieldType::Integer}, {"stoimost", Source::Null, ds::FieldType::Float},
    {"Full_stoim", Source::Null, ds::FieldType::Float},     {"naim_koika", Source::Null, ds::FieldType::String},
    {"Profile_OMS", Source::ProfileOms, ds::FieldType::String},
};

// One field the rules read, with the values it has had: each distinct value
// (by the bytes it comes from) gets a number, and its placeholder values in
// a condition and in an increment are worked out once.
struct Slot {
  Source source = Source::Data;
  int field = -1;  // Data: the field of STACION.DBF
  ds::FieldType type = ds::FieldType::String;
  int decimals = 0;
  // Values by their bytes: up to eight in a number, longer ones as text.
  std::unordered_map<uint64_t, int> shortIds;
  std::vector<int> direct;  // one byte, a small whole number, a near day: its id (-1: none yet)
  bool date = false;        // a date field of eight bytes
  qint64 dayBase = 0;       // direct[day - dayBase] for a date
  std::unordered_map<std::string, int> ids;
  std::vector<sheet::FieldValue> condition, increment;
  uint64_t card = 0;  // the card whose value id holds
  int id = 0;
};

// A condition or increment formula, with its results per set of values.
struct Rule {
  QString text;
  bool increment = false;
  std::optional<sheet::Formula> parsed;
  QStringList names;
  std::vector<int> fields;  // slots per placeholder; -1: no such field
  struct Result {
    sheet::Formula bound;
    bool holds = false;  // a condition that reads "TRUE"
    qint64 inc = 0;      // an increment's whole number
    QString error;       // an increment that is not a number
  };
  // Results by the value numbers of the placeholders: up to two in a
  // number, more as text.
  std::unordered_map<uint64_t, Result> shortResults;
  std::vector<Result*> byId;  // one placeholder: by its value number
  // Two: at first * stride + second, in a table of up to 2^20.
  std::vector<Result*> byIds;
  size_t stride = 0;
  Result* const* atIds(size_t first, size_t second) const {
    const size_t at = first * stride + second;
    return second < stride && at < byIds.size() ? &byIds[at] : nullptr;
  }
  bool keepIds(size_t first, size_t second, Result* r) {
    if (second >= stride) {
      size_t wider = std::max<size_t>(16, stride);
      while (wider <= second) wider *= 2;
      std::vector<Result*> moved;
      for (size_t f = 0; stride && f < byIds.size() / stride; ++f)
        for (size_t s = 0; s < stride; ++s) {
          const size_t to = f * wider + s;
          if (to >= (size_t(1) << 20)) return false;
          if (moved.size() <= to) moved.resize(to + 1, nullptr);
          moved[to] = byIds[f * stride + s];
        }
      byIds = std::move(moved);
      stride = wider;
    }
    const size_t at = first * stride + second;
    if (at >= (size_t(1) << 20)) return false;
    if (byIds.size() <= at) byIds.resize(((at / stride) + 1) * stride, nullptr);
    byIds[at] = r;
    return true;
  }
  std::unordered_map<std::string, Result> results;
  uint64_t card = 0;  // the card whose result is `current`
  const Result* current = nullptr;
};

// A condition and an increment as a rule row of Zapoln pairs them.
struct Pair {
  int condition;
  int increment;  // -1: empty, adds 1
};

// The rows a key matches, the pairs their rules use (in the order a pass
// record by record meets them) and what the cards of such keys added.
struct RowSet {
  std::vector<int> rows;
  std::vector<int> pairs;
  std::vector<QString> where;  // the rule that first uses each pair
  std::vector<qint64> sums, hits;
};

class CardPass {
 public:
  CardPass(TData& data, sheet::Sheet& sheet, const std::vector<RuleRow>& rows, bool byProfile, const QDate& end)
      : data_(data), sheet_(sheet), rows_(rows), dayBase_(end.toJulianDay() - 4000) {
    folder_ = data.Query_Stac.DatabaseName;
    if (folder_.isEmpty()) folder_ = QFileInfo(data.Stacion.FilePath()).absolutePath();
    table_ = openReadOnly(folder_, QStringLiteral("stacion.dbf"));
    length_ = int(table_->header().recordLength);
    rec_ = dbf::Record(table_->fieldList(), length_, table_->codePage());
    auto field = [&](const char* name) { return dbf::findField(table_->fields(), QString::fromLatin1(name)); };
    f_ = {field("DR"), field("OUT_STAC"), field("IN_STAC"), field("OUT_STAC_T"), field("IN_STAC_T"),
          field("TIP_STAC"), field("ID"), field("PROFILE"), false};
    auto date8 = [&](int f) {
      return f >= 0 && table_->fields()[size_t(f)].type == dbf::FieldType::Date && table_->fields()[size_t(f)].length == 8;
    };
    f_.datesOf8 = date8(f_.dr) && date8(f_.out);
    keySlot_ = slotOf(byProfile ? QStringLiteral("PROFILE") : QStringLiteral("STAC_DIAG"));
    if (keySlot_ < 0 || slots_[size_t(keySlot_)].source != Source::Data)
      throw FormError(QStringLiteral("В таблице STACION.DBF нет поля %1.")
                          .arg(byProfile ? QStringLiteral("PROFILE") : QStringLiteral("STAC_DIAG")));
    for (const RuleRow& r : rows_) codes_.emplace_back(r.codes);
    for (const RuleRow& r : rows_)
      for (const FillRule& z : r.rules) {
        const Pair p{ruleOf(z.condition.isEmpty() ? QStringLiteral("1=1") : z.condition, false, z.where),
                     z.increment.isEmpty() ? -1 : ruleOf(z.increment, true, z.where)};
        pairOf(p);
      }
  }

  void run(CardSet set, const QDate& s, const QDate& e, ui::LongJob* job);

 private:
  int slotOf(const QString& name);
  int ruleOf(const QString& text, bool increment, const QString& where);
  int pairOf(const Pair& p) {
    for (size_t i = 0; i < pairs_.size(); ++i)
      if (pairs_[i].condition == p.condition && pairs_[i].increment == p.increment) return int(i);
    pairs_.push_back(p);
    return int(pairs_.size() - 1);
  }
  int slotId(int slot);
  int slotIdOfCard(Slot& s);
  QVariant cardValue(int field);
  std::optional<qint64> number(Source source);
  QVariant profileOms();
  sheet::FieldLookup lookup(bool increment);
  const Rule::Result& evaluate(int rule, const QString& where);
  [[gnu::noinline]] const Rule::Result& evaluateFully(int rule, const QString& where);
  int rowSetOf(const QString& key);
  int keyRowSet();
  void count(RowSet& set);
  void finish(const RowSet* last);

  TData& data_;
  sheet::Sheet& sheet_;
  const std::vector<RuleRow>& rows_;
  qint64 dayBase_;  // dates from the day after it are looked up directly
  std::vector<CodeList> codes_;
  QString folder_;
  std::unique_ptr<dbf::Table> table_;
  int length_ = 0;
  dbf::Record rec_;
  uint64_t card_ = 0;
  std::vector<Slot> slots_;
  std::vector<Rule> rules_;
  std::vector<Pair> pairs_;
  int keySlot_ = -1;
  std::unordered_map<std::string, int> rowSetIds_;
  std::vector<int> keyRowSets_;  // by the key slot's value number
  std::vector<RowSet> rowSets_;
  OperationCounts operations_;
  bool operationsRead_ = false;
  std::string key_;
  QString outTime_, inTime_;
  // Fields of STACION.DBF the calculated fields read (-1: none such).
  struct {
    int dr, out, in, outTime, inTime, tip, id, profile;
    bool datesOf8;  // DR and OUT_STAC are dates of eight bytes
  } f_;
};

int CardPass::slotOf(const QString& name) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    const QString n = s.source == Source::Data ? table_->fields()[size_t(s.field)].name : QString();
    if (s.source == Source::Data ? n.compare(name, Qt::CaseInsensitive) == 0 : false) return int(i);
  }
  Slot s;
  bool found = false;
  // A calculated field hides a card field of its name, as in the query.
  for (const CalcName& c : kCalculated)
    if (name.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0) {
      s.source = c.source;
      s.type = c.type;
      s.field = -1 - int(&c - kCalculated);
      found = true;
    }
  if (!found) {
    s.field = dbf::findField(table_->fields(), name);
    if (s.field < 0) return -1;
    const dbf::FieldDef& f = table_->fields()[size_t(s.field)];
    s.type = ds::fieldTypeOf(f);
    s.decimals = f.decimals;
    // Dates of the ten years up to the end of the period by their day.
    s.date = f.type == dbf::FieldType::Date && f.length == 8 && s.type == ds::FieldType::Date;
    s.dayBase = dayBase_;
  } else {
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].source != Source::Data && slots_[i].field == s.field) return int(i);
  }
  slots_.push_back(std::move(s));
  return int(slots_.size() - 1);
}

int CardPass::ruleOf(const QString& text, bool increment, const QString& where) {
  for (size_t i = 0; i < rules_.size(); ++i)
    if (rules_[i].increment == increment && rules_[i].text == text) return int(i);
  Rule r;
  r.text = text;
  r.increment = increment;
  try {
    r.parsed = sheet::Formula::parse(text, sheet::cellPlace(1, increment ? 2 : 1, where));
    r.names = r.parsed->placeholders();
    for (const QString& n : r.names) r.fields.push_back(slotOf(n));
  } catch (const sheet::FormulaError&) {
    // Raised again where a pass record by record meets it first.
  }
  rules_.push_back(std::move(r));
  return int(rules_.size() - 1);
}

QVariant CardPass::cardValue(int field) {
  return field < 0 ? QVariant()
                   : ds::decodeDbfValue(*table_, rec_, field, ds::fieldTypeOf(table_->fields()[size_t(field)]));
}

// The value of a calculated or lookup field for the current card, as the
// card query's handler and lookup give it.
std::optional<qint64> CardPass::number(Source source) {
  switch (source) {
    case Source::Age:
      if (f_.dr >= 0 && f_.out >= 0 && f_.datesOf8) {
        // Both dates whole in their eight digits: the full years from them.
        const char* b = rec_.bytes().constData();
        const char *dr = b + table_->fields()[size_t(f_.dr)].offset, *out = b + table_->fields()[size_t(f_.out)].offset;
        if (dbf::detail::julianDayOf(dr) != 0 && dbf::detail::julianDayOf(out) != 0) {
          auto num = [](const char* p, int n) {
            int v = 0;
            for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
            return v;
          };
          int years = num(out, 4) - num(dr, 4);
          const int monthDayOut = num(out + 4, 4), monthDayBirth = num(dr + 4, 4);
          if (monthDayOut < monthDayBirth) --years;
          return qint64(std::max(0, years));
        }
      }
      [[fallthrough]];
    case Source::AgeDays: {
      const QDate dr = f_.dr < 0 ? QDate() : rec_.date(f_.dr), out = f_.out < 0 ? QDate() : rec_.date(f_.out);
      if (!dr.isValid() || !out.isValid()) return std::nullopt;
      return source == Source::Age ? qint64(YearsBetween(dr, out)) : qint64(dr.daysTo(out));
    }
    case Source::BedDays: {
      if (!data_.DayKalc) return std::nullopt;
      // The times as their text, decoded into the same strings each card.
      if (f_.outTime >= 0) rec_.textInto(f_.outTime, outTime_);
      if (f_.inTime >= 0) rec_.textInto(f_.inTime, inTime_);
      const std::optional<double> tip = f_.tip < 0 ? std::nullopt : rec_.number(f_.tip);
      return qint64(qRound64(data_.DayKalc(outTime_, inTime_, f_.out < 0 ? QDate() : rec_.date(f_.out),
                                           f_.in < 0 ? QDate() : rec_.date(f_.in), 1,
                                           tip ? int(std::llround(*tip)) : 0)));
    }
    case Source::Operated:
    case Source::Operations: {
      if (!operationsRead_) {
        operations_ = operationCounts(folder_);
        operationsRead_ = true;
      }
      const qint64 n = operations_.of(f_.id < 0 ? 0.0 : rec_.number(f_.id).value_or(0.0));
      return source == Source::Operated ? qint64(n < 1 ? 0 : 1) : qint64(n < 1 ? 0 : n);
    }
    case Source::Data:
    case Source::Null:
    case Source::ProfileOms:
      break;
  }
  return std::nullopt;
}

// The fund's bed profile of the card's bed profile, as the lookup field
// of the card query gives it.
QVariant CardPass::profileOms() {
  const QVariant key = cardValue(f_.profile);
  if (key.isNull() || !data_.Koika_old.Active()) return {};
  return data_.Koika_old.Lookup(QStringLiteral("TIP"), key, QStringLiteral("OMS"));
}

// The number of the current card's value of a slot: a card field by its
// stored bytes (a date by its day), a calculated field by its value (the
// fund's bed profile by the bytes of the card's profile).
inline int CardPass::slotId(int index) {
  Slot& s = slots_[size_t(index)];
  return s.card == card_ ? s.id : slotIdOfCard(s);
}

int CardPass::slotIdOfCard(Slot& s) {
  std::optional<qint64> n;
  const char* bytes = nullptr;
  int length = 0;
  const bool calculatedNumber = s.source != Source::Data && s.source != Source::ProfileOms && s.source != Source::Null;
  if (calculatedNumber) {
    n = number(s.source);
  } else if (s.source != Source::Null) {
    const int f = s.source == Source::Data ? s.field : f_.profile;
    if (f >= 0) {
      const dbf::FieldDef& d = table_->fields()[size_t(f)];
      bytes = rec_.bytes().constData() + d.offset;
      length = d.length;
    }
  }
  if (s.direct.empty()) s.direct.assign(4097, -1);
  int* id = nullptr;
  if (calculatedNumber) {
    // A null or small whole number directly, others by number.
    if (!n)
      id = &s.direct[0];
    else if (*n >= -1 && *n < 4095)
      id = &s.direct[size_t(*n + 2)];
    else
      id = &s.shortIds.try_emplace((uint64_t(*n) << 1) | 1, -1).first->second;
  } else if (length <= 1) {
    id = &s.direct[length == 1 ? size_t(uint8_t(*bytes)) + 1 : 0];
  } else if (s.date) {
    // A date by its day: blank and malformed bytes both read null.
    const qint64 jd = dbf::detail::julianDayOf(bytes);
    const qint64 at = jd - s.dayBase;
    if (jd == 0)
      id = &s.direct[0];
    else if (at > 0 && at < 4096)
      id = &s.direct[size_t(at)];
    else
      id = &s.shortIds.try_emplace(uint64_t(jd), -1).first->second;
  } else if (length <= 8) {
    uint64_t k = 0;
    std::memcpy(&k, bytes, size_t(length));
    id = &s.shortIds.try_emplace(k, -1).first->second;
  } else {
    key_.assign(bytes, size_t(length));
    id = &s.ids.try_emplace(key_, -1).first->second;
  }
  if (*id < 0) {
    *id = int(s.condition.size());
    QVariant v;
    if (s.source == Source::Data)
      v = ds::decodeDbfValue(*table_, rec_, s.field, s.type);
    else if (s.source == Source::ProfileOms)
      v = profileOms();
    else if (n)
      v = *n;
    const QString t = ds::valueAsString(v, s.type, s.decimals);
    s.condition.push_back(PlaceholderValue(v, t, false));
    s.increment.push_back(PlaceholderValue(v, t, true));
  }
  s.card = card_;
  s.id = *id;
  return s.id;
}

sheet::FieldLookup CardPass::lookup(bool increment) {
  return [this, increment](const QString& name) -> std::optional<sheet::FieldValue> {
    const int slot = slotOf(name);
    if (slot < 0) return std::nullopt;
    const int id = slotId(slot);
    const Slot& s = slots_[size_t(slot)];
    return increment ? s.increment[size_t(id)] : s.condition[size_t(id)];
  };
}

// The result of a rule for the current card: met before for the card, or
// for the same value numbers of one or two placeholders (no hashing), or
// the whole way (evaluateFully).
inline const Rule::Result& CardPass::evaluate(int index, const QString& where) {
  Rule& r = rules_[size_t(index)];
  if (r.card == card_) return *r.current;
  const Rule::Result* found = nullptr;
  if (r.fields.size() == 1 && r.fields[0] >= 0) {
    const size_t id = size_t(slotId(r.fields[0]) + 1);
    if (id < r.byId.size()) found = r.byId[id];
  } else if (r.fields.size() == 2 && r.fields[0] >= 0 && r.fields[1] >= 0) {
    const size_t first = size_t(slotId(r.fields[0]) + 1), second = size_t(slotId(r.fields[1]) + 1);
    if (Rule::Result* const* at = r.atIds(first, second)) found = *at;
  }
  if (!found || !found->error.isEmpty()) return evaluateFully(index, where);
  r.card = card_;
  r.current = found;
  return *found;
}

const Rule::Result& CardPass::evaluateFully(int index, const QString& where) {
  Rule& r = rules_[size_t(index)];
  if (!r.parsed) sheet::Formula::parse(r.text, sheet::cellPlace(1, r.increment ? 2 : 1, where));  // raises
  Rule::Result* found = nullptr;
  uint64_t shortKey = 0;
  std::string key;
  const bool isShort = r.fields.size() <= 2;
  for (size_t i = 0; i < r.fields.size(); ++i) {
    const int id = r.fields[i] < 0 ? -1 : slotId(r.fields[i]);
    if (isShort)
      shortKey |= uint64_t(uint32_t(id + 1)) << (32 * i);
    else
      key.append(reinterpret_cast<const char*>(&id), sizeof id);
  }
  const bool one = r.fields.size() == 1;
  const size_t firstId = size_t(shortKey & 0xFFFFFFFFu), secondId = size_t(shortKey >> 32);
  // Two value numbers in a table of up to 4096 by 4096.
  const bool two = r.fields.size() == 2 && firstId < 4096 && secondId < 4096;
  if (one && firstId < r.byId.size() && r.byId[firstId]) {
    found = r.byId[firstId];
  } else if (Rule::Result* const* at = two ? r.atIds(firstId, secondId) : nullptr; at && *at) {
    found = *at;
  } else if (isShort) {
    auto it = r.shortResults.find(shortKey);
    if (it != r.shortResults.end()) found = &it->second;
  } else {
    auto it = r.results.find(key);
    if (it != r.results.end()) found = &it->second;
  }
  if (!found) {
    const QString place = sheet::cellPlace(1, r.increment ? 2 : 1, where);
    Rule::Result res;
    res.bound = r.parsed->bind(lookup(r.increment), place);
    const sheet::Value v = res.bound.evaluate(sheet_);
    if (!r.increment) {
      res.holds = v.text() == QLatin1String("TRUE");
    } else {
      std::optional<double> n;
      if (v.isNumber())
        n = v.asNumber();
      else if (v.isText())
        n = sheet::parseNumber(v.asText());
      if (!n || std::fabs(*n) > 9e15)
        res.error = QStringLiteral("Приращение «%1» (%2) дало «%3» вместо числа. Исправьте формулу.")
                        .arg(r.text, place, v.text());
      else
        res.inc = qint64(std::trunc(*n));
    }
    found = isShort ? &r.shortResults.emplace(shortKey, std::move(res)).first->second
                    : &r.results.emplace(std::move(key), std::move(res)).first->second;
  }
  if (one) {
    if (r.byId.size() <= firstId) r.byId.resize(firstId + 1, nullptr);
    r.byId[firstId] = found;
  } else if (two) {
    r.keepIds(firstId, secondId, found);
  }
  if (!found->error.isEmpty()) throw sheet::FormulaError(found->error);
  r.card = card_;
  r.current = found;
  return *found;
}

// The rows the current card's key matches: once per distinct key.
int CardPass::keyRowSet() {
  const int id = slotId(keySlot_);
  if (size_t(id) < keyRowSets_.size() && keyRowSets_[size_t(id)] >= 0) return keyRowSets_[size_t(id)];
  const Slot& k = slots_[size_t(keySlot_)];
  // The key: the trimmed text of STAC_DIAG or PROFILE.
  const int set = rowSetOf(ds::valueAsString(ds::decodeDbfValue(*table_, rec_, k.field, k.type), k.type, 0).trimmed());
  if (keyRowSets_.size() <= size_t(id)) keyRowSets_.resize(size_t(id) + 1, -1);
  keyRowSets_[size_t(id)] = set;
  return set;
}

int CardPass::rowSetOf(const QString& key) {
  const std::string k = key.toStdString();
  auto it = rowSetIds_.find(k);
  if (it != rowSetIds_.end()) return it->second;
  RowSet set;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!codes_[i].matches(key)) continue;
    set.rows.push_back(int(i));
    for (const FillRule& z : rows_[i].rules) {
      const Pair p{ruleOf(z.condition.isEmpty() ? QStringLiteral("1=1") : z.condition, false, z.where),
                   z.increment.isEmpty() ? -1 : ruleOf(z.increment, true, z.where)};
      const int pair = pairOf(p);
      if (std::find(set.pairs.begin(), set.pairs.end(), pair) == set.pairs.end()) {
        set.pairs.push_back(pair);
        set.where.push_back(z.where);
      }
    }
  }
  set.sums.assign(set.pairs.size(), 0);
  set.hits.assign(set.pairs.size(), 0);
  rowSets_.push_back(std::move(set));
  rowSetIds_.emplace(k, int(rowSets_.size() - 1));
  return int(rowSets_.size() - 1);
}

void CardPass::count(RowSet& set) {
  for (size_t i = 0; i < set.pairs.size(); ++i) {
    const Pair& p = pairs_[size_t(set.pairs[i])];
    if (!evaluate(p.condition, set.where[i]).holds) continue;
    set.sums[i] += p.increment < 0 ? 1 : evaluate(p.increment, set.where[i]).inc;
    ++set.hits[i];
  }
}

// The sums into the sheet's cells, and the scratch cells as the last card
// left them: its last rule's condition, and the increment of its last rule
// whose condition held.
void CardPass::finish(const RowSet* last) {
  for (const RowSet& set : rowSets_)
    for (int row : set.rows)
      for (const FillRule& z : rows_[size_t(row)].rules) {
        const Pair p{ruleOf(z.condition.isEmpty() ? QStringLiteral("1=1") : z.condition, false, z.where),
                     z.increment.isEmpty() ? -1 : ruleOf(z.increment, true, z.where)};
        const int pair = pairOf(p);
        const size_t i = size_t(std::find(set.pairs.begin(), set.pairs.end(), pair) - set.pairs.begin());
        if (set.hits[i] > 0) AddToCount(sheet_, rows_[size_t(row)].row, z.col, set.sums[i], z.where);
      }
  if (!last) return;
  const sheet::Formula* condition = nullptr;
  const sheet::Formula* increment = nullptr;
  for (int row : last->rows)
    for (const FillRule& z : rows_[size_t(row)].rules) {
      const Rule& c = rules_[size_t(ruleOf(z.condition.isEmpty() ? QStringLiteral("1=1") : z.condition, false, z.where))];
      condition = &c.current->bound;
      if (c.current->holds && !z.increment.isEmpty())
        increment = &rules_[size_t(ruleOf(z.increment, true, z.where))].current->bound;
    }
  if (condition) sheet_.setFormula(1, 1, *condition);
  if (increment) sheet_.setFormula(1, 2, *increment);
}

void CardPass::run(CardSet which, const QDate& s, const QDate& e, ui::LongJob* job) {
  bool readsCells = false;
  for (const Rule& r : rules_)
    if (r.parsed && !r.parsed->references().empty()) readsCells = true;
  const auto& f = table_->fields();
  auto field = [&](const char* name) {
    const int i = dbf::findField(f, QString::fromLatin1(name));
    if (i < 0) throw FormError(QStringLiteral("В таблице STACION.DBF нет поля %1.").arg(QString::fromLatin1(name)));
    return i;
  };
  const int out = field("OUT_STAC"), dz = field("DZ"), res = field("RES_LECEN"), tip = field("TIP_STAC");
  const int numKarta = which == CardSet::Form141 ? field("NUM_KARTA") : -1;
  const qint64 first = s.toJulianDay(), last = e.toJulianDay();
  auto within = [&](int field) {
    const QDate d = rec_.date(field);
    return d.isValid() && d.toJulianDay() >= first && d.toJulianDay() <= last;
  };
  // The selection of the forms' SQL; a blank number or date compares as
  // nothing, so such a card is not selected.
  auto selected = [&]() {
    const std::optional<double> t = rec_.number(tip);
    if (!t) return false;
    if (which == CardSet::Form30) {
      if (*t != 1) return false;
      const std::optional<double> r = rec_.number(res);
      if (!r) return false;
      return *r != 6 ? within(out) : within(dz);
    }
    const std::optional<double> k = rec_.number(numKarta);
    return *t != 1 && k && *k == 0 && within(out);
  };
  sheet::RuleCells cells(sheet_);
  int lastSet = -1;
  // The cards a block at a time, into one buffer.
  // The cards a block at a time into one buffer, read under the shared
  // lock of their records' write bytes (a card being saved is read whole,
  // before or after). Reading only the fields the pass uses (readSpans)
  // was no faster, and it left the file's pages counted in the process.
  constexpr uint32_t kBlock = 1024;
  std::vector<char> buffer(size_t(kBlock) * size_t(length_));
  const uint32_t records = table_->recordCount();
  for (uint32_t firstRecord = 1; firstRecord <= records; firstRecord += kBlock) {
    const uint32_t n = std::min(kBlock, records - firstRecord + 1);
    check(table_->readRecords(firstRecord, n, buffer.data()));
    if (job) job->checkCancelled();
    const char* bytes = buffer.data();
    for (uint32_t k = 0; k < n; ++k, bytes += length_) {
      if (bytes[0] == '*') continue;
      rec_.bytes().setRawData(bytes, length_);
      if (!selected()) continue;
      ++card_;
      const int setIndex = keyRowSet();
      RowSet& set = rowSets_[size_t(setIndex)];
      if (set.rows.empty()) continue;
      if (readsCells) {
        const sheet::FieldLookup conditionFields = lookup(false), incrementFields = lookup(true);
        for (int row : set.rows)
          for (const FillRule& z : rows_[size_t(row)].rules) {
            if (!cells.condition(z.condition, z.where, conditionFields)) continue;
            AddToCount(sheet_, rows_[size_t(row)].row, z.col, cells.increment(z.increment, z.where, incrementFields),
                       z.where);
          }
        continue;
      }
      count(set);
      lastSet = setIndex;
    }
  }
  if (!readsCells) finish(lastSet < 0 ? nullptr : &rowSets_[size_t(lastSet)]);
}

}  // namespace

void FillFromCards(TData& data, sheet::Sheet& sheet, CardSet set, const QDate& start, const QDate& end,
                   bool byProfile, ui::LongJob* job) {
  const std::vector<RuleRow> rows = readRules(data);
  if (rows.empty()) return;
  CardPass pass(data, sheet, rows, byProfile, end);
  pass.run(set, start, end, job);
}

}  // namespace reports
