// TNewRec: the new-patient document dialog (single instance NewRec, made at
// start).
//
// Asks for the identity data of the patient of the current card: the policy
// series and number with its validity dates, whether the patient is local or
// from another territory (rgIng: "Местный" 0, "Иногородний" 1), and the
// identity document (kind, passport type, series, number). Every edit is
// bound to the current record of Data->Stacion; the dialog stores nothing of
// its own. The card editor shows it modally with its caption ("Завести
// нового пациента ..." for a new card, "Изменить данные документа ..." for a
// stored one) and reads the result and rgIng.
//
// UpdateDocumentFields derives the passport type F_DOCS from the document
// kind DOKUMENT. The passport type is asked for (its picker shown, the
// document series and number moved down to make room) only for kinds 1 and
// 3 of a patient from another territory; otherwise the picker is hidden and,
// while the card holds unposted changes, F_DOCS is set from DOKUMENT
// (PassportTypeOf). It runs when the dialog shows, when rgIng changes and,
// while the dialog exists, whenever the card's DOKUMENT changes (also on the
// card editor's own page; the radio group's last state counts there).
//
// Closing (OK or Cancel) first hands the text of the edit that has the focus
// to the card; OK closes only when the card accepts it.
#pragma once

#include <QDialog>
#include <memory>
#include <optional>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class TData;
namespace ui {
class DBDateEdit;
class DBEdit;
class DBLookupComboBox;
}  // namespace ui
namespace Ui {
class NewRec;
}

class TNewRec : public QDialog {
  Q_OBJECT

 public:
  explicit TNewRec(TData& data, QWidget* parent = nullptr);
  ~TNewRec() override;

  QLabel *Label3 = nullptr, *Label5 = nullptr, *Label4 = nullptr, *Label15 = nullptr, *Label16 = nullptr;
  ui::DBEdit* DBEdit1 = nullptr;                // SERIA
  ui::DBEdit* DBEdit2 = nullptr;                // NUMBER
  ui::DBDateEdit* DBDateTimeEditEh1 = nullptr;  // DATE_N
  ui::DBDateEdit* DBDateTimeEditEh2 = nullptr;  // DATE_E
  QGroupBox* rgIng = nullptr;
  ui::DBLookupComboBox* DBLookupComboBox9 = nullptr;  // DOKUMENT
  ui::DBLookupComboBox* DBLookupComboBox1 = nullptr;  // F_DOCS
  ui::DBEdit* DBEdit13 = nullptr;                     // d_seria
  ui::DBEdit* DBEdit14 = nullptr;                     // d_nomber
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

  // The selected item of rgIng: 0 "Местный", 1 "Иногородний".
  int rgIngItemIndex() const;
  void setRgIngItemIndex(int index);

  // The passport type F_DOCS that a document kind DOKUMENT gives; nothing
  // for the kinds that leave it as it is (1, 2, 3 and unknown kinds).
  static std::optional<int> PassportTypeOf(int dokument);
  // Whether the passport type is asked for: kind 1 or 3 and "Иногородний".
  bool PassportTypeWanted() const;

  void UpdateDocumentFields();
  void FormShow();
  void rgIngClick();

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int result) override;

 private:
  std::unique_ptr<Ui::NewRec> ui_;
  QButtonGroup* rgGroup_ = nullptr;
  TData& data_;
};

extern TNewRec* NewRec;
