/*
 * Runs two commands: importing the fund's identification answers into the cards, and rebuilding
 * the insured base from the insurers' files. Each command gets its files from a chooser the caller
 * supplies. It then runs the work inside a cancellable long job, whose gauge is fed by the
 * worker's progress callback. The outcome is shown in a message box only after the job has ended.
 * The answer import refuses to start while the card editor holds unsaved edits, and it hands the
 * list of answers without a card to an optional callback.
 */
#include "IdentCommands.h"

#include <QFileInfo>

#include "IdentAnswers.h"
#include "PolisRebuild.h"
#include "platform/widgets/filechooser.h"
#include "platform/widgets/longjob.h"
#include "platform/widgets/prompt.h"
#include "uTmp.h"

namespace {
QString S(const char* s) { return QString::fromUtf8(s); }
}  // namespace

QString ChooseExistingFile(QWidget* owner, const ExchangeFileRequest& request) {
  ui::FileRequest r;
  r.kind = ui::FileRequest::Open;
  r.title = request.title;
  r.filters = {request.filter};
  // The insurers' files and the fund's answers come in by one folder, kept between runs.
  r.place = QStringLiteral("Exchange");
  return ui::ChooseFile(r, owner);
}

QString AnyCaseMask(const QString& name) { return ui::AnyCasePattern(name); }

void RunIdentAnswersCommand(TData& data, TDM& dm, QWidget* owner, bool cardEditsPending, const ChooseFile& choose,
                            const std::function<void(const QStringList&)>& showMissing) {
  (void)owner;
  // Checked before the file dialog, so a user with unsaved card edits is never asked for a file;
  // Apply can still report CardBeingEdited, which is handled below.
  if (cardEditsPending) {
    ui::MessageBox(TIdentAnswers::BusyText(), S("Стационар"), ui::Ok, ui::Icon::Warning);
    return;
  }
  const QString path = choose({TIdentAnswers::DialogTitle(), TIdentAnswers::DialogFilter()});
  if (path.isEmpty()) return;
  TIdentAnswers answers(data, dm);
  // A cancelled run keeps the answers applied so far; the same file again
  // completes it. The job ends before its outcome is shown.
  TIdentAnswers::Outcome out;
  {
    ui::LongJob job(ui::LongJob::Cancellable);
    job.step(S("Загрузка ответа на запрос идентификации..."));
    // Apply learns the row count only after reading the file, so the range is set again on each
    // report rather than once before the run.
    answers.Progress = [&job](int row, int rows) {
      job.setRange(0, rows);
      job.setProgress(row);
      job.checkCancelled();
    };
    out = answers.Apply(path);
    // Cleared before the job goes out of scope, because the callback holds a reference to the job
    // while the answers object lives on.
    answers.Progress = {};
  }
  switch (out.verdict) {
    case TIdentAnswers::Verdict::OtherHospital:
      ui::MessageBox(TIdentAnswers::OtherHospitalText(), S("Ошибка"), ui::Ok, ui::Icon::Error);
      return;
    case TIdentAnswers::Verdict::Empty:
      ui::MessageBox(TIdentAnswers::EmptyText(), S("Стационар"), ui::Ok, ui::Icon::Warning);
      return;
    case TIdentAnswers::Verdict::CardBeingEdited:
      ui::MessageBox(TIdentAnswers::BusyText(), S("Стационар"), ui::Ok, ui::Icon::Warning);
      return;
    case TIdentAnswers::Verdict::Applied:
      break;
  }
  // Only an Applied verdict reaches this line; the count leaves out answers whose card number is
  // not in the table, and those are listed afterwards if a viewer was given.
  ui::MessageBox(TIdentAnswers::DoneText(out.updated), S("Стационар"), ui::Ok, ui::Icon::Information);
  if (!out.missing.isEmpty() && showMissing) showMissing(out.missing);
}

ExchangeFileRequest InsurerFileRequest(const QString& name, const QString& fileName) {
  return {S("База застрахованных ") + name,
          S("База ") + name + QStringLiteral("(") + fileName + QStringLiteral(") (") + AnyCaseMask(fileName) +
              QStringLiteral(")")};
}

void RunPolisRebuildCommand(TData& data, QWidget* owner, const ChooseFile& choose,
                            const std::function<void(const QString&, TfmTmp&)>& stepShown) {
  const InsurerOfBase first = FirstInsurerOfBase(), second = SecondInsurerOfBase();
  std::vector<TPolisRebuild::Source> sources;
  const QString firstFile = choose(InsurerFileRequest(first.name, first.FileName()));
  // A chooser left empty drops that insurer, so either file alone can be used; with neither
  // chosen, nothing runs and no box is shown.
  if (!firstFile.isEmpty()) sources.push_back({firstFile, first.code, RebuildStepLoad(first, false)});
  const QString secondFile = choose(InsurerFileRequest(second.name, second.FileName()));
  if (!secondFile.isEmpty()) sources.push_back({secondFile, second.code, RebuildStepLoad(second, true)});
  if (sources.empty()) return;

  TfmTmp box(owner);
  box.ShowCentred();
  // The status line carries the gauge and the cancel button; a cancelled
  // rebuild leaves the base as it was.
  TPolisRebuild::Outcome outcome = TPolisRebuild::Outcome::Rebuilt;
  {
    ui::LongJob job(ui::LongJob::Cancellable);
    TPolisRebuild rebuild(data);
    outcome = rebuild.Run(
        sources,
        [&](const QString& step) {
          job.step(step);
          box.SetStep(step);
          if (stepShown) stepShown(step, box);
        },
        [&](qint64 done, qint64 total) {
          // In thousands, so that millions of rows fit the gauge's range.
          job.setRange(0, int(total / 1000) + 1);
          job.setProgress(int(done / 1000));
          job.checkCancelled();
        });
  }
  box.hide();
  // A rebuilt base gets no message; only a base another workstation holds is reported.
  if (outcome == TPolisRebuild::Outcome::Locked)
    ui::MessageBox(LockedBaseText() + S(".\nЗакройте базу застрахованных на других рабочих местах и повторите "
                                        "загрузку; база не изменена."),
                   S("Стационар"), ui::Ok, ui::Icon::Warning);
}
