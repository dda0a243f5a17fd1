/*
 * Answers the pricing code's tariff questions from the expertise database through the data
 * module's IbQuery objects. Some queries keep statements prepared elsewhere and only get
 * parameters here: q_holiday, q_terKSG, q_politravm, q_hirKSG, q_VMP, q_onech and MTLUSL. DaysOff
 * also runs a second statement on the shared query dq1. The remaining dq1 methods set their
 * statement anew on each call, so dq1 holds only the latest one. Each method closes its query,
 * binds every value as a parameter, opens it through Opened and reads it, and Opened closes it
 * again when the scope ends. A level column name is put into a statement's text only after
 * checkedColumn finds it in LevelColumns.
 */
#include "reports/ExpertTariffs.h"

#include "common/StacRoutines.h"
#include "database/uDM.h"

namespace reports {

namespace {

// Opens q and closes it again when the reader is done.
struct Opened {
  IbQuery& q;
  // The query opens on construction and closes in the destructor, so it is closed again even when
  // reading a field throws.
  explicit Opened(IbQuery& query) : q(query) { q.Open(); }
  ~Opened() { q.Close(); }
};

// An invalid date is bound as a null of date type rather than as an untyped null.
QVariant dateParam(const QDate& d) { return d.isValid() ? QVariant(d) : QVariant(QMetaType(QMetaType::QDate)); }

LevelTariffs tariffsOf(const IbQuery& q) {
  LevelTariffs t;
  // Only the level columns present in the result row are stored; missing ones are absent from
  // byColumn rather than zero.
  for (const QString& c : ExpertTariffs::LevelColumns())
    if (q.HasField(c)) t.byColumn[c] = q.AsCurrency(c);
  return t;
}

// A level column name that can stand in a statement: one of the known ones.
QString checkedColumn(const QString& column) {
  // The match ignores case, so "k_ur" passes as "K_UR". An unknown name raises IbError before any
  // statement is set.
  const QString c = column.toUpper();
  if (!ExpertTariffs::LevelColumns().contains(c))
    throw IbError(QStringLiteral("Неизвестный столбец уровня тарифа «%1».").arg(column));
  return c;
}

}  // namespace

const QStringList& ExpertTariffs::LevelColumns() {
  // This list is the only set of column names checkedColumn lets into statement text.
  static const QStringList c = {QStringLiteral("K_UR"),   QStringLiteral("G_UR"),   QStringLiteral("R_UR"),
                                QStringLiteral("S_UR"),   QStringLiteral("K_UR_G"), QStringLiteral("G_UR_G"),
                                QStringLiteral("R_UR_G")};
  return c;
}

QString ExpertTariffs::TransDiag(const QString& code) {
  // An empty code has no translation: no need to ask.
  if (code.trimmed().isEmpty()) return {};
  QString out;
  TStacRoutines::TransDiag(dm_, code, out);
  return out;
}

qint64 ExpertTariffs::DaysOff(int lpu, const QDate& dbeg, const QDate& dend) {
  // The statement of q_holiday is set elsewhere; here it only gets the hospital and the two dates.
  IbQuery& q = dm_.q_holiday;
  q.Close();
  q.ParamByName(QStringLiteral("lpu"), lpu);
  q.ParamByName(QStringLiteral("dbeg"), dateParam(dbeg));
  q.ParamByName(QStringLiteral("dend"), dateParam(dend));
  qint64 off = 0;
  {
    // Opened is scoped to this block so that q_holiday is closed before dq1 is used.
    Opened o(q);
    off = q.AsInteger(QStringLiteral("cnt")) + q.AsInteger(QStringLiteral("cnt1"));
  }
  // The holiday query counts a holiday that is also an extra day off of the
  // hospital in both of its counts: such days are taken back once.
  IbQuery& b = dm_.dq1;
  b.Close();
  b.SetSQL({QStringLiteral("select count(h.id) cnt from holiday h"),
            QStringLiteral("join holiday_except he on he.except_day=h.holiday and he.lpu_code=:lpu and he.day_type=2"),
            QStringLiteral("where h.holiday between :dbeg and :dend and h.holiday not in"),
            QStringLiteral("  (select hw.except_day from holiday_except hw where hw.lpu_code=:lpu and hw.day_type=1"),
            QStringLiteral("   and (hw.except_day between :dbeg and :dend))")});
  b.ParamByName(QStringLiteral("lpu"), lpu);
  b.ParamByName(QStringLiteral("dbeg"), dateParam(dbeg));
  b.ParamByName(QStringLiteral("dend"), dateParam(dend));
  Opened o(b);
  // For example, cnt 3 and cnt1 2 with one day counted in both gives 3 + 2 - 1 = 4 days off.
  return off - b.AsInteger(QStringLiteral("cnt"));
}

int ExpertTariffs::LpuSelo(int lpu) {
  IbQuery& q = dm_.dq1;
  q.Close();
  q.SetSQL({QStringLiteral("select l.lpu_selo from lpu l"), QStringLiteral("where l.id=:lpu")});
  q.ParamByName(QStringLiteral("lpu"), lpu);
  Opened o(q);
  return q.AsInteger(QStringLiteral("lpu_selo"));
}

int ExpertTariffs::GospUr(int lpu) {
  IbQuery& q = dm_.dq1;
  q.Close();
  // A hospital with a null gosp_lpu reads as level 0.
  q.SetSQL({QStringLiteral("select coalesce(l.gosp_lpu,0) gosp_ur from lpu l where l.id=:lpu")});
  q.ParamByName(QStringLiteral("lpu"), lpu);
  Opened o(q);
  return q.AsInteger(QStringLiteral("gosp_ur"));
}

int ExpertTariffs::DayHospitalLevel(int lpu, int ts, const QString& vozr, int prf, const QDate& start) {
  IbQuery& q = dm_.dq1;
  q.Close();
  // The level is 1 for 'Р', or 2 for 'Р' at a hospital with lpu_selo 1; it is 3 for 'Г' and 4 for
  // 'К'. Passport rows with vozrast 'О' match any age.
  q.SetSQL({QStringLiteral("select iif((l.lpu_selo=1 and ps.urov='Р'),2,"),
            QStringLiteral("                   case ps.urov when 'Р' then 1"),
            QStringLiteral("                                when 'Г' then 3"),
            QStringLiteral("                                when 'К' then 4 end) urov from pass_lpu ps"),
            QStringLiteral("join lpu l on l.id=ps.lpu_code"),
            QStringLiteral("join lst_koiki lk on lk.oms=ps.prof_code"),
            QStringLiteral("where ps.lpu_code=:lpu and lk.tip=:prf and (ps.vozrast=:vozr or ps.vozrast='О')"),
            QStringLiteral("     and ps.date_beg<=:start and (ps.date_end>=:start or ps.date_end is null) and "
                           "ps.tip_stac=:ts"),
            QStringLiteral("order by ps.date_beg")});
  q.ParamByName(QStringLiteral("lpu"), lpu);
  q.ParamByName(QStringLiteral("ts"), ts);
  q.ParamByName(QStringLiteral("vozr"), vozr);
  q.ParamByName(QStringLiteral("prf"), prf);
  q.ParamByName(QStringLiteral("start"), dateParam(start));
  Opened o(q);
  // With no passport row the level is 0.
  if (q.IsEmpty()) return 0;
  // Rows are ordered by date_beg, so the last row is the passport record that starts latest.
  q.Last();
  return q.AsInteger(QStringLiteral("urov"));
}

std::optional<qint64> ExpertTariffs::RehabRate(int tip, const QDate& dbeg, const QString& column) {
  const QString c = checkedColumn(column);
  IbQuery& q = dm_.dq1;
  q.Close();
  q.SetSQL({QStringLiteral("select * from reabil_koiki rk"), QStringLiteral("join profil p on p.tip_prof=rk.tip_koiki"),
            QStringLiteral("where p.prof_mes=:tip and rk.datefrom<=:dbeg and ((rk.dateto>=:dbeg) or (rk.dateto is "
                           "null))")});
  q.ParamByName(QStringLiteral("tip"), tip);
  q.ParamByName(QStringLiteral("dbeg"), dateParam(dbeg));
  Opened o(q);
  // When no rate row matches, the result is nullopt; when several match, the first returned row is
  // used.
  if (q.IsEmpty()) return std::nullopt;
  return q.AsCurrency(c);
}

std::optional<qint64> ExpertTariffs::BedDayRate(int tip, const QString& vozr, const QDate& outStac, int ts,
                                                const QString& column) {
  const QString c = checkedColumn(column);
  IbQuery& q = dm_.dq1;
  q.Close();
  q.SetSQL({QStringLiteral("select * from koiki14 k"), QStringLiteral("join profil p on p.tip_prof=k.tip_koiki"),
            QStringLiteral("where p.prof_mes=:tip and k.vozr=:vozr and"),
            QStringLiteral("      k.datefrom<=:out_stac and ((k.dateto>=:out_stac) or (k.dateto is null)) and "
                           "k.ts=:ts")});
  q.ParamByName(QStringLiteral("tip"), tip);
  q.ParamByName(QStringLiteral("vozr"), vozr);
  // Bed-day rates are chosen by the discharge date, unlike the rehabilitation rate, which uses the
  // start date.
  q.ParamByName(QStringLiteral("out_stac"), dateParam(outStac));
  q.ParamByName(QStringLiteral("ts"), ts);
  Opened o(q);
  if (q.IsEmpty()) return std::nullopt;
  return q.AsCurrency(c);
}

std::vector<TherapeuticRow> ExpertTariffs::Therapeutic(const TherapeuticQuery& p) {
  IbQuery& q = dm_.q_terKSG;
  q.Close();
  q.ParamByName(QStringLiteral("pol"), p.pol);
  q.ParamByName(QStringLiteral("vozrast"), p.vozrast);
  q.ParamByName(QStringLiteral("ts"), p.ts);
  q.ParamByName(QStringLiteral("all_ts"), p.allTs);
  q.ParamByName(QStringLiteral("out_stac"), dateParam(p.outStac));
  q.ParamByName(QStringLiteral("mkb"), p.mkb);
  Opened o(q);
  std::vector<TherapeuticRow> rows;
  for (q.First(); !q.Eof(); q.Next()) {
    TherapeuticRow r;
    r.kod = q.AsInteger(QStringLiteral("kod"));
    r.tip = q.AsString(QStringLiteral("tip"));
    r.vozrKsg = q.Value(QStringLiteral("vozr_ksg"));
    r.polKsg = q.Value(QStringLiteral("pol_ksg"));
    r.kodObl = q.AsString(QStringLiteral("kod_obl"));
    r.tariffs = tariffsOf(q);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<PolytraumaRow> ExpertTariffs::Polytrauma(const PolytraumaQuery& p) {
  IbQuery& q = dm_.q_politravm;
  q.Close();
  q.ParamByName(QStringLiteral("mkb"), p.mkb);
  q.ParamByName(QStringLiteral("mkb1"), p.mkb1);
  q.ParamByName(QStringLiteral("mkb2"), p.mkb2);
  q.ParamByName(QStringLiteral("mkb3"), p.mkb3);
  q.ParamByName(QStringLiteral("mkb_comp1"), p.comp1);
  q.ParamByName(QStringLiteral("mkb_comp2"), p.comp2);
  q.ParamByName(QStringLiteral("mkb_comp3"), p.comp3);
  q.ParamByName(QStringLiteral("dbeg"), dateParam(p.dbeg));
  Opened o(q);
  std::vector<PolytraumaRow> rows;
  for (q.First(); !q.Eof(); q.Next())
    rows.push_back({q.AsString(QStringLiteral("kod_obl")), q.AsInteger(QStringLiteral("pc"))});
  return rows;
}

qint64 ExpertTariffs::KsgTariff(const QString& column, int ksg, int ts, const QDate& dep) {
  const QString c = checkedColumn(column);
  IbQuery& q = dm_.dq1;
  q.Close();
  // Only the checked column name is spliced into the text; the KSG, type and date are bound as
  // parameters.
  q.SetSQL({QStringLiteral("select kc.") + c +
            QStringLiteral(" from KSG_COST14 kc where kc.ksg=:ksg and kc.ts=:ts and kc.datefrom<=:dep and "
                           "(kc.dateto>=:dep or kc.dateto is null)")});
  q.ParamByName(QStringLiteral("ksg"), ksg);
  q.ParamByName(QStringLiteral("ts"), ts);
  q.ParamByName(QStringLiteral("dep"), dateParam(dep));
  Opened o(q);
  return q.AsCurrency(c);
}

std::vector<SurgicalRow> ExpertTariffs::Surgical(const SurgicalQuery& p) {
  IbQuery& q = dm_.q_hirKSG;
  q.Close();
  q.ParamByName(QStringLiteral("v_day"), p.vDay);
  q.ParamByName(QStringLiteral("pol"), p.pol);
  q.ParamByName(QStringLiteral("uslug"), p.uslug);
  q.ParamByName(QStringLiteral("ts"), p.ts);
  q.ParamByName(QStringLiteral("ur"), p.ur);
  q.ParamByName(QStringLiteral("rep_beg"), dateParam(p.repBeg));
  q.ParamByName(QStringLiteral("out_stac"), dateParam(p.outStac));
  Opened o(q);
  std::vector<SurgicalRow> rows;
  for (q.First(); !q.Eof(); q.Next()) {
    SurgicalRow r;
    r.kod = q.AsInteger(QStringLiteral("kod"));
    r.vKsg = q.AsString(QStringLiteral("v_KSG"));
    r.ksg = q.AsString(QStringLiteral("ksg"));
    r.mkb = q.AsString(QStringLiteral("mkb"));
    r.tariffs = tariffsOf(q);
    rows.push_back(std::move(r));
  }
  return rows;
}

qint64 ExpertTariffs::VmpCost(const VmpQuery& p) {
  IbQuery& q = dm_.q_VMP;
  q.Close();
  bool numeric = false;
  const qint64 mes = p.vMes.toLongLong(&numeric);
  // A numeric v_mes is bound as an integer ("123" gives 123); any other text is bound as a string.
  q.ParamByName(QStringLiteral("v_mes"), numeric ? QVariant(mes) : QVariant(p.vMes));
  q.ParamByName(QStringLiteral("dbeg"), dateParam(p.dbeg));
  q.ParamByName(QStringLiteral("anast"), p.anast);
  q.ParamByName(QStringLiteral("usl"), p.usl);
  q.ParamByName(QStringLiteral("mkb1"), p.mkb1);
  q.ParamByName(QStringLiteral("mkb2"), p.mkb2);
  q.ParamByName(QStringLiteral("v_met"), p.vMet);
  Opened o(q);
  // With no matching row the cost is 0.
  return q.IsEmpty() ? 0 : q.AsCurrency(QStringLiteral("cost"));
}

qint64 ExpertTariffs::OneChannelCost(int lpu, int ts, const QDate& dbeg) {
  IbQuery& q = dm_.q_onech;
  q.Close();
  q.ParamByName(QStringLiteral("lpu"), lpu);
  q.ParamByName(QStringLiteral("ts"), ts);
  q.ParamByName(QStringLiteral("dbeg"), dateParam(dbeg));
  Opened o(q);
  // With no matching row the one-channel cost is 0.
  return q.IsEmpty() ? 0 : q.AsCurrency(QStringLiteral("cost"));
}

std::optional<ServiceTariff> ExpertTariffs::Service(const QString& kod, const QDate& dbeg, int stage,
                                                    const QVariant& prf) {
  // Here MTLUSL is the data module's prepared IbQuery, not the local mtlusl.dbf table read by the
  // certificate code.
  IbQuery& q = dm_.MTLUSL;
  q.Close();
  q.ParamByName(QStringLiteral("kod"), kod);
  q.ParamByName(QStringLiteral("dbeg"), dateParam(dbeg));
  q.ParamByName(QStringLiteral("stage"), stage);
  q.ParamByName(QStringLiteral("prf"), prf);
  Opened o(q);
  // An unknown service, or one without a tariff for that date, stage and profile, gives nullopt;
  // otherwise the first row is used.
  if (q.IsEmpty()) return std::nullopt;
  ServiceTariff t;
  t.diags = q.AsString(QStringLiteral("DIAGS"));
  t.spr = q.AsInteger(QStringLiteral("SPR"));
  t.maxKol = q.AsInteger(QStringLiteral("MAX_KOL"));
  t.cost = q.AsCurrency(QStringLiteral("COST"));
  return t;
}

}  // namespace reports
