/*
 * Prices one stage of care from the tariff base. Price is the entry point: it works out the
 * stage's days and chooses a path by the type of stay and the payment kind. The paths are KSG,
 * which compares a therapeutic and a surgical group, high-tech care, and counted services. A
 * surcharge per channel is added at the end. Every lookup goes through tariffs_ for the hospital
 * lpu_. A missing tariff or an unreadable MES code raises PricingError, which carries a message
 * naming the stage and the patient.
 */
#include "reports/StagePricing.h"

#include <algorithm>

#include "common/StacRoutines.h"

namespace reports {

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// An invalid date gives an empty string, so a stage without dates still gets a readable name.
QString dateText(const QDate& d) { return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString(); }

// "В" (adults) from 18 full years, else "Д".
QString ageGroup(int years) { return years >= 18 ? S("В") : S("Д"); }

// The values 1 and 4 of the two standard fields count as completed.
bool standardCompleted(int v) { return v == 1 || v == 4; }

// A group column that names a group (a NULL of any type names none).
bool specific(const QVariant& v) { return !v.isNull() && !v.toString().trimmed().isEmpty(); }

}  // namespace

qint64 LevelTariffs::at(const QString& column) const {
  // The column name is upper-cased before the lookup, and a column the row lacks prices at 0.
  const auto it = byColumn.find(column.toUpper());
  return it == byColumn.end() ? 0 : it->second;
}

// --- Pieces ------------------------------------------------------------------------

bool StagePricing::SplitMes(const QString& kodMes, int* level, int* group) {
  // For example "312" gives level 2 (first digit minus one) and group 12. "45" gives level 3 and
  // group 5, because mid takes only what is there.
  const QString s = kodMes.trimmed();
  // The code is a number written in decimal: its first digit gives the level,
  // the second and third the profile group.
  if (s.size() < 2) return false;
  for (QChar c : s)
    if (!c.isDigit() || c.unicode() > '9') return false;
  const QString x = s.mid(1, 2);
  *level = s[0].unicode() - '0' - 1;
  *group = x.toInt();
  return true;
}

QString StagePricing::LevelColumn(int level, bool higher) {
  static const char* const names[] = {"R_UR", "S_UR", "G_UR", "K_UR"};
  // Levels 1 to 4 map in order to R_UR, S_UR, G_UR and K_UR; any other level gives an empty name,
  // which the callers report as missing.
  if (level < 1 || level > 4) return {};
  QString c = QString::fromLatin1(names[level - 1]);
  // The base keeps no "S_UR_G" tariff: a rural hospital with the higher
  // beds is priced at its own level.
  if (higher && level != 2) c += QStringLiteral("_G");
  return c;
}

bool StagePricing::InMkbList(const QString& list, const QString& code) {
  for (const QString& item : list.split(u',', Qt::SkipEmptyParts)) {
    const QString t = item.trimmed();
    if (t.isEmpty()) continue;
    // An item without a dash is a range whose two ends are the same code.
    const qsizetype dash = t.indexOf(u'-');
    const QString low = (dash < 0 ? t : t.left(dash)).trimmed();
    const QString high = (dash < 0 ? t : t.mid(dash + 1)).trimmed();
    // Byte order of the codes (Latin letters, digits and points).
    if (QString::compare(code, low, Qt::CaseSensitive) >= 0 && QString::compare(code, high, Qt::CaseSensitive) <= 0)
      return true;
  }
  return false;
}

QString StagePricing::stageName(const StageInput& in) const {
  const PricingStage& s = in.stage;
  // The stage is named by its number, its MES code or "не указан", its dates and the patient's
  // full name, for the error messages.
  return S("№%1 (МЭС %2, с %3 по %4) пациента %5 %6 %7")
      .arg(s.nomMtl)
      .arg(s.kodMes.trimmed().isEmpty() ? S("не указан") : s.kodMes.trimmed(), dateText(s.start), dateText(s.end),
           in.card.family.trimmed(), in.card.name.trimmed(), in.card.father.trimmed());
}

void StagePricing::missing(const StageInput& in, const QString& what) const {
  // Always throws, so callers may treat the code after a call as reached only when the tariff was
  // found.
  throw PricingError(PricingError::MissingTariff,
                     S("Справка о стоимости не составлена: для этапа лечения %1 в базе экспертизы %2. "
                       "Дополните базу экспертизы или исправьте этап и повторите справку.")
                         .arg(stageName(in), what));
}

void StagePricing::split(const StageInput& in, int* level, int* group) {
  // Throws when the MES code is not at least two ASCII digits.
  if (!SplitMes(in.stage.kodMes, level, group))
    throw PricingError(PricingError::UnsplitMes, S("Не указан код МЭС ") + in.card.family + u' ' + in.card.name +
                                                     u' ' + in.card.father + u'\r' + in.stage.kodMes.trimmed());
}

StagePricing::Days StagePricing::StageDays(const StageInput& in) {
  const QDate start = in.stage.start, end = in.stage.end;
  Days d;
  // A stage without both dates has no days (an open stage ends "before" it began).
  const bool dated = start.isValid() && end.isValid();
  d.days = dated ? TStacRoutines::DaysInPeriod(start, end) : 0;
  // Outside the 24-hour stay, the count also includes the first day and drops the days off of the
  // hospital in the period.
  if (in.card.tipStac != 1 && dated) d.days = d.days + 1 - tariffs_.DaysOff(lpu_, start, end);
  // stepTwo keeps this count before the clamps below, so it can be zero or negative for a stage
  // that ends before it begins.
  d.stepTwo = d.days;
  if (!dated || end < start)
    d.days = 0;
  else if (end == start)
    d.days = 1;
  return d;
}

qint64 StagePricing::bedDayRate(const StageInput& in, int group, const QString& column) {
  // The age is taken on the day the stage began and picks the adult or child rate.
  const int age = TStacRoutines::CountVozrast(in.card.dr, in.stage.start);
  const std::optional<qint64> r =
      tariffs_.BedDayRate(group, ageGroup(age), in.card.outStac, in.card.tipStac, column);
  // A rate that is absent makes missing throw, so the dereference below only runs on a found rate.
  if (!r)
    missing(in, S("нет стоимости койко-дня (профиль %1, %2, уровень %3)")
                    .arg(group)
                    .arg(age >= 18 ? S("взрослые") : S("дети"), column));
  return *r;
}

qint64 StagePricing::rehabRate(const StageInput& in, int group, const QString& column) {
  const std::optional<qint64> r =
      tariffs_.RehabRate(group, TStacRoutines::GetFirstDayREP(in.card.outStac), column);
  if (!r) missing(in, S("нет стоимости койко-дня реабилитации (профиль %1, уровень %2)").arg(group).arg(column));
  return *r;
}

// --- Grouping ------------------------------------------------------------------------

StagePricing::Group StagePricing::therapeutic(const StageInput& in, const QString& column) {
  const bool round = in.card.tipStac == 1;
  const QDate first = TStacRoutines::GetFirstDayREP(in.card.outStac), last = TStacRoutines::GetLastDayREP(in.card.outStac);
  TherapeuticQuery q;
  q.mkb = tariffs_.TransDiag(in.stage.stacDiag);
  q.pol = in.card.pol;
  q.ts = in.card.tipStac;
  // The query's allTs value is 6 for the 24-hour stay and 5 otherwise.
  q.allTs = round ? 6 : 5;
  q.outStac = first;
  q.vozrast = TStacRoutines::CountVozrast(in.card.dr, in.stage.start);
  const std::vector<TherapeuticRow> rows = tariffs_.Therapeutic(q);
  Group g;
  if (rows.empty()) return g;
  bool special = false;
  for (const TherapeuticRow& r : rows) {
    const bool dependent = !r.vozrKsg.isNull() || !r.polKsg.isNull();
    // The first row is always taken. A later row replaces it while none taken so far names a
    // specific age or sex group, and then only when it is marked "Тер." or depends on age or sex
    // at all. Once a specific group has been taken, it stays.
    if (g.ksg == 0 || (!special && (r.tip.trimmed() == S("Тер.") || dependent))) {
      g.tariff = r.tariffs.at(column);
      g.ksg = r.kod;
      special = specific(r.vozrKsg) || specific(r.polKsg);
    }
  }
  // Polytrauma, by the region of the diagnosis on the last row.
  const QString region = rows.back().kodObl.trimmed();
  if (!region.isEmpty()) {
    if (region == QStringLiteral("T7")) {
      g.ksg = 127;
    } else {
      PolytraumaQuery p;
      p.mkb = q.mkb;
      p.mkb1 = tariffs_.TransDiag(in.stage.accomp[0]);
      p.mkb2 = tariffs_.TransDiag(in.stage.accomp[1]);
      p.mkb3 = tariffs_.TransDiag(in.stage.accomp[2]);
      p.comp1 = tariffs_.TransDiag(in.stage.comp[0]);
      p.comp2 = tariffs_.TransDiag(in.stage.comp[1]);
      p.comp3 = tariffs_.TransDiag(in.stage.comp[2]);
      // The polytrauma query uses the first day of the reporting period for the 24-hour stay and
      // the last day otherwise, while the KSG tariff below uses the opposite day.
      p.dbeg = round ? first : last;
      const std::vector<PolytraumaRow> pr = tariffs_.Polytrauma(p);
      const bool complicated = std::any_of(pr.begin(), pr.end(), [](const PolytraumaRow& r) { return r.pc > 0; });
      // The group 127 is chosen when any matched row has pc above zero or when more than one row
      // matched.
      if (complicated || pr.size() > 1) g.ksg = 127;
    }
    if (g.ksg > 0) g.tariff = tariffs_.KsgTariff(column, g.ksg, in.card.tipStac, round ? last : first);
  }
  return g;
}

StagePricing::Group StagePricing::surgical(const StageInput& in, int level, int therapeuticKsg,
                                           const QString& column) {
  const PricingStage& s = in.stage;
  const bool lastStage = s.nomMtl == in.lastNomMtl;
  Group best;
  for (const PricingOperation& op : in.operations) {
    if (!op.date.isValid() || !s.start.isValid() || op.date < s.start) continue;
    // An operation on the stage's last day counts only for the card's last stage, so it is never
    // priced in two stages.
    const bool inside = s.end.isValid() && (op.date < s.end || (op.date == s.end && lastStage));
    if (!inside || op.uslug.trimmed().isEmpty()) continue;
    SurgicalQuery q;
    q.uslug = op.uslug.trimmed();
    q.pol = in.card.pol;
    q.ts = in.card.tipStac;
    q.outStac = in.card.outStac;
    q.repBeg = TStacRoutines::GetFirstDayREP(in.card.outStac);
    q.ur = QString::number(level);
    q.vDay = in.card.dr.isValid() && s.start.isValid() ? in.card.dr.daysTo(s.start) : 0;
    const std::vector<SurgicalRow> rows = tariffs_.Surgical(q);
    const SurgicalRow* found = nullptr;
    // When the first row names a vKsg, the row marked "in" for the therapeutic group is preferred,
    // and otherwise the last row marked "other".
    if (!rows.empty() && !rows.front().vKsg.trimmed().isEmpty()) {
      const SurgicalRow* other = nullptr;
      for (const SurgicalRow& r : rows) {
        const QString v = r.vKsg.trimmed();
        if (r.kod == therapeuticKsg && v == QStringLiteral("in")) {
          found = &r;
          break;
        }
        if (v == QStringLiteral("other")) other = &r;
      }
      // found stays null when neither an "in" row nor an "other" row exists, and the operation
      // then prices at 0.
      if (!found) found = other;
    } else if (!rows.empty() && !rows.front().ksg.trimmed().isEmpty()) {
      const SurgicalRow* fallback = nullptr;
      const QString diag = s.stacDiag.trimmed();
      for (const SurgicalRow& r : rows) {
        const QString mkb = r.mkb.trimmed();
        if (mkb == QStringLiteral("*")) {
          fallback = &r;
        } else if (InMkbList(mkb, diag)) {
          found = &r;
          break;
        }
      }
      // A row whose MKB list holds the diagnosis wins; failing that, the last "*" row, and failing
      // that, the last row.
      if (!found) found = fallback ? fallback : &rows.back();
    } else if (!rows.empty()) {
      found = &rows.front();
    }
    const Group g = found ? Group{found->kod, found->tariffs.at(column)} : Group{};
    // The earlier operation wins a tie.
    if (g.tariff > best.tariff) best = g;
  }
  return best;
}

// --- Paths ---------------------------------------------------------------------------

StagePrice StagePricing::ksg(const StageInput& in, const Days& d) {
  const bool round = in.card.tipStac == 1;
  int level = 0, group = 0;
  QString column;
  if (round) {
    // The level is the first digit of the MES code; a city hospital has no level 2.
    split(in, &level, &group);
    // Outside rural hospitals, level 2 becomes level 1.
    if (level == 2 && tariffs_.LpuSelo(lpu_) != 1) level = 1;
    column = LevelColumn(level, tariffs_.GospUr(lpu_) == 1);
    if (column.isEmpty())
      missing(in, S("нет уровня оказания помощи %1 (первая цифра кода МЭС должна быть от 2 до 5)").arg(level));
  } else {
    // The level of a day hospital is that of its licence for the bed profile.
    const int age = TStacRoutines::CountVozrast(in.card.dr, in.card.inStac);
    level = tariffs_.DayHospitalLevel(lpu_, in.card.tipStac, ageGroup(age), in.stage.profile, in.stage.start);
    int fromMes = 0;
    // Here the MES code gives only the profile group; the level comes from the hospital's licence.
    split(in, &fromMes, &group);
    column = LevelColumn(level, false);
    if (column.isEmpty())
      missing(in, S("нет уровня оказания помощи: в паспорте ЛПУ %1 нет строки для профиля %2 и типа стационара %3")
                      .arg(lpu_)
                      .arg(in.stage.profile)
                      .arg(in.card.tipStac));
  }
  StagePrice p;
  if (in.stage.vidPom == 5) {
    // Rehabilitation (vidPom 5) skips the groups: its cost is days times the rehabilitation rate.
    p.cost = d.days * rehabRate(in, group, column);
    p.days = d.days;
    return p;
  }
  const Group t = therapeutic(in, column);
  const Group s = surgical(in, level, t.ksg, column);
  const Group& q = t.tariff >= s.tariff ? t : s;  // the therapeutic group wins a tie
  // A tariff of zero in both groups gives an empty price, so Price adds no surcharge.
  if (q.tariff == 0) return p;
  p.ksg = q.ksg;
  if (round) {
    if (standardCompleted(in.stage.stanLecen) && standardCompleted(in.stage.stanObsl))
      p.cost = q.tariff;
    else
      p.cost = std::min(d.days * bedDayRate(in, group, column), q.tariff);
    p.days = d.days;
  } else {
    p.cost = in.sharedDay ? d.days * bedDayRate(in, group, column) : q.tariff;
    // The priced days are the clamped count when the full tariff was paid, and the unclamped
    // stepTwo when the cost came from bed days.
    p.days = p.cost == q.tariff ? d.days : d.stepTwo;
  }
  return p;
}

StagePrice StagePricing::vmp(const StageInput& in, const Days& d) {
  // Anaesthesia when every operation of the card had one; the service is
  // that of the first operation without, or of the last one.
  VmpQuery q;
  const std::vector<PricingOperation>& ops = in.operations;
  size_t stop = 0;
  while (stop < ops.size() && ops[stop].anaesthes > 0) ++stop;
  q.anast = !ops.empty() && stop == ops.size() ? 1 : 0;
  if (!ops.empty()) q.usl = ops[std::min(stop, ops.size() - 1)].uslug.trimmed();
  q.vMes = in.stage.kodMes.trimmed();
  q.dbeg = TStacRoutines::GetFirstDayREP(in.card.outStac);
  q.mkb1 = tariffs_.TransDiag(in.stage.stacDiag);
  q.mkb2 = q.mkb1.left(3);
  q.vMet = in.stage.vmpMet;
  StagePrice p;
  // A cost of zero or below leaves the price empty, with no days.
  const qint64 cost = tariffs_.VmpCost(q);
  if (cost > 0) {
    p.cost = cost;
    p.days = d.days;
  }
  return p;
}

StagePrice StagePricing::services(const StageInput& in) {
  // MAX_KOL limits the rows of one service code within one stage of care.
  std::vector<PricingService> rows = in.services;
  // Sorting by code, then stage, then dokaz, puts each run of one code within one stage together.
  // Rows that are equal on all three keep their order.
  std::stable_sort(rows.begin(), rows.end(), [](const PricingService& a, const PricingService& b) {
    const QString ua = a.uslug.trimmed(), ub = b.uslug.trimmed();
    if (ua != ub) return ua < ub;
    if (a.stage != b.stage) return a.stage < b.stage;
    return a.dokaz < b.dokaz;
  });
  // The trailing comma makes the diagnosis match a whole code in the tariff's list: "J12," is
  // found in "J11,J12,", but "J1," is not.
  const QString diag = in.stage.stacDiag.trimmed() + u',';
  StagePrice p;
  QString runCode;
  int runStage = 0;
  qint64 runCount = 0;
  bool first = true;
  for (const PricingService& r : rows) {
    const std::optional<ServiceTariff> t = tariffs_.Service(r.uslug.trimmed(), r.dokaz, r.stage, in.omsProfile);
    if (!t) continue;
    const QString diags = t->diags.trimmed();
    if ((!diags.isEmpty() && !diags.contains(diag)) || t->spr == 0) continue;
    // A new run starts at each change of code or stage, and its count restarts at zero.
    if (first || r.uslug.trimmed() != runCode || r.stage != runStage) {
      first = false;
      runCode = r.uslug.trimmed();
      runStage = r.stage;
      runCount = 0;
    }
    // maxKol 0 means no limit. With maxKol 2, three rows of one run add only the first two, in
    // dokaz order.
    if (t->maxKol == 0 || runCount < t->maxKol) {
      p.cost += t->cost * r.kolvo;
      ++runCount;
    }
  }
  return p;
}

StagePrice StagePricing::Price(const StageInput& in) {
  const Days d = StageDays(in);
  const PricingStage& s = in.stage;
  const bool round = in.card.tipStac == 1;
  StagePrice p;
  bool surchargeApplies = true;
  if (round) {
    const QString mes = s.kodMes.trimmed();
    bool numeric = false;
    const double mesValue = mes.toDouble(&numeric);
    // A MES code that is empty or reads as the number zero, such as "000", counts as none.
    const bool noMes = mes.isEmpty() || (numeric && mesValue == 0);
    // Returns before the surcharge, so such a stage carries neither cost nor surcharge.
    if (s.profile == 0 || noMes) return p;
    if (s.oplat == 1)
      p = ksg(in, d);
    else if (s.oplat == 6)
      p = vmp(in, d);
    // A zero cost also clears the days, which keeps the surcharge off.
    if (p.cost == 0) p.days = 0;
  } else if (s.vidMtl != 0) {
    p = services(in);
    // A stage priced by services never carries the per-channel surcharge.
    surchargeApplies = false;
  } else if (s.oplat == 1) {
    p = ksg(in, d);
  } else if (s.oplat == 6) {
    p = vmp(in, d);
  } else {
    // Other payment kinds carry no cost, but their days still draw the surcharge below.
    p.days = d.stepTwo;
  }
  if (surchargeApplies && p.days != 0) {
    const qint64 cost = tariffs_.OneChannelCost(lpu_, in.card.tipStac, in.card.outStac);
    if (round)
      p.surcharge = s.nomMtl == 1 ? cost : 0;
    else
      p.surcharge = cost * p.days;
  }
  return p;
}

}  // namespace reports
