/*
 * Binds the territory grid and the insurer grid to the data module's sources, makes both read-only
 * with single-row selection, and routes their focus and key events through eventFilter. Characters
 * typed in the territory grid go to a TerritoryTypeAhead, whose answer picks a step: go to the
 * first territory, move focus to the insurers, cancel, or stay. locate then moves Terr_Query to
 * the first territory name beginning with the typed text. The global SelectPolis points at the
 * first dialog made and is cleared only by that dialog's destructor.
 */
#include "card/Sel_Polis.h"

#include "common/FrameRoutines.h"
#include "database/DataModul.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/prompt.h"

#include "ui_Sel_Polis.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>

// Set by the first constructed dialog only; later dialogs leave it pointing at the first one.
TSelectPolis* SelectPolis = nullptr;

TSelectPolis::TSelectPolis(TData& data, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::SelectPolis>()), data_(data) {
  ui_->setupUi(this);
  setWindowFlags((windowFlags() | Qt::WindowMaximizeButtonHint) & ~Qt::WindowContextHelpButtonHint);
  DBGrid1 = ui_->DBGrid1;
  DBGrid2 = ui_->DBGrid2;
  Label1 = ui_->Label1;
  if (!SelectPolis) SelectPolis = this;

  DBGrid1->setDataSource(&data_.TerrSource);
  DBGrid1->setColumns({QStringLiteral("NAIM")}, {QStringLiteral("Территория")});
  DBGrid2->setDataSource(&data_.Polis_TerrSource);
  DBGrid2->setColumns({QStringLiteral("COMPANY")}, {QStringLiteral("Страховые компании")});
  for (ui::DBGrid* g : {DBGrid1, DBGrid2}) {
    g->setDataReadOnly(true);
    g->AllowInsert = false;
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    g->horizontalHeader()->setStretchLastSection(true);
    g->verticalHeader()->hide();
    // The filter lets the dialog see each grid's focus and key events before the grid handles
    // them.
    g->installEventFilter(this);
  }
  connect(DBGrid2, &QAbstractItemView::doubleClicked, this, &QDialog::accept);
  connect(ui_->Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui_->Button2, &QPushButton::clicked, this, &QDialog::reject);
}

TSelectPolis::~TSelectPolis() {
  if (SelectPolis == this) SelectPolis = nullptr;
}

void TSelectPolis::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  ui::guard([this] { FormShow(); });
}

void TSelectPolis::FormShow() {
  // Each dataset is opened only when closed, so showing the dialog again keeps the current rows.
  for (ds::Dataset* d : std::initializer_list<ds::Dataset*>{&data_.Terr_Query, &data_.Polis_TerrQuery})
    if (!d->Active()) d->Open();
  if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
  DBGrid1->setFocus();
}

void TSelectPolis::DBGrid1Enter() {
  TFrameRoutines::ch_lang(QStringLiteral("ru"));
  // Entering the territory list starts the typed text afresh and hides the label.
  typed_.Clear();
  Label1->clear();
  Label1->hide();
}

void TSelectPolis::DBGrid1Exit() { Label1->hide(); }

void TSelectPolis::DBGrid1KeyUp(int key) {
  // These keys move the row by hand, so the typed text no longer matches the row and is dropped.
  if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
    typed_.Clear();
    Label1->hide();
  }
}

bool TSelectPolis::DBGrid1KeyPress(QChar c) {
  using A = card::TerritoryTypeAhead::Answer;
  const A answer = typed_.KeyPress(c);
  Label1->setText(typed_.Text());
  Label1->setVisible(typed_.LabelVisible());
  switch (answer) {
    case A::First:
      if (data_.Terr_Query.Active()) data_.Terr_Query.First();
      break;
    case A::Insurers:
      DBGrid2->setFocus();
      break;
    case A::Cancel:
      reject();
      // The dialog is closing, so the function returns before any locate.
      return true;
    case A::Stay:
      break;
  }
  if (typed_.Locate()) locate();
  return true;
}

void TSelectPolis::locate() {
  ds::Dataset& terr = data_.Terr_Query;
  if (!terr.Active()) return;
  QStringList names;
  ds::Field* naim = terr.FieldByName(QStringLiteral("NAIM"));
  // Names are read by row index through rowValue instead of walking the dataset. A negative result
  // from FirstBeginningWith leaves the row as it was; otherwise, for example, found 2 goes First
  // and then MoveBy(2) lands on the third row.
  for (int row = 0; row < terr.RecordCount(); ++row) names << terr.rowValue(row, naim).toString();
  const int found = card::FirstBeginningWith(names, typed_.Text());
  if (found < 0) return;
  terr.First();
  terr.MoveBy(found);
}

bool TSelectPolis::eventFilter(QObject* watched, QEvent* e) {
  if (watched == DBGrid1) {
    if (e->type() == QEvent::FocusIn) ui::guard([this] { DBGrid1Enter(); });
    if (e->type() == QEvent::FocusOut) ui::guard([this] { DBGrid1Exit(); });
    if (e->type() == QEvent::KeyRelease)
      ui::guard([&] { DBGrid1KeyUp(static_cast<QKeyEvent*>(e)->key()); });
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      QChar c;
      switch (k->key()) {
        // Backspace, Enter and Escape become the control characters 0x08, 0x0D and 0x1B for the
        // type-ahead, and any other key counts only when it yields one printable character. A key
        // that gives a character is consumed here, while keys giving none, such as the arrows,
        // reach the grid.
        case Qt::Key_Backspace: c = QChar(0x08); break;
        case Qt::Key_Return:
        case Qt::Key_Enter: c = QChar(0x0D); break;
        case Qt::Key_Escape: c = QChar(0x1B); break;
        default:
          if (k->text().size() == 1 && k->text()[0].isPrint()) c = k->text()[0];
      }
      if (!c.isNull()) {
        ui::guard([&] { DBGrid1KeyPress(c); });
        return true;
      }
    }
  }
  // In the insurer list, Enter accepts with the current row as the choice and Escape cancels; both
  // keys are consumed.
  if (watched == DBGrid2 && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      accept();
      return true;
    }
    if (key == Qt::Key_Escape) {
      reject();
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}
