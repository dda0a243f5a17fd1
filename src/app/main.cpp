// Harvel: the in-patient statistics program.
//
// Started in the data folder (the current folder); reads no arguments. The
// start, in order: the short date form in the registry store, the splash
// with "Harvel.jpg", the application title and help file, the data modules
// (the central one writes the table driver's settings), the main window
// (which opens the data folder while the splash shows its steps), the
// program's folder in the registry store, and the message loop.
#include "app/open_project.h"
#include "app/Start.h"
#include "card/CardReports.h"
#include "card/Find_Dialog.h"
#include "card/new_rec.h"
#include "card/Sel_Polis.h"
#include "card/Stacion.h"
#include "common/Kontrol.h"
#include "common/StacionDays.h"
#include "database/BdeConfig.h"
#include "database/DataModul.h"
#include "database/uDM.h"
#include "database/uDM_ONCO.h"
#include "exchange/exp.h"
#include "exchange/FLoad.h"
#include "exchange/frmXMLExp.h"
#include "exchange/IdentCommands.h"
#include "exchange/PrintReestr.h"
#include "exchange/Reestr.h"
#include "facility/Add_Hollyday.h"
#include "facility/Add_koika.h"
#include "facility/FSprav.h"
#include "facility/Nastr.h"
#include "facility/Rekvizit.h"
#include "platform/widgets/prompt.h"
#include "platform/widgets/registry.h"
#include "platform/widgets/translations.h"
#include "reports/CostCertificate.h"
#include "reports/FToday.h"
#include "reports/Otch.h"
#include "reports/PrintCost.h"
#include "reports/Stat_Print.h"
#include "reports/ToDayDlg.h"
#include "stage/ExtraCriteriaMTL.h"
#include "stage/MTL.h"
#include "stage/Otpusk.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <memory>

int main(int argc, char** argv) {
  // Every date text of the program is dd.mm.yyyy. Nothing reads it back; a
  // store that cannot be written passes in silence.
  {
    ui::Registry reg;
    reg.RootKey = ui::Registry::HKEY_CURRENT_USER;
    if (reg.OpenKey(QStringLiteral("\\Control Panel\\International\\"), true))
      reg.WriteString(QStringLiteral("sShortDate"), QStringLiteral("dd.MM.yyyy"));
    reg.CloseKey();
  }

  // Handlers catch what they raise themselves (ui::guard): nothing of ours
  // travels through Qt's event dispatch.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Harvel"));
  // Qt's own dialogs (files, printing, the calendar) in Russian.
  ui::InstallRussianTranslations();
  // The data folder is the folder the program was started in: read here
  // once, and handed to the data modules, which hand it on.
  const QString dataFolder = QDir::currentPath();

  // For unattended checks of a start (an offscreen run has nobody to press
  // a button): with HARVEL_PROMPT_LOG set, every box is appended to that file
  // instead of being shown, and answered with its first button.
  if (const QString log = qEnvironmentVariable("HARVEL_PROMPT_LOG"); !log.isEmpty()) {
    ui::SetAnswerer([log](const ui::PromptRequest& r) {
      QFile f(log);
      if (f.open(QIODevice::Append)) f.write((r.text + QStringLiteral("\n--\n")).toUtf8());
      if (r.defaultButton) return r.defaultButton;
      for (int b : {ui::Ok, ui::Yes, ui::No, ui::Cancel})
        if (r.buttons & b) return b;
      return int(ui::Ok);
    });
  }

  // A splash picture that cannot be read stops the start before anything
  // else is made.
  Form1 = new TForm1;
  const QString picture = QDir(dataFolder).absoluteFilePath(QString::fromLatin1(TForm1::kPictureFile));
  QString error;
  if (!Form1->LoadPicture(picture, &error)) {
    ui::ShowError(QStringLiteral("Не удается открыть файл \"%1\": %2").arg(QDir::toNativeSeparators(picture), error));
    delete Form1;
    return 1;
  }
  Form1->ProgressBar1->setRange(0, 16);
  Form1->ProgressBar1->setValue(0);
  Form1->show();
  Form1->repaint();
  app.processEvents();

  // The application title (the caption of the message boxes) and the help
  // file, looked for in the current folder when help is asked for.
  ui::SetApplicationTitle(QStringLiteral("СТАЦИОНАР"));
  app.setProperty("HelpFile", QStringLiteral("harvel.HLP"));

  // The data modules live until the program ends.
  {
    TBdeConfig config;
    config.Params = defaultBdeConfigParams();
    config.Apply();
    TBdeConfig::ApplyLanguageDriver();
  }
  TData data;
  data.SetDataFolder(dataFolder);
  Data = &data;
  // The card list and stage queries count bed-days whether or not a card
  // editor is open.
  TStacDays::Install(data);
  TDM dm;
  DM = &dm;
  TDM_ONCO onco;
  DM_ONCO = &onco;
  if (Form1) Form1->Step();

  // The mode windows the main window opens from "Режим".
  TOpenForm::SetModeFactory(TOpenForm::Mode::Card, [&data](TOpenForm&) { return new TStac(data); });
  // The statistics window reads its template of form No. 14 from the
  // program's folder.
  const QString programFolder = QCoreApplication::applicationDirPath();
  TOpenForm::SetModeFactory(TOpenForm::Mode::Statistics, [&data, dataFolder, programFolder](TOpenForm&) {
    return new TStatForm(data, dataFolder, programFolder);
  });

  // The card editor's certificate of the cost of care prices the card over
  // the expertise database.
  InstallCostCertificate(data, dm);
  // The daily census asks its department and day in the dialog made below.
  TOpenForm::SetModeFactory(TOpenForm::Mode::Census, [&data](TOpenForm&) -> TModeWindow* {
    return DayDlg ? new TToDay(data, *DayDlg) : nullptr;
  });

  // Commands of the main window's menus that open the single-instance
  // dialogs made below.
  TOpenForm::SetCommand(&TOpenForm::Extract, [](TOpenForm&) {
    if (FExport) FExport->exec();
  });
  // The register of services: its parameters and its sheet, made below.
  TOpenForm::SetCommand(&TOpenForm::N9, [](TOpenForm&) {
    if (SReestr && RPrint) N9Click(*SReestr, *RPrint);
  });
  // The import of an unpacked export: a dialog made for each use and freed
  // when it closes; the cards already present go to the results window.
  TOpenForm::SetCommand(&TOpenForm::N24, [&data](TOpenForm& f) {
    TfmLoad::RunCommand(data, &f, [](const QStringList& lines) {
      if (kontr) kontr->ShowFindings(lines);
    });
  });
  // The monthly request to the fund: a dialog made for each use and freed
  // when it closes (or when an error leaves it).
  TOpenForm::SetCommand(&TOpenForm::N25, [&data, dataFolder](TOpenForm& f) {
    TfXMLExp::RunCommand(data, dataFolder, &f, [](const QStringList& lines) {
      if (kontr) kontr->ShowFindings(lines);
    });
  });

  // The fund's identification answers and the insured-persons base from the
  // insurers' files.
  TOpenForm::SetCommand(&TOpenForm::N26, [&data, &dm](TOpenForm& f) {
    const bool pending = f.ModeWindow() && f.ModeWindow()->HasUnsavedChanges();
    RunIdentAnswersCommand(
        data, dm, &f, pending, [&f](const ExchangeFileRequest& r) { return ChooseExistingFile(&f, r); },
        [](const QStringList& lines) {
          if (kontr) kontr->ShowFindings(lines);
        });
  });
  TOpenForm::SetCommand(&TOpenForm::N23, [&data](TOpenForm& f) {
    RunPolisRebuildCommand(data, &f, [&f](const ExchangeFileRequest& r) { return ChooseExistingFile(&f, r); });
  });
  // The hospital data and handbooks windows, made below.
  TOpenForm::SetCommand(&TOpenForm::N1, [](TOpenForm&) {
    if (Nast) Nast->exec();
  });
  TOpenForm::SetCommand(&TOpenForm::MSprav, [](TOpenForm&) {
    if (Sprav) Sprav->exec();
  });

  // The main window opens the data folder as it is made, and shows at once.
  TOpenForm main(data, &dm, &onco);
  OpenForm = &main;
  ui::SetPromptParent(&main);
  main.KeepPlaceInSettings();
  main.show();
  if (Form1) Form1->Step();

  // The single-instance windows follow, in this order, each stepping the
  // gauge (already hidden by now) unless marked "no step": the validation
  // results Tkontr, the register parameters TSReestr, the hospital data
  // TNast, the old search TPoisk, the statistical card TStatKarta, the
  // holiday dialog TAdd_Holliday, the daily sheet dialog TDayDlg, the card
  // search TFind_Dlg, the new-patient dialog TNewRec, the bed profiles
  // TAddKoika (no step), the requisites TRekviz, the export TFExport, the
  // handbooks TSprav, the register sheet TRPrint, the cost print TCPrint,
  // then without steps the insurer picker TSelectPolis, the stage editor
  // TF_MTL, the leave dialog TAdd_Otpusk and the extra criteria
  // TFormExtraCriteriaMTL. Each is added here as its window is built.
  Tkontr kontrWindow(data, &main);
  if (Form1) Form1->Step();
  TSReestr reestrParams(dataFolder, &main);
  if (Form1) Form1->Step();
  TNast nast(data, &main);
  if (Form1) Form1->Step();
  // The card editor's "Печать" prints the current card through this report.
  TStatKarta statKarta;
  StatKarta = &statKarta;
  InstallStatKarta(statKarta);
  if (Form1) Form1->Step();
  TAdd_Holliday addHoliday(data, &main);
  if (Form1) Form1->Step();
  TDayDlg dayDlg(data, dataFolder, &main);
  if (Form1) Form1->Step();
  TFind_Dlg findDialog(data, &main);
  if (Form1) Form1->Step();
  TNewRec newRec(data, &main);
  if (Form1) Form1->Step();
  TAddKoika addKoika(data, &main);
  TRekviz rekviz(data, &main);
  if (Form1) Form1->Step();
  // The export dialog builds its insurer list as it is made: only over an
  // opened data folder.
  std::unique_ptr<TFExport> exportDialog;
  if (main.DatabaseOpened) {
    exportDialog = std::make_unique<TFExport>(data, dataFolder, QStringLiteral(HARVEL_HOME_TERRITORY), &main);
    FExport = exportDialog.get();
  }
  if (Form1) Form1->Step();
  TSprav sprav(data, &onco, &main);
  if (Form1) Form1->Step();
  TRPrint reestrSheet(data, &main);
  if (Form1) Form1->Step();
  TCPrint costPrint(&main);
  CPrint = &costPrint;
  if (Form1) Form1->Step();
  TSelectPolis insurerPicker(data, &main);
  TF_MTL stageEditor(data, &main);
  TAdd_Otpusk leaveDialog(&main);
  TFormExtraCriteriaMTL extraCriteria(data, &main);

  {
    ui::Registry reg;
    reg.RootKey = ui::Registry::HKEY_LOCAL_MACHINE;
    reg.OpenKey(QStringLiteral("Software\\ZORV_PROGRAM\\harvel"), true);
    reg.WriteString(QStringLiteral("Path"), QDir::toNativeSeparators(dataFolder));
  }

  const int rc = app.exec();
  TStac::SetCardPrint(nullptr);
  StatKarta = nullptr;
  CPrint = nullptr;
  delete Form1;
  ui::SetPromptParent(nullptr);
  OpenForm = nullptr;
  DM_ONCO = nullptr;
  DM = nullptr;
  Data = nullptr;
  return rc;
}
