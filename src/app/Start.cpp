#include "app/Start.h"

#include "app/LvnPrModalWM.h"
#include "app/open_project.h"
#include "database/BdeConfig.h"
#include "database/BdeTools.h"
#include "database/DataModul.h"
#include "database/DataModulOpen.h"
#include "database/DataModulUpgrade.h"
#include "database/FacilityData.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "database/uFunc.h"
#include "facility/Dir_setup.h"
#include "platform/dbf/paths.h"
#include "platform/widgets/longjob.h"
#include "platform/widgets/prompt.h"
#include "platform/widgets/registry.h"
#include "platform/widgets/statusline.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>

#include <map>

TOpenForm* OpenForm = nullptr;

namespace {

// The windows below the main window reach it as TFrame::Current().
[[maybe_unused]] const bool frameSource = (TFrame::SetSource([]() -> TFrame* { return OpenForm; }), true);

}  // namespace

namespace {

std::map<TOpenForm::Mode, TOpenForm::ModeFactory>& modeFactories() {
  static std::map<TOpenForm::Mode, TOpenForm::ModeFactory> m;
  return m;
}

// Commands by menu item (member pointers have equality, no order).
std::vector<std::pair<TOpenForm::MenuItem, TOpenForm::Command>>& commands() {
  static std::vector<std::pair<TOpenForm::MenuItem, TOpenForm::Command>> m;
  return m;
}

const TOpenForm::Command* commandOf(TOpenForm::MenuItem item) {
  for (const auto& [i, c] : commands())
    if (i == item) return &c;
  return nullptr;
}

TOpenForm::Command& levelRule() {
  static TOpenForm::Command rule;
  return rule;
}

const char* modeName(TOpenForm::Mode m) {
  switch (m) {
    case TOpenForm::Mode::Card: return "Stac";
    case TOpenForm::Mode::Census: return "ToDay";
    case TOpenForm::Mode::Statistics: return "StatForm";
  }
  return "";
}

// The client area of the window as it was designed.
constexpr int kClientWidth = 793;
constexpr int kClientHeight = 704;
// What a window manager's frame takes around the client area, at most.
constexpr int kFrameAllowance = 16;
constexpr int kTitleAllowance = 40;
// The window's place in the user's settings store.
const char* const kPlaceKey = "Windows/OpenForm";

}  // namespace

// --- Plug-ins and prompts -----------------------------------------------------

void TOpenForm::SetModeFactory(Mode mode, ModeFactory factory) {
  if (factory)
    modeFactories()[mode] = std::move(factory);
  else
    modeFactories().erase(mode);
}

void TOpenForm::SetCommand(MenuItem item, Command command) {
  auto& all = commands();
  std::erase_if(all, [item](const auto& c) { return c.first == item; });
  if (command) all.emplace_back(item, std::move(command));
}

void TOpenForm::SetLevelRule(Command rule) { levelRule() = std::move(rule); }

bool TOpenForm::XmlExchangeShown() {
  return openSettingsStore()->value(QStringLiteral("Menu/xml_exchange")).toString().trimmed() == QStringLiteral("1");
}

QString TOpenForm::CaptionOf(int tipStac) {
  switch (tipStac) {
    case 1: return QStringLiteral("СТАЦИОНАР (круглосуточного пребывания)");
    case 2: return QStringLiteral("СТАЦИОНАР (дневной стационар при поликлинике)");
    case 3: return QStringLiteral("СТАЦИОНАР (стационар на дому)");
    case 4: return QStringLiteral("СТАЦИОНАР (дневной стационар при круглосуточном стационаре)");
    default: return {};
  }
}

// --- What the windows below ask ----------------------------------------------

QString TOpenForm::TypeOfStayText() const { return Edit1->text(); }

QString TOpenForm::HospitalLevelText() const { return Urov_lpu->text(); }

QString TOpenForm::Caption() const { return windowTitle(); }

bool TOpenForm::RoundTheClock() const { return N3->isChecked(); }

void TOpenForm::CardModeClosed() { N6->setChecked(false); }

void TOpenForm::CensusModeClosed() { N7->setChecked(false); }

void TOpenForm::ShowStatus(const QString& text) {
  if (sohoStatus1) sohoStatus1->SetCaption(text);
}

// --- Building the window ------------------------------------------------------

TOpenForm::TOpenForm(QWidget* parent) : QMainWindow(parent) { buildWindow(); }

TOpenForm::TOpenForm(DataModuleTables& data, TDM* dm, TDM_ONCO* onco, QWidget* parent)
    : QMainWindow(parent), data_(&data), dm_(dm), onco_(onco) {
  opening_ = std::make_unique<TDataOpening>(data, onco);
  opening_->Expertise = dm;
  buildWindow();
  if (auto* module = dynamic_cast<TData*>(&data)) {
    // The data module's messages and its new cards go by this window.
    module->ShowMessage = [](const QString& text) { ui::ShowMessage(text); };
    module->CurrentTipStac = [this] { return Edit1->text().trimmed().toInt(); };
  }
  // The window's handlers may already use the global while it is created.
  if (!OpenForm) OpenForm = this;
  FormCreate();
}

TOpenForm::~TOpenForm() {
  // Child windows go first, without their close questions (the close of the
  // frame has asked them): their destroy handlers still read this window.
  if (ClientArea)
    for (QMdiSubWindow* w : ClientArea->subWindowList()) delete w;
  if (auto* module = dynamic_cast<TData*>(data_)) {
    // The data module outlives the window; its new cards no longer ask it.
    module->CurrentTipStac = [] { return 1; };
    module->ShowMessage = [](const QString& text) { ui::ShowMessage(text); };
  }
  if (OpenForm == this) OpenForm = nullptr;
}

void TOpenForm::buildWindow() {
  setObjectName(QStringLiteral("OpenForm"));
  setWindowTitle(CaptionOf(1));

  ClientArea = new QMdiArea(this);
  ClientArea->setObjectName(QStringLiteral("ClientArea"));
  ClientArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ClientArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setCentralWidget(ClientArea);

  // The hidden edits live on the window but never show.
  auto hiddenEdit = [this](const char* name, const char* text) {
    auto* e = new QLineEdit(QString::fromLatin1(text), this);
    e->setObjectName(QString::fromLatin1(name));
    e->hide();
    return e;
  };
  Edit1 = hiddenEdit("Edit1", "1");
  Urov_lpu = hiddenEdit("Urov_lpu", "2");
  kod_lpu = hiddenEdit("kod_lpu", "1");
  connect(Edit1, &QLineEdit::textChanged, this, ui::guarded(this, &TOpenForm::Edit1Change));
  connect(Urov_lpu, &QLineEdit::textChanged, this, ui::guarded(this, &TOpenForm::Urov_lpuChange));

  sohoStatus1 = new ui::StatusLine(this);
  sohoStatus1->setObjectName(QStringLiteral("sohoStatus1"));
  sohoStatus1->SetGaugeVisible(false);
  statusBar()->addWidget(sohoStatus1, 1);

  buildMenu();

  LvnPrModalWM1 = new TLvnPrModalWM(this);
  LvnPrModalWM1->setObjectName(QStringLiteral("LvnPrModalWM1"));
  LvnPrModalWM1->SetResponseOnUser(tlruAuto);
  LvnPrModalWM1->SetAnimMoveWindow(tlmvAnimSliding);
  LvnPrModalWM1->SetSpeedAnimSliding(10);
  LvnPrModalWM1->SetTimeSpeedAnim(100);
  LvnPrModalWM1->SetPercentWindow(30);
  LvnPrModalWM1->SetCountFlash(3);
  LvnPrModalWM1->SetActive(true);

  // The designed client size at the first start, within the screen's room,
  // in its middle. The window can be resized and maximized; its mode
  // windows follow the client area (resizeEvent).
  const int menuHeight = menuBar()->sizeHint().height();
  const int statusHeight = statusBar()->sizeHint().height();
  QSize size(kClientWidth, kClientHeight + menuHeight + statusHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect room = screen->availableGeometry();
    // The frame (title bar and borders) is not ours to size: leave it room.
    size = size.boundedTo(room.size() - QSize(kFrameAllowance, kTitleAllowance));
    resize(size);
    // In the middle with its title bar: the frame is not there yet to count.
    move(room.x() + (room.width() - width()) / 2,
         room.y() + qMax(0, (room.height() - height() - kTitleAllowance) / 2));
  } else {
    resize(size);
  }
  ClientArea->viewport()->installEventFilter(this);
}

void TOpenForm::N23Click() { runCommand(&TOpenForm::N23); }
void TOpenForm::N26Click() { runCommand(&TOpenForm::N26); }

void TOpenForm::runCommand(MenuItem item) {
  if (const Command* c = commandOf(item)) (*c)(*this);
}

QAction* TOpenForm::commandItem(QMenu* menu, const char* name, MenuItem item, const char* caption) {
  QAction* a = menu->addAction(QString::fromUtf8(caption));
  a->setObjectName(QString::fromLatin1(name));
  a->setEnabled(commandOf(item) != nullptr);
  connect(a, &QAction::triggered, this, ui::guarded([this, item] { runCommand(item); }));
  return a;
}

void TOpenForm::buildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));

  N5 = bar->addMenu(QStringLiteral("Режим"));
  N5->setObjectName(QStringLiteral("N5"));
  auto modeItem = [this](const char* name, const char* caption, Mode mode, void (TOpenForm::*handler)()) {
    QAction* a = N5->addAction(QString::fromUtf8(caption));
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(true);
    a->setEnabled(modeFactories().count(mode) > 0);
    // The check mark follows the window: only the command sets it.
    connect(a, &QAction::triggered, this, ui::guarded([this, a, handler] {
              a->setChecked(!a->isChecked());
              (this->*handler)();
            }));
    return a;
  };
  N6 = modeItem("N6", "Ввод данных ", Mode::Card, &TOpenForm::N6Click);
  N7 = modeItem("N7", "Ежедневки", Mode::Census, &TOpenForm::N7Click);
  N15 = modeItem("N15", "Стат. форма", Mode::Statistics, &TOpenForm::N15Click);

  N9 = bar->addAction(QStringLiteral("Реестр"));
  N9->setObjectName(QStringLiteral("N9"));
  N9->setEnabled(commandOf(&TOpenForm::N9) != nullptr);
  connect(N9, &QAction::triggered, this, ui::guarded([this] { runCommand(&TOpenForm::N9); }));
  N18 = bar->addAction(QStringLiteral("Анализ"));
  N18->setObjectName(QStringLiteral("N18"));
  N18->setVisible(false);

  N2 = bar->addMenu(QStringLiteral("Тип стационара"));
  N2->setObjectName(QStringLiteral("N2"));
  stayGroup_ = new QActionGroup(this);
  stayGroup_->setExclusive(true);
  auto stayItem = [this](const char* name, const char* caption, const char* key, void (TOpenForm::*handler)()) {
    QAction* a = N2->addAction(QString::fromUtf8(caption));
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(true);
    a->setShortcut(QKeySequence(QString::fromLatin1(key)));
    a->setActionGroup(stayGroup_);
    connect(a, &QAction::triggered, this, ui::guarded(this, handler));
    return a;
  };
  N3 = stayItem("N3", "Круглосуточного пребывания", "Alt+1", &TOpenForm::N3Click);
  N4 = stayItem("N4", "Дневной стационар при поликлинике", "Alt+2", &TOpenForm::N4Click);
  N8 = stayItem("N8", "Стационар на дому", "Alt+3", &TOpenForm::N8Click);
  N16 = stayItem("N16", "Дневной стационар при стационаре", "Alt+4", &TOpenForm::N16Click);
  N4->setChecked(true);  // as the window was designed, until the type of stay is applied

  N10 = bar->addMenu(QStringLiteral("Сервис"));
  N10->setObjectName(QStringLiteral("N10"));
  N1 = commandItem(N10, "N1", &TOpenForm::N1, "Данные о ЛПУ");
  // The level follows whatever the window chose.
  disconnect(N1, &QAction::triggered, this, nullptr);
  connect(N1, &QAction::triggered, this, ui::guarded(this, &TOpenForm::N1Click));
  N11 = N10->addAction(QStringLiteral("Настройка"));
  N11->setObjectName(QStringLiteral("N11"));
  connect(N11, &QAction::triggered, this, ui::guarded(this, &TOpenForm::N11Click));
  MSprav = commandItem(N10, "MSprav", &TOpenForm::MSprav, "Справочники");
  disconnect(MSprav, &QAction::triggered, this, nullptr);
  connect(MSprav, &QAction::triggered, this, ui::guarded(this, &TOpenForm::MSpravClick));
  N19 = N10->addSeparator();
  N19->setObjectName(QStringLiteral("N19"));
  Extract = commandItem(N10, "Extract", &TOpenForm::Extract, "Выгрузка базы...");
  N24 = commandItem(N10, "N24", &TOpenForm::N24, "Загрузка базы...");
  N26 = commandItem(N10, "N26", &TOpenForm::N26, "Загрузить ответ на запрос идентификации...");
  Import = N10->addAction(QStringLiteral("Загрузка"));
  Import->setObjectName(QStringLiteral("Import"));
  Import->setVisible(false);
  Import->setEnabled(false);
  N12 = N10->addSeparator();
  N12->setObjectName(QStringLiteral("N12"));
  N17 = N10->addAction(QStringLiteral("Согласование счетчиков"));
  N17->setObjectName(QStringLiteral("N17"));
  N17->setVisible(false);
  N17->setEnabled(false);
  N14 = N10->addAction(QStringLiteral("Переиндексирование базы данных"));
  N14->setObjectName(QStringLiteral("N14"));
  connect(N14, &QAction::triggered, this, ui::guarded(this, &TOpenForm::N14Click));
  N22 = N10->addSeparator();
  N22->setObjectName(QStringLiteral("N22"));
  N23 = commandItem(N10, "N23", &TOpenForm::N23, "Загрузка базы застрахованных...");
  // "Сервис" is the window menu: the open child windows are listed below.
  connect(N10, &QMenu::aboutToShow, this, ui::guarded(this, &TOpenForm::fillWindowList));

  XML1 = bar->addMenu(QStringLiteral("Обмен в формате XML"));
  XML1->setObjectName(QStringLiteral("XML1"));
  N25 = commandItem(XML1, "N25", &TOpenForm::N25, "Запрос страховой принадлежности в ТФ ОМС");
  // The group stays hidden; a workstation that needs the request shows it
  // with "xml_exchange=1" in the section [Menu] of the settings store.
  XML1->menuAction()->setVisible(XmlExchangeShown());

  N20 = bar->addMenu(QStringLiteral("Помощь"));
  N20->setObjectName(QStringLiteral("N20"));
  N21 = N20->addAction(QStringLiteral("О программе"));
  N21->setObjectName(QStringLiteral("N21"));
  connect(N21, &QAction::triggered, this, ui::guarded(this, &TOpenForm::N21Click));

  N13 = bar->addAction(QStringLiteral("Выход"));
  N13->setObjectName(QStringLiteral("N13"));
  connect(N13, &QAction::triggered, this, ui::guarded(this, &TOpenForm::N13Click));
}

void TOpenForm::fillWindowList() {
  for (QAction* a : windowList_) {
    N10->removeAction(a);
    delete a;
  }
  windowList_.clear();
  const QList<QMdiSubWindow*> children = ClientArea->subWindowList(QMdiArea::CreationOrder);
  if (children.isEmpty()) return;
  windowList_ << N10->addSeparator();
  int n = 0;
  for (QMdiSubWindow* w : children) {
    QAction* a = N10->addAction(QStringLiteral("&%1 %2").arg(++n).arg(w->windowTitle()));
    a->setCheckable(true);
    a->setChecked(w == ClientArea->activeSubWindow());
    connect(a, &QAction::triggered, this, ui::guarded([this, w] { ClientArea->setActiveSubWindow(w); }));
    windowList_ << a;
  }
}

// --- Child windows ---------------------------------------------------------------

QWidget* TOpenForm::ChildNamed(const QString& name) const {
  for (QMdiSubWindow* w : ClientArea->subWindowList())
    if (w->widget() && w->widget()->objectName() == name) return w->widget();
  return nullptr;
}

QMdiSubWindow* TOpenForm::AddChild(QWidget* w) {
  QMdiSubWindow* sub = ClientArea->addSubWindow(w);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  // Closing the window's own frame frees the window with it.
  connect(w, &QObject::destroyed, sub, ui::guarded([sub] { sub->deleteLater(); }));
  w->show();
  return sub;
}

void TOpenForm::tileHorizontally() {
  const QList<QMdiSubWindow*> children = ClientArea->subWindowList(QMdiArea::CreationOrder);
  if (children.isEmpty()) return;
  const QRect area = ClientArea->viewport()->rect();
  const int h = area.height() / int(children.size());
  int y = 0;
  for (QMdiSubWindow* w : children) {
    w->showNormal();
    w->setGeometry(0, y, area.width(), h);
    y += h;
  }
}

void TOpenForm::runMode(Mode mode, QAction* own) {
  if (own->isChecked()) return;
  auto factory = modeFactories().find(mode);
  if (factory == modeFactories().end()) return;
  // The mode window that is open goes: its unsaved edits are settled first
  // (saved, dropped, or Cancel keeps the mode), then only its destroy
  // handler runs. The settings window, which is no mode, stays open.
  if (mode_ && !settleUnsavedWork(true)) return;
  if (TModeWindow* old = mode_) {
    QWidget* frame = old->parentWidget();
    delete old;
    delete frame;
  }
  TModeWindow* w = factory->second(*this);
  if (!w) return;
  if (w->objectName().isEmpty()) w->setObjectName(QString::fromLatin1(modeName(mode)));
  mode_ = w;
  modeKind_ = mode;
  AddChild(w);
  // The mode window's own menus join the frame's menu bar after "Режим", and
  // go with the window.
  if (auto* bar = w->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly)) {
    for (QAction* a : bar->actions()) menuBar()->insertAction(N9, a);
    bar->hide();
  }
  // The item's check mark goes with the window, however it is closed.
  connect(w, &QObject::destroyed, own, ui::guarded([own] { own->setChecked(false); }));
  tileHorizontally();
  for (QAction* a : {N6, N7, N15}) a->setChecked(a == own);
}

void TOpenForm::N6Click() { runMode(Mode::Card, N6); }
void TOpenForm::N7Click() { runMode(Mode::Census, N7); }
void TOpenForm::N15Click() { runMode(Mode::Statistics, N15); }

void TOpenForm::N1Click() {
  runCommand(&TOpenForm::N1);
  auto* module = dynamic_cast<TData*>(data_);
  if (!module || !DatabaseOpened) return;
  Urov_lpu->setText(facility::OwnLevel(*module));
}

void TOpenForm::MSpravClick() { runCommand(&TOpenForm::MSprav); }

void TOpenForm::Urov_lpuChange() {
  if (levelRule()) levelRule()(*this);
  if (TModeWindow* m = mode_) m->HospitalLevelChanged(Urov_lpu->text().trimmed().toInt());
}

void TOpenForm::N11Click() {
  auto* setup = new TSetup(data_);
  QMdiSubWindow* sub = AddChild(setup);
  sub->adjustSize();
  // In the middle of the frame, beside the mode window.
  const QRect area = ClientArea->viewport()->rect();
  sub->move(qMax(0, (area.width() - sub->width()) / 2), qMax(0, (area.height() - sub->height()) / 2));
}

// --- Start --------------------------------------------------------------------

void TOpenForm::FormCreate() {
  StartupDone = false;
  DatabaseOpened = false;
  openingReported_ = false;
  try {
    auto* module = dynamic_cast<TData*>(data_);
    if (module) module->CardFormOpen = false;
    bool initFound = false;
    const QString initFile = dbf::resolvePath(QStringLiteral("Init.dbf"), data_->DataFolder(), &initFound);
    if (!initFound)
      ds::DatabaseError(QStringLiteral("В папке данных нет файла настроек %1. Запустите программу в папке данных "
                                       "(там, где лежат Init.dbf и Stacion.dbf) или восстановите Init.dbf из "
                                       "резервной копии.")
                            .arg(QDir::toNativeSeparators(initFile)));
    opening_->EnsureOncoFolderRow();
    if (DetectSprav(data_->DataFolder())) {
      DatabaseOpened = opening_->OpenFileBase();
      // The card editor reads the oncology handbook list from the data module.
      if (module) module->RequiredCatalogs = opening_->RequiredCatalogs;
      kod_lpu->setText(opening_->KodLpu);
      Urov_lpu->setText(opening_->UrovLpu);
      HomeInsurers = opening_->HomeInsurers;
      // What the opening mended or left for the user, in one box.
      if (!opening_->Notices.isEmpty())
        ui::MessageDlg(opening_->Notices.join(QStringLiteral("\n\n")), ui::Icon::Warning, ui::Ok);
    }
  } catch (const ds::EAbort&) {
    DatabaseOpened = false;
  } catch (const std::exception& e) {
    // The program goes on with the database closed; the settings window
    // opens as the splash goes, where the folders can be set right.
    DatabaseOpened = false;
    openingReported_ = true;
    ui::ShowError(QStringLiteral("База данных не открыта.\n\n%1\n\nИсправьте названный файл или укажите папки "
                                   "справочников в окне «Настройка» (меню «Сервис») и запустите программу снова.")
                        .arg(QString::fromUtf8(e.what())));
  }
  CardFormShown = false;
}

void TOpenForm::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TOpenForm::FormShow() {
  ds::Table* init = data_ ? data_->table(QStringLiteral("Init")) : nullptr;
  // Without its settings table the create handler has said so already.
  if (init && !init->Active() && openingReported_) init = nullptr;
  if (init) {
    try {
      if (!init->Active()) init->Open();
      init->SetFiltered(false);
      // Rows are found by ID in any letter case, as the settings query does.
      auto row = [init](const QString& id) -> std::optional<QString> {
        if (!init->Locate(QStringLiteral("ID"), id, ds::loCaseInsensitive)) return std::nullopt;
        return init->FieldByName(QStringLiteral("PATH"))->AsString().trimmed();
      };
      auto whole = [](const std::optional<QString>& v, bool* ok) { return v ? v->toInt(ok) : (*ok = false, 0); };
      bool ok = false;
      const int lpu = whole(row(QStringLiteral("LPU")), &ok);
      if (dm_) dm_->LpuCode = ok ? lpu : 0;

      if (dm_) dm_->ExpertBasePath.clear();
      std::optional<QString> base = row(QStringLiteral("stac_base"));
      if (!base) {
        auto add = [init](const char* id, const char* path) {
          init->Append();
          init->FieldByName(QStringLiteral("SELECT"))->SetValue(5);
          init->FieldByName(QStringLiteral("ID"))->SetValue(QString::fromLatin1(id));
          init->FieldByName(QStringLiteral("PATH"))->SetValue(QString::fromLatin1(path));
          init->PostAndFlush();
        };
        add("stac_base", "");
        // A folder that lost its "stac_base" row may still have the flag:
        // it is not added a second time.
        if (!row(QStringLiteral("pmSBconnect"))) add("pmSBconnect", "1");
        base = QString();
      }
      if (dm_) dm_->ExpertBasePath = TDM::ExpertBasePathFor(*base, data_->DataFolder());

      const int connect = whole(row(QStringLiteral("pmSBconnect")), &ok);
      if (dm_) dm_->AutoConnect = ok && connect == 1;

      // A stored type outside the four the program knows is taken as 1.
      const std::optional<QString> stay = row(QStringLiteral("tipstac"));
      bool isNumber = false;
      const int t = stay ? stay->toInt(&isNumber) : 0;
      setTypeOfStay(isNumber && t >= 1 && t <= 4 ? QString::number(t) : QStringLiteral("1"));
    } catch (const ds::EAbort&) {
    } catch (const std::exception& e) {
      ui::ShowException(e);
    }
  }
  ds::Table* stacion = data_ ? data_->table(QStringLiteral("Stacion")) : nullptr;
  if (stacion && stacion->Active()) Edit1Change();

  if (Form1) {
    Form1->ProgressBar1->hide();
    Form1->Timer1->start();
  } else {
    // Without a splash long jobs show on the status line at once; otherwise
    // once the splash has gone.
    ui::LongJob::SetDisplay(sohoStatus1->jobDisplay());
  }
  if (dm_) {
    QString exe = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    if (!exe.endsWith(u'\\') && !exe.endsWith(u'/')) exe += QDir::separator();
    dm_->ExeFolder = exe;
  }
  StartupDone = true;
}

// --- Type of stay ---------------------------------------------------------------

void TOpenForm::setTypeOfStay(const QString& t) {
  // Another type of stay puts the card table into another range, which would
  // take unsaved edits of the open mode window with it: they are settled first.
  if (t != Edit1->text() && !settleUnsavedWork(true)) {
    bool ok = false;
    const int now = Edit1->text().trimmed().toInt(&ok);
    QAction* items[] = {N3, N4, N8, N16};
    if (ok && now >= 1 && now <= 4) items[now - 1]->setChecked(true);
    return;
  }
  Edit1->setText(t);
}

bool TOpenForm::settleUnsavedWork(bool discardOnNo) {
  // The card editor and the census ask whether to save their edits; the
  // statistical forms keep nothing unsaved.
  TModeWindow* m = mode_;
  if (!m || modeKind_ == Mode::Statistics || !m->HasUnsavedChanges()) return true;
  try {
    const QString question = modeKind_ == Mode::Card ? QStringLiteral("Сохранить сделанные изменения")
                                                      : QStringLiteral("Сохранить сделанные изменения?");
    switch (ui::MessageBox(question, QStringLiteral("Предупреждение"), ui::YesNoCancel, ui::Icon::Warning)) {
      case ui::Yes: return m->SaveChanges();
      case ui::No:
        if (discardOnNo) m->DiscardChanges();
        return true;
      default: return false;
    }
  } catch (const ds::EAbort&) {
    return false;
  } catch (const std::exception& err) {
    // A save that failed keeps the edits on screen.
    ui::ShowException(err);
    return false;
  }
}

void TOpenForm::N3Click() { setTypeOfStay(QStringLiteral("1")); }
void TOpenForm::N4Click() { setTypeOfStay(QStringLiteral("2")); }
void TOpenForm::N8Click() { setTypeOfStay(QStringLiteral("3")); }
void TOpenForm::N16Click() { setTypeOfStay(QStringLiteral("4")); }

void TOpenForm::Edit1Change() {
  ds::Table* stacion = data_ ? data_->table(QStringLiteral("Stacion")) : nullptr;
  if (!stacion || !stacion->Active()) {
    // The menu keeps the type that is in force, which has not changed.
    return;
  }
  try {
    const QString text = Edit1->text().trimmed();
    bool ok = false;
    const int t = text.toInt(&ok);
    if (ok && t >= 1 && t <= 4) {
      QAction* items[] = {N3, N4, N8, N16};
      items[t - 1]->setChecked(true);
      setWindowTitle(CaptionOf(t));
    }
    // The card table shows the cards of this type of stay only (the new
    // range replaces the old one in one pass over the tag).
    const QVariant key = ok ? QVariant(t) : QVariant(text);
    stacion->SetRange({key}, {key});

    // The card editor's pickers and buttons, the census's sheet.
    if (TModeWindow* m = mode_) m->TypeOfStayChanged(t);

    // The census sheet has to be opened anew for the other type of stay.
    if (ds::Dataset* today = data_->dataset(QStringLiteral("ToDayQuery")); today && today->Active()) today->Close();

    if (ds::Table* sank = data_->table(QStringLiteral("Sank"))) {
      if (sank->Active()) {
        const QVariant id = stacion->IsEmpty() ? QVariant() : stacion->FieldValue(QStringLiteral("ID"));
        sank->SetFilter(QStringLiteral("id=") + QString::number(id.toLongLong()));
        sank->Refresh();
        if (TModeWindow* m = mode_) m->SanctionsChanged();
      } else {
        try {
          sank->Open();
        } catch (const ds::EDatabaseError&) {
          sank->Close();
        }
      }
    }
    // The reasons of sanctions lie beside the social groups.
    ds::Table* socium = data_->table(QStringLiteral("Socium"));
    ds::Dataset* qSank = data_->dataset(QStringLiteral("qSank"));
    if (socium && qSank && !qSank->Active()) {
      if (auto* q = dynamic_cast<ds::Query*>(qSank))
        q->DatabaseName = socium->DatabaseName;
      else if (auto* t = dynamic_cast<ds::Table*>(qSank))
        t->DatabaseName = socium->DatabaseName;
    }
  } catch (const ds::EAbort&) {
  } catch (const std::exception& e) {
    ui::ShowException(e);
  }
}

// --- Re-indexing and the about box ---------------------------------------------

bool TOpenForm::ReindexCardTables() {
  if (!data_ || !data_->table(QStringLiteral("Stacion"))) return false;
  // Closing the tables would take unsaved edits with them: the open card
  // editor or census asks first, and Cancel stops here.
  if (!settleUnsavedWork(true)) return false;
  // Oncology edits wait in their tables' caches until the card is saved;
  // they are never dropped without asking.
  if (onco_) {
    bool pending = false;
    for (ds::CachedTable* t : {&onco_->tblOncology, &onco_->tblOncoDecline, &onco_->tblOncoDiagnostics,
                               &onco_->tblOncoDirections})
      pending = pending || (t->Active() && (t->UpdatesPending() || t->Modified()));
    if (pending) {
      switch (ui::MessageBox(QStringLiteral("Сохранить сделанные изменения данных по онкологии?"),
                             QStringLiteral("Предупреждение"), ui::YesNoCancel, ui::Icon::Warning)) {
        case ui::Yes: onco_->ApplyOncoUpdates(); break;
        case ui::No: onco_->CancelOncoUpdates(); break;
        default: return false;
      }
    }
  }

  const QStringList names = {QStringLiteral("Stacion"), QStringLiteral("Operat"), QStringLiteral("Death"),
                             QStringLiteral("ToDay"), QStringLiteral("MTL")};
  QList<ds::Table*> reopen;
  for (const QString& n : names)
    if (ds::Table* t = data_->table(n); t && t->Active()) {
      reopen << t;
      t->Close();
    }
  if (ds::Table* sank = data_->table(QStringLiteral("Sank"))) sank->Close();
  if (onco_) onco_->CloseTables();

  QString failure;
  {
    ui::LongJob job;
    job.step(QStringLiteral("Переиндексирование базы данных"));
    const QString folder = data_->table(QStringLiteral("Stacion"))->DatabaseName;
    TBdeTools tools;
    tools.SetDatabaseName(folder);
    tools.TableNames = cardDatabaseIndexedTables();
    tools.BreakOnError = true;
    tools.OnProcess = [&job](TBdeTools*, const QString& table) {
      job.step(QStringLiteral("Переиндексирование ") + table);
    };
    try {
      // A lost or refused index has no tags left to rebuild from: it is made
      // anew from the table's own definition first, as the opening does.
      for (const QString& name : tools.TableNames) {
        const TDataUpgrade::IndexRepair* known = TDataUpgrade::FindIndexRepair(name);
        const TDataUpgrade::IndexRepair repair = known ? *known : TDataUpgrade::RepairOf(name);
        if (!repair.tags.isEmpty()) TDataUpgrade::RepairIndex(folder, repair);
      }
      if (!tools.Regenerate()) failure = tools.LastError();
    } catch (const ds::EDatabaseError& e) {
      failure = e.message();
    }
  }

  // Every table is open again on every way out, with the type of stay and
  // the sanctions of the current card as before.
  QStringList notOpened;
  for (ds::Table* t : reopen) {
    try {
      t->Open();
    } catch (const ds::EDatabaseError& e) {
      notOpened << e.message();
    }
  }
  if (onco_) {
    try {
      onco_->OpenTables();
    } catch (const ds::EDatabaseError& e) {
      notOpened << e.message();
    }
  }
  Edit1Change();

  if (!failure.isEmpty() || !notOpened.isEmpty()) {
    QString text = failure.isEmpty() ? QString()
                                     : QStringLiteral("Индексы не перестроены: %1.\nЗакройте программу на других "
                                                      "рабочих местах и повторите переиндексирование.")
                                           .arg(failure);
    if (!notOpened.isEmpty())
      text += (text.isEmpty() ? QString() : QStringLiteral("\n")) +
              QStringLiteral("Не открылись таблицы: %1").arg(notOpened.join(QStringLiteral("; ")));
    ui::ShowError(text);
    return false;
  }
  ui::MessageBox(QStringLiteral("Индексы базы данных перестроены."), QStringLiteral("Информация"), ui::Ok,
                 ui::Icon::Information);
  return true;
}

void TOpenForm::N14Click() { ReindexCardTables(); }

QString TOpenForm::AboutVersionLine(const QString& programFile) {
  const QFileInfo info(programFile);
  return QStringLiteral("Версия программы ") + FileVersionText(programFile) + QStringLiteral(" от ") +
         info.lastModified().date().toString(QStringLiteral("dd.MM.yyyy"));
}

void TOpenForm::N21Click() {
  ui::MessageBox(QStringLiteral("Стационар\n\nПрограмма учета больных пролеченных в стационарах\n\n") +
                     AboutVersionLine(QCoreApplication::applicationFilePath()),
                 QStringLiteral("Информация о программе "), ui::Ok, ui::Icon::Information);
}

// --- Shutdown ---------------------------------------------------------------------

void TOpenForm::N13Click() {
  if (ui::MessageBox(QStringLiteral("Закончить работу"), QStringLiteral("Подтверждение"), ui::YesNo,
                     ui::Icon::Question) == ui::Yes)
    close();
}

void TOpenForm::closeEvent(QCloseEvent* e) {
  // A save that failed keeps the program open with the edits on screen; No
  // leaves the edits unsaved as the program ends.
  const bool stay = !settleUnsavedWork(false);
  writeTypeOfStay();
  if (stay) {
    e->ignore();
    return;
  }
  if (keepsPlace_) ui::SetUserSetting(QString::fromLatin1(kPlaceKey), saveGeometry());
  e->accept();
}

void TOpenForm::KeepPlaceInSettings() {
  keepsPlace_ = true;
  const QByteArray kept = ui::UserSetting(QString::fromLatin1(kPlaceKey)).toByteArray();
  // A place kept on a larger screen is brought onto this one by Qt.
  if (!kept.isEmpty()) restoreGeometry(kept);
}

bool TOpenForm::eventFilter(QObject* watched, QEvent* e) {
  // The mode window fills the client area and grows and shrinks with it.
  if (e->type() == QEvent::Resize && watched == ClientArea->viewport() && mode_) tileHorizontally();
  return QMainWindow::eventFilter(watched, e);
}

void TOpenForm::SaveCardTables() {
  for (const char* name : {"Stacion", "Operat", "Death"})
    if (ds::Table* t = data_ ? data_->table(QString::fromLatin1(name)) : nullptr; t && t->Active()) t->PostAndFlush();
}

void TOpenForm::writeTypeOfStay() {
  ds::Table* init = data_ ? data_->table(QStringLiteral("Init")) : nullptr;
  if (!init) return;
  try {
    if (!init->Active()) {
      // A folder without a settings table has nowhere to keep the type.
      bool exists = false;
      dbf::resolvePath(QStringLiteral("Init.dbf"), data_->DataFolder(), &exists);
      if (!exists) return;
      init->Open();
    }
    init->SetFiltered(false);
    if (!init->Locate(QStringLiteral("SELECT"), 9)) return;
    if (init->State() != ds::DataSetState::Edit) init->Edit();
    init->FieldByName(QStringLiteral("PATH"))->SetValue(Edit1->text().trimmed());
    init->PostAndFlush();
  } catch (const ds::EAbort&) {
  } catch (const std::exception& e) {
    // The type of stay is a convenience for the next start; failing to keep
    // it must not keep the program from closing.
    ui::ShowException(e);
  }
}
