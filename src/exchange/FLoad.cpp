/*
 * A modal dialog that imports an unpacked export from a chosen folder. The OK click runs
 * TLoadImport::Check and then Write under a cancellable ui::LongJob, and job_ points at that job
 * while it runs. During that time "Отмена", Escape and the close box only cancel the job. After
 * the job's scope closes, the click shows the error, the cancel warning or the findings.
 */
#include "exchange/FLoad.h"

#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "platform/dataset/errors.h"
#include "platform/widgets/filechooser.h"
#include "platform/widgets/enterastab.h"
#include "platform/widgets/longjob.h"
#include "platform/widgets/prompt.h"
#include "ui_FLoad.h"

// Set by RunCommand and cleared by the destructor, but only while it still points at the dialog
// being destroyed.
TfmLoad* fmLoad = nullptr;

namespace {
QString S(const char* utf8) { return QString::fromUtf8(utf8); }
}  // namespace

TfmLoad::TfmLoad(TData& data, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::fmLoad>()), data_(data), import_(data) {
  ui_->setupUi(this);
  setObjectName(QStringLiteral("fmLoad"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  RxLabel1 = ui_->RxLabel1;
  dire = ui_->dire;
  direText = ui_->direText;
  direButton = ui_->direButton;
  GroupBox1 = ui_->GroupBox1;
  pb1 = ui_->pb1;
  BitBtn1 = ui_->BitBtn1;
  BitBtn2 = ui_->BitBtn2;
  new ui::EnterAsTab(this);
  connect(BitBtn1, &QPushButton::clicked, this, ui::guarded(this, &TfmLoad::BitBtn1Click));
  connect(BitBtn2, &QPushButton::clicked, this, ui::guarded(this, &TfmLoad::BitBtn2Click));
  connect(direButton, &QToolButton::clicked, this, ui::guarded(this, &TfmLoad::direButtonClick));
  // Starts the chooser at the edit's current text; an empty result leaves the edit unchanged in
  // direButtonClick.
  ChooseFolder = [this](const QString& current) {
    ui::FileRequest r;
    r.kind = ui::FileRequest::Folder;
    r.title = S("Каталог загрузки");
    r.folder = current;
    return ui::ChooseFile(r, this);
  };
  ShowFindings = [](const QStringList& lines) { ui::ShowError(lines.join('\n')); };
}

TfmLoad::~TfmLoad() {
  if (fmLoad == this) fmLoad = nullptr;
}

void TfmLoad::RunCommand(TData& data, QWidget* owner, std::function<void(const QStringList&)> showFindings) {
  // The local unique_ptr frees the dialog when exec returns or an exception leaves, and the
  // destructor then clears fmLoad.
  auto dialog = std::make_unique<TfmLoad>(data, owner);
  fmLoad = dialog.get();
  if (showFindings) dialog->ShowFindings = std::move(showFindings);
  dialog->exec();
}

void TfmLoad::direButtonClick() {
  const QString chosen = ChooseFolder ? ChooseFolder(direText->text()) : QString();
  if (!chosen.isEmpty()) direText->setText(QDir::toNativeSeparators(chosen));
}

void TfmLoad::BitBtn1Click() {
  const QString folder = QDir::fromNativeSeparators(direText->text().trimmed());
  if (folder.isEmpty()) return;

  // The dialog's gauge shows the job; the program's display (the status
  // line with its step text and cancel button) still hears it. The job
  // ends before anything is shown after it, so the status line is given
  // back first.
  QString failure;
  bool cancelled = false;
  {
    const ui::LongJob::Display previous = ui::LongJob::CurrentDisplay();
    // A maximum of 0 is raised to 1, so the bar keeps a real range. Each state is also passed on
    // to the display that was current before, which keeps the status line's step text and cancel
    // button working.
    const ui::LongJob::ScopedDisplay shown([this, previous](const ui::LongJob::State& s) {
      pb1->setMaximum(std::max(s.maximum, 1));
      pb1->setValue(std::clamp(s.value, 0, std::max(s.maximum, 1)));
      if (previous) previous(s);
    });
    ui::LongJob job(ui::LongJob::Cancellable);
    job_ = &job;
    // Declared after job, so it runs before the job is destroyed, also on an uncaught exception.
    // Clearing job_ makes the cancel paths close the dialog again.
    struct Restore {
      TfmLoad* self;
      ~Restore() {
        self->job_ = nullptr;
        self->pb1->setValue(0);
        self->BitBtn1->setEnabled(true);
      }
    } restore{this};
    BitBtn1->setEnabled(false);
    try {
      // Write runs only when Check returns; an EAbort from either one counts as a cancel.
      import_.Check(folder, job);
      import_.Write(job);
    } catch (const ds::EAbort&) {
      cancelled = true;
    } catch (const ds::EDatabaseError& e) {
      failure = e.message();
    }
  }
  // A failure is reported before a cancel. Nothing is shown until the job and its display have
  // ended.
  if (!failure.isEmpty()) {
    ui::MessageBox(failure, S("Загрузка базы"), ui::Ok, ui::Icon::Error);
    return;
  }
  if (cancelled) {
    ui::MessageBox(S("Загрузка прервана. Загружено карт: %1; они сохранены целиком. Чтобы добавить остальные, "
                     "запустите загрузку этого каталога еще раз.")
                       .arg(import_.Progress().written),
                   S("Загрузка базы"), ui::Ok, ui::Icon::Warning);
    return;
  }
  // Findings are passed on only when there are any; the dialog then closes with OK.
  if (!import_.KontrLines().isEmpty() && ShowFindings) ShowFindings(import_.KontrLines());
  accept();
}

void TfmLoad::BitBtn2Click() {
  // While an import runs, the click cancels it instead of closing; BitBtn1Click handles the
  // ending.
  if (job_) {
    job_->cancel();
    return;
  }
  QDialog::reject();
}

void TfmLoad::reject() {
  // Escape and the close box during an import ask it to stop, as "Отмена".
  if (job_) {
    job_->cancel();
    return;
  }
  QDialog::reject();
}

void TfmLoad::closeEvent(QCloseEvent* e) {
  if (job_) {
    job_->cancel();
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}
