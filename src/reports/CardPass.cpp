// The card datasets of forms No. 30 and No. 14-DS in one pass over
// "STACION.DBF".
//
// The cards are read block by block on two threads beside the counting
// (SelectedCards); there the period, the type of stay and the outcome are
// tested on the stored record, as the forms' SQL selects them, and of a
// card that counts only the bytes of the fields the rules name are handed
// on, packed, and decoded by the counting. The fields a rule may name are those of the card
// query Query_Stac: the card's own fields and the calculated ones the data
// module gives it (age, bed-days, the operations of the card, the fund's bed
// profile); the operations are counted per card in one pass over
// "OPERAT.DBF" when a rule names them.
//
// The rule engine's results are kept and its cost is not: a row's code list
// is parsed once and each card's key (diagnosis or bed profile) is matched
// against all rows once per distinct key; a condition or an increment is
// evaluated once per distinct set of the values it reads, its outcome kept
// in a table by their value numbers (formulas are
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
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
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

std::atomic<size_t> cardsAheadBytes{size_t(32) << 20};

// Which cards of "STACION.DBF" a form counts, tested on the stored record
// as the forms' SQL selects them: a blank number or date compares as
// nothing, so such a card is not selected.
struct Selection {
  CardSet which;
  int out, dz, res, tip, numKarta;
  qint64 first, last;  // the period's days
  bool within(const dbf::Record& r, int field) const {
    const QDate d = r.date(field);
    return d.isValid() && d.toJulianDay() >= first && d.toJulianDay() <= last;
  }
  bool operator()(const dbf::Record& r) const {
    const std::optional<double> t = r.number(tip);
    if (!t) return false;
    if (which == CardSet::Form30) {
      if (*t != 1) return false;
      const std::optional<double> v = r.number(res);
      if (!v) return false;
      return *v != 6 ? within(r, out) : within(r, dz);
    }
    const std::optional<double> k = r.number(numKarta);
    return *t != 1 && k && *k == 0 && within(r, out);
  }
};

// Bytes of a record: where they lie, how many.
using Span = dbf::Table::Span;

// The selected cards of a table a block of records at a time, in file
// order. The blocks are read whole by a few threads of their own (each with
// a table object of its own, so nothing of them is shared), ahead of the
// counting by up to cardsAheadBytes of what they hand on: each thread tests
// every live record of its block with the selection and packs the spans of
// those selected one after another, so the counting looks at those bytes
// alone, side by side. The reads are those of dbf::Table::readRecords:
// under the shared lock of the records' write bytes, so a card being saved
// is read whole, before or after.
class SelectedCards {
 public:
  static constexpr uint32_t kBlock = 1024;  // records

  SelectedCards(const QString& folder, const QString& name, const Selection& select, std::vector<Span> spans,
                int threads)
      : select_(select), spans_(std::move(spans)) {
    for (const Span& sp : spans_) packedLength_ += sp.length;
    threads = std::max(1, threads);
    for (int t = 0; t < threads; ++t) tables_.push_back(openReadOnly(folder, name));
    length_ = size_t(tables_[0]->header().recordLength);
    records_ = tables_[0]->recordCount();
    for (const auto& t : tables_)
      if (size_t(t->header().recordLength) != length_)
        throw FormError(
            QStringLiteral("Таблица %1 изменилась во время построения формы. Постройте форму снова.").arg(name));
    blocks_.resize(size_t((uint64_t(records_) + kBlock - 1) / kBlock));
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this, t] { read(t); });
  }
  ~SelectedCards() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  size_t recordLength() const { return length_; }
  size_t packedLength() const { return packedLength_; }

  // The selected cards of the next block, packed (cards * packedLength()
  // bytes), or false at the end; the block given before is done with. A
  // read that failed raises FormError.
  bool next(uint32_t* cards, const char** packed) {
    std::unique_lock<std::mutex> g(mutex_);
    if (taken_ > 0) {
      Block& done = blocks_[taken_ - 1];
      ahead_ -= done.packed.size();
      std::vector<char>().swap(done.packed);
      changed_.notify_all();
    }
    if (taken_ >= blocks_.size()) return false;
    Block& b = blocks_[taken_];
    changed_.wait(g, [&] { return b.filled; });
    g.unlock();
    check(b.status);
    ++taken_;
    *cards = b.cards;
    *packed = b.packed.data();
    return true;
  }

 private:
  struct Block {
    std::vector<char> packed;
    uint32_t cards = 0;
    bool filled = false;
    dbf::Status status;
  };

  void read(int thread) {
    dbf::Table& table = *tables_[size_t(thread)];
    dbf::Record rec(table.fieldList(), int(length_), table.codePage());
    std::vector<char> raw(size_t(kBlock) * length_);
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock<std::mutex> g(mutex_);
        // The block the counting waits for is always read.
        changed_.wait(g, [&] { return stop_ || ahead_ < aheadBytes_ || reading_ == taken_; });
        if (stop_ || reading_ >= blocks_.size()) return;
        index = reading_++;
      }
      Block& b = blocks_[index];
      const uint32_t first = uint32_t(index) * kBlock + 1;
      const uint32_t n = std::min<uint32_t>(kBlock, records_ - first + 1);
      dbf::Status status = table.readRecords(first, n, raw.data());
      std::vector<char> packed;
      uint32_t cards = 0;
      if (status.ok()) {
        packed.resize(size_t(n) * packedLength_);
        const char* bytes = raw.data();
        char* to = packed.data();
        for (uint32_t k = 0; k < n; ++k, bytes += length_) {
          if (bytes[0] == '*') continue;
          rec.bytes().setRawData(bytes, int(length_));
          if (!select_(rec)) continue;
          for (const Span& sp : spans_) {
            std::memcpy(to, bytes + sp.offset, sp.length);
            to += sp.length;
          }
          ++cards;
        }
        packed.resize(size_t(cards) * packedLength_);
      }
      {
        std::lock_guard<std::mutex> g(mutex_);
        b.packed = std::move(packed);
        b.cards = cards;
        b.status = status;
        b.filled = true;
        ahead_ += b.packed.size();
        if (!status.ok()) reading_ = blocks_.size();  // the counting stops at it
      }
      changed_.notify_all();
    }
  }

  const Selection select_;
  const std::vector<Span> spans_;
  size_t packedLength_ = 0;
  std::vector<std::unique_ptr<dbf::Table>> tables_;
  size_t length_ = 0;
  uint32_t records_ = 0;
  std::vector<Block> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t reading_ = 0, taken_ = 0;  // the next block to read, to hand out
  size_t ahead_ = 0;                // bytes of the blocks read and not yet done with
  const size_t aheadBytes_ = cardsAheadBytes.load();
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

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

// Numbers given to keys of up to eight bytes: an open table whose places
// are found by a multiplication (the values of a field are few, the cards
// many).
class ShortIds {
 public:
  // The number kept for key, or a new place holding -1 for the caller to
  // fill; the reference holds until the next call.
  int& at(uint64_t key) {
    if (2 * (used_ + 1) > places_.size()) grow();
    size_t i = place(key);
    while (places_[i].id != kEmpty) {
      if (places_[i].key == key) return places_[i].id;
      i = (i + 1) & (places_.size() - 1);
    }
    ++used_;
    places_[i] = {key, -1};
    return places_[i].id;
  }

 private:
  static constexpr int kEmpty = INT32_MIN;
  struct Place {
    uint64_t key;
    int id;
  };
  size_t place(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ULL) >> shift_); }
  void grow() {
    std::vector<Place> old = std::move(places_);
    places_.assign(old.empty() ? 64 : old.size() * 2, Place{0, kEmpty});
    shift_ = 64 - unsigned(__builtin_ctzll(places_.size()));
    for (const Place& p : old)
      if (p.id != kEmpty) {
        size_t i = place(p.key);
        while (places_[i].id != kEmpty) i = (i + 1) & (places_.size() - 1);
        places_[i] = p;
      }
  }
  std::vector<Place> places_;
  size_t used_ = 0;
  unsigned shift_ = 64;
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
  ShortIds shortIds;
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
  std::unordered_map<std::string, Result> results;
  // What the counting reads of a result (whether a condition holds, an
  // increment's number), kept by the value numbers of one or two
  // placeholders side by side: one placeholder at its number + 1, two at
  // (first + 1) * stride + (second + 1), in a table of up to 2^20 places.
  // kUnknown: not met yet, or a number kept in the results alone.
  static constexpr int32_t kUnknown = INT32_MIN;
  std::vector<int32_t> outcomes;
  size_t stride = 0;
  int32_t* outcomeAt(size_t first, size_t second) {
    const size_t at = first * stride + second;
    return second < stride && at < outcomes.size() ? &outcomes[at] : nullptr;
  }
  void keepOutcome(size_t first, size_t second, int32_t v) {
    constexpr size_t kMost = size_t(1) << 20;
    if (second >= stride) {
      size_t wider = std::max<size_t>(16, stride);
      while (wider <= second) wider *= 2;
      const size_t rows = stride ? outcomes.size() / stride : 0;
      if (rows * wider > kMost) return;
      std::vector<int32_t> moved(rows * wider, kUnknown);
      for (size_t f = 0; f < rows; ++f)
        std::copy_n(outcomes.begin() + ptrdiff_t(f * stride), stride, moved.begin() + ptrdiff_t(f * wider));
      outcomes = std::move(moved);
      stride = wider;
    }
    const size_t at = first * stride + second;
    if (at >= kMost) return;
    if (outcomes.size() <= at) outcomes.resize(((at / stride) + 1) * stride, kUnknown);
    outcomes[at] = v;
  }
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
    layout_ = table_->fieldList();
    rec_ = dbf::Record(layout_, length_, table_->codePage());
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

  // Starts reading the cards of the set and period (SelectedCards), then
  // counts them into the sheet.
  void start(CardSet set, const QDate& s, const QDate& e);
  void run(ui::LongJob* job);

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
  qint64 evaluate(int rule, const QString& where);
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
  int length_ = 0;  // of the card's bytes as the counting sees them
  // The card's fields where the counting finds them: the record's layout,
  // or the packed one of SelectedCards.
  std::shared_ptr<const dbf::FieldList> layout_;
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
  std::vector<char> lastCard_;  // the record of the last card counted
  std::unique_ptr<SelectedCards> cards_;
  bool readsCells_ = false;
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
        const char *dr = b + (*layout_)[size_t(f_.dr)].offset, *out = b + (*layout_)[size_t(f_.out)].offset;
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
      const dbf::FieldDef& d = (*layout_)[size_t(f)];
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
      id = &s.shortIds.at((uint64_t(*n) << 1) | 1);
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
      id = &s.shortIds.at(uint64_t(jd));
  } else if (length <= 8) {
    uint64_t k = 0;
    std::memcpy(&k, bytes, size_t(length));
    id = &s.shortIds.at(k);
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

// What a rule gives the current card (a condition: 1 when it holds, else
// 0; an increment: its number): kept by the value numbers of one or two
// placeholders (no hashing), or found the whole way (evaluateFully).
inline qint64 CardPass::evaluate(int index, const QString& where) {
  Rule& r = rules_[size_t(index)];
  size_t first = 0, second = 0;
  bool compact = true;
  switch (r.fields.size()) {
    case 0:
      break;
    case 1:
      second = r.fields[0] < 0 ? 0 : size_t(slotId(r.fields[0]) + 1);
      break;
    case 2:
      first = r.fields[0] < 0 ? 0 : size_t(slotId(r.fields[0]) + 1);
      second = r.fields[1] < 0 ? 0 : size_t(slotId(r.fields[1]) + 1);
      break;
    default:
      compact = false;
  }
  if (compact)
    if (const int32_t* at = r.outcomeAt(first, second); at && *at != Rule::kUnknown) return *at;
  const Rule::Result& found = evaluateFully(index, where);
  const qint64 v = r.increment ? found.inc : qint64(found.holds);
  if (compact && v > INT32_MIN && v <= INT32_MAX) r.keepOutcome(first, second, int32_t(v));
  return v;
}

// The result of a rule for the current card, kept by the value numbers of
// its placeholders, evaluated when they are met the first time. An
// increment that gives no number raises FormulaError.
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
  if (isShort) {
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
  if (!found->error.isEmpty()) throw sheet::FormulaError(found->error);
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
    if (!evaluate(p.condition, set.where[i])) continue;
    set.sums[i] += p.increment < 0 ? 1 : evaluate(p.increment, set.where[i]);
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
  // The last card counted again: its results are all kept.
  rec_.bytes().setRawData(lastCard_.data(), length_);
  ++card_;
  const sheet::Formula* condition = nullptr;
  const sheet::Formula* increment = nullptr;
  for (int row : last->rows)
    for (const FillRule& z : rows_[size_t(row)].rules) {
      const Rule::Result& c =
          evaluateFully(ruleOf(z.condition.isEmpty() ? QStringLiteral("1=1") : z.condition, false, z.where), z.where);
      condition = &c.bound;
      if (c.holds && !z.increment.isEmpty()) increment = &evaluateFully(ruleOf(z.increment, true, z.where), z.where).bound;
    }
  if (condition) sheet_.setFormula(1, 1, *condition);
  if (increment) sheet_.setFormula(1, 2, *increment);
}

void CardPass::start(CardSet which, const QDate& s, const QDate& e) {
  readsCells_ = false;
  for (const Rule& r : rules_)
    if (r.parsed && !r.parsed->references().empty()) readsCells_ = true;
  const bool readsCells = readsCells_;
  const auto& f = table_->fields();
  auto field = [&](const char* name) {
    const int i = dbf::findField(f, QString::fromLatin1(name));
    if (i < 0) throw FormError(QStringLiteral("В таблице STACION.DBF нет поля %1.").arg(QString::fromLatin1(name)));
    return i;
  };
  const Selection select{which,
                         field("OUT_STAC"),
                         field("DZ"),
                         field("RES_LECEN"),
                         field("TIP_STAC"),
                         which == CardSet::Form141 ? field("NUM_KARTA") : -1,
                         s.toJulianDay(),
                         e.toJulianDay()};
  // The bytes of a card the counting looks at: the key, the fields of the
  // rules and of the calculated fields (all of the record for a pass whose
  // rules read the sheet's cells, which may name any field), in spans of
  // the record a cache line or less apart, packed one after another; the
  // fields are found in the packed bytes at offsets of their own.
  std::vector<Span> spans;
  if (readsCells) {
    spans.push_back({0, uint32_t(length_)});
  } else {
    std::vector<int> named = {f_.dr, f_.out, f_.in, f_.outTime, f_.inTime, f_.tip, f_.id, f_.profile};
    for (const Slot& sl : slots_)
      if (sl.source == Source::Data) named.push_back(sl.field);
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (int i : named)
      if (i >= 0) ranges.push_back({uint32_t(f[size_t(i)].offset), uint32_t(f[size_t(i)].offset + f[size_t(i)].length)});
    spans = dbf::Table::spansCovering(std::move(ranges), 64);
  }
  auto packed = std::make_shared<dbf::FieldList>(f);
  uint32_t packedLength = 0;
  for (const Span& sp : spans) {
    for (dbf::FieldDef& d : *packed)
      if (uint32_t(d.offset) >= sp.offset && uint32_t(d.offset + d.length) <= sp.offset + sp.length)
        d.offset = int(packedLength + uint32_t(d.offset) - sp.offset);
    packedLength += sp.length;
  }
  layout_ = packed;
  const int threads = std::thread::hardware_concurrency() >= 4 ? 2 : 1;
  cards_ = std::make_unique<SelectedCards>(folder_, QStringLiteral("stacion.dbf"), select, spans, threads);
  if (cards_->recordLength() != size_t(length_))
    throw FormError(QStringLiteral("Таблица STACION.DBF изменилась во время построения формы. Постройте форму снова."));
  length_ = int(packedLength);
  rec_ = dbf::Record(layout_, length_, table_->codePage());
}

void CardPass::run(ui::LongJob* job) {
  const bool readsCells = readsCells_;
  SelectedCards& cards = *cards_;
  sheet::RuleCells cells(sheet_);
  int lastSet = -1;
  uint32_t n = 0;
  const char* block = nullptr;
  while (cards.next(&n, &block)) {
    if (job) job->checkCancelled();
    const char* bytes = block;
    const char* lastBytes = nullptr;
    const char* end = block + size_t(n) * size_t(length_);
    for (const char* at = block; at < end && at < block + 8 * length_; at += 64) __builtin_prefetch(at);
    for (uint32_t k = 0; k < n; ++k, bytes += length_) {
      // The bytes of a card a few on, from the reading thread's cache.
      for (const char* at = bytes + 8 * length_; at < bytes + 9 * length_ && at < end; at += 64) __builtin_prefetch(at);
      rec_.bytes().setRawData(bytes, length_);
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
      lastBytes = bytes;
    }
    if (lastBytes) lastCard_.assign(lastBytes, lastBytes + length_);
  }
  if (!readsCells) finish(lastSet < 0 ? nullptr : &rowSets_[size_t(lastSet)]);
}

}  // namespace

struct CardsAhead::Impl {
  std::vector<RuleRow> rows;
  std::unique_ptr<CardPass> pass;
  CardSet set;
  QDate start, end;
  bool byProfile;
};

CardsAhead::~CardsAhead() = default;

void SetCardsAheadBytes(size_t bytes) { cardsAheadBytes = bytes; }

std::unique_ptr<CardsAhead> StartFromCards(TData& data, sheet::Sheet& sheet, CardSet set, const QDate& start,
                                           const QDate& end, bool byProfile) {
  auto ahead = std::make_unique<CardsAhead>();
  ahead->impl = std::make_unique<CardsAhead::Impl>();
  CardsAhead::Impl& a = *ahead->impl;
  a.set = set;
  a.start = start;
  a.end = end;
  a.byProfile = byProfile;
  try {
    a.rows = readRules(data);
    if (a.rows.empty()) return nullptr;
    a.pass = std::make_unique<CardPass>(data, sheet, a.rows, byProfile, end);
    a.pass->start(set, start, end);
  } catch (...) {
    // Met again, and said, where the pass is counted.
    return nullptr;
  }
  return ahead;
}

void FillFromCards(TData& data, sheet::Sheet& sheet, CardSet set, const QDate& start, const QDate& end,
                   bool byProfile, ui::LongJob* job, std::unique_ptr<CardsAhead> ahead) {
  if (ahead && ahead->impl->set == set && ahead->impl->start == start && ahead->impl->end == end &&
      ahead->impl->byProfile == byProfile) {
    ahead->impl->pass->run(job);
    return;
  }
  const std::vector<RuleRow> rows = readRules(data);
  if (rows.empty()) return;
  CardPass pass(data, sheet, rows, byProfile, end);
  pass.start(set, start, end);
  pass.run(job);
}

}  // namespace reports
