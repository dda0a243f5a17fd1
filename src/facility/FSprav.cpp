/*
 * Handbooks window. The constructor binds each page's read-only grid to a data-module source,
 * fills the oncology catalogue types and wires the buttons. showEvent runs FormShow, and also the
 * policy count when the window opens on TabSheet3. Policy search, MES search, holiday deletion and
 * addition, and the oncology filter each hand their inputs to facility helpers and then only
 * report or refocus. The event filter switches the keyboard layout as the search edits gain focus,
 * and makes Escape and Enter in the MES code edit clear it or search.
 */
#include "facility/FSprav.h"

#include "database/DataModul.h"
#include "database/FacilityData.h"
#include "common/HandbookTitles.h"
#include "database/uDM_ONCO.h"
#include "facility/Add_Hollyday.h"
#include "platform/widgets/keyboardlayout.h"
#include "platform/widgets/prompt.h"
#include "ui_FSprav.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTabBar>
#include <QTimer>

TSprav* Sprav = nullptr;

namespace {

// Every grid is made read-only with no inserting and a stretched last column; wholeRow also
// selects entire rows.
void readOnlyGrid(ui::DBGrid* g, bool wholeRow) {
  g->setDataReadOnly(true);
  g->AllowInsert = false;
  if (wholeRow) g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->horizontalHeader()->setStretchLastSection(true);
}

// Fusion and other styles size a tab for one line of text.
class TwoLineTabBar : public QTabBar {
 public:
  using QTabBar::QTabBar;

 protected:
  // Every tab gets the height of the tallest caption. When one tab holds one line break, lines is
  // 2 and the height is at least twice the font height plus 10.
  QSize tabSizeHint(int index) const override {
    QSize s = QTabBar::tabSizeHint(index);
    int lines = 1;
    for (int i = 0; i < count(); ++i) lines = std::max(lines, int(tabText(i).count(u'\n')) + 1);
    const int text = fontMetrics().height() * lines;
    if (s.height() < text + 10) s.setHeight(text + 10);
    return s;
  }
};

}  // namespace

TSpravPages::TSpravPages(QWidget* parent) : QTabWidget(parent) { setTabBar(new TwoLineTabBar(this)); }

TSprav::TSprav(TData& data, TDM_ONCO* onco, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::Sprav>()), data_(data), onco_(onco) {
  ui->setupUi(this);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);

  ui->DBGridEh2->setDataSource(&data.PolisSource);
  ui->DBGridEh2->setColumns({"SERIA", "NUMBER", "FAMILY", "NAME", "FATHER", "SEX", "BIRTHDAY"},
                            {"Серия", "Номер", "Фамилия", "Имя", "Отчество", "Пол", "День рождения"});
  readOnlyGrid(ui->DBGridEh2, true);
  {
    // There are six widths for seven columns: BIRTHDAY takes the space the stretched last column
    // leaves.
    const int widths[] = {70, 150, 170, 120, 160, 40};
    for (int c = 0; c < 6; ++c) ui->DBGridEh2->setColumnWidth(c, widths[c]);
  }
  ui->ProgressPolis->setTextVisible(false);
  ui->DBGridEh3->setDataSource(&data.LstOperSource);
  ui->DBGridEh3->setColumns({"ID", "NAME"}, {"Шифр", "Наименование операции"});
  readOnlyGrid(ui->DBGridEh3, false);
  ui->DBGridEh4->setDataSource(&data.CompOperSource);
  ui->DBGridEh4->setColumns({"ID", "NAME"}, {"Шифр", "Наименование осложнения операции"});
  readOnlyGrid(ui->DBGridEh4, false);
  ui->DBGridEh5->setDataSource(&data.LstAnaestSource);
  ui->DBGridEh5->setColumns({"ID", "NAME"}, {"Шифр", "Наименование анестезиологического пособия"});
  readOnlyGrid(ui->DBGridEh5, false);
  ui->DBGridEh6->setDataSource(&data.HolidaySource);
  ui->DBGridEh6->setColumns({"DATA", "NAIM"}, {"Дата", "Наименование праздника"});
  readOnlyGrid(ui->DBGridEh6, false);
  // Working-day exceptions in aqua, except the current row, which shows as
  // every other.
  ui->DBGridEh6->gridModel().setCellRole([this](int row, const ds::Field&, int role) -> QVariant {
    if (role != Qt::BackgroundRole && role != Qt::ForegroundRole) return {};
    ds::Dataset& h = data_.Holiday;
    ds::Field* ident = h.FindField(QStringLiteral("IDENT"));
    if (!ident || row == ui->DBGridEh6->gridModel().currentRow()) return {};
    if (h.rowValue(row, ident).toInt() != 2) return {};
    return role == Qt::BackgroundRole ? QVariant(QBrush(QColor(0, 255, 255))) : QVariant(QBrush(Qt::black));
  });
  // A change of current row repaints the viewport, so both the row that left and the row that
  // arrived get their colours redrawn.
  connect(&ui->DBGridEh6->gridModel(), &ui::DatasetModel::currentRowChanged, ui->DBGridEh6->viewport(),
          qOverload<>(&QWidget::update));
  ui->DBGrid1->setDataSource(&data.MesSource);
  ui->DBGrid1->setColumns({"KOD", "NOZOLOG", "SROK"}, {"Код", "Заболевания", "Срок лечения"});
  readOnlyGrid(ui->DBGrid1, false);
  ui->DBGrid1->setColumnWidth(1, 420);
  // Without the oncology module the catalogue grid has no source.
  if (onco) ui->RxDBGrid1->setDataSource(&onco->dsOncoCatalog);
  readOnlyGrid(ui->RxDBGrid1, false);

  for (const facility::OncoCatalog& c : facility::kOncoCatalogs) ui->cbCatalogType->addItem(QString::fromUtf8(c.name));

  connect(ui->Button1, &QPushButton::clicked, this, ui::guarded(this, &TSprav::Button1Click));
  connect(ui->BitBtn1, &QPushButton::clicked, this, ui::guarded(this, &TSprav::BitBtn1Click));
  connect(ui->rbFio, &QRadioButton::clicked, this, ui::guarded(this, &TSprav::rbFioClick));
  connect(ui->rbSN, &QRadioButton::clicked, this, ui::guarded(this, &TSprav::rbFioClick));
  connect(ui->Button2, &QPushButton::clicked, this, ui::guarded(this, &TSprav::Button2Click));
  connect(ui->MaskEdit1, &QLineEdit::textChanged, this, ui::guarded(this, &TSprav::MaskEdit1Change));
  connect(ui->Button3, &QPushButton::clicked, this, ui::guarded(this, &TSprav::Button3Click));
  connect(ui->Button4, &QPushButton::clicked, this, ui::guarded(this, &TSprav::Button4Click));
  connect(ui->btnFilterApply, &QPushButton::clicked, this, ui::guarded(this, &TSprav::btnFilterApplyClick));
  // Switching to TabSheet3 counts the policies again each time.
  connect(ui->PageControl1, &QTabWidget::currentChanged, this, ui::guarded([this](int) {
            if (ui->PageControl1->currentWidget() == ui->TabSheet3) TabSheet3Show();
          }));
  for (QWidget* w : {ui->Edit1, ui->Edit3, ui->Edit4, ui->Edit5, ui->MaskEdit1}) w->installEventFilter(this);
  // The series is typed in capitals.
  connect(ui->Edit1, &QLineEdit::textEdited, this, [this](const QString& t) {
    // Only a changed text is rewritten, and the cursor is put back where it was, since setText
    // would move it to the end.
    if (t != t.toUpper()) {
      const int at = ui->Edit1->cursorPosition();
      ui->Edit1->setText(t.toUpper());
      ui->Edit1->setCursorPosition(at);
    }
  });
  // Sets the starting visibility of both field groups from the radio buttons.
  rbFioClick();
  // The longest caption takes two lines, so that all six tabs fit a screen
  // of 1366 points without scrolling the tab bar.
  ui->PageControl1->setTabText(ui->PageControl1->indexOf(ui->TabSheet5),
                               QStringLiteral("Осложнения операций/\nанастезиологические пособия"));
  // Every page's tab is readable without scrolling the tab bar.
  const int tabs = ui->PageControl1->tabBar()->sizeHint().width() + 40;
  // The window widens to the tab bar's width plus 40 and never shrinks here.
  if (width() < tabs) resize(tabs, height());
  if (!Sprav) Sprav = this;
}

TSprav::~TSprav() {
  if (Sprav == this) Sprav = nullptr;
}

void TSprav::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Spontaneous shows, such as a restore from the window system, leave the fields as the user left
  // them; FormShow's reset runs only on a show from the program.
  if (e->spontaneous()) return;
  ui::guard([this] { FormShow(); });
  // currentChanged does not fire when the window opens already on TabSheet3, so the count is
  // refreshed here.
  if (ui->PageControl1->currentWidget() == ui->TabSheet3) ui::guard([this] { TabSheet3Show(); });
}

void TSprav::FormShow() {
  ui->NameLpu->setText(facility::OwnLpuName(data_));
  ui->actualDate->setDate(QDate::currentDate());
  ui->cbCatalogType->setCurrentIndex(0);
}

void TSprav::Button1Click() { accept(); }

void TSprav::TabSheet3Show() {
  // Shows 0 when the policy table is closed.
  ui->Label3->setText(QString::number(data_.Polis.Active() ? data_.Polis.RecordCount() : 0));
}

void TSprav::rbFioClick() {
  // Both radio buttons call this. rbSN decides and rbFio is set to its opposite, so only one group
  // of fields is visible at a time.
  const bool bySeries = ui->rbSN->isChecked();
  ui->rbFio->setChecked(!bySeries);
  for (QWidget* w : {static_cast<QWidget*>(ui->Label6), static_cast<QWidget*>(ui->Edit1),
                     static_cast<QWidget*>(ui->Label7), static_cast<QWidget*>(ui->Edit2)})
    w->setVisible(bySeries);
  for (QWidget* w : {static_cast<QWidget*>(ui->Label8), static_cast<QWidget*>(ui->Edit3),
                     static_cast<QWidget*>(ui->Label9), static_cast<QWidget*>(ui->Edit4),
                     static_cast<QWidget*>(ui->Label10), static_cast<QWidget*>(ui->Edit5)})
    w->setVisible(!bySeries);
}

void TSprav::Edit1Enter() { ui::KeyboardLayout::Switch(QStringLiteral("ru")); }

void TSprav::BitBtn1Click() {
  const bool byPolicy = ui->rbSN->isChecked();
  // The typed text serves only the not-found message. Empty fields vanish in the trimming, so a
  // surname "Иванов" with an empty name and patronymic becomes "Иванов"; an all-empty search shows
  // no message.
  const QString typed = byPolicy ? QStringList{ui->Edit1->text().trimmed(), ui->Edit2->text().trimmed()}.join(u' ').trimmed()
                                 : QStringList{ui->Edit3->text().trimmed(), ui->Edit4->text().trimmed(),
                                               ui->Edit5->text().trimmed()}
                                       .join(u' ')
                                       .simplified();
  const facility::PersonHit hit =
      byPolicy ? facility::FindPolicy(data_, ui->Edit1->text(), ui->Edit2->text())
               : facility::FindByName(data_, ui->Edit3->text(), ui->Edit4->text(), ui->Edit5->text());
  ui->DBGridEh2->setFocus();
  // The grid stands on the nearest person then; it is not the one asked for.
  if (!hit.matches && !typed.isEmpty()) ui::ShowMessage(facility::PersonNotFoundText(byPolicy, typed));
}

QString TSprav::MesDiagnosis() const {
  // The mask's point stands even when no digit follows it.
  QString t = ui->MaskEdit1->text().trimmed();
  // For example, "A15." gives "A15".
  if (t.endsWith(u'.')) t.chop(1);
  return t.trimmed();
}

void TSprav::Button2Click() {
  // The found label doubles as state: when it shows a hit, the search is told that it follows a
  // hit.
  const bool afterHit = ui->FindDetect->text() == QStringLiteral("Запись найдена");
  ui->FindDetect->clear();
  if (facility::MesFindNext(data_.Mes, MesDiagnosis(), afterHit)) {
    ui->FindDetect->setText(QStringLiteral("Запись найдена"));
  } else {
    ui::MessageDlg(QStringLiteral("Заболевание в базе МЭС не найдено!"), ui::Icon::Information, ui::Ok);
  }
}

void TSprav::MaskEdit1Enter() {
  ui::KeyboardLayout::Switch(QStringLiteral("en"));
  // The cursor goes to the start once the edit has taken the focus.
  QTimer::singleShot(0, ui->MaskEdit1, [e = ui->MaskEdit1] { e->setCursorPosition(0); });
}

void TSprav::MaskEdit1Change() {
  ui->FindDetect->clear();
  // Search is allowed from three non-blank characters, the same limit the Enter key uses.
  ui->Button2->setEnabled(ui->MaskEdit1->text().trimmed().size() >= 3);
}

void TSprav::Button3Click() {
  // There is nothing to delete when the holiday table is closed or empty.
  if (!data_.Holiday.Active() || data_.Holiday.IsEmpty()) return;
  if (ui::MessageBox(QStringLiteral("Удалить текущую дату?"), QStringLiteral("Подтверждение"), ui::YesNo,
                     ui::Icon::Question) != ui::Yes)
    return;
  data_.Holiday.Delete();
  // The deletion is flushed to the file at once.
  data_.Holiday.FlushBuffers();
}

void TSprav::Button4Click() {
  // Without the global Add_Holliday no dialog opens; the grid gets the focus either way.
  if (Add_Holliday) ui::ExecDialog(*Add_Holliday);
  ui->DBGridEh6->setFocus();
}

void TSprav::btnFilterApplyClick() {
  if (!onco_) return;
  facility::OpenOncoCatalog(*onco_, ui->cbCatalogType->currentIndex(), ui->actualDate->date());
  // Column titles are set only when the catalogue query came back open.
  if (onco_->queryOncoCalalog.Active()) handbook::SetColumnTitles(onco_->queryOncoCalalog);
  ui->RxDBGrid1->resizeColumnsToContents();
}

bool TSprav::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    // Focus in MaskEdit1 selects the English layout; focus in any other watched edit (Edit1,
    // Edit3, Edit4, Edit5) selects the Russian one.
    if (watched == ui->MaskEdit1)
      MaskEdit1Enter();
    else
      Edit1Enter();
  }
  if (watched == ui->MaskEdit1 && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Escape empties the code and is consumed, so it does not close the dialog.
    if (key == Qt::Key_Escape) {
      ui->MaskEdit1->clear();
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // Enter searches (not the window's default button) once the text is long enough.
      if (ui->MaskEdit1->text().trimmed().size() > 2) ui::guard([this] { Button2Click(); });
      // Enter is consumed even when the text is too short to search.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
