/*
 * Runs the monthly insurance-affiliation request. The dialog reads a month and year, hands them to
 * the TXmlPair writer and reports what comes back. The constructor wires the writer's Progress
 * callback to the gauge. PrepareExport turns the returned outcome into one of four results: a
 * write error, no cards, a list of findings, or the two written file paths. RunCommand owns each
 * dialog for one modal use and sets the global fXMLExp, which the destructor clears.
 */
#include "exchange/frmXMLExp.h"

#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>

#include "platform/dataset/errors.h"
#include "platform/widgets/enterastab.h"
#include "platform/widgets/prompt.h"
#include "platform/xml/xmlwriter.h"
#include "ui_frmXMLExp.h"

TfXMLExp* fXMLExp = nullptr;

namespace {
QString S(const char* utf8) { return QString::fromUtf8(utf8); }
}  // namespace

TfXMLExp::TfXMLExp(TData& data, QString dataFolder, QString territory, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::fXMLExp>()), pair_(data, std::move(dataFolder), std::move(territory)) {
  ui_->setupUi(this);
  setObjectName(QStringLiteral("fXMLExp"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  pc1 = ui_->pc1;
  TabSheet1 = ui_->TabSheet1;
  cbMonth = ui_->cbMonth;
  seYear = ui_->seYear;
  pb1 = ui_->pb1;
  BitBtn2 = ui_->BitBtn2;
  BitBtn1 = ui_->BitBtn1;
  new ui::EnterAsTab(this);
  connect(BitBtn2, &QPushButton::clicked, this, ui::guarded(this, &TfXMLExp::BitBtn2Click));
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
  ShowFindings = [](const QStringList& lines) { ui::ShowError(lines.join('\n')); };
  // Run works in the GUI thread, so each step sets the gauge and lets pending paint events through
  // before the work goes on.
  pair_.Progress = [this](int done, int total) {
    pb1->setMaximum(total);
    pb1->setValue(done);
    QApplication::processEvents();
  };
  ui::guard([this] { FormCreate(); });
}

TfXMLExp::~TfXMLExp() {
  if (fXMLExp == this) fXMLExp = nullptr;
}

void TfXMLExp::FormCreate() {
  // Only TabSheet1 is used, so its tab bar is hidden; the hospital's own code is read once here
  // from the writer.
  pc1->tabBar()->hide();
  pc1->setCurrentWidget(TabSheet1);
  OwnCode = pair_.OwnCode();
}

void TfXMLExp::RunCommand(TData& data, const QString& dataFolder, QWidget* owner,
                          std::function<void(const QStringList&)> showFindings) {
  // The unique_ptr frees the dialog when ShowInMode returns or when an exception leaves this
  // function.
  auto dialog = std::make_unique<TfXMLExp>(data, dataFolder, QStringLiteral(HARVEL_XML_TERRITORY), owner);
  fXMLExp = dialog.get();
  if (showFindings) dialog->ShowFindings = std::move(showFindings);
  dialog->ShowInMode(1);
}

int TfXMLExp::ShowInMode(int mode) {
  Mode = mode;
  if (mode == 1) {
    pc1->setCurrentWidget(TabSheet1);
    const XmlMonth m = XmlPresetMonth(Today);
    // Months count from 1 and the combo from 0: March (3) selects index 2.
    cbMonth->setCurrentIndex(m.month - 1);
    seYear->setValue(m.year);
  }
  return exec();
}

void TfXMLExp::BitBtn2Click() {
  if (Mode == 1) PrepareExport();
}

void TfXMLExp::PrepareExport() {
  const int year = seYear->value(), month = cbMonth->currentIndex() + 1;
  pb1->setValue(0);
  try {
    outcome_ = pair_.Run(year, month);
  } catch (const xml::Error& e) {
    pb1->setValue(0);
    // The gauge is reset before the message, so a failed write leaves no half-filled bar behind.
    ui::ShowError(S("Запрос страховой принадлежности не записан: %1").arg(e.text));
    return;
  }
  pb1->setValue(0);
  if (outcome_.cards == 0) {
    ui::MessageBox(S("За выбранный период нет данных для выгрузки!"), S("Стационар"), ui::Ok, ui::Icon::Warning);
    return;
  }
  // Findings end the report here, so the file paths are shown only when the outcome has none.
  if (!outcome_.findings.isEmpty()) {
    ShowFindings(outcome_.findings);
    return;
  }
  ui::ShowMessage(S("путь к сохранённыи XML: ") + outcome_.casePath + QStringLiteral("\n") + outcome_.personsPath);
}
