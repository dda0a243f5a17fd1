#include "DataModul.h"

#include "database/DataModulUpgrade.h"
#include "database/uFunc.h"

#include "platform/dataset/errors.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/paths.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <optional>

TData* Data = nullptr;

namespace {

const char* kInitClosed = "Файл настроек Init.DBF не доступен";

QString homeTerritory() { return QStringLiteral(HARVEL_HOME_TERRITORY); }

// A folder text from Init.dbf ("TFOMS\", "C:\HARVEL\sprav\") as a folder the
// table layer opens, resolved against the data folder.
QString folderOf(const QString& initPath, const QString& dataFolder) {
  QString p = initPath.trimmed();
  if (p.isEmpty()) return dataFolder;
  return dbf::resolvePath(p, dataFolder);
}

}  // namespace

TData::TData() {
  // The first module made is the program's Data.
  if (!Data) Data = this;
  ShowMessage = [](const QString& text) { qWarning().noquote() << text; };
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
  // stage by card number and stage number.
  struct Link {
    ds::Table* detail;
    ds::DataSource* master;
    const char* fields;
  };
  for (const Link& l : {Link{&Operat, &StacSource, "ID"}, Link{&Death, &StacSource, "ID"}, Link{&MTL, &StacSource, "ID"},
                        Link{&Parents, &StacSource, "ID"}}) {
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

void TData::setupQueries() {
  for (ds::Query* q : {&MTLUSL, &otpusk, &ToDayQuery, &Day_form, &Query_Stac, &Query_MTL, &Query_Rep, &Oper_from,
                       &selStac, &fm2100, &fm2100a, &fm2200, &selDeath, &fmOperat, &Form_Header, &ExQuery, &ExQuery2,
                       &PolisUp, &Query1, &Query2, &Query3, &Query4, &Query5, &Query6, &qS1, &q1, &qSank,
                       &qDateMTL, &Nast_Query, &del_parents, &delMTLUSL, &checkMTLUSL, &ValidDoc, &F4000, &Terr_Query,
                       &Polis_TerrQuery, &QKoiki, &Query_Comp, &selComp})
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
  delMTLUSL.SetSQL(lines({"delete from MTLUSL", "where ID=:id"}));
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
  QKoiki.SetSQL(lines({"select distinct tip, profil from lst_koiki where tip_stac=1 order by profil"}));
  Query_Comp.SetSQL(lines({"select * from company"}));
  selComp.SetSQL(lines({"select * from company"}));

  // A query opened without a folder reads where its tables lie: the
  // handbook folders that Init.dbf names, the stage table's folder for the
  // services and leaves. (The start-up opening points tables only.)
  auto folderFrom = [](ds::Query& q, std::function<QString()> folder) {
    q.BeforeOpen = [&q, folder](ds::Dataset&) {
      if (q.DatabaseName.isEmpty()) q.DatabaseName = folder();
    };
  };
  auto initFolder = [this](const char* row) {
    return [this, row] {
      const QString base = dataFolder_.isEmpty() ? QDir::currentPath() : dataFolder_;
      return folderOf(InitRowPath(QString::fromLatin1(row)), base);
    };
  };
  folderFrom(Terr_Query, initFolder("terr.dbf"));
  folderFrom(Polis_TerrQuery, initFolder("terr.dbf"));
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
  // The territory list and its insurers open with the insurer handbook
  // whoever drives the opening.
  Company.AfterOpen = [this](ds::Dataset&) {
    for (ds::Query* q : {&Terr_Query, &Polis_TerrQuery})
      if (!q->Active()) q->Open();
  };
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

void TData::openTable(ds::Table& t, const QString& folder, const QString& file) {
  t.Close();
  t.DatabaseName = folder;
  t.TableName = file;
  t.Open();
}

void TData::OpenTables(const QString& dataFolder, bool withPolis) {
  CardFormOpen = false;
  dataFolder_ = QDir(dataFolder).absolutePath();
  openTable(Init, dataFolder_, "Init.dbf");

  // Handbooks of the folders Init.dbf names, found whatever the case of the
  // row's name; a missing row leaves the handbook in the data folder.
  struct Named {
    ds::Table* table;
    const char* row;
    const char* file;
  };
  for (const Named& n : {Named{&MKB10, "nozolog.dbf", "nozolog.dbf"}, Named{&Company, "company.dbf", "COMPANY.DBF"},
                         Named{&napravlen, "lpu.dbf", "LPU.DBF"}, Named{&Socium, "socium.dbf", "SOCIUM.DBF"},
                         Named{&Polis, "polis.dbf", "polis.dbf"}, Named{&Koika_oms, "koiki.dbf", "koiki.dbf"}}) {
    if (n.table == &Polis && !withPolis) continue;
    openTable(*n.table, folderOf(InitRowPath(QString::fromLatin1(n.row)), dataFolder_), QString::fromLatin1(n.file));
  }
  MKB10.ReadOnly = Company.ReadOnly = napravlen.ReadOnly = Socium.ReadOnly = Koika_oms.ReadOnly = true;

  FillRequiredCatalogs();

  const QString sprav = dbf::resolvePath(QStringLiteral("sprav"), dataFolder_);
  for (ds::Table* t : {&Naprav, &Holiday, &Kategory, &Otdel, &LstOper, &Anaest, &Compoper, &travma, &lst_doc, &BL,
                       &Koika_old, &Nastro, &Forms, &Zapoln, &Strings, &CONSENT, &lst_usl, &F_STREET, &F_STATUS,
                       &F_OKSM, &F_NPUNKT, &F_DOCS, &F_DELEGAT, &VR_SPEC})
    openTable(*t, sprav, schema::tableOfDataset(t->Name())->fileName);

  // Card tables; the details after their masters so that they open on the
  // rows of the current card.
  for (ds::Table* t : {&reanimation, &Stacion, &Parents, &Operat, &Death, &ToDay, &MTL, &Mes, &tMTLUSL, &tOtpusk,
                       &Sank})
    openTable(*t, dataFolder_, schema::tableOfDataset(t->Name())->fileName);

  // Folders of the work queries: the data folder unless the handbook they
  // read lies elsewhere.
  for (auto& [name, q] : queries_) {
    q->Close();
    q->DatabaseName = dataFolder_;
  }
  for (ds::Query* q : {&F4000, &ValidDoc, &QKoiki, &Nast_Query, &Form_Header}) q->DatabaseName = sprav;
  selComp.DatabaseName = Query_Comp.DatabaseName = Company.DatabaseName;
  Terr_Query.DatabaseName = Polis_TerrQuery.DatabaseName =
      folderOf(InitRowPath(QStringLiteral("terr.dbf")), dataFolder_);
  Query5.DatabaseName = folderOf(InitRowPath(QStringLiteral("pasp_lpu.dbf")), dataFolder_);
  qSank.DatabaseName = Socium.DatabaseName;
  for (ds::Query* q : {&Terr_Query, &Polis_TerrQuery, &QKoiki, &MTLUSL, &otpusk}) q->Open();

  // The bed profiles of the memory table come from the handbook.
  Koika.Close();
  Koika.Open();
  Koika.EmptyTable();
  Koika.LoadFromDataSet(Koika_old);
  Koika.First();
  MemKoika.Close();
  MemKoika.Open();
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

QString TData::InitPath(const QString& name, bool appendName) {
  if (!Init.Active()) {
    if (ShowMessage) ShowMessage(QString::fromUtf8(kInitClosed));
    return {};
  }
  QString path = Init.Lookup("ID", name, "PATH").toString();
  if (appendName) path += name + '\\';
  return path;
}

QString TData::InitRowPath(const QString& name) {
  if (!Init.Active()) return {};
  Query2.Close();
  Query2.DatabaseName = QFileInfo(Init.FilePath()).absolutePath();
  Query2.ParamByName("par")->SetAsString(name);
  Query2.Open();
  QString path = Query2.IsEmpty() ? QString() : Query2.FieldByName("PATH")->AsString().trimmed();
  Query2.Close();
  return path;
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

void TData::FillRequiredCatalogs() {
  RequiredCatalogs.clear();
  RequiredCatalogs << QString();
  const QString onco = InitPath(QStringLiteral("Sprav_Onco"), true);
  for (const QString& f : schema::oncoCatalogFiles()) RequiredCatalogs << onco + f;
  RequiredCatalogs << InitPath(QStringLiteral("LPU.DBF")) + QStringLiteral("LPU.DBF");
  RequiredCatalogs << dataFolder_ + QStringLiteral("\\Sprav_OMS\\SPR_DISEASE_CHARACTER.DBF");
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

void TData::attachStageCodes() {
  struct Coded {
    const char* column;
    std::vector<const char*> words;  // words of the codes from `first` on
    int first;
    int lo, hi;  // accepted entries
  };
  // INTERRUPT and EXTREN are the same kind of yes/no column and take the
  // same entries, 0 and 1.
  static const Coded coded[] = {
      {"KURACIA", {"легкая", "ср. тяжести", "тяжелая"}, 1, 1, 3},
      {"STAN_OBSL", {"весь объем", "частичный объем", "обслед. не выполн.", "перевыполнен"}, 1, 1, 4},
      {"STAN_LECEN", {"весь объем", "частичный объем", "леч.не проведено", "перевыполнен"}, 1, 1, 4},
      {"KACH_MES", {"достигнуты", "не достиг."}, 1, 1, 2},
      {"INTERRUPT", {"нет", "да"}, 0, 0, 1},
      {"EXTREN", {"нет", "да"}, 0, 0, 1},
      {"RES_LECHEN", {"выздоровление", "улучшение", "без перемен", "ухудшение", "здоров", "смерть"}, 1, 1, 6},
      {"ISHOD_LECE",
       {"выписан", "выписан в дневной стационар", "выписан в круглосуточный стационар", "переведен в другой стационар",
        "уход (самовольный или с разрешения)", "переведен на амбулаторное лечение", "переведен в другое отделение",
        "продолжает лечение в стационаре"},
       1, 1, 7},
  };
  auto field = [this](const char* name) {
    ds::Field* f = MTL.FindField(QString::fromLatin1(name));
    return f ? f : MTL.AddField(QString::fromLatin1(name), ds::FieldType::Integer);
  };
  auto word = [](const Coded& c, const ds::Field& f) {
    if (f.IsNull()) return QString::fromUtf8("-нет данных-");
    const qint64 i = f.AsInteger() - c.first;
    return i >= 0 && i < qint64(c.words.size()) ? QString::fromUtf8(c.words[size_t(i)]) : QString::fromUtf8("-нет данных-");
  };
  auto entered = [](const QString& text) -> std::optional<qint64> {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    if (!ok) throw ds::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(t));
    return v;
  };
  for (const Coded& c : coded) {
    ds::Field* f = field(c.column);
    f->OnGetText = [&c, word](ds::Field& fld, QString& text, bool display) { text = display ? word(c, fld) : QString(); };
    f->OnSetText = [this, &c, entered](ds::Field& fld, const QString& text) {
      const auto v = entered(text);
      if (!v) return;
      if (*v < c.lo || *v > c.hi) {
        if (ShowMessage)
          ShowMessage(QString::fromUtf8("Выход за границы допустимых значений\n\rДопустимые значения от %1 до %2!!")
                          .arg(c.lo)
                          .arg(c.hi));
        return;
      }
      fld.SetAsInteger(*v);
    };
  }
  // Intensive care: a yes/no code for cards discharged before 01.05.2004, a
  // number since.
  ds::Field* intensiv = field("INTENSIV");
  auto counted = [this] {
    const QDate out = Stacion.Active() ? Stacion.FieldByName("OUT_STAC")->AsDate() : QDate();
    return out.isValid() && out >= QDate(2004, 5, 1);
  };
  intensiv->OnGetText = [counted](ds::Field& fld, QString& text, bool display) {
    if (counted()) {
      text = fld.IsNull() ? QString() : QString::number(fld.AsInteger());
      return;
    }
    if (!display) {
      text.clear();
      return;
    }
    text = fld.IsNull() ? QString::fromUtf8("-нет данных-")
           : fld.AsInteger() == 0 ? QString::fromUtf8("нет")
           : fld.AsInteger() == 1 ? QString::fromUtf8("да")
                                  : QString::fromUtf8("-нет данных-");
  };
  intensiv->OnSetText = [](ds::Field& fld, const QString& text) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok) throw ds::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text.trimmed()));
    fld.SetAsInteger(v);
  };
}

int TData::SociumStatus(const QString& socium, bool atSave) {
  const QString s = socium.trimmed();
  if (s == "01" || s == "02" || s == "03" || s == "04") return 5;
  if (s == "05" || s == "06" || s == "07") return 4;
  if (s == "09" || s == "11") return 6;
  if (s == "10" || s == "00") return 7;
  if (s == "08") return atSave ? 8 : 0;
  return 8;
}

void TData::attachCardRules() {
  auto field = [this](const char* name, ds::FieldType type) {
    ds::Field* f = Stacion.FindField(QString::fromLatin1(name));
    return f ? f : Stacion.AddField(QString::fromLatin1(name), type);
  };
  auto statusText = [this] {
    auto d = [this](const char* f) { return Stacion.FieldByName(QString::fromLatin1(f))->AsDate().toString("dd.MM.yyyy"); };
    return QString::fromUtf8("Дата рождения: ") + d("DR") + QString::fromUtf8("         Поступил: ") + d("IN_STAC") +
           QString::fromUtf8("         Выбыл: ") + d("OUT_STAC");
  };

  field("POLIS", ds::FieldType::String)->OnChange = [this](ds::Field& f) {
    if (!Company.Active()) return;
    if (!Company.Locate("SHCOMPANY", f.AsString())) return;
    const bool started = Stacion.State() != ds::DataSetState::Edit && Stacion.State() != ds::DataSetState::Insert;
    if (started) Stacion.Edit();
    Stacion.FieldByName("POL_OBL")->SetAsString(Company.FieldByName("TERR")->AsString());
    if (started) Stacion.Post();
  };
  field("SOCIUM", ds::FieldType::String)->OnChange = [this](ds::Field& f) {
    const int status = SociumStatus(f.AsString(), false);
    Stacion.FieldByName("F_STATUS")->SetAsInteger(status);
    if (SociumChanged) SociumChanged(status, f.AsString().trimmed() == "08");
    Stacion.FieldByName("VOV")->SetAsInteger(f.AsString().trimmed() == "11" ? 1 : 0);
  };
  field("DR", ds::FieldType::Date)->OnValidate = [this, statusText](ds::Field& f) {
    const QDate d = f.AsDate();
    const QDate today = QDate::currentDate();
    if (d.isValid() && d <= today && d >= QDate(1900, 1, 1)) {
      if (ShowStatusLine) ShowStatusLine(statusText());
      return;
    }
    if (ShowMessage)
      ShowMessage(QString::fromUtf8("!! НЕВЕРНО ВВЕДЕНА ДАТА !!\n\rМинимальная дата:   01.01.1900\n\rМаксимальная дата: ") +
                  today.toString("dd.MM.yyyy"));
    if (FocusBirthDate) FocusBirthDate();
    ds::Abort();
  };
  Stacion.BeforePost = [this](ds::Dataset& d) {
    const bool outOfTerritory = d.FieldByName("POL_OBL")->AsString().trimmed() != homeTerritory();
    if (outOfTerritory && d.FieldByName("OPLAT")->AsInteger() == 1) {
      if (Parents.Active() && Parents.IsEmpty() && d.FieldByName("F_DELEGAT")->AsInteger() != 0)
        d.FieldByName("F_DELEGAT")->SetAsInteger(0);
      if (d.FieldByName("F_STATUS")->AsInteger() == 0)
        d.FieldByName("F_STATUS")->SetAsInteger(SociumStatus(d.FieldByName("SOCIUM")->AsString(), true));
    }
    d.FieldByName("DZ")->SetValue(d.FieldByName("DATA_ZAPOL")->Value());
  };
}

bool CodeListMatches(const QString& listText, const QString& codeText) {
  auto upperAscii = [](const QString& t) {
    QString out;
    for (QChar c : t) {
      if (c == ' ') continue;
      out += (c >= 'a' && c <= 'z') ? QChar(c.unicode() - 32) : c;
    }
    return out;
  };
  QString list = upperAscii(listText);
  if (list.startsWith(',')) list.remove(0, 1);
  const QString code = upperAscii(codeText);
  while (!list.isEmpty()) {
    int end = -1;
    for (int i = 1; i < list.size(); ++i)
      if (list[i] == ',' || list[i] == '-') {
        end = i;
        break;
      }
    const QString item = end < 0 ? list : list.left(end);
    const QChar sep = end < 0 ? QChar() : list[end];
    list.remove(0, end < 0 ? list.size() : end + 1);
    const QString p = code.left(item.size());
    if (sep == '-') {
      const int comma = list.indexOf(',');
      const QString upper = comma < 0 ? list : list.left(comma + 2);
      const bool match = item <= upper ? (item <= p && p <= upper) : (upper <= p && p <= item);
      if (match) return true;
    } else if (p == item) {
      return true;
    }
  }
  return false;
}

void TData::attachStageRules() {
  MTL.BeforePost = [this](ds::Dataset& d) {
    auto txt = [&](const char* f) { return d.FieldByName(QString::fromLatin1(f))->AsString().trimmed(); };
    QString msg;
    auto add = [&msg](const char* m) { msg += QString::fromUtf8(m) + QStringLiteral("\n\r"); };
    const QString mes = txt("KOD_MES"), diag = txt("STAC_DIAG");
    if (d.FieldByName("OPLAT")->AsInteger() != 6 && !mes.isEmpty() && Mes.Active()) {
      // Without the code in the handbook the list of the current MES row
      // is used, as the stage editor reports the missing code itself.
      Mes.Locate("KOD", mes);
      if (!CodeListMatches(Mes.FieldByName("NOZOLOG")->AsString(), d.FieldByName("STAC_DIAG")->AsString()))
        msg += QString::fromUtf8("Несоответствие кода МЭС (") + mes + QString::fromUtf8(") и диагноза стационара (") + diag +
               ")\n\r";
    }
    if (diag.isEmpty()) add("Не указан диагноз!");
    if (d.FieldByName("VIDMTL")->AsInteger() == 0) {
      const std::pair<const char*, const char*> required[] = {
          {"KURACIA", "Не указана категория сложности курации!"}, {"STAN_OBSL", "Не указан стандарт обследования!"},
          {"STAN_LECEN", "Не указан стандарт лечения!"},       {"KACH_MES", "Не указаны критерии качества МЭС!"},
          {"INTENSIV", "Не указана интенсивная терапия!"},      {"INTERRUPT", "Не указана законченность случая !"}};
      for (const auto& [f, m] : required)
        if (d.FieldByName(QString::fromLatin1(f))->IsNull()) add(m);
      if (txt("VR_FIO").size() < 3) msg += QString::fromUtf8("Не указана фамилия лечащего врача!\n\r") + "\n\r";
      if (txt("VR_SPEC").isEmpty()) msg += QString::fromUtf8("Не указана специальность лечащего врача!\n\r") + "\n\r";
    }
    if (!msg.isEmpty()) {
      if (ShowMessage) ShowMessage(msg);
      ds::Abort();
    }
    auto card = [this](const char* f) { return Stacion.FieldByName(QString::fromLatin1(f)); };
    d.FieldByName("DETECT")->SetAsString(card("FAMILY")->AsString().trimmed() + ":" + card("NAME")->AsString() + ":" +
                                        card("FATHER")->AsString() + ":" + card("DR")->AsDate().toString("dd.MM.yyyy") +
                                        ":" + card("IN_STAC")->AsDate().toString("dd.MM.yyyy") + ":" +
                                        card("NOMIB")->AsString().trimmed());
  };
  MTL.BeforeDelete = [this](ds::Dataset& d) {
    if (d.FieldByName("VIDMTL")->AsInteger() != 1) return;
    delMTLUSL.Close();
    if (delMTLUSL.DatabaseName.isEmpty()) delMTLUSL.DatabaseName = MTL.DatabaseName;
    delMTLUSL.ParamByName("id")->SetValue(d.FieldByName("ID")->Value());
    delMTLUSL.ExecSQL();
  };
  MTLUSL.BeforePost = [this](ds::Dataset& d) {
    QString msg;
    const QDate dokaz = d.FieldByName("dokaz")->AsDate();
    const QDate start = MTL.FieldByName("START")->AsDate(), end = MTL.FieldByName("END")->AsDate();
    // An empty end date counts as the zero date, before every service.
    if ((start.isValid() && dokaz < start) || !end.isValid() || end < dokaz)
      msg += QString::fromUtf8("Неверная дата оказания услуги\n\r");
    if (d.FieldByName("uslug")->AsString().trimmed().isEmpty())
      msg += QString::fromUtf8("Не выбрано наименование услуги\n\r");
    if (d.FieldByName("kolvo")->AsInteger() == 0) msg += QString::fromUtf8("Количество услуг указано или равно нулю\n\r");
    checkMTLUSL.Close();
    if (checkMTLUSL.DatabaseName.isEmpty()) checkMTLUSL.DatabaseName = MTL.DatabaseName;
    checkMTLUSL.ParamByName("id")->SetValue(Stacion.FieldByName("ID")->Value());
    checkMTLUSL.ParamByName("dokaz")->SetValue(d.FieldByName("dokaz")->Value());
    checkMTLUSL.ParamByName("uslug")->SetValue(d.FieldByName("uslug")->Value());
    checkMTLUSL.ParamByName("nom_mtl")->SetValue(d.FieldByName("nom_mtl")->IsNull() ? QVariant(0) : d.FieldByName("nom_mtl")->Value());
    checkMTLUSL.Open();
    if (!checkMTLUSL.IsEmpty()) msg += QString::fromUtf8("В указанную дату данная услуга уже оказывалась\n\r");
    checkMTLUSL.Close();
    if (!msg.isEmpty()) {
      if (ShowMessage) ShowMessage(msg);
      ds::Abort();
    }
    d.FieldByName("id")->SetValue(Stacion.FieldByName("ID")->Value());
    d.FieldByName("nom_mtl")->SetValue(MTL.FieldByName("NOM_MTL")->Value());
  };
}

QString AccompKindText(int flags) {
  QStringList words;
  if (flags & 1) words << QString::fromUtf8("Консультация");
  if (flags & 2) words << QString::fromUtf8("Лечение");
  if (flags & 4) words << QString::fromUtf8("Диагностика");
  return words.join(QStringLiteral(", "));
}

void TData::setupCardQueries() {
  Query_Stac.SetSQL(QStringList{"select * from stacion ", " where tip_stac <> 1"}.join('\n'));
  Query_Stac.CachedUpdates = true;
  for (const auto& [name, type] : std::initializer_list<std::pair<const char*, ds::FieldType>>{
           {"vozr", ds::FieldType::Integer}, {"k_day", ds::FieldType::Integer}, {"vozr_day", ds::FieldType::Integer},
           {"oper", ds::FieldType::Integer}, {"kolvo_oper", ds::FieldType::Integer}, {"k_day_oms", ds::FieldType::Integer},
           {"stoimost", ds::FieldType::Float}, {"Full_stoim", ds::FieldType::Float}})
    Query_Stac.AddField(QString::fromLatin1(name), type, 0, ds::FieldKind::Calculated);
  Query_Stac.AddField("naim_koika", ds::FieldType::String, 150, ds::FieldKind::Calculated);
  ds::Field* oms = Query_Stac.AddField("Profile_OMS", ds::FieldType::String, 3, ds::FieldKind::Lookup);
  oms->LookupDataSet = &Koika_old;
  oms->KeyFields = "PROFILE";
  oms->LookupKeyFields = "TIP";
  oms->LookupResultField = "OMS";
  Query_Stac.OnCalcFields = [this](ds::Dataset& d) {
    auto f = [&d](const char* n) { return d.FieldByName(QString::fromLatin1(n)); };
    const QDate dr = f("DR")->AsDate(), out = f("OUT_STAC")->AsDate();
    if (dr.isValid() && out.isValid()) {
      f("vozr")->SetAsInteger(YearsBetween(dr, out));
      f("vozr_day")->SetAsInteger(dr.daysTo(out));
    }
    if (DayKalc) {
      const qint64 days = qRound64(DayKalc(f("OUT_STAC_T")->AsString(), f("IN_STAC_T")->AsString(), out,
                                           f("IN_STAC")->AsDate(), 1, int(f("TIP_STAC")->AsInteger())));
      f("k_day")->SetAsInteger(days);
      f("k_day_oms")->SetAsInteger(days);
    }
    // The operations of the card, counted by its own query each time.
    Query4.Close();
    if (Query4.DatabaseName.isEmpty()) Query4.DatabaseName = Query_Stac.DatabaseName;
    Query4.SetSQL(QStringLiteral("select count(id) as kolvo from operat where id=") +
                  QString::number(f("ID")->AsFloat(), 'g', 15));
    Query4.Open();
    const qint64 n = Query4.FieldByName("kolvo")->AsInteger();
    Query4.Close();
    f("oper")->SetAsInteger(n < 1 ? 0 : 1);
    f("kolvo_oper")->SetAsInteger(n < 1 ? 0 : n);
  };

  Query_MTL.SetSQL(QStringList{"select * from mtl", "where id = :id"}.join('\n'));
  Query_MTL.SetDataSource(&QueryStacSource);
  Query_MTL.AddField("k_day", ds::FieldType::Integer, 0, ds::FieldKind::Calculated);
  Query_MTL.OnCalcFields = [this](ds::Dataset& d) {
    if (!DayKalc) return;
    d.FieldByName("k_day")->SetAsInteger(qRound64(DayKalc(QStringLiteral("00:00"), QStringLiteral("01:00"),
                                                          d.FieldByName("END")->AsDate(), d.FieldByName("START")->AsDate(), 1, 0)));
  };

  Query_Rep.SetSQL(QStringLiteral("select * from operat where id=0"));
  for (const auto& [name, handbook] : std::initializer_list<std::pair<const char*, ds::Table*>>{
           {"TextOper", &LstOper}, {"TextComp", &Compoper}}) {
    ds::Field* t = Query_Rep.AddField(QString::fromLatin1(name), ds::FieldType::String, 90, ds::FieldKind::Lookup);
    t->LookupDataSet = handbook;
    t->KeyFields = QString::fromLatin1(handbook == &LstOper ? "OPERATION" : "COMPLIC");
    t->LookupKeyFields = "ID";
    t->LookupResultField = "NAME";
  }

  Oper_from.CachedUpdates = true;
  Oper_from.UpdateObject = &UpdateSQL1;
  Oper_from.AddField("vozr", ds::FieldType::Integer, 0, ds::FieldKind::Calculated);
  Oper_from.OnCalcFields = [](ds::Dataset& d) {
    const QDate dr = d.FieldByName("DR")->AsDate(), out = d.FieldByName("OUT_STAC")->AsDate();
    if (dr.isValid() && out.isValid()) d.FieldByName("vozr")->SetAsInteger(YearsBetween(dr, out));
  };
}

void TData::setupCensus() {
  ToDayQuery.SetSQL(QStringLiteral("select * from today"));
  ToDayQuery.RequestLive = true;
  ToDayQuery.CachedUpdates = true;
  ToDayQuery.SetIndexFieldNames(QStringLiteral("OTDELENIE"));
  ToDayQuery.AddField("end_day", ds::FieldType::Integer, 0, ds::FieldKind::Calculated);
  ds::Field* name = ToDayQuery.AddField("koiki_lst", ds::FieldType::String, 50, ds::FieldKind::Lookup);
  name->LookupDataSet = &Koika_old;
  name->KeyFields = QStringLiteral("KOIKI");
  name->LookupKeyFields = QStringLiteral("TIP");
  name->LookupResultField = QStringLiteral("PROFIL");
  ToDayQuery.OnCalcFields = [](ds::Dataset& d) { d.FieldByName("end_day")->SetAsInteger(CensusEndOfDay(d)); };
  ToDayQuery.OnNewRecord = [](ds::Dataset& d) {
    for (int i = 1; i <= 16; ++i)
      if (ds::Field* f = d.FindField(QStringLiteral("N%1").arg(i))) f->SetAsInteger(0);
  };
  ToDayQuery.AfterEdit = [this](ds::Dataset&) {
    if (ToDayQueryAfterEdit) ToDayQueryAfterEdit();
  };
  Day_form.CachedUpdates = true;
  Day_form.AddField("End_day", ds::FieldType::Integer, 0, ds::FieldKind::Calculated);
  Day_form.OnCalcFields = [](ds::Dataset& d) { d.FieldByName("End_day")->SetAsInteger(CensusEndOfDay(d)); };
}

qint64 CensusEndOfDay(const ds::Dataset& row) {
  auto n = [&](int i) -> qint64 {
    ds::Field* f = row.FindField(QStringLiteral("N%1").arg(i));
    return f ? f->AsInteger() : 0;
  };
  return n(3) + n(4) + n(9) - n(10) - n(11) - n(15);
}

void TData::OtdelBeforeDelete(ds::Dataset& d) {
  // The beds of the department go with it; a failing delete keeps the
  // department (the error ends the delete).
  Nast_Query.Close();
  if (Nast_Query.DatabaseName.isEmpty()) Nast_Query.DatabaseName = Nastro.DatabaseName;
  Nast_Query.SetSQL(QStringLiteral("delete from nastr where ID_OTDEL=") + d.FieldByName("TIP")->AsString().trimmed());
  Nast_Query.ExecSQL();
  if (Nastro.Active()) Nastro.Refresh();
}

void TData::PolisBeforeOpen(ds::Dataset&) {
  // Insured-persons bases of older installations lack the kind of policy.
  const QString file = QDir(Polis.DatabaseName.isEmpty() ? QDir::currentPath() : Polis.DatabaseName)
                           .filePath(QStringLiteral("polis.dbf"));
  const QString path = dbf::resolvePath(file, QDir::currentPath());
  if (TDataUpgrade::FindFieldDBFFile(path, QStringLiteral("type_polis"))) return;
  Query3.Close();
  Query3.DatabaseName = QFileInfo(path).absolutePath();
  Query3.SetSQL(QStringLiteral("alter table \"polis.dbf\" add type_polis NUMERIC(1,0)"));
  Query3.ExecSQL();
}

// --- Dated handbooks -------------------------------------------------------------

bool ValidOnDate(const QDate& begin, const QDate& end, const QDate& day) {
  if (!begin.isValid() || day < begin) return false;
  return !end.isValid() || day <= end || begin > end;
}

QString DatedIntervalMacro(const QString& dateText) {
  const QString d = dateText.trimmed();
  if (d.isEmpty()) return {};
  return QStringLiteral(" and ((\"%1\") >= datebeg) and (((\"%1\") <= dateend) or (dateend is null) or (datebeg > dateend))")
      .arg(d);
}

QString DatedCustomMacro(const std::vector<DatedCondition>& conditions) {
  QString out;
  for (const auto& c : conditions) {
    QString bare = c.value;
    bare.remove(' ');
    if (bare.isEmpty()) continue;
    if (c.exact)
      out += QStringLiteral(" and (upper(%1) = upper(\"%2\"))").arg(c.field, c.value);
    else
      out += QStringLiteral(" and (upper(\"%1\") like upper(%2||\"%\"))").arg(c.value, c.field);
  }
  return out;
}

void OpenDated(ds::Table& handbook, const QDate& day, const std::vector<DatedCondition>& conditions) {
  handbook.Close();
  handbook.OnFilterRecord = [day, conditions](ds::Dataset& d, bool& accept) {
    accept = true;
    if (day.isValid()) accept = ValidOnDate(d.FieldByName("DATEBEG")->AsDate(), d.FieldByName("DATEEND")->AsDate(), day);
    for (const auto& c : conditions) {
      if (!accept) return;
      QString bare = c.value;
      bare.remove(' ');
      if (bare.isEmpty()) continue;
      const QString field = dbf::upperRu(d.FieldByName(c.field)->AsString().trimmed());
      const QString value = dbf::upperRu(c.value.trimmed());
      accept = c.exact ? field == value : value.startsWith(field);
    }
  };
  handbook.SetFiltered(true);
  handbook.Open();
}
