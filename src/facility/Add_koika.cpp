/*
 * Bed-profile picker. A read-only grid over QKoikaSource accepts on a double click, on the Enter
 * key or on Button1. ChosenTip reads the tip of the current QKoiki row for the caller after OK.
 */
#include "facility/Add_koika.h"

#include "database/DataModul.h"
#include "platform/widgets/prompt.h"
#include "ui_Add_koika.h"

#include <QHeaderView>
#include <QKeyEvent>

TAddKoika* AddKoika = nullptr;

TAddKoika::TAddKoika(TData& data, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::AddKoika>()), data_(data) {
  ui->setupUi(this);
  ui->DBGrid1->setDataSource(&data.QKoikaSource);
  ui->DBGrid1->setColumns({QStringLiteral("profil")}, {QStringLiteral("Профиль коек")});
  ui->DBGrid1->setDataReadOnly(true);
  ui->DBGrid1->AllowInsert = false;
  ui->DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ui->DBGrid1->horizontalHeader()->setStretchLastSection(true);
  // The filter lets Enter in the grid accept the dialog.
  ui->DBGrid1->installEventFilter(this);
  connect(ui->DBGrid1, &QAbstractItemView::doubleClicked, this, ui::guarded(this, &TAddKoika::DBGrid1DblClick));
  connect(ui->Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui->Button2, &QPushButton::clicked, this, &QDialog::reject);
  // Only the first instance becomes the global AddKoika.
  if (!AddKoika) AddKoika = this;
}

TAddKoika::~TAddKoika() {
  if (AddKoika == this) AddKoika = nullptr;
}

QString TAddKoika::ChosenTip() const {
  ds::Query& q = data_.QKoiki;
  // Returns empty, rather than reading a field, when QKoiki is closed or has no rows.
  if (!q.Active() || q.IsEmpty()) return {};
  return q.FieldByName(QStringLiteral("tip"))->AsString().trimmed();
}

void TAddKoika::DBGrid1DblClick() { accept(); }

bool TAddKoika::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->DBGrid1 && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      accept();
      // The key is consumed so the grid does not also act on it.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
