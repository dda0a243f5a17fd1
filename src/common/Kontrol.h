// Tkontr: the validation results window "Результаты контроля" (single
// instance kontr).
//
// Every validation of the program lists its findings here, one line each,
// and shows the window modally; an empty list means the check passed and
// nothing is shown. Two ways out: "Вернуться к редактированию" closes the
// window; "Не сохранять внесенные изменения" throws away the unsaved edits
// of the card that was checked (DiscardCardEdits) and closes it. Both close
// the window the same way; a caller that needs to know looks at the card
// tables afterwards.
//
// The window acts only on the card its findings belong to: a validation
// names that card when it shows the window (its number and whether it was
// being inserted). A list shown for no card (an import's findings) or a card
// that is no longer the current one leaves every table alone.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QVariant>

#include <memory>

class QPlainTextEdit;
class QPushButton;
class TData;
namespace Ui {
class kontr;
}

// The card a list of findings belongs to.
struct CheckedCard {
  bool present = false;    // a card was checked
  QVariant id;             // its ID then (null for a new card not yet numbered)
  bool inserting = false;  // it was a new card not yet stored
  bool valid() const { return present; }
};

// The current card of the card table as a validation sees it.
CheckedCard CurrentCheckedCard(TData& data);

// Throws away the unsaved edits of the card: the pending changes of the
// representative, the card, its operation, death data and stage (in this
// order) are cancelled; a card that was being inserted also loses every row
// already stored under its number, in the card table and in every detail
// table (card::DeleteCardDetails). Nothing happens unless the card is still
// the current card. True when it acted.
bool DiscardCardEdits(TData& data, const CheckedCard& card);

class Tkontr : public QDialog {
  Q_OBJECT

 public:
  explicit Tkontr(TData& data, QWidget* parent = nullptr);
  ~Tkontr() override;

  QPlainTextEdit* ResKontrol = nullptr;  // the finding lines
  QPushButton* Button1 = nullptr;        // "Вернуться к редактированию"
  QPushButton* Button2 = nullptr;        // "Не сохранять внесенные изменения"

  // The list as it stands, and building it.
  QStringList Lines() const;
  void Clear();
  void AddLines(const QStringList& lines);

  // Shows the list modally when it holds a line; card is the card the
  // findings belong to (none: the buttons only close). False when shown.
  bool ShowIfAny(const CheckedCard& card = {});
  // Clears the list, adds lines and shows them when there are any. True when
  // there were none (the check passed).
  bool ShowFindings(const QStringList& lines, const CheckedCard& card = {});

  void Button1Click();
  void Button2Click();

  const CheckedCard& Card() const { return card_; }
  // The last showing was left by "Не сохранять внесенные изменения".
  bool DiscardChosen() const { return discarded_; }

 private:
  std::unique_ptr<Ui::kontr> ui_;
  TData& data_;
  CheckedCard card_;
  bool discarded_ = false;
};

// The results window of the program, made at start.
extern Tkontr* kontr;
