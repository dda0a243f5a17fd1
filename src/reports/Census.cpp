/*
 * Builds, loads and saves a daily bed census sheet for one department and hospital type.
 * CensusColumns describes the grid, and CensusDepartments with Read/WriteCensusChoice supply the
 * department list and the remembered choice. TCensus::OpenDay fills ToDayQuery with the day's
 * rows, appends rows for missing profiles from Nastro and carries N3 and N1 over from the previous
 * day in ToDay. SaveDay checks every sheet row, writes each into ToDay and shifts N3 of the
 * profile's later days by the change in its end-of-day census, undoing one profile's writes if it
 * fails. HasDay, NewDay, DeleteLater and SaveDay use the day, department and type stored by the
 * last successful OpenDay, so OpenDay must come first.
 */
#include "Census.h"

#include <QLocale>
#include <cmath>
#include <map>

#include "database/DataFile.h"
#include "database/DataModul.h"
#include "platform/dataset/errors.h"

namespace reports {

namespace {

// Converts a UTF-8 literal, so the Cyrillic titles and messages below keep their characters.
QString S(const char* s) { return QString::fromUtf8(s); }
QString dayText(const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); }

// The counts a sheet row carries.
constexpr int kCounts = 15;
// Maps a count's number to its field name, e.g. 3 gives "N3"; the counts run from 1 to kCounts.
QString countField(int i) { return QStringLiteral("N%1").arg(i); }

// The end-of-day census of the current row of a dataset, from its stored
// counts (blank counts as 0).
qint64 endOfDay(const ds::Dataset& d) { return CensusEndOfDay(d); }

// Runs f with the controls of d disabled, and enables them whatever happens.
template <class F>
void withControlsDisabled(ds::Dataset& d, F f) {
  // If f throws, the controls are enabled again before the exception is rethrown, so a failure
  // inside f never leaves them disabled.
  d.DisableControls();
  try {
    f();
  } catch (...) {
    d.EnableControls();
    throw;
  }
  d.EnableControls();
}

const char* const kSheetSql =
    "select * from today where t_day = :t_day and otdelenie = :otdelenie and tip_stac = :tip_stac";
// Matches the key order of every FindKey call below: department, type, profile code, day.
const char* const kOrder = "OTDELENIE;TIP_STAC;KOIKI;T_DAY";

}  // namespace

std::vector<CensusColumn> CensusColumns(int tipStac) {
  // A tipStac of 1 gets the longer grid with the internal transfer columns N9, N10, N12 and N14;
  // any other value gets the shorter one.
  const bool day = tipStac != 1;  // the grid of the day hospitals and hospital at home
  // Titles hold their header levels separated by '|'; columnTitle splits them again for messages.
  const QString move = S("Движение больных за истекшие сутки|");
  const QString in = day ? move + S("поступило больных|") : move + S("поступило больных (без переведенных внутри больницы)|");
  std::vector<CensusColumn> c;
  c.push_back({QStringLiteral("koiki_lst"), S("Наименование койки"), true});
  c.push_back({QStringLiteral("N1"),
               day ? S("Число мест (пациенто- мест в тационаре на дому)")
                   : S("Фактически развернуто коек, включая койки свернутые на ремонт"),
               false});
  c.push_back({QStringLiteral("N2"), day ? S("Среднеме- сячных (годовых) мест") : S("В том числе коек свернутых на ремонт"),
               false});
  c.push_back({QStringLiteral("N3"), move + S("состояло больных на начало истекших суток"), true});
  c.push_back({QStringLiteral("N4"), in + S("всего"), false});
  c.push_back({QStringLiteral("N5"), in + (day ? S("в т.ч. из круглосу- точного стационара") : S("в т.ч. из дневного стационара")),
               false});
  c.push_back({QStringLiteral("N6"), in + S("из них|сельских жителей"), false});
  c.push_back({QStringLiteral("N7"), in + S("из них| дети 0-17 лет"), false});
  c.push_back({QStringLiteral("N8"), in + S("из них| 60 лет и старше"), false});
  if (!day) {
    c.push_back({QStringLiteral("N9"), move + S("переведено больных внутри больницы|из других отделений"), false});
    c.push_back({QStringLiteral("N10"), move + S("переведено больных внутри больницы|в другие отделения"), false});
  }
  c.push_back({QStringLiteral("N11"), move + S("выписано больных|всего"), false});
  if (!day) c.push_back({QStringLiteral("N12"), move + S("выписано больных|в т.ч. |переведеных в другие стационары"), false});
  c.push_back({QStringLiteral("N13"),
               day ? move + S("выписано больных|в т.ч. в круглосу- точные стационары")
                   : move + S("выписано больных|в т.ч. |в круглосу- точный стационар"),
               false});
  if (!day) c.push_back({QStringLiteral("N14"), move + S("выписано больных|в т.ч. |в дневной стационар"), false});
  c.push_back({QStringLiteral("N15"), move + S("умерло"), false});
  c.push_back({QStringLiteral("end_day"), S("На начало текущего дня состоит больных всего"), true});
  return c;
}

std::vector<CensusDepartment> CensusDepartments(TData& data) {
  ds::Table& otdel = data.Otdel;
  // Only the departments marked active, in the order of their code.
  otdel.SetFiltered(false);
  otdel.SetFilter(QStringLiteral("DETECT='True'"));
  otdel.SetFiltered(true);
  std::vector<CensusDepartment> list;
  withControlsDisabled(otdel, [&] {
    for (otdel.First(); !otdel.Eof(); otdel.Next())
      list.push_back({int(otdel.FieldByName(QStringLiteral("TIP"))->AsInteger()),
                      otdel.FieldByName(QStringLiteral("NAME"))->AsString().trimmed()});
    // The cursor is put back on the first department.
    otdel.First();
  });
  return list;
}

// Returns -1 only for an empty list, otherwise the index of the department whose code equals
// savedCode, else 0; a saved code of 0 never matches. With codes {5, 7}, a saved 7 gives 1 and a
// saved 9 gives 0.
int CensusChoiceIndex(const std::vector<CensusDepartment>& list, int savedCode) {
  if (list.empty()) return -1;
  for (size_t i = 0; i < list.size(); ++i)
    if (savedCode != 0 && list[i].code == savedCode) return int(i);
  return 0;
}

CensusChoice ReadCensusChoice(const QString& iniFile, const QDate& today) {
  TDataFile ini(iniFile);
  CensusChoice c;
  bool ok = false;
  // A non-numeric stored value gives 0, the same as a missing key, which defaults to "0".
  c.otdel = ini.ReadString(QStringLiteral("ToDay"), QStringLiteral("Otdel"), QStringLiteral("0")).trimmed().toInt(&ok);
  if (!ok) c.otdel = 0;
  // The day is stored as a float through TDataFile; a missing key reads as today.
  c.day = TDataFile::FloatToDate(
      ini.ReadFloat(QStringLiteral("ToDay"), QStringLiteral("Data"), TDataFile::DateToFloat(today)));
  if (!c.day.isValid()) c.day = today;
  return c;
}

void WriteCensusChoice(const QString& iniFile, const CensusChoice& choice) {
  TDataFile ini(iniFile);
  ini.WriteString(QStringLiteral("ToDay"), QStringLiteral("Otdel"), QString::number(choice.otdel));
  ini.WriteFloat(QStringLiteral("ToDay"), QStringLiteral("Data"), TDataFile::DateToFloat(choice.day));
}

// --- TCensus -----------------------------------------------------------------------

TCensus::TCensus(TData& data) : data_(data) {}

// Restores the index only if orderTable changed it. Exceptions are caught because a destructor
// must not throw.
TCensus::~TCensus() {
  try {
    if (ordered_ && data_.ToDay.Active()) data_.ToDay.SetIndexFieldNames(savedOrder_);
  } catch (const std::exception&) {
    // The table keeps the census order; nothing else depends on it.
  }
}

void TCensus::orderTable() {
  ds::Table& t = data_.ToDay;
  if (!t.Active()) t.Open();
  // Department, type, profile and day: a profile's day is found by a binary
  // search, and its later days follow it.
  if (t.IndexFieldNames().compare(QLatin1String(kOrder), Qt::CaseInsensitive) == 0) return;
  // The order is saved only on the first change, so repeated calls keep the table's earlier order
  // for the destructor.
  if (!ordered_) savedOrder_ = t.IndexFieldNames();
  ordered_ = true;
  t.SetIndexFieldNames(QString::fromLatin1(kOrder));
}

// Reports false when the flag is set but ToDayQuery has been closed elsewhere.
bool TCensus::IsOpen() const { return open_ && data_.ToDayQuery.Active(); }

void TCensus::CloseSheet() {
  open_ = false;
  data_.ToDayQuery.Close();
}

void TCensus::OpenDay(const QDate& day, int otdel, int tipStac) {
  ds::Query& q = data_.ToDayQuery;
  ds::Table& table = data_.ToDay;
  // Cleared first, so a throw anywhere below leaves the sheet reading as closed.
  open_ = false;
  q.Close();
  orderTable();
  if (!table.DatabaseName.isEmpty()) q.DatabaseName = table.DatabaseName;
  q.SetSQL(QString::fromLatin1(kSheetSql));
  q.ParamByName(QStringLiteral("t_day"))->SetAsDate(day);
  q.ParamByName(QStringLiteral("otdelenie"))->SetAsInteger(otdel);
  q.ParamByName(QStringLiteral("tip_stac"))->SetAsInteger(tipStac);

  // Rows put into the sheet here are no edit of the user's.
  auto hook = std::move(data_.ToDayQueryAfterEdit);
  data_.ToDayQueryAfterEdit = nullptr;
  struct Restore {
    TData& d;
    std::function<void()>& h;
    ~Restore() { d.ToDayQueryAfterEdit = std::move(h); }
  } restore{data_, hook};

  q.Open();
  withControlsDisabled(q, [&] {
    // A row for every profile of the department that the day lacks.
    ds::Table& nastro = data_.Nastro;
    if (!nastro.Active()) nastro.Open();
    // Limits Nastro to the department's rows. CancelRange runs on both paths, so the range is
    // never left set.
    nastro.SetRange({otdel}, {otdel});
    try {
      for (nastro.First(); !nastro.Eof(); nastro.Next()) {
        bool ok = false;
        const int koiki = nastro.FieldByName(QStringLiteral("ID_KOIKI"))->AsString().trimmed().toInt(&ok);
        // Non-numeric codes and codes of 0 or below are skipped.
        if (!ok || koiki <= 0) continue;  // a profile without a code has no row of its own
        // An existing row for the profile is kept and not duplicated.
        if (q.Locate(QStringLiteral("KOIKI"), koiki)) continue;
        q.Append();
        q.FieldByName(QStringLiteral("T_DAY"))->SetAsDate(day);
        q.FieldByName(QStringLiteral("OTDELENIE"))->SetAsInteger(otdel);
        q.FieldByName(QStringLiteral("TIP_STAC"))->SetAsInteger(tipStac);
        q.FieldByName(QStringLiteral("KOIKI"))->SetAsInteger(koiki);
        q.Post();
      }
    } catch (...) {
      nastro.CancelRange();
      throw;
    }
    nastro.CancelRange();

    // N3 and N1 from the day before.
    const QDate before = day.addDays(-1);
    for (q.First(); !q.Eof(); q.Next()) {
      const QVariant koiki = q.FieldValue(QStringLiteral("KOIKI"));
      // FindKey relies on the order set by orderTable. Rows whose profile has no stored previous
      // day keep their N3 and N1 as loaded.
      if (koiki.isNull() || !table.FindKey({otdel, tipStac, koiki, before})) continue;
      // The start-of-day census N3 is the previous day's end-of-day census of the same profile.
      const qint64 census = endOfDay(table);
      const QVariant beds = table.FieldValue(QStringLiteral("N1"));
      q.Edit();
      q.FieldByName(QStringLiteral("N3"))->SetAsInteger(census);
      // Beds are rounded to a whole number, e.g. 12.6 becomes 13; a blank stays blank.
      q.FieldByName(QStringLiteral("N1"))->SetValue(beds.isNull() ? QVariant() : QVariant(qRound64(beds.toDouble())));
      q.Post();
    }
    q.First();
  });
  // Set only after everything above succeeded, so a failed OpenDay keeps the earlier values.
  day_ = day;
  otdel_ = otdel;
  tipStac_ = tipStac;
  open_ = true;
}

// Query6 is shared by all callers: each call closes the previous query and binds the department
// and type of the last OpenDay.
ds::Query& TCensus::departmentQuery(const QString& sql) {
  ds::Query& q = data_.Query6;
  q.Close();
  q.DatabaseName = data_.ToDayQuery.DatabaseName;
  q.SetSQL(sql);
  q.ParamByName(QStringLiteral("otdelenie"))->SetAsInteger(otdel_);
  q.ParamByName(QStringLiteral("tip_stac"))->SetAsInteger(tipStac_);
  return q;
}

bool TCensus::HasDay(const QDate& day) {
  ds::Query& q = departmentQuery(QStringLiteral(
      "select count(*) as N from today where t_day = :t_day and otdelenie = :otdelenie and tip_stac = :tip_stac"));
  q.ParamByName(QStringLiteral("t_day"))->SetAsDate(day);
  q.Open();
  const bool found = q.FieldByName(QStringLiteral("N"))->AsInteger() > 0;
  q.Close();
  return found;
}

std::optional<QDate> TCensus::NewDay() {
  ds::Query& q = departmentQuery(
      QStringLiteral("select max(t_day) as Max_Day from today where otdelenie = :otdelenie and tip_stac = :tip_stac"));
  q.Open();
  const QDate latest = q.IsEmpty() ? QDate() : q.FieldByName(QStringLiteral("Max_Day"))->AsDate();
  q.Close();
  // When the department has no stored day at all, the day after the open day is proposed.
  if (!latest.isValid()) return day_.addDays(1);
  // A latest day on or before 2000-01-01 gives no proposal.
  if (latest > QDate(2000, 1, 1)) return latest.addDays(1);
  return std::nullopt;
}

// Deletes every stored day after the open day for this department and type and returns the number
// of rows removed. RefreshChanged follows, so open datasets reread them.
qint64 TCensus::DeleteLater() {
  ds::Query& q = departmentQuery(
      QStringLiteral("delete from today where t_day > :t_day and otdelenie = :otdelenie and tip_stac = :tip_stac"));
  q.ParamByName(QStringLiteral("t_day"))->SetAsDate(day_);
  const qint64 n = q.ExecSQL();
  ds::Table::RefreshChanged();
  return n;
}

// --- Saving ----------------------------------------------------------------------------

namespace {

// A row of the sheet as it is saved.
struct SheetRow {
  QDate day;
  QVariant otdel, tipStac, koiki;
  // Entry i-1 holds field Ni, always kCounts entries.
  QVariantList counts;  // N1 .. N15
  // Computed from the sheet row's own counts when the sheet is read.
  qint64 endDay = 0;
  QString profile;  // the profile's name
};

// Falls back to the code alone when the name is blank; a null code gives an empty code text.
QString profileText(const SheetRow& r) {
  const QString name = r.profile.trimmed();
  const QString code = r.koiki.isNull() ? QString() : QString::number(r.koiki.toLongLong());
  if (name.isEmpty()) return S("профиль с кодом %1").arg(code);
  return S("профиль «%1» (код %2)").arg(name, code);
}

// The column's title for a message: the title without the common upper
// level, its levels parted by commas.
QString columnTitle(int tipStac, const QString& field) {
  for (const CensusColumn& c : CensusColumns(tipStac)) {
    if (c.field.compare(field, Qt::CaseInsensitive) != 0) continue;
    // E.g. the title "A|B|C" gives "B, C". A title with one level is kept whole.
    QStringList parts = c.title.split(QLatin1Char('|'));
    for (QString& p : parts) p = p.trimmed();
    if (parts.size() > 1) parts.removeFirst();
    return parts.join(QStringLiteral(", "));
  }
  // An unknown field is named by its field name.
  return field;
}

// What is wrong with a row, or empty.
QString checkRow(const SheetRow& r, const QDate& day, int otdel, int tipStac, ds::Dataset& sheet) {
  // The profile is checked first, then whether the row belongs to the open sheet, then each count
  // in order, so the first fault found is reported.
  if (r.koiki.isNull() || r.koiki.toLongLong() <= 0) return S("в строке нет профиля коек");
  if (r.day != day || r.otdel.toLongLong() != otdel || r.tipStac.toLongLong() != tipStac)
    return S("строка относится к другой ежедневке");
  for (int i = 1; i <= kCounts; ++i) {
    const QVariant v = r.counts[i - 1];
    if (v.isNull()) continue;
    const double x = v.toDouble();
    const QString title = S("графа «%1»").arg(columnTitle(tipStac, countField(i)));
    ds::Field* f = sheet.FieldByName(countField(i));
    // The bound comes from the field's size: size 4 gives 10^3 - 1 = 999, and any size of 2 or
    // less gives 9.
    const double limit = std::pow(10.0, std::max(1, f->Size() - 1)) - 1;
    // Fractions are reported before sign or size.
    if (x != std::floor(x)) return S("%1: дробное число %2").arg(title, QLocale(QLocale::Russian).toString(x));
    // The census at the start of the day is carried over and may be anything.
    if (x < 0 && i != 3) return S("%1: отрицательное число %2").arg(title).arg(qint64(x));
    // fabs bounds a negative N3 as well.
    if (std::fabs(x) > limit) return S("%1: число %2 больше допустимого").arg(title).arg(qint64(x));
  }
  return {};
}

void writeCounts(ds::Dataset& t, const SheetRow& r) {
  t.FieldByName(QStringLiteral("T_DAY"))->SetAsDate(r.day);
  t.FieldByName(QStringLiteral("OTDELENIE"))->SetValue(r.otdel);
  t.FieldByName(QStringLiteral("TIP_STAC"))->SetValue(r.tipStac);
  t.FieldByName(QStringLiteral("KOIKI"))->SetValue(r.koiki);
  // r.counts must hold kCounts entries.
  for (int i = 1; i <= kCounts; ++i) t.FieldByName(countField(i))->SetValue(r.counts[i - 1]);
}

QString reasonOf(const std::exception& e) {
  // Database errors give their own message; any other exception gives what().
  if (auto* d = dynamic_cast<const ds::EDatabaseError*>(&e)) return d->message();
  return QString::fromUtf8(e.what());
}

}  // namespace

bool TCensus::SaveDay(QString* error) {
  // With no sheet open there is nothing to save, which counts as success.
  if (!IsOpen()) return true;
  ds::Query& q = data_.ToDayQuery;
  ds::Table& t = data_.ToDay;
  orderTable();
  // A value typed into the grid goes into the sheet first.
  q.CheckBrowseMode();

  std::vector<SheetRow> rows;
  withControlsDisabled(q, [&] {
    // The user's position is restored after the sheet is read.
    const ds::Bookmark at = q.GetBookmark();
    for (q.First(); !q.Eof(); q.Next()) {
      SheetRow r;
      r.day = q.FieldByName(QStringLiteral("T_DAY"))->AsDate();
      r.otdel = q.FieldValue(QStringLiteral("OTDELENIE"));
      r.tipStac = q.FieldValue(QStringLiteral("TIP_STAC"));
      r.koiki = q.FieldValue(QStringLiteral("KOIKI"));
      for (int i = 1; i <= kCounts; ++i) r.counts << q.FieldValue(countField(i));
      r.endDay = endOfDay(q);
      r.profile = q.FieldByName(QStringLiteral("koiki_lst"))->AsString();
      rows.push_back(std::move(r));
    }
    if (q.BookmarkValid(at)) q.GotoBookmark(at);
  });

  // Every row is checked before anything is written.
  for (const SheetRow& r : rows) {
    const QString wrong = checkRow(r, day_, otdel_, tipStac_, q);
    if (wrong.isEmpty()) continue;
    if (error)
      *error = S("Ежедневка за %1 не сохранена: %2, %3.\nИсправьте строку и сохраните ежедневку снова.")
                   .arg(dayText(day_), profileText(r), wrong);
    return false;
  }

  // The k-th sheet row of a profile is saved into the k-th stored row of it.
  std::map<qint64, int> seen;
  for (const SheetRow& r : rows) {
    const qint64 koiki = r.koiki.toLongLong();
    const int nth = seen[koiki]++;
    bool found = t.FindKey({otdel_, tipStac_, koiki, day_});
    for (int k = 0; found && k < nth; ++k) {
      t.Next();
      found = !t.Eof() && t.FieldByName(QStringLiteral("KOIKI"))->AsInteger() == koiki &&
              t.FieldByName(QStringLiteral("T_DAY"))->AsDate() == day_ &&
              t.FieldByName(QStringLiteral("OTDELENIE"))->AsInteger() == otdel_ &&
              t.FieldByName(QStringLiteral("TIP_STAC"))->AsInteger() == tipStac_;
    }
    // The stored end-of-day census, or 0 for a new row.
    const qint64 old = found ? endOfDay(t) : 0;
    SheetRow before;
    if (found) {
      before = r;
      before.counts.clear();
      for (int i = 1; i <= kCounts; ++i) before.counts << t.FieldValue(countField(i));
    }
    ds::Bookmark written;
    std::vector<ds::Bookmark> shifted;
    // E.g. a stored end-of-day census of 20 and a sheet value of 23 give 3, which is added to N3
    // of every later day of the profile.
    const qint64 delta = r.endDay - old;
    // Subtracts delta again from each shifted row, then restores the old counts or deletes the
    // appended row. A failure during this undo is added to the message. Rows of earlier profiles
    // stay written.
    auto fail = [&](const std::exception& e) {
      // What was written for this profile is put back.
      QString undo;
      try {
        if (t.State() != ds::DataSetState::Browse) t.Cancel();
        for (const ds::Bookmark& b : shifted) {
          t.GotoBookmark(b);
          t.Edit();
          ds::Field* n3 = t.FieldByName(QStringLiteral("N3"));
          n3->SetAsInteger(n3->AsInteger() - delta);
          t.Post();
        }
        if (written.valid()) {
          t.GotoBookmark(written);
          if (found) {
            t.Edit();
            writeCounts(t, before);
            t.Post();
          } else {
            t.Delete();
          }
        }
        t.FlushBuffers();
      } catch (const std::exception& e2) {
        undo = S("\nВернуть записанное для этого профиля не удалось (%1): проверьте его строки за этот и следующие дни.")
                   .arg(reasonOf(e2));
      }
      if (error)
        *error = S("Ежедневка за %1 сохранена не полностью: %2 не записан.\n%3%4\nПрофили до него записаны. "
                   "Устраните причину и сохраните ежедневку снова.")
                     .arg(dayText(day_), profileText(r), reasonOf(e), undo);
    };
    try {
      if (found)
        t.Edit();
      else
        t.Append();
      writeCounts(t, r);
      t.Post();
      // The bookmark is taken after Post, so fail only reverts a row that was actually written.
      written = t.GetBookmark();
      // The later days of the profile take the change of the census.
      if (delta != 0 && t.FindKey({otdel_, tipStac_, koiki, day_.addDays(1)})) {
        for (; !t.Eof(); t.Next()) {
          if (t.FieldByName(QStringLiteral("KOIKI"))->AsInteger() != koiki ||
              t.FieldByName(QStringLiteral("TIP_STAC"))->AsInteger() != tipStac_ ||
              t.FieldByName(QStringLiteral("OTDELENIE"))->AsInteger() != otdel_)
            break;
          t.Edit();
          ds::Field* n3 = t.FieldByName(QStringLiteral("N3"));
          n3->SetAsInteger(n3->AsInteger() + delta);
          t.Post();
          // Recorded only after Post succeeded, so the undo never subtracts from a row that was
          // not changed.
          shifted.push_back(t.GetBookmark());
        }
      }
    } catch (const ds::EAbort& e) {
      fail(e);
      return false;
    } catch (const std::exception& e) {
      fail(e);
      return false;
    }
  }
  try {
    // Buffers are flushed once after all profiles are written.
    t.FlushBuffers();
  } catch (const std::exception& e) {
    if (error)
      *error = S("Ежедневка за %1 записана, но не сброшена на диск: %2\nСохраните ежедневку снова.")
                   .arg(dayText(day_), reasonOf(e));
    return false;
  }
  // The sheet now is what the table holds.
  q.CommitUpdates();
  return true;
}

}  // namespace reports
