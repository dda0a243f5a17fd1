// The card validation rules and the out-of-region check (see CardKontrol.h).
#include "card/CardKontrol.h"

#include "card/Stacion.h"
#include "common/FrameRoutines.h"
#include "database/DataModul.h"
#include "platform/dataset/errors.h"

#include <cmath>

namespace {

// Every Russian finding line goes through this, so the UTF-8 literals reach the list as proper
// Cyrillic text.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// The home territory comes from a build-time macro; a card whose POL_OBL equals it is skipped by
// the out-of-region check.
QString homeTerritory() { return QStringLiteral(HARVEL_HOME_TERRITORY); }

// An empty date takes part in comparisons as the class library's zero date.
QDate dateOrZero(const QDate& d) { return d.isValid() ? d : QDate(1899, 12, 30); }

// Lower bound for the birth, admission and discharge dates. An empty date becomes the zero date,
// which falls before it, so an empty date fails these tests.
const QDate kEarliest(1900, 1, 1);

// The current card's fields.
class Card {
 public:
  // Holds a reference, not a copy, so every accessor reads the dataset's current row at the time
  // of the call.
  explicit Card(ds::Dataset& d) : d_(d) {}
  ds::Field* f(const char* name) const { return d_.FieldByName(QString::fromLatin1(name)); }
  QString text(const char* name) const { return f(name)->AsString(); }
  QString trimmed(const char* name) const { return f(name)->AsString().trimmed(); }
  // A field of blanks counts as empty, since the text is trimmed first.
  bool empty(const char* name) const { return trimmed(name).isEmpty(); }
  qint64 num(const char* name) const { return f(name)->AsInteger(); }
  QDate date(const char* name) const { return f(name)->AsDate(); }

 private:
  ds::Dataset& d_;
};

// A SOCIUM read as a number, as the class library's StrToInt.
int sociumNumber(const QString& socium) {
  // The text is trimmed before conversion, so " 5" gives 5, while "5a" raises EConvertError with
  // the class library's message.
  bool ok = false;
  const int v = socium.trimmed().toInt(&ok);
  if (!ok) throw ds::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(socium.trimmed()));
  return v;
}

// Another card with the same case-history number, kind of care and card
// number admitted in the same year.
bool duplicateCaseNumber(TData& data, const Card& c) {
  const QDate in = c.date("IN_STAC");
  if (!in.isValid()) return false;  // no card is admitted on no date
  // A query of its own on the same database, so the card table's cursor does not move.
  ds::Query q(QStringLiteral("KontrolDuplicate"));
  q.DatabaseName = data.Stacion.DatabaseName;
  // ID<>:id keeps the card from matching itself. The date bounds cover the calendar year of
  // admission, from 1 January to 31 December of that year.
  q.SetSQL(QStringLiteral("select ID from stacion where NOMIB=:nomib and TIP_STAC=:tip_stac and "
                          "NUM_KARTA=:num_karta and ID<>:id and IN_STAC>=:first and IN_STAC<=:last"));
  q.ParamByName("nomib")->SetValue(c.f("NOMIB")->Value());
  q.ParamByName("tip_stac")->SetValue(c.f("TIP_STAC")->Value());
  q.ParamByName("num_karta")->SetValue(c.f("NUM_KARTA")->Value());
  q.ParamByName("id")->SetValue(c.f("ID")->Value());
  q.ParamByName("first")->SetAsDate(QDate(in.year(), 1, 1));
  q.ParamByName("last")->SetAsDate(QDate(in.year(), 12, 31));
  q.Open();
  const bool found = !q.IsEmpty();
  q.Close();
  return found;
}

// Whether the first characters of a MES code fit the kind of care.
bool mesFitsKind(const QString& mes, qint64 tipStac) {
  // A missing first or second character becomes a null QChar, which matches none of the tested
  // characters, so an empty code fits no kind.
  const QChar c1 = mes.size() > 0 ? mes[0] : QChar(), c2 = mes.size() > 1 ? mes[1] : QChar();
  const QChar K(u'К'), D(u'Д'), C(u'С');
  // Kind 1 tests only the first character; kinds 2 to 4 also accept a Cyrillic С in second place;
  // any other TIP_STAC, 0 included, rejects every code. Example: "7…" fits kind 2 but not kind 3.
  switch (tipStac) {
    case 1: return c1 == u'3' || c1 == u'4' || c1 == u'5' || c1 == K;
    case 2: return c1 == u'7' || c1 == D || c2 == C;
    case 3: return c1 == u'6' || c1 == D || c2 == C;
    case 4: return c1 == u'8' || c1 == D || c2 == C;
    default: return false;
  }
}

void fieldChecks(TData& data, const Card& c, const CardCheck& check, QStringList& out) {
  auto add = [&out](const char* line) { out << S(line); };
  // The duplicate rule runs first, so its line heads the list when it fires.
  if (duplicateCaseNumber(data, c)) add("ПОВТОР НОМЕРА ИСТОРИИ БОЛЕЗНИ ИЛИ НЕВЕРНЫЙ ПОРЯДКОВЫЙ НОМЕР КАРТЫ");
  // The name, birth date and address rules run only for a DOKUMENT above 0.
  if (c.num("DOKUMENT") > 0) {
    if (c.empty("FAMILY")) add("Не указана фамилия");
    if (c.empty("NAME")) add("Не указано имя");
    const QDate dr = dateOrZero(c.date("DR"));
    // An empty birth date becomes the zero date and fails the lower bound.
    if (dr < kEarliest || dr > check.today) add("неверно указана дата рождения");
    if (c.empty("RAION")) add("Не указан район");
    if (c.empty("PUNCT")) add("Не указан населенный пункт");
  }
  if (c.num("OPLAT") == 1 && c.empty("POLIS")) add("Не указана страховая организация");
  if (c.empty("SOCIUM")) add("Не указано социальное положение");
  if (c.num("OPLAT") < 1) add("Не указан вид оплаты");
  // With PROFILE 0 this line and the one below both fire, so the same text appears twice; a
  // negative PROFILE adds it once.
  if (c.num("PROFILE") < 1) add("Не указан профиль коек");
  if (c.num("RW_RESULT") < 1) add("Не указано обследование на RW");
  if (c.num("AIDS_RESUL") < 1) add("Не указано обследование на AIDS");
  if (c.num("NOMIB") == 0) add("Не указан номер истории болезни");
  if (c.num("PROFILE") == 0) add("Не указан профиль коек");
  // Tracing an empty discharge date: it becomes the zero date, so any valid admission is later
  // (the "less than admission" line) and it is also before 1900. An empty admission date fires
  // only its own line.
  const QDate in = dateOrZero(c.date("IN_STAC")), out0 = dateOrZero(c.date("OUT_STAC"));
  if (in > out0) add("Дата выписки меньше даты поступления");
  if (out0 > check.today) add("Неверно указана дата выписки");
  if (out0 < kEarliest) add("Неверно указана дата выписки(смерти)");
  if (in < kEarliest) add("Неверно указана дата поступления");
  // Fewer than three characters after trimming fail, e.g. "A0".
  if (c.trimmed("STAC_DIAG").size() < 3) add("Не указан диагноз стационара");
  if (c.num("TIP_STAC") == 1 && c.num("OTDELENIE") == 0) add("Не указано отделение");

  // MES codes: the main one unless the current stage is paid as high-tech
  // care, then those of the accompanying diseases. A code missing from the
  // handbook leaves the handbook where it stood, and the diagnosis is then
  // compared with that row's list.
  ds::Table& mes = data.Mes;
  // Locate moves the Mes handbook's cursor onto the match, and nozolog then reads that row. An
  // inactive handbook makes every code unknown.
  auto mesFound = [&mes](const QString& code) { return mes.Active() && mes.Locate(QStringLiteral("KOD"), code); };
  // An inactive or empty handbook gives an empty list of diagnoses to compare with.
  auto nozolog = [&mes] { return mes.Active() && !mes.IsEmpty() ? mes.FieldByName("NOZOLOG")->AsString() : QString(); };
  const QString kodMes = c.text("KOD_MES");
  // OPLAT is read from MTL's current row, so the result depends on where the stage cursor stands.
  // With 6, only the main code's three rules are skipped.
  const bool highTech = data.MTL.Active() && !data.MTL.IsEmpty() && data.MTL.FieldByName("OPLAT")->AsInteger() == 6;
  if (!kodMes.trimmed().isEmpty() && !highTech) {
    if (!mesFound(kodMes.trimmed())) add("Несуществующий код МЭС");
    if (!TStac::Sootw(nozolog(), c.text("STAC_DIAG"))) add("Несоответствие кода МЭС и диагноза стационара");
    // mesFitsKind gets the code untrimmed, so its characters are tested as stored.
    if (!mesFitsKind(kodMes, c.num("TIP_STAC"))) add("Несоответствие кода МЭС типу стационара");
  }
  // The accompanying codes are checked whether or not the stage is high-tech.
  for (int i = 1; i <= 3; ++i) {
    const QString acc = c.trimmed(QStringLiteral("MES_ACC%1").arg(i).toLatin1().constData());
    if (acc.isEmpty()) continue;
    if (!mesFound(acc)) add("Несуществующий код МЭС");
    // Each accompanying code is compared with its own diagnosis, ACCOMP1 to ACCOMP3, and the line
    // names its number.
    if (!TStac::Sootw(nozolog(), c.text(QStringLiteral("ACCOMP%1").arg(i).toLatin1().constData())))
      out << S("Сопутствующее заболевание №%1: Несоответствие кода МЭС и диагноза стационара").arg(i);
  }
  if (c.num("RES_LECEN") == 0) add("Не указан результат лечения");
  if (c.num("ISHOD_LECE") == 0) add("Не указан исход лечения");

  // Age against category and social group.
  const int a = TFrameRoutines::Age(c.date("DR"), c.date("IN_STAC"));
  // child covers ages 1 to 17.
  const bool child = a > 0 && a < 18;
  const qint64 kat = c.num("KATEGOR");
  const QString socium = c.trimmed("SOCIUM");
  const char* katLine = "Год рождения не соответствует категории";
  const char* socLine = "Год рождения не соответствует социальному положению";
  if (a >= 1 && kat == 12) add(katLine);
  if (a > 18 && kat == 7) add(katLine);
  // KATEGOR 11 fires outside 15 to 17: ages 14 and 18 fire, age 16 does not.
  if (a > 0 && (a <= 14 || a >= 18) && kat == 11) add(katLine);
  if (child && (kat == 1 || kat == 2 || kat == 3 || kat == 4 || kat == 6 || kat == 8)) add(katLine);
  if (a > 0 && a < 16 && kat == 10) add(katLine);
  if (a < 14 && kat == 6) add(katLine);
  if (a > 0 && a < 50 && kat == 3 && c.num("POL") == 1) add("Мужчина не может быть вдовой УВОВ");
  if (a > 0 && a < 6 && socium == "05") add(socLine);
  if (a > 18 && socium == "08") add(socLine);
  if (child && socium == "00") add(socLine);
  // The text comparisons above run on any SOCIUM; these numeric ones run only on a non-empty one.
  // A non-numeric SOCIUM throws out of KontrolRecFindings, and none of the lines gathered so far
  // is returned.
  if (!socium.isEmpty()) {
    const int s = sociumNumber(socium);
    if (a > 0 && a < 14 && (s == 1 || s == 2 || s == 4 || s == 6)) add(socLine);
    if (a > 0 && a < 16 && s == 10) add(socLine);
    if (child && (s == 3 || s == 7 || s == 9)) add(socLine);
  }

  const qint64 profile = c.num("PROFILE");
  // Both bounds are inclusive: profiles 38 and 41 fire.
  if (c.num("POL") == 1 && profile >= 38 && profile <= 41) add("Мужчина не может лежать на ЖЕНСКИХ койках");
  if (a > 18 && profile >= 60 && profile <= 62) add("Взрослые не могут лежать на педиатрических койках");
  // The diagnosis is tested untrimmed, so a leading blank hides an "S".
  if (c.text("STAC_DIAG").startsWith(u'S') && c.num("TRAVMA") == 0) add("Не указан вид травмы");
  for (int i = 1; i <= 3; ++i) {
    // An accompanying diagnosis longer than two characters after trimming needs a nonzero ACCOMP_L
    // of the same number.
    if (c.trimmed(QStringLiteral("ACCOMP%1").arg(i).toLatin1().constData()).size() > 2 &&
        c.num(QStringLiteral("ACCOMP_L%1").arg(i).toLatin1().constData()) == 0)
      out << S("Отсутствует код лечебных действий для сопутствующего забелевания №%1").arg(i);
  }
  // Runs only while the care-leave group is shown. An empty BL1_VOZR reads as 0 and fires.
  if (check.careLeaveShown && c.num("BL1_VOZR") < 14)
    add("Не указан (неверно указан) возраст челека, которому выдан больничный по уходу");

  // The stages must span the stay; read without moving the stage cursor.
  ds::Table& mtl = data.MTL;
  // Rows are read by index: the first row's START against admission, the last row's END against
  // discharge. No dateOrZero is used, so an empty START and an empty IN_STAC count as equal.
  if (mtl.Active() && mtl.rowCount() > 0) {
    const QDate start = mtl.rowValue(0, mtl.FieldByName("START")).toDate();
    const QDate end = mtl.rowValue(mtl.rowCount() - 1, mtl.FieldByName("END")).toDate();
    if (start != c.date("IN_STAC")) add("Дата начала первого МТЛ не совпадает с датой поступления");
    if (end != c.date("OUT_STAC")) add("Дата завершения последнего МТЛ не совпадает с датой выписки");
  }
}

// These run on every card, edited or only browsed.
void everyCaseChecks(TData& data, const Card& c, QStringList& out) {
  const QDate dr = dateOrZero(c.date("DR")), in = dateOrZero(c.date("IN_STAC"));
  // Example: 90 days / 30.4375 = 2.96, floored to 2 months, so the under-3-months rule applies.
  // abs makes a birth date after admission count the same way.
  const double months = std::floor(std::abs(double(dr.daysTo(in))) / 30.4375);
  // The representative is the current row of Parents; there is none when the table is inactive or
  // empty.
  const bool noRepresentative = !data.Parents.Active() || data.Parents.IsEmpty();
  if (months < 3 && c.empty("NUMBER") && c.num("OPLAT") == 1 && noRepresentative)
    out << S("У ребенка в возрасте до 3 месяцев не заполнены данные о родителе");
  if (!noRepresentative) {
    const QString obl = data.Parents.FieldByName("OBL")->AsString().trimmed();
    // A representative with no territory is not compared; both sides are trimmed.
    if (!obl.isEmpty() && obl != c.trimmed("OBL"))
      out << S("Несовпадение области проживания ребенка и его представителя");
  }
  // The out-of-region check comes last and is not gated by editing.
  out << OutOfRegionFindings(data);
}

}  // namespace

// The values 0, 4 and 5 share kind 18, and 14 gives 17. The values 1 and 3 also fall to nullopt,
// but OutOfRegionFindings never passes them.
std::optional<int> FederalDocumentKind(int dokument) {
  switch (dokument) {
    case 0:
    case 4:
    case 5: return 18;
    case 6: return 3;
    case 7: return 4;
    case 8: return 5;
    case 9: return 7;
    case 10: return 10;
    case 11: return 11;
    case 12: return 12;
    case 13: return 13;
    case 14: return 17;
    default: return std::nullopt;
  }
}

// An inactive card table gives an empty list.
QStringList KontrolRecFindings(TData& data, const CardCheck& check) {
  QStringList out;
  if (!data.Stacion.Active()) return out;
  const Card c(data.Stacion);
  if (check.fieldsAlways || data.Stacion.Editing()) fieldChecks(data, c, check, out);
  everyCaseChecks(data, c, out);
  return out;
}

// Also reached through everyCaseChecks, so its writes happen on every full check of an edited
// card.
QStringList OutOfRegionFindings(TData& data) {
  QStringList out;
  ds::Table& st = data.Stacion;
  if (!st.Active()) return out;
  const Card c(st);
  // An empty discharge date becomes the zero date and is skipped, as are home-territory cards and
  // any OPLAT other than 1.
  if (dateOrZero(c.date("OUT_STAC")) < QDate(2009, 12, 1) || c.trimmed("POL_OBL") == homeTerritory() ||
      c.num("OPLAT") != 1)
    return out;

  // The two codes the check can derive; set only in a pending record.
  const bool editing = st.Editing();
  const qint64 dokument = c.num("DOKUMENT");
  qint64 fDocs = c.num("F_DOCS");
  // A DOKUMENT the table knows overrides the stored F_DOCS for the findings. The field is written
  // only while editing, and only when it is null or differs. Example: DOKUMENT 14 gives 17.
  if (dokument != 1 && dokument != 3) {
    if (const std::optional<int> kind = FederalDocumentKind(int(dokument))) {
      fDocs = *kind;
      if (editing && (c.f("F_DOCS")->IsNull() || c.num("F_DOCS") != fDocs)) c.f("F_DOCS")->SetAsInteger(fDocs);
    }
  }
  qint64 fStatus = c.num("F_STATUS");
  // Only a status of 0 is derived.
  if (fStatus == 0) {
    fStatus = TData::SociumStatus(c.text("SOCIUM"), true);
    // Written whenever the card is being edited, even when the derived value is still 0.
    if (editing) c.f("F_STATUS")->SetAsInteger(fStatus);
  }

  auto add = [&out](const char* line) { out << S(line); };
  if (c.num("F_STREET") == 0) add("У иногороднего больного не указан тип улицы");
  if (c.num("F_NPUNKT") == 0) add("У иногороднего больного не указан тип населенного пункта");
  // Citizenship is demanded only for document kinds 1, 2, 8, 14 and 15.
  if (c.empty("F_OKSM") && (fDocs == 1 || fDocs == 2 || fDocs == 8 || fDocs == 14 || fDocs == 15))
    add("У иногороднего больного не указано гражданство");
  // The status tested is the derived one, so a SOCIUM that derives a nonzero status passes.
  if (c.trimmed("SOCIUM") == "08" && fStatus == 0) add("У иногороднего больного не заполнен статус ребенка");
  if ((dokument == 1 || dokument == 3) && fDocs == 0) add("У иногороднего больного не указан тип паспорта");
  const QDate dateN = c.date("DATE_N"), dateE = c.date("DATE_E");
  if (!dateE.isValid()) {
    add("У иногороднего больного не указана дата окончания действия полиса");
    add("     в случае бессрочного полиса датой окончания является \"31.12.9999\"");
  }
  // Equal dates also fire, not only an end before the start.
  if (dateN.isValid() && dateE.isValid() && dateE <= dateN)
    add("Дата начала действия полиса не может быть меньше или равной дате окончания действтия полиса");
  if ((fStatus == 4 || fStatus == 5) && c.empty("F_PLACEW")) add("У иногороднего больного не указано место работы/учёбы");
  // Kind 18 skips the template check, so DOKUMENT 0, 4 and 5 are never tested. DOKUMENT 1 or 3
  // with F_DOCS 0 is still looked up with c_doc 0.
  if (fDocs != 18) {
    ds::Query& doc = data.ValidDoc;
    // Closed before the parameter is set so that Open runs with the new kind; it is closed again
    // once the three texts are read.
    doc.Close();
    doc.ParamByName("c_doc")->SetAsInteger(fDocs);
    doc.Open();
    auto docText = [&doc](const char* f) {
      // A kind the table lacks yields empty templates.
      return doc.IsEmpty() ? QString() : doc.FieldByName(QString::fromLatin1(f))->AsString().trimmed();
    };
    const QString name = docText("NAIM_FULL"), ser = docText("SH_SER"), nom = docText("SH_NOM");
    doc.Close();
    // With empty templates only an empty series and an empty number pass, since any character
    // exceeds both length bounds.
    if (!MatchDocTemplate(c.text("D_SERIA"), c.text("D_NOMBER"), ser, nom)) {
      add("Не верный формат серии/номера документа, удостоверяющего личность:");
      out << QStringLiteral("    ") + name;
      out << S("    Шаблон серии: ") + ser + S("   Шаблон номера: ") + nom;
      add("    где:");
      add("      R - римское число, заданное символами \"I\",\"V\",\"X\",\"L\",\"C\"");
      add("          или \"1\",\"У\",\"Х\",\"Л\",\"С\"");
      add("      9 - любая десятичная цифра (обязательная)");
      add("      0 - любая десятичная цифра (необязательная, может отсутствовать)");
      add("      Б - любая русская заглавная буква");
      add("      S - символ не контролируется");
      add("      \"-\" - (тире/дефис)");
    }
  }
  return out;
}

// The series template is walked in order while the number template is compared position by
// position.
bool MatchDocTemplate(const QString& seriesText, const QString& numberText, const QString& seriesTemplateText,
                      const QString& numberTemplateText) {
  const QString series = seriesText.trimmed(), number = numberText.trimmed();
  const QString st = seriesTemplateText.trimmed(), nt = numberTemplateText.trimmed();
  auto roman = [](QChar ch) {
    return ch == u'I' || ch == u'V' || ch == u'X' || ch == u'L' || ch == u'C' || ch == u'1' || ch == u'У' ||
           ch == u'Х' || ch == u'Л' || ch == u'С';
  };
  auto digit = [](QChar ch) { return ch >= u'0' && ch <= u'9'; };
  auto capital = [](QChar ch) { return (ch >= u'А' && ch <= u'Я') || ch == u'Ё'; };

  // Series: long enough for the tested positions; without a roman run not
  // longer than the template.
  const qsizetype counted = st.size() - st.count(u'S') - st.count(u'R');
  // The S and R positions do not count toward the minimum: with template "99 99" the series needs
  // at least 5 characters, so "12 3" fails.
  if (series.size() < counted) return false;
  // With R present there is no upper bound, because a roman run has no fixed length.
  if (!st.contains(u'R') && series.size() > st.size()) return false;
  // p is the position in the series and t the position in the template; p moves past every tested
  // character.
  qsizetype p = 0;
  for (qsizetype t = 0; t < st.size(); ++t) {
    // Once the series is used up, the remaining template positions are skipped. With template
    // "99S", the series "12" passes.
    if (p >= series.size()) continue;
    const QChar tc = st[t], sc = series[p];
    // R consumes the whole run of roman characters facing it.
    if (tc == u'R') {
      qsizetype run = p;
      while (run < series.size() && roman(series[run])) ++run;
      // A run of at least one character leaves p after it; otherwise the
      // character faced is passed over untested.
      p = run > p ? run : p + 1;
      continue;
    }
    // S, 0 and any other template character accept whatever the series has at that position.
    bool ok = true;
    if (tc == u'9') ok = digit(sc);
    else if (tc == u'Б') ok = capital(sc);
    else if (tc == u' ') ok = sc == u' ';
    else if (tc == u'-') ok = sc == u'-';
    if (!ok) return false;
    ++p;
  }

  // Number: between the required and all positions of its template.
  if (number.size() < nt.size() - nt.count(u'0') || number.size() > nt.size()) return false;
  // The number must be at least the template's length minus its 0 positions and at most its full
  // length; "9990" accepts 3 or 4 characters. Only blank and 9 positions are tested, each by index
  // from the left.
  for (qsizetype i = 0; i < nt.size() && i < number.size(); ++i) {
    if (nt[i] == u' ' && number[i] != u' ') return false;
    if (nt[i] == u'9' && !digit(number[i])) return false;
  }
  return true;
}
