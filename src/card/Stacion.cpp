// The card editor's code routines and its validation gate (the window itself
// is in StacWindow.cpp and StacNavigation.cpp).
#include "card/Stacion.h"

#include "card/CardKontrol.h"
#include "card/Kontrol.h"
#include "database/DataModul.h"
#include "platform/widgets/prompt.h"

// --- Code routines ------------------------------------------------------------

QString TStac::MKB_Find(const QString& code) { return Data ? MKB_Find(*Data, code) : QString(); }

QString TStac::MKB_Find(TData& data, const QString& code) {
  // Latin letters only, as the class library's UpperCase.
  auto upperLatin = [](const QString& t) {
    QString out = t;
    for (QChar& c : out)
      if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return out;
  };
  QString s = upperLatin(code.trimmed());
  if (s.endsWith(u'.')) s.chop(1);
  s = upperLatin(s.trimmed());
  if (s.size() < 3) return {};
  ds::Table& mkb = data.MKB10;
  const QString notFound = QString::fromUtf8(kMkbNotFound);
  // The handbook's codes are blank-padded to 7 characters; its text fields
  // read without the padding, so the key is the code itself.
  if (!mkb.Active() || !mkb.FindKey({s})) return notFound;
  if (Upper_Case(mkb.FieldByName("CODE")->AsString().trimmed()) != s) return notFound;

  ds::Table& card = data.Stacion;
  const bool editing =
      card.Active() && (card.State() == ds::DataSetState::Edit || card.State() == ds::DataSetState::Insert);
  QString result;
  if (editing) {
    const qint64 pol = card.FieldByName("POL")->AsInteger();
    if (pol == 1 && mkb.FieldByName("M")->AsString().trimmed() != "+")
      result = QString::fromUtf8("Недопустимый диагноз для мужчин!");
    if (pol == 2 && mkb.FieldByName("F")->AsString().trimmed() != "+")
      result = QString::fromUtf8("Недопустимый диагноз для женщин!");
  }
  if (result.isEmpty()) result = mkb.FieldByName("NAIM")->AsString().trimmed();
  return result;
}

bool TStac::Sootw(const QString& list, const QString& code) { return CodeListMatches(list, code); }

QString TStac::Upper_Case(const QString& s) {
  QString out = s;
  for (QChar& c : out)
    if (c >= u'а' && c <= u'я') c = QChar(c.unicode() - 0x20);
  return out;
}

QString TStac::Date_kontrol(const QString& s) {
  const bool filled =
      !s.mid(0, 2).trimmed().isEmpty() && !s.mid(3, 2).trimmed().isEmpty() && !s.mid(6, 4).trimmed().isEmpty();
  return filled ? s : QStringLiteral("01.01.0001");
}

// --- Validation -------------------------------------------------------------------

bool TStac::KontrolRec(int mode) {
  CardCheck check;
  check.careLeaveShown = CareLeaveGroup && CareLeaveGroup->isVisible();
  const CheckedCard card = CurrentCheckedCard(data_);
  const QStringList lines = KontrolRecFindings(data_, check);
  if (!lines.isEmpty()) {
    if (kontr) kontr->ShowFindings(lines, card);
    return false;
  }
  if (kontr) kontr->Clear();
  if (mode == 1) ui::ShowMessage(QString::fromUtf8("В текущей записи критических ошибок не найдено"));
  return true;
}

void TStac::CheckOutOfRegion(bool report) {
  const QStringList lines = OutOfRegionFindings(data_);
  if (!kontr) return;
  if (!report) {
    kontr->AddLines(lines);
    return;
  }
  kontr->Clear();
  if (lines.isEmpty()) return;
  kontr->AddLines(QStringList{QString::fromUtf8("Обнаружены ошибки заполнения иногородних больных:"), QString()} +
                  lines);
  kontr->ShowIfAny(CurrentCheckedCard(data_));
}

void TStac::bControlClick() { KontrolRec(1); }

void TStac::btIngorClick() { CheckOutOfRegion(true); }
