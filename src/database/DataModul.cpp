// The central data module: its datasets, the structures attached to them,
// the Init.dbf counters.
#include "DataModul.h"
#include "database/FacilityData.h"

#include "database/DataModulUpgrade.h"

#include "platform/dataset/errors.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/paths.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

TData* Data = nullptr;

namespace {

QString homeTerritory() { return QStringLiteral(HARVEL_HOME_TERRITORY); }

}  // namespace

TData::TData() {
  // The first module made is the program's Data.
  if (!Data) Data = this;
  CurrentTipStac = [] { return 1; };
  RoundTheClock = [this] { return CurrentTipStac() == 1; };

  for (ds::Table* t : {&Stacion, &Operat, &Death, &MTL, &tMTLUSL, &tOtpusk, &Parents, &Sank,
                       &ToDay, &reanimation, &Mes, &Init, &MKB10, &Company, &napravlen, &Socium, &Polis,
                       &Koika_oms, &Naprav, &Holiday, &Kategory, &Otdel, &LstOper, &Anaest, &Compoper, &travma,
                       &lst_doc, &BL, &Koika_old, &Nastro, &Forms, &Strings, &Zapoln, &CONSENT, &lst_usl,
                       &F_STREET, &F_STATUS, &F_OKSM, &F_NPUNKT, &F_DOCS, &F_DELEGAT, &VR_SPEC, &ExTable,
                       &CreatrStruct, &Ins_POLIS, &LD_POLIS, &PolisPack, &Halcyon_Index, &TableIndex, &Table1})
    tables_[t->Name()] = t;
  setupQueries();
  for (auto& [name, t] : tables_) {
    const schema::TableDef* def = schema::tableOfDataset(name);
    if (!def) continue;
    // The file is known from the start; the opening gives the folder.
    t->TableName = def->fileName;
    attachSchema(*t, *def);
  }
  attachSchema(MTLUSL, *schema::findTable(u"mtlusl.dbf"));

  // The details follow the card by its number, the services and leaves the
  // stage by card number and stage number, the fill rules of the statistical
  // forms their row of strings.DBF.
  struct Link {
    ds::Table* detail;
    ds::DataSource* master;
    const char* fields;
  };
  for (const Link& l : {Link{&Operat, &StacSource, "ID"}, Link{&Death, &StacSource, "ID"}, Link{&MTL, &StacSource, "ID"},
                        Link{&Parents, &StacSource, "ID"}, Link{&Zapoln, &StringsSource, "ID"}}) {
    l.detail->SetIndexFieldNames(QString::fromLatin1(l.fields));
    l.detail->SetMasterFields(QString::fromLatin1(l.fields));
    l.detail->SetMasterSource(l.master);
  }
  Stacion.SetIndexFieldNames(QStringLiteral("TIP_STAC;ID"));
  MTL.SetIndexFieldNames(QStringLiteral("ID;NOM_MTL"));
  ToDay.SetIndexFieldNames(QStringLiteral("OTDELENIE"));
  Mes.SetIndexFieldNames(QStringLiteral("KOD"));
  Otdel.SetIndexFieldNames(QStringLiteral("TIP"));
  Kategory.SetIndexFieldNames(QStringLiteral("VALUES"));
  LstOper.SetIndexFieldNames(QStringLiteral("ID"));
  Anaest.SetIndexFieldNames(QStringLiteral("ID"));
  Compoper.SetIndexFieldNames(QStringLiteral("ID"));
  travma.SetIndexFieldNames(QStringLiteral("ID"));
  Koika_old.SetIndexFieldNames(QStringLiteral("TIP"));
  Nastro.SetIndexFieldNames(QStringLiteral("ID_OTDEL"));
  MKB10.SetIndexFieldNames(QStringLiteral("CODE"));
  F_STATUS.SetIndexFieldNames(QStringLiteral("KOD"));
  F_OKSM.SetIndexFieldNames(QStringLiteral("KOD2"));
  // Only departments that have beds are shown.
  Otdel.SetFilter(QStringLiteral("DETECT='True'"));
  Otdel.SetFiltered(true);
  // The status lookup for children offers only the first statuses, the
  // document kinds only those of the register, the representatives only
  // real kinds.
  F_STATUS.OnFilterRecord = [](ds::Dataset& d, bool& accept) { accept = d.FieldByName("KOD")->AsInteger() <= 3; };
  F_STATUS.SetFiltered(true);
  F_DOCS.OnFilterRecord = [](ds::Dataset& d, bool& accept) {
    static const QList<qint64> kinds = {1, 2, 6, 8, 9, 14, 15, 16};
    accept = kinds.contains(d.FieldByName("C_DOC")->AsInteger());
  };
  F_DOCS.SetFiltered(true);
  F_DELEGAT.OnFilterRecord = [](ds::Dataset& d, bool& accept) { accept = d.FieldByName("CODE")->AsInteger() != 0; };
  F_DELEGAT.SetFiltered(true);

  Operat.OnCalcFields = [this](ds::Dataset& d) { OperatCalcFields(d); };
  Otdel.BeforeDelete = [this](ds::Dataset& d) { OtdelBeforeDelete(d); };
  Otdel.OnCalcFields = [](ds::Dataset& d) {
    if (ds::Field* f = d.FindField("Id_RecNo")) f->SetAsInteger(d.RecNo());
  };
  Polis.BeforeOpen = [this](ds::Dataset& d) { PolisBeforeOpen(d); };
  setupCensus();
  attachStageCodes();
  attachCardRules();
  attachStageRules();
  attachWindowHooks();
  setupCardQueries();
  Otdel.OnNewRecord = [this](ds::Dataset& d) {
    applyDefaults(d, *schema::findTable(u"OTDEL.DBF"));
    OtdelNewRecord(d);
  };
  Stacion.OnNewRecord = [this](ds::Dataset& d) {
    applyDefaults(d, *schema::findTable(u"STACION.DBF"));
    d.FieldByName("TIP_STAC")->SetAsInteger(CurrentTipStac());
    // A stay other than round-the-clock starts without department, bed
    // profile and referring organisation chosen.
    if (!RoundTheClock())
      for (const char* f : {"NAPRAVLEN", "OTDELENIE", "PROFILE"}) d.FieldByName(QString::fromLatin1(f))->SetAsInteger(-1);
  };
  for (ds::Table* t : {&Operat, &MTL, &Parents})
    t->OnNewRecord = [this, t](ds::Dataset& d) { applyDefaults(d, *schema::tableOfDataset(t->Name())); };

  Koika.AddFieldDef("TIP_STAC", ds::FieldType::Smallint);
  Koika.AddFieldDef("TIP", ds::FieldType::String, 3);
  Koika.AddFieldDef("PROFIL", ds::FieldType::String, 79);
  Koika.AddFieldDef("OMS", ds::FieldType::String, 3);
  Koika.AddFieldDef("DNEVN", ds::FieldType::Smallint);
  Koika.AddFieldDef("UROV", ds::FieldType::String, 1);
  Koika.AddField("id_koika", ds::FieldType::String, 10, ds::FieldKind::Calculated);
  Koika.SetIndexFieldNames("TIP");
  Koika.OnCalcFields = [](ds::Dataset& d) {
    d.FieldByName("id_koika")->SetAsString(d.FieldByName("TIP")->AsString() + ":" + d.FieldByName("UROV")->AsString());
  };
  MemKoika.AddFieldDef("id", ds::FieldType::Integer);
  MemKoika.AddFieldDef("id_koika", ds::FieldType::String, 10);
  // The bed profiles of the memory table come from the handbook whenever it
  // opens.
  Koika_old.AfterOpen = [this](ds::Dataset&) {
    Koika.Close();
    Koika.Open();
    Koika.EmptyTable();
    Koika.LoadFromDataSet(Koika_old);
    Koika.First();
    MemKoika.Close();
    MemKoika.Open();
  };
  // Handbooks the program only reads.
  for (ds::Table* t : {&MKB10, &Company, &napravlen, &Socium, &Koika_oms}) t->ReadOnly = true;
}

TData::~TData() {
  if (Data == this) Data = nullptr;
  CloseTables();
}

ds::Dataset* TData::datasetByName(const QString& name) {
  auto it = tables_.find(name);
  if (it != tables_.end()) return it->second;
  auto q = queries_.find(name);
  if (q != queries_.end()) return q->second;
  if (name == "Koika") return &Koika;
  if (name == "MemKoika") return &MemKoika;
  return nullptr;
}

std::vector<ds::Dataset*> TData::Datasets() {
  std::vector<ds::Dataset*> out;
  for (auto& [name, t] : tables_) out.push_back(t);
  for (auto& [name, q] : queries_) out.push_back(q);
  out.push_back(&Koika);
  out.push_back(&MemKoika);
  return out;
}

void TData::setupQueries() {
  for (ds::Query* q : {&MTLUSL, &otpusk, &ToDayQuery, &Day_form, &Query_Stac, &Query_MTL, &Query_Rep, &Oper_from,
                       &selStac, &fm2100, &fm2100a, &fm2200, &selDeath, &fmOperat, &Form_Header, &ExQuery, &ExQuery2,
                       &PolisUp, &Query1, &Query2, &Query3, &Query4, &Query5, &Query6, &qS1, &q1, &qSank,
                       &qDateMTL, &Nast_Query, &del_parents, &delMTLUSL, &checkMTLUSL, &ValidDoc, &F4000, &Terr_Query,
                       &Polis_TerrQuery, &QKoiki, &Query_Comp, &selComp, &qUslug})
    queries_[q->Name()] = q;
  auto lines = [](std::initializer_list<const char*> l) {
    QStringList out;
    for (const char* s : l) out << QString::fromUtf8(s);
    return out;
  };
  // The services and leaves of the current stage: their parameters take
  // the card and stage numbers of the stage the stage dataset stands on, and
  // they are read again whenever it moves.
  MTLUSL.SetSQL(lines({"select * from MTLUSL", "where ID=:id and NOM_MTL=:nom_mtl"}));
  MTLUSL.RequestLive = true;
  MTLUSL.SetDataSource(&MTLSource);
  otpusk.SetSQL(lines({"select * from otpusk where ID=:ID and NOM_MTL=:NOM_MTL"}));
  otpusk.CachedUpdates = true;
  otpuskUpdate.ModifySQL =
      lines({"update otpusk", "set", "  NACH = :NACH,", "  KON = :KON", "where", "  ID = :OLD_ID and",
             "  NOM_MTL = :OLD_NOM_MTL"})
          .join('\n');
  otpusk.UpdateObject = &otpuskUpdate;
  otpusk.SetDataSource(&MTLSource);

  Query2.SetSQL(lines({"select * from init where upper(id)= upper(:par)"}));
  selDeath.SetSQL(lines({"select * from DEATH.dbf", " where ID=:id and (not OPENING is null)"}));
  ExTable.Exclusive = true;
  ExBatchMove.Source = &ExQuery;
  ExBatchMove.Destination = &ExTable;
  qSank.SetSQL(lines({"select * from protkaz.dbf p", "where p.kod=:kod"}));
  del_parents.SetSQL(lines({"delete from parents.dbf", " where id=:id"}));
  delMTLUSL.SetSQL(lines({"delete from MTLUSL", "where ID=:id and NOM_MTL=:nom_mtl"}));
  checkMTLUSL.SetSQL(lines({"select ID from MTLUSL", "where ID=:id and DOKAZ=:dokaz and", "USLUG=:uslug and NOM_MTL=:nom_mtl"}));
  ValidDoc.SetSQL(lines({"select * from F_DOCS.dbf", " where C_DOC=:c_doc"}));
  F4000.SetSQL(lines({"select SOOT from F4000.dbf", " where TBL=:tbl and KOD=:kod"}));
  Query4.SetSQL(lines({"select count(id) as kolvo from operat where id=0"}));
  Terr_Query.SetSQL(lines({"select naim, Trim(kod_t) as KOD_T from terr order by NAIM"}));
  // The insurers of the territory chosen in Terr_Query, without the entry
  // for people without insurance.
  Polis_TerrQuery.SetSQL(lines({"select * from company", "where terr=:kod_t and",
                                "upper(trim(company)) <> 'НЕ ЗАСТРАХОВАННОЕ НАСЕЛЕНИЕ'"}));
  Polis_TerrQuery.SetDataSource(&TerrSource);
  // Every type of stay: the beds of day hospitals and of care at home are
  // named by this list too (a department's beds, the card's and the service
  // stage's bed profile), and the bed picker offers them for any department.
  QKoiki.SetSQL(lines({"select distinct tip, profil from lst_koiki order by profil"}));
  Query_Comp.SetSQL(lines({"select * from company"}));
  selComp.SetSQL(lines({"select * from company"}));
  qUslug.SetSQL(lines({"select u.name from operusl u", "where u.uslug=:uslug"}));

  // A query opened without a folder reads where its tables lie: beside the
  // handbook it belongs to, the stage table's folder for the services and
  // leaves. (The opening points the handbooks only.)
  auto folderFrom = [](ds::Query& q, std::function<QString()> folder) {
    q.BeforeOpen = [&q, folder](ds::Dataset&) {
      if (q.DatabaseName.isEmpty()) q.DatabaseName = folder();
    };
  };
  folderFrom(QKoiki, [this] { return Koika_old.DatabaseName; });
  folderFrom(Form_Header, [this] { return Forms.DatabaseName; });
  folderFrom(F4000, [this] { return Forms.DatabaseName; });
  folderFrom(ValidDoc, [this] { return F_DOCS.DatabaseName; });
  folderFrom(Nast_Query, [this] { return Nastro.DatabaseName; });
  folderFrom(qSank, [this] { return Socium.DatabaseName; });
  folderFrom(Query_Comp, [this] { return Company.DatabaseName; });
  folderFrom(selComp, [this] { return Company.DatabaseName; });
  folderFrom(MTLUSL, [this] { return MTL.DatabaseName; });
  folderFrom(otpusk, [this] { return MTL.DatabaseName; });
  MTL.AfterOpen = [this](ds::Dataset&) {
    for (ds::Query* q : {&MTLUSL, &otpusk})
      if (!q->Active()) q->Open();
  };
}

void TData::attachSchema(ds::Dataset& table, const schema::TableDef& def) {
  for (const auto& v : def.virtualFields) {
    if (v.kind == schema::VirtualField::Kind::Calculated) {
      table.AddField(v.name, v.size ? ds::FieldType::String : ds::FieldType::Integer, v.size, ds::FieldKind::Calculated);
      continue;
    }
    ds::Dataset* lookup = datasetByName(v.lookupDataset);
    if (!lookup) continue;  // the handbook lives in another module (oncology)
    ds::Field* f = table.AddField(v.name, ds::FieldType::String, v.size, ds::FieldKind::Lookup);
    f->LookupDataSet = lookup;
    f->KeyFields = v.keyFields;
    f->LookupKeyFields = v.lookupKey;
    f->LookupResultField = v.resultField;
  }
  // Masks and formats go on the data fields once they exist (after Open);
  // define them now so that they are there from the first open on.
  for (const auto& r : def.rules) {
    if (r.editMask.isEmpty() && r.displayFormat.isEmpty()) continue;
    const dbf::FieldDef* fd = def.field(r.column);
    if (!fd) continue;
    ds::FieldType type = fd->type == dbf::FieldType::Date        ? ds::FieldType::Date
                         : fd->type == dbf::FieldType::Character ? ds::FieldType::String
                         : fd->type == dbf::FieldType::Logical   ? ds::FieldType::Boolean
                         : (fd->decimals > 0 || fd->length >= 10) ? ds::FieldType::Float
                                                                   : ds::FieldType::Integer;
    ds::Field* f = table.FindField(r.column);
    if (!f) f = table.AddField(fd->name, type, fd->type == dbf::FieldType::Character ? fd->length : 0);
    f->EditMask = r.editMask;
    f->DisplayFormat = r.displayFormat;
  }
}

void TData::SetColumnDefaults(ds::Dataset& d) {
  const schema::TableDef* def = schema::tableOfDataset(d.Name());
  if (def) applyDefaults(d, *def);
}

void TData::applyDefaults(ds::Dataset& d, const schema::TableDef& def) {
  for (const auto& r : def.rules) {
    ds::Field* f = d.FindField(r.column);
    if (!f) continue;
    switch (r.defaultKind) {
      case schema::DefaultKind::None: break;
      case schema::DefaultKind::Value: f->SetValue(r.defaultValue); break;
      case schema::DefaultKind::Today: f->SetAsDate(QDate::currentDate()); break;
      case schema::DefaultKind::HomeTerritory: f->SetAsString(homeTerritory()); break;
    }
  }
}

void TData::SetDataFolder(const QString& folder) {
  DataModuleTables::SetDataFolder(folder);
  for (auto& [name, t] : tables_) {
    t->Close();
    t->DatabaseName = DataFolder();
  }
  // The queries whose tables lie elsewhere find their folder when they open.
  static const QStringList kOwnFolder = {"QKoiki", "Form_Header", "F4000", "ValidDoc", "Nast_Query", "qSank",
                                         "Query_Comp", "selComp", "MTLUSL", "otpusk"};
  for (auto& [name, q] : queries_) {
    q->Close();
    q->DatabaseName = kOwnFolder.contains(name) ? QString() : DataFolder();
  }
}

std::unique_ptr<TDataOpening> OpenDataFolder(TData& data, const QString& folder, TDM_ONCO* onco) {
  data.SetDataFolder(folder);
  auto opening = std::make_unique<TDataOpening>(data, onco);
  opening->EnsureOncoFolderRow();
  opening->OpenFileBase();
  data.RequiredCatalogs = opening->RequiredCatalogs;
  return opening;
}

void TData::CloseTables() {
  for (auto& [name, q] : queries_) q->Close();
  for (auto& [name, t] : tables_) t->Close();
  Koika.Close();
  MemKoika.Close();
  MemStacion.Close();
}

void TData::SetTipStac(int tipStac) {
  Stacion.SetRange({tipStac}, {tipStac});
  Stacion.First();
}

int TData::NextOncoId() {
  if (!Init.Active()) Init.Open();
  QVariant v = Init.Lookup("ID", QStringLiteral("ID_ONCO"), "PATH");
  if (!v.isNull() && !v.toString().trimmed().isEmpty()) {
    bool ok = false;
    int next = v.toString().trimmed().toInt(&ok);
    if (!ok) throw ds::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString().trimmed()));
    ++next;
    Init.Locate("ID", QStringLiteral("ID_ONCO"));
    Init.Edit();
    Init.FieldByName("PATH")->SetAsString(QString::number(next));
    Init.PostAndFlush();
    return next;
  }
  Init.Append();
  Init.FieldByName("SELECT")->SetAsInteger(2);
  Init.FieldByName("ID")->SetAsString(QStringLiteral("ID_ONCO"));
  Init.FieldByName("PATH")->SetAsString(QStringLiteral("1"));
  Init.PostAndFlush();
  return 1;
}

void TData::OperatCalcFields(ds::Dataset& d) {
  struct Text {
    const char* code;
    const char* text;
    ds::Table* handbook;
  };
  for (const Text& t : {Text{"OPERATION", "textOper", &LstOper}, Text{"COMPLIC", "textComplic", &Compoper},
                        Text{"ANAESTHES", "textAnaest", &Anaest}}) {
    ds::Field* out = d.FindField(QString::fromLatin1(t.text));
    if (!out) continue;
    out->Clear();
    bool ok = false;
    qint64 code = d.FieldByName(QString::fromLatin1(t.code))->AsString().trimmed().toLongLong(&ok);
    if (!ok || !t.handbook->Active()) continue;
    QVariant name = t.handbook->Lookup("ID", code, "NAME");
    if (!name.isNull()) out->SetAsString(name.toString());
  }
}

void TData::OtdelNewRecord(ds::Dataset& d) {
  if (!Init.Active()) Init.Open();
  QVariant v = Init.Lookup("ID", QStringLiteral("otdel"), "PATH");
  if (v.isNull()) return;
  bool ok = false;
  int tip = v.toString().trimmed().toInt(&ok);
  if (!ok) throw ds::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString().trimmed()));
  d.FieldByName("TIP")->SetAsInteger(tip);
  Init.Locate("ID", QStringLiteral("otdel"));
  Init.Edit();
  Init.FieldByName("PATH")->SetAsString(QString::number(tip + 1));
  Init.PostAndFlush();
}

void TData::OtdelBeforeDelete(ds::Dataset& d) {
  // A department that cards, stages or census rows still name stays: they
  // would be left pointing at nothing.
  const int tip = int(d.FieldByName("TIP")->AsInteger());
  const facility::DepartmentUse use = facility::DepartmentUsage(*this, tip);
  if (use.total() > 0) refuse(facility::DepartmentInUseText(d.FieldByName("NAME")->AsString(), tip, use));
  // The beds of the department go with it; a failing delete keeps the
  // department (the error ends the delete).
  Nast_Query.Close();
  if (Nast_Query.DatabaseName.isEmpty()) Nast_Query.DatabaseName = Nastro.DatabaseName;
  Nast_Query.SetSQL(QStringLiteral("delete from nastr where ID_OTDEL=:tip"));
  Nast_Query.ParamByName(QStringLiteral("tip"))->SetAsInteger(tip);
  Nast_Query.ExecSQL();
  if (Nastro.Active()) Nastro.Refresh();
}

void TData::PolisBeforeOpen(ds::Dataset&) {
  // Insured-persons bases of older installations lack the kind of policy.
  const QString path =
      dbf::resolvePath(QStringLiteral("polis.dbf"), Polis.DatabaseName.isEmpty() ? DataFolder() : Polis.DatabaseName);
  if (TDataUpgrade::FindFieldDBFFile(path, QStringLiteral("type_polis"))) return;
  Query3.Close();
  Query3.DatabaseName = QFileInfo(path).absolutePath();
  Query3.SetSQL(QStringLiteral("alter table \"polis.dbf\" add type_polis NUMERIC(1,0)"));
  Query3.ExecSQL();
}
