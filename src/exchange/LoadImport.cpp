#include "exchange/LoadImport.h"

#include <QDir>
#include <QFileInfo>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <thread>
#include <unordered_map>

#include "database/CardCounter.h"
#include "database/DataModul.h"
#include "database/LoadJournal.h"
#include "exchange/ExportRegister.h"
#include "exchange/RecordHeads.h"
#include "platform/dataset/batch.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/memtable.h"
#include "platform/dataset/table.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/widgets/longjob.h"

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }
QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// Said after every fault found before anything was written.
QString nothingWritten() { return S("\nНичего не загружено."); }

[[noreturn]] void damaged(const QString& file, uint32_t recno, const QString& field, const QString& why) {
  ds::DatabaseError(S("Файл %1, запись %2, поле %3: %4.\nИсправьте файл или выгрузите данные заново.")
                        .arg(native(file))
                        .arg(recno)
                        .arg(field, why) +
                    nothingWritten());
}

// A value of the folder's record as it is stored (null when blank); a
// number or date field holding something else is damage.
QVariant folderValue(dbf::Table& t, const dbf::Record& rec, int i, uint32_t recno) {
  const dbf::FieldDef& f = t.fields()[size_t(i)];
  switch (f.type) {
    case dbf::FieldType::Character:
      return rec.text(i);
    case dbf::FieldType::Numeric:
    case dbf::FieldType::Float: {
      // Judged by the stored bytes: the reader takes "12ab" for 12 and
      // something unreadable for blank.
      const QString stored = QString::fromLatin1(rec.rawField(i)).trimmed();
      if (stored.isEmpty()) return {};
      bool whole = false;
      const double v = stored.toDouble(&whole);
      if (!whole || !std::isfinite(v)) damaged(t.path(), recno, f.name, S("\"%1\" не является числом").arg(stored));
      return v;
    }
    case dbf::FieldType::Date: {
      const QString stored = QString::fromLatin1(rec.rawField(i)).trimmed();
      if (stored.isEmpty()) return {};
      const QDate d = rec.date(i);
      if (!d.isValid()) damaged(t.path(), recno, f.name, S("\"%1\" не является датой").arg(stored));
      return d;
    }
    case dbf::FieldType::Logical: {
      const std::optional<bool> b = rec.logical(i);
      return b ? QVariant(*b) : QVariant();
    }
    case dbf::FieldType::Memo: {
      auto m = t.memo(rec, i);
      if (!m.ok()) damaged(t.path(), recno, f.name, m.status().message());
      return m.value();
    }
  }
  return {};
}

// The value as the live field will hold it, or damage when it cannot.
QVariant fitted(const QVariant& v, const dbf::FieldDef& live, const QString& file, uint32_t recno) {
  if (v.isNull()) return v;
  auto tooWide = [&](const QString& shown) {
    damaged(file, recno, live.name,
            S("значение \"%1\" не помещается в поле базы (ширина %2)").arg(shown).arg(live.length));
  };
  switch (live.type) {
    case dbf::FieldType::Character: {
      const QString text = v.typeId() == QMetaType::QDate ? v.toDate().toString(QStringLiteral("yyyyMMdd"))
                                                          : v.toString().trimmed();
      if (text.size() > live.length) tooWide(text);
      return text;
    }
    case dbf::FieldType::Numeric:
    case dbf::FieldType::Float: {
      bool ok = false;
      const double d = v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
      if (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty()) return {};
      if (!ok || !std::isfinite(d))
        damaged(file, recno, live.name, S("\"%1\" не является числом").arg(v.toString()));
      const QString shown = dbf::numberText(d, live.decimals);
      if (shown.size() > live.length) tooWide(shown);
      return d;
    }
    case dbf::FieldType::Date: {
      if (v.typeId() == QMetaType::QDate) return v;
      const QString t = v.toString().trimmed();
      if (t.isEmpty()) return {};
      QDate d = QDate::fromString(t, QStringLiteral("yyyyMMdd"));
      if (!d.isValid()) d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
      if (!d.isValid()) damaged(file, recno, live.name, S("\"%1\" не является датой").arg(t));
      return d;
    }
    case dbf::FieldType::Logical:
      return v.toBool();
    case dbf::FieldType::Memo:
      return v.toString();
  }
  return v;
}

// A control byte (NUL, tab, line break, escape ...) in a text field of a
// folder's record, said as the card's refusal; empty when every text field
// the import copies holds printable text. Any byte from 0x20 on is a
// printable character of the DOS code page (letters, pseudographics).
QString controlByteFault(const dbf::Table& t, const dbf::Record& rec, const std::vector<int>& copied, uint32_t recno) {
  for (int i : copied) {
    if (i < 0 || t.fields()[size_t(i)].type != dbf::FieldType::Character) continue;
    const QByteArray raw = rec.rawField(i);
    for (qsizetype k = 0; k < raw.size(); ++k) {
      const auto b = static_cast<unsigned char>(raw[k]);
      if (b >= 0x20 && b != 0x7f) continue;
      return S("файл %1, запись %2, поле %3: непечатаемый символ (код %4) в знаке %5; исправьте текст поля или "
               "выгрузите данные заново")
          .arg(QFileInfo(t.path()).fileName())
          .arg(recno)
          .arg(t.fields()[size_t(i)].name)
          .arg(QStringLiteral("0x%1").arg(uint(b), 2, 16, QLatin1Char('0')))
          .arg(k + 1);
    }
  }
  return {};
}

// The duplicate test's key: texts trimmed, dates as ISO text, blank as "".
QString dupKey(const QString& family, const QString& name, const QString& father, const QDate& dr,
               const QDate& in, const QDate& out) {
  auto d = [](const QDate& x) { return x.isValid() ? x.toString(Qt::ISODate) : QString(); };
  return family.trimmed() + QChar(0x1f) + name.trimmed() + QChar(0x1f) + father.trimmed() + QChar(0x1f) + d(dr) +
         QChar(0x1f) + d(in) + QChar(0x1f) + d(out);
}

const char* const kKeyFields[] = {"FAMILY", "NAME", "FATHER", "DR", "IN_STAC", "OUT_STAC"};

// The hash of a duplicate key (dupKey) from its parts, the same for a
// folder's card (its values) and a live card's stored record (its bytes
// decoded through the code page's table, trimmed as QString::trimmed does,
// without building a string).
struct KeyHash {
  size_t value = 1469598103934665603ULL;
  void add(char16_t c) { value = (value ^ c) * 1099511628211ULL; }
  void text(QStringView t) {
    for (QChar c : t) add(c.unicode());
    add(0x1f);
  }
  // spaces: the bytes that decode to a space character (QChar::isSpace).
  void stored(const dbf::Record& rec, int field, const char16_t* decoded, const bool* spaces) {
    if (field >= 0) {
      const dbf::FieldDef& f = rec.fields()[size_t(field)];
      if (!plain(rec.bytes().constData(), f, decoded, spaces)) {
        // Zero or control bytes: as the record's text reads them.
        text(QStringView(rec.text(field)).trimmed());
        return;
      }
    }
    add(0x1f);
  }
  // The text field f of the record at base hashed from its bytes, unless
  // it holds a zero or control byte (then nothing is added: false).
  bool plain(const char* base, const dbf::FieldDef& f, const char16_t* decoded, const bool* spaces) {
    const char* p = base + f.offset;
    int n = f.length, a = 0;
    if (hasControlByte(p, n)) return false;
    // The blank padding eight bytes at a time, then any other space.
    if (spaces[0x20]) n = dbf::detail::trimmedLength(base, p, n);
    auto space = [&](int i) { return spaces[static_cast<unsigned char>(p[i])]; };
    while (a < n && space(a)) ++a;
    while (n > a && space(n - 1)) --n;
    for (int i = a; i < n; ++i) add(decoded[static_cast<unsigned char>(p[i])]);
    return true;
  }
  static bool hasControlByte(const char* p, int n) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // A byte below 0x20 (exactly: no other byte sets its flag).
      if ((w - kOnes * 0x20) & ~w & kHigh) return true;
    }
    for (; i < n; ++i)
      if (static_cast<unsigned char>(p[i]) < 0x20) return true;
    return false;
  }
  void day(qint64 julian) {
    value = (value ^ size_t(julian)) * 1099511628211ULL;
    add(0x1f);
  }
};

// Puts a value as the import holds it (fitted: text, number, date, logical
// or null) into field k of rec as a dataset's field of that type would take
// and post it: text cut to the field and empty as blank, whole numbers
// rounded.
void putValue(dbf::Table& t, dbf::Record& rec, int k, ds::FieldType type, const QVariant& v) {
  QVariant stored = v;
  if (!v.isNull()) {
    switch (type) {
      case ds::FieldType::String:
      case ds::FieldType::Memo: {
        QString text = v.toString();
        const int size = t.fields()[size_t(k)].length;
        if (type == ds::FieldType::String && size > 0 && text.size() > size) text.truncate(size);
        stored = text.isEmpty() ? QVariant() : QVariant(text);
        break;
      }
      case ds::FieldType::Smallint:
      case ds::FieldType::Integer:
      case ds::FieldType::Word:
      case ds::FieldType::LargeInt:
        if (v.typeId() == QMetaType::Double) stored = qint64(std::llround(v.toDouble()));
        break;
      default:
        break;
    }
  }
  ds::encodeDbfValue(t, rec, k, type, stored);
}

// How a field of a folder's record reaches the live record when its folder
// field has the live field's type and size in the same code page: as its
// stored bytes, when they are already what the value, judged and converted
// (folderValue, fitted, putValue), would be stored as. copy() says false
// when they may not be; the field then goes the general way.
struct FieldCopy {
  enum Kind : uint8_t { General, Text, Number, Date } kind = General;
  int fromOffset = 0, toOffset = 0, length = 0, decimals = 0;
  const bool* plain = nullptr;  // Text: the bytes that stand for themselves

  // The value of a field copied (copy() true) as folderValue and fitted
  // give it: the text decoded, the number of the digits (a whole number of
  // up to 15 digits over a power of ten is the double nearest the decimal,
  // as the text's own conversion gives it), the date.
  QVariant value(const dbf::Record& folder, int from) const {
    const char* s = folder.bytes().constData() + fromOffset;
    switch (kind) {
      case Text:
        return folder.text(from);
      case Date: {
        const qint64 jd = dbf::detail::julianDayOf(s);
        return jd ? QVariant(QDate::fromJulianDay(jd)) : QVariant();
      }
      case Number: {
        int i = 0;
        while (i < length && s[i] == ' ') ++i;
        if (i == length) return {};
        const bool negative = s[i] == '-';
        if (negative) ++i;
        qint64 digits = 0;
        for (; i < length && s[i] != ' '; ++i)
          if (s[i] != '.') digits = digits * 10 + (s[i] - '0');
        static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const double v = double(digits) / kTens[decimals];
        return negative ? -v : v;
      }
      case General:
        break;
    }
    return {};
  }

  bool copy(const char* src, char* dst) const {
    const char* s = src + fromOffset;
    char* d = dst + toOffset;
    switch (kind) {
      case General:
        return false;
      case Text: {
        // Trimmed at both ends, a text of printable characters that encode
        // back to their bytes is stored as it stands; blank stays blank.
        int n = length;
        while (n > 0 && s[n - 1] == ' ') --n;
        if (n > 0 && s[0] == ' ') return false;
        for (int i = 0; i < n; ++i)
          if (!plain[static_cast<unsigned char>(s[i])]) return false;
        std::memcpy(d, s, size_t(length));
        return true;
      }
      case Date: {
        // A date of the calendar, or blank.
        if (std::memcmp(s, "        ", 8) == 0 || dbf::detail::julianDayOf(s) != 0) {
          std::memcpy(d, s, 8);
          return true;
        }
        return false;
      }
      case Number: {
        // The text the field stores the number as (numberText with its
        // decimals): optional minus, digits without a leading zero, the
        // point and exactly its decimals; up to 15 digits, so that the
        // number read and written again gives these digits back.
        int a = 0, b = length;
        while (a < b && s[a] == ' ') ++a;
        while (b > a && s[b - 1] == ' ') --b;
        if (a == b) {
          std::memset(d, ' ', size_t(length));
          return true;
        }
        int i = a;
        const bool negative = s[i] == '-';
        if (negative) ++i;
        const int whole = i;
        bool nonZero = false;
        while (i < b && s[i] >= '0' && s[i] <= '9') nonZero |= s[i++] != '0';
        const int wholeDigits = i - whole;
        if (wholeDigits == 0 || (wholeDigits > 1 && s[whole] == '0')) return false;
        int places = 0;
        if (i < b && s[i] == '.') {
          const int point = ++i;
          while (i < b && s[i] >= '0' && s[i] <= '9') nonZero |= s[i++] != '0';
          places = i - point;
          if (places == 0) return false;
        }
        if (i != b || places != decimals || wholeDigits + places > 15 || (negative && !nonZero)) return false;
        const int n = b - a;
        std::memset(d, ' ', size_t(length - n));
        std::memcpy(d + length - n, s + a, size_t(n));
        return true;
      }
    }
    return false;
  }
};

// The bytes of code page cp that a text field may hold as they stand: the
// blank, and printable characters that are no space and encode back to the
// byte.
const bool* plainBytes(dbf::CodePage cp) {
  // Asked for by the readings of the folder's files, each in its thread.
  static std::mutex guard;
  static std::map<dbf::CodePage, std::array<bool, 256>> tables;
  const std::lock_guard<std::mutex> hold(guard);
  auto [it, added] = tables.try_emplace(cp);
  if (added) {
    const char16_t* decoded = dbf::decodeTable(cp);
    for (int b = 0; b < 256; ++b) {
      const QChar c(decoded[b]);
      bool plain = b == 0x20;
      if (b > 0x20 && b != 0x7f && !c.isSpace()) {
        const QByteArray back = dbf::encode(cp, QStringView(&c, 1));
        plain = back.size() == 1 && static_cast<unsigned char>(back[0]) == b;
      }
      it->second[size_t(b)] = plain;
    }
  }
  return it->second.data();
}

FieldCopy copyOf(const dbf::FieldDef& from, dbf::CodePage fromCp, const dbf::FieldDef& to, dbf::CodePage toCp) {
  FieldCopy c;
  if (from.type != to.type || from.length != to.length || from.decimals != to.decimals) return c;
  c.fromOffset = from.offset;
  c.toOffset = to.offset;
  c.length = to.length;
  c.decimals = to.decimals;
  switch (to.type) {
    case dbf::FieldType::Character:
      if (fromCp != toCp) return c;
      c.kind = FieldCopy::Text;
      c.plain = plainBytes(toCp);
      break;
    case dbf::FieldType::Numeric:
      c.kind = FieldCopy::Number;
      break;
    case dbf::FieldType::Date:
      if (to.length == 8) c.kind = FieldCopy::Date;
      break;
    default:
      break;
  }
  return c;
}

// Runs work(worker, chunk, from, to) over [0, n) cut into chunks of
// `chunk` items, which up to `workers` threads (this one is worker 0) take
// in order, each the next one as soon as it is free: a thread that the
// machine holds up leaves the rest to the others rather than a part of its
// own waited for. Once all have ended, the first failure in the order of
// the chunks is raised; no chunk after a failed one is begun once it failed.
void inChunks(size_t n, size_t chunk, size_t workers,
              const std::function<void(size_t worker, size_t chunk, size_t from, size_t to)>& work) {
  const size_t chunks = (n + chunk - 1) / chunk;
  workers = std::max<size_t>(1, std::min(workers, chunks));
  std::vector<std::exception_ptr> failures(chunks);
  std::atomic<size_t> next{0}, failed{chunks};
  auto run = [&](size_t w) {
    for (size_t c = next++; c < chunks && c < failed; c = next++) {
      try {
        work(w, c, c * chunk, std::min(n, (c + 1) * chunk));
      } catch (...) {
        failures[c] = std::current_exception();
        for (size_t f = failed; c < f && !failed.compare_exchange_weak(f, c);) {
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t w = 1; w < workers; ++w) threads.emplace_back(run, w);
  run(0);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& f : failures)
    if (f) std::rethrow_exception(f);
}

// Runs work in a thread of its own; what it raises is kept in failure.
std::thread beside(std::function<void()> work, std::exception_ptr& failure) {
  return std::thread([work = std::move(work), &failure] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
}

// The threads a job cut into parts takes: a few, as the machine has them.
size_t workParts() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4); }

}  // namespace

struct TLoadImport::Live {
  QString name;        // as the folder must hold it
  ds::Table* module = nullptr;
  QString livePath, folderPath;
  std::vector<dbf::FieldDef> fields;  // of the live file
  std::vector<int> from;              // the folder's field for each live field (-1: none)
  int idAt = -1, folderIdAt = -1;
  int detectAt = -1;  // the stages' identity of their card
  std::shared_ptr<dbf::Table> table;   // the live file's one object, as this import writes it
  std::vector<ds::FieldType> types;    // of the live fields, as its datasets take them
  // The live fields whose values the rules read (the card's number among
  // them), and each live field's place among them (-1: not kept).
  std::vector<int> kept, keptAt;
  int keptOf(const char* field) const {
    const int at = dbf::findField(fields, QString::fromLatin1(field));
    return at < 0 ? -1 : keptAt[size_t(at)];
  }
  std::vector<FieldCopy> copies;  // by live field
  QByteArray blank;               // a blank record of the live file
  // Found once for the rules met at every card: the card's birth date and
  // a stage's number among the kept values, the stage number's field.
  int birthKept = -1, stageNumberKept = -1, stageNumberAt = -1;
};
const QStringList& TLoadImport::FileNames() { return TLoadJournal::CardTables(); }

TLoadImport::TLoadImport(TData& data) : data_(data) {}
TLoadImport::~TLoadImport() = default;

bool TLoadImport::TablesCompatible(const ds::Dataset& live, const ds::Dataset& folder) {
  if (live.FieldCount() == folder.FieldCount()) return true;
  for (int i = 0; i < live.FieldCount(); ++i) {
    const ds::Field* f = live.Fields(i);
    if (f->Kind() == ds::FieldKind::Data && !folder.FindField(f->FieldName())) return false;
  }
  return true;
}

void TLoadImport::openLive() {
  ds::Table* module[] = {&data_.Stacion, &data_.MTL,     &data_.Operat, &data_.tMTLUSL,
                         &data_.Parents, &data_.tOtpusk, &data_.Death};
  live_.clear();
  for (int i = 0; i < FileNames().size(); ++i) {
    auto l = std::make_unique<Live>();
    l->name = FileNames()[i];
    l->module = module[i];
    if (!l->module->Active()) l->module->Open();
    l->livePath = l->module->FilePath();
    auto opened = dbf::openShared(l->livePath);
    if (!opened.ok()) ds::DatabaseError(opened.status().message());
    l->table = opened.value();
    l->fields = opened.value()->fields();
    l->types.clear();
    for (const dbf::FieldDef& f : l->fields) l->types.push_back(ds::fieldTypeOf(f));
    l->idAt = dbf::findField(l->fields, u"ID");
    l->detectAt = i == 1 ? dbf::findField(l->fields, u"DETECT") : -1;
    // The fields the rules read: the duplicate test, the birth date, the
    // card's save rule and its stages' identity (TData::CardSaveRule,
    // StageIdentity) on the card, the stage rule (StageSaveProblems) on a
    // stage; the card's number on every row.
    static const char* const kCard[] = {"ID",      "FAMILY", "NAME",     "FATHER",     "DR", "IN_STAC",
                                        "OUT_STAC", "NOMIB", "POL_OBL",  "OPLAT",      "F_DELEGAT",
                                        "F_STATUS", "SOCIUM", "DATA_ZAPOL", "DZ"};
    static const char* const kStage[] = {"ID",        "NOM_MTL",  "KOD_MES",  "STAC_DIAG", "OPLAT",
                                         "VIDMTL",    "KURACIA",  "STAN_OBSL", "STAN_LECEN", "KACH_MES",
                                         "INTENSIV",  "INTERRUPT", "VR_FIO",  "VR_SPEC"};
    l->keptAt.assign(l->fields.size(), -1);
    auto keep = [&](const char* name) {
      const int at = dbf::findField(l->fields, QString::fromLatin1(name));
      if (at < 0 || l->keptAt[size_t(at)] >= 0) return;
      l->keptAt[size_t(at)] = int(l->kept.size());
      l->kept.push_back(at);
    };
    if (i == 0)
      for (const char* f : kCard) keep(f);
    else if (i == 1)
      for (const char* f : kStage) keep(f);
    else
      keep("ID");
    l->birthKept = l->keptOf("DR");
    l->stageNumberAt = dbf::findField(l->fields, u"NOM_MTL");
    l->stageNumberKept = l->keptOf("NOM_MTL");
    live_.push_back(std::move(l));
  }
}

void TLoadImport::Check(const QString& folderText, ui::LongJob& job) {
  cards_.clear();
  today_ = QDate::currentDate();
  mesLists_.clear();
  lastMesCode_.reset();
  for (auto& c : children_) c.clear();
  taken_.clear();
  kontr_.clear();
  duplicates_ = toWrite_ = 0;
  outcome_ = {};
  folder_ = folderText.trimmed();
  const QString title = S("Проверка каталога загрузки");
  job.step(title);

  openLive();
  const QString dataFolder = QFileInfo(live_[0]->livePath).absolutePath();
  const QFileInfo folderInfo(folder_);
  if (!folderInfo.isDir())
    ds::DatabaseError(S("Каталог %1 не найден. Выберите каталог, в который распакован архив выгрузки.")
                          .arg(native(folder_)));
  if (folderInfo.canonicalFilePath() == QFileInfo(dataFolder).canonicalFilePath())
    ds::DatabaseError(S("Каталог %1 — это каталог базы данных, а не каталог выгрузки. Выберите каталог, "
                        "в который распакован архив выгрузки.")
                          .arg(native(folder_)) +
                      nothingWritten());

  // The seven files, in any letter case.
  QStringList missing;
  const QStringList present = QDir(folder_).entryList(QDir::Files);
  for (auto& l : live_) {
    for (const QString& f : present)
      if (f.compare(l->name, Qt::CaseInsensitive) == 0) l->folderPath = QDir(folder_).filePath(f);
    if (l->folderPath.isEmpty()) missing << l->name;
  }
  if (!missing.isEmpty())
    ds::DatabaseError(S("В каталоге ") + folder_ + S(" отсутствуют необходимые файлы выгрузки") +
                      S("\n(нет: %1). Распакуйте в этот каталог весь архив выгрузки.").arg(missing.join(", ")));

  // One import at a time in a data folder, from the duplicate test to the
  // last card: two at once would each find the other's cards missing.
  lockFolder(dataFolder);
  try {
    // The counter must be there before anything is written.
    takeNumbers(0);
    // The live cards' keys are read beside the folder's files.
    std::exception_ptr liveFailure;
    std::thread liveKeys = beside([this] { readLiveKeys(); }, liveFailure);
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } join{liveKeys};
    // The six child files are read in a thread of their own beside the
    // cards; what they find wrong is said before anything of the cards, as
    // when they were read first.
    std::exception_ptr childFailure;
    std::thread children = beside([this] { readChildren(); }, childFailure);
    Join joinChildren{children};
    readCards(
        job,
        [&] {
          children.join();
          if (childFailure) std::rethrow_exception(childFailure);
        },
        [&] {
          liveKeys.join();
          if (liveFailure) std::rethrow_exception(liveFailure);
        });
  } catch (...) {
    journal_.reset();
    throw;
  }
}

void TLoadImport::lockFolder(const QString& dataFolder) {
  if (journal_ && journal_->Held()) return;
  journal_ = std::make_unique<TLoadJournal>(dataFolder);
  QString holder;
  if (!journal_->TryAcquire(&holder)) {
    journal_.reset();
    ds::DatabaseError(S("В эту базу уже идет загрузка (%1). Дождитесь ее окончания и запустите загрузку еще раз.")
                          .arg(holder.isEmpty() ? S("кто ее ведет, неизвестно") : holder) +
                      nothingWritten());
  }
  // Cards that a killed import left half written go first; the duplicate
  // test then finds it missing and it comes in whole.
  if (const std::optional<TLoadJournal::Cards> cards = journal_->Unfinished()) {
    TLoadJournal::RemoveCards(dataFolder, *cards);
    journal_->End();
  }
}

namespace {

// Opens a folder file read-only, refusing one cut short.
std::unique_ptr<dbf::Table> openFolderFile(const QString& path) {
  dbf::OpenOptions o;
  o.readOnly = true;
  o.skipProductionIndex = true;
  auto t = dbf::Table::open(path, o);
  if (!t.ok())
    ds::DatabaseError(S("Файл %1 не читается: %2.\nВыгрузите данные заново.").arg(native(path), t.status().message()) +
                      nothingWritten());
  // The table opens with a count cut to the complete records; the header
  // tells how many the export wrote.
  const uint32_t promised = t.value()->recordCountInHeader(), whole = t.value()->recordCount();
  if (promised > whole)
    ds::DatabaseError(S("Файл %1 поврежден: в заголовке %2 записей, а полностью записано %3; запись %4 обрезана.\n"
                        "Выгрузите данные заново.")
                          .arg(native(path))
                          .arg(promised)
                          .arg(whole)
                          .arg(whole + 1) +
                      nothingWritten());
  return std::move(t.value());
}

}  // namespace

// Opens the folder's file of l, checks its structure against the live
// table and maps the fields.
static std::unique_ptr<dbf::Table> openMapped(TLoadImport::Live& l, bool card, bool copyStored);

std::unique_ptr<dbf::Table> openMapped(TLoadImport::Live& l, bool card, bool copyStored) {
  auto t = openFolderFile(l.folderPath);
  l.from.assign(l.fields.size(), -1);
  QStringList lacking;
  for (size_t k = 0; k < l.fields.size(); ++k) {
    l.from[k] = dbf::findField(t->fields(), l.fields[k].name);
    if (l.from[k] < 0) lacking << l.fields[k].name;
  }
  l.folderIdAt = dbf::findField(t->fields(), u"ID");
  l.blank = l.table->blankRecord().bytes();
  l.copies.assign(l.fields.size(), FieldCopy{});
  for (size_t k = 0; k < l.fields.size(); ++k)
    if (l.from[k] >= 0 && copyStored)
      l.copies[k] = copyOf(t->fields()[size_t(l.from[k])], t->codePage(), l.fields[k], l.table->codePage());
  if (!lacking.isEmpty())
    ds::DatabaseError(S("Неверная структура файла ") + (card ? S("Stacion.dbf") : l.name) +
                      S("\n(%1: нет полей %2). Выгрузите данные программой той же версии.")
                          .arg(native(l.folderPath), lacking.join(", ")) +
                      nothingWritten());
  return t;
}

void TLoadImport::convertRow(Live& l, dbf::Table& t, const dbf::Record& rec, uint32_t n, dbf::Record& out,
                             std::vector<QVariant>& kept, QString& fault) {
  if (out.bytes().size() != l.blank.size()) out = l.table->blankRecord();
  out.bytes() = l.blank;
  char* dst = out.bytes().data();
  const char* src = rec.bytes().constData();
  kept.assign(l.kept.size(), QVariant());
  bool textToLook = false;  // a text field whose bytes were not found plain
  for (size_t k = 0; k < l.fields.size(); ++k) {
    const bool copied = l.copies[k].copy(src, dst);
    const int keptAt = l.keptAt[k];
    if (copied) {
      if (keptAt >= 0) kept[size_t(keptAt)] = l.copies[k].value(rec, l.from[k]);
      continue;
    }
    // Judged as the field's value: damage raises, naming record and field.
    QVariant v = fitted(folderValue(t, rec, l.from[k], n), l.fields[k], l.folderPath, n);
    putValue(*l.table, out, int(k), l.types[k], v);
    textToLook |= t.fields()[size_t(l.from[k])].type == dbf::FieldType::Character;
    if (keptAt >= 0) kept[size_t(keptAt)] = std::move(v);
  }
  fault = textToLook ? controlByteFault(t, rec, l.from, n) : QString();
}

size_t TLoadImport::chunksOf(const dbf::Table& t) { return (size_t(t.recordCount()) + kRowChunk - 1) / kRowChunk; }

void TLoadImport::convertInChunks(Live& l, dbf::Table& t, const RowVisitor& visit) {
  // A few threads for a large file, each with an object of its own on it
  // (the first thread uses t).
  const size_t workers = std::min<size_t>(workParts(), t.recordCount() / 2048 + 1);
  std::vector<std::unique_ptr<dbf::Table>> own(workers);
  inChunks(t.recordCount(), kRowChunk, workers, [&](size_t worker, size_t chunk, size_t from, size_t to) {
    if (worker > 0 && !own[worker]) own[worker] = openFolderFile(l.folderPath);
    dbf::Table& ft = worker == 0 ? t : *own[worker];
    dbf::Record rec, out;
    for (uint32_t n = uint32_t(from) + 1; n <= uint32_t(to); ++n) {
      if (auto s = ft.read(n, rec); !s.ok()) damaged(l.folderPath, n, S("-"), s.message());
      if (rec.deleted()) continue;
      Row row;
      row.recno = n;
      convertRow(l, ft, rec, n, out, row.values, row.fault);
      row.record = out.bytes();
      visit(worker, chunk, ft, rec, std::move(row));
    }
  });
}

void TLoadImport::readChildren() {
  for (int c = 0; c < kChildren; ++c) {
    Live& l = *live_[size_t(c + 1)];
    auto t = openMapped(l, false, copyStored_);
    std::vector<std::vector<std::pair<qint64, ChildRow>>> read(chunksOf(*t));
    convertInChunks(l, *t, [&](size_t, size_t chunk, dbf::Table&, const dbf::Record&, Row&& row) {
      const QVariant id = row.values[size_t(l.keptAt[size_t(l.idAt)])];
      read[chunk].emplace_back(id.isNull() ? 0 : qint64(std::llround(id.toDouble())), std::move(row));
    });
    // In the order of the numbers, a number's rows in the file's order.
    std::vector<std::pair<qint64, ChildRow>> byId;
    for (auto& rows : read)
      for (auto& r : rows) byId.push_back(std::move(r));
    std::stable_sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ChildRows& out = children_[size_t(c)];
    out.rows.reserve(byId.size());
    out.ids.reserve(byId.size());
    for (auto& [id, row] : byId) {
      out.ids.push_back(id);
      out.rows.push_back(std::move(row));
    }
  }
}

void TLoadImport::readLiveKeys() {
  // Objects of their own on the live card file (read only, without its
  // index): this runs beside the reading of the folder, the file's two
  // halves each in a thread.
  const Live& l = *live_[0];
  auto open = [&] {
    dbf::OpenOptions o;
    o.readOnly = true;
    o.skipProductionIndex = true;
    auto opened = dbf::Table::open(l.livePath, o);
    if (!opened.ok()) ds::DatabaseError(opened.status().message());
    return std::move(opened.value());
  };
  const std::unique_ptr<dbf::Table> firstHalf = open();
  const dbf::Table& ft = *firstHalf;
  int keyAt[6];
  for (int i = 0; i < 6; ++i) keyAt[i] = dbf::findField(l.fields, QString::fromLatin1(kKeyFields[i]));
  const char16_t* decoded = dbf::decodeTable(ft.codePage());
  bool spaces[256];
  for (int b = 0; b < 256; ++b) spaces[b] = QChar(decoded[b]).isSpace();
  // Each record looked at in the blocks read: the card number from a
  // record holding the bytes up to it, the key's texts and dates from their
  // bytes. A text with a control byte is read as a field.
  const dbf::FieldDef* text[3] = {};
  for (int i = 0; i < 3; ++i)
    if (keyAt[i] >= 0) text[i] = &ft.fields()[size_t(keyAt[i])];
  int dayAt[3];
  for (int i = 0; i < 3; ++i) dayAt[i] = keyAt[i + 3] < 0 ? -1 : int(ft.fields()[size_t(keyAt[i + 3])].offset);
  const size_t rl = size_t(ft.blankRecord().bytes().size());
  const size_t idEnd = std::min(rl, HeadWidth(ft, {l.idAt}));
  struct Half {
    std::vector<std::pair<size_t, uint32_t>> keys;
    std::vector<qint64> taken;
    std::exception_ptr failure;
  };
  auto readHalf = [&](dbf::Table& lt, uint32_t from, uint32_t to, Half& half) {
    half.keys.reserve(to - from);
    half.taken.reserve(to - from);
    dbf::Record rec = lt.blankRecord();
    // Blocks of about two megabytes read whole into one buffer, over and
    // over: the file's pages are not mapped into this process, so they
    // neither fault in one by one nor stay in its memory, and the other
    // threads of the check (whose memory grows meanwhile) do not wait on
    // the mappings made and let go of.
    const uint32_t kBlock = std::max<uint32_t>(1024, uint32_t((size_t(2) << 20) / rl));
    std::vector<char> bytes(size_t(kBlock) * rl);
    for (uint32_t first = from; first < to; first += kBlock) {
      const uint32_t count = std::min(kBlock, to - first);
      ds::check(lt.readRecords(first, count, bytes.data()));
      for (uint32_t i = 0; i < count; ++i) {
        const char* base = bytes.data() + size_t(i) * rl;
        if (base[0] == '*') continue;
        std::memcpy(rec.bytes().data(), base, idEnd);
        if (auto id = l.idAt < 0 ? std::nullopt : rec.number(l.idAt)) half.taken.push_back(qint64(std::llround(*id)));
        KeyHash h;
        for (int k = 0; k < 3; ++k) {
          if (!text[k]) {
            h.add(0x1f);
          } else if (h.plain(base, *text[k], decoded, spaces)) {
            h.add(0x1f);
          } else {
            std::memcpy(rec.bytes().data(), base, rl);
            h.text(QStringView(rec.text(keyAt[k])).trimmed());
          }
        }
        for (int k = 0; k < 3; ++k) h.day(dayAt[k] < 0 ? 0 : dbf::detail::julianDayOf(base + dayAt[k]));
        half.keys.emplace_back(h.value, first + i);
      }
    }
  };
  const uint32_t count = ft.recordCount(), middle = 1 + count / 2;
  Half halves[2];
  std::thread second = beside(
      [&] {
        const std::unique_ptr<dbf::Table> t = open();
        readHalf(*t, middle, count + 1, halves[1]);
      },
      halves[1].failure);
  try {
    readHalf(*firstHalf, 1, middle, halves[0]);
  } catch (...) {
    halves[0].failure = std::current_exception();
  }
  second.join();
  // The first fault in the file's order is the one said.
  for (const Half& h : halves)
    if (h.failure) std::rethrow_exception(h.failure);
  // Sorted by hash: put in place by the hash's top 16 bits, then each of
  // those small runs sorted.
  const size_t n = halves[0].keys.size() + halves[1].keys.size();
  std::vector<uint32_t>& starts = liveStarts_;
  starts.assign((size_t(1) << 16) + 1, 0);
  for (const Half& h : halves)
    for (const auto& k : h.keys) ++starts[(k.first >> 48) + 1];
  for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  liveKeys_.assign(n, {});
  {
    std::vector<uint32_t> at(starts.begin(), starts.end() - 1);
    for (const Half& h : halves)
      for (const auto& k : h.keys) liveKeys_[at[k.first >> 48]++] = k;
  }
  for (size_t b = 0; b + 1 < starts.size(); ++b)
    if (starts[b + 1] - starts[b] > 1) std::sort(liveKeys_.begin() + starts[b], liveKeys_.begin() + starts[b + 1]);
  taken_ = std::move(halves[0].taken);
  taken_.reserve(taken_.size() + halves[1].taken.size() + 1024);
  taken_.insert(taken_.end(), halves[1].taken.begin(), halves[1].taken.end());
  // The numbers mostly come in order already.
  if (!std::is_sorted(taken_.begin(), taken_.end())) std::sort(taken_.begin(), taken_.end());
}

void TLoadImport::readCards(ui::LongJob& job, const std::function<void()>& childrenRead,
                            const std::function<void()>& liveKeysRead) {
  Live& l = *live_[0];
  job.step(S("Чтение файлов выгрузки"));
  int keyAt[6], keptKey[6];
  for (int i = 0; i < 6; ++i) {
    keyAt[i] = dbf::findField(l.fields, QString::fromLatin1(kKeyFields[i]));
    keptKey[i] = l.keptOf(kKeyFields[i]);
  }
  struct KeyRef {
    bool live;
    uint32_t at;  // the live record, or the folder's card (index in cards_)
  };
  // The live cards' (hash, record) sorted by hash (liveKeys_); the folder's
  // cards taken so far beside them.
  std::unordered_multimap<size_t, KeyRef> keys;
  std::shared_ptr<dbf::Table> live;
  auto liveKey = [&](const dbf::Record& rec) {
    auto txt = [&](int i) { return i < 0 ? QString() : rec.text(i); };
    auto day = [&](int i) { return i < 0 ? QDate() : rec.date(i); };
    return dupKey(txt(keyAt[0]), txt(keyAt[1]), txt(keyAt[2]), day(keyAt[3]), day(keyAt[4]), day(keyAt[5]));
  };
  const int nomibAt = dbf::findField(l.fields, u"NOMIB");
  const int idKept = l.keptAt[size_t(l.idAt)], familyKept = keptKey[0];
  // What goes wrong here is said once the children are read: their faults
  // come first.
  std::exception_ptr cardsFailure;
  try {
    auto t = openMapped(l, true, copyStored_);
    auto opened = dbf::openShared(l.livePath);
    if (!opened.ok()) ds::DatabaseError(opened.status().message());
    live = opened.value();
    if (auto s = live->refresh(); !s.ok()) ds::DatabaseError(s.message());
    const int nomibFrom = nomibAt < 0 ? -1 : l.from[size_t(nomibAt)];
    // A case number stored as the live field stores it is the kept value's
    // text; another is read from the folder's field as it stands.
    const int nomibKept = nomibAt < 0 ? -1 : l.keptAt[size_t(nomibAt)];
    const bool nomibAsKept = nomibKept >= 0 && l.copies[size_t(nomibAt)].kind == FieldCopy::Number;
    std::vector<std::vector<Card>> read(chunksOf(*t));
    convertInChunks(l, *t, [&](size_t worker, size_t chunk, dbf::Table& ft, const dbf::Record& rec, Row&& row) {
      Card c;
      static_cast<Row&>(c) = std::move(row);
      const uint32_t n = c.recno;
      const QVariant id = c.values[size_t(idKept)];
      c.folderId = id.isNull() ? 0 : qint64(std::llround(id.toDouble()));
      // The case number names the folder's card, as the folder's field holds it.
      if (nomibAsKept)
        c.nomib = dbf::valueText(c.values[size_t(nomibKept)], l.fields[size_t(nomibAt)].decimals).trimmed();
      else if (nomibFrom >= 0)
        c.nomib = dbf::valueText(folderValue(ft, rec, nomibFrom, n), ft.fields()[size_t(nomibFrom)].decimals).trimmed();
      c.family = familyKept < 0 ? QString() : c.values[size_t(familyKept)].toString().trimmed();
      read[chunk].push_back(std::move(c));
      // A cancel asked for is obeyed at the start of a chunk this thread takes.
      if (worker == 0 && (n - 1) % kRowChunk == 0) job.checkCancelled();
    });
    size_t total = 0;
    for (const auto& r : read) total += r.size();
    cards_.reserve(total);
    for (auto& r : read) std::move(r.begin(), r.end(), std::back_inserter(cards_));
  } catch (...) {
    cardsFailure = std::current_exception();
  }
  childrenRead();
  if (cardsFailure) std::rethrow_exception(cardsFailure);
  dbf::Table& lt = *live;

  // A card's rows are found by its number in the folder: two cards of one
  // number would each take the other's stages and operations.
  {
    // (number, record) in the order of the numbers, then of the records.
    std::vector<std::pair<qint64, uint32_t>> byId;
    byId.reserve(cards_.size());
    for (const Card& c : cards_) byId.emplace_back(c.folderId, c.recno);
    std::sort(byId.begin(), byId.end());
    QStringList repeated;
    for (size_t a = 0, b = 0; a < byId.size() && repeated.size() < 5; a = b) {
      const qint64 id = byId[a].first;
      while (b < byId.size() && byId[b].first == id) ++b;
      if (b - a < 2) continue;
      std::vector<uint32_t> recnos;
      for (size_t k = a; k < b; ++k) recnos.push_back(byId[k].second);
      QStringList at;
      for (size_t k = 0; k < recnos.size() && k < 10; ++k) at << QString::number(recnos[k]);
      if (recnos.size() > 10) at << S("и еще %1").arg(recnos.size() - 10);
      repeated << S("номер %1 — в записях %2").arg(id == 0 ? S("(пусто)") : QString::number(id), at.join(", "));
    }
    if (!repeated.isEmpty())
      ds::DatabaseError(S("Файл %1, поле ID: номер карты повторяется (%2). У каждой карты выгрузки свой номер, по нему "
                          "находятся ее этапы, операции и другие строки. Выгрузите данные заново.")
                            .arg(native(l.folderPath), repeated.join("; ")) +
                        nothingWritten());
  }

  // The record rules and the keys' hashes, judged beside the reading of
  // the live keys.
  job.step(S("Проверка карт"));
  auto dateOf = [](const QVariant& v) { return v.isNull() ? QDate() : v.toDate(); };
  auto cardValue = [&](const Card& c, int i) { return keptKey[i] < 0 ? QVariant() : c.values[size_t(keptKey[i])]; };
  auto cardKey = [&](const Card& c) {
    auto v = [&](int i) { return cardValue(c, i); };
    return dupKey(v(0).toString(), v(1).toString(), v(2).toString(), dateOf(v(3)), dateOf(v(4)), dateOf(v(5)));
  };
  auto cardHash = [&](const Card& c) {
    KeyHash h;
    for (int i = 0; i < 3; ++i) h.text(QStringView(cardValue(c, i).toString()).trimmed());
    for (int i = 3; i < 6; ++i) {
      const QDate d = dateOf(cardValue(c, i));
      h.day(d.isValid() ? d.toJulianDay() : 0);
    }
    return h.value;
  };
  const bool mesOpen = data_.Mes.Active();
  firstMesList_ = mesOpen ? data_.Mes.FieldByName(QStringLiteral("NOZOLOG"))->AsString() : QString();
  const ds::Bookmark mesAt = mesOpen ? data_.Mes.GetBookmark() : ds::Bookmark{};
  const bool mesMoved = resolveMesCodes();
  std::vector<Judged> judged = judgeAll(cardHash);
  liveKeysRead();
  // The duplicate test, card by card, and the judgement of those that are
  // none.
  job.setRange(0, int(cards_.size()));
  job.setProgress(0);
  QStringList refused;
  dbf::Record again = lt.blankRecord();
  auto keyOf = [&](const KeyRef& r) {
    if (!r.live) return cardKey(cards_[r.at]);
    if (auto s = lt.read(r.at, again); !s.ok()) ds::DatabaseError(s.message());
    return liveKey(again);
  };
  for (size_t at = 0; at < cards_.size(); ++at) {
    Card& c = cards_[at];
    const size_t hash = judged[at].hash;
    bool present = false;
    // The whole key only for a hash met before.
    std::optional<QString> key;
    auto same = [&](const KeyRef& r) {
      if (!key) key = cardKey(c);
      return keyOf(r) == *key;
    };
    // Among the live keys of the hash's top bits.
    const auto bucketEnd = liveKeys_.begin() + liveStarts_[(hash >> 48) + 1];
    for (auto it = std::lower_bound(liveKeys_.begin() + liveStarts_[hash >> 48], bucketEnd,
                                    std::make_pair(hash, uint32_t(0)));
         it != bucketEnd && it->first == hash && !present; ++it)
      present = same(KeyRef{true, it->second});
    for (auto [it, end] = keys.equal_range(hash); it != end && !present; ++it) present = same(it->second);
    if (present) {
      if (++duplicates_ == 1)
        kontr_ << S("Следующие записи уже присутствуют в базе и ") << S("не были добавлены: ") << QString();
      kontr_ << S(" -  № и.б. ") + c.nomib + QStringLiteral("    ") + c.family;
    } else if (const QString why = judgedInOrder(judged[at], c); !why.isEmpty()) {
      refused << S(" -  № и.б. ") + c.nomib + QStringLiteral("    ") + c.family + QStringLiteral(": ") + why;
    } else {
      c.write = true;
      ++toWrite_;
      keys.emplace(hash, KeyRef{false, uint32_t(at)});  // a card twice in the folder goes in once
    }
    // The gauge moved (and the events let through) every few dozen cards.
    if ((at + 1) % 64 == 0 || at + 1 == cards_.size()) job.setProgress(int(at + 1));
  }
  if (!refused.isEmpty()) {
    if (!kontr_.isEmpty()) kontr_ << QString();
    kontr_ << S("Следующие записи не прошли проверку и ") << S("не были добавлены: ") << QString() << refused;
  }
  // The handbook's cursor where the stage rule leaves it: on the code found
  // last, or where it was.
  if (lastMesCode_)
    data_.Mes.Locate(QStringLiteral("KOD"), *lastMesCode_);
  else if (mesMoved)
    data_.Mes.GotoBookmark(mesAt);
  listRowsOfNoCard();
  noteUnreadFiles();
}

void TLoadImport::listRowsOfNoCard() {
  std::vector<qint64> ids;
  ids.reserve(cards_.size());
  for (const Card& c : cards_) ids.push_back(c.folderId);
  std::sort(ids.begin(), ids.end());
  QStringList lines;
  for (int ch = 0; ch < kChildren; ++ch) {
    const Live& l = *live_[size_t(ch + 1)];
    const ChildRows& rows = children_[size_t(ch)];
    for (size_t i = 0; i < rows.rows.size(); ++i) {
      const qint64 id = rows.ids[i];
      if (std::binary_search(ids.begin(), ids.end(), id)) continue;
      lines << S(" -  %1, запись %2: ID %3").arg(l.name).arg(rows.rows[i].recno).arg(id == 0 ? S("пусто") : QString::number(id));
    }
  }
  if (lines.isEmpty()) return;
  if (!kontr_.isEmpty()) kontr_ << QString();
  kontr_ << S("Следующие строки не относятся ни к одной карте файла stacion.dbf ")
         << S("и не были добавлены: ") << QString() << lines;
}

void TLoadImport::noteUnreadFiles() {
  // The export writes the oncology tables of its cards too; the import
  // leaves them (their case numbers belong to the other folder), which the
  // user is told rather than left to find out.
  QStringList unread;
  const QStringList present = QDir(folder_).entryList(QDir::Files);
  for (const ExportTableStep& step : ExportTableSteps()) {
    if (!step.fileName.startsWith(QLatin1String("onco"), Qt::CaseInsensitive)) continue;
    for (const QString& f : present)
      if (f.compare(step.fileName, Qt::CaseInsensitive) == 0) unread << f;
  }
  if (unread.isEmpty()) return;
  if (!kontr_.isEmpty()) kontr_ << QString();
  kontr_ << S("Данные онкологии из файлов %1 не загружаются: ").arg(unread.join(", "))
         << S("внесите их в загруженные карты вручную.");
}

TLoadImport::RuleRow TLoadImport::ruleRow(const QString& name, const Live& l) {
  RuleRow r;
  r.table = std::make_unique<ds::MemTable>(name);
  for (int k : l.kept) {
    const ds::Field* f = l.module->FieldByName(l.fields[size_t(k)].name);
    r.table->AddFieldDef(f->FieldName(), f->DataType(), f->Size(), f->Precision());
  }
  r.table->Open();
  r.table->Append();
  for (int k : l.kept) r.fields.push_back(r.table->FieldByName(l.fields[size_t(k)].name));
  return r;
}

QString TLoadImport::mesList(const QString& code) {
  // A code not in the handbook leaves the row found last, as Locate leaves
  // its cursor.
  auto found = mesLists_.find(code);
  if (found == mesLists_.end()) {
    std::optional<QString> list;
    if (data_.Mes.Locate(QStringLiteral("KOD"), code)) list = data_.Mes.FieldByName(QStringLiteral("NOZOLOG"))->AsString();
    found = mesLists_.emplace(code, std::move(list)).first;
  }
  if (found->second) {
    lastMesCode_ = code;
    return *found->second;
  }
  // Nothing found yet: the handbook's cursor is where the check found it.
  return lastMesCode_ ? *mesLists_.at(*lastMesCode_) : firstMesList_;
}

QString TLoadImport::refusal(const Card& c, RuleRow& stage, const MesList& mesList) {
  auto oneLine = [](QString t) {
    t.replace(QStringLiteral("\n\r"), QStringLiteral("; ")).replace(QLatin1Char('\n'), QStringLiteral("; "));
    while (t.endsWith(QStringLiteral("; "))) t.chop(2);
    return t.simplified();
  };
  if (!c.fault.isEmpty()) return c.fault;
  for (int ch = 0; ch < kChildren; ++ch) {
    for (const ChildRow& r : children_[size_t(ch)].of(c.folderId))
      if (!r.fault.isEmpty()) return r.fault;
  }
  const Live& card = *live_[0];
  const QVariant dr = card.birthKept < 0 ? QVariant() : c.values[size_t(card.birthKept)];
  if (QString why = TData::BirthDateRefusal(dr.isNull() ? QDate() : dr.toDate(), today_); !why.isEmpty())
    return S("дата рождения ") + (dr.isNull() ? S("не указана") : dr.toDate().toString(QStringLiteral("dd.MM.yyyy"))) +
           QStringLiteral(" (") + oneLine(why) + QLatin1Char(')');

  // The stage rule, on each stage as the live table would take it.
  const std::span<const ChildRow> stages = children_[0].of(c.folderId);
  if (stages.empty()) return {};
  // The stages' values the rule reads are put into a row of an empty memory
  // copy of the stage table: an insert into the live table's dataset would
  // cost a pass over its rows.
  const Live& mtl = *live_[1];
  const int nomAt = mtl.stageNumberAt, nomKept = mtl.stageNumberKept;
  QStringList problems;
  for (const ChildRow& stageRow : stages) {
    for (size_t k = 0; k < stage.fields.size(); ++k) stage.fields[k]->SetValue(stageRow.values[k]);
    const std::vector<TData::StageProblem> p = data_.StageSaveProblems(*stage.table, mesList);
    if (p.empty()) continue;
    QString text;
    for (const auto& x : p) text += x.text;
    const QString stage = nomAt < 0 || nomKept < 0
                              ? QString()
                              : dbf::valueText(stageRow.values[size_t(nomKept)], mtl.fields[size_t(nomAt)].decimals);
    problems << S("этап %1: ").arg(stage) + oneLine(text);
  }
  return problems.join(QStringLiteral("; "));
}

bool TLoadImport::resolveMesCodes() {
  // The codes of the folder's stages looked up once each, in the order of
  // the stages, as the rule would meet them.
  bool moved = false;
  if (!data_.Mes.Active()) return moved;
  const Live& mtl = *live_[1];
  const int kodKept = mtl.keptOf("KOD_MES");
  if (kodKept < 0) return moved;
  for (const Card& c : cards_) {
    for (const ChildRow& row : children_[0].of(c.folderId)) {
      const QString code = row.values[size_t(kodKept)].toString().trimmed();
      if (code.isEmpty() || mesLists_.count(code)) continue;
      std::optional<QString> list;
      if (data_.Mes.Locate(QStringLiteral("KOD"), code)) {
        list = data_.Mes.FieldByName(QStringLiteral("NOZOLOG"))->AsString();
        moved = true;
      }
      mesLists_.emplace(code, std::move(list));
    }
  }
  return moved;
}

QString TLoadImport::judgedInOrder(Judged& j, const Card& c) {
  if (j.again) return refusal(c, stageRows_[0], [this](const QString& code) { return mesList(code); });
  if (j.lastFound) lastMesCode_ = j.lastFound;
  return j.why;
}

std::vector<TLoadImport::Judged> TLoadImport::judgeAll(const std::function<size_t(const Card&)>& hashOf) {
  std::vector<Judged> judged(cards_.size());
  const size_t parts = workParts();
  while (stageRows_.size() < parts) stageRows_.push_back(ruleRow(QStringLiteral("LoadStageCheck"), *live_[1]));
  // A chunk of cards at a time in each of a few threads (a rule row for
  // each). The lists are only read here: a code not among them, or not in the
  // handbook, takes the list found before it, which only the judging in
  // order knows.
  inChunks(cards_.size(), 128, parts, [&](size_t worker, size_t, size_t from, size_t to) {
    for (size_t at = from; at < to; ++at) {
      Judged& j = judged[at];
      j.hash = hashOf(cards_[at]);
      try {
        j.why = refusal(cards_[at], stageRows_[worker], [&](const QString& code) {
          auto found = mesLists_.find(code);
          if (found == mesLists_.end() || !found->second) {
            j.again = true;
            return QString();
          }
          j.lastFound = code;
          return *found->second;
        });
      } catch (...) {
        // Raised when the card is judged in order, if it is judged at all
        // (a duplicate is not).
        j.again = true;
      }
      if (j.again) j.why.clear();
    }
  });
  return judged;
}

namespace {

// The counter row "recno" of Init.dbf, found in the file as it is now; the
// counter's reading refuses a PATH that is no number.
struct CounterRow {
  std::shared_ptr<dbf::Table> table;
  uint32_t row = 0;
  int pathAt = -1;
  QString path;
  qint64 value(const dbf::Record& rec) const {
    bool ok = false;
    const QString stored = rec.text(pathAt).trimmed();
    const qint64 v = stored.toLongLong(&ok);
    if (!ok)
      ds::DatabaseError(S("%1: в строке \"recno\" поле PATH содержит \"%2\", а не номер карты. "
                          "Впишите туда номер последней карты и повторите загрузку.")
                            .arg(native(path), stored) +
                        nothingWritten());
    return v;
  }
};

CounterRow findCounter(TData& data, dbf::Record& rec) {
  if (!data.Init.Active()) data.Init.Open();
  CounterRow c;
  c.path = data.Init.FilePath();
  auto init = dbf::openShared(c.path);
  if (!init.ok()) ds::DatabaseError(init.status().message());
  c.table = init.value();
  dbf::Table& t = *c.table;
  const int idAt = dbf::findField(t.fields(), u"ID");
  c.pathAt = dbf::findField(t.fields(), u"PATH");
  if (idAt < 0 || c.pathAt < 0) ds::DatabaseError(S("%1: нет полей ID и PATH.").arg(native(c.path)));
  if (auto s = t.refresh(); !s.ok()) ds::DatabaseError(s.message());
  for (uint32_t n = 1; n <= t.recordCount() && !c.row; ++n) {
    if (auto s = t.read(n, rec); !s.ok()) ds::DatabaseError(s.message());
    if (!rec.deleted() && rec.text(idAt).trimmed().compare(QLatin1String("recno"), Qt::CaseInsensitive) == 0) c.row = n;
  }
  if (!c.row)
    ds::DatabaseError(S("В файле %1 нет строки \"recno\" со счетчиком номеров карт. Откройте базу программой "
                        "(счетчик будет восстановлен) и повторите загрузку.")
                          .arg(native(c.path)) +
                      nothingWritten());
  return c;
}

}  // namespace

std::vector<qint64> TLoadImport::takeNumbers(int count) {
  dbf::Record rec;
  const CounterRow c = findCounter(data_, rec);
  if (count <= 0) {
    counterBefore_ = c.value(rec);
    return {};
  }
  std::vector<qint64> numbers = RaiseCardCounterBy(
      count, *c.table, c.row, c.pathAt, rec,
      [&](const dbf::Record& r) { return counterBefore_ = c.value(r); },
      [this](qint64 n) { return std::binary_search(taken_.begin(), taken_.end(), n); });
  // (The block's numbers come in order.)
  const auto middle = taken_.insert(taken_.end(), numbers.begin(), numbers.end());
  std::inplace_merge(taken_.begin(), middle, taken_.end());
  return numbers;
}

void TLoadImport::returnNumbers(qint64 blockLast, qint64 lastUsed) {
  dbf::Record rec;
  const CounterRow c = findCounter(data_, rec);
  ReturnCardNumbers(blockLast, lastUsed, *c.table, c.row, c.pathAt, rec,
                    [&](const dbf::Record& r) { return c.value(r); });
}

void TLoadImport::prepareWriting() {
  for (auto& l : live_) {
    auto opened = dbf::openShared(l->livePath);
    if (!opened.ok()) ds::DatabaseError(opened.status().message());
    l->table = opened.value();
    if (auto s = l->table->refresh(); !s.ok()) ds::DatabaseError(s.message());
    l->types.clear();
    for (const dbf::FieldDef& f : l->table->fields()) l->types.push_back(ds::fieldTypeOf(f));
    if (l->table->fields().size() != l->fields.size())
      ds::DatabaseError(S("Файл %1 изменил структуру во время загрузки. Запустите загрузку еще раз.")
                            .arg(native(l->livePath)));
  }
  // The card takes the save rule as a card saved in the editor does: on a
  // record of the card table's fields.
  if (cardRows_.empty()) cardRows_.push_back(ruleRow(QStringLiteral("LoadCardRule"), *live_[0]));
}

// The cards' records are made by a few threads while the writing goes on,
// a chunk of cards at a time: each thread takes the next chunk that nobody
// took yet, and the writing makes a chunk itself when it comes to one that
// nobody took, so that it waits only for a chunk being made (a thread the
// machine holds up keeps nothing from it). Each thread has an object of
// its own on the live card file (read only) and a rule row of its own; a
// thread that cannot open its object takes no chunk.
class TLoadImport::Preparer {
 public:
  static constexpr size_t kChunk = 64;

  Preparer(TLoadImport& imp, const std::vector<qint64>& numbers) : imp_(imp), numbers_(numbers) {
    for (const Card& c : imp.cards_)
      if (c.write) cards_.push_back(&c);
    prepared_.resize(cards_.size());
    chunks_ = (cards_.size() + kChunk - 1) / kChunk;
    state_ = std::vector<std::atomic<uint8_t>>(chunks_);
    const size_t threads = std::min(std::max<size_t>(workParts(), 2) - 1, chunks_);
    while (imp.cardRows_.size() < threads + 1) imp.cardRows_.push_back(ruleRow(QStringLiteral("LoadCardRule"), *imp.live_[0]));
    for (size_t t = 0; t < threads; ++t) {
      dbf::OpenOptions o;
      o.readOnly = true;
      o.skipProductionIndex = true;
      auto opened = dbf::Table::open(imp.live_[0]->livePath, o);
      tables_.push_back(opened.ok() ? std::move(opened.value()) : nullptr);
    }
    try {
      for (size_t t = 0; t < threads; ++t) threads_.emplace_back([this, t] { run(t); });
    } catch (...) {
      stop_ = true;
      for (std::thread& t : threads_) t.join();
      throw;
    }
  }
  ~Preparer() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  // Lets go of the records of card k, once written.
  void done(size_t k) { prepared_[k] = {}; }
  // The prepared card k, once its chunk is made.
  const Prepared& at(size_t k) {
    const size_t c = k / kChunk;
    if (claim(c)) {
      make(c, *imp_.live_[0]->table, imp_.cardRows_[0]);
      finish(c);
    } else if (state_[c] != kMade) {
      std::unique_lock<std::mutex> hold(mutex_);
      made_.wait(hold, [&] { return state_[c] == kMade; });
    }
    return prepared_[k];
  }

 private:
  enum : uint8_t { kFree, kMaking, kMade };
  bool claim(size_t c) {
    uint8_t free = kFree;
    return state_[c].compare_exchange_strong(free, kMaking);
  }
  void finish(size_t c) {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      state_[c] = kMade;
    }
    made_.notify_all();
  }
  void make(size_t chunk, dbf::Table& table, RuleRow& row) {
    for (size_t k = chunk * kChunk; k < std::min(cards_.size(), (chunk + 1) * kChunk); ++k) {
      Prepared& p = prepared_[k];
      const Card& c = *cards_[k];
      QString identity;
      try {
        p.record = imp_.cardRecord(c, numbers_[k], identity, row, table);
      } catch (...) {
        // Raised where the card's record is written.
        p.failure = std::current_exception();
        continue;
      }
      for (int ch = 0; ch < kChildren; ++ch) {
        const std::span<const ChildRow> rows = imp_.children_[size_t(ch)].of(c.folderId);
        if (rows.empty()) continue;
        Live& l = *imp_.live_[size_t(ch + 1)];
        try {
          p.rows[size_t(ch)].reserve(rows.size());
          for (const ChildRow& r : rows) p.rows[size_t(ch)].push_back(imp_.childRecord(l, r, numbers_[k], identity));
        } catch (...) {
          // Raised where the rows of this file are written.
          p.rowsFailure[size_t(ch)] = std::current_exception();
          break;
        }
      }
    }
  }
  void run(size_t t) {
    if (!tables_[t]) return;
    for (size_t c = next_++; c < chunks_ && !stop_; c = next_++)
      if (claim(c)) {
        make(c, *tables_[t], imp_.cardRows_[t + 1]);
        finish(c);
      }
  }

  TLoadImport& imp_;
  const std::vector<qint64>& numbers_;
  std::vector<const Card*> cards_;
  std::vector<Prepared> prepared_;
  size_t chunks_ = 0;
  std::vector<std::atomic<uint8_t>> state_;  // by chunk
  std::atomic<size_t> next_{0};              // the chunk the threads take next
  std::vector<std::unique_ptr<dbf::Table>> tables_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable made_;
};

TLoadImport::Outcome TLoadImport::Write(ui::LongJob& job) {
  outcome_ = {};
  lockFolder(QFileInfo(live_[0]->livePath).absolutePath());
  struct Unlock {
    std::unique_ptr<TLoadJournal>& journal;
    ~Unlock() { journal.reset(); }
  } unlock{journal_};
  job.step(S("Загрузка карт"));
  // The gauge moves at each card; the events go through every few
  // milliseconds.
  struct Pump {
    ui::LongJob& job;
    int before = job.pumpInterval();
    ~Pump() { job.setPumpInterval(before); }
  } pump{job};
  job.setPumpInterval(10);
  job.setRange(0, int(cards_.size()));
  job.setProgress(0);
  // The datasets open on the seven files (the card editor's, the lists')
  // re-read their rows once, after the last card, not after every row.
  ds::Batch batch;
  prepareWriting();

  int count = 0;
  for (const Card& c : cards_) count += c.write ? 1 : 0;
  std::vector<qint64> numbers;
  try {
    numbers = takeNumbers(count);
  } catch (const ds::EDatabaseError& e) {
    ds::DatabaseError(S("Загрузка не начата: не удалось взять номера карт из файла Init.dbf: %1").arg(e.message()));
  }
  // Each card's record (the save rule on it, its number in) and those of
  // its rows (its number and its stages' identity in) made beside the
  // writing, a chunk of cards in each of a few threads in turn.
  Preparer prepared(*this, numbers);
  size_t used = 0;
  // Cards of consecutive numbers are written a group at a time; the group
  // gathered is written before a cancel is obeyed.
  std::vector<const Card*> group;
  auto writeGathered = [&] {
    if (group.empty()) return;
    std::vector<const Prepared*> made;
    for (size_t k = used; k < used + group.size(); ++k) made.push_back(&prepared.at(k));
    const size_t first = used;
    if (group.size() > 1 && writeGroup(group, numbers.data() + used, made.data())) {
      used += group.size();
    } else {
      // One at a time (a group that failed was taken back whole): the card
      // that fails is named, those before it stay. The number of a card
      // that fails stays used.
      for (size_t i = 0; i < group.size(); ++i) {
        const size_t k = used++;  // the number of a card that fails stays used
        writeCard(*group[i], numbers[k], *made[i]);
      }
    }
    for (size_t k = first; k < used; ++k) prepared.done(k);
    group.clear();
  };
  try {
    try {
      for (const Card& c : cards_) {
        job.checkCancelled();
        if (c.write) {
          if (!group.empty() && numbers[used + group.size()] != numbers[used + group.size() - 1] + 1) writeGathered();
          group.push_back(&c);
          if (group.size() >= groupSize_) writeGathered();
        }
        job.advance();
      }
      writeGathered();
    } catch (const ds::EAbort&) {
      writeGathered();
      throw;
    }
  } catch (...) {
    // What the import stopped before goes back to the counter.
    if (used < numbers.size()) {
      try {
        returnNumbers(numbers.back(), used > 0 ? numbers[used - 1] : counterBefore_);
      } catch (const ds::EDatabaseError&) {
        // They stay taken: a gap in the numbering, nothing worse.
      }
    }
    throw;
  }
  job.setProgress(0);
  return outcome_;
}

dbf::Record TLoadImport::cardRecord(const Card& c, qint64 number, QString& identity, RuleRow& row, dbf::Table& ct) {
  const Live& card = *live_[0];
  dbf::Record rec = ct.blankRecord();
  rec.bytes() = c.record;
  // The rule's row holds the card's kept values (the ID its number); what
  // the rule leaves in them is what the card stores.
  ds::MemTable& w = *row.table;
  const size_t idKept = size_t(card.keptAt[size_t(card.idAt)]);
  for (size_t k = 0; k < card.kept.size(); ++k) row.fields[k]->SetValue(k == idKept ? QVariant(number) : c.values[k]);
  TData::CardSaveRule(w, !children_[3].of(c.folderId).empty());
  identity = TData::StageIdentity(w);
  // A value the rule left as the check made it is in the record already,
  // stored as this value would be (convertRow): only the number and what
  // the rule changed are stored again.
  for (size_t k = 0; k < card.kept.size(); ++k) {
    const QVariant v = row.fields[k]->Value();
    if (k == idKept || v != c.values[k]) ds::encodeDbfValue(ct, rec, card.kept[k], card.types[size_t(card.kept[k])], v);
  }
  return rec;
}

dbf::Record TLoadImport::childRecord(Live& l, const ChildRow& row, qint64 number, const QString& identity) {
  dbf::Table& t = *l.table;
  dbf::Record rec = t.blankRecord();
  rec.bytes() = row.record;
  putValue(t, rec, l.idAt, l.types[size_t(l.idAt)], number);
  if (l.detectAt >= 0) putValue(t, rec, l.detectAt, l.types[size_t(l.detectAt)], identity);
  return rec;
}

bool TLoadImport::writeGroup(const std::vector<const Card*>& group, const qint64* numbers, const Prepared* const* prepared) {
  // The rows written so far (file, first record, count), to take back on a
  // failure.
  struct Written {
    Live* live;
    uint32_t first, count;
  };
  std::vector<Written> written;
  const size_t n = group.size();
  try {
    // From here until the cards are whole the journal names them: a kill
    // leaves them to the next import or start to take away.
    journal_->Begin(numbers[0], numbers[n - 1]);
    std::vector<dbf::Record> cardRecs;
    cardRecs.reserve(n);
    for (size_t k = 0; k < n; ++k) cardRecs.push_back(prepared[k]->take());
    // The cards' rows first, file by file, the cards last: whoever reads the
    // cards finds a card only with all its rows.
    std::vector<Live*> touched;
    auto append = [&](Live& l, const std::vector<dbf::Record>& recs) {
      auto first = l.table->appendMany(recs);
      ds::check(first.status());
      written.push_back({&l, first.value(), uint32_t(recs.size())});
      touched.push_back(&l);
    };
    std::vector<dbf::Record> recs;
    for (int ch = 0; ch < kChildren; ++ch) {
      Live& l = *live_[size_t(ch + 1)];
      recs.clear();
      for (size_t k = 0; k < n; ++k) {
        const std::vector<dbf::Record>& rows = prepared[k]->takeRows(ch);
        recs.insert(recs.end(), rows.begin(), rows.end());
      }
      if (!recs.empty()) append(l, recs);
    }
    append(*live_[0], cardRecs);
    for (Live* l : touched) ds::check(l->table->flush());
    journal_->End();
  } catch (const ds::EDatabaseError&) {
    // Taken back whole, newest first; the cards go again one at a time.
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
      dbf::Table& t = *it->live->table;
      dbf::Status s;
      for (uint32_t r = it->first + it->count; r-- > it->first && s.ok();) s = t.setDeleted(r, true);
      if (s.ok()) s = t.flush();
      if (s.ok()) s = t.sync();
      // What cannot be taken back stays in the journal for the next import
      // or start to remove.
      if (!s.ok())
        ds::DatabaseError(S("Загрузка остановлена: карты № и.б. %1 и следующие (%2) не загружены: %3\n"
                            "Карты, загруженные до них (%4), сохранены. Запустите программу заново: записи этих карт "
                            "будут убраны; затем загрузите этот каталог еще раз.")
                              .arg(group[0]->nomib, group[0]->family, s.message())
                              .arg(outcome_.written));
    }
    if (journal_->Unfinished()) {
      try {
        journal_->End();
      } catch (const ds::EDatabaseError&) {
        // The next import or start finds the group named and taken back.
      }
    }
    return false;
  }
  outcome_.written += int(n);
  outcome_.numbers.insert(outcome_.numbers.end(), numbers, numbers + n);
  return true;
}

void TLoadImport::writeCard(const Card& c, qint64 number, const Prepared& prepared) {
  // The rows written for this card so far, to take back on a failure.
  std::vector<std::pair<Live*, uint32_t>> written;
  QString step;
  try {
    // From here until the card is whole the journal names it: a kill leaves
    // it to the next import or start to take away.
    journal_->Begin(number);
    Live& card = *live_[0];
    step = S("запись файла ") + card.name;
    dbf::Table& ct = *card.table;
    const dbf::Record cardRec = prepared.take();
    // The card's rows first, the card last: whoever reads the cards (an
    // export, a search) finds a card only with all its rows.
    std::vector<Live*> touched;
    for (int ch = 0; ch < kChildren; ++ch) {
      if (children_[size_t(ch)].of(c.folderId).empty()) continue;
      Live& l = *live_[size_t(ch + 1)];
      step = S("запись файла ") + l.name;
      dbf::Table& t = *l.table;
      for (const dbf::Record& row : prepared.takeRows(ch)) {
        auto appended = t.append(row);
        ds::check(appended.status());
        written.emplace_back(&l, appended.value());
      }
      touched.push_back(&l);
    }
    step = S("запись файла ") + card.name;
    auto appended = ct.append(cardRec);
    ds::check(appended.status());
    written.emplace_back(&card, appended.value());
    touched.push_back(&card);
    // One flush of each file the card wrote.
    for (Live* l : touched) {
      step = S("запись файла ") + l->name;
      ds::check(l->table->flush());
    }
    journal_->End();
    ++outcome_.written;
    outcome_.numbers.push_back(number);
  } catch (const ds::EDatabaseError& e) {
    QString undo;
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
      dbf::Table& t = *it->first->table;
      dbf::Status s = t.setDeleted(it->second, true);
      if (s.ok()) s = t.flush();
      if (s.ok()) s = t.sync();
      if (!s.ok()) undo = s.message();
    }
    // Taken back whole: nothing is left for the journal to name (when it
    // cannot be, the next import or start takes the card away).
    if (undo.isEmpty() && journal_->Unfinished()) {
      try {
        journal_->End();
      } catch (const ds::EDatabaseError&) {
      }
    }
    ds::DatabaseError(
        S("Загрузка остановлена: карта № и.б. %1 (%2) не загружена, шаг \"%3\": %4\n"
          "Карты, загруженные до нее (%5), сохранены. Устраните причину и запустите загрузку этого каталога "
          "еще раз: будут добавлены остальные карты.")
            .arg(c.nomib, c.family, step, e.message())
            .arg(outcome_.written) +
        (undo.isEmpty() ? QString() : S("\nНе удалось убрать записи карты: ") + undo));
  }
}
