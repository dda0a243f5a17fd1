/*
 * Dialog that gathers an export period, an identification filter and optionally one insurer of the
 * home territory, then runs the register export as a cancellable long job. The job's progress is
 * shown in the dialog's own label and gauge. The period is read from harvel.ini on each show and
 * written back on close. While a job runs, the close and cancel paths ask it to stop instead of
 * closing. After a successful export the user may copy the archive, or all its parts, to another
 * place through CopyExportArchive.
 */
#include "exchange/exp.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "database/DataFile.h"
#include "database/DataModul.h"
#include "platform/archive/zipwriter.h"
#include "platform/dataset/errors.h"
#include "platform/widgets/filechooser.h"
#include "platform/widgets/enterastab.h"
#include "platform/widgets/longjob.h"
#include "platform/widgets/prompt.h"
#include "ui_exp.h"

// Cleared by the destructor only when it still points at this dialog.
TFExport* FExport = nullptr;

namespace {
QString S(const char* utf8) { return QString::fromUtf8(utf8); }
}  // namespace

TFExport::TFExport(TData& data, QString dataFolder, QString homeTerritory, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::FExport>()),
      data_(data),
      folder_(std::move(dataFolder)),
      home_(std::move(homeTerritory)),
      exporter_(data, folder_, home_) {
  ui_->setupUi(this);
  setObjectName(QStringLiteral("FExport"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  DStart = ui_->DStart;
  DEnd = ui_->DEnd;
  Label3 = ui_->Label3;
  Gauge1 = ui_->Gauge1;
  cbIdentOMS = ui_->cbIdentOMS;
  IdentAll = ui_->IdentAll;
  IdentOnly = ui_->IdentOnly;
  IdentNot = ui_->IdentNot;
  CheckBox1 = ui_->CheckBox1;
  ComboBox1 = ui_->ComboBox1;
  bOk = ui_->bOk;
  bCancel = ui_->bCancel;
  enterTab_ = new ui::EnterAsTab(this);
  // As high as its controls need, the insurer list included.
  resize(width(), sizeHint().height() + ComboBox1->sizeHint().height());

  connect(CheckBox1, &QCheckBox::toggled, this, ui::guarded(this, &TFExport::CheckBox1Click));
  connect(bOk, &QPushButton::clicked, this, ui::guarded(this, &TFExport::bOkClick));
  connect(bCancel, &QPushButton::clicked, this, ui::guarded(this, &TFExport::bCancelClick));
  ChooseCopyTarget = [this](const QString& shortName) {
    ui::FileRequest r;
    r.kind = ui::FileRequest::Save;
    r.title = S("Сохранить..");
    r.proposedName = QFileInfo(shortName).fileName();
    // A relative archive name proposes no folder, leaving the chooser's own place to decide.
    r.folder = QFileInfo(shortName).isAbsolute() ? QFileInfo(shortName).absolutePath() : QString();
    r.filters = {ui::FileFilter(S("Архивы ZIP"), QStringLiteral("*.zip"))};
    r.defaultSuffix = QStringLiteral("zip");
    r.place = QStringLiteral("ExportCopy");
    return ui::ChooseFile(r, this);
  };
  ui::guard([this] { FormCreate(); });
}

TFExport::~TFExport() {
  if (FExport == this) FExport = nullptr;
}

QString TFExport::settingsFile() const { return QDir(folder_).filePath(QStringLiteral("harvel.ini")); }

void TFExport::FormCreate() {
  ComboBox1->clear();
  if (!data_.Company.Active()) data_.Company.Open();
  ds::Field* terr = data_.Company.FieldByName(QStringLiteral("TERR"));
  ds::Field* company = data_.Company.FieldByName(QStringLiteral("COMPANY"));
  // The loop moves the shared Company cursor; the bookmark puts it back where other users of the
  // dataset left it.
  const ds::Bookmark at = data_.Company.GetBookmark();
  for (data_.Company.First(); !data_.Company.Eof(); data_.Company.Next())
    if (terr->AsString().trimmed() == home_) ComboBox1->addItem(company->AsString().trimmed());
  if (data_.Company.BookmarkValid(at)) data_.Company.GotoBookmark(at);
  // The other-territories entry always comes last. When no insurer matches the home territory, it
  // is the only entry and index 0 selects it.
  ComboBox1->addItem(QString::fromUtf8(TRegisterExport::kOtherTerritories));
  ComboBox1->setCurrentIndex(0);
  ComboBox1->setVisible(CheckBox1->isChecked());
}

void TFExport::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Only programmatic shows run FormShow, so restoring a minimized dialog does not reload the
  // dates or reset the choices.
  if (!e->spontaneous()) ui::guard([this] { FormShow(); });
}

void TFExport::FormShow() {
  closing_ = false;
  // Re-enabled on each show because a finished or cancelled run leaves bOk disabled.
  bOk->setEnabled(true);
  showJob({}, 0, 100, 0);
  const QDate today = QDate::currentDate();
  try {
    TDataFile ini(settingsFile());
    DStart->setDate(ini.ReadDate(QStringLiteral("export"), QStringLiteral("start"), today));
    DEnd->setDate(ini.ReadDate(QStringLiteral("export"), QStringLiteral("end"), today));
  } catch (const EDataFileError& e) {
    // A damaged file reads as the defaults; only a file that cannot be read
    // at all comes here: the dialog says which and why, and closes.
    ui::MessageBox(e.message() + S(". Проверьте права на этот файл и откройте выгрузку снова."),
                   S("Ошибка чтения файла!"), ui::Ok, ui::Icon::Error);
    // closing_ makes FormClose skip writing, so the unreadable file is not overwritten with the
    // dialog's dates.
    closing_ = true;
    // Queued, so the dialog closes only after the show event has finished.
    QMetaObject::invokeMethod(
        this, [this] { reject(); }, Qt::QueuedConnection);
    return;
  }
  IdentAll->setChecked(true);
  DStart->setFocus();
}

void TFExport::FormClose() {
  if (closing_) return;  // the settings file was found damaged on show
  TDataFile ini(settingsFile());
  ini.WriteFloat(QStringLiteral("export"), QStringLiteral("start"), TDataFile::DateToFloat(DStart->date()));
  ini.WriteFloat(QStringLiteral("export"), QStringLiteral("end"), TDataFile::DateToFloat(DEnd->date()));
}

void TFExport::done(int r) {
  // While a job runs, a close request only cancels it and the dialog stays open. bOkClick then
  // receives the abort and reports the cancellation.
  if (job_) {  // closing while exporting: ask the export to stop first
    job_->cancel();
    return;
  }
  ui::guard([this] { FormClose(); });
  QDialog::done(r);
}

void TFExport::closeEvent(QCloseEvent* e) {
  if (job_) {
    job_->cancel();
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void TFExport::CheckBox1Click() { ComboBox1->setVisible(CheckBox1->isChecked()); }

ExportRequest::Ident TFExport::IdentChoice() const {
  if (IdentOnly->isChecked()) return ExportRequest::Identified;
  if (IdentNot->isChecked()) return ExportRequest::NotIdentified;
  return ExportRequest::All;
}

void TFExport::showJob(const QString& text, int minimum, int maximum, int value) {
  Label3->setText(text);
  Gauge1->setRange(minimum, maximum);
  Gauge1->setValue(value);
}

void TFExport::bOkClick() {
  if (job_) return;
  if (DEnd->date() < DStart->date()) {
    ui::ShowMessage(
        S("Даты для выгрузки указаны неправильно\nНачальная дата не может быть более конечной даты!"));
    return;
  }
  ExportRequest r;
  r.start = DStart->date();
  r.end = DEnd->date();
  r.ident = IdentChoice();
  r.oneInsurer = CheckBox1->isChecked();
  r.insurer = ComboBox1->currentText();

  // The dialog shows the job itself; the program's display comes back
  // after, once the job has ended.
  bool cancelled = false;
  {
    const ui::LongJob::ScopedDisplay shown(
        [this](const ui::LongJob::State& s) { showJob(s.text, s.minimum, s.maximum, s.value); });
    ui::LongJob job(ui::LongJob::Cancellable);
    job_ = &job;
    // Resets job_ on every exit from the block, including an exception other than EAbort escaping
    // Run.
    struct Restore {
      TFExport* self;
      ~Restore() { self->job_ = nullptr; }
    } restore{this};
    bOk->setEnabled(false);  // until the dialog is shown again
    try {
      outcome_ = exporter_.Run(r, job);
    } catch (const ds::EAbort&) {
      cancelled = true;
    }
  }
  Label3->clear();
  if (cancelled) {
    ui::ShowMessage(S("Операция выгрузки отменена пользователем!"));
    return;
  }
  // Nothing was written, so the dialog stays open with the period ready to change.
  if (!outcome_.exported) {
    bOk->setEnabled(true);  // nothing was written: another period may be tried
    ui::ShowMessage(S("Отсутствуют данные для выгрузки"));
    return;
  }
  offerCopy();
  accept();
}

void TFExport::offerCopy() {
  const QString shortName = outcome_.archiveName;
  // Any count other than one is reported as a multi-part archive, naming its first and last part
  // files.
  const bool parts = outcome_.written.size() != 1;
  QString where = S("Выгруженные данные сохранены в папке с программой в файле ") + shortName;
  if (parts)
    where = S("Выгруженные данные сохранены в папке с программой в %1 частях архива %2 (%3 ... %4)")
                .arg(outcome_.written.size())
                .arg(shortName, QFileInfo(outcome_.written.first()).fileName(),
                     QFileInfo(outcome_.written.last()).fileName());
  const int answer = ui::MessageBox(
      S("Выгрузка данных прошла успешно.\n") + where + S("\nСкопировать файл в другое место??"),
      ui::ApplicationTitle(), ui::YesNo, ui::Icon::Information);
  // A missing chooser behaves like answering No.
  if (answer != ui::Yes || !ChooseCopyTarget) return;
  const QString target = ChooseCopyTarget(shortName).trimmed();
  if (target.isEmpty()) return;
  if (CopyExportArchive(outcome_.written, target))
    ui::ShowMessage(S("Файл ") + shortName + S(" успешно скопирован в ") + QDir::toNativeSeparators(target));
  else
    ui::ShowMessage(S("Ошибка копирования файла. Файл не был скопирован"));
}

void TFExport::bCancelClick() {
  if (job_) {
    job_->cancel();
    return;
  }
  reject();
}

bool CopyExportArchive(const QStringList& written, const QString& target) {
  QStringList targets;
  // A single file is copied to the chosen name as is. Several parts take PartName of the chosen
  // name, numbered from 1 in the order written.
  if (written.size() == 1) {
    targets << target;
  } else {
    for (int i = 0; i < written.size(); ++i) targets << archive::ZipWriter::PartName(target, i + 1);
  }
  QStringList copied;
  for (int i = 0; i < written.size(); ++i) {
    // A part whose target is the file itself is skipped, because the remove on the next line would
    // otherwise delete the source before copying.
    if (QFileInfo(targets[i]).absoluteFilePath() == QFileInfo(written[i]).absoluteFilePath()) continue;
    // The target is removed first because QFile::copy will not overwrite an existing file.
    QFile::remove(targets[i]);
    if (!QFile::copy(written[i], targets[i])) {
      // On a failed copy, only the targets copied earlier in this call are removed, and the result
      // is false.
      for (const QString& c : copied) QFile::remove(c);
      return false;
    }
    copied << targets[i];
  }
  return true;
}
