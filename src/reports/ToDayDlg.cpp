/*
 * Builds the census dialog's choice of department and day. Each showing refills the combo box from
 * reports::CensusDepartments, but only while the Otdel table is active, and keeps each item's code
 * in OtdelCodes at the same index. It then selects the department and day read by
 * ReadCensusChoice. The hidden Label1 holds the chosen code as text: ComboBox1Change keeps it in
 * step with the combo and ChosenOtdel reads it back. accept stores the choice before closing, and
 * reject puts back the label, date and item saved at the end of FormShow.
 */
#include "ToDayDlg.h"

#include <QDir>

#include "database/DataFile.h"
#include "database/DataModul.h"
#include "platform/widgets/prompt.h"
#include "reports/Census.h"
#include "ui_ToDayDlg.h"

TDayDlg* DayDlg = nullptr;

TDayDlg::TDayDlg(TData& data, const QString& dataFolder, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TDayDlg>()), data_(data), dataFolder_(dataFolder) {
  ui->setupUi(this);
  ui->Label1->hide();
  connect(ui->OKBtn, &QPushButton::clicked, this, &TDayDlg::accept);
  connect(ui->CancelBtn, &QPushButton::clicked, this, &TDayDlg::reject);
  connect(ui->ComboBox1, &QComboBox::currentIndexChanged, this,
          ui::guarded([this](int index) { ComboBox1Change(index); }));
  // Only the first dialog made becomes the global DayDlg; the destructor clears it only for that
  // same instance.
  if (!DayDlg) DayDlg = this;
}

TDayDlg::~TDayDlg() {
  if (DayDlg == this) DayDlg = nullptr;
}

QString TDayDlg::settingsFile() const { return QDir(dataFolder_).filePath(QStringLiteral("harvel.ini")); }

void TDayDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  ui::guard([this] { FormShow(); });
}

void TDayDlg::FormShow() {
  OtdelCodes.clear();
  // Stops clear, addItem and setCurrentIndex from calling ComboBox1Change while OtdelCodes is
  // rebuilt; Label1 is set directly below instead.
  const QSignalBlocker block(ui->ComboBox1);
  ui->ComboBox1->clear();
  std::vector<reports::CensusDepartment> list;
  if (data_.Otdel.Active()) list = reports::CensusDepartments(data_);
  for (const auto& d : list) {
    ui->ComboBox1->addItem(d.name);
    OtdelCodes.push_back(d.code);
  }
  const QDate today = QDate::currentDate();
  // Department 0 and today: what remains when the settings file cannot be read.
  reports::CensusChoice choice{0, today};
  try {
    choice = reports::ReadCensusChoice(settingsFile(), today);
  } catch (const EDataFileError& e) {
    // A damaged file reads as the defaults; only a file that cannot be read
    // at all comes here.
    ui::ShowError(e.message() + QStringLiteral(". Отделение и дата ежедневки взяты заново; проверьте права на этот файл."));
  }
  ui->DateTimePicker1->setDate(choice.day);
  // A negative index (an empty list, for one) leaves no item selected and Label1 showing "0".
  const int index = reports::CensusChoiceIndex(list, choice.otdel);
  ui->ComboBox1->setCurrentIndex(index);
  ui->Label1->setText(index >= 0 ? QString::number(OtdelCodes[size_t(index)]) : QStringLiteral("0"));
  // The values reject restores.
  shownCode_ = ui->Label1->text();
  shownDate_ = ui->DateTimePicker1->date();
}

void TDayDlg::ComboBox1Change(int index) {
  // A cleared combo reports index -1, so the bounds check leaves Label1 as it was.
  if (index >= 0 && index < int(OtdelCodes.size())) ui->Label1->setText(QString::number(OtdelCodes[size_t(index)]));
}

// Empty or non-numeric label text gives 0.
int TDayDlg::ChosenOtdel() const { return ui->Label1->text().trimmed().toInt(); }
QString TDayDlg::ChosenName() const { return ui->ComboBox1->currentText().trimmed(); }
QDate TDayDlg::ChosenDate() const { return ui->DateTimePicker1->date(); }

void TDayDlg::accept() {
  if (OtdelCodes.empty() || ui->ComboBox1->currentIndex() < 0) {
    ui::MessageDlg(QStringLiteral("В справочнике отделений нет действующих отделений. Отметьте отделение как "
                                  "действующее («Сервис» - «Данные о ЛПУ») и откройте ежедневку снова."),
                   ui::Icon::Warning, ui::Ok);
    return;
  }
  try {
    reports::WriteCensusChoice(settingsFile(), {ChosenOtdel(), ChosenDate()});
  } catch (const EDataFileError& e) {
    // The sheet opens all the same; only the choice is not kept.
    ui::ShowError(QStringLiteral("Выбор отделения и даты не сохранен в файле %1: %2")
                      .arg(QDir::toNativeSeparators(settingsFile()), e.message()));
  }
  // Closes even when writing the file failed.
  QDialog::accept();
}

void TDayDlg::reject() {
  ui->Label1->setText(shownCode_);
  ui->DateTimePicker1->setDate(shownDate_);
  const QSignalBlocker block(ui->ComboBox1);
  // The item is found by comparing its code's text with the saved label; if none matches, the
  // combo keeps its current item.
  for (size_t i = 0; i < OtdelCodes.size(); ++i)
    if (QString::number(OtdelCodes[i]) == shownCode_) ui->ComboBox1->setCurrentIndex(int(i));
  QDialog::reject();
}
