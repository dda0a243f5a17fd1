/*
 * Builds the statistics window and runs its builds. The constructor makes a hidden menu whose five
 * actions the tool buttons trigger, puts a view over an empty sheet and loads the period from
 * harvel.ini. Form No. 14 is written into a workbook opened from the template, which is then saved
 * and opened. Forms No. 30 and No. 14-DS are built onto a fresh sheet that showSheet puts on
 * screen only when the build ends without an exception. Printing and saving act on whichever sheet
 * is shown, and the destructor writes the period back.
 */
#include "Otch.h"

#include <QDir>
#include <QFileInfo>
#include <QMenuBar>

#include "database/DataFile.h"
#include "database/DataModul.h"
#include "platform/dataset/errors.h"
#include "platform/sheet/sheet.h"
#include "platform/sheet/sheetprint.h"
#include "platform/sheet/sheetview.h"
#include "platform/sheet/xlsxsave.h"
#include "platform/widgets/enterastab.h"
#include "platform/widgets/filechooser.h"
#include "platform/widgets/longjob.h"
#include "platform/widgets/prompt.h"
#include "platform/workbook/opener.h"
#include "platform/workbook/workbook.h"
#include "reports/SavedDocument.h"
#include "reports/StatForms.h"
#include "ui_Otch.h"

// Set by the constructor and cleared by the destructor, so it is null whenever no window is open.
TStatForm* StatForm = nullptr;

namespace {
// Turns the UTF-8 literals of the Cyrillic texts into QString.
QString S(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TStatForm::TStatForm(TData& data, const QString& dataFolder, const QString& programFolder, QWidget* parent)
    : TModeWindow(parent),
      ui(std::make_unique<Ui::TStatForm>()),
      data_(data),
      dataFolder_(dataFolder),
      programFolder_(programFolder),
      sheet_(std::make_unique<sheet::Sheet>()) {
  ui->setupUi(this);
  setObjectName(QStringLiteral("StatForm"));
  // Closing the window destroys it, and the destructor is what writes the period back.
  setAttribute(Qt::WA_DeleteOnClose);
  StatForm = this;
  new ui::EnterAsTab(this);

  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  QMenu* menu = MainMenu1->addMenu(S("Формирование форм"));
  menu->setObjectName(QStringLiteral("N1"));
  // Makes one menu action, names it and connects it to its handler through ui::guarded; the action
  // is returned so the buttons and shortcuts below can use it.
  auto item = [&](const char* name, const char* text, void (TStatForm::*handler)()) {
    QAction* a = menu->addAction(S(text));
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, ui::guarded(this, handler));
    return a;
  };
  F14 = item("F14", "Сформировать форму 14", &TStatForm::F14Click);
  F30 = item("F30", "Сформировать форму 30", &TStatForm::F30Click);
  F141 = item("F141", "Сформировать форму 14-ДС", &TStatForm::F141Click);
  menu->addSeparator();
  F_print = item("F_print", "Печать", &TStatForm::F_printClick);
  F_print->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
  S_xls = item("S_xls", "Сохранить в файле Excel", &TStatForm::S_xlsClick);
  S_xls->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
  // The menu bar stays hidden, and the tool buttons are the visible way to reach its actions.
  MainMenu1->hide();

  // The buttons forward to the menu items.
  connect(ui->SpeedButton2, &QToolButton::clicked, F14, &QAction::trigger);
  connect(ui->SpeedButton1, &QToolButton::clicked, F30, &QAction::trigger);
  connect(ui->SpeedButton3, &QToolButton::clicked, F141, &QAction::trigger);
  connect(ui->SpeedButton4, &QToolButton::clicked, F_print, &QAction::trigger);
  connect(ui->SpeedButton5, &QToolButton::clicked, S_xls, &QAction::trigger);

  // The first view shows the empty sheet made in the initializer; showSheet replaces both the view
  // and the sheet after each successful build.
  view_ = new sheet::SheetView(*sheet_, ui->Panel1);
  view_->setObjectName(QStringLiteral("F1Book61"));
  view_->setAccessibleName(S("Отчетная форма"));
  ui->Panel1->layout()->addWidget(view_);
  FormShow();
}

TStatForm::~TStatForm() {
  // FormDestroy: the period is kept for the next time; the bed profiles,
  // which the census queries share, are read again.
  try {
    // Each date is stored as the number DateToFloat gives, and ReadDate in FormShow reads it back.
    TDataFile ini(settingsFile());
    ini.WriteFloat(QStringLiteral("statform"), QStringLiteral("start"),
                   TDataFile::DateToFloat(ui->Data_start->date()));
    ini.WriteFloat(QStringLiteral("statform"), QStringLiteral("end"),
                   TDataFile::DateToFloat(ui->Data_end->date()));
  } catch (const std::exception&) {
    // A damaged settings file was reported when the window opened.
  }
  try {
    // Only an open table is reopened, so a table the window found closed stays closed.
    if (data_.Koika_old.Active()) {
      data_.Koika_old.Close();
      data_.Koika_old.Open();
    }
  } catch (const std::exception&) {
  }
  // The pointer is cleared only while it still names this window, so a window opened later keeps
  // its own.
  if (StatForm == this) StatForm = nullptr;
}

// Both the window and the reports code use the same test.
bool TStatForm::MKB_Test(const QString& code, const QString& list) { return reports::MKB_Test(code, list); }

QString TStatForm::settingsFile() const { return QDir(dataFolder_).filePath(QStringLiteral("harvel.ini")); }

void TStatForm::FormShow() {
  // Today is set first, so when the settings file cannot be read the period stays at today, as the
  // error message says.
  const QDate today = QDate::currentDate();
  ui->Data_start->setDate(today);
  ui->Data_end->setDate(today);
  try {
    TDataFile ini(settingsFile());
    // Today is also the default for each missing key, so a file without the section gives a
    // one-day period of today.
    ui->Data_start->setDate(ini.ReadDate(QStringLiteral("statform"), QStringLiteral("start"), today));
    ui->Data_end->setDate(ini.ReadDate(QStringLiteral("statform"), QStringLiteral("end"), today));
  } catch (const std::exception&) {
    ui::ShowError(S("Неправильный формат файла ") + QDir::toNativeSeparators(settingsFile()) +
                  S(". Период отчета взят по сегодняшний день; удалите или восстановите этот файл."));
  }
}

QString TStatForm::periodText() const {
  return reports::DateText(ui->Data_start->date()) + QStringLiteral(" - ") +
         reports::DateText(ui->Data_end->date());
}

void TStatForm::F14Click() {
  const QString path = reports::Form14Template(programFolder_);
  // A missing template is reported with its full path before any work starts, and nothing is
  // built.
  if (!QFileInfo::exists(path)) {
    ui::MessageBox(S("Не найден файл-шаблон формы F14.xlt!\n") + QDir::toNativeSeparators(path) +
                       S("\nУстановите шаблон в папку Sprav программы."),
                   S("Ошибка"), ui::Ok, ui::Icon::Error);
    return;
  }
  try {
    workbook::Workbook book = workbook::Workbook::open(path);
    {
      // The job lives in its own block, so its gauge has ended before the save dialog opens.
      ui::LongJob job(ui::LongJob::Cancellable);
      reports::BuildForm14(data_, book, ui->Data_start->date(), ui->Data_end->date(), &job);
    }
    reports::SaveAndOpenWorkbook(book, {S("Сохранение формы №14"), QStringLiteral("F14.xlsx"),
                                        QStringLiteral("Form14"), dataFolder_},
                                 this);
  } catch (const ds::EAbort&) {
  } catch (const workbook::WorkbookError& e) {
    ui::ShowError(e.message());
  } catch (const reports::FormError& e) {
    ui::ShowError(S("Форма №14 не построена. ") + e.message());
  } catch (const std::exception& e) {
    ui::ShowError(S("Форма №14 не построена: ") + QString::fromStdString(e.what()));
  }
}

void TStatForm::buildSheetForm(int number) {
  // Any number other than 30 is treated as form No. 14-DS, since only 30 and 141 are passed in.
  const QString name = number == 30 ? S("Форма №30") : S("Форма №14-ДС");
  // The build goes onto a sheet of its own, so on any failure or cancellation the sheet already
  // shown stays in place and the new one is dropped.
  auto built = std::make_unique<sheet::Sheet>();
  try {
    ui::LongJob job(ui::LongJob::Cancellable);
    if (number == 30)
      reports::BuildForm30(data_, *built, ui->Data_start->date(), ui->Data_end->date(), &job);
    else
      reports::BuildForm141(data_, *built, ui->Data_start->date(), ui->Data_end->date(), &job);
  } catch (const ds::EAbort&) {
    return;
  } catch (const reports::FormError& e) {
    ui::ShowError(name + S(" не построена. ") + e.message());
    return;
  } catch (const sheet::FormulaError& e) {
    ui::ShowError(name + S(" не построена. ") + e.message());
    return;
  } catch (const std::exception& e) {
    ui::ShowError(name + S(" не построена: ") + QString::fromStdString(e.what()));
    return;
  }
  // Reached only when the build returned normally.
  showSheet(std::move(built), number);
}

void TStatForm::showSheet(std::unique_ptr<sheet::Sheet> s, int number) {
  // The new view is made and swapped into the layout before the old view is deleted. The old view
  // is deleted before sheet_ is reassigned, because it reads the old sheet.
  auto* view = new sheet::SheetView(*s, ui->Panel1);
  view->setObjectName(QStringLiteral("F1Book61"));
  view->setAccessibleName(S("Отчетная форма"));
  ui->Panel1->layout()->replaceWidget(view_, view);
  delete view_;
  view_ = view;
  // The old sheet is destroyed here, after its view.
  sheet_ = std::move(s);
  shownForm_ = number;
  view_->refresh();
}

void TStatForm::F30Click() { buildSheetForm(30); }
void TStatForm::F141Click() { buildSheetForm(141); }

void TStatForm::F_printClick() {
  // The page header: the hospital's name and the period.
  const QString name = data_.HospitalName();
  // The period is taken from the date fields at the time of printing, so the header follows the
  // dates shown then.
  sheet_->setPrintHeader(name + QStringLiteral("  (") + periodText() + ')');
  sheet::printSheet(*sheet_, print::Destination::Dialog, windowTitle(), this);
}

void TStatForm::S_xlsClick() {
  ui::FileRequest r;
  r.kind = ui::FileRequest::Save;
  r.title = S("Сохранение формы в файл ...");
  r.folder = dataFolder_;
  r.filters = {ui::FileFilter(S("Книги Excel"), QStringLiteral("*.xlsx"))};
  r.defaultSuffix = QStringLiteral("xlsx");
  r.place = QStringLiteral("StatForm");
  const QString path = ui::ChooseFile(r, this);
  // An empty path means the user cancelled the dialog.
  if (path.isEmpty()) return;
  try {
    sheet::saveXlsx(*sheet_, path);
  } catch (const sheet::SaveError& e) {
    ui::ShowError(e.message());
  }
}
