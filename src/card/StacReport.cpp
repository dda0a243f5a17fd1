#include "card/StacReport.h"
#include "card/StacPages.h"

#include "card/Stacion.h"
#include "common/StacionDays.h"
#include "database/DataModul.h"
#include "platform/dataset/query.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/paths.h"

namespace {

const QString kDate = QStringLiteral("dd.MM.yyyy");

QString dateText(const QDate& d) { return d.isValid() ? d.toString(kDate) : QString(); }

ds::Field* field(ds::Dataset& d, const char* name) { return d.FieldByName(QString::fromLatin1(name)); }

QString text(ds::Dataset& d, const char* name) { return field(d, name)->AsString().trimmed(); }

int number(ds::Dataset& d, const char* name) {
  ds::Field* f = field(d, name);
  return f->IsNull() ? 0 : int(f->AsInteger());
}

// The text a lookup picker shows for key: the list field of the first
// visible row of its list dataset whose key field holds the key; empty
// without a key, a list or a row.
QString pickerText(ds::Dataset& list, const char* keyField, const QVariant& key, const char* listField) {
  if (!list.Active() || !key.isValid() || key.isNull() || key.toString().trimmed().isEmpty()) return {};
  const QVariant v = list.Lookup(QString::fromLatin1(keyField), key, QString::fromLatin1(listField));
  return dbf::valueText(v).trimmed();
}

// Code and name of a diagnosis: the code trimmed and upper-cased, two
// blanks, the handbook's name of the code.
QString codeAndName(TData& data, const QString& code) {
  const QString c = code.trimmed();
  return c.toUpper() + QStringLiteral("  ") + TStac::MKB_Find(data, c);
}

// The same, only for a code longer than 2 characters.
QString longCodeAndName(TData& data, const QString& code) {
  return code.trimmed().size() > 2 ? codeAndName(data, code) : QString();
}

// "dd.mm.yyyy г.  ", with the time and " час." when one is given.
QString dayAndHour(const QDate& d, const QString& time) {
  QString s = dateText(d) + QStringLiteral(" г.  ");
  if (time.trimmed().size() > 2) s += time.trimmed() + QStringLiteral(" час.");
  return s;
}

}  // namespace

const QStringList& DiseTimeItems() {
  static const QStringList items = {QStringLiteral("В первые 6 час."), QStringLiteral("7-24 час."),
                                    QStringLiteral("позднее 24-х час.")};
  return items;
}

const QStringList& ResLecenItems() {
  static const QStringList items = {QStringLiteral("Выздоровление"), QStringLiteral("Улучшение"),
                                    QStringLiteral("Без перемен"),   QStringLiteral("Ухудшение"),
                                    QStringLiteral("Здоров"),        QStringLiteral("Смерть")};
  return items;
}

const QStringList& IshodLeceItems() {
  static const QStringList items = {QStringLiteral("Выписан"),
                                    QStringLiteral("Выписан в дневной стационар"),
                                    QStringLiteral("Выписан в круглосуточный стационар"),
                                    QStringLiteral("Переведен в другой стационар"),
                                    QStringLiteral("Уход (самовольный или с разрешения)"),
                                    QStringLiteral("Переведен на амбулаторное лечение"),
                                    QStringLiteral("Переведен в другое отделение"),
                                    QStringLiteral("Продолжает лечение в отделении")};
  return items;
}

QString ItemCaption(const QStringList& items, const QVariant& n) {
  if (!n.isValid() || n.isNull()) return {};
  bool ok = false;
  const double v = n.toDouble(&ok);
  if (!ok || v != double(qint64(v))) return {};
  const qint64 i = qint64(v);
  return i >= 1 && i <= items.size() ? items[int(i - 1)] : QString();
}

QString StatKartaOperationWhen(const QDate& date, const QString& time) {
  // Both tests come from the report's column expression; the date is
  // compared as a date (its text in dd.mm.yyyy would not sort by time).
  if (time > QStringLiteral("  :  ")) return dateText(date) + QStringLiteral(" г. ") + time + QStringLiteral("  ч.");
  if (date.isValid() && date > QDate(1900, 1, 1)) return dateText(date) + QStringLiteral(" г.");
  return {};
}

TStatKartaValues StatCardValuesOf(TData& data) {
  TStatKartaValues v;
  ds::Table& card = data.Stacion;
  const QVariant id = field(card, "ID")->Value();

  // The operations as the file holds them, each with its own service's name.
  ds::Query& rep = data.Query_Rep;
  rep.Close();
  rep.SetSQL(QStringLiteral("select * from operat where id=:id"));
  rep.ParamByName(QStringLiteral("id"))->SetValue(id.isNull() ? QVariant(0) : id);
  rep.Open();
  ds::Query& usl = data.qUslug;
  // A folder may come without the services handbook (the editor then offers
  // no services either): the rows print without names.
  bool names = false;
  dbf::resolvePath(QStringLiteral("operusl.dbf"), usl.DatabaseName, &names);
  for (rep.First(); !rep.Eof(); rep.Next()) {
    TStatKartaOperation op;
    op.When = StatKartaOperationWhen(field(rep, "DATA_OPER")->AsDate(), field(rep, "TIME_OPER")->AsString());
    op.USLUG = field(rep, "USLUG")->AsString();
    if (names && !op.USLUG.trimmed().isEmpty()) op.NAME = OperServiceName(usl, op.USLUG.trimmed());
    v.Operations.push_back(op);
  }
  rep.Close();

  if (data.Init.Active()) {
    const QVariant lpu = data.Init.Lookup(QStringLiteral("ID"), QStringLiteral("lpu"), QStringLiteral("PATH"));
    v.LPU = pickerText(data.napravlen, "KOD_LPU", dbf::valueText(lpu).trimmed(), "NAIM");
  }
  v.FIO = QStringList{text(card, "FAMILY"), text(card, "NAME"), text(card, "FATHER")}.join(u' ');
  v.Pol = number(card, "POL") == 1 ? QStringLiteral("мужской") : QStringLiteral("женский");
  v.DR = dateText(field(card, "DR")->AsDate());
  v.G_S = number(card, "G_S") == 1 ? QStringLiteral("городской") : QStringLiteral("сельский");

  // The address: region, then a city, or a district and its settlement, then
  // the parts of the street address that are given.
  v.Adres = pickerText(data.Terr_Query, "KOD_T", field(card, "OBL")->Value(), "NAIM") + u',';
  const QString raion = text(card, "RAION");
  if (raion.startsWith(QStringLiteral("г.")) || raion.startsWith(QStringLiteral("Г.")))
    v.Adres += u' ' + raion + u',';
  else
    v.Adres += u' ' + raion + QStringLiteral(" район, ") + u' ' + text(card, "PUNCT") + u',';
  const struct {
    const char* field;
    const char* prefix;
  } parts[] = {{"STRIT", " ул."}, {"HOUSE", " д."}, {"COURP", " корпус "}, {"FLAT", " кв."}};
  for (const auto& p : parts)
    if (const QString t = text(card, p.field); !t.isEmpty()) v.Adres += QString::fromUtf8(p.prefix) + t;

  v.napr = pickerText(data.napravlen, "KOD_LPU", field(card, "NAPRAVLEN")->Value(), "NAIM");
  v.Otdel = pickerText(data.Otdel, "TIP", field(card, "OTDELENIE")->Value(), "NAME");
  v.Profil = pickerText(data.Nastro, "ID_KOIKI", field(card, "PROFILE")->Value(), "lst_koika");

  if (number(card, "EMERGENCY") == 1) {
    v.Emergency = QStringLiteral("да");
    v.Emer_Time = ItemCaption(DiseTimeItems(), field(card, "DISE_TIME")->Value());
  } else {
    v.Emergency = QStringLiteral("нет");
  }

  const QDate in = field(card, "IN_STAC")->AsDate(), out = field(card, "OUT_STAC")->AsDate();
  const QString inTime = field(card, "IN_STAC_T")->AsString(), outTime = field(card, "OUT_STAC_T")->AsString();
  v.DP = dayAndHour(in, inTime);
  v.DW = dayAndHour(out, outTime);

  const QDate blStart = field(card, "BL1_START")->AsDate();
  if (blStart.isValid() && blStart > QDate(1900, 1, 1)) {
    // A reason missing from the handbook leaves the whole line empty.
    const QString reason = pickerText(data.BL, "ID", field(card, "BL1_POVOD")->Value(), "NAIM");
    if (!reason.isEmpty())
      v.BL = dateText(blStart) + QStringLiteral(" по ") + dateText(field(card, "BL1_END")->AsDate()) +
             QStringLiteral("   выдан ") + reason;
  } else {
    v.BL = QStringLiteral("_______________ по _______________");
  }

  v.Ishod = ItemCaption(ResLecenItems(), field(card, "RES_LECEN")->Value());
  v.Day = QString::number(TStacDays::Day_Kalc(outTime, inTime, out, in, 1, number(card, "TIP_STAC"),
                                              TStacDays::HolidayRows(data.Holiday)));
  v.NAPR_DIAG = codeAndName(data, text(card, "NAPR_DIAG"));
  v.OsnDiag = codeAndName(data, text(card, "STAC_DIAG"));
  v.First = number(card, "FIRST") == 1 ? QStringLiteral("впервые") : QStringLiteral("повторно");
  v.Ishod_Lechen = ItemCaption(IshodLeceItems(), field(card, "ISHOD_LECE")->Value());
  v.Comp1 = longCodeAndName(data, text(card, "COMP1"));
  v.Comp2 = longCodeAndName(data, text(card, "COMP2"));
  v.Comp3 = longCodeAndName(data, text(card, "COMP3"));

  // The death row of the card, when it has one.
  ds::Table& death = data.Death;
  if (death.Active() && !death.IsEmpty() && field(death, "ID")->AsFloat() == field(card, "ID")->AsFloat()) {
    v.Death = longCodeAndName(data, text(death, "DEATH"));
    v.Disease = longCodeAndName(data, text(death, "DISEASE"));
    v.Osn_death = longCodeAndName(data, text(death, "OSN_DISEAS"));
  }

  const int rw = number(card, "RW_RESULT");
  v.RW_Result = rw == 2 ? QStringLiteral("Обследован") : rw == 3 ? QStringLiteral("Не обследован") : QString();
  v.WOW = number(card, "KATEGOR") == 1 ? QStringLiteral("Да") : QStringLiteral("Нет");
  v.AVTOGR = u'/' + field(card, "FIO")->AsString() + u'/';
  return v;
}

TStatKartaValues TStac::PrepareReport() {
  ds::Table& oper = data_.Operat;
  if (oper.Active()) {
    if (oper.Editing()) oper.Post();
    oper.FlushBuffers();
  }
  return StatCardValuesOf(data_);
}

namespace {

TStac::CardPrint& cardPrint() {
  static TStac::CardPrint handler;
  return handler;
}

}  // namespace

void TStac::SetCardPrint(CardPrint handler) { cardPrint() = std::move(handler); }

void TStac::bPrintClick() {
  const TStatKartaValues values = PrepareReport();
  if (cardPrint()) cardPrint()(*this, values);
}
