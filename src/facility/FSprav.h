// TSprav: "Справочная информация", the handbooks the card input uses (global
// Sprav, made at start, shown modally by the main window's "Справочники"):
// the insured-persons base with its search, the operations, their
// complications and anaesthesia, the holiday calendar (edited here), the MES
// handbook with a search by disease, and the oncology handbooks valid on a
// chosen date. The page shown last stays chosen for the next showing.
//
// The searches of the insured base show the person found (facility::
// FindPolicy, FindByName); when nobody has the policy or the name, the grid
// stands on the nearest person and a message says that nobody was found. The MES search
// goes on from the row after a hit when pressed again, and at the end says
// "Заболевание в базе МЭС не найдено!" and returns to the first row.
#pragma once

#include <QDialog>
#include <QTabWidget>
#include <memory>

class TData;
class TDM_ONCO;

namespace Ui {
class Sprav;
}

// The page control of the window: its tabs may carry a caption of two lines,
// and are made tall enough for them.
class TSpravPages : public QTabWidget {
  Q_OBJECT
 public:
  explicit TSpravPages(QWidget* parent = nullptr);
};

class TSprav : public QDialog {
  Q_OBJECT

 public:
  // onco may be null (the oncology page then shows nothing). The holiday
  // dialog is the one made at start (Add_Holliday), looked up when used.
  TSprav(TData& data, TDM_ONCO* onco, QWidget* parent = nullptr);
  ~TSprav() override;

  std::unique_ptr<Ui::Sprav> ui;

  void FormShow();
  void Button1Click();
  void TabSheet3Show();
  void BitBtn1Click();
  void rbFioClick();
  void Edit1Enter();
  void Button2Click();
  void MaskEdit1Enter();
  void MaskEdit1Change();
  void Button3Click();
  void Button4Click();
  void btnFilterApplyClick();

  // The diagnosis typed in MaskEdit1 as the MES search reads it.
  QString MesDiagnosis() const;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TData& data_;
  TDM_ONCO* onco_;
};

extern TSprav* Sprav;
