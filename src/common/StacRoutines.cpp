// The code routines of the card editor TStac that the stage editor and the
// statistical forms call too.
#include "common/StacRoutines.h"

#include "database/DataModul.h"
#include "database/uDM.h"
#include "database/uFunc.h"

// Without a data module this answers an empty string, not the not-found text, so a caller cannot
// tell a missing module from a code shorter than 3 characters.
QString TStacRoutines::MKB_Find(const QString& code) { return Data ? MKB_Find(*Data, code) : QString(); }

QString TStacRoutines::MKB_Find(TData& data, const QString& code) {
  // Latin letters only, as the class library's UpperCase.
  auto upperLatin = [](const QString& t) {
    QString out = t;
    for (QChar& c : out)
      if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return out;
  };
  // For example " j18.9. " becomes "J18.9." here and "J18.9" after the point is chopped, and "a0"
  // stops below with an empty answer.
  QString s = upperLatin(code.trimmed());
  if (s.endsWith(u'.')) s.chop(1);
  s = upperLatin(s.trimmed());
  if (s.size() < 3) return {};
  ds::Table& mkb = data.MKB10;
  const QString notFound = QString::fromUtf8(kMkbNotFound);
  // The handbook's codes are blank-padded to 7 characters; its text fields
  // read without the padding, so the key is the code itself.
  if (!mkb.Active() || !mkb.FindKey({s})) return notFound;
  // A found row counts only when its trimmed code, with Cyrillic letters capitalised, equals the
  // key exactly; any other row gives the not-found text.
  if (Upper_Case(mkb.FieldByName("CODE")->AsString().trimmed()) != s) return notFound;

  ds::Table& card = data.Stacion;
  // The sex check runs only while the card table is in edit or insert state, so a browsed card
  // always gets the name.
  const bool editing = card.Active() && card.Editing();
  QString result;
  if (editing) {
    const qint64 pol = card.FieldByName("POL")->AsInteger();
    // POL values other than 1 and 2 skip both checks; a sex message replaces the name, which is
    // read below only when no message was set.
    if (pol == 1 && mkb.FieldByName("M")->AsString().trimmed() != "+")
      result = QString::fromUtf8("Недопустимый диагноз для мужчин!");
    if (pol == 2 && mkb.FieldByName("F")->AsString().trimmed() != "+")
      result = QString::fromUtf8("Недопустимый диагноз для женщин!");
  }
  if (result.isEmpty()) result = mkb.FieldByName("NAIM")->AsString().trimmed();
  return result;
}

bool TStacRoutines::Sootw(const QString& list, const QString& code) { return CodeListMatches(list, code); }

QString TStacRoutines::Upper_Case(const QString& s) {
  QString out = s;
  for (QChar& c : out)
    if (c >= u'а' && c <= u'я') c = QChar(c.unicode() - 0x20);
  return out;
}

QString TStacRoutines::Date_kontrol(const QString& s) {
  // Only positions 0-1, 3-4 and 6-9 are tested and the separators are not, so "  .05.2020" or a
  // text too short gives the default.
  const bool filled =
      !s.mid(0, 2).trimmed().isEmpty() && !s.mid(3, 2).trimmed().isEmpty() && !s.mid(6, 4).trimmed().isEmpty();
  return filled ? s : QStringLiteral("01.01.0001");
}

void TStacRoutines::TransDiag(const QString& code, QString& result) {
  // With no expertise module the call raises instead of returning the code unchanged.
  if (!DM) throw IbError(QStringLiteral("Нет модуля базы экспертизы: перекодировка диагноза %1 невозможна.").arg(code));
  TransDiag(*DM, code, result);
}

void TStacRoutines::TransDiag(TDM& dm, const QString& code, QString& result) {
  IbQuery& q = dm.dq1;
  const QStringList saved = q.SQL;
  // The destructor also runs while an exception from Open unwinds, so dq1 is always closed and
  // gets its earlier text back.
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
  // An empty answer keeps the trimmed code; otherwise mkb_new is taken untrimmed from the first
  // row.
  result = q.IsEmpty() ? code.trimmed() : q.AsString(QStringLiteral("mkb_new"));
}

QDate TStacRoutines::GetFirstDayREP(const QDate& d) { return d.isValid() ? QDate(d.year(), d.month(), 1) : QDate(); }

QDate TStacRoutines::GetLastDayREP(const QDate& d) {
  // For any date in February 2024 this gives 29.02.2024.
  return d.isValid() ? QDate(d.year(), d.month(), d.daysInMonth()) : QDate();
}

qint64 TStacRoutines::DaysInPeriod(const QDate& a, const QDate& b) {
  if (!a.isValid() || !b.isValid()) return 0;
  const qint64 n = a.daysTo(b);
  // For a = 10.03 and b = 01.03, daysTo gives -9 and the answer is 9.
  return n < 0 ? -n : n;
}

int TStacRoutines::CountVozrast(const QDate& birth, const QDate& date) { return FullYears(birth, date); }
