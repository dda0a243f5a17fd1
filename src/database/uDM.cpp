// The expertise-database data module.
#include "uDM.h"

#include <QDir>
#include <QFileInfo>

#include "BdeConfig.h"
#include "DataModul.h"
#include "platform/dataset/table.h"
#include "platform/dbf/paths.h"

#ifndef HARVEL_EXPERT_USER
#error "HARVEL_EXPERT_USER must come from the build settings"
#endif
#ifndef HARVEL_EXPERT_PASSWORD
#error "HARVEL_EXPERT_PASSWORD must come from the build settings"
#endif

// The module that callers reach through this pointer. The destructor resets it only while it still
// points at the object being destroyed.
TDM* DM = nullptr;

// Only sets up SQL text, field lists and links between datasets; nothing here opens a table or
// connects to a database.
TDM::TDM(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("DM"));

  using ds::FieldType;
  struct FieldSpec {
    const char* name;
    FieldType type;
    int size;
  };
  // Adds the listed fields in the order given. The size is the text width of String fields and 0
  // for the other types, as in the direct AddField calls for MO and SMO below.
  const auto define = [](ds::Dataset& d, std::initializer_list<FieldSpec> fields) {
    for (const FieldSpec& f : fields) d.AddField(QString::fromLatin1(f.name), f.type, f.size);
  };
  // One-letter aliases keep the field tables short: F float, S small integer, T string, D date.
  constexpr FieldType F = FieldType::Float, S = FieldType::Smallint, T = FieldType::String,
                      D = FieldType::Date;

  qStac.SetSQL(qStacSQL());
  // qStac's field list. It carries the columns that upStac and upStac2 rewrite (POLIS, POL_OBL,
  // SERIA, NUMBER, VPOLIS) but not MCOD or HASH, which only OUTF lists.
  define(qStac, {{"ID", F, 0},         {"TIP_STAC", S, 0},   {"UROV", T, 1},       {"FAMILY", T, 20},
                 {"NAME", T, 20},      {"FATHER", T, 20},    {"POL", S, 0},        {"DR", D, 0},
                 {"RESP", T, 20},      {"OBL", S, 0},        {"RAION", T, 20},     {"PUNCT", T, 20},
                 {"STRIT", T, 30},     {"HOUSE", T, 4},      {"COURP", T, 2},      {"FLAT", T, 4},
                 {"G_S", S, 0},        {"DOKUMENT", S, 0},   {"POLIS", T, 4},      {"OPLAT", S, 0},
                 {"SOCIUM", T, 2},     {"INVALID", S, 0},    {"INTOXICAT", S, 0},  {"OTDELENIE", S, 0},
                 {"PROFILE", S, 0},    {"EMERGENCY", S, 0},  {"DISE_TIME", S, 0},  {"IN_STAC", D, 0},
                 {"IN_STAC_T", T, 5},  {"OUT_STAC", D, 0},   {"OUT_STAC_T", T, 5}, {"PROF_DIAG", S, 0},
                 {"FIRST", S, 0},      {"ACCOMP_L1", S, 0},  {"ACCOMP_L2", S, 0},  {"ACCOMP_L3", S, 0},
                 {"RW_DATE", D, 0},    {"RW_RESULT", S, 0},  {"AIDS_RESUL", S, 0}, {"TRAVMA", S, 0},
                 {"KOD_MES", F, 0},    {"KURACIA", S, 0},    {"STAN_OBSL", S, 0},  {"STAN_LECEN", S, 0},
                 {"RES_LECEN", S, 0},  {"ISHOD_LECE", S, 0}, {"KACH_MES", S, 0},   {"SOOTVTSTV", S, 0},
                 {"RUN_STAND", S, 0},  {"BL1_START", D, 0},  {"BL1_END", D, 0},    {"BL1_FIRST", S, 0},
                 {"BL1_POVOD", S, 0},  {"BL1_POL", S, 0},    {"BL1_VOZR", S, 0},   {"FIO", T, 20},
                 {"DATA_ZAPOL", D, 0}, {"DZ", D, 0},         {"NAPRAVLEN", S, 0},  {"D_SERIA", T, 10},
                 {"D_NOMBER", T, 10},  {"MES_ACC1", F, 0},   {"MES_ACC2", F, 0},   {"MES_ACC3", F, 0},
                 {"POL_OBL", T, 4},    {"KATEGOR", S, 0},    {"KOD_LPU", T, 3},    {"NUM_KARTA", S, 0},
                 {"NAPR_DIAG", T, 7},  {"COMP1", T, 7},      {"COMP2", T, 7},      {"COMP3", T, 7},
                 {"ACCOMP1", T, 7},    {"ACCOMP2", T, 7},    {"ACCOMP3", T, 7},    {"STAC_DIAG", T, 7},
                 {"NOMIB", F, 0},      {"NUMBER", T, 16},    {"SERIA", T, 9},      {"CONSENT", T, 1},
                 {"DATE_CONS", D, 0},  {"F_STREET", S, 0},   {"F_NPUNKT", S, 0},   {"F_OKSM", T, 3},
                 {"F_DELEGAT", S, 0},  {"F_STATUS", S, 0},   {"F_DOCS", S, 0},     {"F_PLACEW", T, 150},
                 {"VOV", S, 0},        {"DATE_N", D, 0},     {"DATE_E", D, 0},     {"VPOLIS", S, 0}});

  qMTL.SetSQL(qMTLSQL());
  // Linked through qStacDS so that the detail follows the current card; its only parameter, :id,
  // has the name of qStac's ID field.
  qMTL.SetDataSource(&qStacDS);
  // The stay rows of one card from mtl.dbf, with the same ID key as the card.
  define(qMTL, {{"ID", F, 0},         {"KURACIA", S, 0},    {"STAN_OBSL", S, 0}, {"STAN_LECEN", S, 0},
                {"KACH_MES", S, 0},   {"RUN_STAND", S, 0},  {"INTERRUPT", S, 0}, {"KOD_MES", F, 0},
                {"START", D, 0},      {"NOM_MTL", S, 0},    {"MES_ACC1", F, 0},  {"ACCOMP_L1", S, 0},
                {"MES_ACC2", F, 0},   {"ACCOMP_L2", S, 0},  {"MES_ACC3", F, 0},  {"ACCOMP_L3", S, 0},
                {"RES_LECHEN", S, 0}, {"ISHOD_LECE", S, 0}, {"EXTREN", S, 0},    {"PROFILE", S, 0},
                {"END", D, 0},        {"DETECT", T, 100},   {"INTENSIV", S, 0},  {"REANIM", F, 0},
                {"OPLAT", S, 0},      {"OTDELENIE", S, 0},  {"COMP1", T, 7},     {"COMP2", T, 7},
                {"COMP3", T, 7},      {"ACCOMP1", T, 7},    {"ACCOMP2", T, 7},   {"ACCOMP3", T, 7},
                {"STAC_DIAG", T, 7},  {"DREANIM", T, 7},    {"VIDMTL", S, 0},    {"APPEND", S, 0},
                {"APP_KD", S, 0},     {"VR_SPEC", T, 9},    {"VR_FIO", T, 20}});

  qParents.SetSQL(qParentsSQL());
  qParents.SetDataSource(&qStacDS);
  // Rows of parents.dbf for one card. SERIA is 6 characters wide here, against 9 in qStac and
  // OUTF.
  define(qParents, {{"ID", F, 0},
                    {"SERIA", T, 6},
                    {"NUMBER", T, 16},
                    {"FAMILY", T, 20},
                    {"NAME", T, 20},
                    {"FATHER", T, 20},
                    {"DR", D, 0},
                    {"POLIS", T, 4},
                    {"DOC_S", T, 10},
                    {"DOC_N", T, 10},
                    {"ADR", T, 250},
                    {"OBL", T, 4}});

  qRes.SetSQL(qResSQL());
  qInit.SetSQL(qInitSQL());
  MTLIdent.SetSQL(MTLIdentSQL());
  identLpu.SetSQL(identLpuSQL());
  // upStac and upStac2 write the same seven columns of one card, chosen by :id, and differ only in
  // the order they list them.
  upStac.SetSQL(upStacSQL());
  upStac2.SetSQL(upStac2SQL());
  upPar.SetSQL(upParSQL());
  qPrvs.SetSQL(qPrvsSQL());

  // KOD_LPU is 3 characters wide, the same as qStac's KOD_LPU.
  MO.TableName = QStringLiteral("mo.dbf");
  MO.AddField(QStringLiteral("MCOD"), FieldType::String, 6);
  MO.AddField(QStringLiteral("NAM_MOP"), FieldType::String, 250);
  MO.AddField(QStringLiteral("NAM_MOK"), FieldType::String, 250);
  MO.AddField(QStringLiteral("INN"), FieldType::String, 12);
  MO.AddField(QStringLiteral("OGRN"), FieldType::String, 15);
  MO.AddField(QStringLiteral("KPP"), FieldType::String, 9);
  MO.AddField(QStringLiteral("INDEX_J"), FieldType::String, 6);
  MO.AddField(QStringLiteral("ADDR_J"), FieldType::String, 254);
  MO.AddField(QStringLiteral("KOD_LPU"), FieldType::String, 3);

  // Same legal-detail columns as MO, keyed by a 5-character SMOCOD and without KOD_LPU.
  SMO.TableName = QStringLiteral("smo.dbf");
  SMO.AddField(QStringLiteral("SMOCOD"), FieldType::String, 5);
  SMO.AddField(QStringLiteral("NAM_SMOP"), FieldType::String, 254);
  SMO.AddField(QStringLiteral("NAM_SMOK"), FieldType::String, 250);
  SMO.AddField(QStringLiteral("INN"), FieldType::String, 12);
  SMO.AddField(QStringLiteral("OGRN"), FieldType::String, 15);
  SMO.AddField(QStringLiteral("KPP"), FieldType::String, 9);
  SMO.AddField(QStringLiteral("INDEX_J"), FieldType::String, 6);
  SMO.AddField(QStringLiteral("ADDR_J"), FieldType::String, 254);

  // No table name is set for OUTF here. Its columns are upStac's parameters (ID, POLIS, POL_OBL,
  // SERIA, NUMBER, VPOLIS, MCOD, HASH) plus PREDSTAV. HASH is 32 characters, the width of an
  // MD5String digest.
  OUTF.AddField(QStringLiteral("ID"), FieldType::Float);
  OUTF.AddField(QStringLiteral("POLIS"), FieldType::String, 4);
  OUTF.AddField(QStringLiteral("POL_OBL"), FieldType::String, 4);
  OUTF.AddField(QStringLiteral("SERIA"), FieldType::String, 9);
  OUTF.AddField(QStringLiteral("NUMBER"), FieldType::String, 16);
  OUTF.AddField(QStringLiteral("VPOLIS"), FieldType::Smallint);
  OUTF.AddField(QStringLiteral("PREDSTAV"), FieldType::Smallint);
  OUTF.AddField(QStringLiteral("MCOD"), FieldType::String, 6);
  OUTF.AddField(QStringLiteral("HASH"), FieldType::String, 32);

  // Therapeutic groups for one diagnosis. A :pol of 1 picks the m column of the sex split and any
  // other value picks w. A :vozrast under 18 picks do_17, otherwise ot_17vk. Lists such as ktt.mkb
  // are matched as comma-enclosed text, so ",S06,T02," matches :mkb "S06" but not "S0". A row
  // counts when its ts is :ts, :all_ts or 6, and when datefrom <= :out_stac with dateto null or >=
  // :out_stac.
  q_terKSG.SQL = {
      QStringLiteral(
          "select k2.ksg, k14.kod, k14.tip, k14.vk, iif(1=:pol, ktp.m, ktp.w) pol_ksg, iif(18>:vozrast, "
          "ktv.do_17, ktv.ot_17vk) vozr_ksg,"),
      QStringLiteral(
          "       ktt.kod_obl, kc.k_ur, kc.g_ur, kc.r_ur, kc.s_ur, kc.k_ur_G, kc.g_ur_G, kc.r_ur_G from "
          "ksg2014_mkb k2"),
      QStringLiteral("join ksg2014 k14 on (k2.ksg=k14.kod)"),
      QStringLiteral("join ksg_cost14 kc on (kc.ksg_id=k14.id and kc.ts=:ts and kc.datefrom<=:out_stac and "
                     "((kc.dateto>=:out_stac) or (kc.dateto is null)))"),
      QStringLiteral("left join ksg14_tergrp_pol ktp on (ktp.mkb=k2.mkb and"),
      QStringLiteral("             k2.ksg=(iif(1=:pol, ktp.m, ktp.w)))"),
      QStringLiteral("left join ksg14_tergrp_vozr ktv on (ktv.mkb=k2.mkb and"),
      QStringLiteral("             k2.ksg=(iif(18>:vozrast, ktv.do_17, ktv.ot_17vk)))"),
      QStringLiteral("left join ksg14_politravm ktt on ktt.mkb like '%,'||:mkb||',%'"),
      QStringLiteral(
          "where k2.mkb=:mkb and ((k2.ts=:ts) or (k2.ts=:all_ts) or (k2.ts=6))  and k14.datefrom<=:out_stac "
          "and ((k14.dateto>=:out_stac) or (k14.dateto is null))"),
      QStringLiteral(
          "group by k2.ksg, k14.kod, k14.tip, k14.vk, pol_ksg, vozr_ksg, ktt.kod_obl, kc.k_ur, kc.g_ur, "
          "kc.r_ur, kc.s_ur, kc.k_ur_G, kc.g_ur_G, kc.r_ur_G"),
  };

  // Surgical groups for one service. The inner t1 joins the service to every group in its comma
  // list ksg_st. Age picks do_28d_vk when :v_day <= 28, else ot_28d, and the outer where keeps
  // rows whose picked group equals the group or is null. v_KSG is empty when ksg_in is null, 'in'
  // when the group's code is in that list, and 'other' otherwise. Services of ts 5 also count for
  // any :ts other than 1.
  q_hirKSG.SQL = {
      QStringLiteral(
          "select t1.uslug, t1.name, t1.ksg_st, t1.u_prof, t1.kod, kc.k_ur, kc.g_ur, kc.r_ur, kc.s_ur,"),
      QStringLiteral(
          "       iif(t1.ksg_in is null, '', iif(t1.ksg_in like '%,'||cast(t1.kod as varchar(4))||',%', "
          "'in', 'other')) v_KSG,"),
      QStringLiteral("       t1.vk, t1.k_prof, t1.tip, t1.mkb, t1.ksg, kc.k_ur_G, kc.g_ur_G, kc.r_ur_g from"),
      QStringLiteral(
          "    (select u.uslug, u.name, u.ksg_st, u.profile u_prof, k1.kod, k1.id, k1.vk, k1.profile "
          "k_prof, k1.tip, iif(28>=:v_day,khv.do_28d_vk,khv.ot_28d) vozr,"),
      QStringLiteral("           khm.mkb, khm.ksg, khk.ksg_in, khk.other from uslug14 u"),
      QStringLiteral("    left join ksg2014 k1 on u.ksg_st like '%,'||cast(k1.kod as varchar(4))||',%'"),
      QStringLiteral("    left join ksg14_hirgrp_vozr khv on (khv.uslug=u.uslug)"),
      QStringLiteral("    left join ksg14_hirgrp_pol khp on ((khp.uslug=u.uslug) and (khp.pol=:pol))"),
      QStringLiteral("    left join ksg14_hirgrp_mkb khm on ((khm.uslug=u.uslug) and (khm.ksg=k1.kod))"),
      QStringLiteral("    left join ksg14_hirgrp_ksg khk on khk.uslug=u.uslug"),
      QStringLiteral(
          "    where u.uslug=:uslug and ((u.ts=:ts) or ((1<>:ts)and(u.ts=5)) or (u.ts=6)) and ((u.ur like "
          "'%'||:ur||'%') or (u.ur is null))"),
      QStringLiteral("          and u.datebeg<=:rep_beg and ((u.dateend>=:out_stac) or (u.dateend is null))"),
      QStringLiteral(
          "          and k1.datefrom<=:out_stac and ((k1.dateto>=:out_stac) or (k1.dateto is null))"),
      QStringLiteral("    order by k1.vk, u.uslug, k1.kod, khm.mkb) t1"),
      QStringLiteral("join ksg_cost14 kc on (kc.ksg_id=t1.id and kc.ts=:ts and kc.datefrom<=:out_stac and "
                     "((kc.dateto>=:out_stac) or (kc.dateto is null)))"),
      QStringLiteral("where ((t1.vozr=t1.kod) or (t1.vozr is null))"),
  };

  // One row per area code of the injury lists that hold any of the four diagnoses. pc counts the
  // complication rows, valid on :dbeg, that hold any of the three complication codes. Because of
  // the left join, an area with no such row gets 0.
  q_politravm.SQL = {
      QStringLiteral("select kp.kod_obl, count(pc.id) pc from ksg14_politravm kp"),
      QStringLiteral(
          "left join politravm_comp pc on ((pc.diags like '%,'||:mkb_comp1||',%') or (pc.diags like "
          "'%,'||:mkb_comp2||',%') or (pc.diags like '%,'||:mkb_comp3||',%'))"),
      QStringLiteral("     and pc.datefrom<=:dbeg and (pc.dateto>=:dbeg or pc.dateto is null)"),
      QStringLiteral("where (kp.mkb like '%,'||:mkb||',%') or"),
      QStringLiteral("      (kp.mkb like '%,'||:mkb1||',%') or"),
      QStringLiteral("      (kp.mkb like '%,'||:mkb2||',%') or"),
      QStringLiteral("      (kp.mkb like '%,'||:mkb3||',%')"),
      QStringLiteral("group by kp.kod_obl"),
  };

  // A null uslug, anaestes or diags column matches any service, anaesthesia flag or diagnosis;
  // met_kod must match exactly.
  q_VMP.SQL = {
      QStringLiteral("select v.id, v.vmp_mes, v.vmp_kod, v.diags, v.cost, v.anaestes from vmp v"),
      QStringLiteral(
          "where v.vmp_mes=:v_mes and v.datefrom<=:dbeg and ((v.dateto>=:dbeg) or (v.dateto is null))"),
      QStringLiteral(
          "      and ((v.uslug like '%,'|| :usl ||',%') or (v.uslug is null)) and ((v.anaestes=:anast) or "
          "(v.anaestes is null))"),
      QStringLiteral(
          "      and ((v.diags like '%,'|| :mkb1 ||',%') or (v.diags like '%,'|| :mkb2 ||',%') or (v.diags "
          "is null))"),
      QStringLiteral("      and v.met_kod=:v_met"),
  };

  // Single-channel price for one LPU and stay type. Here the end date itself is excluded (dateto >
  // :dbeg), while the other queries include it.
  q_onech.SQL = {
      QStringLiteral("select o.cost from onech_cost o"),
      QStringLiteral("join lpu l on l.id=o.lpu"),
      QStringLiteral(
          "where l.onechanel=1 and o.lpu=:lpu and o.tip_stac=:ts and o.datefrom<=:dbeg and (o.dateto>:dbeg "
          "or o.dateto is null)"),
  };

  // cnt counts holidays in [:dbeg, :dend] that the LPU's day_type 1 exceptions do not cancel. cnt1
  // counts that LPU's day_type 2 exception days in the range. The full join keeps each side's rows
  // even without a match. For example, 3 holidays with 1 cancelled, plus 2 extra days, give cnt 2
  // and cnt1 2.
  q_holiday.SQL = {
      QStringLiteral("select count(t.id) cnt, count(t1.id) cnt1 from"),
      QStringLiteral("   (select h.* from holiday h"),
      QStringLiteral(
          "    where h.holiday not in (select he.except_day from holiday_except he where he.lpu_code=:lpu "
          "and he.day_type=1 and (he.except_day between :dbeg and :dend))"),
      QStringLiteral("          and h.holiday between :dbeg and :dend) t"),
      QStringLiteral("full join (select he.* from holiday_except he"),
      QStringLiteral(
          "           where he.lpu_code=:lpu and (he.except_day between :dbeg and :dend) and he.day_type=2) "
          "t1 on t1.except_day=t.holiday"),
  };

  // SPR is 1 when the service's PR_OMS equals :prf or is null, else 0. A null stage is compared as
  // 0.
  MTLUSL.SQL = {
      QStringLiteral("select lu.*, IIF(((lu.PR_OMS=:prf) or (lu.PR_OMS is null)),1,0) SPR from lst_usl lu"),
      QStringLiteral(
          "where lu.kod=:kod and lu.date_beg<=:dbeg and (lu.date_end>=:dbeg or lu.date_end is null) and"),
      QStringLiteral("      coalesce(lu.stage,0)=:stage"),
  };
}

TDM::~TDM() {
  // The data source of qStac goes before the queries that follow it.
  qMTL.SetDataSource(nullptr);
  // Both detail queries let go of qStacDS before STAC_base is closed and the members are
  // destroyed.
  qParents.SetDataSource(nullptr);
  STAC_base.Close();
  if (DM == this) DM = nullptr;
}

QStringList TDM::qStacSQL() {
  // The export's selection of the period's cards.
  return {QStringLiteral("select distinct s.* from stacion.dbf s "), QStringLiteral(" join mtl m on m.id=s.id"),
          QStringLiteral("where ") + TData::CardsOfPeriodCondition(QStringLiteral("s."), QStringLiteral("pDB"),
                                                                  QStringLiteral("pDE")),
          QStringLiteral("  and s.id>0 and m.oplat=1")};
}

// The detail rows of one card; :id is filled from the master qStac.
QStringList TDM::qMTLSQL() {
  return {QStringLiteral("select * from mtl.dbf"), QStringLiteral("where id=:id")};
}

QStringList TDM::qParentsSQL() {
  return {QStringLiteral("select * from parents.dbf"), QStringLiteral("where id=:id")};
}

QStringList TDM::qResSQL() {
  return {QStringLiteral("select * from result2ishod.dbf "),
          QStringLiteral(" where st_res=:res and st_is=:ish")};
}

// Writes :val into the PATH of the Init row with ID 'pmSBconnect'. StoreExpertBasePath writes the
// 'stac_base' row with its own query.
QStringList TDM::qInitSQL() {
  return {QStringLiteral("update init.dbf i set i.path=:val where i.id='pmSBconnect'")};
}

// Returns a row only when an mtl record with that ID exists, so it serves as an existence check.
QStringList TDM::MTLIdentSQL() {
  return {QStringLiteral("select id from mtl.dbf"), QStringLiteral(" where id=:id")};
}

QStringList TDM::identLpuSQL() {
  return {QStringLiteral("select * from init.dbf "), QStringLiteral("where id='lpu'")};
}

QStringList TDM::upStacSQL() {
  return {QStringLiteral("update stacion.dbf "),
          QStringLiteral(" set polis=:polis,"),
          QStringLiteral("       pol_obl=:pol_obl,"),
          QStringLiteral("       seria=:seria,"),
          QStringLiteral("       number=:number,"),
          QStringLiteral("       mcod=:mcod,"),
          QStringLiteral("       hash=:hash,"),
          QStringLiteral("       vpolis=:vpolis       "),
          QStringLiteral("where id=:id")};
}

QStringList TDM::upStac2SQL() {
  return {QStringLiteral("update stacion.dbf "),
          QStringLiteral(" set polis=:polis,"),
          QStringLiteral("       pol_obl=:pol_obl,       "),
          QStringLiteral("       vpolis=:vpolis,"),
          QStringLiteral("       mcod=:mcod,"),
          QStringLiteral("       hash=:hash,"),
          QStringLiteral("       seria=:seria,"),
          QStringLiteral("       number=:number"),
          QStringLiteral("where id=:id")};
}

QStringList TDM::upParSQL() {
  return {QStringLiteral("update parents.dbf"), QStringLiteral(" set seria=:seria,"),
          QStringLiteral("       number=:number"), QStringLiteral("where id=:id")};
}

QStringList TDM::qPrvsSQL() {
  return {QStringLiteral("select * from vr_spec.dbf"), QStringLiteral("where code=:code")};
}

// Values saved under ExpertBase in the settings store override the user and password from the
// build. The character set is always WIN1251, matching the Windows-1251 text of the dbf tables.
QStringList TDM::ConnectionParams() {
  auto store = openSettingsStore();
  store->beginGroup(QStringLiteral("ExpertBase"));
  const QString user =
      store->value(QStringLiteral("user_name"), QStringLiteral(HARVEL_EXPERT_USER)).toString();
  const QString password =
      store->value(QStringLiteral("password"), QStringLiteral(HARVEL_EXPERT_PASSWORD)).toString();
  store->endGroup();
  return {QStringLiteral("user_name=") + user, QStringLiteral("password=") + password,
          QStringLiteral("lc_ctype=WIN1251")};
}

// Tries the name as given first. If that fails and the name starts with a drive, such as
// "D:\base\stac.gdb", it retries as "localhost:D:\base\stac.gdb". Any other name is simply tried
// again. lastConnectError_ keeps the message of the last failed attempt and is emptied on success.
bool TDM::StacConnect(const QString& path) {
  lastConnectError_.clear();
  STAC_base.Close();
  STAC_base.Params = ConnectionParams();
  STAC_base.DatabaseName = path;
  try {
    STAC_base.Open();
    return true;
  } catch (const IbError& e) {
    lastConnectError_ = e.message();
  }
  QString second = path;
  // mid(1, 2) is the ":\" after a one-letter drive; a UNC name or a server prefix keeps its form.
  if (second.mid(1, 2) == QStringLiteral(":\\")) second = QStringLiteral("localhost:") + second;
  STAC_base.DatabaseName = second;
  try {
    STAC_base.Open();
    lastConnectError_.clear();
    return true;
  } catch (const IbError& e) {
    lastConnectError_ = e.message();
  }
  return false;
}

// Turns the stored Init value into a name to connect with, or an empty string when no file is
// there. A "localhost:" prefix of any letter case is split off (10 characters) and put back as
// typed. The rest must resolve, through dbf::resolvePath against the data folder, to an existing
// regular file.
QString TDM::ExpertBasePathFor(const QString& stored, const QString& dataFolder) {
  QString name = stored.trimmed();
  QString server;
  if (name.startsWith(QStringLiteral("localhost:"), Qt::CaseInsensitive)) {
    server = name.left(10);
    name = name.mid(10);
  }
  if (name.isEmpty()) return {};
  bool exists = false;
  const QString local = dbf::resolvePath(name, dataFolder, &exists);
  if (!exists || !QFileInfo(local).isFile()) return {};
  // A name relative to the data folder is the file of this folder wherever
  // the folder is copied: it is connected by its full name, which does not
  // depend on the current folder.
  if (QDir::isRelativePath(QDir::fromNativeSeparators(name)) && !(name.size() > 1 && name[1] == u':'))
    return server + local;
  // A name with a drive or an absolute path is returned untrimmed, as stored, prefix included.
  return stored;
}

// Writes file into the PATH of Init.dbf's 'stac_base' row in dataFolder. It uses a query of its
// own, so the module's datasets need not be open.
void TDM::StoreExpertBasePath(const QString& dataFolder, const QString& file) {
  ds::Query q(QStringLiteral("qInit"));
  q.DatabaseName = dataFolder;
  q.SetSQL(QStringLiteral("update \"init.dbf\" set path=:path where id='stac_base'"));
  q.ParamByName(QStringLiteral("path"))->SetAsString(file);
  q.ExecSQL();
  q.Close();
  // Open tables of Init.dbf show the new path.
  ds::Table::RefreshChanged();
}
