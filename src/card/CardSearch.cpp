/*
 * Finds cards of one type of stay in the card table and keeps their IDs for stepping through. Run
 * checks the criteria first, then builds one select on stacion that has a bound parameter for each
 * non-blank criterion. It runs the select on the search's own query, copies the ID column into
 * ids_ and puts the position on the first ID. Clear, Next and the accessors only work on ids_ and
 * pos_, so the query is closed between runs.
 */
#include "card/CardSearch.h"

#include "database/DataModul.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/query.h"
#include "platform/dbf/codepage.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace card {
namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// Blank, malformed or impossible dates such as 31.02.2024 give nullopt, so one check covers both
// syntax and the calendar.
std::optional<QDate> dateOf(const QString& text) {
  const QDate d = QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy"));
  if (!d.isValid()) return std::nullopt;
  return d;
}

}  // namespace

// The backslash is doubled first, so the escapes added for % and _ are not escaped again. Example:
// " ив_*" becomes "ИВ\_%".
QString WildcardToLike(const QString& value) {
  QString s = value.trimmed();
  s.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  s.replace(QLatin1Char('%'), QLatin1String("\\%"));
  s.replace(QLatin1Char('_'), QLatin1String("\\_"));
  s.replace(u'*', u'%');
  s.replace(u'?', u'_');
  return dbf::upperRu(s);
}

QString CardSearchProblem(const CardSearchCriteria& c) {
  // Blank is allowed because a blank NOMIB is not searched. Thirteen digits, a sign or a space
  // inside the number fail here.
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
  const QString nomib = c.nomib.trimmed();
  if (!nomib.isEmpty() && !digits.match(nomib).hasMatch())
    return S("Номер истории болезни \"%1\" не подходит: введите от 1 до 12 цифр.").arg(nomib);
  const struct {
    const char* row;
    const QString& text;
  } dates[] = {{"Дата поступления от", c.inFrom}, {"Дата поступления до", c.inTo}};
  // The first bad row wins, so only one message is returned even when both dates are wrong.
  for (const auto& d : dates)
    if (!d.text.trimmed().isEmpty() && !dateOf(d.text))
      return S("%1: \"%2\" не является датой. Выберите дату в календаре.").arg(S(d.row), d.text.trimmed());
  return {};
}

CardSearch::CardSearch(TData& data) : data_(data), q_(std::make_unique<ds::Query>(QStringLiteral("FindQuery"))) {}

CardSearch::~CardSearch() = default;

void CardSearch::Clear() {
  ids_.clear();
  pos_ = 0;
}

int CardSearch::Run(int tipStac, const CardSearchCriteria& c) {
  // Clearing before the check means that a search which raises leaves no cards found and the
  // position at zero.
  Clear();
  if (const QString problem = CardSearchProblem(c); !problem.isEmpty()) ds::DatabaseError(problem);
  QString text = QStringLiteral("select ID from stacion where TIP_STAC = :tip");
  struct Bind {
    QString name;
    QVariant value;
  };
  std::vector<Bind> binds{{QStringLiteral("tip"), tipStac}};
  // Blank name criteria add neither a condition nor a bind, so the statement and the bind list
  // always match.
  auto pattern = [&](const QString& value, const char* column, const char* param) {
    if (value.trimmed().isEmpty()) return;
    text += QStringLiteral(" and upper(%1) like :%2 escape '\\'").arg(QLatin1String(column), QLatin1String(param));
    binds.push_back({QString::fromLatin1(param), WildcardToLike(value)});
  };
  pattern(c.family, "Family", "family");
  pattern(c.name, "Name", "name");
  pattern(c.father, "Father", "father");
  if (!c.nomib.trimmed().isEmpty()) {
    text += QStringLiteral(" and NOMIB = :nomib");
    binds.push_back({QStringLiteral("nomib"), c.nomib.trimmed().toLongLong()});
  }
  if (!c.inFrom.trimmed().isEmpty()) {
    text += QStringLiteral(" and IN_STAC >= :in_from");
    // These dereferences rely on the check at the start of Run: a non-blank date that did not
    // parse has already raised.
    binds.push_back({QStringLiteral("in_from"), *dateOf(c.inFrom)});
  }
  if (!c.inTo.trimmed().isEmpty()) {
    text += QStringLiteral(" and IN_STAC <= :in_to");
    binds.push_back({QStringLiteral("in_to"), *dateOf(c.inTo)});
  }

  ds::Query& q = *q_;
  q.Close();
  // The query reads stacion from the folder of the data module's card file.
  q.DatabaseName = QFileInfo(data_.Stacion.FilePath()).absolutePath();
  q.SetSQL(text);
  for (const Bind& b : binds) q.ParamByName(b.name)->SetValue(b.value);
  q.Open();
  ds::Field* id = q.FieldByName(QStringLiteral("ID"));
  // IDs are kept as floating-point numbers, which is the form CurrentId hands to the caller.
  for (q.First(); !q.Eof(); q.Next()) ids_.push_back(id->AsFloat());
  q.Close();
  return Count();
}

QString CardSearch::PositionText() const {
  return S("Запись № %1 из %2").arg(Position()).arg(Count());
}

}  // namespace card
