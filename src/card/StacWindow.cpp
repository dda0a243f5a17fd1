// The card editor's window: its pages, its menu, the data module's hooks it
// installs while open, and its opening and closing.
#include "common/Kontrol.h"
#include "card/Stacion.h"

#include "card/Find_Dialog.h"
#include "card/StacPages.h"
#include "common/Frame.h"
#include "database/uDM.h"
#include "platform/dbf/numbertext.h"
#include "platform/dbf/paths.h"
#include "platform/widgets/databinding.h"
#include "platform/widgets/enterastab.h"
#include "platform/widgets/prompt.h"
#include "platform/widgets/statusline.h"

#include "ui_StacAdmission.h"
#include "ui_StacDeath.h"
#include "ui_StacDiagnoses.h"
#include "ui_StacOperations.h"
#include "ui_StacPassport.h"
#include "ui_StacResults.h"
#include "ui_StacSanctions.h"
#include "ui_StacStages.h"
#include "ui_Stacion.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QHeaderView>
#include <QMenuBar>
#include <QTabBar>

#include <cmath>

TStac* Stac = nullptr;

namespace {

// The organisation of a medical-organisation code, from the expertise
// module's handbook "mo.dbf"; empty when it is not known.
QString organisationName(const QString& mcod) {
  if (mcod.size() != 6 || !DM) return {};
  ds::Table& mo = DM->MO;
  try {
    if (!mo.Active()) mo.Open();
    if (mo.Locate(QStringLiteral("MCOD"), mcod)) return mo.FieldByName(QStringLiteral("NAM_MOK"))->AsString().trimmed();
  } catch (const std::exception&) {
    // A missing handbook leaves the organisation unnamed, as an unknown code does.
  }
  return {};
}

void setColour(QWidget* w, const char* colour) { w->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour))); }

}  // namespace

// Constructs the editor over the data module it is given; the forms of the window and of its eight
// pages are created here but filled in buildPages. The calls that follow depend on their order:
// the pages must exist before the menu, the handlers and the Enter-as-Tab filter refer to their
// widgets.
TStac::TStac(TData& data, QWidget* parent)
    : TModeWindow(parent),
      form(std::make_unique<Ui::Stac>()),
      page1(std::make_unique<Ui::StacPassport>()),
      page2(std::make_unique<Ui::StacAdmission>()),
      page3(std::make_unique<Ui::StacDiagnoses>()),
      page4(std::make_unique<Ui::StacOperations>()),
      page6(std::make_unique<Ui::StacResults>()),
      page5(std::make_unique<Ui::StacDeath>()),
      page7(std::make_unique<Ui::StacStages>()),
      page8(std::make_unique<Ui::StacSanctions>()),
      data_(data) {
  setObjectName(QStringLiteral("Stac"));
  // Only the first window constructed registers itself; a second window leaves the global pointing
  // at the first, and the destructor clears it only for the registered one.
  if (!Stac) Stac = this;
  // Close action "free".
  setAttribute(Qt::WA_DeleteOnClose);
  form->setupUi(this);
  setWindowTitle(QStringLiteral("Статистическая карта выбывшего из стационара"));
  // buildPages comes before buildMenu and connectHandlers, which connect page widgets and the N10
  // pop-up item that buildMenu creates.
  buildPages();
  buildMenu();
  connectHandlers();
  // Points into page 6, so it is valid only after buildPages has run that page's setupUi.
  CareLeaveGroup = page6->BL_Uxod;
  enterTab_ = new ui::EnterAsTab(this);
  // The stage grid keeps Enter for itself: there it opens the current stage instead of moving the
  // focus on.
  enterTab_->addException(page7->DBGridEh1);
}

TStac::~TStac() {
  // Runs first so that the data module's callbacks, which capture this window, are cleared while
  // the window still exists.
  FormDestroy();
  if (Stac == this) Stac = nullptr;
}

QWidget* TStac::Page(int tabSheet) const {
  // Finds a page by the sheet number in its object name, not by its tab index: sheet 6 sits at
  // index 4 and sheet 5 at index 5. An unknown number gives nullptr.
  return form->PageControl1->findChild<QWidget*>(QStringLiteral("TabSheet%1").arg(tabSheet));
}

ds::DataSource* TStac::sourceNamed(const QString& name) {
  // Maps each data source name used by the pages' bindings to a member of TData; pointers to
  // members let one static table serve the data module of any window.
  static const std::pair<const char*, ds::DataSource TData::*> sources[] = {
      {"StacSource", &TData::StacSource},   {"OperSource", &TData::OperSource},
      {"DeathSource", &TData::DeathSource}, {"MTLSource", &TData::MTLSource},
      {"ParentsDS", &TData::ParentsDS},     {"SankSource", &TData::SankSource},
      {"TerrSource", &TData::TerrSource},   {"KatSource", &TData::KatSource},
      {"SocSource", &TData::SocSource},     {"F_STATUSDS", &TData::F_STATUSDS},
      {"F_NPUNKTDS", &TData::F_NPUNKTDS},   {"F_STREETDS", &TData::F_STREETDS},
      {"F_OKSMDS", &TData::F_OKSMDS},       {"NaprSource", &TData::NaprSource},
      {"OtdelSource", &TData::OtdelSource}, {"NastroSource", &TData::NastroSource},
      {"TravmaSource", &TData::TravmaSource}, {"BLSource", &TData::BLSource},
      {"CONSENTDS", &TData::CONSENTDS},
  };
  for (const auto& [n, member] : sources)
    if (name == QLatin1String(n)) return &(data_.*member);
  // A name not in the table binds to no source.
  return nullptr;
}

void TStac::buildPages() {
  // The pages in the order of the tabs; each is a form of its own.
  struct PageDef {
    int sheet;
    const char* caption;
    std::function<void(QWidget*)> setup;
  };
  // The array gives the tab order, so "Результаты лечения" (sheet 6) comes before "Данные о
  // смерти" (sheet 5); code that addresses a page by its sheet number goes through Page.
  const PageDef pages[] = {
      {1, "Паспортная часть", [this](QWidget* w) { page1->setupUi(w); }},
      {2, "Данные приемного покоя", [this](QWidget* w) { page2->setupUi(w); }},
      {3, "Диагнозы стационара", [this](QWidget* w) { page3->setupUi(w); }},
      {4, "Операции", [this](QWidget* w) { page4->setupUi(w); }},
      {6, "Результаты лечения", [this](QWidget* w) { page6->setupUi(w); }},
      {5, "Данные о смерти", [this](QWidget* w) { page5->setupUi(w); }},
      {7, "Медико-техн. лист", [this](QWidget* w) { page7->setupUi(w); }},
      {8, "Санкции", [this](QWidget* w) { page8->setupUi(w); }},
  };
  for (const PageDef& p : pages) {
    auto* w = new QWidget;
    // The name must follow the pattern Page searches for.
    w->setObjectName(QStringLiteral("TabSheet%1").arg(p.sheet));
    p.setup(w);
    // addTab takes the unparented widget into the tab widget.
    form->PageControl1->addTab(w, QString::fromUtf8(p.caption));
  }
  // Every tab in sight in the frame's width.
  form->PageControl1->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 3px 5px; }"));
  QFont tabFont = form->PageControl1->tabBar()->font();
  // The tab captions shrink to 85 percent, a 10 pt font becoming 8.5 pt, so that every tab fits
  // the frame's width.
  tabFont.setPointSizeF(tabFont.pointSizeF() * 0.85);
  form->PageControl1->tabBar()->setFont(tabFont);
  page7->DBGridEh1->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // One panel per operation: the panel of the page, live on the current one.
  page4->DBCtrlGrid3->setPanel(page4->OperPanel);
  page7->DBGridEh1->setDataReadOnly(true);
  page7->DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);

  // The handbooks the pages list are read before the lists are bound; one
  // that cannot be opened leaves its list empty (the opening has reported
  // the folders already).
  for (ds::Dataset* d : std::initializer_list<ds::Dataset*>{
           &data_.Terr_Query, &data_.Kategory, &data_.Socium, &data_.F_STATUS, &data_.F_NPUNKT, &data_.F_STREET,
           &data_.F_OKSM, &data_.napravlen, &data_.Otdel, &data_.Nastro, &data_.travma, &data_.BL, &data_.CONSENT}) {
    // A handbook that is already open is kept as it is, not reopened.
    if (d->Active()) continue;
    try {
      d->Open();
    } catch (const std::exception&) {
    }
  }
  // Binds after the handbooks are open, so the lookup lists find their rows; a control whose
  // source name sourceNamed does not know falls back to StacSource.
  ui::BindDataControls(
      this, [this](const QString& name) { return sourceNamed(name); }, &data_.StacSource);
}

// The menu bar is created hidden: its actions are the commands behind the shortcuts and are wired
// to the same handlers as the window's buttons.
void TStac::buildMenu() {
  MainMenu = new QMenuBar(this);
  MainMenu->setObjectName(QStringLiteral("MainMenu1"));
  MainMenu->hide();
  Vypiska = MainMenu->addMenu(QStringLiteral("Выписка"));
  Vypiska->setObjectName(QStringLiteral("N1"));
  auto item = [this](const char* name, const char* caption, const char* key) {
    QAction* a = Vypiska->addAction(QString::fromUtf8(caption));
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcut(QKeySequence(QString::fromLatin1(key)));
    return a;
  };
  // Each item gets the object name, caption and shortcut given here; connectHandlers binds its
  // handler.
  N2 = item("N2", "Новая выписка", "Ctrl+N");
  N3 = item("N3", "Удалить текущую выписку", "Ctrl+D");
  N7 = item("N7", "Сохранить изменения", "Ctrl+S");
  Vypiska->addSeparator();
  N4 = item("N4", "Найти карту ", "Ctrl+F");
  N6 = item("N6", "Изменить данные документа", "Ctrl+A");
  N8 = item("N8", "Контроль текущей выписки", "Ctrl+Q");
  N9 = item("N9", "Печать выписки", "Ctrl+P");
  Vypiska->addSeparator();
  N12 = item("N12", "Первая запись", "Ctrl+PgUp");
  N13 = item("N13", "Предыдущая запись", "PgUp");
  N14 = item("N14", "Следующая запись", "PgDown");
  N18 = item("N18", "Последняя запись", "Ctrl+PgDown");
  Vypiska->addSeparator();
  Stac_Exit = item("Stac_Exit", "Закрыть выписку", "Ctrl+Z");

  // The pop-up holds only "Удалить МТЛ", shown on a right click on the stage page's delete button.
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  N10 = PopupMenu1->addAction(QStringLiteral("Удалить МТЛ"));
  N10->setObjectName(QStringLiteral("N10"));
  // A custom policy makes the button emit customContextMenuRequested; the click point is mapped to
  // the screen so the menu opens under the mouse.
  page7->MTLDel->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(page7->MTLDel, &QWidget::customContextMenuRequested, this,
          ui::guarded([this](const QPoint& at) { PopupMenu1->popup(page7->MTLDel->mapToGlobal(at)); }));
}

void TStac::connectHandlers() {
  // Every button and menu handler is wrapped by ui::guarded, so a failing handler is handled by
  // that wrapper instead of escaping the signal.
  auto click = [this](QAbstractButton* b, void (TStac::*handler)()) {
    connect(b, &QAbstractButton::clicked, this, ui::guarded(this, handler));
  };
  auto menu = [this](QAction* a, void (TStac::*handler)()) {
    connect(a, &QAction::triggered, this, ui::guarded(this, handler));
  };
  click(form->bTop, &TStac::bTopClick);
  click(form->bPrior, &TStac::bPriorClick);
  click(form->bNext, &TStac::bNextClick);
  click(form->bBottom, &TStac::bBottomClick);
  click(form->bControl, &TStac::bControlClick);
  click(form->bInsert, &TStac::bInsertClick);
  click(form->bDelete, &TStac::bDeleteClick);
  // Buttons and menu items share handlers: "Новая выписка" and bInsert both add a card, "Сохранить
  // изменения" and bSave both save, and so on.
  menu(N2, &TStac::bInsertClick);
  menu(N3, &TStac::bDeleteClick);
  click(form->bSave, &TStac::bSaveClick);
  menu(N7, &TStac::bSaveClick);
  click(form->FounRec, &TStac::FounRecClick);
  menu(N4, &TStac::FounRecClick);
  click(form->btIngor, &TStac::btIngorClick);
  click(page1->SpravBtn, &TStac::SpravBtnClick);
  menu(N8, &TStac::bControlClick);
  click(form->bPrint, &TStac::bPrintClick);
  menu(N9, &TStac::bPrintClick);
  menu(N12, &TStac::bTopClick);
  menu(N13, &TStac::bPriorClick);
  menu(N14, &TStac::bNextClick);
  menu(N18, &TStac::bBottomClick);
  menu(Stac_Exit, &TStac::Stac_ExitClick);
  click(page8->CheckBox1, &TStac::CheckBox1Click);
  connect(page8->ListBox1, &QListWidget::currentRowChanged, this, ui::guarded(this, &TStac::ListBox1Click));
  // This connection handles the sanctions and results pages; connectStagePage adds a second
  // connection to the same signal for the stages page, and both run on each tab change.
  connect(form->PageControl1, &QTabWidget::currentChanged, this, ui::guarded([this](int index) {
            if (form->PageControl1->widget(index) == Page(8)) TabSheet8Show();
            if (form->PageControl1->widget(index) == Page(6)) TabSheet6Show();
          }));
  connectPageHandlers();
  connectRemainingHandlers();
  connectStagePage();
  connectOncoHandlers();
}

// --- Hooks of the data module ----------------------------------------------------

void TStac::installHooks() {
  // Marks the hooks as set, so that removeHooks clears them exactly once.
  hooks_ = true;
  // Each hook captures this window; they must be cleared (removeHooks) before the window goes, or
  // the data module would call into a destroyed object.
  data_.CardScrolled = [this](const TData::CardView& v) { ShowCard(v); };
  data_.StageScrolled = [this](const TData::StageView& v) { ShowStage(v); };
  data_.EditMarked = [this] { form->bSave->setEnabled(true); };
  data_.CardDataChanged = [this](bool outOfRegion) { form->btIngor->setEnabled(outOfRegion); };
  data_.StagesChanged = [this](bool hasStages) {
    page7->DBGridEh1->setVisible(hasStages);
    page7->MTLDel->setEnabled(hasStages);
    page7->MTLChange->setEnabled(hasStages);
  };
  data_.ShowStatusLine = [](const QString& text) {
    if (TFrame* frame = TFrame::Current()) frame->ShowStatus(text);
  };
  data_.FocusBirthDate = [this] {
    form->PageControl1->setCurrentWidget(Page(1));
    page1->DB_DR->setFocus();
  };
  // Statuses 4 and 5 show Label99 and DBEdit13; the second flag shows the child-status picker.
  data_.SociumChanged = [this](int fStatus, bool chooseChildStatus) {
    const bool work = fStatus == 4 || fStatus == 5;
    page1->Label99->setVisible(work);
    page1->DBEdit13->setVisible(work);
    page1->Label102->setVisible(chooseChildStatus);
    page1->DBLookupComboBox9->setVisible(chooseChildStatus);
  };
  data_.NewCardCitizenship = [this](const QString& key) { page1->DBLookupComboBox7->SetKeyValue(key); };
  installPageHooks();
}

void TStac::removeHooks() {
  // Nothing to clear if FormShow never installed the hooks or they are already cleared.
  if (!hooks_) return;
  hooks_ = false;
  data_.CardScrolled = nullptr;
  data_.StageScrolled = nullptr;
  data_.EditMarked = nullptr;
  data_.CardDataChanged = nullptr;
  data_.StagesChanged = nullptr;
  data_.ShowStatusLine = nullptr;
  data_.FocusBirthDate = nullptr;
  data_.SociumChanged = nullptr;
  data_.NewCardCitizenship = nullptr;
  removePageHooks();
}

void TStac::ShowCard(const TData::CardView& v) {
  // A card without a number keeps printing, search, checking and every page disabled.
  for (QWidget* w : {static_cast<QWidget*>(page1->ChDoc), static_cast<QWidget*>(form->bPrint),
                     static_cast<QWidget*>(form->FounRec), static_cast<QWidget*>(form->bControl),
                     static_cast<QWidget*>(form->PageControl1)})
    w->setEnabled(v.numbered);
  QTabWidget* pages = form->PageControl1;
  // The sanctions tab is shown or hidden only for a numbered card; otherwise it keeps its last
  // visibility.
  if (v.numbered) pages->setTabVisible(pages->indexOf(Page(8)), v.sanctions);
  // The death page belongs to a card whose treatment ended in death.
  const bool death = data_.Stacion.Active() && data_.Stacion.FieldByName("RES_LECEN")->AsInteger() == 6;
  pages->setTabVisible(pages->indexOf(Page(5)), death);

  showCardKind();
  {
    // Blocked so that setting the box from the record does not run its handler as though the user
    // had clicked it.
    const QSignalBlocker block(page6->CheckBox3);
    page6->CheckBox3->setChecked(v.sickLeave);
  }
  // Only shows the sick-leave panel; a card without one does not hide it here.
  if (v.sickLeave) page6->BL1->show();
  // Bed days are optional in the view; without them the field is empty.
  page2->Kolvo_day->setText(v.bedDays ? dbf::numberText(*v.bedDays) : QString());
  {
    const QSignalBlocker a(page2->Alkogol), n(page2->Narkotik);
    page2->Narkotik->setChecked(v.narcotic);
    page2->Alkogol->setChecked(v.alcohol);
  }
  StandShow();
  DBEdit19Exit();
  page4->DBCtrlGrid3->setVisible(v.operations);
  page4->OperDell->setEnabled(v.operations);
  page7->DBGridEh1->setVisible(v.stages);
  page7->MTLDel->setEnabled(v.stages);
  page7->MTLChange->setEnabled(v.stages);
  page1->btDelDel->setEnabled(v.representative);

  // Both organisation labels start hidden and reappear only for an identified card.
  form->lbMCOD->hide();
  form->lbMCODName->hide();
  form->lbIdent->setVisible(v.identShown);
  if (v.identShown) {
    form->lbIdent->setText(v.identText);
    setColour(form->lbIdent, v.identified ? "green" : "red");
    if (v.identified) {
      form->lbMCOD->show();
      form->lbMCODName->show();
      // May open the mo.dbf handbook and moves its current row on each card shown.
      const QString name = organisationName(v.mcod);
      form->lbMCODName->setText(name.isEmpty() ? QStringLiteral("Не установлен!") : name);
      setColour(form->lbMCODName, name.isEmpty() ? "red" : "green");
    }
  }
}

// A nonzero NUM_KARTA marks an intermediate card; zero, or an inactive card table, means a final
// one.
void TStac::showCardKind() {
  // Final or intermediate card, with the number of an intermediate one.
  const bool intermediate = data_.Stacion.Active() && data_.Stacion.FieldByName("NUM_KARTA")->AsInteger() != 0;
  // The radio buttons are set from the record without running their handlers.
  const QSignalBlocker a(page1->RadioButton1), b(page1->RadioButton2);
  (intermediate ? page1->RadioButton2 : page1->RadioButton1)->setChecked(true);
  page1->Panel14->setVisible(intermediate);
}

void TStac::ShowStage(const TData::StageView& v) {
  // Three accompanying panels, so the view's accomp and accompKind must hold at least three
  // entries each.
  QFrame* panels[] = {page7->PAcc1, page7->PAcc2, page7->PAcc3};
  QLabel* kinds[] = {page7->LAcc1, page7->LAcc2, page7->LAcc3};
  for (int i = 0; i < 3; ++i) {
    panels[i]->setVisible(v.accomp[i]);
    kinds[i]->setText(v.accompKind[i]);
  }
  page7->lbMTLUSL->setText(v.serviceStage ? QStringLiteral("Да") : QStringLiteral("Нет"));
}

void TStac::DBEdit19Exit() {
  page3->MESLabel->clear();
  page3->MESLabel->setText(MesTermText(data_));
}

// --- Opening and closing --------------------------------------------------------------

void TStac::showEvent(QShowEvent* e) {
  TModeWindow::showEvent(e);
  // showEvent runs again after the window is hidden and shown, but FormShow only on the first
  // showing.
  if (shown_) return;
  shown_ = true;
  ui::guard([this] { FormShow(); });
}

// The hooks and CardFormOpen are set before the two scroll calls at the end, which reach this
// window through those hooks.
void TStac::FormShow() {
  if (TFrame* frame = TFrame::Current()) frame->SetCardFormShown(true);
  data_.CardFormOpen = true;
  installHooks();
  if (!data_.Init.Active()) data_.Init.Open();

  form->PageControl1->setCurrentIndex(0);
  buttons();
  {
    const QSignalBlocker block(form->identFilter);
    form->identFilter->setChecked(false);
  }

  // The services of the operations come from the program's own handbook.
  dq1.Close();
  // The operations' services are looked up in the Sprav folder beside the executable, not in the
  // data folder.
  const QString sprav = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Sprav"));
  dq1.DatabaseName = sprav;
  bool operusl = false;
  dbf::resolvePath(QStringLiteral("OPERUSL.dbf"), sprav, &operusl);
  // The service choice is offered only when OPERUSL.dbf is found there and the operations table
  // has a USLUG field.
  page4->UslVariant->setEnabled(operusl && data_.Operat.FindField(QStringLiteral("USLUG")));

  ds::Table& card = data_.Stacion;
  // Without a frame the type of stay is "1".
  const QString tip = TFrame::Current() ? TFrame::Current()->TypeOfStayText().trimmed() : QStringLiteral("1");
  bool isNumber = false;
  // A type of stay that is not a number leaves t at 0 and is used as a text key.
  const int t = tip.toInt(&isNumber);
  if (card.Active()) {
    if (!card.IsEmpty()) card.CancelRange();
    const QVariant key = isNumber ? QVariant(t) : QVariant(tip);
    // The same key on both ends keeps the card table to one type of stay: the text "2" gives the
    // range [2, 2].
    card.SetRange({key}, {key});
  }
  TypeOfStayChanged(t);

  // A card counts as numbered when its ID is above zero; an inactive table counts as unnumbered.
  const bool numbered = card.Active() && card.FieldByName(QStringLiteral("ID"))->AsFloat() > 0;
  page1->ChDoc->setEnabled(numbered);
  form->PageControl1->setEnabled(numbered);

  // A level that is not a number reads as 0, which leaves the third accompanying row as it is.
  HospitalLevelChanged(TFrame::Current() ? TFrame::Current()->HospitalLevelText().trimmed().toInt() : 0);

  ds::Table& sank = data_.Sank;
  if (!sank.Active()) sank.Open();
  filterSanctions();
  sank.SetFiltered(true);
  LoadSanctions();
  QTabWidget* pages = form->PageControl1;
  // The sanctions tab shows only when the filtered sanctions hold a row with a positive ID.
  pages->setTabVisible(pages->indexOf(Page(8)), !sank.IsEmpty() && sank.FieldByName("ID")->AsFloat() > 0);

  // What the current card and stage show, once, as after a move.
  data_.StacionAfterScroll();
  data_.MTLAfterScroll();
}

void TStac::closeEvent(QCloseEvent* e) {
  bool close = false;
  // A failing FormClose leaves close false, so the close is ignored and the window stays.
  ui::guard([&] { close = FormClose(); });
  if (close) {
    // The search moves this window's cards: it goes with it.
    if (Find_Dlg) Find_Dlg->close();
    e->accept();
  }
  else
    e->ignore();
}

bool TStac::FormClose() {
  // Cleared first; every path that keeps the window open sets it back.
  data_.CardFormOpen = false;
  if (HasUnsavedChanges()) {
    const int answer = ui::MessageBox(QStringLiteral("Сохранить сделанные изменения"), QStringLiteral("Предупреждение"),
                                      ui::YesNoCancel, ui::Icon::Warning);
    if (answer == ui::Yes) {
      // The save of the button: a card with findings is not written and the
      // window stays open with its edits on screen, as after a failed save.
      bool saved = false;
      try {
        // A save that throws restores the flag before the error goes on, so the window stays in
        // card mode.
        saved = SaveCurrentCard(SaveWhen::Changed);
      } catch (...) {
        data_.CardFormOpen = true;
        throw;
      }
      if (!saved) {
        data_.CardFormOpen = true;
        return false;
      }
    } else if (answer == ui::No) {
      // "No" cancels the edits as the discard command does, then the window closes.
      DiscardChanges();
    } else {
      // Cancel: the window and its edits stay, and the card rules with them.
      data_.CardFormOpen = true;
      return false;
    }
  }
  // The card table leaves with no filter set, and the STAC_base table of the data module is
  // closed.
  data_.Stacion.SetFiltered(false);
  data_.Stacion.SetFilter(QString());
  if (TFrame* frame = TFrame::Current()) frame->ShowStatus(QString());
  if (DM) DM->STAC_base.Close();
  if (TFrame* frame = TFrame::Current()) frame->SetCardFormShown(false);
  return true;
}

// Runs from the destructor on every deletion, also for a window never shown; removeHooks then
// finds nothing to clear.
void TStac::FormDestroy() {
  hideIntervalHint();
  if (Find_Dlg) Find_Dlg->close();
  removeHooks();
  data_.CardFormOpen = false;
  if (TFrame* frame = TFrame::Current()) {
    frame->SetCardFormShown(false);
    frame->ShowStatus(QString());
    frame->CardModeClosed();
  }
}

// close() goes through closeEvent, so the save question is asked here as well.
void TStac::Stac_ExitClick() { close(); }

void TStac::N11Click() {
  if (TFrame* frame = TFrame::Current()) frame->OpenSettings();
}

// Closes the window the same way, through closeEvent.
void TStac::N13Click() { close(); }

// --- What the main window asks ----------------------------------------------------------

// An edit that has reached a table without enabling the button is still
// unsaved: no path writes it without asking.
bool TStac::HasUnsavedChanges() const { return form->bSave->isEnabled() || HasPendingRecord(); }

bool TStac::HasPendingRecord() const {
  // Any of the five tables in edit or insert state holds an edit the save button may not show.
  for (const ds::Table* t : {&data_.Stacion, &data_.Operat, &data_.Death, &data_.MTL, &data_.Parents})
    if (t->Active() && t->Editing()) return true;
  return false;
}

// The main window's save (its close, a change of the type of stay or of the
// mode, the re-indexing) is the button's save.
bool TStac::SaveChanges() { return SaveCurrentCard(SaveWhen::Changed); }

void TStac::DiscardChanges() {
  // The waiting referrals are dropped before the card's edits are cancelled.
  dropReferrals();
  // The edits are cancelled as "Не сохранять внесенные изменения" cancels
  // them: a new card abandoned so takes with it every row already written
  // for it (stages, their services and leaves, oncology rows, representative).
  DiscardCardEdits(data_, CurrentCheckedCard(data_));
  // After the cancel the buffers of the touched tables are written, so the removed rows leave the
  // files too.
  for (ds::Table* t : {&data_.Parents, &data_.Stacion, &data_.Operat, &data_.Death, &data_.MTL})
    if (t->Active()) t->FlushBuffers();
  form->bSave->setEnabled(false);
}

void TStac::TypeOfStayChanged(int tipStac) {
  // Referral and department are chosen for round-the-clock care only.
  page2->Napr->setEnabled(tipStac == 1);
  page2->Otdelen->setEnabled(tipStac == 1);
  buttons();
}

void TStac::SanctionsChanged() { LoadSanctions(); }

void TStac::HospitalLevelChanged(int level) {
  // Hospitals of the levels 3 to 5 report a third accompanying disease: its
  // row, disabled as the page is made, opens for them; any other level
  // leaves the row as it is.
  if (level < 3 || level > 5) return;
  for (QWidget* w : {static_cast<QWidget*>(page3->Acc3), static_cast<QWidget*>(page3->TAcc3),
                     static_cast<QWidget*>(page3->Acc_L3), static_cast<QWidget*>(page3->MesAcc3)})
    w->setEnabled(true);
}
