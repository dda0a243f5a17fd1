/*
 * Checks a treatment stage before its editor closes. MtlKontrolFindings reads the current stage
 * and card rows and runs its checks in a fixed order, calling CheckMesCode for each filled MES
 * code and StageDateFindings for the dates. It then appends what TData::StageSaveProblems reports.
 * The set of columns already reported keeps those save-rule lines from repeating an earlier
 * finding. PrepareStageForKontrol is a separate step that upper-cases the codes and numbers the
 * stage in its buffer.
 */
#include "stage/MTLKontrol.h"

#include "common/StacionDays.h"
#include "database/DataModul.h"
#include "stage/MTLRules.h"

#include <set>

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Whether the first character of a MES code suits the type of stay.
bool firstCharFits(QChar c, int tipStac) {
  // Stay types 1 to 4 each accept their own digits plus one letter; any other type accepts every
  // first character.
  switch (tipStac) {
    case 1: return c == u'3' || c == u'4' || c == u'5' || c == QChar(0x041A);  // К
    case 2: return c == u'7' || c == QChar(0x0414);                            // Д
    case 3: return c == u'6' || c == QChar(0x0414);
    case 4: return c == u'8' || c == QChar(0x0414);
    default: return true;
  }
}

}  // namespace

QStringList CheckMesCode(TData& data, const QString& codeText, const QString& diagnosis, int number) {
  QStringList out;
  const QString code = codeText.trimmed();
  const QString whose = number == 0 ? U("основного заболевания") : U("сопутствующего заболевания №%1").arg(number);
  // An inactive Mes handbook counts as not finding the code, so every code is then reported as
  // nonexistent.
  const bool found = data.Mes.Active() && data.Mes.Locate(QStringLiteral("KOD"), code);
  if (!found) {
    // The main disease's line has no suffix; an accompanying disease's line names its number.
    out << (number == 0 ? U("Несуществующий код МЭС") : U("Несуществующий код МЭС ") + whose);
  } else if (!CodeListMatches(data.Mes.FieldByName("NOZOLOG")->AsString(), diagnosis)) {
    // Without the code in the handbook there is no list to test the
    // diagnosis against: the line above says what to mend.
    out << U("Несоответствие кода МЭС и диагноза стационара ") + whose;
  }
  // The type of stay comes from the card, not from the stage.
  const int tipStac = int(data.Stacion.FieldByName("TIP_STAC")->AsInteger());
  const QString kind = U("Несоответствие кода МЭС ") + whose + U(" типу стационара");
  if (!code.isEmpty() && !firstCharFits(code[0], tipStac)) out << kind;
  if (code.size() > 9 && tipStac >= 1 && tipStac <= 4 && code[1] != QChar(0x0421) && !out.contains(kind))  // С
    out << kind;
  return out;
}

void PrepareStageForKontrol(TData& data) {
  ds::Table& mtl = data.MTL;
  // Editing is entered only when some code differs from its upper case, so a stage with no change
  // stays as it was; null codes are skipped and remain null.
  const char* codes[] = {"KOD_MES", "MES_ACC1", "MES_ACC2", "MES_ACC3"};
  bool lower = false;
  for (const char* c : codes) {
    const QString v = mtl.FieldByName(QString::fromLatin1(c))->AsString();
    if (v != v.toUpper()) lower = true;
  }
  if (lower) {
    if (!mtl.Editing()) mtl.Edit();
    for (const char* c : codes) {
      ds::Field* f = mtl.FieldByName(QString::fromLatin1(c));
      if (!f->IsNull()) f->SetAsString(f->AsString().toUpper());
    }
  }
  // A stage numbered 0 or below takes the row count of the stage table: a third stage of three
  // rows gets 3.
  if (mtl.FieldByName("NOM_MTL")->AsInteger() < 1) {
    if (!mtl.Editing()) mtl.Edit();
    mtl.FieldByName("NOM_MTL")->SetAsInteger(mtl.RecordCount());
  }
}

QStringList StageDateFindings(const QDate& start, const QDate& end, const QDate& outStac) {
  QStringList out;
  // An empty end or discharge date skips this comparison.
  if (end.isValid() && outStac.isValid() && end > outStac) out << U("Дата завершения МТЛ превышает дату выписки");
  // A start with an empty end gives this line as well as the missing-end line of
  // MtlKontrolFindings.
  if (start.isValid() && (!end.isValid() || start > end)) out << U("Дата начала МТЛ превышает дату завершения МТЛ");
  return out;
}

QStringList MtlKontrolFindings(TData& data, const QString& homeTerritory) {
  ds::Table& mtl = data.MTL;
  auto f = [&mtl](const char* n) { return mtl.FieldByName(QString::fromLatin1(n)); };
  auto card = [&data](const char* n) { return data.Stacion.FieldByName(QString::fromLatin1(n)); };
  auto blank = [&](const char* n) { return f(n)->AsString().trimmed().isEmpty(); };
  auto num = [&](const char* n) { return f(n)->AsInteger(); };
  QStringList out;
  // Column names are stored upper-case to match p.field.toUpper() below.
  std::set<QString> said;  // columns a line below already speaks of

  // KOD_MES goes into said only when its check found something, so a clean code still lets the
  // save rule speak of it.
  if (!blank("KOD_MES") && num("OPLAT") != 6) {
    const QStringList l = CheckMesCode(data, f("KOD_MES")->AsString(), f("STAC_DIAG")->AsString(), 0);
    if (!l.isEmpty()) said.insert(QStringLiteral("KOD_MES"));
    out << l;
  }
  for (int i = 1; i <= 3; ++i) {
    const QByteArray mes = "MES_ACC" + QByteArray::number(i), acc = "ACCOMP" + QByteArray::number(i),
                     flags = "ACCOMP_L" + QByteArray::number(i);
    // An empty accompanying code skips both its code check and the missing treatment-actions line.
    if (blank(mes.constData())) continue;
    out << CheckMesCode(data, f(mes.constData())->AsString(), f(acc.constData())->AsString(), i);
    if (num(flags.constData()) == 0)
      out << U("Отсутствует код лечебных действий для сопутствующего забелевания №%1").arg(i);
  }
  const std::pair<const char*, const char*> required[] = {{"KURACIA", "Не указана категория сложности курации"},
                                                          {"STAN_OBSL", "Не указан стандарт обследования"},
                                                          {"STAN_LECEN", "Не указан стандарт лечения"},
                                                          {"KACH_MES", "Не указано достигнуто ли качество МЭС"}};
  // A zero in any of these four columns counts as not given.
  for (const auto& [col, text] : required)
    if (num(col) == 0) {
      out << U(text);
      said.insert(QString::fromLatin1(col));
    }
  const QDate start = f("START")->AsDate(), end = f("END")->AsDate(), outStac = card("OUT_STAC")->AsDate();
  if (!end.isValid()) out << U("Не указано дата завершения МТЛ");
  if (num("RES_LECHEN") == 0) out << U("Не указан результат лечения");
  if (num("ISHOD_LECE") == 0) out << U("Не указан исход лечения");
  if (num("PROFILE") <= 0) out << U("Не указан профиль коек");
  if (num("RES_LECHEN") == 6 && num("ISHOD_LECE") != 1)
    out << U("Исход лечения умершего может быть только \"Выписан\"!");
  out << StageDateFindings(start, end, outStac);
  const qint64 reanim = f("REANIM")->AsInteger();
  if (num("INTENSIV") != 0 && reanim <= 0) out << U("Не указан код МЭС по реанимации");
  // The handbook test runs only for a valid discharge date not before the cutoff; a card still
  // being treated skips it.
  if (reanim > 0 && outStac.isValid() && outStac >= QDate(2005, 6, 1)) {
    bool known = false;
    if (data.reanimation.Active())
      known = data.reanimation.Locate(QStringLiteral("KOD"), QString::number(reanim));
    if (!known) out << U("Указан несуществующий код МЭС по реанимации");
  }
  const int tipStac = int(card("TIP_STAC")->AsInteger());
  const JointStay joint = JointStayFor(card("DR")->AsDate(), card("IN_STAC")->AsDate(), tipStac, int(num("APPEND")));
  // The day count is checked only where JointStayFor allows a joint stay and APPEND is 1.
  if (joint.allowed && num("APPEND") == 1) {
    const qint64 days = num("APP_KD");
    if (days <= 0) {
      out << U("Не указано кол-во дней совместного нахождения с ребенком одного из родителей");
    } else {
      // If Day_Kalc gives 5 bed-days from start to end, an APP_KD of 6 is a finding and 5 passes.
      const int bedDays = TStacDays::Day_Kalc(QString(), QString(), end, start, 1, tipStac,
                                              TStacDays::HolidayRows(data.Holiday));
      if (bedDays < days) out << U("Кол-во дней совместного нахождения с ребенком родителя превышает кол-во к/д по МТЛ");
    }
  }
  // The specialty is required only for a discharge from the cutoff on, a POL_OBL other than
  // homeTerritory, and card OPLAT 1.
  if (outStac.isValid() && outStac >= QDate(2009, 12, 1) && card("POL_OBL")->AsString().trimmed() != homeTerritory &&
      card("OPLAT")->AsInteger() == 1 && blank("VR_SPEC")) {
    out << U("Не указана специальность врача");
    said.insert(QStringLiteral("VR_SPEC"));
  }
  // The stage's own save rule, so that the card editor's post of the stage
  // is not refused after the editor closed.
  for (const TData::StageProblem& p : data.StageSaveProblems(mtl)) {
    // A save-rule problem on a column reported above is dropped; any other is added once, trimmed.
    if (said.count(p.field.toUpper())) continue;
    const QString line = p.text.trimmed();
    if (!out.contains(line)) out << line;
  }
  return out;
}
