// TData (global instance Data): the central data module.
//
// It owns the datasets of the card tables and of the handbooks, named as the
// rest of the program calls them (Data->Stacion, Data->Init, Data->Otdel ...),
// with a data source for each, and attaches to their fields what the table
// structures (database/Schema.h) say: edit masks, display formats, the
// defaults of a new record, lookup and calculated fields, and the links by
// which the operations, death data, stages and representative follow the
// current card and the services and leaves follow the current stage.
//
// Opening: the program's start gives the module its data folder
// (SetDataFolder; every dataset's folder starts there) and TDataOpening
// (DataModulOpen.h) drives the module through DataModuleTables: Init.dbf,
// the handbooks whose folders Init.dbf rows name, the "sprav" handbooks and
// the card tables, with the structure upgrade and index repair on the way.
// There is no other way to open it.
//
// Init.dbf lookups: the counters find a row by its exact ID (letter case and
// all); only the handbook rows of the opening ignore case.
//
// Dated handbooks: a row is valid on a day D when its begin date is set, D
// is not before it, and D is not after its end date or the end date is
// empty or lies before the begin date (ValidOnDate). DatedIntervalMacro and
// DatedCustomMacro give the SQL conditions the handbook pickers put into
// their queries; OpenDated narrows a handbook table to the same rows
// without SQL.
//
// Events the module binds itself (rules written elsewhere chain to them
// rather than replace them): OnNewRecord of Stacion, Operat, MTL, Parents,
// Otdel and ToDayQuery (column defaults, numbering); OnCalcFields of
// Operat, Otdel, Koika, ToDayQuery and Day_form; BeforeDelete of Otdel;
// BeforeOpen of Polis and of the queries that find their own folder;
// AfterOpen of Company and MTL (the queries that follow them) and of
// Koika_old (the bed-profile memory table Koika is loaded from it);
// OnFilterRecord of F_STATUS, F_DOCS and F_DELEGAT; and for the window hooks
// (DataModulView.cpp) AfterScroll of Stacion, Sank and MTL, AfterEdit of
// Stacion, Sank, Operat, Death and MTL, AfterInsert of Stacion, Operat and
// MTL, BeforeEdit of MTL, OnDataChange of StacSource and MTLSource.
//
// The module is single-threaded; it lives from program start to exit.
#pragma once

#include "database/DataModulOpen.h"
#include "database/Schema.h"
#include "platform/dataset/batchmove.h"
#include "platform/dataset/datasource.h"
#include "platform/dataset/memtable.h"
#include "platform/dataset/query.h"
#include "platform/dataset/table.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TData : public DataModuleTables {
 public:
  TData();
  ~TData() override;
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // --- Card tables (data folder) -------------------------------------------
  ds::Table Stacion{"Stacion"};
  ds::Table Operat{"Operat"};
  ds::Table Death{"Death"};
  ds::Table MTL{"MTL"};
  ds::Query MTLUSL{"MTLUSL"};    // services of the current stage (live, follows MTL)
  ds::Table tMTLUSL{"tMTLUSL"};  // the whole services table
  ds::Query otpusk{"otpusk"};    // leaves of the current stage (cached updates)
  ds::UpdateSQL otpuskUpdate;
  ds::Table tOtpusk{"tOtpusk"};
  ds::Table Parents{"Parents"};
  ds::Table Sank{"Sank"};
  ds::Table ToDay{"ToDay"};
  ds::Table reanimation{"reanimation"};
  ds::Table Mes{"Mes"};
  ds::Table Init{"Init"};

  // --- Handbooks whose folders Init.dbf names -------------------------------
  ds::Table MKB10{"MKB10"};
  ds::Table Company{"Company"};
  ds::Table napravlen{"napravlen"};
  ds::Table Socium{"Socium"};
  ds::Table Polis{"Polis"};
  ds::Table Koika_oms{"Koika_oms"};

  // --- Handbooks of "sprav" --------------------------------------------------
  ds::Table Naprav{"Naprav"};
  ds::Table Holiday{"Holiday"};
  ds::Table Kategory{"Kategory"};
  ds::Table Otdel{"Otdel"};
  ds::Table LstOper{"LstOper"};
  ds::Table Anaest{"Anaest"};
  ds::Table Compoper{"Compoper"};
  ds::Table travma{"travma"};
  ds::Table lst_doc{"lst_doc"};
  ds::Table BL{"BL"};
  ds::Table Koika_old{"Koika_old"};
  ds::Table Nastro{"Nastro"};
  ds::Table Forms{"Forms"};
  ds::Table Strings{"Strings"};
  ds::Table Zapoln{"Zapoln"};
  ds::Table CONSENT{"CONSENT"};
  ds::Table lst_usl{"lst_usl"};
  ds::Table F_STREET{"F_STREET"};
  ds::Table F_STATUS{"F_STATUS"};
  ds::Table F_OKSM{"F_OKSM"};
  ds::Table F_NPUNKT{"F_NPUNKT"};
  ds::Table F_DOCS{"F_DOCS"};
  ds::Table F_DELEGAT{"F_DELEGAT"};
  ds::Table VR_SPEC{"VR_SPEC"};

  // --- Queries (SQL as stored; users replace it where they say so) ----------
  ds::Query Query1{"Query1"}, Query2{"Query2"}, Query3{"Query3"}, Query4{"Query4"}, Query5{"Query5"},
      Query6{"Query6"}, qS1{"qS1"}, q1{"q1"}, qSank{"qSank"}, qDateMTL{"qDateMTL"}, Nast_Query{"Nast_Query"},
      del_parents{"del_parents"}, delMTLUSL{"delMTLUSL"}, checkMTLUSL{"checkMTLUSL"}, ValidDoc{"ValidDoc"},
      F4000{"F4000"}, Terr_Query{"Terr_Query"}, Polis_TerrQuery{"Polis_TerrQuery"}, QKoiki{"QKoiki"},
      Query_Comp{"Query_Comp"}, selComp{"selComp"};
  // The name of a service of operations (operusl.dbf of "sprav"), by its
  // code in the parameter uslug: the printed card's operation rows.
  ds::Query qUslug{"qUslug"};

  // Cards of a selection (the users set the SQL; the stored text selects the
  // day hospitals) with the age, bed-days and operation count of each card;
  // the stages of its current card; the operations of a card for the
  // printed card; the operations of a period.
  ds::Query Query_Stac{"Query_Stac"}, Query_MTL{"Query_MTL"}, Query_Rep{"Query_Rep"}, Oper_from{"Oper_from"};
  ds::UpdateSQL UpdateSQL1;
  // Bed-days and cost by bed profile over the rows of Query_Stac as they
  // stand (in-memory SQL reading Query_Stac as "query_stac"; open Query_Stac
  // first).
  ds::Query xQuery1{"xQuery1"};
  // The bed-day count of the card editor (out time, in time, out date, in
  // date, mode, type of stay); installed by the card module. Without it the
  // bed-day columns of the queries stay empty.
  std::function<double(const QString&, const QString&, const QDate&, const QDate&, int, int)> DayKalc;
  // Gives a card query the calculated columns of Query_Stac (age, bed-days,
  // operation count ...), so that a report may select cards on a query of
  // its own without touching the card list.
  // countOperations: whether "oper" and "kolvo_oper" are counted (one query
  // per record); a caller that never reads them leaves them blank.
  void AttachCardListColumns(ds::Query& q, bool countOperations = true);
  // The hospital's name for the headers of reports: NAIM of the LPU.DBF row
  // whose KOD_LPU is the PATH of the Init.dbf row "lpu"; empty when either
  // is missing.
  QString HospitalName();

  // Selections of form No. 14 (the form sets their SQL; selDeath and F4000
  // come with their own).
  ds::Query selStac{"selStac"}, fm2100{"fm2100"}, fm2100a{"fm2100a"}, fm2200{"fm2200"}, selDeath{"selDeath"},
      fmOperat{"fmOperat"}, Form_Header{"Form_Header"};
  // Register export copies: the selection, the exclusive copy it is moved
  // into, the move, and the table whose structure is copied.
  ds::Query ExQuery{"ExQuery"}, ExQuery2{"ExQuery2"};
  ds::Table ExTable{"ExTable"}, CreatrStruct{"CreatrStruct"};
  ds::BatchMove ExBatchMove;
  // Insured-persons base rebuild, index rebuild and restructure tables.
  ds::Table Ins_POLIS{"Ins_POLIS"}, LD_POLIS{"LD_POLIS"}, PolisPack{"PolisPack"}, Halcyon_Index{"Halcyon_Index"},
      TableIndex{"TableIndex"}, Table1{"Table1"};
  ds::Query PolisUp{"PolisUp"};

  // Census rows of a day (cached, live; the census window sets the SQL) and
  // the census sums per bed profile of the statistical forms.
  ds::Query ToDayQuery{"ToDayQuery"}, Day_form{"Day_form"};
  // Runs after a census row went into editing (the census window enables its
  // save button).
  std::function<void()> ToDayQueryAfterEdit;

  // --- Memory tables -----------------------------------------------------------
  ds::MemTable Koika{"Koika"};
  ds::MemTable MemKoika{"MemKoika"};
  ds::MemTable MemStacion{"MemStacion"};

  // --- Data sources ------------------------------------------------------------
  ds::DataSource StacSource{&Stacion}, OperSource{&Operat}, DeathSource{&Death}, MTLSource{&MTL},
      MTLUSLSource{&MTLUSL}, OtpuskSource{&otpusk}, ParentsDS{&Parents}, SankSource{&Sank}, ToDaySource{&ToDay},
      MesSource{&Mes}, InitSource{&Init}, CompanySource{&Company}, NaprSource{&napravlen}, KatSource{&Kategory},
      OtdelSource{&Otdel}, LstOperSource{&LstOper}, LstAnaestSource{&Anaest}, CompOperSource{&Compoper},
      TravmaSource{&travma}, Docum_Source{&lst_doc}, SocSource{&Socium}, BLSource{&BL}, KoikaSource{&Koika_oms},
      LstKoikaSource{&Koika}, MemSource{&MemKoika}, NastroSource{&Nastro}, HolidaySource{&Holiday},
      NapravSource{&Naprav}, lst_uslDS{&lst_usl}, CONSENTDS{&CONSENT}, F_STREETDS{&F_STREET},
      F_STATUSDS{&F_STATUS}, F_OKSMDS{&F_OKSM}, F_NPUNKTDS{&F_NPUNKT}, F_DOCSDS{&F_DOCS},
      F_DELEGATDS{&F_DELEGAT}, VR_SPECDS{&VR_SPEC}, PolisSource{&Polis}, StringsSource{&Strings},
      ZapolnSource{&Zapoln}, TerrSource{&Terr_Query}, Polis_TerrSource{&Polis_TerrQuery}, QKoikaSource{&QKoiki},
      selCompDS{&selComp}, DataSource1{&Query_Comp}, ToDayQuerySource{&ToDayQuery}, TestSource{&Day_form},
      QueryStacSource{&Query_Stac}, Data_Query_Stc{&Query_Stac}, RepSource{&Query_Rep}, DataSource2{&Oper_from},
      xQuerySource{&xQuery1};

  // --- Folder ------------------------------------------------------------------
  // Gives the module its data folder: every dataset that has no folder of
  // its own yet reads there (the opening then points the handbooks at theirs).
  void SetDataFolder(const QString& folder) override;
  // Closes every dataset of the module.
  void CloseTables();

  // Keeps the card table in the range of one type of stay (ordered by TIP_STAC).
  void SetTipStac(int tipStac);

  // --- Init.dbf ---------------------------------------------------------------------
  // Next oncology case number from the row "ID_ONCO" (created with 1).
  int NextOncoId();

  // The 22 handbook paths of the oncology input (entry 0 empty), as the
  // opening found them.
  QStringList RequiredCatalogs;

  // Where the module's messages go (the window layer installs its prompt).
  std::function<void(const QString&)> ShowMessage;
  // The current type of stay for a new card (the main window installs it).
  std::function<int()> CurrentTipStac;
  // Whether a new card starts in a round-the-clock stay (the main window
  // caption rule); by default CurrentTipStac() == 1.
  std::function<bool()> RoundTheClock;

  bool CardFormOpen = false;

  // --- Card rules -----------------------------------------------------------
  // Kept in step on every writer of a card (window, import, loaders):
  // POLIS sets POL_OBL from the insurer handbook; SOCIUM sets F_STATUS and
  // VOV; DR must lie between 01.01.1900 and today (otherwise the message
  // below, the focus hook and a silent abort, the date keeps its value); a
  // save of an out-of-territory card paid by the fund drops a representative
  // kind without a representative and fills an empty social status, and
  // every save sets DZ to DATA_ZAPOL.
  void attachCardRules();
  // F_STATUS for a social group: when the group changes, and when a save
  // fills an empty status.
  static int SociumStatus(const QString& socium, bool atSave);
  // The local-SQL condition that selects the cards of a period, one rule for
  // the register export, the register of services and the monthly XML pair:
  // a card discharged (OUT_STAC) in the period, or, after a death (RES_LECEN
  // 6), one that died (DZ) in it; a card without a result of treatment counts
  // as discharged. alias: the card table's alias with its point ("s.") or
  // empty; from, to: the names of the two date parameters, without colon.
  static QString CardsOfPeriodCondition(const QString& alias, const QString& from, const QString& to);
  // Whether a stage's INTENSIV is the old yes/no code (0 "нет", 1 "да")
  // rather than a number of days: for a card discharged before 01.05.2004,
  // and for a card not yet discharged (its empty date counts as the
  // earliest). One rule for the field's texts and the stage editor.
  static bool IntensiveAsCode(const QDate& outStac);
  // The text of INTENSIV: display, as the grid and a read-only edit show it,
  // or the edit text. A number of days is always the number itself; the
  // code shows "нет" and "да" for 0 and 1, "-нет данных-" when empty, and any
  // other number stored as itself; its edit text is empty.
  static QString IntensiveText(const QVariant& value, bool asCode, bool display);
  // The birth-date rule: empty when d may be stored (01.01.1900 to today),
  // otherwise the refusal's text; an empty date is refused.
  static QString BirthDateRefusal(const QDate& d) { return BirthDateRefusal(d, QDate::currentDate()); }
  // The same with today given (a job over many cards asks the clock once).
  static QString BirthDateRefusal(const QDate& d, const QDate& today);
  // The save rule of a card (d positioned on it, in editing), given whether
  // the card has a representative row: what StacionBeforePost does, for a
  // writer that keeps the card in a dataset of its own (the import).
  static void CardSaveRule(ds::Dataset& d, bool hasRepresentative);
  // The identity of a card that its stages record in DETECT at each save.
  static QString StageIdentity(const ds::Dataset& card);
  // Window effects of the card rules (the card editor and the main window
  // install them; without them the rules only change data).
  std::function<void(const QString&)> ShowStatusLine;  // main window's status line
  std::function<void()> FocusBirthDate;                // card editor's birth-date edit
  // After a change of SOCIUM: the new F_STATUS, and whether the group is
  // "08" (the child's status is chosen by hand).
  std::function<void(int fStatus, bool chooseChildStatus)> SociumChanged;

  // --- Window effects of the record rules -------------------------------------
  // The card editor and the new-patient dialog install these while they are
  // open; each one left empty does nothing, so imports, answer files and
  // loaders write cards through the same rules with no window at all.
  //
  // A refusal of a rule (birth date, stage or service save, a coded entry
  // out of range) goes to ShowMessage and ends the action silently
  // (ds::EAbort) when a window installed ShowMessage; with none it reaches
  // the writer as ds::EDatabaseError carrying the message. Either way the
  // record is not written.

  // What the card editor shows of the current card.
  struct CardView {
    bool numbered = false;        // ID > 0: the card's buttons and pages are usable
    bool sanctions = false;       // the current sanction row has an ID of 1 or more (the
                                  // sanctions page follows it on a numbered card only)
    bool sickLeave = false;       // BL1_START is set
    bool narcotic = false;        // bit value 2 of INTOXICAT
    bool alcohol = false;         // bit value 1 of INTOXICAT
    bool operations = false;      // the card has operation rows
    bool stages = false;          // ... treatment stages
    bool representative = false;  // ... a representative row
    std::optional<double> bedDays;  // DayKalc of the card's stay (none without DayKalc)
    QString statusLine;           // "Дата рождения: ...   Поступил: ...   Выбыл: ..."
    // Identification: shown only for a card with a treatment stage.
    bool identShown = false;
    bool identified = false;
    QString identText;  // "Запись идентифицирована" / "Запись не прошла идентификацию!"
    QString mcod;       // trimmed MCOD (the editor names the organisation)
  };
  CardView CurrentCardView();
  // After every move of the card and of the sanctions, once the opening has
  // opened the operations: the view of the card; the status line follows.
  std::function<void(const CardView&)> CardScrolled;
  void StacionAfterScroll();

  // What the stage panel shows of the current stage.
  struct StageView {
    bool accomp[3] = {false, false, false};  // ACCOMP1..3 not empty
    QString accompKind[3];                    // AccompKindText of ACCOMP_L1..3
    bool serviceStage = false;                // VIDMTL 1 ("Да")
  };
  StageView CurrentStageView();
  // After every move of the stage once MES.DBF is open; the stage editors
  // and the card editor also call MTLAfterScroll to refresh. The services
  // of the stage follow the stage by their own link.
  std::function<void(const StageView&)> StageScrolled;
  void MTLAfterScroll();

  // Edit marks: the card, a sanction, an operation or death row, or a stage
  // entered editing (or a row was inserted): the editor's save button.
  std::function<void()> EditMarked;
  // Data change of the card while CardFormOpen: whether the out-of-region
  // check applies (POL_OBL other than the home territory and OPLAT 1).
  std::function<void(bool outOfRegion)> CardDataChanged;
  // Data change of the stages while CardFormOpen: whether the card has any.
  std::function<void(bool hasStages)> StagesChanged;
  // DOKUMENT changed: the new-patient dialog updates its document fields.
  std::function<void()> DocumentKindChanged;
  // A new card: the key its citizenship lookup starts on ("643"); the
  // card's F_OKSM itself is not assigned.
  std::function<void(const QString& key)> NewCardCitizenship;

  // --- Stage and service rules ------------------------------------------------
  // A stage is saved only with its diagnosis, an MES code whose list holds
  // the diagnosis (not for stages paid as high-tech care, OPLAT 6) and, for
  // an ordinary stage, the eight required entries; the messages go to
  // ShowMessage in one text and the post is aborted silently. A saved stage
  // records the identity of its card in DETECT. Deleting a stage deletes its
  // own services, leaves and oncology case (the case rows, the refusals and
  // diagnostics under them, the directions; by card and stage number),
  // nothing of the card's other stages. A service is saved only within its
  // stage's dates, with a name and a quantity, and not twice on one day.
  void attachStageRules();
  // What the stage save refuses a stage for, one entry per message in the
  // order of the refusal, each with the column it is about ("KOD_MES",
  // "STAC_DIAG", "KURACIA" ... "VR_FIO", "VR_SPEC") and its text as the
  // refusal joins them (line breaks included). Empty: the stage may be saved.
  struct StageProblem {
    QString field;
    QString text;
  };
  // mesList, when given, tells the MES handbook's list of diagnoses for a
  // code instead of the handbook's Locate (the import looks its codes up
  // once each); the rule reads only the stage's fields OPLAT, KOD_MES,
  // STAC_DIAG, VIDMTL, KURACIA ... INTERRUPT, VR_FIO and VR_SPEC.
  std::vector<StageProblem> StageSaveProblems(ds::Dataset& stage,
                                              const std::function<QString(const QString&)>& mesList = {});

  // Display and entry of the coded stage columns (KURACIA, STAN_OBSL,
  // STAN_LECEN, KACH_MES, INTENSIV, INTERRUPT, EXTREN, RES_LECHEN,
  // ISHOD_LECE): the display text is the word of the code ("-нет данных-"
  // for any other value), the edit text is empty; an entered number outside
  // the column's range is refused with a message and the column keeps its
  // value; an empty entry changes nothing; a text that is no number raises
  // ds::EConvertError. INTENSIV of a card discharged from 01.05.2004 on is a
  // number shown and entered as it stands.
  void attachStageCodes();

  // Sets the column defaults of a new record of one of the module's
  // datasets (a value, today, or the home-territory code), as the card
  // tables' structures give them.
  void SetColumnDefaults(ds::Dataset& d);

  // A dataset of the module by its name (the start-up opening drives the
  // module through this); nullptr for a name the module does not carry.
  ds::Dataset* datasetByName(const QString& name);
  ds::Dataset* dataset(const QString& name) override { return datasetByName(name); }
  // Every dataset of the module: its tables, queries and memory tables.
  std::vector<ds::Dataset*> Datasets();

 private:
  // A rule refuses: the message to ShowMessage and a silent abort, or with no
  // ShowMessage installed an EDatabaseError carrying it.
  [[noreturn]] void refuse(const QString& text);
  // A message of the module that refuses nothing (to the log without a window).
  void message(const QString& text);
  void attachWindowHooks();
  void attachSchema(ds::Dataset& table, const schema::TableDef& def);
  void setupQueries();
  void applyDefaults(ds::Dataset& d, const schema::TableDef& def);
  void OperatCalcFields(ds::Dataset& d);
  void OtdelNewRecord(ds::Dataset& d);
  void OtdelBeforeDelete(ds::Dataset& d);
  void PolisBeforeOpen(ds::Dataset& d);
  void setupCensus();
  void setupCardQueries();

  std::map<QString, ds::Table*> tables_;  // dataset name -> table
  std::map<QString, ds::Query*> queries_;  // dataset name -> query
};

// The program's data module: the first TData made, until it is destroyed.
extern TData* Data;

// The opening as the program's start runs it, without its window: the module
// gets its data folder, the Init.dbf row "Sprav_Onco" is ensured, the folder
// opened and the oncology list handed to the module. Raises what the opening
// raises. The opening is returned for its results (InitPath, the hospital's
// code and level). For tools and tests that need the module opened.
std::unique_ptr<TDataOpening> OpenDataFolder(TData& data, const QString& folder, TDM_ONCO* onco = nullptr);

// --- Identification of a card ----------------------------------------------------
// The texts a card's digests are made of, each part trimmed, joined without
// separators: short ID + MCOD, policy ID + MCOD + POLIS, full ID + MCOD +
// POLIS + SERIA + NUMBER. ID enters as its number text ("12", not "12.0").
struct CardDigestTexts {
  QString shortText, policy, full;
};
CardDigestTexts DigestTextsOf(const ds::Dataset& card);
QString CardNumberText(const QVariant& id);
// The card editor's rule: HASH (as stored) is not empty and equals the digest
// of the full text, or, for a card discharged before 01.12.2018 (an empty
// discharge date counts as before), of the policy text. The register export
// has a rule of its own.
bool IdentifiedForDisplay(const ds::Dataset& card);

// Whether code falls into a list of codes and ranges ("A00-B99,I20, I21"):
// an item matches every code that begins with it; a range compares as many
// leading characters of the code as its lower bound has (a backward range
// is turned round). Blanks and letter case do not count; an empty list
// matches nothing.
bool CodeListMatches(const QString& list, const QString& code);

// Deletes from the tables of folder the oncology rows of a card's stage (the
// card's ID, the stage's NOM_MTL): the refusals and diagnostics under its
// cases, its directions, then the cases. Nothing when the folder has no
// case table; a missing refusal, diagnostic or direction table is skipped.
void DeleteStageOnco(const QString& folder, const QVariant& id, const QVariant& nom);

// The words of the flags of an accompanying disease (1 "Консультация",
// 2 "Лечение", 4 "Диагностика"), joined by ", ".
QString AccompKindText(int flags);

// The census at the end of a day: N3 + N4 + N9 - N10 - N11 - N15.
qint64 CensusEndOfDay(const ds::Dataset& row);

// --- Dated handbooks -------------------------------------------------------------
// A row with these begin and end dates is valid on day.
bool ValidOnDate(const QDate& begin, const QDate& end, const QDate& day);
// The interval condition of the dated handbook queries for a date text
// ("dd.mm.yyyy"); empty for an empty text (every row).
QString DatedIntervalMacro(const QString& dateText);
struct DatedCondition {
  QString field;
  QString value;
  bool exact = false;  // exact: field equals value; otherwise field is a prefix of value
};
QString DatedCustomMacro(const std::vector<DatedCondition>& conditions);
// Narrows a handbook table to the rows valid on day (null day: every row)
// that meet the conditions; the table is (re)opened.
void OpenDated(ds::Table& handbook, const QDate& day, const std::vector<DatedCondition>& conditions = {});
