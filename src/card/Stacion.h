// TStac: the card editor (an MDI child named "Stac"), the mode window of
// "Ввод данных ".
//
// The window shows the current card of Data->Stacion, which the main window
// keeps in the range of the current type of stay, on the pages of
// PageControl1 (each page a Designer form of its own, Stac*.ui): passport,
// admission, diagnoses, operations, results of treatment, death data,
// treatment stages and sanctions, every control bound to its field. Above
// them the toolbar TopPanel and the status strip Panel15 (identification
// state and medical organisation); its menu "Выписка" joins the main menu
// while the window is open.
//
// Moving to another card passes the validation gate (KontrolRec mode 0): a
// card with findings stays current and in its editing state. A move posts
// and flushes the card, its operation and death data, then the sanctions
// follow the new card (LoadSanctions) and the buttons are recomputed
// (buttons). While the window is open it installs the data module's window
// hooks (after-scroll refresh, edit marks, data-change rules, status line,
// birth-date focus, social group), which it removes when it goes.
//
// Closing asks "Сохранить сделанные изменения" when something is unsaved
// (bSave enabled): Yes posts and flushes the card, operations, death data
// and representative, No cancels them, Cancel keeps the window open. A save
// that fails keeps the window open with the edits on screen.
//
// Besides the window the class carries routines the rest of the program
// already calls:
//
// - The code routines of the class (static: they use no card window and
//   work while none exists, e.g. for the statistical forms): the ICD-10
//   lookup with the sex restriction, the test of a code against a list of
//   codes and ranges, the upper-casing of Russian letters, the guard for
//   incomplete date texts, and a variant choice, derived from TStacRoutines
//   (common/StacRoutines.h), with the date and code helpers of the pricing.
// - The bed-day count Day_Kalc and the days-off helpers, derived from
//   TStacDays (common/StacionDays.h).
// - The validation gate KontrolRec and the out-of-region check: the rules
//   themselves are functions over the card's datasets (card/CardKontrol.h);
//   these methods list the findings in the results window Tkontr and answer.
#pragma once

#include "common/StacionDays.h"

#include <QDate>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "card/StacReport.h"
#include "common/ModeWindow.h"
#include "common/StacRoutines.h"
#include "database/DataModul.h"
#include "platform/dataset/query.h"

class QMenu;
class TDM;
class QMenuBar;
class QAction;
namespace ds {
class DataSource;
}
namespace ui {
class EnterAsTab;
}
namespace Ui {
class Stac;
class StacPassport;
class StacAdmission;
class StacDiagnoses;
class StacOperations;
class StacResults;
class StacDeath;
class StacStages;
class StacSanctions;
}  // namespace Ui

// One sanction of the current card.
struct rSank {
  quint8 S_TIP = 0;     // type 1..3
  quint8 S_IST = 0;     // source of the sanction
  QDate DATEREP;        // month of refusal
  qint64 S_SUM = 0;     // sum withheld, currency (scaled by 10000)
  qint64 PENALTY = 0;   // fine, currency
  qint16 S_OSN = 0;     // code of the ground
  QString S_COM;        // comment
};
// The sanctions of the current card in table order, and their count.
extern std::vector<rSank> SankList;
extern quint16 SankCount;
// "МЭК", "МЭЭ", "ЭКМП" for the types 1..3; the number itself for another.
QString SanctionTypeName(int sTip);
// "Январь" .. "Декабрь" for the months 1..12.
QString MonthName(int month);
// The month of refusal: "Март 2013"; empty for an empty date.
QString SanctionMonth(const QDate& date);
// A currency amount (scaled by 10000) as Russian money is written, whatever
// the machine's locale: two decimals after a comma, thousands parted by
// no-break spaces, no currency sign: "1 520,40", "-12,25".
QString CurrencyText(qint64 scaled);
// A field's value as currency (rounded to the fourth decimal).
qint64 CurrencyOf(const QVariant& v);
// The texts the sanctions page shows for one sanction. The reason is looked
// up in the reasons handbook through qSank (its parameter kod bound).
struct SankDetails {
  QString date, tip, sum, penalty, osn, com;
};
SankDetails SanctionDetails(const rSank& e, ds::Query& qSank);

class TStac : public TModeWindow, public TStacDays, public TStacRoutines {
  Q_OBJECT

 public:
  explicit TStac(TData& data, QWidget* parent = nullptr);
  ~TStac() override;

  // --- The window ------------------------------------------------------------
  // The frame (toolbar, status strip, page control) and the pages.
  std::unique_ptr<Ui::Stac> form;
  std::unique_ptr<Ui::StacPassport> page1;
  std::unique_ptr<Ui::StacAdmission> page2;
  std::unique_ptr<Ui::StacDiagnoses> page3;
  std::unique_ptr<Ui::StacOperations> page4;
  std::unique_ptr<Ui::StacResults> page6;
  std::unique_ptr<Ui::StacDeath> page5;
  std::unique_ptr<Ui::StacStages> page7;
  std::unique_ptr<Ui::StacSanctions> page8;
  QMenuBar* MainMenu = nullptr;  // holds "Выписка", merged by the main window
  QMenu* Vypiska = nullptr;
  QAction *N2 = nullptr, *N3 = nullptr, *N7 = nullptr, *N4 = nullptr, *N6 = nullptr, *N8 = nullptr,
          *N9 = nullptr, *N12 = nullptr, *N13 = nullptr, *N14 = nullptr, *N18 = nullptr, *Stac_Exit = nullptr;
  QMenu* PopupMenu1 = nullptr;  // on "Удалить МТЛ"
  QAction* N10 = nullptr;
  // The services of an operation (OPERUSL.dbf next to the program).
  ds::Query dq1{QStringLiteral("dq1")};

  // The page widgets, as the pages are called.
  QWidget* Page(int tabSheet) const;

  // Lifecycle (the show, close and destroy handlers).
  void FormShow();
  // False when the window stays open (Cancel, or a save that failed).
  bool FormClose();
  void FormDestroy();

  // Enables the navigation and card buttons from the card table's state.
  void buttons();
  // New card (bInsert, N2): the gate, post and flush of the open tables,
  // a new row, the new-patient dialog, the insured-base lookup and the next
  // card number. Delete (bDelete, N3): after the question, the card and its
  // rows in every detail table.
  void bInsertClick();
  void bDeleteClick();
  // Save (bSave, N7): SaveCurrentCard, always writing.
  void bSaveClick();
  // The one save of a card, behind every path that writes one: the button,
  // a move to another card, a new or intermediate card, "Да" at the close
  // question, and the main window's save (its close, a change of the type
  // of stay or of the mode, the re-indexing). The validation gate KontrolRec
  // mode 0 first: with findings (shown) nothing is written and the answer
  // is false. Then card::SaveCard (the identification mark, the MES codes,
  // the details in order, each flushed) and the referrals; bSave goes off.
  // Changed writes only when something is unsaved (HasUnsavedChanges), so
  // that a card merely browsed is never written; Always writes the card as
  // it stands. A failure of the data layer raises with bSave still on.
  enum class SaveWhen { Changed, Always };
  bool SaveCurrentCard(SaveWhen when);
  // Record navigation through the validation gate.
  void bTopClick();
  void bPriorClick();
  void bNextClick();
  void bBottomClick();
  // Moves to the card numbered id among the cards of the current type of
  // stay, through the validation gate as the buttons do; false when the
  // current card has findings (nothing moves).
  bool GoToCard(double id);
  // The search (FounRec, N4): shows the search dialog without waiting.
  void FounRecClick();
  // The sanctions list of the current card (SankList, ListBox1).
  void LoadSanctions();
  // The after-scroll refresh of the card, as the data module reports it.
  void ShowCard(const TData::CardView& view);
  // The stage panel of the stages page, as the data module reports it.
  void ShowStage(const TData::StageView& view);
  void Stac_ExitClick();
  void N11Click();
  void N13Click();
  // Called after every card move and when the results page shows.
  void StandShow() {}
  // The stay against the norm of its MES (MESLabel).
  void DBEdit19Exit();
  // The treatment-stage page (card/StacStagePage.cpp).
  void TabSheet7Show();
  void MTLAddClick();
  void MTLChangeClick();
  void MTLDelClick();
  void N10Click();
  // The sanctions page.
  void TabSheet8Show();
  void ListBox1Click();
  void CheckBox1Click();

  // --- Passport, admission, diagnoses, operations, results and death pages ----
  // (StacPageHandlers.cpp; the decisions are in card/StacPages.h)
  // Times of admission and discharge: a wrong time refocuses, a good one
  // shows the bed-days.
  void DBEdit16Exit();
  void DBEdit17Exit();
  // Page shows: the labels of the page, the trauma panel, the MES term.
  void TabSheet2Show();
  void TabSheet3Show();
  void TabSheet5Show();
  // Diagnosis labels on change, warnings on exit.
  void napr_diagChange();
  void DBEdit4Change();
  void DBEdit11Change();
  void DBEdit15Change();
  void StacDiagChange();
  void napr_diagExit();
  void DBEdit4Exit();
  void DBEdit11Exit();
  void DBEdit15Exit();
  void DBEdit32Exit();
  void DBEdit33Exit();
  void DBEdit34Exit();
  void DBEdit35Exit();
  // Accompanying diseases and their action lists.
  void Acc1Change();
  void Acc2Change();
  void Acc3Change();
  void Acc_L1Click();
  void Acc_L2Click();
  void Acc_L3Click();
  // Keyboard layouts: Russian for names, English for codes.
  void DBEdit1Enter();
  void napr_diagEnter();
  // Territories of residence and of insurance.
  void DBLookupComboBox2CloseUp();
  void DBLookupComboBox1CloseUp();
  void DBLookupComboBox1Click();
  // Result of treatment, sick leave, fill date, autopsy date.
  void DBRadioGroup11Change();
  void CheckBox3Click();
  void DBEdit20Exit();
  void DBEdit36Exit() {}
  // "Только неидентифицированные".
  void identFilterClick();
  // The operations page.
  void OperAddClick();
  void OperDellClick();
  void DBCtrlGrid3Enter();
  void TabSheet4Enter();
  void TabSheet4Exit();
  void OperTransform();
  void DBEdit28Exit();
  void DBEdit28Change() {}
  void UslVariantChange();
  void Button1Click();
  void DBEdit38Exit();
  void DBEdit39Exit();
  // The admission page.
  void OtdelenCloseUp();
  void OtdelenEnter();
  void OtdelenExit();
  void ProfilEnter();
  void ProfilExit();
  void DPExit();
  void DWExit();
  void AlkogolClick();
  void DBRadioGroup15Change();
  void FiltrOtdel();
  // What the pages show of a card reached by a move (labels, panels).
  void PagesAfterScroll();
  // Whether a death row waits to be deleted by the card's save.
  bool DeathRowDropPending() const { return dropDeathOf_ != 0; }

  // --- Representative, intermediate cards and the remaining handlers ----------
  // (StacRemaining.cpp; the decisions are in card/IntermediateCard.h,
  // card/ParentsCheck.h and card/StacPages.h)
  void RadioGroup1Click(int itemIndex);
  // Digits only; true when the character is taken.
  bool num_kartaKeyPress(QChar c);
  void num_kartaChange();
  void num_kartaExit();
  void bIntervalClick();
  void abcButton1Click();
  void btDelDelClick();
  void DBLookupComboBox4Click();
  void OtherPolisClick();
  void ChDocClick();
  void DBLookupComboBox2Enter();
  void DBLookupComboBox1Enter();
  void DBLookupComboBox1Exit();
  void StacDiagExit();
  void Acc1Exit();
  void Acc2Exit();
  void Acc3Exit();
  void DBEdit32Change();
  void DBEdit33Change();
  void DBEdit34Change();
  void DBEdit35Change();
  void BL_DetectChange();
  void TabSheet6Show();
  void Next_Page2Enter();
  void Next_Page3Enter();
  void Next_Page4Enter();
  void Nex_Page6Enter();
  void Next_Page1Enter();
  void BL_PovodCloseUp() {}
  void PageControl1Change() {}
  // The hint shown over the family-name edit after an intermediate card was
  // made; it goes by itself after HintMilliseconds.
  QWidget* IntervalHint() const { return intervalHint_.data(); }
  static inline int HintMilliseconds = 6000;

  // --- Oncology additions (StacOncoPage.cpp) -------------------------------------
  // The handbook picker for an edit with a tag (the operations page's five
  // oncology edits, the stage editor's pickers): GetDetailField
  // (stage/GetDetailField.h).
  void getDetailField(QObject* sender);
  // "Добавить в направления": the current operation becomes a referral of
  // the oncology case of the stage its date falls into (the stage must be
  // marked "Подозрение на ЗНО"), once per date. The row waits in the
  // oncology cache with the card's ID; the card's save writes it, a close
  // without saving drops it, and a stage editor closed meanwhile without
  // writing the oncology changes keeps it.
  void Button3Click();
  struct Referral {
    QVariant id;
    QString uslug;
    QDate day;
    int nom = 0;
  };
  const std::vector<Referral>& PendingReferrals() const { return referrals_; }

  // --- TModeWindow -------------------------------------------------------------
  bool HasUnsavedChanges() const override;
  bool SaveChanges() override;
  void DiscardChanges() override;
  void TypeOfStayChanged(int tipStac) override;
  void SanctionsChanged() override;
  void HospitalLevelChanged(int level) override;

  // --- Code routines -------------------------------------------------------
  // In TStacRoutines (common/StacRoutines.h), which the class derives from.

  // --- Certificate of the cost of care -----------------------------------------
  // OnClick of SpravBtn: runs the certificate bound at start
  // (SetCostCertificate); without one the button does nothing.
  void SpravBtnClick();
  using CostCertificate = std::function<void(TStac&)>;
  static void SetCostCertificate(CostCertificate handler);

  // --- Printed statistical card ------------------------------------------------
  // The values of the report TStatKarta for the current card, made anew from
  // the card, its death row, its operations and the handbooks
  // (StatCardValuesOf); the operations are posted and flushed first so that
  // the report reads them as they stand.
  TStatKartaValues PrepareReport();
  // OnClick of bPrint and the menu item "Печать выписки" (Ctrl+P): prepares
  // the values and prints them at once through the report bound at start
  // (SetCardPrint); without one nothing is printed.
  void bPrintClick();
  using CardPrint = std::function<void(TStac&, const TStatKartaValues&)>;
  static void SetCardPrint(CardPrint handler);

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

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void buildPages();
  void buildMenu();
  void connectHandlers();
  void connectStagePage();
  void connectOncoHandlers();
  // The referrals of the operations page: written with the card, dropped
  // with its edits, put back into the oncology cache after a stage editor
  // that wrote no oncology change.
  void writeReferrals();
  void dropReferrals();
  void restoreReferrals(quint64 appliedBefore);
  bool referralStored(const Referral& r);
  void appendReferral(const Referral& r);
  std::vector<Referral> referrals_;
  void stagesShown();
  // The stage editor on the current stage; unsavedBefore: whether the card
  // held unsaved edits before the stage was touched.
  void editStage(bool unsavedBefore);
  // A record of the card's tables is being edited or inserted.
  bool HasPendingRecord() const;
  void installHooks();
  void removeHooks();
  enum class Move { First, Prior, Next, Last };
  void moveCard(Move m);
  bool goThroughGate(const std::function<void(ds::Table&)>& move);
  void filterSanctions();
  ds::DataSource* sourceNamed(const QString& name);
  // The pages' handlers bound to their controls (StacPageHandlers.cpp).
  void connectPageHandlers();
  void connectRemainingHandlers();
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showIntervalHint();
  void showCardKind();
  void hideIntervalHint();
  QPointer<QWidget> intervalHint_;
  class QTimer* hintTimer_ = nullptr;
  bool retyping_ = false;  // a capital is being handed to an edit
  void installPageHooks();
  void removePageHooks();
  void showBedDays();
  void diagnosisExit(QWidget* edit, const QString& labelText);
  void accompChange(int n);
  void accompClick(int n);
  void timeExit(QWidget* edit);
  void admissionPageDateExit(QWidget* edit, const QString& message);
  void refocus(QWidget* edit);
  void setDistrictControls();
  // The card whose death row its save deletes (0: none), and the territory
  // the card's insurer was last chosen for.
  qint64 dropDeathOf_ = 0;
  QString insurerTerritory_;
  bool polOblChosen_ = false;  // a row was chosen in the territory-of-insurance list
  QWidget* shownPage_ = nullptr;
  std::function<void(ds::Dataset&)> keptAfterPost_, keptAfterCancel_;
  void dropDeathRow();
  void showServiceName();
  void showServiceLabel(const QString& uslug);
  QHash<QString, QString> serviceNames_;  // service names by folder and code
  class OperLink;
  std::shared_ptr<OperLink> operLink_;
  class CardLink;
  std::shared_ptr<CardLink> cardLink_;

  TData& data_;
  ui::EnterAsTab* enterTab_ = nullptr;
  bool shown_ = false;
  bool hooks_ = false;
};

// The card editor while it is open, else nullptr.
extern TStac* Stac;
