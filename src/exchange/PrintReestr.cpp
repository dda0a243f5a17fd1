/*
 * Builds the register window around a sheet laid out by the service register's template, and runs
 * the main window's register command. N9Click takes the period and payment kind from the dialog,
 * has the window's own TServiceRegister select the cards, fills the sheet under a cancellable long
 * job, then refreshes the view and shows the window modally.
 */
#include "exchange/PrintReestr.h"

#include <QDateEdit>
#include <QDir>
#include <QToolButton>
#include <QVBoxLayout>

#include "database/DataModul.h"
#include "exchange/Reestr.h"
#include "platform/print/printjob.h"
#include "platform/sheet/sheet.h"
#include "platform/sheet/sheetprint.h"
#include "platform/sheet/sheetview.h"
#include "platform/sheet/xlsxsave.h"
#include "platform/widgets/filechooser.h"
#include "platform/widgets/longjob.h"
#include "platform/widgets/prompt.h"
#include "ui_PrintReestr.h"

// Set by the first TRPrint built and cleared only by that window's destructor, so later windows
// never replace it.
TRPrint* RPrint = nullptr;

namespace {
QString S(const char* utf8) { return QString::fromUtf8(utf8); }
}  // namespace

TRPrint::TRPrint(TData& data, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::RPrint>()), sheet_(std::make_unique<sheet::Sheet>()), register_(data) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  bSave = ui_->bSave;
  bPrint = ui_->bPrint;
  // The template goes into the sheet before the view is made over it, so the first refresh already
  // shows the header.
  TServiceRegister::MakeTemplate(*sheet_);
  F1Book61 = new sheet::SheetView(*sheet_, ui_->Panel1);
  F1Book61->setObjectName(QStringLiteral("F1Book61"));
  F1Book61->setAccessibleName(S("Реестр"));
  ui_->Panel1->layout()->addWidget(F1Book61);
  F1Book61->refresh();
  connect(bSave, &QToolButton::clicked, this, ui::guarded(this, &TRPrint::bSaveClick));
  connect(bPrint, &QToolButton::clicked, this, ui::guarded(this, &TRPrint::bPrintClick));
  // bSaveClick only calls this member, so a caller may replace it to save without the dialog.
  ChooseSaveFile = [this] {
    ui::FileRequest r;
    r.kind = ui::FileRequest::Save;
    r.title = S("Сохранить реестр");
    r.filters = {ui::FileFilter(S("Книги Excel"), QStringLiteral("*.xlsx"))};
    r.defaultSuffix = QStringLiteral("xlsx");
    r.place = QStringLiteral("ServiceRegister");
    return ui::ChooseFile(r, this);
  };
  if (!RPrint) RPrint = this;
}

TRPrint::~TRPrint() {
  if (RPrint == this) RPrint = nullptr;
}

void TRPrint::Refresh() { F1Book61->refresh(); }

void TRPrint::bSaveClick() {
  const QString path = ChooseSaveFile ? ChooseSaveFile() : QString();
  if (path.isEmpty()) return;
  try {
    sheet::saveXlsx(*sheet_, path);
  } catch (const sheet::SaveError& e) {
    ui::ShowError(e.message() + S(". Выберите другую папку или имя файла и сохраните реестр снова."));
  }
}

void TRPrint::bPrintClick() { sheet::printSheet(*sheet_, print::Destination::Printer, windowTitle(), this); }

void N9Click(TSReestr& params, TRPrint& sheetWindow) {
  if (params.exec() != QDialog::Accepted) return;
  TServiceRegister& reg = sheetWindow.Register();
  // The selection is closed whichever way the command ends.
  struct CloseAtEnd {
    TServiceRegister& r;
    ~CloseAtEnd() { r.Close(); }
  } closeAtEnd{reg};
  const QDate start = params.DStart->date(), end = params.DEnd->date();
  // The same index picks the payment code for the query and the kind text Fill writes on the
  // sheet.
  const int kind = params.ItemIndex();
  if (reg.Select(start, end, TServiceRegister::PaymentCode(kind)) == 0) {
    ui::ShowMessage(S("Отсутствуют данные с заданными параметрами для составления реестров"));
    return;
  }
  {
    // The job ends with this block, before the window shows. If the fill raises, the refresh and
    // the modal show are skipped, and closeAtEnd still closes the selection.
    ui::LongJob job(ui::LongJob::Cancellable);
    job.step(S("Составление реестра"));
    reg.Fill(sheetWindow.Sheet(), start, end, kind, QDate::currentDate(), &job);
  }
  sheetWindow.Refresh();
  sheetWindow.exec();
}
