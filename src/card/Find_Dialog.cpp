/*
 * Runs the card search dialog: a six-row grid of criteria, two calendars laid over the date cells,
 * and buttons that run the search and step through its results. OK validates the grid, searches
 * within the current frame's type of stay and moves the card editor to the first card found. Find
 * next moves it to each following card. Label1 stays hidden and holds "*" while a calendar is
 * open. This keeps a second calendar from opening and is cleared when a date is written or the
 * current cell changes. Each show resets the grid, the buttons and the search.
 */
#include "card/Find_Dialog.h"

#include "card/Stacion.h"
#include "common/Frame.h"
#include "common/FrameRoutines.h"
#include "database/DataModul.h"
#include "platform/widgets/prompt.h"
#include "ui_Find_Dialog.h"

#include <QDateEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTableWidget>

// The first dialog made registers itself here, and its destructor unregisters it.
TFind_Dlg* Find_Dlg = nullptr;

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// The order must follow the Row enum, because row r shows kCriteria[r].
const char* const kCriteria[TFind_Dlg::RowCount] = {"Фамилия",
                                                    "Имя",
                                                    "Отчество",
                                                    "Номер истории болезни",
                                                    "Дата поступления от",
                                                    "Дата поступления до"};

// The value cells: the case-history number takes up to 12 digits; the
// other rows edit as plain text.
class ValueDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && index.row() == TFind_Dlg::Nomib) {
      // Up to 12 digits are accepted, and an empty cell too, so the user can delete everything
      // while typing.
      line->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,12}")), line));
      line->setMaxLength(12);
    }
    return editor;
  }
};

}  // namespace

TFind_Dlg::TFind_Dlg(TData& data, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Find_Dlg>()), data_(data), search_(data) {
  if (!Find_Dlg) Find_Dlg = this;
  ui_->setupUi(this);
  setFixedSize(428, 259);
  // No border icons, above the other windows.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  FinParam = ui_->FinParam;
  DateTimePicker1 = ui_->DateTimePicker1;
  DateTimePicker2 = ui_->DateTimePicker2;
  Label1 = ui_->Label1;
  Label2 = ui_->Label2;
  FindRes = ui_->FindRes;
  OKBtn = ui_->OKBtn;
  FindNext = ui_->FindNext;
  FindNew = ui_->FindNew;
  CancelBtn = ui_->CancelBtn;

  FinParam->setColumnWidth(0, 176);  // the longest criterion whole
  FinParam->horizontalHeader()->setStretchLastSection(true);
  FinParam->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FinParam->setItemDelegateForColumn(1, new ValueDelegate(FinParam));
  for (int r = 0; r < RowCount; ++r) {
    auto* name = new QTableWidgetItem;
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    FinParam->setItem(r, 0, name);
    auto* value = new QTableWidgetItem;
    // The dates come from the calendar only.
    value->setFlags(r == InFrom || r == InTo ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                             : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    FinParam->setItem(r, 1, value);
  }
  FinParam->installEventFilter(this);
  for (QDateEdit* p : {DateTimePicker1, DateTimePicker2}) {
    p->hide();
    p->installEventFilter(this);
  }
  Label1->hide();

  connect(OKBtn, &QPushButton::clicked, this, ui::guarded(this, &TFind_Dlg::OKBtnClick));
  connect(FindNext, &QPushButton::clicked, this, ui::guarded(this, &TFind_Dlg::FindNextClick));
  connect(FindNew, &QPushButton::clicked, this, ui::guarded(this, &TFind_Dlg::FindNewClick));
  connect(CancelBtn, &QPushButton::clicked, this, ui::guarded(this, &TFind_Dlg::CancelBtnClick));
  connect(FinParam, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { ShowPicker(row); });
  // Moving to another cell forgets the open-calendar mark, so a calendar can be opened again after
  // leaving the cell.
  connect(FinParam, &QTableWidget::currentCellChanged, this, [this] { Label1->clear(); });
  connect(DateTimePicker1, &QDateEdit::editingFinished, this, [this] { PickerDone(InFrom); });
  connect(DateTimePicker2, &QDateEdit::editingFinished, this, [this] { PickerDone(InTo); });
}

TFind_Dlg::~TFind_Dlg() {
  if (Find_Dlg == this) Find_Dlg = nullptr;
}

QString TFind_Dlg::Value(int row) const {
  const QTableWidgetItem* item = FinParam->item(row, 1);
  return item ? item->text() : QString();
}

void TFind_Dlg::SetValue(int row, const QString& text) { FinParam->item(row, 1)->setText(text); }

card::CardSearchCriteria TFind_Dlg::Criteria() const {
  return {Value(Family), Value(Name), Value(Father), Value(Nomib), Value(InFrom), Value(InTo)};
}

void TFind_Dlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The dialog is recentred over its parent on each show, before FormShow resets the contents.
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  FormShow();
}

void TFind_Dlg::FormShow() {
  OKBtn->show();
  FindNext->hide();
  FindNew->setEnabled(false);
  FindRes->clear();
  Label1->clear();
  search_.Clear();
  for (QDateEdit* p : {DateTimePicker1, DateTimePicker2}) p->hide();
  for (int r = 0; r < RowCount; ++r) {
    FinParam->item(r, 0)->setText(S(kCriteria[r]));
    FinParam->item(r, 1)->setText(QString());
  }
  FinParam->setCurrentCell(0, 1);
  FinParam->setFocus();
}

// False when Stac is not set or when GoToCard does not move to the ID.
bool TFind_Dlg::moveToCurrent() { return Stac && Stac->GoToCard(search_.CurrentId()); }

void TFind_Dlg::OKBtnClick() {
  FinParam->setCurrentCell(FinParam->currentRow(), 1);  // hands over a value being typed
  if (const QString problem = card::CardSearchProblem(Criteria()); !problem.isEmpty()) {
    ui::ShowMessage(problem);
    FinParam->setFocus();
    return;
  }
  // Without a current frame the type of stay is 1. A text that is not a number gives 0.
  const int tip = TFrame::Current() ? TFrame::Current()->TypeOfStayText().trimmed().toInt() : 1;
  const int found = search_.Run(tip, Criteria());
  if (found == 0) {
    ui::ShowMessage(S("Больной с заданными параметрами не найден"));
    return;
  }
  // If the editor refuses to move, the search is forgotten, so OK stays the only way on.
  if (!moveToCurrent()) {
    search_.Clear();
    return;
  }
  // The position moves past the shown card. Example: with 3 found, OK shows "Запись № 1 из 3".
  // Find next then shows 2 and 3, and the fourth press says the search is finished. With exactly
  // one found, the buttons do not change.
  if (found > 1) {
    OKBtn->hide();
    FindNext->show();
    FindNext->setFocus();
    FindNew->setEnabled(true);
    FindRes->setText(search_.PositionText());
    search_.Next();
  }
}

void TFind_Dlg::FindNextClick() {
  if (search_.AtEnd()) {
    ui::ShowMessage(S("Поиск завершен"));
    return;
  }
  // A card with findings keeps the search where it is: the next press tries
  // the same card again.
  if (!moveToCurrent()) return;
  FindRes->setText(search_.PositionText());
  search_.Next();
}

void TFind_Dlg::CancelBtnClick() { close(); }

QDateEdit* TFind_Dlg::pickerOf(int row) const {
  return row == InFrom ? DateTimePicker1 : row == InTo ? DateTimePicker2 : nullptr;
}

void TFind_Dlg::ShowPicker(int row) {
  QDateEdit* picker = pickerOf(row);
  // Returns at once on a row that is not a date or when a calendar is already open.
  if (!picker || Label1->text() == u'*') return;
  Label1->setText(QStringLiteral("*"));
  // The calendar starts on the cell's date, or on today when the cell is blank.
  const QDate d = QDate::fromString(Value(row).trimmed(), QStringLiteral("dd.MM.yyyy"));
  picker->setDate(d.isValid() ? d : QDate::currentDate());
  const QRect cell = FinParam->visualRect(FinParam->model()->index(row, 1));
  // The cell rectangle is in viewport coordinates, so it is mapped into the dialog before the
  // calendar is placed over it.
  picker->setGeometry(QRect(FinParam->viewport()->mapTo(this, cell.topLeft()), cell.size()));
  picker->show();
  picker->raise();
  picker->setFocus();
}

void TFind_Dlg::PickerDone(int row) {
  QDateEdit* picker = pickerOf(row);
  // A calendar that is already hidden writes nothing, so a late editingFinished cannot overwrite
  // or clear the cell.
  if (!picker || !picker->isVisible()) return;
  SetValue(row, picker->date().toString(QStringLiteral("dd.MM.yyyy")));
  picker->hide();
  Label1->clear();
  FinParam->setFocus();
}

bool TFind_Dlg::eventFilter(QObject* watched, QEvent* e) {
  if (watched == FinParam && e->type() == QEvent::FocusIn) TFrameRoutines::ch_lang(QStringLiteral("ru"));
  // Keys are handled only when no widget is set over the current cell.
  if (watched == FinParam && e->type() == QEvent::KeyPress &&
      !FinParam->indexWidget(FinParam->currentIndex())) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    const int row = FinParam->currentRow();
    // On a date row, Enter and F2 are consumed to open the calendar, so they do not reach the
    // table or the dialog's buttons.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2) && pickerOf(row)) {
      ShowPicker(row);
      return true;
    }
    // Delete empties the value of any row, dates included.
    if (key == Qt::Key_Delete && row >= 0) {
      SetValue(row, QString());
      return true;
    }
  }
  // Enter in a calendar writes its date. Other keys go on to the calendar itself.
  for (int row : {int(InFrom), int(InTo)})
    if (watched == pickerOf(row) && e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        PickerDone(row);
        return true;
      }
    }
  return QDialog::eventFilter(watched, e);
}
