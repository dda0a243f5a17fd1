// What the facility windows (TNast, TRekviz, TAddKoika) and the handbooks
// window (TSprav, TAdd_Holliday) do to the data, as functions over the data
// modules, so that every rule can be run without a window.
//
// The own organisation is the Init.dbf row "lpu": its PATH holds the KOD_LPU
// of "LPU.DBF". The requisites of the two parties are Init.dbf rows found by
// SELECT (3 seller, 4 buyer) and ID, value in PATH; a requisite typed for a
// row the table lacks gets its row appended.
//
// Departments (OTDEL.DBF) and their beds (nastr.dbf): while the facility
// window shows, every department is listed (ShowAllDepartments) and the beds
// follow the current department by TIP; afterwards only departments with
// beds (filter "DETECT='True'") are seen by the rest of the program
// (HideDepartments). A department is deleted only through the dataset, so
// its beds go with it and a department that cards, treatment stages or
// census rows still name is refused with a message saying how many
// (TData's delete rule).
//
// Insured persons: the searches build their keys as "polis.ntx"
// (SERIA+NUMBER) and "polis_fio.ntx" (FAMILY+NAME+FATHER) store them, each
// part blank-padded to its field's width; with no exact match Polis stands on
// the nearest key. Polis keeps its own order; only its current record moves.
//
// Errors of the tables reach the caller as ds::EDatabaseError (naming the
// file); refusals of a rule as its message text (or, for the delete rule,
// through TData::ShowMessage and a silent abort).
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

class TData;
class TDM_ONCO;
namespace ds {
class Dataset;
}

namespace facility {

// --- Own organisation ------------------------------------------------------
// The trimmed PATH of the Init.dbf row "lpu" (the filter of Init switched
// off); empty without the row.
QString OwnLpuCode(TData& data);

// The organisations of "LPU.DBF" in table order, and which one is the own.
struct LpuChoices {
  QStringList names;  // NAIM as stored (trimmed)
  QStringList codes;  // KOD_LPU as text
  int own = -1;       // index of the own organisation, -1 when not listed
};
LpuChoices ListLpu(TData& data);

// The name of the own organisation: NAIM of the "LPU.DBF" row whose KOD_LPU
// equals the row "lpu"'s PATH as a whole number; empty otherwise.
QString OwnLpuName(TData& data);

// When chosenName (trimmed) differs from the own organisation's name, the
// row "lpu" gets the code of the organisation of that name; true when it
// was written. An unknown name writes nothing.
bool SetOwnLpu(TData& data, const QString& chosenName);

// The hospital's level ("3", "4" or "5") from the own organisation's name.
QString OwnLevel(TData& data);

// --- Requisites ----------------------------------------------------------------
struct Requisite {
  int select;
  const char* id;
};
// In the order of the edits AddrProd, TelProd, InnProd, NaimPok, AddrPok,
// TelPok, InnPok.
inline constexpr std::array<Requisite, 7> kRequisites = {{
    {3, "addr"}, {3, "tel"}, {3, "inn"}, {4, "naim"}, {4, "addr"}, {4, "tel"}, {4, "inn"}}};

// The PATH of each requisite row (empty for a row that is missing).
QStringList ReadRequisites(TData& data);
// Writes each value into its row; a row that is missing is appended with
// the value (unless the value is empty). Values beyond the seven are ignored.
void SaveRequisites(TData& data, const QStringList& values);

// --- Departments and beds --------------------------------------------------
// Init and Otdel unfiltered, Otdel on its first row, the beds following the
// current department.
void ShowAllDepartments(TData& data);
// Only departments with beds are seen again ("DETECT='True'").
void HideDepartments(TData& data);
// The beds no longer follow the department.
void UnlinkBeds(TData& data);

// Rows that name a department by its number.
struct DepartmentUse {
  int cards = 0;   // stacion.dbf OTDELENIE
  int stages = 0;  // MTL.dbf OTDELENIE
  int census = 0;  // ToDay.dbf OTDELENIE
  int total() const { return cards + stages + census; }
};
DepartmentUse DepartmentUsage(TData& data, int tip);
// The refusal of deleting a department that is in use.
QString DepartmentInUseText(const QString& name, int tip, const DepartmentUse& use);

// Deletes, through the dataset, every department with TIP above 0 whose name
// is empty or blank (its beds with it). A department the delete rule refuses
// stays. The number of departments deleted.
int DeleteNamelessDepartments(TData& data);

// Adds a bed of profile tip to the current department: DETECT true, a
// nastr.dbf row with ID_KOIKI tip. False (nothing done) when the department
// has no name or tip is empty.
bool AddBed(TData& data, const QString& tip);

// --- Holidays ---------------------------------------------------------------------
// "" when the text is a real day and month "dd.mm" (29.02 allowed), else
// "Неверно указана дата".
QString HolidayDateProblem(const QString& text);
// Adds a holiday (IDENT 1) or a working-day exception (IDENT 2). The
// refusal's text ("Неверно указана дата", "Такая дата в справочнике уже
// есть!"), or "" when the row was written.
QString AddHoliday(TData& data, const QString& dateText, const QString& name, bool exception);

// --- Insured persons ----------------------------------------------------------
struct PersonHit {
  bool found = false;  // Polis stands on a person
  bool exact = false;  // ... whose key is the one searched for
  uint32_t recno = 0;
  // The person shown is one asked for: the policy searched for, or the
  // names typed (a name left empty takes any), in either letter case.
  bool matches = false;
};
// Nothing is done (found false) for an empty number.
PersonHit FindPolicy(TData& data, const QString& seria, const QString& number);
PersonHit FindByName(TData& data, const QString& family, const QString& name, const QString& father);
// What the handbooks window says when no person has the policy or the name
// searched for (typed: the series and number, or the names, as typed).
QString PersonNotFoundText(bool byPolicy, const QString& typed);
// The name as the search types it: trimmed, first letter capital, the rest small.
QString CapitalizedName(const QString& s);

// --- MES ---------------------------------------------------------------------------
// Walks the MES rows for one whose NOZOLOG list holds diagnosis, from the
// row after the current one when afterHit, else from the first. True with
// that row current; false (the walk reached the end) with the first row
// current.
bool MesFindNext(ds::Dataset& mes, const QString& diagnosis, bool afterHit);

// --- Oncology handbooks -----------------------------------------------------
struct OncoCatalog {
  const char* name;
  const char* file;
};
extern const std::array<OncoCatalog, 19> kOncoCatalogs;
// Opens queryOncoCalalog on the rows of the handbook (by its index in
// kOncoCatalogs) valid on day. Raises ds::EDatabaseError for a missing file.
void OpenOncoCatalog(TDM_ONCO& onco, int index, const QDate& day);

}  // namespace facility
