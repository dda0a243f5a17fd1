// TStac: the card editor (an MDI child named "Stac").
//
// The window and its pages come with the card editor itself; what is here
// is what the rest of the program already calls:
//
// - The code routines of the class (static: they use no card window and
//   work while none exists, e.g. for the statistical forms): the ICD-10
//   lookup with the sex restriction, the test of a code against a list of
//   codes and ranges, the upper-casing of Russian letters, the guard for
//   incomplete date texts, and a variant choice.
// - The validation gate KontrolRec and the out-of-region check: the rules
//   themselves are functions over the card's datasets (card/CardKontrol.h);
//   these methods list the findings in the results window Tkontr and answer.
#pragma once

#include <QDate>
#include <QString>
#include <QVariant>
#include <QWidget>

class TData;

class TStac : public QWidget {
  Q_OBJECT

 public:
  explicit TStac(TData& data, QWidget* parent = nullptr);
  ~TStac() override;

  // --- Code routines -------------------------------------------------------
  // The name of an ICD-10 code in the diagnosis handbook (MKB10 of Data).
  // The code is trimmed and upper-cased (Latin letters), one trailing point
  // dropped; under 3 characters the answer is empty. A code missing from the
  // handbook gives "Диагноз в справочнике МКБ10 не найден. Проверьте
  // правильность диагноза."; a code not admitted for the sex of the current
  // card while the card is being edited or inserted gives "Недопустимый
  // диагноз для мужчин!" or "Недопустимый диагноз для женщин!" (a card only
  // browsed gets the name).
  static QString MKB_Find(const QString& code);
  static QString MKB_Find(TData& data, const QString& code);
  static inline const char* const kMkbNotFound =
      "Диагноз в справочнике МКБ10 не найден. Проверьте правильность диагноза.";

  // Whether code falls into the list of codes and ranges (CodeListMatches).
  static bool Sootw(const QString& list, const QString& code);

  // The text with the small Russian letters а..я made capital; Latin
  // letters, "ё" and everything else stay as they are.
  static QString Upper_Case(const QString& s);

  // s itself when its day, month and year parts (dd.mm.yyyy) are filled,
  // otherwise "01.01.0001".
  static QString Date_kontrol(const QString& s);

  static QVariant iif(bool cond, const QVariant& a, const QVariant& b) { return cond ? a : b; }

  // --- Validation ----------------------------------------------------------
  // Checks the current card. Findings are listed in Tkontr, shown modally,
  // and the answer is false; without findings the answer is true, and mode 1
  // (the check on demand) says so in a message. The check never writes the
  // card.
  bool KontrolRec(int mode);
  // The out-of-region check alone. Report false: its lines are added to the
  // results window's list, nothing is shown. Report true: the list is
  // cleared, and findings are shown under a header.
  void CheckOutOfRegion(bool report);

  // Handlers of the toolbar buttons "Контроль" and "Проверка иногороднего".
  void bControlClick();
  void btIngorClick();

  // The care-leave group of the results page, when the page has one (its
  // visibility decides one rule).
  QWidget* CareLeaveGroup = nullptr;

 private:
  TData& data_;
};

// The card editor while it is open, else nullptr.
extern TStac* Stac;
