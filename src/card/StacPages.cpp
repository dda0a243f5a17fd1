// What the pages of the card editor decide, without a window.
#include "card/StacPages.h"

#include "card/Stacion.h"
#include "database/DataModul.h"
#include "platform/dataset/query.h"
#include "platform/dataset/table.h"
#include "platform/dbf/numbertext.h"

#include <QTime>

#include <cmath>

namespace {

// Formats a date as day.month.year with zero padding, the same form TypedDate parses, so the
// bounds in a message read like what the user types.
QString dateText(const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); }

// The fixed floor of an admission date; AdmissionLowerBound raises it only to a later valid birth
// date.
const QDate kEarliestAdmission(1990, 1, 1);

// The day-off rule of the day hospitals and the hospital at home.
bool dayOffRefused(const QDate& d, int tipStac, const THolidays& holidays) {
  // Only stay types above 1 are refused a day off; type 1 and an invalid date always pass, and
  // Free_Day decides which days count against the given holidays.
  return tipStac > 1 && d.isValid() && TStacDays::Free_Day(d, holidays);
}

// An insurer whose name contains this text is treated as no insurer: FirstRealInsurer skips it and
// InsurerReplaceable allows replacing it.
const char* const kNotInsured = "Не застрахованное";

}  // namespace

// --- Times and dates -----------------------------------------------------------------

QString TimeEntryMessage(const QString& text) {
  const QString t = text.trimmed();
  // A blank text or a single character passes without a message.
  if (t.size() <= 1) return {};
  // The four formats accept one- or two-digit hours with or without seconds, so "9:05" passes on
  // "H:mm" while "25:00" or "9:5" fails every format and gets the message.
  for (const char* format : {"H:mm", "H:mm:ss", "HH:mm", "HH:mm:ss"})
    if (QTime::fromString(t, QString::fromLatin1(format)).isValid()) return {};
  return QStringLiteral("Неверно введено время!");
}

QString DateBoundsMessage(const QDate& min, const QDate& max) {
  return QStringLiteral("!! НЕВЕРНО ВВЕДЕНА ДАТА !!\n\rМинимальная дата:   ") + dateText(min) +
         QStringLiteral("\n\rМаксимальная дата: ") + dateText(max);
}

QDate TypedDate(const QString& text) {
  // Date_kontrol turns the typed text into a date text first; a result that does not parse as
  // dd.MM.yyyy gives an invalid QDate, which every caller reports with the bounds message.
  const QString t = TStac::Date_kontrol(text).trimmed();
  return QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
}

QDate AdmissionLowerBound(const QDate& birth) {
  // An invalid birth date falls back to the floor; a birth in 1985 gives 01.01.1990, and a birth
  // on 10.03.2005 gives 10.03.2005.
  return birth.isValid() && birth > kEarliestAdmission ? birth : kEarliestAdmission;
}

QString AdmissionDateMessage(const QString& text, const QDate& birth, const QDate& today, int tipStac,
                             const THolidays& holidays) {
  const QDate d = TypedDate(text);
  const QDate min = AdmissionLowerBound(birth);
  // The bounds are checked before the day-off rule, so a holiday outside the bounds gets the
  // bounds message, not the holiday one.
  if (!d.isValid() || d > today || d < min) return DateBoundsMessage(min, today);
  if (dayOffRefused(d, tipStac, holidays))
    return QStringLiteral(
        "Воскресные и праздничные дни, для стационара дневного пребывания и стационара на дому - не могут быть "
        "датой поступления!");
  return {};
}

QString DischargeDateMessage(const QString& text, const QDate& admission, const QDate& today, int tipStac,
                             const THolidays& holidays) {
  const QDate d = TypedDate(text);
  // Without a valid admission date only today bounds the discharge.
  if (!d.isValid() || (admission.isValid() && d < admission) || d > today) return DateBoundsMessage(admission, today);
  if (dayOffRefused(d, tipStac, holidays))
    return QStringLiteral(
        "Воскресные и праздничные дни, для стационара дневного пребывания и стационара на дому - не могут быть "
        "датой выписки(смерти)!");
  return {};
}

QString FillDateMessage(const QString& text, const QDate& discharge, const QDate& today) {
  const QDate d = TypedDate(text);
  // The lower bound applies only when a discharge date is valid; an entry after today is always
  // refused.
  if (!d.isValid() || d > today || (discharge.isValid() && discharge > d)) return DateBoundsMessage(discharge, today);
  return {};
}

// --- Diagnoses -----------------------------------------------------------------------

QString DiagnosisWarning(const QString& labelText) {
  const QString l = labelText.trimmed();
  const bool notFound = l.contains(QStringLiteral("МКБ10 не найден"));
  const bool inadmissible = l.contains(QStringLiteral("Недопустимый диагноз"));
  // A label with neither marker names a diagnosis, so leaving the edit needs no message.
  if (!notFound && !inadmissible) return {};
  // When the label holds both markers, the inadmissible branch wins and the label's own text is
  // shown.
  if (!inadmissible) return QStringLiteral("Диагноз в справочнике МКБ10 не найден!\n\rПроверьте правильность диагноза!");
  return l + QStringLiteral("\n\rПроверьте правильность диагноза!");
}


// --- Departments and bed profiles --------------------------------------------------------

QString KoikaFilterText(const QString& ko) {
  const QString k = ko.trimmed();
  QString filter;
  for (int i = 0; i < k.size(); ++i) {
    if (k[i] != u'1') continue;
    // Each allowed position adds one term. For "0110", positions 1 and 2 give "(tip='2' or
    // tip='3')"; an empty or all-zero KO gives "tip=0".
    filter += filter.isEmpty() ? QStringLiteral("(tip='") : QStringLiteral(" or tip='");
    filter += QString::number(i + 1) + u'\'';
  }
  return filter.isEmpty() ? QStringLiteral("tip=0") : filter + u')';
}

int FiltrOtdel(TData& data) {
  ds::Dataset& koika = data.Koika;
  ds::Table& otdel = data.Otdel;
  ds::Table& card = data.Stacion;
  const QVariant department = card.FieldByName(QStringLiteral("OTDELENIE"))->Value();
  koika.DisableControls();
  // Controls are enabled again on the way out, whether filtering succeeds or throws.
  try {
    koika.SetFiltered(false);
    QString ko;
    if (otdel.Active()) {
      // Otdel's own filter is lifted so the department can be found even when it is filtered out,
      // then restored to its previous state.
      const bool wasFiltered = otdel.Filtered();
      otdel.SetFiltered(false);
      if (!department.isNull() && otdel.Locate(QStringLiteral("TIP"), department))
        ko = otdel.FieldByName(QStringLiteral("KO"))->AsString().trimmed();
      otdel.SetFiltered(wasFiltered);
    }
    koika.SetFilter(KoikaFilterText(ko));
    koika.SetFiltered(true);
  } catch (...) {
    koika.EnableControls();
    throw;
  }
  koika.EnableControls();

  ds::Field* profile = card.FieldByName(QStringLiteral("PROFILE"));
  const QString current = profile->AsString().trimmed();
  // A profile the new filter still lists is kept as is, and the card is not put into edit.
  if (!current.isEmpty() && koika.Locate(QStringLiteral("TIP"), current)) return int(profile->AsInteger());
  koika.First();
  const int first = koika.IsEmpty() ? 0 : koika.FieldByName(QStringLiteral("TIP"))->AsString().trimmed().toInt();
  // The card is written only when the profile actually changes, so an unchanged card does not go
  // into edit.
  if (profile->IsNull() || profile->AsInteger() != first) {
    if (!card.Editing()) card.Edit();
    profile->SetAsInteger(first);
  }
  return first;
}

// --- Services of an operation ----------------------------------------------------------

QString UslugLookalikes(const QString& code) {
  // The two arrays are parallel: the letter at index i of cyr becomes the letter at index i of
  // lat; the terminating zero ends the search.
  static const char16_t cyr[] = u"аАВсСеЕНКМоОрРТхХу";
  static const char16_t lat[] = u"aABcCeEHKMoOpPTxXy";
  QString s = code;
  for (QChar& c : s)
    for (int i = 0; cyr[i]; ++i)
      if (c.unicode() == cyr[i]) {
        // After a match the character is already Latin, so the break stops it being compared
        // again.
        c = QChar(lat[i]);
        break;
      }
  return s;
}

const char* const kOperServicesSql =
    "select u.oper, u.uslug, u.name from operusl.dbf u\nwhere u.oper=:oper and u.uslug like :uslug escape '\\'";
const char* const kOneServiceSql = "select u.oper, u.uslug, u.name from operusl.dbf u\rwhere u.uslug=:uslug";

QString PrefixPattern(const QString& prefix) {
  QString p;
  for (QChar c : prefix) {
    // LIKE wildcards and the escape character itself are prefixed with a backslash, so "A_1"
    // becomes "A\_1%" and matches only codes beginning with "A_1".
    if (c == u'%' || c == u'_' || c == u'\\') p += u'\\';
    p += c;
  }
  return p + u'%';
}

namespace {

// Runs f with q's SQL text replaced, and puts the text back whatever happens.
template <typename F>
auto withSql(ds::Query& q, const QString& sql, F&& f) {
  // The query is closed before its text is read and changed, and Restore's destructor puts the old
  // text back after f returns or throws.
  q.Close();
  const QString kept = q.SQLText();
  q.SetSQL(sql);
  struct Restore {
    ds::Query& q;
    QString sql;
    ~Restore() {
      q.Close();
      q.SetSQL(sql);
    }
  } restore{q, kept};
  // The result is built by f before Restore runs, so it is complete before the query closes.
  return f();
}

}  // namespace

QStringList OperServices(ds::Query& q, int oper, const QString& prefix) {
  const QString typed = prefix.trimmed();
  // A missing operation with a prefix still queries, with oper as given.
  if (oper <= 0 && typed.isEmpty()) return {};
  return withSql(q, QString::fromUtf8(kOperServicesSql), [&] {
    q.ParamByName(QStringLiteral("oper"))->SetAsInteger(oper);
    q.ParamByName(QStringLiteral("uslug"))->SetAsString(PrefixPattern(typed));
    q.Open();
    QStringList list;
    ds::Field* uslug = q.FieldByName(QStringLiteral("uslug"));
    for (q.First(); !q.Eof(); q.Next()) list << uslug->AsString().trimmed();
    return list;
  });
}

QString OperServiceName(ds::Query& q, const QString& uslug) {
  return withSql(q, QString::fromUtf8(kOneServiceSql), [&] {
    q.ParamByName(QStringLiteral("uslug"))->SetAsString(uslug);
    q.Open();
    // A service that is not listed gives an empty name.
    return q.IsEmpty() ? QString() : q.FieldByName(QStringLiteral("name"))->AsString().trimmed();
  });
}

// --- Insurers and the identification filter ------------------------------------------------

QString FirstRealInsurer(ds::Table& company, const QString& terr) {
  const QString t = terr.trimmed();
  if (!company.Active() || t.isEmpty()) return {};
  company.SetFiltered(false);
  // Locate only finds a starting row; the loop below still checks TERR on each row to the end, so
  // rows of other territories after it are skipped.
  if (!company.Locate(QStringLiteral("TERR"), t, ds::loCaseInsensitive)) return {};
  ds::Field* tf = company.FieldByName(QStringLiteral("TERR"));
  ds::Field* name = company.FieldByName(QStringLiteral("COMPANY"));
  for (; !company.Eof(); company.Next()) {
    if (tf->AsString().trimmed().compare(t, Qt::CaseInsensitive) != 0) continue;
    if (name->AsString().contains(QString::fromUtf8(kNotInsured))) continue;
    return company.FieldByName(QStringLiteral("SHCOMPANY"))->AsString().trimmed();
  }
  return {};
}

bool InsurerReplaceable(ds::Table& company, const QString& polis) {
  const QString p = polis.trimmed();
  if (p.isEmpty()) return true;
  if (!company.Active()) return false;
  const QVariant name = company.Lookup(QStringLiteral("SHCOMPANY"), p, QStringLiteral("COMPANY"));
  // A polis that Lookup does not find gives an empty name, so it is not replaceable.
  return name.toString().contains(QString::fromUtf8(kNotInsured));
}

QString IdentFilterText(const QString& home) {
  // Keeps the home territory's cards with an empty hash, or day-type stays (tip_stac above 1) with
  // an empty mcod, and every card whose hash is 'X'.
  return QStringLiteral("((pol_obl='%1') and ((hash='') or (tip_stac>1 and mcod=''))) or (hash='X')").arg(home);
}

// --- Typing names -----------------------------------------------------------------------

QChar CapitalOnKeyPress(QChar typed, const QString& text, int cursor) {
  const char16_t u = typed.unicode();
  // Covers Latin a..z and Cyrillic а..я; ё lies outside both ranges.
  const bool small = (u >= u'a' && u <= u'z') || (u >= 0x0430 && u <= 0x044F);
  if (!small) return typed;
  if (!text.trimmed().isEmpty() && cursor != 0) return typed;
  // Both alphabets keep capitals 32 code points below small letters: 'a' 0x61 becomes 'A' 0x41,
  // and 'а' 0x430 becomes 'А' 0x410.
  return QChar(char16_t(u - 32));
}

// --- The MES term ------------------------------------------------------------------------

QString MesTermText(TData& data) {
  ds::Table& card = data.Stacion;
  if (!card.Active()) return {};
  auto f = [&](const char* n) { return card.FieldByName(QString::fromLatin1(n)); };
  const QString kod = f("KOD_MES")->AsString().trimmed();
  // The bed-days come from the bed-day count; without it the norm cannot be compared.
  if (kod.isEmpty() || !data.DayKalc || !data.Mes.Active()) return {};
  // DayKalc gets the discharge and admission times and dates, mode 1 and the stay type; the
  // bed-days are rounded, so 12.5 counts as 13.
  const double days = std::round(data.DayKalc(f("OUT_STAC_T")->AsString(), f("IN_STAC_T")->AsString(),
                                              f("OUT_STAC")->AsDate(), f("IN_STAC")->AsDate(), 1,
                                              int(f("TIP_STAC")->AsInteger())));
  if (!data.Mes.Locate(QStringLiteral("KOD"), kod)) return {};
  const double srok = data.Mes.FieldByName(QStringLiteral("SROK"))->AsFloat();
  // With 14 bed-days against a SROK of 10, the message states an excess of 4 days; equal or fewer
  // gives no message.
  if (days <= srok) return {};
  return QStringLiteral("Срок лечения превышает срок лечения по МЭС на %1 дн.")
      .arg(dbf::numberText(days - srok));
}
