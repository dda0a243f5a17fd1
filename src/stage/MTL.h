// TF_MTL (single instance F_MTL, made at start): the modal window
// "Медико-технологический лист" in which one ordinary treatment stage of the
// current card is edited. The card editor puts Data->MTL on the stage (new
// or stored) and shows the window; every control is bound to the stage, a
// few to the card, the leave grid to Data->otpusk.
//
// The window posts nothing: "Сохранить" ends it with Accepted, "Отмена" and
// the close box with Rejected, and the card editor then posts or cancels
// the stage. "Сохранить" first checks the stage (stage/MTLKontrol.h); with
// findings they are listed in the results window and the window stays open
// ("Не сохранять внесенные изменения" there ends it as "Отмена"). Only a
// clean check writes: the stage's leaves (stage/Otpusk.h), then the pending
// oncology changes; a failure of either is reported, leaves the stored rows
// as they were and keeps the window open.
//
// While the window is shown the leave query holds the leaves of this stage
// alone (bound to its card and number, not following the stage table), so
// that editing the stage does not read them again and lose what was added.
// The rules of the handlers that need no window are in stage/MTLRules.h.
#pragma once

#include <QDialog>

#include <memory>

class QListWidget;
class QLabel;
class TData;
namespace ui {
class DBEdit;
class EnterAsTab;
}  // namespace ui
namespace ds {
class DataSource;
}
namespace Ui {
class F_MTL;
}

// The stage editor is on screen (from the end of its show handler until it
// closes).
extern bool MtlFormShown;

class TF_MTL : public QDialog {
  Q_OBJECT

 public:
  explicit TF_MTL(TData& data, QWidget* parent = nullptr);
  ~TF_MTL() override;

  std::unique_ptr<Ui::F_MTL> form;

  void FormShow();
  // Sets up the VMP controls and the stage's VID_POM for a payment kind.
  void VMPmet_set(int kind);
  // "Сохранить": the check, and with no finding the writes. Stay: findings
  // or a failed write, the window stays; Close: written, the window closes
  // with Accepted; Discard: "Не сохранять внесенные изменения" was chosen
  // in the results window, the window closes as by "Отмена".
  enum class SaveOutcome { Stay, Close, Discard };
  SaveOutcome CheckAndWrite();

  void SpeedButton1Click();  // add a leave
  void SpeedButton3Click();  // delete the last leave
  void DBDateTimeEditEh2Change();
  void Button3Click();  // "Дополнительные критерии"
  void OtdelenCloseUp();
  void cbAppendClick();
  void cbDopFondClick();

  // --- The page "Случай с ЗНО" (stage/MTLOnco.cpp) -----------------------------
  // On show: "Создать" is enabled only while no stage of the card has a
  // case; the groups and "Удалить" follow this stage's own case. The case
  // and direction tables are filtered to the stage's number.
  void OncoPageShow();
  // The status line by the stage's diagnoses and suspicion mark.
  void ShowMtlStatus();
  void buttonChangeOncoClick();  // "Создать"
  void deleteOncoCaseClick();    // "Удалить"
  void Button6Click();           // "Добавить направление"
  void Button5Click();           // "Отменить"
  void Button7Click();           // "Применить"

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void bind();
  void connectHandlers();
  void connectOncoPage();
  void enableOncoGroups(bool on);
  void accompChanged(int row);
  void accompClicked(int row);
  void diagnosisExit(ui::DBEdit* edit, QLabel* name);
  void leaveEditor();
  ds::DataSource* sourceNamed(const QString& name);

  TData& data_;
  ui::EnterAsTab* enterTab_ = nullptr;
  QListWidget* accLists_[3] = {};
  bool settingMarks_ = false;
  bool otdelFiltered_ = true;
};

extern TF_MTL* F_MTL;
