/*
 * Drives the window for departments and their beds. The departments grid and the name editor both
 * work on data_.Otdel, and the beds grid on data_.Nastro. The bed caption is refreshed whenever
 * the current department moves or its data changes. Showing the window lists every department and
 * fills the organisation choice. Hiding it first settles a row still being typed, then saves and
 * hides through the facility helpers, and last unlinks beds in FormClose. Buttons, double clicks
 * and the Insert and Delete keys all reach the same handlers.
 */
#include "facility/Nastr.h"

#include "database/DataModul.h"
#include "database/FacilityData.h"
#include "facility/Add_koika.h"
#include "facility/Rekvizit.h"
#include "platform/widgets/keyboardlayout.h"
#include "platform/widgets/prompt.h"
#include "ui_Nastr.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>

TNast* Nast = nullptr;

TNast::TNast(TData& data, QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::Nast>()), data_(data) {
  ui->setupUi(this);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);

  ui->DBGrid1->setDataSource(&data.OtdelSource);
  ui->DBGrid1->setColumns({QStringLiteral("NAME")}, {QStringLiteral("Наименование отделений")});
  ui->DBGrid1->setColumnWidth(0, 247);
  ui->DBGrid1->horizontalHeader()->setStretchLastSection(true);
  ui->DBGrid1->EnterMovesToNextCell = true;

  ui->sohoDBGrid2->setDataSource(&data.NastroSource);
  ui->sohoDBGrid2->setColumns({QStringLiteral("lst_koika")}, {QStringLiteral("Койки")});
  // Beds are never typed in here: they are added only through the AddKoika dialog (double click,
  // SpeedButton1 or Insert) and removed through bDeleteClick.
  ui->sohoDBGrid2->setDataReadOnly(true);
  ui->sohoDBGrid2->AllowInsert = false;
  ui->sohoDBGrid2->setSelectionBehavior(QAbstractItemView::SelectRows);
  ui->sohoDBGrid2->horizontalHeader()->setStretchLastSection(true);
  // Insert and Delete pressed on the beds grid are caught in eventFilter and become adding and
  // deleting a bed.
  ui->sohoDBGrid2->installEventFilter(this);
  ui->DBGrid1->installEventFilter(this);

  ui->DBEdit1->setDataSource(&data.OtdelSource);
  ui->DBEdit1->setDataField(QStringLiteral("NAME"));
  ui->DBEdit1->OnChange = [this](ui::DBEdit&) { ui::guard([this] { DBEdit1Change(); }); };
  // The caption follows the current department and its name as they change.
  ui::DatasetModel* departments = &ui->DBGrid1->gridModel();
  connect(departments, &ui::DatasetModel::currentRowChanged, this, ui::guarded(this, &TNast::DBEdit1Change));
  connect(departments, &QAbstractItemModel::dataChanged, this, ui::guarded(this, &TNast::DBEdit1Change));
  connect(departments, &QAbstractItemModel::modelReset, this, ui::guarded(this, &TNast::DBEdit1Change));

  connect(ui->Otdel_add, &QToolButton::clicked, this, ui::guarded(this, &TNast::Otdel_addClick));
  connect(ui->Otdel_Del, &QToolButton::clicked, this, ui::guarded(this, &TNast::Otdel_DelClick));
  connect(ui->SpeedButton1, &QToolButton::clicked, this, ui::guarded(this, &TNast::sohoDBGrid2DblClick));
  connect(ui->sohoDBGrid2, &QAbstractItemView::doubleClicked, this, ui::guarded(this, &TNast::sohoDBGrid2DblClick));
  connect(ui->bDelete, &QToolButton::clicked, this, ui::guarded(this, &TNast::bDeleteClick));
  connect(ui->Rekvisit, &QPushButton::clicked, this, ui::guarded(this, &TNast::RekvisitClick));
  connect(ui->Button1, &QPushButton::clicked, this, ui::guarded(this, &TNast::Button1Click));
  // The signal comes from the whole application, so focusMoved itself drops the changes that
  // happen while this window is hidden.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    ui::guard([&] { focusMoved(old, now); });
  });
  if (!Nast) Nast = this;
}

TNast::~TNast() {
  if (Nast == this) Nast = nullptr;
}

void TNast::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Only a show asked for by the program reloads the lists; a spontaneous show from the window
  // system leaves the user's work as it is.
  if (!e->spontaneous()) ui::guard([this] { FormShow(); });
}

void TNast::hideEvent(QHideEvent* e) {
  QDialog::hideEvent(e);
  if (e->spontaneous()) return;
  // Each step runs in its own guard, so FormClose still unlinks beds when FormHide throws; the
  // saving comes first.
  ui::guard([this] { FormHide(); });
  ui::guard([this] { FormClose(); });
}

void TNast::FormShow() {
  facility::ShowAllDepartments(data_);
  const facility::LpuChoices lpu = facility::ListLpu(data_);
  {
    // Blocked so that rebuilding the list and choosing the own organisation (lpu.own) raises no
    // change signals.
    const QSignalBlocker block(ui->ComboBox1);
    ui->ComboBox1->clear();
    ui->ComboBox1->addItems(lpu.names);
    ui->ComboBox1->setCurrentIndex(lpu.own);
  }
  data_.Otdel.First();
  // The caption is set directly here rather than left to the model's signals after First().
  DBEdit1Change();
  ui->DBGrid1->setFocus();
}

void TNast::DBEdit1Change() {
  // With no table open or no rows, the name is empty and the caption reads "  Койки в  отделении
  // ".
  const QString name =
      data_.Otdel.Active() && !data_.Otdel.IsEmpty() ? data_.Otdel.FieldByName(QStringLiteral("NAME"))->AsString().trimmed()
                                                     : QString();
  ui->Koiki->setTitle(QStringLiteral("  Койки в ") + name + QStringLiteral(" отделении  "));
}

void TNast::FormHide() {
  // A row still being typed is kept, or dropped when it has no name.
  if (data_.Otdel.Active()) data_.Otdel.CheckBrowseMode();
  // This runs after CheckBrowseMode, so a row just typed is posted first and kept or deleted by
  // its name.
  facility::DeleteNamelessDepartments(data_);
  facility::SetOwnLpu(data_, ui->ComboBox1->currentText());
  facility::HideDepartments(data_);
}

void TNast::FormClose() { facility::UnlinkBeds(data_); }

void TNast::Button1Click() { accept(); }

void TNast::DBGrid1Enter() { ui::KeyboardLayout::Switch(QStringLiteral("ru")); }

void TNast::DBGrid1Exit() {
  facility::DeleteNamelessDepartments(data_);
  DBEdit1Change();
}

void TNast::focusMoved(QWidget* old, QWidget* now) {
  // The cell editor is a child of the grid, so isAncestorOf counts it as inside.
  auto inGrid = [this](QWidget* w) { return w && (w == ui->DBGrid1 || ui->DBGrid1->isAncestorOf(w)); };
  if (!isVisible()) return;
  // The cell editor is part of the grid: moving into it is no exit.
  if (inGrid(now) && !inGrid(old)) DBGrid1Enter();
  // Focus going to another window, or to nothing, is not an exit, so switching away does not
  // delete a nameless row that is still being typed.
  if (inGrid(old) && !inGrid(now) && now && now->window() == this) DBGrid1Exit();
}

void TNast::Otdel_addClick() {
  data_.Otdel.Append();
  // The grid gets focus first so that edit() opens the editor on the new row's current cell.
  ui->DBGrid1->setFocus();
  const QModelIndex cell = ui->DBGrid1->currentIndex();
  if (cell.isValid()) ui->DBGrid1->edit(cell);
}

void TNast::Otdel_DelClick() {
  if (!data_.Otdel.Active() || data_.Otdel.IsEmpty()) return;
  if (ui::MessageBox(QStringLiteral(" Вы действительно хотите удалить текущее отделение? "),
                     QStringLiteral("Предупреждение"), ui::YesNo, ui::Icon::Warning) != ui::Yes)
    return;
  data_.Otdel.Delete();
  // The deletion is flushed at once and the caption is then moved to the department that became
  // current.
  data_.Otdel.FlushBuffers();
  DBEdit1Change();
}

void TNast::sohoDBGrid2DblClick() {
  if (!data_.Otdel.Active() || data_.Otdel.IsEmpty()) return;
  // A department that has no name yet gets no beds.
  if (data_.Otdel.FieldByName(QStringLiteral("NAME"))->AsString().trimmed().isEmpty()) return;
  // Nothing happens when the bed dialog was never made or was cancelled.
  if (!AddKoika || ui::ExecDialog(*AddKoika) != QDialog::Accepted) return;
  facility::AddBed(data_, AddKoika->ChosenTip());
}

void TNast::bDeleteClick() {
  if (!data_.Nastro.Active() || data_.Nastro.IsEmpty()) return;
  if (ui::MessageBox(QStringLiteral(" Вы действительно хотите удалить текущую койку? "),
                     QStringLiteral("Предупреждение"), ui::YesNo, ui::Icon::Warning) != ui::Yes)
    return;
  data_.Nastro.Delete();
  data_.Nastro.FlushBuffers();
}

void TNast::RekvisitClick() {
  if (!Rekviz) return;
  // Set before the dialog runs, because its FormShow copies OwnName into the name field.
  Rekviz->OwnName = ui->ComboBox1->currentText();
  ui::ExecDialog(*Rekviz);
}

bool TNast::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->sohoDBGrid2 && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Insert) {
      ui::guard([this] { sohoDBGrid2DblClick(); });
      // The key is consumed so that the grid does not also act on it.
      return true;
    }
    if (key == Qt::Key_Delete) {
      ui::guard([this] { bDeleteClick(); });
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
