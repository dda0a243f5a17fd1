/*
 * Carries out the facility and handbook rules directly on the TData tables, so no window is needed
 * to run them. Most functions start from init(), which opens Init and drops its filter, then find
 * rows with Locate or Lookup on Init, napravlen, Otdel, Nastro, Holiday and Polis, and write them
 * back with PostAndFlush. Department usage is counted by SQL over the data folder's dbf files. The
 * person search opens the Clipper index for the Polis dbf, seeks each key form, moves Polis by
 * bookmark, and always detaches the index on the way out.
 */
#include "database/FacilityData.h"

#include "database/DataModul.h"
#include "database/DataModulOpen.h"
#include "database/uDM_ONCO.h"
#include "platform/dbf/ntxindex.h"
#include "platform/dbf/paths.h"
#include "platform/sql/connection.h"

#include <QDir>
#include <QFileInfo>

namespace facility {

namespace {

// Turns a UTF-8 literal into a QString, for the Cyrillic texts below.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

void openIfClosed(ds::Dataset& d) {
  if (!d.Active()) d.Open();
}

// Init with its filter off, as every lookup of these windows reads it.
ds::Table& init(TData& data) {
  // Only the filter is switched off. The current record stays wherever it was, so callers must
  // Locate before they read.
  openIfClosed(data.Init);
  data.Init.SetFiltered(false);
  return data.Init;
}

// Matches the row on both SELECT and ID, ignoring case. For example, {3, "tel"} also finds a row
// with SELECT 3 and ID "TEL".
bool locateRequisite(ds::Table& in, const Requisite& r) {
  return in.Locate(QStringLiteral("SELECT;ID"), QVariantList{r.select, QString::fromLatin1(r.id)},
                   ds::loCaseInsensitive);
}

}  // namespace

// --- Own organisation ------------------------------------------------------

QString OwnLpuCode(TData& data) {
  ds::Table& in = init(data);
  // No "lpu" row gives an empty code, which makes OwnLpuName, SetOwnLpu and ListLpu treat the own
  // organisation as unknown.
  if (!in.Locate(QStringLiteral("ID"), QStringLiteral("lpu"))) return {};
  return in.FieldByName(QStringLiteral("PATH"))->AsString().trimmed();
}

LpuChoices ListLpu(TData& data) {
  LpuChoices out;
  const QString own = OwnLpuCode(data);
  ds::Table& lpu = data.napravlen;
  openIfClosed(lpu);
  // The cursor position is saved and controls are disabled so the walk does not disturb the grids.
  // On an exception, controls are re-enabled and the error is rethrown, but the cursor is not
  // restored.
  const ds::Bookmark keep = lpu.GetBookmark();
  lpu.DisableControls();
  try {
    for (lpu.First(); !lpu.Eof(); lpu.Next()) {
      const QString code = lpu.FieldByName(QStringLiteral("KOD_LPU"))->AsString().trimmed();
      // own takes the index of the first row whose code equals the own code, counted before this
      // row is appended. For example, a match on the third row gives 2.
      if (out.own < 0 && !own.isEmpty() && code == own) out.own = int(out.names.size());
      out.names << lpu.FieldByName(QStringLiteral("NAIM"))->AsString().trimmed();
      out.codes << code;
    }
    if (lpu.BookmarkValid(keep)) lpu.GotoBookmark(keep);
  } catch (...) {
    lpu.EnableControls();
    throw;
  }
  lpu.EnableControls();
  return out;
}

QString OwnLpuName(TData& data) {
  bool whole = false;
  // A code that is empty or not a whole number gives an empty name without touching LPU.DBF. The
  // Lookup is done by the number, not by the text.
  const qint64 code = OwnLpuCode(data).toLongLong(&whole);
  if (!whole) return {};
  openIfClosed(data.napravlen);
  const QVariant v = data.napravlen.Lookup(QStringLiteral("KOD_LPU"), code, QStringLiteral("NAIM"));
  return v.isNull() ? QString() : v.toString().trimmed();
}

bool SetOwnLpu(TData& data, const QString& chosenName) {
  const QString chosen = chosenName.trimmed();
  // An unchanged name returns false and writes nothing. This includes a blank choice while the own
  // organisation is unknown, since both names are empty.
  if (OwnLpuName(data) == chosen) return false;
  openIfClosed(data.napravlen);
  const QVariant code = data.napravlen.Lookup(QStringLiteral("NAIM"), chosen, QStringLiteral("KOD_LPU"));
  // A name that is not in LPU.DBF leaves Init as it was.
  if (code.isNull()) return false;
  ds::Table& in = init(data);
  if (!in.Locate(QStringLiteral("ID"), QStringLiteral("lpu"))) {
    // A folder without the row gets it: the own organisation is chosen here.
    in.Append();
    in.FieldByName(QStringLiteral("SELECT"))->SetValue(0);
    in.FieldByName(QStringLiteral("ID"))->SetValue(QStringLiteral("lpu"));
  } else {
    in.Edit();
  }
  // PATH always gets the code as trimmed text, whether the row was just appended or is being
  // edited.
  in.FieldByName(QStringLiteral("PATH"))->SetValue(code.toString().trimmed());
  in.PostAndFlush();
  return true;
}

// When the own organisation is unknown, HospitalLevel receives an empty name.
QString OwnLevel(TData& data) { return TDataOpening::HospitalLevel(OwnLpuName(data)); }

// --- Requisites ----------------------------------------------------------------

QStringList ReadRequisites(TData& data) {
  ds::Table& in = init(data);
  QStringList out;
  // Always returns seven entries in kRequisites order, so the index of a value is the index of its
  // requisite.
  for (const Requisite& r : kRequisites)
    out << (locateRequisite(in, r) ? in.FieldByName(QStringLiteral("PATH"))->AsString() : QString());
  return out;
}

void SaveRequisites(TData& data, const QStringList& values) {
  ds::Table& in = init(data);
  // The loop stops at the shorter of the two lists. With fewer values, the later rows are left
  // untouched.
  for (size_t i = 0; i < kRequisites.size() && qsizetype(i) < values.size(); ++i) {
    const Requisite& r = kRequisites[i];
    const QString value = values[qsizetype(i)];
    if (locateRequisite(in, r)) {
      in.Edit();
    } else {
      // Folders made before the requisites existed lack these rows: what was
      // typed is kept in a new row rather than dropped.
      if (value.trimmed().isEmpty()) continue;
      in.Append();
      in.FieldByName(QStringLiteral("SELECT"))->SetValue(r.select);
      in.FieldByName(QStringLiteral("ID"))->SetValue(QString::fromLatin1(r.id));
    }
    in.FieldByName(QStringLiteral("PATH"))->SetValue(value);
    // Each row is posted and flushed on its own, so a failure partway leaves the earlier
    // requisites saved.
    in.PostAndFlush();
  }
}

// --- Departments and beds --------------------------------------------------

void ShowAllDepartments(TData& data) {
  // Called only to open Init and drop its filter; its result is not needed.
  init(data);
  openIfClosed(data.Otdel);
  // Index, master field and master source are all set before Nastro opens, so the beds shown are
  // those whose ID_OTDEL equals the current department's TIP.
  data.Nastro.SetIndexFieldNames(QStringLiteral("ID_OTDEL"));
  data.Nastro.SetMasterFields(QStringLiteral("TIP"));
  data.Nastro.SetMasterSource(&data.OtdelSource);
  openIfClosed(data.Nastro);
  // Otdel's filter is removed only after the link is set up, and the cursor moves to the first
  // department so the beds grid starts from it.
  data.Otdel.SetFiltered(false);
  data.Otdel.First();
}

void HideDepartments(TData& data) {
  // This only filters departments; the beds stay linked until UnlinkBeds.
  data.Otdel.SetFilter(QStringLiteral("DETECT='True'"));
  data.Otdel.SetFiltered(true);
}

void UnlinkBeds(TData& data) {
  data.Nastro.SetMasterSource(nullptr);
  data.Nastro.SetMasterFields(QString());
}

DepartmentUse DepartmentUsage(TData& data, int tip) {
  DepartmentUse use;
  // Counts are read in Stacion's database folder, or in the data folder when Stacion names none.
  const QString folder = data.Stacion.DatabaseName.isEmpty() ? data.DataFolder() : data.Stacion.DatabaseName;
  sql::Connection c(folder);
  auto count = [&](const char* table) {
    bool exists = false;
    // A table whose file does not exist counts as 0 instead of raising an error.
    dbf::resolvePath(QString::fromLatin1(table), folder, &exists);
    if (!exists) return 0;
    // The table name comes only from the fixed literals below, and tip is bound as a parameter.
    auto st = c.prepare(QStringLiteral("select count(*) from %1 where otdelenie = :tip").arg(QString::fromLatin1(table)));
    // A failure to prepare or to fetch raises a database error with the driver's message.
    if (!st.ok()) ds::DatabaseError(st.status().message());
    st.value()->bind(QStringLiteral("tip"), tip);
    auto row = st.value()->next();
    if (!row.ok()) ds::DatabaseError(row.status().message());
    // No result row counts as 0.
    return row.value() ? st.value()->value(0).toInt() : 0;
  };
  use.cards = count("stacion.dbf");
  use.stages = count("MTL.dbf");
  use.census = count("ToDay.dbf");
  return use;
}

QString DepartmentInUseText(const QString& name, int tip, const DepartmentUse& use) {
  QStringList parts;
  // Only nonzero counts are listed. For example, cards 2 and census 5 give "карт больных: 2, строк
  // ежедневок: 5".
  if (use.cards) parts << S("карт больных: %1").arg(use.cards);
  if (use.stages) parts << S("этапов лечения: %1").arg(use.stages);
  if (use.census) parts << S("строк ежедневок: %1").arg(use.census);
  // A blank name is replaced by the department's number alone.
  const QString who = name.trimmed().isEmpty() ? S("Отделение № %1").arg(tip)
                                               : S("Отделение \"%1\" (№ %2)").arg(name.trimmed()).arg(tip);
  return S("%1 не удалено: на него ссылаются %2. Сначала переведите эти записи в другое отделение.")
      .arg(who, parts.join(QStringLiteral(", ")));
}

int DeleteNamelessDepartments(TData& data) {
  ds::Table& otdel = data.Otdel;
  openIfClosed(otdel);
  otdel.CheckBrowseMode();
  // Bookmarks are collected in a first pass and deleted in a second, so deleting does not disturb
  // the walk. Each bookmark is checked again before the jump.
  std::vector<ds::Bookmark> nameless;
  // Departments with TIP 0 or below are never deleted, even when their name is blank.
  for (otdel.First(); !otdel.Eof(); otdel.Next())
    if (otdel.FieldByName(QStringLiteral("TIP"))->AsInteger() > 0 &&
        otdel.FieldByName(QStringLiteral("NAME"))->AsString().trimmed().isEmpty())
      nameless.push_back(otdel.GetBookmark());
  int deleted = 0;
  for (const ds::Bookmark& b : nameless) {
    if (!otdel.BookmarkValid(b)) continue;
    otdel.GotoBookmark(b);
    try {
      otdel.Delete();
      ++deleted;
    } catch (const ds::EAbort&) {
      // The delete rule refused it and has said why.
    }
  }
  // Buffers are flushed only when something was deleted. Otdel always ends on its first row.
  if (deleted) otdel.FlushBuffers();
  otdel.First();
  return deleted;
}

bool AddBed(TData& data, const QString& tip) {
  ds::Table& otdel = data.Otdel;
  // Also refuses when Otdel is closed or empty, in each case before anything is written.
  if (!otdel.Active() || otdel.IsEmpty() || tip.trimmed().isEmpty()) return false;
  if (otdel.FieldByName(QStringLiteral("NAME"))->AsString().trimmed().isEmpty()) return false;
  // Edit is called only when Otdel is not already editing, so pending edits of the department are
  // posted together with DETECT.
  if (!otdel.Editing()) otdel.Edit();
  // DETECT true keeps this department visible under the HideDepartments filter.
  otdel.FieldByName(QStringLiteral("DETECT"))->SetValue(true);
  otdel.PostAndFlush();
  openIfClosed(data.Nastro);
  data.Nastro.Append();
  data.Nastro.FieldByName(QStringLiteral("ID_KOIKI"))->SetValue(tip.trimmed());
  // The link fills ID_OTDEL when the beds follow the department; otherwise
  // the department's number is given here.
  if (data.Nastro.FieldByName(QStringLiteral("ID_OTDEL"))->IsNull())
    data.Nastro.FieldByName(QStringLiteral("ID_OTDEL"))->SetValue(otdel.FieldByName(QStringLiteral("TIP"))->Value());
  data.Nastro.PostAndFlush();
  return true;
}

// --- Holidays ---------------------------------------------------------------------

QString HolidayDateProblem(const QString& text) {
  const QString t = text.trimmed();
  // Requires ASCII digits. isDigit alone would also accept digits of other scripts, which toInt
  // below is not meant to read.
  auto digit = [&](int i) { return t.at(i).isDigit() && t.at(i).unicode() < 128; };
  // Day and month are checked together. For example, "31.04" gives QDate(2000, 4, 31), which is
  // invalid, so it is refused.
  if (t.size() == 5 && digit(0) && digit(1) && t.at(2) == u'.' && digit(3) && digit(4) &&
      QDate(2000, t.mid(3, 2).toInt(), t.left(2).toInt()).isValid())  // 2000 is a leap year: 29.02 passes
    return {};
  return S("Неверно указана дата");
}

QString AddHoliday(TData& data, const QString& dateText, const QString& name, bool exception) {
  if (QString p = HolidayDateProblem(dateText); !p.isEmpty()) return p;
  const QString date = dateText.trimmed();
  ds::Table& h = data.Holiday;
  openIfClosed(h);
  h.CheckBrowseMode();
  // A duplicate is refused before Append, so nothing is written. The comparison uses the trimmed
  // text.
  if (h.Locate(QStringLiteral("DATA"), date)) return S("Такая дата в справочнике уже есть!");
  h.Append();
  h.FieldByName(QStringLiteral("DATA"))->SetValue(date);
  h.FieldByName(QStringLiteral("NAIM"))->SetValue(name.trimmed());
  // IDENT 2 marks a working-day exception; IDENT 1 marks a holiday.
  h.FieldByName(QStringLiteral("IDENT"))->SetValue(exception ? 2 : 1);
  h.PostAndFlush();
  return {};
}

// --- Insured persons ----------------------------------------------------------

namespace {

// Positions Polis on the person of the .ntx whose key best matches one of
// the keys: an exact one first; otherwise the nearest key of the form that
// shares the longest beginning with what the index holds.
PersonHit seekPerson(TData& data, const char* ntxName, const std::vector<QVariantList>& forms) {
  PersonHit hit;
  ds::Table& polis = data.Polis;
  openIfClosed(polis);
  polis.CheckBrowseMode();
  // Without a dbf table behind Polis, the result is not found and Polis does not move.
  dbf::Table* base = polis.dbfTable().get();
  if (!base) return hit;
  bool exists = false;
  // The .ntx is looked for in the folder of Polis's dbf file, and a missing index raises a
  // database error.
  const QString ntx = dbf::resolvePath(QString::fromLatin1(ntxName), QFileInfo(base->path()).absolutePath(), &exists);
  if (!exists) ds::DatabaseError(S("%1: файл не найден").arg(QDir::toNativeSeparators(ntx)));
  auto ix = dbf::ClipperIndex::open(*base, ntx);
  if (!ix.ok()) ds::DatabaseError(ix.status().message());
  // Detaches the index on every exit from this function, including thrown database errors.
  struct Detach {
    dbf::Table* t;
    dbf::ClipperIndex* i;
    ~Detach() { t->detachIndex(i); }
  } detach{base, ix.value().get()};

  // The first living record at or after the cursor.
  auto living = [&](dbf::IndexCursor& c) {
    for (; c.valid(); c.next()) {
      bool deleted = false;
      // A record whose deleted flag cannot be read counts as living.
      if (!base->isDeleted(c.recno(), &deleted).ok() || !deleted) return true;
    }
    return false;
  };
  int best = -1;
  for (const QVariantList& values : forms) {
    const QByteArray key = ix.value()->makeKey(values);
    dbf::IndexCursor c = ix.value()->cursor();
    // Skipping deleted records may move past the searched key, so the key found must still start
    // with it for the hit to be exact.
    bool on = c.seekExact(key) && living(c) && c.key().startsWith(key);
    if (on) {
      // An exact hit ends the search, and the later forms are not tried.
      hit = {true, true, c.recno()};
      break;
    }
    // Past every key: the last person is the nearest.
    on = c.seekNearest(key) ? living(c) : false;
    if (!on) {
      // Walks back from the last key to the last living record. An empty index, or one where no
      // record is living, skips this form.
      if (!c.last()) continue;
      while (c.valid()) {
        bool deleted = false;
        if (base->isDeleted(c.recno(), &deleted).ok() && !deleted) break;
        if (!c.prev()) break;
      }
      if (!c.valid()) continue;
    }
    const QByteArray found = c.key();
    int common = 0;
    while (common < key.size() && common < found.size() && key[common] == found[common]) ++common;
    if (common > best) {
      best = common;
      hit = {true, false, c.recno()};
    }
  }
  // Polis moves only when something was found; otherwise its position is kept.
  if (hit.found) polis.GotoBookmark(ds::Bookmark{ds::RowId(hit.recno)});
  return hit;
}

}  // namespace

PersonHit FindPolicy(TData& data, const QString& seria, const QString& number) {
  if (number.trimmed().isEmpty()) return {};
  // Series are typed in capitals; a base may hold them in either case.
  const QString s = seria.trimmed();
  // The upper-case series is tried first. The series as typed is added only when it differs.
  std::vector<QVariantList> forms = {{s.toUpper(), number.trimmed()}};
  if (s != s.toUpper()) forms.push_back({s, number.trimmed()});
  PersonHit hit = seekPerson(data, "polis.ntx", forms);
  hit.matches = hit.exact;
  return hit;
}

QString PersonNotFoundText(bool byPolicy, const QString& typed) {
  return byPolicy ? QStringLiteral("Застрахованный с полисом «%1» в базе «polis.dbf» не найден.\n"
                                   "Проверьте серию и номер полиса.")
                        .arg(typed)
                  : QStringLiteral("Застрахованный «%1» в базе «polis.dbf» не найден.\n"
                                   "Проверьте фамилию, имя и отчество.")
                        .arg(typed);
}

QString CapitalizedName(const QString& s) {
  const QString t = s.trimmed();
  // For example, " иВАНОВ " becomes "Иванов".
  return t.isEmpty() ? t : t.left(1).toUpper() + t.mid(1).toLower();
}

PersonHit FindByName(TData& data, const QString& family, const QString& name, const QString& father) {
  // Bases are delivered in capitals or with initial capitals: both forms are
  // tried, the typed one last.
  const QVariantList capital = {CapitalizedName(family), CapitalizedName(name), CapitalizedName(father)};
  const QVariantList upper = {family.trimmed().toUpper(), name.trimmed().toUpper(), father.trimmed().toUpper()};
  const QVariantList typed = {family.trimmed(), name.trimmed(), father.trimmed()};
  // Forms are tried in this order: capitalised, upper case, as typed. Earlier forms win ties on
  // the shared beginning.
  PersonHit hit = seekPerson(data, "polis_fio.ntx", {capital, upper, typed});
  hit.matches = hit.exact;
  // A nearest hit still counts as a match when every non-empty typed part equals its field,
  // ignoring case. For example, only "Иванов" typed matches any person with FAMILY Иванов.
  if (hit.found && !hit.exact) {
    hit.matches = true;
    const std::pair<const char*, QString> parts[] = {{"FAMILY", family}, {"NAME", name}, {"FATHER", father}};
    for (const auto& [field, text] : parts)
      if (!text.trimmed().isEmpty() &&
          data.Polis.FieldByName(QString::fromLatin1(field))->AsString().trimmed().compare(text.trimmed(), Qt::CaseInsensitive) != 0)
        hit.matches = false;
  }
  return hit;
}

// --- MES ---------------------------------------------------------------------------

bool MesFindNext(ds::Dataset& mes, const QString& diagnosis, bool afterHit) {
  openIfClosed(mes);
  const QString code = diagnosis.trimmed();
  // With afterHit, the search moves on from the current row, so repeated calls step through
  // successive matches.
  if (afterHit)
    mes.Next();
  else
    mes.First();
  // After the last row Next leaves Eof set: the walk is over.
  while (!mes.Eof() && !mes.IsEmpty()) {
    if (CodeListMatches(mes.FieldByName(QStringLiteral("NOZOLOG"))->AsString(), code)) return true;
    mes.Next();
  }
  mes.First();
  return false;
}

// --- Oncology handbooks -----------------------------------------------------

const std::array<OncoCatalog, 19> kOncoCatalogs = {{
    {"Классификатор противопоказаний и отказов", "SPR_ONCO_DECLINES.DBF"},
    {"Классификатор стадий онкологии", "SPR_ONCO_STAGES.DBF"},
    {"Классификатор Tumor", "SPR_ONCO_TUMOR.DBF"},
    {"Классификатор Nodus", "SPR_ONCO_NODUS.DBF"},
    {"Классификатор Metastasis", "SPR_ONCO_METAS.DBF"},
    {"Справочник соответствия стадий TNM", "SPR_ONCO_STAGE_TO_TNM.dbf"},
    {"Класификатор гистологический признаков", "SPR_ONCO_GIST_SIGNS.DBF"},
    {"Классификатор результатов гистологических исследований", "SPR_ONCO_GIST_TEST.DBF"},
    {"Классификатор соответствия гистологических признаков диагнозам", "SPR_ONCO_SIGN_TO_DIAG.dbf"},
    {"Классификатор маркёров", "SPR_ONCO_MARKERS.DBF"},
    {"Классификатор значений  маркёров", "SPR_ONCO_MARKER_RESULTS.DBF"},
    {"Классификатор соответствия маркёров диагнозам", "SPR_ONCO_MARK_TO_DIAG.dbf"},
    {"Классификатор типов лечения", "SPR_ONCO_USLUG_TYPES.DBF"},
    {"Классификатор типов хирургического лечения", "SPR_ONCO_SURGERY_TYPES.DBF"},
    {"Классификатор линий лекарственной терапии", "SPR_ONCO_THERAPY_LINES.DBF"},
    {"Классификатор циклов лекарственной терапии", "SPR_ONCO_THERAPY_CYCLES.DBF"},
    {"Классификатор типов лучевой терапии", "SPR_ONCO_RAD_TYPES.DBF"},
    {"Классификатор решений консилиума", "SPR_ONCO_CONSILIUM.DBF"},
    {"Классификатор поводов обращения", "SPR_ONCO_CAUSE.DBF"},
}};

void OpenOncoCatalog(TDM_ONCO& onco, int index, const QDate& day) {
  // An out-of-range index returns before Close, so the query is left as it was.
  if (index < 0 || index >= int(kOncoCatalogs.size())) return;
  ds::Query& q = onco.queryOncoCalalog;
  // The query is closed before its macros change and opened again afterwards.
  q.Close();
  // The file name comes from the fixed list above, the date from a date
  // picker: neither is typed text.
  q.MacroByName(QStringLiteral("TABLE_NAME"))
      ->SetAsString(QStringLiteral("\"%1\"").arg(QString::fromLatin1(kOncoCatalogs[size_t(index)].file)));
  q.MacroByName(QStringLiteral("INTERVAL"))
      ->SetAsString(DatedIntervalMacro(day.isValid() ? day.toString(QStringLiteral("dd.MM.yyyy")) : QString()));
  // CUSTOM is cleared on each call, so a condition set earlier does not carry over to this
  // handbook.
  q.MacroByName(QStringLiteral("CUSTOM"))->SetAsString(QString());
  q.Open();
}

}  // namespace facility
