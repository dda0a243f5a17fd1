// The opening of the data folder at start.
//
// At start the program opens the whole card database: the handbooks whose
// folders the rows of Init.dbf name, the settings file "harvel.ini", the
// oncology handbooks, the handbooks of the data folder's "sprav" sub-folder
// and the card tables, bringing old table structures up to date and
// repairing lost index files on the way, raising the card-number counter
// "recno" and deleting cards without a number. Afterwards it knows the
// hospital's own code, its level and the insurers of the home territory,
// which the main window keeps.
//
// TDataOpening drives the opening over the datasets of the central data
// module, reached by name through DataModuleTables: each step points a
// dataset at its folder and opens it. A dataset the module does not carry
// is passed over, so the opening works with whatever datasets the module
// has; the file work (upgrade, index repair, counters, deletions) never
// depends on them.
//
// The insured-persons base (millions of records) is prepared and opened in
// its turn among the handbooks; its dataset, in physical order, stands on
// its first live person without reading the rest (their delete marks are
// read when its rows are first needed: a count, a move, the grid).
//
// The card tables that have an index file are opened on two threads of
// their own while the handbooks open (reading a large index is most of a
// table's check), the card table's cards' numbers looked at there too; they
// become the files' objects when the card tables' turn comes, and each step
// then runs as before on them (a look at the numbers made before a write to
// the card table is made again).
//
// The opening is one long job (ui::LongJob): each step shows its text (on the
// splash window while the program starts). The data folder is the module's
// (DataModuleTables::DataFolder), which the program's start sets once;
// nothing here asks the process for its current folder.
//
// Failure: any step may raise ds::EDatabaseError (a missing file, a table
// held by another program, a failing upgrade statement, a "recno" that is no
// number). The error ends the opening at that step and reaches the caller;
// what was already changed on disk (added columns, rebuilt indexes, the
// raised counter, deleted cards) stays.
#pragma once

#include "platform/dataset/query.h"
#include "platform/dataset/table.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "platform/dbf/file.h"

class TDataFile;
class TDM;
class TDM_ONCO;

// The datasets of a data module by name ("Init", "Stacion", "MKB10" ...),
// and the data folder they live in.
class DataModuleTables {
 public:
  virtual ~DataModuleTables() = default;
  // The data folder (absolute): card tables, Init.dbf, harvel.ini and the
  // "sprav" handbooks lie in it. The program's start sets it once, from the
  // folder it was started in; everything else is handed it from here.
  const QString& DataFolder() const { return dataFolder_; }
  virtual void SetDataFolder(const QString& folder);
  // nullptr when the module has no dataset of that name.
  virtual ds::Dataset* dataset(const QString& name) = 0;
  // The same as a table; nullptr when missing or not a table.
  ds::Table* table(const QString& name) { return dynamic_cast<ds::Table*>(dataset(name)); }

 private:
  QString dataFolder_;
};

class TDataOpening {
 public:
  // onco may be null: the oncology tables are then left alone.
  TDataOpening(DataModuleTables& data, TDM_ONCO* onco = nullptr);
  ~TDataOpening();

  // The program's folder with a trailing separator; the default oncology
  // handbook folder "Sprav_OMS\" lies in it. Without an application object
  // (tests), the data folder.
  QString ExeFolder;
  // Territory code of the hospital's own region.
  QString HomeTerritory;
  // The expertise module, whose identification query and table of medical
  // organisations the opening points at their folders; may stay null.
  TDM* Expertise = nullptr;

  // Adds the Init.dbf row "Sprav_Onco" (SELECT 1, PATH the program's folder
  // followed by "Sprav_OMS\") when there is none; Init is closed afterwards.
  void EnsureOncoFolderRow();

  // The whole opening. True when every step ran; raises otherwise.
  bool OpenFileBase();
  // The card-table part of the opening.
  void OpenBaza();

  // The PATH of the Init.dbf row whose ID is name (exact), trimmed on the
  // right as stored; with append the name and a backslash follow. Empty for
  // a missing row. Raises when Init cannot be opened.
  QString InitPath(const QString& name, bool append = false);
  // The 22 handbook paths the oncology input needs (entry 0 empty).
  void FillRequiredCatalogs();

  // Results of the opening, for the main window.
  QString KodLpu;        // the hospital's code (PATH of the row "lpu"), empty without the row
  QString UrovLpu;       // "3", "4" or "5"
  QString HomeInsurers;  // insurer codes of the home territory joined by ", "
  // What the opening found wrong and mended or left for the user (Russian,
  // each naming its file and row): the caller shows them once, together.
  QStringList Notices;
  QStringList RequiredCatalogs;
  std::unique_ptr<TDataFile> IniFile;

  // --- Steps that need no data module; each names its files ----------------
  // The hospital's level from its name: "3" for a central district hospital
  // ("ЦРБ"), "5" for a regional one ("ОБЛ" or one of the configured
  // markers), "4" otherwise and for an empty name. Case is ignored.
  static QString HospitalLevel(const QString& hospitalName);
  static QStringList LevelMarkers();
  // Raises "recno" of Init to maxId when maxId is larger; posts and flushes.
  // Without a row "recno" nothing happens; a "recno" that is no number
  // raises (RepairCounter runs first at the opening).
  static void RaiseCounter(ds::Table& init, qint64 maxId);
  // A "recno" that is empty or no number is set to the largest card number
  // of the card, operation, death and stage tables of folder (0 for none).
  // Returns the notice that says so, or an empty text when recno was sound.
  static QString RepairCounter(ds::Table& init, const QString& folder);
  // The largest ID of a table of the folder (local SQL); nullopt for an
  // empty table.
  static std::optional<qint64> MaxId(const QString& folder, const QString& table);
  // Deletes the cards of "stacion.dbf" whose number is blank or below 1. A
  // number that does not read as one (a damaged byte) is no blank: that card
  // is kept and a notice naming its record is returned for it.
  static QStringList DeleteCardsWithoutNumber(const QString& folder);
  // What a look at the numbers of the records of the card table found, as
  // it stood then: the records whose number is not plainly one above 0.
  struct NumberLook {
    const dbf::Table* table = nullptr;  // looked at through this object
    uint64_t generation = 0;
    uint32_t count = 0;
    dbf::FileStamp stamp;
    std::vector<uint32_t> doubtful;
  };
  // The look, on the table as it is (no record locked: each doubtful record
  // is read again before anything is done to it). The delete marks read on
  // the way are kept with the table (dbf::Table::readHeads).
  static dbf::Status LookAtNumbers(dbf::Table& table, NumberLook& out);
  // As above, with a look made earlier through the table object the folder's
  // card table has now; used only while that object, its generation, count
  // and settled file stamp are what they were at the look.
  static QStringList DeleteCardsWithoutNumber(const QString& folder, const NumberLook* earlier);
  // Adds MCOD and DATE_PRIK to "polis.dbf" of the folder when missing, and
  // rebuilds "Polis.ntx" and "polis_fio.ntx" when missing or older than the
  // table. Returns the index files rebuilt.
  static QStringList PreparePolis(const QString& folder);
  // Builds the tag "CODEIND" on "CODE" of the ICD-10 handbook anew unless
  // the handbook's index is that tag alone and agrees with the records;
  // while another start holds the handbook, a tag that is there serves.
  static void BuildIcdIndex(const QString& path);
  // Insurer codes of "company.dbf" in folder whose territory is terr.
  static QString InsurersOf(const QString& folder, const QString& terr);
  // The folder a row's PATH names, as a path on this machine relative to
  // the data folder (PATH comes with Windows separators).
  static QString Folder(const QString& path, const QString& dataFolder);

 private:
  const QString& dataFolder() const;
  ds::Table& init();
  // Folder of a handbook row read case-insensitively by ID; empty without one.
  QString handbookFolder(const QString& file);
  // Points a dataset at a folder (closing it first); false when the module
  // has no such dataset.
  bool point(const QString& name, const QString& folder);
  void open(const QString& name);
  // Opens a handbook that another workstation's start may hold alone for a
  // moment (its own rebuild of a search tag): waits for it a little.
  void openWaitingFor(const QString& name, const QString& path);
  void pointOpen(const QString& name, const QString& folder);
  void raiseFrom(const QString& table);
  std::shared_ptr<dbf::Table> holdOpen(const QString& table);
  void repair(const QString& table);
  // The repair, only when the table has an index file that is refused.
  void repairRefused(const QString& table);

  // The card tables opened ahead (see OpenFileBase); null outside the
  // opening.
  struct Ahead;
  void startAhead();
  // Removes what killed jobs left beside the tables of the data folder.
  void removeLeftovers();

  DataModuleTables& data_;
  TDM_ONCO* onco_;
  std::unique_ptr<Ahead> ahead_;
};
