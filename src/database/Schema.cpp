/*
 * Builds, once and on first use, the fixed catalogue of dBase tables the program uses: for each
 * table its file name, the place its folder lies, the dataset names that use it, its fields, index
 * file and tags, column defaults and input masks, virtual fields and links to a master dataset.
 * The short field helpers and the rule helpers feed one builder function per table, and build()
 * gathers them into one vector in a fixed order. tables() keeps that vector in a function-local
 * static, so the lookups below return pointers that stay valid for the whole run. Lookups by file
 * name and by Init.dbf row ignore case; lookup by dataset does not.
 */
#include "Schema.h"

#include <QDate>

namespace schema {

namespace {

using dbf::FieldDef;
using dbf::FieldList;

// Each helper turns a Latin-1 name literal into a field of the dbf layer; N defaults to no
// decimals, so N("KOD", 2) is a two-digit whole number.
FieldDef C(const char* n, int w) { return FieldDef::character(QString::fromLatin1(n), w); }
FieldDef N(const char* n, int w, int dec = 0) { return FieldDef::numeric(QString::fromLatin1(n), w, dec); }
FieldDef D(const char* n) { return FieldDef::date(QString::fromLatin1(n)); }
FieldDef L(const char* n) { return FieldDef::logical(QString::fromLatin1(n)); }
// The widths of the three kinds of number the card tables use where the
// installed tables decide: a float holds a card number or an amount, an
// integer a quantity, a small integer a code.
FieldDef Flt(const char* n) { return N(n, 10); }
// Flt gives ten whole digits with no decimal places; Money is 12 wide with 2 decimals, which in a
// dBase numeric leaves at most nine digits before the point, for example 123456789.99, one fewer
// for a negative amount.
FieldDef Money(const char* n) { return N(n, 12, 2); }

// The rule helpers fill the five members in the order column, kind, value, mask, format: dflt
// carries only a value, today the date mask and format with DefaultKind::Today, home only
// DefaultKind::HomeTerritory, and mask only a mask and format with DefaultKind::None.
ColumnRule dflt(const char* col, QVariant v) { return {QString::fromLatin1(col), DefaultKind::Value, std::move(v), {}, {}}; }
ColumnRule today(const char* col) {
  return {QString::fromLatin1(col), DefaultKind::Today, {}, QString::fromLatin1(kDateMask), QString::fromLatin1(kDateFormat)};
}
ColumnRule home(const char* col) { return {QString::fromLatin1(col), DefaultKind::HomeTerritory, {}, {}, {}}; }
// The mask text is read as Latin-1 but the format as UTF-8.
ColumnRule mask(const char* col, const char* m, const char* fmt = "") {
  return {QString::fromLatin1(col), DefaultKind::None, {}, QString::fromLatin1(m), QString::fromUtf8(fmt)};
}

// Adds date masks to every D column and ICD-10 masks to the named columns,
// and time masks to the C 5 time columns, unless a rule already exists.
void addMasks(TableDef& t, std::initializer_list<const char*> icd, std::initializer_list<const char*> times) {
  // has goes through TableDef::rule, which compares without case, so an existing rule for "dr"
  // also keeps a mask off "DR".
  auto has = [&](const QString& c) { return t.rule(c) != nullptr; };
  // Only t.rules grows inside this loop, while the loop reads t.fields, so the appends do not
  // disturb the iteration.
  for (const auto& f : t.fields) {
    if (f.type == dbf::FieldType::Date && !has(f.name))
      t.rules.push_back({f.name, DefaultKind::None, {}, QString::fromLatin1(kDateMask), QString::fromLatin1(kDateFormat)});
  }
  // ICD and time columns are taken by name whether or not the table has such a field. Each push is
  // seen by the next has check, so a name given in both lists keeps only the ICD mask.
  for (const char* c : icd)
    if (!has(QString::fromLatin1(c))) t.rules.push_back(mask(c, kIcdMask));
  for (const char* c : times)
    if (!has(QString::fromLatin1(c))) t.rules.push_back(mask(c, kTimeMask));
}

// Fills the VirtualField in the order kind, name, size, key, dataset, lookup key, result. For
// LST_DOCUM that is key DOKUMENT, dataset lst_doc, lookup key KOD and result NAME.
VirtualField lookup(const char* name, int size, const char* key, const char* ds, const char* lkey, const char* result) {
  return {VirtualField::Kind::Lookup, QString::fromLatin1(name), size, QString::fromLatin1(key),
          QString::fromLatin1(ds), QString::fromLatin1(lkey), QString::fromLatin1(result)};
}
// A calculated field carries only its name and size; the four lookup members stay empty.
VirtualField calc(const char* name, int size) {
  return {VirtualField::Kind::Calculated, QString::fromLatin1(name), size, {}, {}, {}, {}};
}

// Every builder starts here; the members it does not set (index file, tags, rules, virtual fields,
// links, flags) keep TableDef's defaults until the builder assigns them.
TableDef table(const char* file, Place place, QStringList datasets, FieldList fields) {
  TableDef t;
  t.fileName = QString::fromLatin1(file);
  t.place = place;
  t.datasets = std::move(datasets);
  t.fields = std::move(fields);
  return t;
}

TableDef stacion() {
  FieldList f = {
      Flt("ID"), N("TIP_STAC", 1), C("UROV", 1), C("FAMILY", 40), C("NAME", 40), C("FATHER", 40),
      N("POL", 1), D("DR"), C("RESP", 20), N("OBL", 4), C("RAION", 20), C("PUNCT", 20), C("STRIT", 30),
      C("HOUSE", 4), C("COURP", 2), C("FLAT", 4), N("G_S", 1), N("DOKUMENT", 2), C("POLIS", 4),
      N("OPLAT", 1), C("SOCIUM", 2), N("INVALID", 1), N("INTOXICAT", 1), N("OTDELENIE", 3),
      N("PROFILE", 3), N("EMERGENCY", 1), N("DISE_TIME", 1), D("IN_STAC"), C("IN_STAC_T", 5),
      D("OUT_STAC"), C("OUT_STAC_T", 5), N("PROF_DIAG", 1), N("FIRST", 1), C("NAPR_DIAG", 7),
      C("STAC_DIAG", 7), C("COMP1", 7), C("COMP2", 7), C("COMP3", 7), C("ACCOMP1", 7), C("ACCOMP2", 7),
      C("ACCOMP3", 7), N("ACCOMP_L1", 1), N("ACCOMP_L2", 1), N("ACCOMP_L3", 1), D("RW_DATE"),
      N("RW_RESULT", 1), N("AIDS_RESUL", 1), N("TRAVMA", 2), N("KURACIA", 1), N("STAN_OBSL", 1),
      N("STAN_LECEN", 1), N("KACH_MES", 1), N("RUN_STAND", 1), N("SOOTVTSTV", 1), N("RES_LECEN", 1),
      N("ISHOD_LECE", 1), D("BL1_START"), D("BL1_END"), N("BL1_FIRST", 1), N("BL1_POVOD", 2),
      N("BL1_POL", 1), N("BL1_VOZR", 3), C("FIO", 20), D("DATA_ZAPOL"), D("DZ"), N("NAPRAVLEN", 3),
      C("D_SERIA", 10), C("D_NOMBER", 10), C("POL_OBL", 4), N("KATEGOR", 3), C("KOD_LPU", 3),
      N("NUM_KARTA", 2), N("NOMIB", 12), C("SERIA", 9), C("NUMBER", 16), C("CONSENT", 1), D("DATE_CONS"),
      N("F_STREET", 2), N("F_NPUNKT", 2), C("F_OKSM", 3), N("F_DELEGAT", 2), N("F_STATUS", 2),
      N("F_DOCS", 2), C("F_PLACEW", 150), N("VOV", 1), D("DATE_N"), D("DATE_E"), N("VPOLIS", 1),
      C("MCOD", 6), C("HASH", 32), N("DOPFOND", 1), N("REPEAT_UPL", 1), C("KOD_MES", 20),
      C("MES_ACC1", 20), C("MES_ACC2", 20), C("MES_ACC3", 20), C("TAL_NUM", 20), D("TAL_D"), D("TAL_P"),
  };
  TableDef t = table("STACION.DBF", Place::DataFolder, {"Stacion"}, std::move(f));
  t.cardTable = true;
  t.indexFile = "STACION.MDX";
  // Of the card tables, only this one declares its ID tag unique; the detail tables keyed by ID
  // declare it non-unique.
  t.tags = {{"ID", "ID", true}, {"TIP_STAC", "TIP_STAC", false}};
  // DATE_E's rule is spelled out in full because it needs both a default value and the date mask,
  // which dflt cannot carry. CONSENT defaults to the string "0" because it is a character column,
  // while the numeric columns take integers.
  t.rules = {
      dflt("POL", 1), home("OBL"), dflt("G_S", 1), dflt("OPLAT", 1), dflt("INTOXICAT", 0),
      dflt("EMERGENCY", 2), dflt("DISE_TIME", 1), dflt("PROF_DIAG", 0), dflt("FIRST", 1),
      dflt("RW_RESULT", 2), dflt("AIDS_RESUL", 2), dflt("SOOTVTSTV", 1), dflt("BL1_FIRST", 1),
      dflt("BL1_POL", 2), today("DATA_ZAPOL"), today("DZ"), dflt("NUM_KARTA", 0), dflt("CONSENT", "0"),
      dflt("VOV", 0), {"DATE_E", DefaultKind::Value, QDate(9999, 12, 31), kDateMask, kDateFormat},
  };
  // Called after t.rules is assigned. DATE_E and the two today columns already have rules with
  // masks, so addMasks passes them over; assigning t.rules after this call would drop the added
  // masks.
  addMasks(t, {"NAPR_DIAG", "STAC_DIAG", "COMP1", "COMP2", "COMP3", "ACCOMP1", "ACCOMP2", "ACCOMP3"},
           {"IN_STAC_T", "OUT_STAC_T"});
  t.virtualFields = {lookup("LST_DOCUM", 200, "DOKUMENT", "lst_doc", "KOD", "NAME")};
  return t;
}

TableDef operat() {
  TableDef t = table("OPERAT.DBF", Place::DataFolder, {"Operat"},
                     {Flt("ID"), N("OPERATION", 4), C("COMPLIC", 6), N("ANAESTHES", 3), D("DATA_OPER"),
                      C("TIME_OPER", 5), C("FIO", 20), N("APP_ENDOK", 1), N("APP_LASER", 1), N("APP_KRIOG", 1),
                      C("USLUG", 20), N("IS_ONCO", 1), N("ID_SURGERY", 2), N("ID_T_LINE", 2),
                      N("ID_T_CYCLE", 2), N("ID_R_TYPE", 2), N("ID_U_TYPE", 2), N("ID_CONS", 2)});
  t.cardTable = true;
  t.indexFile = "OPERAT.MDX";
  // The tag is named OPERAT but its key is the field ID.
  t.tags = {{"OPERAT", "ID", false}};
  // COMPLIC gets its own mask here and is passed in neither of addMasks' lists.
  t.rules = {dflt("APP_ENDOK", 0), dflt("APP_LASER", 0), dflt("APP_KRIOG", 0), mask("COMPLIC", "999;1; ")};
  addMasks(t, {}, {"TIME_OPER"});
  t.virtualFields = {calc("textOper", 40), calc("textAnaest", 150), calc("textComplic", 170)};
  // Ties each row to the Stacion dataset through master field ID and detail field ID; the fourth
  // member names this table's tag OPERAT, while mtlusl and otpusk leave it empty.
  t.links = {{"Stacion", "ID", "ID", "OPERAT"}};
  return t;
}

TableDef death() {
  TableDef t = table("DEATH.DBF", Place::DataFolder, {"Death"},
                     {Flt("ID"), D("OPENING"), D("KONF_KPA"), C("DEATH", 7), C("DISEASE", 7), C("OSN_DISEAS", 7),
                      C("OTHER_DIS", 7)});
  t.cardTable = true;
  t.indexFile = "DEATH.MDX";
  t.tags = {{"DEATH", "ID", false}};
  // All four diagnosis columns, including the one named DEATH, get the ICD mask.
  addMasks(t, {"DEATH", "DISEASE", "OSN_DISEAS", "OTHER_DIS"}, {});
  t.links = {{"Stacion", "ID", "ID", "DEATH"}};
  return t;
}

TableDef mtl() {
  TableDef t = table(
      "MTL.DBF", Place::DataFolder, {"MTL"},
      {Flt("ID"), N("NOM_MTL", 2), N("VIDMTL", 1), D("START"), D("END"), N("OTDELENIE", 2), N("PROFILE", 2),
       C("STAC_DIAG", 7), C("COMP1", 7), C("COMP2", 7), C("COMP3", 7), C("ACCOMP1", 7), C("ACCOMP2", 7),
       C("ACCOMP3", 7), C("DREANIM", 7), N("ACCOMP_L1", 1), N("ACCOMP_L2", 1), N("ACCOMP_L3", 1),
       C("KOD_MES", 20), C("MES_ACC1", 20), C("MES_ACC2", 20), C("MES_ACC3", 20), N("KURACIA", 1),
       N("STAN_OBSL", 1), N("STAN_LECEN", 1), N("KACH_MES", 1), N("INTENSIV", 2), N("INTERRUPT", 1),
       N("EXTREN", 1), N("RES_LECHEN", 1), N("ISHOD_LECE", 1), N("RUN_STAND", 1), N("REANIM", 5),
       N("OPLAT", 1), C("DETECT", 100), N("APPEND", 1), N("APP_KD", 3), C("VR_SPEC", 9), C("VR_FIO", 20),
       N("VMP_MET", 4), N("VID_POM", 2), Money("OCNCOST"), Money("ONECH_COST"), Flt("KSG_ID"), Flt("KDOMS"),
       N("DOPFOND", 1), C("CRITERIES", 100), N("DS_ONK", 1), N("CHARACTER", 1)});
  t.cardTable = true;
  t.indexFile = "MTL.MDX";
  // The ID tag is not unique: a card can have several MTL rows, and the detail tables below tell
  // them apart by NOM_MTL.
  t.tags = {{"ID", "ID", false}};
  t.rules = {dflt("INTENSIV", 0), dflt("INTERRUPT", 0), dflt("EXTREN", 0), dflt("OPLAT", 1), dflt("APPEND", 0),
             dflt("APP_KD", 0)};
  addMasks(t, {"STAC_DIAG", "COMP1", "COMP2", "COMP3", "ACCOMP1", "ACCOMP2", "ACCOMP3", "DREANIM"}, {});
  // Koika_old is the dataset of lst_koiki.DBF in sprav, so this lookup reads that handbook,
  // matching on its TIP field.
  t.virtualFields = {lookup("lst_koiki", 150, "PROFILE", "Koika_old", "TIP", "PROFIL")};
  t.links = {{"Stacion", "ID", "ID", "ID"}};
  return t;
}

TableDef mtlusl() {
  TableDef t = table("mtlusl.dbf", Place::DataFolder, {"MTLUSL", "tMTLUSL"},
                     {Flt("id"), N("nom_mtl", 5), D("dokaz"), C("uslug", 9), N("kolvo", 5), N("STAGE", 3)});
  t.cardTable = true;
  t.indexFile = "MTLUSL.mdx";
  t.tags = {{"ID", "ID", false}, {"NOM_MTL", "NOM_MTL", false}};
  addMasks(t, {}, {});
  // lst_usl is the dataset of lst_usl.dbf in sprav.
  t.virtualFields = {lookup("usl_name", 250, "uslug", "lst_usl", "id", "name")};
  // Re-read for the current stage (ID and NOM_MTL), not a range on one tag.
  t.links = {{"MTL", "ID;NOM_MTL", "id;nom_mtl", {}}};
  return t;
}

TableDef otpusk() {
  TableDef t = table("Otpusk.dbf", Place::DataFolder, {"otpusk", "tOtpusk"},
                     {Flt("ID"), N("NOM_MTL", 2), D("NACH"), D("KON")});
  t.cardTable = true;
  t.indexFile = "Otpusk.mdx";
  t.tags = {{"ID", "ID", false}, {"NOM_MTL", "NOM_MTL", false}};
  addMasks(t, {}, {});
  // Field lists pair by position, with MTL's ID and NOM_MTL matched to this table's ID and
  // NOM_MTL, and no tag is named.
  t.links = {{"MTL", "ID;NOM_MTL", "ID;NOM_MTL", {}}};
  return t;
}

TableDef parents() {
  TableDef t = table("parents.dbf", Place::DataFolder, {"Parents"},
                     {Flt("ID"), C("SERIA", 9), C("NUMBER", 16), C("FAMILY", 40), C("NAME", 40), C("FATHER", 40),
                      D("DR"), C("POLIS", 4), C("DOC_S", 10), C("DOC_N", 10), C("ADR", 250), C("OBL", 4)});
  t.cardTable = true;
  t.indexFile = "Parents.MDX";
  t.tags = {{"PARENTS", "ID", false}};
  // OBL gets the home-territory default, as in Stacion.
  t.rules = {home("OBL")};
  addMasks(t, {}, {});
  t.links = {{"Stacion", "ID", "ID", "PARENTS"}};
  return t;
}

TableDef sank() {
  TableDef t = table("SANK.DBF", Place::DataFolder, {"Sank"},
                     {Flt("ID"), Flt("S_CODE"), Money("S_SUM"), Flt("S_TIP"), Flt("S_OSN"), C("S_COM", 250),
                      N("S_IST", 1), Flt("USL_OK"), D("DATEREP"), Money("PENALTY")});
  // Sank declares no index file, tags or links, unlike most card tables.
  t.cardTable = true;
  addMasks(t, {}, {});
  return t;
}

TableDef today_() {
  FieldList f = {D("T_DAY"), Flt("OTDELENIE"), N("TIP_STAC", 1), N("KOIKI", 3)};
  // Sixteen numeric columns N1 to N16, each ten wide, follow the four fixed ones, so the table has
  // twenty fields.
  for (int i = 1; i <= 16; ++i) f.push_back(FieldDef::numeric(QStringLiteral("N%1").arg(i), 10));
  TableDef t = table("ToDay.dbf", Place::DataFolder, {"ToDay"}, std::move(f));
  t.cardTable = true;
  t.indexFile = "ToDay.MDX";
  // Three separate non-unique tags, one per column, rather than one compound key.
  t.tags = {{"TIP_STAC", "TIP_STAC", false}, {"T_DAY", "T_DAY", false}, {"OTDELENIE", "OTDELENIE", false}};
  addMasks(t, {}, {});
  // Reads the same Koika_old dataset as MTL's lst_koiki, keyed here by KOIKI.
  t.virtualFields = {lookup("koiki_lst", 50, "KOIKI", "Koika_old", "TIP", "PROFIL")};
  return t;
}

TableDef reanim() {
  // Only file, place, dataset and the two fields are set: no index, rules or masks.
  TableDef t = table("reanim.dbf", Place::DataFolder, {"reanimation"}, {C("KOD", 5), C("NAIM", 200)});
  return t;
}

TableDef mes() {
  TableDef t = table("MES.DBF", Place::DataFolder, {"Mes"},
                     {C("KOD", 20), C("NOZOLOG", 200), N("SROK", 3), N("KURACIA", 1)});
  t.indexFile = "MES.MDX";
  // KOD is declared unique in the MES index.
  t.tags = {{"KOD", "KOD", true}};
  return t;
}

TableDef oncology() {
  TableDef t = table("ONCOLOGY.dbf", Place::DataFolder, {"tblOncology"},
                     {Flt("ID_ONCO"), Flt("ID"), N("NOM_MTL", 2), Flt("ID_CAUSE"), Flt("ID_STAGE"), Flt("ID_TUMOR"),
                      Flt("ID_NODUS"), Flt("ID_METAS"), N("DIST_METAS", 1), N("DOSE", 10, 2), N("ID_CONS", 2)});
  t.cardTable = true;
  t.indexFile = "ONCOLOGY.MDX";
  // ID_ONCO is the unique key; oncoDecline and oncoDiagnostic link to tblOncology through it,
  // while oncoDirection links through ID.
  t.tags = {{"ID", "ID", false}, {"ID_ONCO", "ID_ONCO", true}};
  // Ties oncology rows to the MTL dataset by ID over this table's ID tag.
  t.links = {{"MTL", "ID", "ID", "ID"}};
  return t;
}

TableDef oncoDecline() {
  TableDef t = table("ONCO_DECLINE.dbf", Place::DataFolder, {"tblOncoDecline"},
                     {Flt("ID_ONCO"), Flt("ID_DEC"), D("DATE_DEC")});
  t.cardTable = true;
  t.indexFile = "ONCO_DECLINE.MDX";
  // A case has several refusals: the tag is written without the unique
  // option that the repair routine gives it, so that every row is indexed.
  t.tags = {{"ID_ONCO", "ID_ONCO", false}};
  addMasks(t, {}, {});
  // queryDeclines is the dataset given to SPR_ONCO_DECLINES.DBF in build(), so NAME_DEC is read
  // from that handbook.
  t.virtualFields = {lookup("NAME_DEC", 250, "ID_DEC", "queryDeclines", "ID_DEC", "NAME_DEC")};
  t.links = {{"tblOncology", "ID_ONCO", "ID_ONCO", "ID_ONCO"}};
  return t;
}

TableDef oncoDiagnostic() {
  TableDef t = table("ONCO_DIAGNOSTIC.dbf", Place::DataFolder, {"tblOncoDiagnostics"},
                     {Flt("ID_ONCO"), N("DIAG_TYPE", 1), Flt("ID_G_S"), Flt("ID_G_T"), Flt("ID_MARK"), Flt("ID_M_R"),
                      N("REC_RSLT", 1), D("DIAG_DATE")});
  t.cardTable = true;
  t.indexFile = "ONCO_DIAGNOSTIC.MDX";
  t.tags = {{"ID_ONCO", "ID_ONCO", false}};
  addMasks(t, {}, {});
  t.virtualFields = {lookup("G_SIGN", 250, "ID_G_S", "queryGistSigns", "ID_G_S", "NAME_G_S"),
                     lookup("G_TEST", 250, "ID_G_T", "queryGistTests", "ID_G_T", "NAME_G_T"),
                     lookup("MARK", 250, "ID_MARK", "queryMarkers", "ID_MARK", "CODE_MARK"),
                     lookup("M_RES", 250, "ID_M_R", "queryMarkerRes", "ID_M_R", "CODE_M_R")};
  t.links = {{"tblOncology", "ID_ONCO", "ID_ONCO", "ID_ONCO"}};
  return t;
}

TableDef oncoDirection() {
  // USLUG_FROM and DATE_USLUG carry the referrals the operations page adds
  // (the service and day of the operation); USLUG_TO and DATE_DIR those of
  // the oncology page.
  TableDef t = table("ONCO_DIRECTION.dbf", Place::DataFolder, {"tblOncoDirections"},
                     {Flt("ID"), N("NOM_MTL", 2), Flt("DIR_TYPE"), Flt("METHOD"), C("USLUG_TO", 20), D("DATE_DIR"),
                      C("MCOD", 6), C("USLUG_FROM", 20), D("DATE_USLUG")});
  t.cardTable = true;
  t.indexFile = "ONCO_DIRECTION.MDX";
  t.tags = {{"ID", "ID", false}};
  addMasks(t, {}, {});
  // Unlike the other oncology detail tables, this one links to tblOncology by ID, over its ID tag.
  t.links = {{"tblOncology", "ID", "ID", "ID"}};
  return t;
}

TableDef init() {
  // Init.dbf itself lies in the data folder; the initRow of each initNamed handbook names one of
  // its rows.
  TableDef t = table("Init.dbf", Place::DataFolder, {"Init"}, {N("SELECT", 1), C("ID", 20), C("PATH", 200)});
  return t;
}

// Handbooks whose folder an Init.dbf row names.
TableDef initNamed(const char* file, const char* row, QStringList ds, FieldList f) {
  // With Place::InitRow, relativeFolder gives an empty path, and tablesOfInitRow finds the table
  // by initRow without regard to case.
  TableDef t = table(file, Place::InitRow, std::move(ds), std::move(f));
  t.initRow = QString::fromLatin1(row);
  return t;
}

// Takes the TableDef by value and returns it changed, so it can wrap initNamed in one expression,
// as for nozolog.dbf.
TableDef withTags(TableDef t, const char* indexFile, std::vector<IndexTag> tags) {
  t.indexFile = QString::fromLatin1(indexFile);
  t.tags = std::move(tags);
  return t;
}

// The given fields come first and DATEBEG and DATEEND always end the list. Datasets start empty
// and the place is OncoFolder; build() overrides these for the two Sprav_OMS handbooks and for the
// declines.
TableDef dated(const char* file, FieldList f) {
  f.push_back(D("DATEBEG"));
  f.push_back(D("DATEEND"));
  TableDef t = table(file, Place::OncoFolder, {}, std::move(f));
  t.datedHandbook = true;
  return t;
}

// The push_back order is the order in which tables() and every lookup walk the catalogue, so if a
// file name or dataset appeared twice, the earlier table would win.
std::vector<TableDef> build() {
  std::vector<TableDef> v;
  v.push_back(stacion());
  v.push_back(operat());
  v.push_back(death());
  v.push_back(mtl());
  v.push_back(mtlusl());
  v.push_back(otpusk());
  v.push_back(parents());
  v.push_back(sank());
  v.push_back(today_());
  v.push_back(oncology());
  v.push_back(oncoDecline());
  v.push_back(oncoDiagnostic());
  v.push_back(oncoDirection());
  v.push_back(reanim());
  v.push_back(mes());
  v.push_back(init());

  // Handbooks of the folders Init.dbf names.
  v.push_back(withTags(initNamed("nozolog.dbf", "nozolog.dbf", {"MKB10"},
                                 {C("CODE", 7), C("NAIM", 254), C("OMS", 1), C("OMS_VZ", 1), C("OMS_D", 1), C("M", 1),
                                  C("F", 1)}),
                       "nozolog.mdx", {{"CODEIND", "CODE", false}}));
  // The row is given as company.dbf but the file as COMPANY.DBF; tablesOfInitRow("COMPANY.DBF"),
  // as initHandbookRows spells it, still finds this entry because the comparison ignores case.
  v.push_back(initNamed("COMPANY.DBF", "company.dbf", {"Company", "selComp", "Query_Comp"},
                        {C("COMPANY", 60), C("SHCOMPANY", 4), C("TERR", 4)}));
  v.push_back(initNamed("terr.dbf", "terr.dbf", {"Terr_Query", "Polis_TerrQuery"}, {C("NAIM", 30), C("KOD_T", 4)}));
  v.push_back(initNamed("LPU.DBF", "lpu.dbf", {"napravlen"}, {N("KOD_LPU", 3), C("NAIM", 100)}));
  v.push_back(initNamed("pasp_lpu.dbf", "pasp_lpu.dbf", {"Query5"},
                        {N("LPU_CODE", 3), C("UROV", 1), C("PROF_CODE", 3), C("VOZRAST", 1), N("TIP_STAC", 1),
                         D("DATE_BEG"), D("DATE_END")}));
  v.push_back(initNamed("SOCIUM.DBF", "socium.dbf", {"Socium"}, {C("KOD", 2), C("NAME", 60)}));
  // The reasons of sanctions lie beside the social groups (qSank takes the
  // folder of Socium).
  v.push_back(initNamed("protkaz.dbf", "socium.dbf", {"qSank"}, {N("KOD", 4), C("KOMMENT", 250)}));
  {
    TableDef p = initNamed("polis.dbf", "polis.dbf", {"Polis"},
                           {C("SERIA", 9), C("NUMBER", 16), C("NUMBERA", 10), C("FAMILY", 30), C("NAME", 15),
                            C("FATHER", 20), C("SEX", 1), C("BIRTHDAY", 10), C("SOCIUM", 2), C("POSTIND", 6),
                            C("REPUBLIC", 20), C("REGION", 30), C("DISTRICT", 20), C("CITY", 30), C("STREET", 30),
                            C("HOUSE", 4), C("COURP", 2), C("FLAT", 4), C("NUMCONTR", 7), C("PLACE", 3),
                            C("SECTION", 2), C("COMPANY", 2), C("DISPANZER", 18), C("GOR", 1), D("DATEUP"),
                            C("SHCOMPANY", 4), C("GIVE", 1), N("TYPE_POLIS", 1), C("MCOD", 6), D("DATE_PRIK")});
    // Besides the fields, polis.dbf carries two ntx index files, each paired with its key
    // expression.
    p.ntx = {{"polis.ntx", "Seria+Number"}, {"polis_fio.ntx", "Family+Name+Father"}};
    v.push_back(std::move(p));
  }
  v.push_back(initNamed("koiki.dbf", "koiki.dbf", {"Koika_oms"},
                        {C("TIP", 2), C("PROFIL", 30), C("VOZR", 1), N("KL_YR", 10, 2), N("GOR_YR", 10, 2),
                         N("RA_YR", 10, 2), N("TIP_STAC", 1)}));

  // Handbooks of the data folder's "sprav".
  auto sprav = [&](const char* file, QStringList ds, FieldList f) {
    // Returns a pointer into v so the caller can set the index, tags, rules or links at once. Each
    // pointer is used before the next push_back, which may reallocate v and leave an older pointer
    // dangling.
    v.push_back(table(file, Place::Sprav, std::move(ds), std::move(f)));
    return &v.back();
  };
  sprav("Naprav.DBF", {"Naprav"}, {N("KOD", 2), C("NAME", 60)});
  // DATA is a five-character column with its own mask instead of a date mask.
  sprav("holiday.DBF", {"Holiday"}, {C("DATA", 5), C("NAIM", 200), N("IDENT", 1)})->rules = {mask("DATA", "!99/99;1; ")};
  {
    auto* t = sprav("KATEGORY.DBF", {"Kategory"}, {N("VALUES", 3), C("NAME", 60)});
    t->indexFile = "KATEGORY.MDX";
    t->tags = {{"VALUES", "VALUES", false}};
  }
  {
    auto* t = sprav("OTDEL.DBF", {"Otdel"}, {L("DETECT"), N("TIP", 2), C("NAME", 41), C("KO", 100)});
    t->indexFile = "OTDEL.MDX";
    t->tags = {{"TIP", "TIP", false}};
    // DETECT is the only logical field in the catalogue, and its default is the bool true.
    t->rules = {dflt("DETECT", true)};
    // A calculated field of size 0.
    t->virtualFields = {calc("Id_RecNo", 0)};
  }
  {
    auto* t = sprav("LST_OPER.DBF", {"LstOper"}, {N("ID", 4), C("NAME", 88)});
    t->indexFile = "LST_OPER.MDX";
    t->tags = {{"ID", "ID", false}};
  }
  {
    auto* t = sprav("Anest.dbf", {"Anaest"}, {N("ID", 3), C("NAME", 90)});
    t->indexFile = "Anest.mdx";
    t->tags = {{"ID", "ID", true}};
  }
  {
    auto* t = sprav("compoper.dbf", {"Compoper"}, {N("ID", 3), C("NAME", 90)});
    t->indexFile = "compoper.mdx";
    t->tags = {{"ID", "ID", false}};
  }
  {
    auto* t = sprav("TRAVMA.DBF", {"travma"}, {N("ID", 2), C("NAME", 50)});
    t->indexFile = "TRAVMA.MDX";
    t->tags = {{"ID", "ID", false}};
  }
  sprav("LST_DOC.DBF", {"lst_doc"}, {N("KOD", 2), C("NAME", 30)});
  sprav("LST_BL.DBF", {"BL"}, {N("ID", 2), C("NAIM", 60)});
  {
    // Both datasets map to this file: MTL and ToDay look it up as Koika_old, nastr as QKoiki.
    auto* t = sprav("lst_koiki.DBF", {"Koika_old", "QKoiki"},
                    {N("TIP_STAC", 1), C("TIP", 3), C("PROFIL", 79), C("OMS", 3), N("DNEVN", 1)});
    t->indexFile = "lst_koiki.MDX";
    t->tags = {{"TIP", "TIP", false}};
  }
  {
    auto* t = sprav("nastr.dbf", {"Nastro"}, {N("ID_OTDEL", 2), C("ID_KOIKI", 4)});
    t->indexFile = "nastr.mdx";
    t->tags = {{"ID_OTDEL", "ID_OTDEL", false}};
    t->virtualFields = {lookup("lst_koika", 200, "ID_KOIKI", "QKoiki", "tip", "profil")};
  }
  // Every numeric column here is ten whole digits; only TEXT is character.
  sprav("Forms.dbf", {"Forms", "Form_Header"},
        {Flt("FORMS"), Flt("TABL"), Flt("COL"), Flt("ROW"), Flt("WCOL"), Flt("HROW"), C("TEXT", 254)});
  sprav("strings.DBF", {"Strings"}, {N("ID_FORMS", 3), N("ID", 4), N("ROW", 4), C("NOZ", 254)});
  {
    auto* t = sprav("zapoln.dbf", {"Zapoln"}, {N("ID", 4), Flt("COL"), C("RET", 50), C("USLOV", 100)});
    t->indexFile = "zapoln.mdx";
    t->tags = {{"ID", "ID", false}};
    // Ties zapoln rows to the Strings dataset by ID over this table's ID tag.
    t->links = {{"Strings", "ID", "ID", "ID"}};
  }
  sprav("consent.dbf", {"CONSENT"}, {C("CODE", 1), C("NCONSENT", 100)});
  sprav("lst_usl.dbf", {"lst_usl"}, {C("ID", 9), C("NAME", 250)});
  sprav("F4000.dbf", {"F4000"}, {C("TBL", 4), C("KOD", 10), C("SOOT", 254)});
  sprav("f_street.DBF", {"F_STREET"}, {N("CODE", 2), C("NAIM", 30)});
  sprav("f_status.dbf", {"F_STATUS"}, {N("KOD", 2), C("NAME", 25)});
  sprav("f_oksm.dbf", {"F_OKSM"}, {C("KOD", 3), C("NAME", 250), N("KOD2", 4)});
  sprav("f_npunkt.DBF", {"F_NPUNKT"}, {N("CODE", 2), C("NAME", 30)});
  // Two datasets, F_DOCS and ValidDoc, map to the same file.
  sprav("f_docs.dbf", {"F_DOCS", "ValidDoc"},
        {N("C_DOC", 2), C("NAIM_PFR", 16), C("NAIM_FULL", 75), C("SH_SER", 8), C("SH_NOM", 8)});
  sprav("f_delegat.dbf", {"F_DELEGAT"}, {N("CODE", 2), C("NAIM", 60)});
  sprav("vr_spec.dbf", {"VR_SPEC"}, {C("CODE", 9), C("NAIM", 50), C("NEW_CODE", 9)});
  sprav("operusl.dbf", {"qUslug"}, {N("OPER", 4), C("USLUG", 20), C("NAME", 250)});

  // Handbooks of sprav_OMS\xml and sprav_OMS.
  v.push_back(table("mo.dbf", Place::SpravOmsXml, {"MO"}, {C("MCOD", 6), N("KOD_LPU", 3), C("NAM_MOK", 250)}));
  v.push_back(table("smo.dbf", Place::SpravOmsXml, {"SMO"}, {C("SMOCOD", 5), C("TERR", 4), C("NAM_SMOK", 250)}));
  v.push_back(table("result2ishod.dbf", Place::SpravOmsXml, {"qRes"},
                    {N("ST_RES", 1), N("ST_IS", 1), N("RSLT", 3), N("ISHOD", 3)}));
  {
    TableDef t = dated("SPR_DISEASE_CHARACTER.DBF", {N("ID_CHAR", 1), C("NAME_CHAR", 100)});
    t.place = Place::SpravOms;
    v.push_back(std::move(t));
  }
  {
    // Drug-therapy schemes of the extra criteria of a treatment stage.
    TableDef t = dated("THERAPY_CODES.DBF", {C("CODE", 10), C("NAME", 254)});
    t.place = Place::SpravOms;
    // The only dated handbook besides the declines that gets a dataset name.
    t.datasets = {"queryGetTherapies"};
    v.push_back(std::move(t));
  }

  // The oncology handbooks (the first column is the code the pickers store).
  v.push_back(dated("SPR_ONCO_DECLINES.DBF", {N("ID_DEC", 2), C("NAME_DEC", 254), C("VERSION", 4)}));
  // The only oncology handbook given a dataset; oncoDecline's NAME_DEC lookup uses it.
  v.back().datasets = {"queryDeclines"};
  v.push_back(dated("SPR_ONCO_STAGES.DBF", {N("ID_ST", 4), C("CODE_DIAG", 5), C("KOD_ST", 5)}));
  v.push_back(dated("SPR_ONCO_TUMOR.DBF", {N("ID_T", 4), C("CODE_DIAG", 5), C("KOD_T", 5), C("NAME_T", 250)}));
  v.push_back(dated("SPR_ONCO_NODUS.DBF", {N("ID_N", 4), C("CODE_DIAG", 5), C("KOD_N", 5), C("NAME_N", 250)}));
  v.push_back(dated("SPR_ONCO_METAS.DBF", {N("ID_M", 4), C("CODE_DIAG", 5), C("KOD_M", 5), C("NAME_M", 250)}));
  v.push_back(dated("SPR_ONCO_STAGE_TO_TNM.DBF",
                    {N("ID_GR", 4), C("CODE_DIAG", 5), N("ID_ST", 4), N("ID_T", 4), N("ID_N", 4), N("ID_M", 4)}));
  v.push_back(dated("SPR_ONCO_GIST_SIGNS.DBF", {N("ID_G_S", 4), C("NAME_G_S", 250)}));
  v.push_back(dated("SPR_ONCO_GIST_TEST.DBF", {N("ID_G_T", 4), N("ID_G_S", 4), C("NAME_G_T", 250)}));
  v.push_back(dated("SPR_ONCO_SIGN_TO_DIAG.DBF", {N("ID_G_S", 4), C("CODE_DIAG", 5)}));
  v.push_back(dated("SPR_ONCO_MARKERS.DBF", {N("ID_MARK", 4), C("CODE_MARK", 20), C("NAME_MARK", 250)}));
  v.push_back(dated("SPR_ONCO_MARKER_RESULTS.DBF",
                    {N("ID_M_R", 4), N("ID_MARK", 4), C("CODE_M_R", 20), C("NAME_M_R", 250)}));
  v.push_back(dated("SPR_ONCO_MARK_TO_DIAG.DBF", {N("ID_MARK", 4), C("CODE_DIAG", 5)}));
  v.push_back(dated("SPR_ONCO_USLUG_TYPES.DBF", {N("ID_U_TYPE", 2), C("NAME_U_T", 250)}));
  v.push_back(dated("SPR_ONCO_SURGERY_TYPES.DBF", {N("ID_SURGERY", 2), C("NAME_SURG", 250)}));
  v.push_back(dated("SPR_ONCO_THERAPY_LINES.DBF", {N("ID_T_LINE", 2), C("NAME_LINE", 250)}));
  v.push_back(dated("SPR_ONCO_THERAPY_CYCLES.DBF", {N("ID_T_CYCLE", 2), C("NAME_CYCLE", 250)}));
  v.push_back(dated("SPR_ONCO_RAD_TYPES.DBF", {N("ID_R_TYPE", 2), C("NAME_RAD", 250)}));
  v.push_back(dated("SPR_ONCO_CAUSE.DBF", {N("ID_CAUSE", 2), C("NAME_CAUSE", 250)}));
  v.push_back(dated("SPR_ONCO_CONSILIUM.DBF", {N("ID_CONS", 2), C("NAME_CONS", 250)}));
  return v;
}

}  // namespace

// findField gives a negative index when the name is absent, and the result is then null. The
// pointer points into fields and lives as long as this TableDef, which for tables() is the whole
// run.
const dbf::FieldDef* TableDef::field(QStringView name) const {
  int i = dbf::findField(fields, name);
  return i < 0 ? nullptr : &fields[size_t(i)];
}

// Returns the first rule whose column matches without regard to case; addMasks relies on this to
// skip columns that already have a rule.
const ColumnRule* TableDef::rule(QStringView column) const {
  for (const auto& r : rules)
    if (r.column.compare(column, Qt::CaseInsensitive) == 0) return &r;
  return nullptr;
}

// Built on the first call; C++ runs this initialisation once even if threads race to that call,
// and the vector is never changed afterwards.
const std::vector<TableDef>& tables() {
  static const std::vector<TableDef> all = build();
  return all;
}

// Matches without case, first in build order; "stacion.dbf" finds STACION.DBF.
const TableDef* findTable(QStringView fileName) {
  for (const auto& t : tables())
    if (t.fileName.compare(fileName, Qt::CaseInsensitive) == 0) return &t;
  return nullptr;
}

// Matches the dataset name exactly: "MTLUSL" and "tMTLUSL" both give mtlusl.dbf, but "mtlusl"
// gives null.
const TableDef* tableOfDataset(QStringView dataset) {
  for (const auto& t : tables())
    for (const auto& d : t.datasets)
      if (d == dataset) return &t;
  return nullptr;
}

QString relativeFolder(Place place) {
  switch (place) {
    case Place::Sprav: return QStringLiteral("sprav\\");
    case Place::SpravOms: return QStringLiteral("Sprav_OMS\\");
    case Place::SpravOmsXml: return QStringLiteral("sprav_OMS\\xml\\");
    case Place::DataFolder:
    case Place::OncoFolder:
    case Place::InitRow: return {};
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return {};
}

// Eight row names. protkaz.dbf has no row of its own because its initRow is socium.dbf.
QStringList initHandbookRows() {
  return {"nozolog.dbf", "COMPANY.DBF", "terr.dbf", "LPU.DBF", "pasp_lpu.dbf", "socium.dbf", "polis.dbf", "koiki.dbf"};
}

// One row can name several tables: "socium.dbf" gives SOCIUM.DBF and protkaz.dbf, in build order.
std::vector<const TableDef*> tablesOfInitRow(QStringView row) {
  std::vector<const TableDef*> out;
  for (const TableDef& t : tables())
    if (t.place == Place::InitRow && t.initRow.compare(row, Qt::CaseInsensitive) == 0) out.push_back(&t);
  return out;
}

// The nineteen oncology handbook files in the order build() pushes them. This is a separate
// literal list, so a handbook added in build() must be added here as well.
QStringList oncoCatalogFiles() {
  return {"SPR_ONCO_DECLINES.DBF",      "SPR_ONCO_STAGES.DBF",         "SPR_ONCO_TUMOR.DBF",
          "SPR_ONCO_NODUS.DBF",         "SPR_ONCO_METAS.DBF",          "SPR_ONCO_STAGE_TO_TNM.DBF",
          "SPR_ONCO_GIST_SIGNS.DBF",    "SPR_ONCO_GIST_TEST.DBF",      "SPR_ONCO_SIGN_TO_DIAG.DBF",
          "SPR_ONCO_MARKERS.DBF",       "SPR_ONCO_MARKER_RESULTS.DBF", "SPR_ONCO_MARK_TO_DIAG.DBF",
          "SPR_ONCO_USLUG_TYPES.DBF",   "SPR_ONCO_SURGERY_TYPES.DBF",  "SPR_ONCO_THERAPY_LINES.DBF",
          "SPR_ONCO_THERAPY_CYCLES.DBF", "SPR_ONCO_RAD_TYPES.DBF",     "SPR_ONCO_CAUSE.DBF",
          "SPR_ONCO_CONSILIUM.DBF"};
}

}  // namespace schema
