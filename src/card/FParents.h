// TfmParents: the representative dialog ("Данные о представителе
// пациента"), made by the card editor for each use.
//
// Edits the representative row of the current card (Data->Parents, detail
// of the card by ID) and the card's own F_DELEGAT (status of the
// representative). The caller puts the row into append or edit mode first
// (JustAppended tells the dialog which) and posts or cancels it afterwards:
// the dialog itself neither posts nor cancels.
//
// Leaving either policy edit looks the policy up in the insured base
// (card::ParentFromBase: name and birth date of a person found). OK
// (BitBtn2Click) runs the completeness check (card::ParentsFindings): with
// findings one warning box "Обнаружены ошибки" lists them and the dialog
// stays; without, it closes with OK. Cancel closes with Cancel.
#pragma once

#include <QDialog>
#include <memory>

class TData;
namespace ui {
class DBDateEdit;
class DBEdit;
class DBLookupComboBox;
}  // namespace ui
namespace Ui {
class fmParents;
}

// Whether the representative row was just appended (true) or is being
// edited (false); set by the card editor before it shows the dialog.
extern bool JustAppended;

class TfmParents : public QDialog {
  Q_OBJECT

 public:
  explicit TfmParents(TData& data, QWidget* owner);
  ~TfmParents() override;

  ui::DBEdit *DBEdit9 = nullptr, *DBEdit10 = nullptr;  // SERIA, NUMBER
  ui::DBEdit *DBEdit1 = nullptr, *DBEdit2 = nullptr, *DBEdit3 = nullptr;
  ui::DBDateEdit* DBDateTimeEditEh1 = nullptr;
  ui::DBLookupComboBox* DBLookupComboBox1 = nullptr;  // card F_DELEGAT
  ui::DBEdit *DBEdit4 = nullptr, *DBEdit5 = nullptr, *DBEdit6 = nullptr;
  ui::DBLookupComboBox* DBLookupComboBox2 = nullptr;  // representative OBL
  QWidget *BitBtn2 = nullptr, *BitBtn1 = nullptr;

  void DBEdit10Exit();
  void DBEdit9Enter();
  void BitBtn2Click();

 private:
  std::unique_ptr<Ui::fmParents> ui_;
  TData& data_;
};
