/*
 * Implements the representative dialog's checks and its policy lookup over the data module's
 * parents table and the insured base. ParentsEntryOf copies the current parents row into a plain
 * entry, and ParentsFindings tests that entry together with the card's side, comparing regions
 * through SameRegion. ParentFromBase writes the found person's names and birth date straight into
 * the current parents row.
 */
#include "card/ParentsCheck.h"

#include "card/NewCard.h"
#include "database/DataModul.h"
#include "platform/dataset/dataset.h"

namespace card {

// Both sides are compared as numbers only when both parse; otherwise as trimmed text. For example
// " 007" and "7" both give 7 and match, while "7a" and "7" compare as text and differ.
bool SameRegion(const QString& a, const QString& b) {
  bool okA = false, okB = false;
  const qint64 na = a.trimmed().toLongLong(&okA);
  const qint64 nb = b.trimmed().toLongLong(&okB);
  if (okA && okB) return na == nb;
  return a.trimmed() == b.trimmed();
}

QStringList ParentsFindings(const ParentsEntry& p, const ParentsCard& c, const QString& home) {
  QStringList lines;
  // A line is appended only when its test fails, so the order of the add calls is the order of the
  // message lines.
  auto add = [&](bool fault, const char* text) {
    if (fault) lines << QString::fromUtf8(text) + QStringLiteral("\n\r");
  };
  add(p.number.trimmed().isEmpty(), "Не указан номер полиса");
  add(p.docS.trimmed().isEmpty(), "Не заполнена серия паспорта");
  add(p.docN.trimmed().isEmpty(), "Не заполнен номер паспорта");
  add(p.adr.trimmed().isEmpty(), "Не заполнен адрес регистрации по месту жительства");
  add(p.family.trimmed().isEmpty(), "Не указана фамилия");
  add(p.name.trimmed().isEmpty(), "Не указано имя ");
  add(p.father.trimmed().isEmpty(), "Не указано отчество ");
  add(!p.dr.isValid(), "Не указана дата рождения");
  // The status is demanded only when the card's insurance territory is not the home region and the
  // picker shows none. For example, polObl "05" against home "5" is one region and adds no line.
  add(!SameRegion(c.polObl, home) && !c.statusShown, "Не указан статус представителя пациента");
  add(!SameRegion(c.obl, p.obl), "Несовпадение области проживания ребенка и его представителя");
  return lines;
}

QString ParentsErrorText(const QStringList& findings) {
  return QStringLiteral("Обнаружены ошибки заполнения:\n\r") + findings.join(QString());
}

ParentsEntry ParentsEntryOf(const ds::Dataset& parents) {
  auto t = [&](const char* n) { return parents.FieldByName(QString::fromLatin1(n))->AsString(); };
  ParentsEntry e;
  e.number = t("NUMBER");
  e.docS = t("DOC_S");
  e.docN = t("DOC_N");
  e.adr = t("ADR");
  e.family = t("FAMILY");
  e.name = t("NAME");
  e.father = t("FATHER");
  e.dr = parents.FieldByName(QStringLiteral("DR"))->AsDate();
  e.obl = t("OBL");
  return e;
}

bool ParentFromBase(TData& data) {
  ds::Table& p = data.Parents;
  auto f = [&](const char* n) { return p.FieldByName(QString::fromLatin1(n)); };
  const QString seria = f("SERIA")->AsString().trimmed();
  const QString number = f("NUMBER")->AsString().trimmed();
  // Typing the series alone waits for the number; a person without a
  // series is found by the number alone.
  if (number.isEmpty()) return false;
  const std::optional<InsuredPerson> person = FindInsured(data, seria, number);
  if (!person) return false;
  // Edit is called only when the row is not already being edited, so a row being inserted stays in
  // insert.
  if (!p.Editing()) p.Edit();
  f("FAMILY")->SetAsString(person->text("FAMILY"));
  f("NAME")->SetAsString(person->text("NAME"));
  f("FATHER")->SetAsString(person->text("FATHER"));
  // DR is written only when the base's text gives a date, so an unreadable BIRTHDAY keeps the
  // row's old DR.
  if (const auto dr = BirthDateOfBase(person->text("BIRTHDAY"))) f("DR")->SetAsDate(*dr);
  return true;
}

}  // namespace card
