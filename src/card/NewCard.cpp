/*
 * Fills the current card from the insured-persons base and manages the card-number counter in
 * Init.dbf. FindInsured finds a policy through polis.ntx and returns its record's fields by
 * upper-case name. FindPacient copies these fields into the card, or, when nothing is found, picks
 * an insurer code from the Company table. The counter functions reread the "recno" row of Init.dbf
 * on each call and require its PATH field to hold an integer. NextCardNumber hands the counter to
 * RaiseCardCounter together with a test for numbers that card IDs already use.
 */
#include "card/NewCard.h"

#include "database/CardCounter.h"
#include "database/DataModul.h"
#include "database/Schema.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/ntxindex.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/sql/connection.h"

#include <QDir>
#include <QFileInfo>

#include <set>


namespace card {
namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// The row of the insurers of a territory that stands for the uninsured.
const char* const kNotInsured = "Не застрахованное население";

// Raising EDatabaseError with the status text ends the call, so callers need no return after fail.
[[noreturn]] void fail(const dbf::Status& s) { ds::DatabaseError(s.message()); }

// The insurers of a territory in table order: (code, name).
std::vector<std::pair<QString, QString>> insurersOf(TData& data, const QString& terr) {
  const QString path = data.Company.FilePath();
  sql::Connection c(QFileInfo(path).absolutePath());
  auto st = c.prepare(QStringLiteral("select shcompany, company from \"%1\" where terr = :terr")
                          .arg(QFileInfo(path).fileName()));
  // Both a failed prepare and a failed fetch raise. A fetch with no row ends the list.
  if (!st.ok()) fail(st.status());
  st.value()->bind(QStringLiteral("terr"), terr);
  std::vector<std::pair<QString, QString>> rows;
  while (true) {
    auto row = st.value()->next();
    if (!row.ok()) fail(row.status());
    if (!row.value()) break;
    rows.emplace_back(st.value()->value(0).toString().trimmed(), st.value()->value(1).toString().trimmed());
  }
  return rows;
}

int fieldOf(const dbf::Table& t, const char* name) {
  const int i = dbf::findField(t.fields(), QString::fromLatin1(name));
  // A missing column raises and names the table file, so callers can use the returned index
  // without checking it.
  if (i < 0) ds::DatabaseError(S("%1: нет поля %2").arg(QDir::toNativeSeparators(t.path()), QLatin1String(name)));
  return i;
}

}  // namespace

QString BaseInsurerCode(const QString& shcompany) {
  const QString code = shcompany.trimmed();
  // Each comma-separated "from=to" pair maps one code; the first pair whose left side matches
  // wins. Example: with a pair "A=B", "A" gives "B", and "C", having no pair, comes back as "C".
  for (const QString& pair : QStringLiteral(HARVEL_BASE_INSURERS).split(u',', Qt::SkipEmptyParts)) {
    const int eq = pair.indexOf(u'=');
    if (eq > 0 && pair.left(eq).trimmed() == code) return pair.mid(eq + 1).trimmed();
  }
  return code;
}

std::optional<QDate> BirthDateOfBase(const QString& birthday) {
  // Padding to 10 keeps the mid calls in range for short texts.
  const QString b = birthday.leftJustified(10, u' ');
  QDate d;
  // If the day and month places are filled, the whole date is parsed. Otherwise only the year is
  // read, so "  .  .1975" gives 1 January 1975.
  if (!b.mid(0, 2).trimmed().isEmpty() && !b.mid(3, 2).trimmed().isEmpty())
    d = QDate::fromString(b.left(10), QStringLiteral("dd.MM.yyyy"));
  else {
    bool ok = false;
    const int year = b.mid(6, 4).trimmed().toInt(&ok);
    if (ok) d = QDate(year, 1, 1);
  }
  if (!d.isValid()) return std::nullopt;
  return d;
}

int SexOfBase(const QString& sex) {
  const QString s = sex.trimmed();
  // Cyrillic or Latin M gives 1. Anything else, blank included, gives 2.
  return s == S("М") || s == QLatin1String("M") ? 1 : 2;
}

std::optional<InsuredPerson> FindInsured(TData& data, const QString& seria, const QString& number) {
  dbf::Table* base = data.Polis.Active() ? data.Polis.dbfTable().get() : nullptr;
  // A blank number, or a Polis table that is not open, finds nobody without touching the index.
  if (number.trimmed().isEmpty() || !base) return std::nullopt;
  bool exists = false;
  const QString ntx = dbf::resolvePath(QStringLiteral("polis.ntx"), QFileInfo(base->path()).absolutePath(), &exists);
  // A missing polis.ntx raises instead of returning nobody.
  if (!exists) ds::DatabaseError(S("%1: файл не найден").arg(QDir::toNativeSeparators(ntx)));
  auto ix = dbf::ClipperIndex::open(*base, ntx);
  if (!ix.ok()) fail(ix.status());
  const std::optional<uint32_t> found = ix.value()->seekExact({seria.trimmed(), number.trimmed()});
  // The index is detached as soon as the seek is done and before the record is read.
  base->detachIndex(ix.value().get());
  if (!found) return std::nullopt;
  dbf::Record rec;
  if (const dbf::Status s = base->read(*found, rec); !s.ok()) fail(s);
  // A deleted record counts as not found.
  if (rec.deleted()) return std::nullopt;
  InsuredPerson person;
  const auto& fields = base->fields();
  for (int i = 0; i < int(fields.size()); ++i) person.fields.insert(fields[size_t(i)].name.toUpper(), rec.text(i));
  return person;
}

QString InsuredPerson::text(const char* field) const {
  const auto it = fields.constFind(QString::fromLatin1(field));
  // A field the base lacks raises instead of returning an empty text.
  if (it == fields.constEnd()) ds::DatabaseError(S("polis.dbf: нет поля %1").arg(QLatin1String(field)));
  return *it;
}

bool FindPacient(TData& data, bool local) {
  ds::Table& card = data.Stacion;
  auto f = [&](const char* name) { return card.FieldByName(QString::fromLatin1(name)); };
  auto editing = [&] {
    if (!card.Editing()) card.Edit();
  };
  const std::optional<InsuredPerson> person =
      FindInsured(data, f("SERIA")->AsString().trimmed(), f("NUMBER")->AsString().trimmed());
  const bool found = person.has_value();

  // Every found field overwrites the card. The exceptions are DR, which is kept when the base date
  // cannot be read, and G_S, which is kept when GOR is not a number.
  if (found) {
    editing();
    auto text = [&](const char* name) { return person->text(name); };
    f("FAMILY")->SetAsString(text("FAMILY"));
    f("NAME")->SetAsString(text("NAME"));
    f("FATHER")->SetAsString(text("FATHER"));
    if (auto dr = BirthDateOfBase(text("BIRTHDAY"))) f("DR")->SetAsDate(*dr);
    f("RAION")->SetAsString(text("DISTRICT"));
    f("PUNCT")->SetAsString(text("CITY"));
    f("STRIT")->SetAsString(text("STREET"));
    f("HOUSE")->SetAsString(text("HOUSE"));
    f("COURP")->SetAsString(text("COURP"));
    f("FLAT")->SetAsString(text("FLAT"));
    bool ok = false;
    const int gs = text("GOR").toInt(&ok);
    if (ok) f("G_S")->SetAsInteger(gs);
    f("SOCIUM")->SetAsString(text("SOCIUM"));
    f("POLIS")->SetAsString(BaseInsurerCode(text("SHCOMPANY")));
    f("POL")->SetAsInteger(SexOfBase(text("SEX")));
    f("OPLAT")->SetAsInteger(1);
    const QString vpolis = text("TYPE_POLIS");
    if (vpolis.isEmpty()) f("VPOLIS")->Clear(); else f("VPOLIS")->SetAsString(vpolis);
    return true;
  }

  // The card is in edit mode on both paths, including when nothing was found.
  editing();
  if (local) {
    QString code;
    // Local patients get the home territory's insurer whose name is the not-insured row and OPLAT
    // 2. The code stays empty when there is no such row.
    for (const auto& [c, name] : insurersOf(data, QStringLiteral(HARVEL_HOME_TERRITORY)))
      if (name.compare(S(kNotInsured), Qt::CaseInsensitive) == 0) {
        code = c;
        break;
      }
    f("POLIS")->SetAsString(code);
    f("OPLAT")->SetAsInteger(2);
  } else {
    QString code;
    for (const auto& [c, name] : insurersOf(data, f("OBL")->AsString().trimmed()))
      if (!name.contains(S("Не застрахованное"), Qt::CaseInsensitive)) {
        code = c;
        break;
      }
    f("POLIS")->SetAsString(code);
  }
  return false;
}

namespace {

// The counter row of Init.dbf (0: none) and its record, re-read from disk.
uint32_t counterRow(dbf::Table& t, dbf::Record& rec) {
  // Rereading before the scan makes the result reflect the file as it is now on disk.
  if (auto s = t.refresh(); !s.ok()) fail(s);
  const int idCol = fieldOf(t, "ID");
  for (uint32_t n = 1; n <= t.recordCount(); ++n) {
    if (auto s = t.read(n, rec); !s.ok()) fail(s);
    // The first non-deleted row whose ID is "recno" is the counter. The returned record number is
    // 1-based.
    if (!rec.deleted() && rec.text(idCol) == QLatin1String("recno")) return n;
  }
  return 0;
}

qint64 counterValue(dbf::Table& t, const dbf::Record& rec) {
  bool ok = false;
  const QString stored = rec.text(fieldOf(t, "PATH"));
  const qint64 value = stored.toLongLong(&ok);
  if (!ok)
    ds::DatabaseError(S("%1: в строке \"recno\" поле PATH содержит \"%2\", а не номер карты. "
                        "Впишите туда номер последней карты.")
                          .arg(QDir::toNativeSeparators(t.path()), stored));
  return value;
}

}  // namespace

// A missing counter row is accepted here. Only a counter holding something other than a number
// raises.
void CheckCardCounter(TData& data) {
  auto init = dbf::openShared(data.Init.FilePath());
  if (!init.ok()) fail(init.status());
  dbf::Record rec;
  if (counterRow(*init.value(), rec)) counterValue(*init.value(), rec);
}

void RequireCardCounter(TData& data) {
  auto init = dbf::openShared(data.Init.FilePath());
  if (!init.ok()) fail(init.status());
  dbf::Record rec;
  // Unlike the check above, a missing row raises as well.
  if (!counterRow(*init.value(), rec))
    ds::DatabaseError(S("%1: нет строки \"recno\" со счетчиком номеров карт. "
                        "Добавьте ее (ID \"recno\", в PATH номер последней карты).")
                          .arg(QDir::toNativeSeparators(init.value()->path())));
  counterValue(*init.value(), rec);
}

std::optional<qint64> NextCardNumber(TData& data) {
  auto init = dbf::openShared(data.Init.FilePath());
  if (!init.ok()) fail(init.status());
  dbf::Table& t = *init.value();
  const int pathCol = fieldOf(t, "PATH");
  dbf::Record rec;
  const uint32_t row = counterRow(t, rec);
  // Without a counter row no number is given and nothing is written.
  if (!row) return std::nullopt;
  // Numbers already given to a card are passed over: read under the
  // counter's lock, once the counter has been read.
  std::optional<std::set<qint64>> taken;
  // Collects the integer IDs of all non-deleted cards, read fresh from the card file.
  auto readTaken = [&data] {
    std::set<qint64> numbers;
    auto cards = dbf::openShared(data.Stacion.FilePath());
    if (!cards.ok()) fail(cards.status());
    dbf::Table& st = *cards.value();
    if (auto s = st.refresh(); !s.ok()) fail(s);
    const int cardId = fieldOf(st, "ID");
    dbf::Record c;
    for (uint32_t n = 1; n <= st.recordCount(); ++n) {
      if (auto s = st.read(n, c); !s.ok()) fail(s);
      if (c.deleted()) continue;
      if (auto v = c.number(cardId)) numbers.insert(qint64(*v));
    }
    return numbers;
  };
  return RaiseCardCounter(
      t, row, pathCol, rec, [&t](const dbf::Record& r) { return counterValue(t, r); },
      [&](qint64 n) {
        // The card file is scanned only on the first test and the set is reused for every later
        // number tested in the same call.
        if (!taken) taken = readTaken();
        return taken->count(n) > 0;
      });
}

}  // namespace card
