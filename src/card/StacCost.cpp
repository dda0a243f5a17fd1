// The card editor's routines of the certificate of the cost of care: the
// button's handler (the certificate itself is bound at start) and the date
// and code helpers the pricing of a stage uses.
#include "card/Stacion.h"

#include "database/uDM.h"

namespace {

TStac::CostCertificate& costCertificate() {
  static TStac::CostCertificate handler;
  return handler;
}

}  // namespace

void TStac::SetCostCertificate(CostCertificate handler) { costCertificate() = std::move(handler); }

void TStac::SpravBtnClick() {
  if (costCertificate()) costCertificate()(*this);
}

void TStac::TransDiag(const QString& code, QString& result) {
  if (!DM) throw IbError(QStringLiteral("Нет модуля базы экспертизы: перекодировка диагноза %1 невозможна.").arg(code));
  TransDiag(*DM, code, result);
}

void TStac::TransDiag(TDM& dm, const QString& code, QString& result) {
  IbQuery& q = dm.dq1;
  const QStringList saved = q.SQL;
  struct Restore {
    IbQuery& q;
    QStringList text;
    ~Restore() {
      q.Close();
      q.SetSQL(text);
    }
  } restore{q, saved};
  q.SetSQL({QStringLiteral("select mk.mkb_old, mk.mkb_new from mkb_to_mkb14 mk"),
            QStringLiteral("where mk.mkb_old=:mkb")});
  q.ParamByName(QStringLiteral("mkb"), code);
  q.Open();
  result = q.IsEmpty() ? code.trimmed() : q.AsString(QStringLiteral("mkb_new"));
}

QDate TStac::GetFirstDayREP(const QDate& d) { return d.isValid() ? QDate(d.year(), d.month(), 1) : QDate(); }

QDate TStac::GetLastDayREP(const QDate& d) {
  return d.isValid() ? QDate(d.year(), d.month(), d.daysInMonth()) : QDate();
}

qint64 TStac::DaysInPeriod(const QDate& a, const QDate& b) {
  if (!a.isValid() || !b.isValid()) return 0;
  const qint64 n = a.daysTo(b);
  return n < 0 ? -n : n;
}

int TStac::CountVozrast(const QDate& birth, const QDate& date) {
  if (!birth.isValid() || !date.isValid()) return 0;
  int years = date.year() - birth.year();
  if (date.month() < birth.month() || (date.month() == birth.month() && date.day() < birth.day())) --years;
  return years;
}
