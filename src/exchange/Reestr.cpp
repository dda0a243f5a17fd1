/*
 * Implements the register parameters dialog. Four radio buttons in a button group give the payment
 * kind by their ids, and the period is kept in harvel.ini in the data folder. FormShow runs on
 * each non-spontaneous show and loads the dates. done, which every close reaches, calls FormClose
 * to save them unless the load failed.
 */
#include "exchange/Reestr.h"

#include <QButtonGroup>
#include <QDir>
#include <QShowEvent>

#include "database/DataFile.h"
#include "exchange/ServiceRegister.h"
#include "platform/widgets/enterastab.h"
#include "platform/widgets/prompt.h"
#include "ui_Reestr.h"

TSReestr* SReestr = nullptr;

namespace {
QString S(const char* utf8) { return QString::fromUtf8(utf8); }
const QString kSection = QStringLiteral("reestr");
}  // namespace

TSReestr::TSReestr(QString dataFolder, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::SReestr>()), folder_(std::move(dataFolder)) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  DStart = ui_->DStart;
  DEnd = ui_->DEnd;
  RadioGroup1 = ui_->RadioGroup1;
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;
  kinds_ = new QButtonGroup(this);
  int i = 0;
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(ui_->Kind0), static_cast<QAbstractButton*>(ui_->Kind1),
                             static_cast<QAbstractButton*>(ui_->Kind2), static_cast<QAbstractButton*>(ui_->Kind3)})
    kinds_->addButton(b, i++);
  enterTab_ = new ui::EnterAsTab(this);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  if (!SReestr) SReestr = this;
}

TSReestr::~TSReestr() {
  if (SReestr == this) SReestr = nullptr;
}

// QButtonGroup gives -1 when no button is checked.
int TSReestr::ItemIndex() const { return kinds_->checkedId(); }

// An index with no button is ignored, and the current choice stays.
void TSReestr::SetItemIndex(int index) {
  if (QAbstractButton* b = kinds_->button(index)) b->setChecked(true);
}

QString TSReestr::ItemText() const {
  const QStringList kinds = TServiceRegister::PaymentKinds();
  const int i = ItemIndex();
  return i >= 0 && i < kinds.size() ? kinds[i] : QString();
}

QString TSReestr::settingsFile() const { return QDir(folder_).filePath(QStringLiteral("harvel.ini")); }

void TSReestr::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Spontaneous shows, such as the system restoring the window, are skipped so the dates are not
  // reloaded over the user's edits.
  if (!e->spontaneous()) ui::guard([this] { FormShow(); });
}

void TSReestr::FormShow() {
  closing_ = false;
  const QDate today = QDate::currentDate();
  try {
    TDataFile ini(settingsFile());
    DStart->setDate(ini.ReadDate(kSection, QStringLiteral("start"), today));
    DEnd->setDate(ini.ReadDate(kSection, QStringLiteral("end"), today));
  } catch (const EDataFileError& e) {
    // A damaged file reads as the defaults; only a file that cannot be read
    // at all comes here: the dialog says which and why, and closes.
    ui::MessageBox(e.message() + S(". Проверьте права на этот файл и откройте реестр снова."),
                   S("Ошибка чтения файла!"), ui::Ok, ui::Icon::Error);
    // The reject is queued because the dialog is still in the middle of being shown. closing_
    // keeps done from writing back dates that were never read.
    closing_ = true;
    QMetaObject::invokeMethod(
        this, [this] { reject(); }, Qt::QueuedConnection);
    return;
  }
  DStart->setFocus();
}

void TSReestr::FormClose() {
  // After a failed read no write is tried, so the file that could not be read is left as it was.
  if (closing_) return;
  TDataFile ini(settingsFile());
  ini.WriteFloat(kSection, QStringLiteral("start"), TDataFile::DateToFloat(DStart->date()));
  ini.WriteFloat(kSection, QStringLiteral("end"), TDataFile::DateToFloat(DEnd->date()));
}

void TSReestr::done(int r) {
  // accept and reject both end in done, so the period is saved on OK and on Cancel alike, before
  // the base class closes the dialog.
  ui::guard([this] { FormClose(); });
  QDialog::done(r);
}
