/*
 * Provides the oncology checks of a stage and a helper that opens a handbook query limited to a
 * day and to column conditions. OpenDatedQueryEx builds the SQL with the day and each condition
 * value bound as parameters, and it admits only plain column names. IsIcdCode, IsOncoDiagnosis and
 * the status texts judge a stage's diagnoses, and MtlNumberByDate finds the card's stage that
 * covers a day.
 */
#include "stage/StacOnco.h"

#include "database/DataModul.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/query.h"

#include <QDate>

namespace {

QDate dateOf(const QString& text) {
  const QString t = text.trimmed();
  // dd.MM.yyyy is tried first, then d.M.yyyy, so both 05.03.2004 and 5.3.2004 parse; anything else
  // gives an invalid date.
  QDate d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
  if (!d.isValid()) d = QDate::fromString(t, QStringLiteral("d.M.yyyy"));
  return d;
}

bool plainColumnName(const QString& name) {
  // Column names are written into the SQL text, so a name passes only if it starts with a Latin
  // letter or underscore and has nothing but Latin letters, digits and underscores.
  if (name.isEmpty() || !(IsLatinLetter(name[0]) || name[0] == u'_')) return false;
  for (QChar c : name)
    if (!(IsLatinLetter(c) || IsDigit(c) || c == u'_')) return false;
  return true;
}

}  // namespace

void OpenDatedQueryEx(const QString& file, const QString& dateText, ds::Query& query,
                      const std::vector<fieldRec>& conditions) {
  // The file name goes inside double quotes in the statement, so a quote within it is refused.
  if (file.contains(u'"'))
    throw ds::EDatabaseError(QStringLiteral("Имя справочника \"%1\" содержит кавычки").arg(file));
  QDate day;
  // A blank date means no date condition, and a non-blank text that is not a date throws
  // EConvertError.
  if (!dateText.trimmed().isEmpty()) {
    day = dateOf(dateText);
    if (!day.isValid()) throw ds::EConvertError(QStringLiteral("'%1' is not a valid date").arg(dateText));
  }
  // The statement the handbook pickers have always used, with the day and
  // the values as parameters in place of their texts.
  QString sql = QStringLiteral("SELECT * FROM \"%1\" WHERE (1=1)").arg(file);
  if (day.isValid())
    sql += QStringLiteral(
        " and ((:DATE_ON) >= datebeg) and (((:DATE_ON) <= dateend) or (dateend is null) or (datebeg > dateend))");
  QVariantList values;
  for (const fieldRec& c : conditions) {
    QString bare = c.Value;
    bare.remove(u' ');
    // A value made only of blanks skips its condition. Parameters are numbered by the conditions
    // actually used, so V1, V2 ... have no gaps, and the value is bound with its blanks kept.
    if (bare.isEmpty()) continue;
    if (!plainColumnName(c.FieldName))
      throw ds::EDatabaseError(QStringLiteral("Недопустимое имя поля \"%1\" в условии справочника %2")
                                   .arg(c.FieldName, file));
    const QString p = QStringLiteral(":V%1").arg(values.size() + 1);
    if (!c.Exact.isEmpty())
      sql += QStringLiteral(" and (upper(%1) = upper(%2))").arg(c.FieldName, p);
    else
      sql += QStringLiteral(" and (upper(%2) like upper(%1||\"%\"))").arg(c.FieldName, p);
    values << c.Value;
  }
  query.Close();
  query.SetSQL(sql);
  if (day.isValid()) query.ParamByName(QStringLiteral("DATE_ON"))->SetAsDate(day);
  for (int i = 0; i < values.size(); ++i)
    query.ParamByName(QStringLiteral("V%1").arg(i + 1))->SetAsString(values[i].toString());
  query.Open();
}

void OpenDatedQuery(const QString& file, const QString& dateText, ds::Query& query) {
  OpenDatedQueryEx(file, dateText, query, {});
}

bool IsLatinLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool IsIcdCode(const QString& code) {
  const QString s = code.trimmed();
  // "C50" and "C50.1" pass, and "C50." passes too. "C501" fails because the fourth character must
  // be a dot.
  if (s.size() < 3 || s.size() > 6) return false;
  if (!IsLatinLetter(s[0])) return false;
  for (int i = 1; i < s.size(); ++i) {
    if (i == 3) {
      if (s[i] != u'.') return false;
    } else if (!IsDigit(s[i])) {
      return false;
    }
  }
  return true;
}

bool IsOncoDiagnosis(const QString& main, const QString& c1, const QString& c2, const QString& c3) {
  const QString m = main.trimmed();
  if (!IsIcdCode(m)) return false;
  if (m.startsWith(u'C')) return true;
  // A D70 main code counts only with an accompanying code in C00–C80. The codes are checked in the
  // order c1, c3, c2, and the first match decides.
  if (!m.startsWith(QStringLiteral("D70"))) return false;
  for (const QString& c : {c1, c3, c2}) {
    const QString s = c.trimmed();
    // The bounds are compared as strings, so "C79.9" passes while "C80.1" sorts above "C80" and
    // fails.
    if (IsIcdCode(s) && s >= QStringLiteral("C00") && s <= QStringLiteral("C80")) return true;
  }
  return false;
}

int MtlNumberByDate(TData& data, const QString& dateText) {
  const QDate day = dateOf(dateText);
  // An unparsable date or a card with a null ID gives 0, and so does a day that no stage covers.
  if (!day.isValid()) return 0;
  const QVariant id = data.Stacion.FieldByName(QStringLiteral("ID"))->Value();
  if (id.isNull()) return 0;
  ds::Query q(QStringLiteral("MtlNumberByDate"));
  q.DatabaseName = data.MTL.DatabaseName;
  q.SetSQL(QStringList{QStringLiteral("select id,nom_mtl from \"mtl.dbf\" m"),
                       QStringLiteral("where id=:ID and :DAY between m.\"START\" and m.\"END\"")});
  q.ParamByName(QStringLiteral("ID"))->SetValue(id);
  q.ParamByName(QStringLiteral("DAY"))->SetAsDate(day);
  q.Open();
  // If several stages cover the day, the first row returned decides.
  return q.IsEmpty() ? 0 : int(q.FieldByName(QStringLiteral("nom_mtl"))->AsInteger());
}

QString MtlOrdinal(int n) {
  switch (n) {
    case 1: return QStringLiteral("первом");
    case 2: return QStringLiteral("втором");
    case 3: return QStringLiteral("третьем");
    case 4: return QStringLiteral("четвёртом");
    case 5: return QStringLiteral("пятом");
    // Numbers outside 1..5 give an empty text.
    default: return {};
  }
}

QString MtlOncoStatus(const QString& main, const QString& c1, const QString& c2, const QString& c3, int dsOnk) {
  // An oncological diagnosis is reported before the suspicion mark is looked at.
  if (IsOncoDiagnosis(main, c1, c2, c3)) return QStringLiteral("Диагнозы, указанные в МТЛ, определены как онкологические");
  if (dsOnk == 1) return QStringLiteral("Стоит отметка подозрение на ЗНО");
  return QStringLiteral("Диагнозы в МТЛ не определены как онкологические");
}

bool OncoCaseAllowed(const QString& main, const QString& c1, const QString& c2, const QString& c3, int dsOnk) {
  // A case is allowed only for an oncological diagnosis that lacks the suspicion mark.
  return dsOnk != 1 && IsOncoDiagnosis(main, c1, c2, c3);
}
