/*
 * Answers the stage editor's questions that need only plain values: the kind of care for a payment
 * kind and type of stay, bed-profile filters from a department's KO text, accompanying-disease
 * flags, single-digit entry into coded columns, whether the start date may change, joint stay, and
 * the message on leaving a diagnosis edit. The functions keep no state and are independent of one
 * another. The flag, code and INTENSIV helpers pass straight on to common/AccompFlags.h and
 * TData::IntensiveAsCode.
 */
#include "stage/MTLRules.h"

#include "database/DataModul.h"
#include "database/uFunc.h"

std::optional<int> VidPomFor(int kind, int tipStac) {
  if (kind == 7) return 5;
  // Kind 7 is tested first, so it gives 5 even for stays 1 and 4. Kind 6 with stay 4 gives 32, and
  // kind 3 with stay 1 gives 31.
  if (tipStac == 1 || tipStac == 4) return 31 + (kind == 6 ? 1 : 0);
  if (tipStac == 2 || tipStac == 3) return 1;
  return std::nullopt;
}

QList<int> AllowedProfiles(const QString& ko) {
  QList<int> out;
  // Positions count from the trimmed text, so leading blanks shift nothing: " 0101" allows
  // profiles 2 and 4, and the filter becomes "(tip='2' or tip='4')".
  const QString t = ko.trimmed();
  for (int i = 0; i < t.size(); ++i)
    if (t[i] == u'1') out << i + 1;
  return out;
}

QString KoikaFilterFor(const QString& ko) {
  const QList<int> allowed = AllowedProfiles(ko);
  if (allowed.isEmpty()) return QStringLiteral("tip=0");
  QStringList parts;
  for (int p : allowed) parts << QStringLiteral("tip='%1'").arg(p);
  return QStringLiteral("(") + parts.join(QStringLiteral(" or ")) + QStringLiteral(")");
}

int AccompFlags(bool consultation, bool treatment, bool diagnostics) {
  return AccompFlags(std::array<bool, 3>{consultation, treatment, diagnostics});
}

AccompMarks AccompMarksOf(int flags) {
  const std::array<bool, 3> items = AccompItems(flags);
  return {items[0], items[1], items[2]};
}

bool AccompCodeEntered(const QString& code) { return AccompCodeComplete(code); }

bool IntensiveAsCode(const QDate& outStac) { return TData::IntensiveAsCode(outStac); }

std::optional<int> CodedDigitEntry(const QString& column, QChar key, bool intensiveAsCode) {
  // isDigit also accepts non-ASCII digits, whose code points lie above '9'. The second test keeps
  // only '0'..'9', so subtracting '0' gives 0..9.
  if (!key.isDigit() || key.unicode() > '9') return std::nullopt;
  const int digit = key.unicode() - '0';
  struct Range {
    const char* column;
    int lo, hi;
  };
  // ISHOD_LECE takes 8 ("продолжает лечение в стационаре") here, which its
  // text entry refuses.
  static const Range ranges[] = {{"STAN_OBSL", 1, 4}, {"STAN_LECEN", 1, 4}, {"RES_LECHEN", 1, 6},
                                 {"ISHOD_LECE", 1, 8}, {"KURACIA", 1, 3},    {"KACH_MES", 1, 2},
                                 {"INTENSIV", 0, 1},   {"INTERRUPT", 0, 1},  {"EXTREN", 0, 1}};
  for (const Range& r : ranges) {
    if (column.compare(QLatin1String(r.column), Qt::CaseInsensitive) != 0) continue;
    // This test runs only after the name has matched, so INTENSIV refuses every key while it is
    // not a yes/no code.
    if (column.compare(QLatin1String("INTENSIV"), Qt::CaseInsensitive) == 0 && !intensiveAsCode) return std::nullopt;
    if (digit < r.lo || digit > r.hi) return std::nullopt;
    return digit;
  }
  return std::nullopt;
}

bool StartDateEditable(const QStringList& operationServices) {
  // With no operations the date stays locked, and one service other than A25.14.001 among several
  // locks it too.
  if (operationServices.isEmpty()) return false;
  for (const QString& s : operationServices)
    if (s.trimmed() != QLatin1String("A25.14.001")) return false;
  return true;
}

JointStay JointStayFor(const QDate& birth, const QDate& admission, int tipStac, int append) {
  JointStay j;
  // daysEnabled can be true only when allowed is, and allowed needs both dates valid.
  j.allowed = birth.isValid() && admission.isValid() && YearsBetween(birth, admission) < 18 && tipStac == 1;
  j.daysEnabled = j.allowed && append == 1;
  return j;
}

QString DiagnosisExitMessage(const QString& nameText) {
  const QString t = nameText.trimmed();
  const bool notFound = t.contains(QString::fromUtf8("МКБ10 не найден"));
  const bool refused = t.contains(QString::fromUtf8("Недопустимый диагноз"));
  if (!notFound && !refused) return {};
  if (refused) return t + QStringLiteral("\n\r") + QString::fromUtf8("Проверьте правильность диагноза!");
  return QString::fromUtf8("Диагноз в справочнике МКБ10 не найден!\n\rПроверьте правильность диагноза!");
}
