#include "PolisRebuild.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

#include "database/DataModul.h"
#include "database/DataModulOpen.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/ntxbuild.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/dbf/table_fill.h"

#ifndef HARVEL_POLIS_INSURER1
#define HARVEL_POLIS_INSURER1 "1|СОГАЗ-Мед|СОГАЗ"
#endif
#ifndef HARVEL_POLIS_INSURER2
#define HARVEL_POLIS_INSURER2 "2|Капитал МС|Капитал"
#endif

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }
QString native(const QString& p) { return QDir::toNativeSeparators(p); }

InsurerOfBase insurerOf(const char* setting) {
  const QStringList parts = QString::fromUtf8(setting).split(u'|');
  InsurerOfBase i;
  i.code = parts.value(0).trimmed().toInt();
  i.name = parts.value(1).trimmed();
  i.shortName = parts.value(2, i.name).trimmed();
  return i;
}

// The files of the base, and the temporary names the new ones are built under.
struct Index {
  const char* file;
  const char* expression;
  const char* temporary;
};
constexpr Index kIndexes[] = {{"polis.ntx", "Seria+Number", ".polis_rebuild.ntx"},
                              {"polis_fio.ntx", "Family+Name+Father", ".polis_fio_rebuild.ntx"}};
constexpr const char* kTemporaryTable = ".polis_rebuild.dbf";

// The temporary table and indexes, and the scratch files of the index
// builds named after them (a killed run leaves them behind).
void removeTemporaries(const QDir& dir) {
  const QStringList masks{QStringLiteral(".polis_rebuild*"), QStringLiteral(".polis_fio_rebuild*")};
  for (const QString& name : dir.entryList(masks, QDir::Files | QDir::Hidden | QDir::System))
    QFile::remove(dir.filePath(name));
}

// rename(2): replaces the target in one step (QFile::rename refuses to).
void renameOver(const QString& from, const QString& to) {
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
    ds::DatabaseError(S("%1: не удалось заменить файл новым (%2)").arg(native(to), QString::fromLocal8Bit(strerror(errno))));
}

void syncFolder(const QString& dir) {
  const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A stored date: blank, or eight digits yyyymmdd of a day that exists.
bool storedDateSound(const char* p, int length) {
  bool blank = true;
  for (int i = 0; i < length; ++i) blank = blank && (p[i] == ' ' || p[i] == '\0');
  if (blank) return true;
  if (length != 8) return false;
  int v[8];
  for (int i = 0; i < 8; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v[i] = p[i] - '0';
  }
  const int year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], month = v[4] * 10 + v[5], day = v[6] * 10 + v[7];
  return year > 0 && QDate::isValid(year, month, day);
}

// The insurer's code stored as plain digits between blanks, as the row's
// text, trimmed and read as a number, gives it; anything else (a sign, a
// point, a letter, a zero byte) is left to that reading.
std::optional<int> plainCode(const char* p, int length) {
  int from = 0, to = length;
  while (from < to && p[from] == ' ') ++from;
  while (to > from && p[to - 1] == ' ') --to;
  if (from == to || to - from > 9) return std::nullopt;
  int v = 0;
  for (int i = from; i < to; ++i) {
    if (p[i] < '0' || p[i] > '9') return std::nullopt;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

bool sameStorage(const dbf::FieldDef& a, const dbf::FieldDef& b) {
  return a.type == b.type && a.length == b.length && a.decimals == b.decimals;
}

}  // namespace

QString InsurerOfBase::FileName() const {
  return QStringLiteral("polis%1.dbf").arg(code, 4, 10, QLatin1Char('0'));
}

InsurerOfBase FirstInsurerOfBase() { return insurerOf(HARVEL_POLIS_INSURER1); }
InsurerOfBase SecondInsurerOfBase() { return insurerOf(HARVEL_POLIS_INSURER2); }

QString RebuildStepLoad(const InsurerOfBase& insurer, bool second) {
  return S("Загрузка полиса ") + (second ? insurer.shortName : insurer.name) + QStringLiteral("...");
}

QString LockedBaseText() { return S("Невозможно получить монопольный доступ к таблице"); }

namespace {

// The rows of the insurer's file at path that are its persons, each put (as
// a record of layout's table) by put: appended to a table, or handed to a
// fill of a new one.
int loadInto(const QString& path, int code, const dbf::Table& layout,
             const std::function<dbf::Status(const dbf::Record&)>& put,
             const std::function<void(qint64 rowsRead)>& tick) {
  const dbf::Table& target = layout;
  dbf::OpenOptions o;
  o.readOnly = true;
  auto opened = dbf::Table::open(path, o);
  if (!opened.ok()) ds::DatabaseError(opened.status().message());
  dbf::Table& source = *opened.value();
  const QString file = native(path);
  // A file cut short opens with the records it still holds; the persons
  // lost with the rest would vanish from the base unnoticed.
  if (source.recordCountInHeader() > source.recordCount())
    ds::DatabaseError(S("Файл %1 обрезан: в заголовке %2 записей, в файле целиком только %3. Запросите файл "
                        "у страховщика заново; база застрахованных не изменена.")
                          .arg(file)
                          .arg(source.recordCountInHeader())
                          .arg(source.recordCount()));
  const dbf::FieldList& from = source.fields();
  const dbf::FieldList& to = target.fields();
  const int company = dbf::findField(from, u"SHCOMPANY");
  if (company < 0)
    ds::DatabaseError(S("Файл %1: нет поля SHCOMPANY, по которому отбираются застрахованные страховщика. База "
                        "застрахованных не изменена.")
                          .arg(file));

  // The field map: each field of the file to the base's field of that name.
  struct Pair {
    int from, to;
    bool raw;  // the bytes can be copied as they stand
  };
  std::vector<Pair> map;
  for (int i = 0; i < int(from.size()); ++i) {
    const int j = dbf::findField(to, from[size_t(i)].name);
    if (j < 0) continue;
    const bool raw = sameStorage(from[size_t(i)], to[size_t(j)]) &&
                     (from[size_t(i)].type != dbf::FieldType::Character || source.codePage() == target.codePage());
    map.push_back({i, j, raw});
  }

  int added = 0;
  dbf::Record rec = source.blankRecord();
  dbf::Record out = target.blankRecord();
  const QByteArray blank = out.bytes();
  QString text;
  for (uint32_t n = 1; n <= source.recordCount(); ++n) {
    if (tick && n % 8192 == 0) tick(n);
    ds::check(source.read(n, rec));
    if (rec.deleted()) continue;
    auto bad = [&](const QString& field, const QString& why) {
      ds::DatabaseError(S("Файл %1, строка %2, поле %3: %4. База застрахованных не изменена.")
                            .arg(file)
                            .arg(n)
                            .arg(field, why));
    };
    const dbf::FieldDef& companyField = from[size_t(company)];
    std::optional<int> rowCode = plainCode(rec.bytes().constData() + companyField.offset, companyField.length);
    if (!rowCode) {
      rec.textInto(company, text);
      bool ok = false;
      rowCode = text.trimmed().toInt(&ok);
      if (!ok) bad(QStringLiteral("SHCOMPANY"), S("\"%1\" не число").arg(text.trimmed()));
    }
    if (*rowCode != code) continue;

    // Into the record's own bytes (an assignment would share the blank's
    // and copy them again at the first write).
    std::memcpy(out.bytes().data(), blank.constData(), size_t(blank.size()));
    for (const Pair& p : map) {
      const dbf::FieldDef& f = from[size_t(p.from)];
      const dbf::FieldDef& t = to[size_t(p.to)];
      // A date the base could not read back would stop every later reader
      // of it (the new card's lookup, the handbooks window).
      if (f.type == dbf::FieldType::Date && !storedDateSound(rec.bytes().constData() + f.offset, f.length))
        bad(f.name, S("\"%1\" не является датой (ГГГГММДД)")
                        .arg(QString::fromLatin1(rec.bytes().constData() + f.offset, f.length).trimmed()));
      if (p.raw) {
        std::memcpy(out.bytes().data() + t.offset, rec.bytes().constData() + f.offset, size_t(t.length));
        continue;
      }
      if (rec.isNull(p.from)) continue;
      rec.textInto(p.from, text);
      bool fits = true;
      if (t.type == dbf::FieldType::Character) {
        fits = text.size() <= t.length;
        if (fits) out.setText(p.to, text);
      } else if (t.type == dbf::FieldType::Date && f.type == dbf::FieldType::Date) {
        out.setDate(p.to, rec.date(p.from));
      } else if (t.type == dbf::FieldType::Date) {
        const QByteArray stored = text.trimmed().toLatin1();
        if (!storedDateSound(stored.constData(), int(stored.size())))
          bad(f.name, S("\"%1\" не является датой (ГГГГММДД)").arg(text.trimmed()));
        fits = out.setText(p.to, text.trimmed());
      } else {
        fits = out.setText(p.to, text);
      }
      if (!fits)
        bad(f.name, S("значение \"%1\" не помещается в поле %2 базы (%3 %4)")
                        .arg(text, t.name, QString(QChar::fromLatin1(char(t.type))))
                        .arg(t.length));
    }
    ds::check(put(out));
    ++added;
  }
  if (tick) tick(source.recordCount());
  return added;
}

}  // namespace

int LoadInsurerBase(const QString& path, int code, dbf::Table& target,
                    const std::function<void(qint64 rowsRead)>& tick) {
  return loadInto(
      path, code, target, [&](const dbf::Record& rec) { return target.append(rec).status(); }, tick);
}

TPolisRebuild::Outcome TPolisRebuild::RebuildFolder(const QString& folder, const std::vector<Source>& sources,
                                                    const std::function<void(const QString&)>& step,
                                                    const Progress& progress) {
  auto say = [&](const QString& s) {
    if (step) step(s);
  };
  bool exists = false;
  const QString base = dbf::resolvePath(QStringLiteral("polis.dbf"), folder, &exists);
  if (!exists) ds::DatabaseError(S("%1: файл не найден").arg(native(base)));
  const QDir dir = QFileInfo(base).absoluteDir();
  removeTemporaries(dir);
  // Whatever ends the work early, the temporary files go with it.
  struct Cleanup {
    QDir dir;
    bool armed = true;
    ~Cleanup() {
      if (armed) removeTemporaries(dir);
    }
  } cleanup{dir};

  say(S("Удаление полиса..."));
  // Asked first, so that a base in use elsewhere costs no work.
  dbf::OpenOptions exclusive;
  exclusive.exclusive = true;
  dbf::CodePage codePage;
  {
    auto held = dbf::Table::open(base, exclusive);
    if (!held.ok() && held.status().code() == dbf::Status::Code::Locked) return Outcome::Locked;
    if (!held.ok()) ds::DatabaseError(held.status().message());
    codePage = held.value()->codePage();
  }
  auto header = dbf::readHeader(base);
  if (!header.ok()) ds::DatabaseError(header.status().message());
  dbf::FieldList fields = header.value().second;
  for (auto& f : fields) f.indexed = false;
  dbf::CreateOptions create;
  create.codePage = codePage;
  create.languageByte = header.value().first.languageByte;
  const QString newTable = dir.filePath(QString::fromLatin1(kTemporaryTable));
  {
    auto created = dbf::Table::create(newTable, fields, create);
    if (!created.ok()) ds::DatabaseError(created.status().message());
    created.value().reset();
    // Nobody else knows the new file: its records are written in large
    // blocks beside it and put in place at once (dbf::TableFill), the file
    // then as appends one at a time would have left it. The table, held
    // exclusively, gives the records' layout.
    dbf::OpenOptions own = exclusive;
    own.codePage = codePage;
    auto made = dbf::Table::open(newTable, own);
    if (!made.ok()) ds::DatabaseError(made.status().message());
    auto fill = dbf::TableFill::begin(newTable);
    if (!fill.ok()) ds::DatabaseError(fill.status().message());
    // Both indexes' keys taken from the records as they are made (sorted
    // in runs on threads of their own meanwhile), not read back from the
    // new base.
    std::vector<dbf::NtxFileToBuild> files;
    for (const Index& ix : kIndexes)
      files.push_back({dir.filePath(QString::fromLatin1(ix.temporary)), QString::fromLatin1(ix.expression)});
    auto keys = dbf::NtxFilesBuild::begin(*made.value(), files);
    if (!keys.ok()) ds::DatabaseError(keys.status().message());
    // The gauge runs over the rows of all the files (their headers' counts).
    qint64 total = 0, before = 0;
    for (const Source& s : sources)
      if (auto h = dbf::readHeader(s.path); h.ok()) total += h.value().first.recordCount;
    for (const Source& s : sources) {
      say(s.step);
      if (progress) progress(before, total);
      loadInto(
          s.path, s.code, *made.value(),
          [&](const dbf::Record& rec) {
            keys.value()->record(rec.bytes().constData());
            return fill.value()->append(rec);
          },
          [&](qint64 read) {
            if (progress) progress(before + read, total);
          });
      if (auto h = dbf::readHeader(s.path); h.ok()) before += h.value().first.recordCount;
    }
    made.value().reset();
    ds::check(fill.value()->commit());

    dbf::OpenOptions ro;
    ro.readOnly = true;
    auto t = dbf::Table::open(newTable, ro);
    if (!t.ok()) ds::DatabaseError(t.status().message());
    auto step = [&](size_t i) { say(S("Перестройка индекса %1...").arg(QString::fromLatin1(kIndexes[i].file))); };
    step(0);
    ds::check(keys.value()->finish(*t.value(), step));
  }

  // The swap, with nobody else holding the base. The old indexes go first:
  // a process killed before the table is renamed leaves the old table
  // without indexes (rebuilt at the next start), never with the new ones.
  auto held = dbf::Table::open(base, exclusive);
  if (!held.ok() && held.status().code() == dbf::Status::Code::Locked) return Outcome::Locked;
  if (!held.ok()) ds::DatabaseError(held.status().message());
  QString targets[std::size(kIndexes)];
  for (size_t i = 0; i < std::size(kIndexes); ++i) {
    bool found = false;
    targets[i] = dbf::resolvePath(QString::fromLatin1(kIndexes[i].file), dir.path(), &found);
    if (found && !QFile::remove(targets[i]))
      ds::DatabaseError(S("%1: не удалось удалить старый индекс").arg(native(targets[i])));
  }
  syncFolder(dir.path());
  renameOver(newTable, base);
  syncFolder(dir.path());
  for (size_t i = 0; i < std::size(kIndexes); ++i)
    renameOver(dir.filePath(QString::fromLatin1(kIndexes[i].temporary)), targets[i]);
  syncFolder(dir.path());
  held.value().reset();
  cleanup.armed = false;
  return Outcome::Rebuilt;
}

QString TPolisRebuild::BaseFolder() {
  ds::Query& q = data_.Query2;
  q.Close();
  if (q.DatabaseName.isEmpty()) q.DatabaseName = data_.DataFolder();
  q.SetSQL(QStringLiteral("select * from init where upper(id)= upper(:par)"));
  q.ParamByName(QStringLiteral("par"))->SetAsString(QStringLiteral("polis.dbf"));
  q.Open();
  QString path;
  if (!q.Eof()) path = q.FieldByName(QStringLiteral("PATH"))->AsString().trimmed();
  q.Close();
  if (path.isEmpty()) return data_.Polis.DatabaseName.isEmpty() ? data_.DataFolder() : data_.Polis.DatabaseName;
  return TDataOpening::Folder(path, data_.DataFolder());
}

TPolisRebuild::Outcome TPolisRebuild::Run(const std::vector<Source>& sources,
                                          const std::function<void(const QString&)>& step, const Progress& progress) {
  const QString folder = BaseFolder();
  data_.PolisUp.DatabaseName = folder;
  // The base is closed for the work and open again on every way out.
  struct Reopen {
    ds::Table& polis;
    bool done = false;
    ~Reopen() {
      if (done) return;
      try {
        polis.Open();
      } catch (...) {
        // The error that ended the rebuild is the one to show.
      }
    }
  } reopen{data_.Polis};
  for (ds::Table* t : {&data_.Polis, &data_.Ins_POLIS, &data_.LD_POLIS, &data_.PolisPack}) t->Close();
  const Outcome out = RebuildFolder(folder, sources, step, progress);
  reopen.done = true;
  data_.Polis.Open();
  return out;
}
