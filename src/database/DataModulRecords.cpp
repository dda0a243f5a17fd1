// The record rules of the data module: display and entry of the coded
// columns of a treatment stage, the rules every writer of a card meets, and
// what a stage and a service need before they are saved.
#include "DataModul.h"

#include "platform/dataset/errors.h"
#include "platform/dbf/paths.h"

#include <QDebug>

#include <optional>

namespace {

// The home territory code is fixed when the program is built, from HARVEL_HOME_TERRITORY.
// CardSaveRule compares each card's POL_OBL against it.
QString homeTerritory() { return QStringLiteral(HARVEL_HOME_TERRITORY); }

}  // namespace

// Stops the current operation with a message. Without a ShowMessage callback, the text goes to
// ds::DatabaseError instead. With a callback, the text is shown and ds::Abort ends the operation.
void TData::refuse(const QString& text) {
  if (!ShowMessage) ds::DatabaseError(text);
  ShowMessage(text);
  ds::Abort();
}

// Unlike refuse, this only reports and stops nothing. The text goes to the message callback when
// one is set, and otherwise to the log as a warning.
void TData::message(const QString& text) {
  if (ShowMessage)
    ShowMessage(text);
  else
    qWarning().noquote() << text;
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
  // A coded column that MTL does not have yet is added as an Integer field, so every entry of
  // coded ends up with a field.
  auto field = [this](const char* name) {
    ds::Field* f = MTL.FindField(QString::fromLatin1(name));
    return f ? f : MTL.AddField(QString::fromLatin1(name), ds::FieldType::Integer);
  };
  // The stored value minus first gives the index into words. For example, KURACIA 2 gives its
  // second word and INTERRUPT 0 its first. A null value or an index out of range gives the no-data
  // text.
  auto word = [](const Coded& c, const ds::Field& f) {
    if (f.IsNull()) return QString::fromUtf8("-нет данных-");
    const qint64 i = f.AsInteger() - c.first;
    return i >= 0 && i < qint64(c.words.size()) ? QString::fromUtf8(c.words[size_t(i)]) : QString::fromUtf8("-нет данных-");
  };
  // An empty or blank entry gives nothing, so the column keeps its value. Text that is not a whole
  // number raises EConvertError.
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
    // The edit text is empty, so the editor starts blank instead of showing the word. c is
    // captured by reference, which holds because coded is static.
    f->OnGetText = [&c, word](ds::Field& fld, QString& text, bool display) { text = display ? word(c, fld) : QString(); };
    f->OnSetText = [this, &c, entered](ds::Field& fld, const QString& text) {
      const auto v = entered(text);
      if (!v) return;
      if (*v < c.lo || *v > c.hi) {
        // The entry is refused and the column keeps its value; with a
        // window the message is all, nothing else is ended.
        const QString text = QString::fromUtf8("Выход за границы допустимых значений\n\rДопустимые значения от %1 до %2!!")
                                 .arg(c.lo)
                                 .arg(c.hi);
        if (!ShowMessage) ds::DatabaseError(text);
        ShowMessage(text);
        return;
      }
      fld.SetAsInteger(*v);
    };
  }
  // Intensive care: a yes/no code for cards discharged before 01.05.2004 (or
  // not yet discharged), a number of days since.
  ds::Field* intensiv = field("INTENSIV");
  // Whether INTENSIV reads as a code or as days depends on the current card's OUT_STAC. With
  // Stacion closed the date is invalid, which counts as the code form.
  intensiv->OnGetText = [this](ds::Field& fld, QString& text, bool display) {
    const QDate out = Stacion.Active() ? Stacion.FieldByName("OUT_STAC")->AsDate() : QDate();
    text = IntensiveText(fld.Value(), IntensiveAsCode(out), display);
  };
  // Unlike the coded columns, INTENSIV has no range check. An empty entry here raises
  // EConvertError instead of leaving the value as it was.
  intensiv->OnSetText = [](ds::Field& fld, const QString& text) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok) throw ds::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text.trimmed()));
    fld.SetAsInteger(v);
  };
}

// A card belongs to the period by OUT_STAC, unless RES_LECEN is 6, in which case DZ decides; a
// null RES_LECEN counts as not 6. a is put before every column name and from and to are parameter
// names. For example, ("s.", "d1", "d2") gives "((s.out_stac >= :d1 and s.out_stac <= :d2 ...".
QString TData::CardsOfPeriodCondition(const QString& a, const QString& from, const QString& to) {
  return QStringLiteral("((%1out_stac >= :%2 and %1out_stac <= :%3 and coalesce(%1RES_LECEN, 0) <> 6)"
                        " or (%1dz >= :%2 and %1dz <= :%3 and %1RES_LECEN = 6))")
      .arg(a, from, to);
}

// Returns true for a missing discharge date, or for a discharge on or before 30.04.2004.
bool TData::IntensiveAsCode(const QDate& outStac) { return !outStac.isValid() || outStac < QDate(2004, 5, 1); }

// As a code, the value is shown only in display, as the word for 0 or 1 and as the plain number
// otherwise; the edit text is empty. As days, the number is used for both display and editing. A
// null gives the no-data text only for a code shown in display.
QString TData::IntensiveText(const QVariant& value, bool asCode, bool display) {
  if (value.isNull() || !value.isValid()) return asCode && display ? QString::fromUtf8("-нет данных-") : QString();
  const qint64 v = value.toLongLong();
  if (!asCode) return QString::number(v);
  if (!display) return QString();
  return v == 0 ? QString::fromUtf8("нет") : v == 1 ? QString::fromUtf8("да") : QString::number(v);
}

// Maps the trimmed SOCIUM code as follows: 01-04 give 5, 05-07 give 4, 09 and 11 give 6, 10 and 00
// give 7. 08 gives 8 at save but 0 during entry, and any other code gives 8.
int TData::SociumStatus(const QString& socium, bool atSave) {
  const QString s = socium.trimmed();
  if (s == "01" || s == "02" || s == "03" || s == "04") return 5;
  if (s == "05" || s == "06" || s == "07") return 4;
  if (s == "09" || s == "11") return 6;
  if (s == "10" || s == "00") return 7;
  if (s == "08") return atSave ? 8 : 0;
  return 8;
}

// Any card column these rules need that Stacion lacks is added with the given type before its
// handler is attached.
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

  // A POLIS that matches a company's SHCOMPANY copies that company's TERR into POL_OBL. If the
  // card was not already being edited, the change gets its own Edit and Post.
  field("POLIS", ds::FieldType::String)->OnChange = [this](ds::Field& f) {
    if (!Company.Active()) return;
    if (!Company.Locate("SHCOMPANY", f.AsString())) return;
    const bool started = !Stacion.Editing();
    if (started) Stacion.Edit();
    Stacion.FieldByName("POL_OBL")->SetAsString(Company.FieldByName("TERR")->AsString());
    if (started) Stacion.Post();
  };
  // F_STATUS gets the entry-time mapping, so code 08 sets it to 0. The callback receives that
  // status and whether 08 was chosen. VOV is 1 only for code 11.
  field("SOCIUM", ds::FieldType::String)->OnChange = [this](ds::Field& f) {
    const int status = SociumStatus(f.AsString(), false);
    Stacion.FieldByName("F_STATUS")->SetAsInteger(status);
    if (SociumChanged) SociumChanged(status, f.AsString().trimmed() == "08");
    Stacion.FieldByName("VOV")->SetAsInteger(f.AsString().trimmed() == "11" ? 1 : 0);
  };
  // A refused birth date is shown, focus goes back to the birth-date editor and ds::Abort ends the
  // change. An accepted date updates the status line with the card's birth, admission and
  // discharge dates.
  field("DR", ds::FieldType::Date)->OnValidate = [this, statusText](ds::Field& f) {
    const QString text = BirthDateRefusal(f.AsDate());
    if (text.isEmpty()) {
      if (ShowStatusLine) ShowStatusLine(statusText());
      return;
    }
    if (!ShowMessage) ds::DatabaseError(text);
    ShowMessage(text);
    if (FocusBirthDate) FocusBirthDate();
    ds::Abort();
  };
  // The card counts as having no representative only when Parents is open and empty. With Parents
  // closed, it counts as having one.
  Stacion.BeforePost = [this](ds::Dataset& d) { CardSaveRule(d, !(Parents.Active() && Parents.IsEmpty())); };
}

QString TData::BirthDateRefusal(const QDate& d, const QDate& today) {
  // Accepts dates from 01.01.1900 up to today, both included; an invalid date is refused. The
  // refusal text gives today as the latest date allowed.
  if (d.isValid() && d <= today && d >= QDate(1900, 1, 1)) return {};
  return QString::fromUtf8("!! НЕВЕРНО ВВЕДЕНА ДАТА !!\n\rМинимальная дата:   01.01.1900\n\rМаксимальная дата: ") +
         today.toString("dd.MM.yyyy");
}

// The import sets only the fields this rule and StageIdentity read and
// write (LoadImport.cpp names them): a field read here is added there too.
void TData::CardSaveRule(ds::Dataset& d, bool hasRepresentative) {
  // Only cards from another territory with OPLAT 1 are changed. Without a representative, their
  // F_DELEGAT is cleared, and an F_STATUS of 0 is filled in with the save-time mapping, so SOCIUM
  // 08 gives 8 here.
  const bool outOfTerritory = d.FieldByName("POL_OBL")->AsString().trimmed() != homeTerritory();
  if (outOfTerritory && d.FieldByName("OPLAT")->AsInteger() == 1) {
    if (!hasRepresentative && d.FieldByName("F_DELEGAT")->AsInteger() != 0)
      d.FieldByName("F_DELEGAT")->SetAsInteger(0);
    if (d.FieldByName("F_STATUS")->AsInteger() == 0)
      d.FieldByName("F_STATUS")->SetAsInteger(SociumStatus(d.FieldByName("SOCIUM")->AsString(), true));
  }
  // DZ always takes DATA_ZAPOL's value on save. DZ is the date CardsOfPeriodCondition uses for
  // cards whose RES_LECEN is 6.
  d.FieldByName("DZ")->SetValue(d.FieldByName("DATA_ZAPOL")->Value());
}

QString TData::StageIdentity(const ds::Dataset& card) {
  // Built in one buffer: an import asks for it once per card it writes.
  const QString family = card.FieldByName(QStringLiteral("FAMILY"))->AsString();
  const QString name = card.FieldByName(QStringLiteral("NAME"))->AsString();
  const QString father = card.FieldByName(QStringLiteral("FATHER"))->AsString();
  const QDate dr = card.FieldByName(QStringLiteral("DR"))->AsDate();
  const QDate in = card.FieldByName(QStringLiteral("IN_STAC"))->AsDate();
  const QString nomib = card.FieldByName(QStringLiteral("NOMIB"))->AsString();
  QString out;
  out.reserve(family.size() + name.size() + father.size() + nomib.size() + 25);
  // FAMILY and NOMIB are trimmed, while NAME and FATHER are added as stored. For example, FAMILY
  // "A ", NAME "B", FATHER "C", DR 05.03.1960, IN_STAC 12.01.2005 and NOMIB "123" give
  // "A:B:C:05.03.1960:12.01.2005:123".
  out += QStringView(family).trimmed();
  out += u':';
  out += name;
  out += u':';
  out += father;
  out += u':';
  // "dd.MM.yyyy" as QDate::toString gives it, without parsing the format.
  auto day = [&out](const QDate& d) {
    int y = 0, m = 0, dd = 0;
    d.getDate(&y, &m, &dd);
    // An invalid date, or a year outside 1-9999, falls back to toString, which gives an empty text
    // for an invalid date.
    if (!d.isValid() || y < 1 || y > 9999) {
      out += d.toString(QStringLiteral("dd.MM.yyyy"));
      return;
    }
    // Each part has a fixed width. For example, day 5, month 3 and year 987 give "05.03.0987".
    const char16_t text[10] = {char16_t(u'0' + dd / 10),   char16_t(u'0' + dd % 10),       u'.',
                               char16_t(u'0' + m / 10),    char16_t(u'0' + m % 10),        u'.',
                               char16_t(u'0' + y / 1000),  char16_t(u'0' + y / 100 % 10),  char16_t(u'0' + y / 10 % 10),
                               char16_t(u'0' + y % 10)};
    out += QStringView(text, 10);
  };
  day(dr);
  out += u':';
  day(in);
  out += u':';
  out += QStringView(nomib).trimmed();
  return out;
}

// Spaces are dropped and a-z are upper-cased in both texts, and one leading comma of the list is
// skipped. Each item is compared with as many leading characters of the code as the item has: a
// plain item must be equal, and a pair joined by "-" is an inclusive range in either order. For
// example, code "b15.1" against "A01,B10-B20": "B15" differs from "A01" but lies between B10 and
// B20, so the result is true. An empty list gives false.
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
    // The search for a separator starts at the item's second character, so a leading "-" stays
    // part of the item.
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

// Nothing is done when ONCOLOGY.dbf is missing from folder, and each dependent table whose file is
// missing is skipped. The case numbers are read before any deletion, because the cases are deleted
// last.
void DeleteStageOnco(const QString& folder, const QVariant& id, const QVariant& nom) {
  auto present = [&folder](const QString& file) {
    bool exists = false;
    dbf::resolvePath(file, folder, &exists);
    return exists;
  };
  auto byStage = [&](ds::Query& q, const QString& sql) {
    q.DatabaseName = folder;
    q.SetSQL(sql);
    q.ParamByName("id")->SetValue(id);
    q.ParamByName("nom_mtl")->SetValue(nom);
  };
  if (!present(QStringLiteral("ONCOLOGY.dbf"))) return;
  // The case's refusals and diagnostics carry only its number: first the
  // rows under the stage's cases, then the cases and their directions.
  ds::Query cases(QStringLiteral("stageOncoCases"));
  byStage(cases, QStringLiteral("select ID_ONCO from ONCOLOGY where ID=:id and NOM_MTL=:nom_mtl"));
  cases.Open();
  QVariantList numbers;
  for (cases.First(); !cases.Eof(); cases.Next())
    if (!cases.FieldByName("ID_ONCO")->IsNull()) numbers << cases.FieldByName("ID_ONCO")->Value();
  cases.Close();
  // Each table gets one delete statement for each case number found.
  for (const char* table : {"ONCO_DECLINE", "ONCO_DIAGNOSTIC"}) {
    if (!present(QString::fromLatin1(table) + QStringLiteral(".dbf"))) continue;
    for (const QVariant& number : numbers) {
      ds::Query q(QStringLiteral("delOncoDetail"));
      q.DatabaseName = folder;
      q.SetSQL(QStringLiteral("delete from %1 where ID_ONCO=:onco").arg(QString::fromLatin1(table)));
      q.ParamByName("onco")->SetValue(number);
      q.ExecSQL();
    }
  }
  if (present(QStringLiteral("ONCO_DIRECTION.dbf"))) {
    ds::Query q(QStringLiteral("delOncoDirections"));
    byStage(q, QStringLiteral("delete from ONCO_DIRECTION where ID=:id and NOM_MTL=:nom_mtl"));
    q.ExecSQL();
  }
  ds::Query q(QStringLiteral("delOncoCases"));
  byStage(q, QStringLiteral("delete from ONCOLOGY where ID=:id and NOM_MTL=:nom_mtl"));
  q.ExecSQL();
}

// Each problem carries its field and its message. The MES check runs only when OPLAT is not 6,
// KOD_MES is set and Mes is open. The required-column checks run only when VIDMTL is 0. When
// mesList is given, it supplies the code list; otherwise Mes is moved to the code.
std::vector<TData::StageProblem> TData::StageSaveProblems(ds::Dataset& d,
                                                         const std::function<QString(const QString&)>& mesList) {
  std::vector<StageProblem> out;
  auto txt = [&](const char* f) { return d.FieldByName(QString::fromLatin1(f))->AsString().trimmed(); };
  auto add = [&out](const char* field, const QString& text) { out.push_back({QString::fromLatin1(field), text}); };
  const QString mes = txt("KOD_MES"), diag = txt("STAC_DIAG");
  if (d.FieldByName("OPLAT")->AsInteger() != 6 && !mes.isEmpty() && Mes.Active()) {
    // Without the code in the handbook the list of the current MES row
    // is used, as the stage editor reports the missing code itself.
    QString list;
    if (mesList) {
      list = mesList(mes);
    } else {
      Mes.Locate("KOD", mes);
      list = Mes.FieldByName("NOZOLOG")->AsString();
    }
    // The diagnosis is passed untrimmed, because CodeListMatches drops spaces itself.
    if (!CodeListMatches(list, d.FieldByName("STAC_DIAG")->AsString()))
      add("KOD_MES", QString::fromUtf8("Несоответствие кода МЭС (") + mes + QString::fromUtf8(") и диагноза стационара (") +
                         diag + ")\n\r");
  }
  if (diag.isEmpty()) add("STAC_DIAG", QString::fromUtf8("Не указан диагноз!\n\r"));
  if (d.FieldByName("VIDMTL")->AsInteger() == 0) {
    const std::pair<const char*, const char*> required[] = {
        {"KURACIA", "Не указана категория сложности курации!"}, {"STAN_OBSL", "Не указан стандарт обследования!"},
        {"STAN_LECEN", "Не указан стандарт лечения!"},       {"KACH_MES", "Не указаны критерии качества МЭС!"},
        {"INTENSIV", "Не указана интенсивная терапия!"},      {"INTERRUPT", "Не указана законченность случая !"}};
    for (const auto& [f, m] : required)
      if (d.FieldByName(QString::fromLatin1(f))->IsNull()) add(f, QString::fromUtf8(m) + QStringLiteral("\n\r"));
    // A doctor's name shorter than three characters after trimming counts as missing.
    if (txt("VR_FIO").size() < 3) add("VR_FIO", QString::fromUtf8("Не указана фамилия лечащего врача!\n\r\n\r"));
    if (txt("VR_SPEC").isEmpty())
      add("VR_SPEC", QString::fromUtf8("Не указана специальность лечащего врача!\n\r\n\r"));
  }
  return out;
}

void TData::attachStageRules() {
  // All problems are joined into one message and refuse stops the post. DETECT is written only
  // when no problem was found, and it is taken from the current card.
  MTL.BeforePost = [this](ds::Dataset& d) {
    QString msg;
    for (const StageProblem& p : StageSaveProblems(d)) msg += p.text;
    if (!msg.isEmpty()) refuse(msg);
    d.FieldByName("DETECT")->SetAsString(StageIdentity(Stacion));
  };
  MTL.BeforeDelete = [this](ds::Dataset& d) {
    // The services, leaves and oncology case of this stage go with it; those
    // of the card's other stages stay.
    const QVariant id = d.FieldByName("ID")->Value(), nom = d.FieldByName("NOM_MTL")->Value();
    const QString folder = MTL.DatabaseName;
    auto byStage = [&](ds::Query& q, const QString& sql) {
      q.DatabaseName = folder;
      q.SetSQL(sql);
      q.ParamByName("id")->SetValue(id);
      q.ParamByName("nom_mtl")->SetValue(nom);
    };
    // The oncology rows go first, then the services through the prepared delMTLUSL, then the
    // leaves. All are deleted by the stage's ID and NOM_MTL, which are read before the stage is
    // deleted.
    DeleteStageOnco(folder, id, nom);
    delMTLUSL.Close();
    if (delMTLUSL.DatabaseName.isEmpty()) delMTLUSL.DatabaseName = folder;
    delMTLUSL.ParamByName("id")->SetValue(id);
    delMTLUSL.ParamByName("nom_mtl")->SetValue(nom);
    delMTLUSL.ExecSQL();
    ds::Query leaves(QStringLiteral("delOtpusk"));
    byStage(leaves, QStringLiteral("delete from otpusk where ID=:id and NOM_MTL=:nom_mtl"));
    leaves.ExecSQL();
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
    // checkMTLUSL counts the stored services that have the same card, date, service and stage. Its
    // folder defaults to MTL's.
    checkMTLUSL.Close();
    if (checkMTLUSL.DatabaseName.isEmpty()) checkMTLUSL.DatabaseName = MTL.DatabaseName;
    checkMTLUSL.ParamByName("id")->SetValue(Stacion.FieldByName("ID")->Value());
    checkMTLUSL.ParamByName("dokaz")->SetValue(d.FieldByName("dokaz")->Value());
    checkMTLUSL.ParamByName("uslug")->SetValue(d.FieldByName("uslug")->Value());
    // A new row is compared within the stage it is about to be given.
    checkMTLUSL.ParamByName("nom_mtl")->SetValue(d.FieldByName("nom_mtl")->IsNull() ? MTL.FieldByName("NOM_MTL")->Value()
                                                                                  : d.FieldByName("nom_mtl")->Value());
    checkMTLUSL.Open();
    int same = checkMTLUSL.RecordCount();
    checkMTLUSL.Close();
    // A stored row being edited finds itself while its date and service stay
    // as they were: that one is not a repetition.
    if (d.State() == ds::DataSetState::Edit) {
      auto unchanged = [&d](const char* f) {
        ds::Field* field = d.FieldByName(QString::fromLatin1(f));
        return field->OldValue() == field->Value() ||
               field->OldValue().toString().trimmed() == field->Value().toString().trimmed();
      };
      if (unchanged("dokaz") && unchanged("uslug") && unchanged("nom_mtl") && unchanged("id")) --same;
    }
    if (same > 0) msg += QString::fromUtf8("В указанную дату данная услуга уже оказывалась\n\r");
    if (!msg.isEmpty()) refuse(msg);
    // The service is tied to the current card and stage only after every check has passed. This
    // overwrites any id and nom_mtl it already had.
    d.FieldByName("id")->SetValue(Stacion.FieldByName("ID")->Value());
    d.FieldByName("nom_mtl")->SetValue(MTL.FieldByName("NOM_MTL")->Value());
  };
}

// Joins the words of the set bits 1, 2 and 4 in that order. For example, 5 gives "Консультация,
// Диагностика", and 0 gives an empty text.
QString AccompKindText(int flags) {
  QStringList words;
  if (flags & 1) words << QString::fromUtf8("Консультация");
  if (flags & 2) words << QString::fromUtf8("Лечение");
  if (flags & 4) words << QString::fromUtf8("Диагностика");
  return words.join(QStringLiteral(", "));
}
