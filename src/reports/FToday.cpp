/*
 * Builds and drives the daily census window. The constructor makes the menu, wires each button and
 * menu action through ui::guarded, lays out both grids over the data module's ToDayQuerySource and
 * hooks row edits to enable saving. Sheets are opened, moved and recreated through openSheet,
 * which asks TCensus to load the day and then shows the grid that fits the type of stay;
 * showNoSheet is the state with no sheet. The enabled state of b_Save is the only unsaved-changes
 * flag, read by askSave, HasUnsavedChanges and closeEvent.
 */
#include "FToday.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>

#include "common/Frame.h"
#include "common/FrameRoutines.h"
#include "database/DataModul.h"
#include "platform/print/gridprint.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/gridfooter.h"
#include "platform/widgets/prompt.h"
#include "reports/Census.h"
#include "reports/StatForms.h"
#include "reports/ToDayDlg.h"
#include "ui_FToday.h"

// Set by the constructor and cleared by the destructor only while it still points at this window,
// so a newer window's pointer is not wiped.
TToDay* ToDay = nullptr;

namespace {
// Turns this file's UTF-8 literals, including the Cyrillic texts, into QString.
QString S(const char* s) { return QString::fromUtf8(s); }
QString dayText(const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); }
// Least widths in pixels of the koiki_lst column, the count columns and the end_day column; a
// title's longest word can widen a column further in setupGrid.
constexpr int kNameWidth = 220, kCountWidth = 58, kEndWidth = 80;
}  // namespace

TToDay::TToDay(TData& data, TDayDlg& dialog, QWidget* parent)
    : TModeWindow(parent),
      ui(std::make_unique<Ui::TToDay>()),
      data_(data),
      dialog_(dialog),
      census_(std::make_unique<reports::TCensus>(data)) {
  ui->setupUi(this);
  setObjectName(QStringLiteral("ToDay"));
  setAttribute(Qt::WA_DeleteOnClose);
  ToDay = this;

  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  QMenu* menu = MainMenu1->addMenu(S("Ежедневки"));
  menu->setObjectName(QStringLiteral("N5"));
  // Each menu item gets a Latin object name, a shortcut bound to this window and a handler wrapped
  // by ui::guarded together with the window.
  auto item = [&](const char* name, const char* text, const char* key, void (TToDay::*handler)()) {
    QAction* a = menu->addAction(S(text));
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcut(QKeySequence(QString::fromLatin1(key)));
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, ui::guarded(this, handler));
    return a;
  };
  N1 = item("N1", "Открыть", "Ctrl+O", &TToDay::b_OpenClick);
  N2 = item("N2", "Сохранить", "Ctrl+S", &TToDay::b_SaveClick);
  N3 = item("N3", "Печать", "Ctrl+P", &TToDay::b_PrintClick);
  N4 = menu->addSeparator();
  N4->setObjectName(QStringLiteral("N4"));
  // "Закрыть ежедневку" closes the window, after the save question.
  N6 = menu->addAction(S("Закрыть ежедневку"));
  N6->setObjectName(QStringLiteral("N6"));
  N6->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
  // close() goes through closeEvent, so the save question is asked there rather than here.
  connect(N6, &QAction::triggered, this, ui::guarded([this] { close(); }));
  // The shortcuts work while the window is open, also once its menu has
  // joined the main window's.
  for (QAction* a : {N1, N2, N3, N6}) addAction(a);
  // The menu bar is never shown inside this window; the actions added to the window above still
  // carry the shortcuts.
  MainMenu1->hide();

  connect(ui->b_Open, &QToolButton::clicked, this, ui::guarded(this, &TToDay::b_OpenClick));
  connect(ui->b_Save, &QToolButton::clicked, this, ui::guarded(this, &TToDay::b_SaveClick));
  connect(ui->b_Del, &QToolButton::clicked, this, ui::guarded(this, &TToDay::b_DelClick));
  connect(ui->b_Print, &QToolButton::clicked, this, ui::guarded(this, &TToDay::b_PrintClick));
  connect(ui->ToDayDown, &QToolButton::clicked, this, ui::guarded(this, &TToDay::ToDayDownClick));
  connect(ui->ToDayUp, &QToolButton::clicked, this, ui::guarded(this, &TToDay::ToDayUpClick));
  connect(ui->ToDayNew, &QToolButton::clicked, this, ui::guarded(this, &TToDay::ToDayNewClick));

  // Both grids are prepared up front, the first with the columns of type of stay 1 and the second
  // with those of type 2; openSheet later shows only one of them.
  setupGrid(ui->DBGridEh1, 1);
  setupGrid(ui->DBGridEh2, 2);
  ui->Footer1->setGrid(ui->DBGridEh1);
  ui->Footer2->setGrid(ui->DBGridEh2);

  // Any row going into editing is a change to save.
  data_.ToDayQueryAfterEdit = [this] { ui->b_Save->setEnabled(true); };
  // The window starts with no sheet: grids hidden, Panel1 shown and the sheet commands disabled.
  showNoSheet();
}

TToDay::~TToDay() {
  // FormDestroy: the mode item loses its mark, the sheet closes.
  data_.ToDayQueryAfterEdit = nullptr;
  // The sheet is closed before census_ is released; a std::exception from closing is swallowed so
  // that it does not leave the destructor.
  try {
    census_->CloseSheet();
    census_.reset();
  } catch (const std::exception&) {
  }
  // Tells the current frame, if there is one, that the census mode has closed.
  if (TFrame* frame = TFrame::Current()) frame->CensusModeClosed();
  if (ToDay == this) ToDay = nullptr;
}

// The columns come from reports::CensusColumns for the given type; koiki_lst gets the fixed footer
// text and every other column a footer sum.
void TToDay::setupGrid(ui::DBGrid* grid, int tipStac) {
  QStringList fields, titles;
  const auto columns = reports::CensusColumns(tipStac);
  for (const auto& c : columns) {
    fields << c.field;
    titles << c.title;
  }
  grid->setDataSource(&data_.ToDayQuerySource);
  grid->setColumns(fields, titles);
  grid->setGroupedTitles(true);
  for (const auto& c : columns) {
    grid->setColumnReadOnly(c.field, c.readOnly);
    if (c.field == QLatin1String("koiki_lst"))
      grid->setFooterText(c.field, S("Всего"));
    else
      grid->setFooterSum(c.field);
  }
  grid->setFrozenColumns(1);
  grid->PostEditOnLeave = true;
  grid->EnterMovesToNextCell = true;
  grid->AllowInsert = false;
  // The columns get their widths whenever the grid is laid out anew.
  // A column is at least as wide as the longest word of its own title, so
  // that no word of a title is cut.
  std::vector<int> least;
  for (const auto& c : columns) {
    int w = c.field == QLatin1String("koiki_lst") ? kNameWidth
            : c.field == QLatin1String("end_day") ? kEndWidth
                                                   : kCountWidth;
    // Only the last '|'-separated part of a grouped title is measured, word by word; a count
    // column whose longest word measures 70 pixels gets max(58, 70 + 12) = 82.
    for (const QString& word : c.title.section(QLatin1Char('|'), -1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
      w = std::max(w, grid->horizontalHeader()->fontMetrics().horizontalAdvance(word) + 12);
    least.push_back(w);
  }
  // The lambda holds its own copy of least so that it outlives this call, and it sets no more
  // columns than both the model and least have.
  auto widths = [grid, least] {
    const int n = grid->gridModel().columnCount();
    for (int c = 0; c < n && c < int(least.size()); ++c) grid->setColumnWidth(c, least[size_t(c)]);
  };
  // The widths are applied again after each reset of the model, and once now for the model as it
  // stands.
  connect(&grid->gridModel(), &QAbstractItemModel::modelReset, grid, widths);
  widths();
}

int TToDay::currentTipStac() const {
  bool ok = false;
  // A missing frame or a text that is not a whole number both give 1; a text of " 2 " gives 2.
  const int t = TFrame::Current() ? TFrame::Current()->TypeOfStayText().trimmed().toInt(&ok) : 1;
  return ok ? t : 1;
}

ui::DBGrid* TToDay::VisibleGrid() const {
  // Null with no sheet open; otherwise whichever grid openSheet left visible.
  if (!census_->IsOpen()) return nullptr;
  if (!ui->DBGridEh1->isHidden()) return ui->DBGridEh1;
  if (!ui->DBGridEh2->isHidden()) return ui->DBGridEh2;
  return nullptr;
}

void TToDay::showNoSheet() {
  for (QWidget* w : std::initializer_list<QWidget*>{ui->DBGridEh1, ui->Footer1, ui->DBGridEh2, ui->Footer2}) w->hide();
  ui->Panel1->show();
  ui->Otdel->clear();
  ui->T_date->clear();
  // Disabling b_Save is what clears the unsaved-changes state.
  ui->b_Save->setEnabled(false);
  updateButtons();
}

void TToDay::updateButtons() {
  const bool open = census_->IsOpen();
  ui->b_Del->setEnabled(open);
  ui->ToDayNew->setEnabled(open);
  // The day before and the day after are offered only when TCensus reports such a day; with day d
  // open, ToDayDown is enabled only if HasDay(d - 1) is true.
  ui->ToDayDown->setEnabled(open && census_->HasDay(census_->Day().addDays(-1)));
  ui->ToDayUp->setEnabled(open && census_->HasDay(census_->Day().addDays(1)));
}

bool TToDay::openSheet(const QDate& day, int otdel, const QString& name, int tipStac) {
  // On failure the half-opened sheet is closed and the window falls back to no sheet before the
  // error goes on to the caller; the window's own state changes only after OpenDay succeeded.
  try {
    census_->OpenDay(day, otdel, tipStac);
  } catch (...) {
    census_->CloseSheet();
    showNoSheet();
    throw;
  }
  otdelName_ = name;
  ui->b_Save->setEnabled(false);
  // Type 1 shows DBGridEh1 with Footer1; any other type shows DBGridEh2 with Footer2.
  const bool day24 = tipStac == 1;
  ui->Panel1->hide();
  ui->DBGridEh1->setVisible(day24);
  ui->Footer1->setVisible(day24);
  ui->DBGridEh2->setVisible(!day24);
  ui->Footer2->setVisible(!day24);
  ui->Otdel->setText(name);
  ui->T_date->setText(dayText(day));
  updateButtons();
  return true;
}

bool TToDay::OpenDay(const QString& dateText) {
  const QString text = dateText.trimmed();
  // With a blank text the dialog supplies day, department and name, and the frame supplies the
  // type; cancelling returns false and leaves the open sheet as it is.
  if (text.isEmpty()) {
    if (dialog_.exec() != QDialog::Accepted) return false;
    return openSheet(dialog_.ChosenDate(), dialog_.ChosenOtdel(), dialog_.ChosenName(), currentTipStac());
  }
  // Parsing is strict dd.MM.yyyy, so a day or month written without its leading zero is refused
  // with a message.
  const QDate day = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
  if (!day.isValid()) {
    ui::ShowError(S("Неверная дата ежедневки «%1». Укажите день в виде дд.мм.гггг.").arg(text));
    return false;
  }
  // With a sheet open, its department, name and type are kept, so a typed date changes only the
  // day.
  if (census_->IsOpen()) return openSheet(day, census_->Otdel(), otdelName_, census_->TipStac());
  return openSheet(day, dialog_.ChosenOtdel(), dialog_.ChosenName(), currentTipStac());
}

bool TToDay::SaveDay() {
  QString error;
  if (census_->SaveDay(&error)) {
    ui->b_Save->setEnabled(false);
    return true;
  }
  // The edits stay on screen, to be saved again.
  ui->b_Save->setEnabled(true);
  ui::MessageDlg(error, ui::Icon::Error, ui::Ok);
  return false;
}

bool TToDay::askSave() {
  // With nothing unsaved the command goes on without a question.
  if (!ui->b_Save->isEnabled()) return true;
  switch (ui::MessageBox(S("Сохранить сделанные изменения?"), S("Предупреждение"), ui::YesNoCancel, ui::Icon::Warning)) {
    // Yes returns SaveDay's result, so a failed save stops the command; No lets the edits go when
    // the next sheet opens; Cancel or any other answer stops.
    case ui::Yes: return SaveDay();
    case ui::No: return true;
    default: return false;
  }
}

void TToDay::b_OpenClick() {
  if (askSave()) OpenDay(QString());
}

void TToDay::b_SaveClick() { SaveDay(); }

void TToDay::ToDayDownClick() {
  if (census_->IsOpen() && askSave())
    openSheet(census_->Day().addDays(-1), census_->Otdel(), otdelName_, census_->TipStac());
}

void TToDay::ToDayUpClick() {
  if (census_->IsOpen() && askSave())
    openSheet(census_->Day().addDays(1), census_->Otdel(), otdelName_, census_->TipStac());
}

void TToDay::ToDayNewClick() {
  if (!census_->IsOpen() || !askSave()) return;
  // When NewDay gives no day, the current sheet stays as it is.
  if (const auto day = census_->NewDay()) openSheet(*day, census_->Otdel(), otdelName_, census_->TipStac());
}

void TToDay::b_DelClick() {
  if (!census_->IsOpen()) return;
  if (ui::MessageBox(S("Вы действительно хотите удалить ВСЕ ежедневки с датой позже текущей?\n\r"
                       "Восстановить удаленные ежеденвки будет невозможно!!!"),
                     S("Предупреждение"), ui::YesNo, ui::Icon::Warning) != ui::Yes)
    return;
  // Runs only after a Yes; the buttons are then refreshed because the days HasDay finds may have
  // changed.
  census_->DeleteLater();
  updateButtons();
}

void TToDay::b_PrintClick() {
  ui::DBGrid* grid = VisibleGrid();
  if (!grid) {
    ui::MessageDlg(S("Ежедневка не открыта: печатать нечего. Откройте ежедневку кнопкой «Открыть» и повторите печать."),
                   ui::Icon::Information, ui::Ok);
    return;
  }
  print::GridPrint doc(grid->gridModel(), print::columnsOfGrid(*grid));
  // The department name goes through PadStr with width 100, followed by " за " and the day shown
  // in T_date.
  doc.textBefore = S("Отделение: ") + TFrameRoutines::PadStr(otdelName_, QStringLiteral(" "), 100, QLatin1Char('R')) +
                   S(" за ") + ui->T_date->text();
  QString caption = TFrame::Current() ? TFrame::Current()->Caption() : QString();
  // Only the caption's part from its first '(' is kept, at most 255 characters: a caption of "Stac
  // (Dept 3)" gives "(Dept 3)", and one with no bracket gives nothing.
  const int bracket = caption.indexOf(QLatin1Char('('));
  caption = bracket >= 0 ? caption.mid(bracket, 255) : QString();
  doc.headerCenter = data_.HospitalName() + QLatin1Char(' ') + caption;
  print::PageSetup setup;
  setup.orientation = print::Orientation::Landscape;
  print::print(doc, setup, print::Destination::Printer, windowTitle(), this);
}

void TToDay::closeEvent(QCloseEvent* e) {
  bool close = false;
  // askSave runs inside ui::guard; if it throws, close stays false and the window stays open.
  ui::guard([&] { close = askSave(); });
  if (close)
    e->accept();
  else
    e->ignore();
}

bool TToDay::HasUnsavedChanges() const { return ui->b_Save->isEnabled(); }

bool TToDay::SaveChanges() { return SaveDay(); }

void TToDay::DiscardChanges() {
  // Drops the edits by closing the sheet without saving.
  census_->CloseSheet();
  showNoSheet();
}

void TToDay::TypeOfStayChanged(int) {
  // The sheet belongs to the type it was opened for: it has to be opened anew.
  census_->CloseSheet();
  showNoSheet();
}
