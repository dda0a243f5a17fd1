/*
 * Holiday-calendar entry dialog. Button1Click passes the typed date, the name and the exception
 * flag to facility::AddHoliday, and closes with OK only when that returns no problem text.
 */
#include "facility/Add_Hollyday.h"

#include "database/DataModul.h"
#include "database/FacilityData.h"
#include "platform/widgets/prompt.h"
#include "ui_Add_Hollyday.h"

TAdd_Holliday* Add_Holliday = nullptr;

TAdd_Holliday::TAdd_Holliday(TData& data, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::Add_Holliday>()), data_(data) {
  ui->setupUi(this);
  connect(ui->Button1, &QPushButton::clicked, this, ui::guarded(this, &TAdd_Holliday::Button1Click));
  connect(ui->Button2, &QPushButton::clicked, this, &QDialog::reject);
  // Only the first instance becomes the global; the destructor clears it only if it still points
  // here.
  if (!Add_Holliday) Add_Holliday = this;
}

TAdd_Holliday::~TAdd_Holliday() {
  if (Add_Holliday == this) Add_Holliday = nullptr;
}

void TAdd_Holliday::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  ui->MaskEdit1->setFocus();
  ui->MaskEdit1->setCursorPosition(0);
}

void TAdd_Holliday::Button1Click() {
  // The mask leaves blanks in place of digits not typed.
  const QString problem = facility::AddHoliday(data_, ui->MaskEdit1->displayText().replace(u'_', u' '),
                                               ui->Edit1->text(), ui->CheckBox1->isChecked());
  // A refused date keeps the dialog open, with the focus back on the date.
  if (!problem.isEmpty()) {
    ui::MessageDlg(problem, ui::Icon::Warning, ui::Ok);
    ui->MaskEdit1->setFocus();
    return;
  }
  accept();
}
