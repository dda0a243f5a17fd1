// The structures of every table of the card database, as data.
//
// One TableDef per file: where the file lives (the data folder, its "sprav"
// sub-folder, "sprav_OMS", "sprav_OMS\xml", the oncology handbook folder, or
// the folder an Init.dbf row names), its columns as dbf::FieldDef, the tags
// of its production index, the Clipper indexes of the insured-persons base,
// and for the card tables the defaults, edit masks and display formats that
// the data module attaches to their fields, and their master-detail links.
//
// Readers: the fixture builder writes data folders from it, the data module
// takes masks and defaults from it, the structure upgrade compares the files
// in a data folder with it. Nothing here touches the disk.
//
// Column widths that the tables of an installed data folder decide (the
// numeric widths of "small integer", "integer" and "float" columns, the
// handbook columns nobody names) are chosen here once; each choice is the
// narrowest width that holds every value the program writes, and the width
// of a "float" is N 10 (N 12.2 for amounts), which the table driver reads as
// a floating-point field.
#pragma once

#include "platform/dbf/field.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace schema {

// Where a table lives.
enum class Place {
  DataFolder,    // the data folder itself
  Sprav,         // <data>/sprav
  SpravOms,      // <data>/Sprav_OMS
  SpravOmsXml,   // <data>/sprav_OMS/xml
  OncoFolder,    // <PATH of the Init row "Sprav_Onco">Sprav_Onco/
  InitRow,       // <PATH of the Init row named initRow>
};

struct IndexTag {
  QString name;        // tag name as stored (upper case)
  QString expression;  // key expression
  bool unique = false;
};

// A Clipper index file kept beside a table (the insured-persons base).
struct NtxIndex {
  QString fileName;
  QString expression;
};

// What a new record gets before the user edits it.
enum class DefaultKind { None, Value, Today, HomeTerritory };

struct ColumnRule {
  QString column;
  DefaultKind defaultKind = DefaultKind::None;
  QVariant defaultValue;   // DefaultKind::Value
  QString editMask;        // e.g. "!99/99/9999;1; "
  QString displayFormat;   // e.g. "dd.mm.yyyy"
};

// A dataset field that is not stored: a lookup into a handbook or a value
// the data module calculates.
struct VirtualField {
  enum class Kind { Lookup, Calculated };
  Kind kind;
  QString name;
  int size = 0;          // text width; 0 for numbers
  QString keyFields;     // lookup: field(s) of this dataset
  QString lookupDataset; // lookup: dataset of the handbook
  QString lookupKey;     // lookup: key field(s) in the handbook
  QString resultField;   // lookup: field of the handbook shown
};

// A detail dataset that follows a master dataset.
struct MasterLink {
  QString masterDataset;   // e.g. "Stacion"
  QString masterFields;    // e.g. "ID"
  QString detailFields;    // e.g. "ID"
  QString indexTag;        // tag of the detail table used for the range
};

struct TableDef {
  QString fileName;        // as the program writes it ("STACION.DBF")
  Place place = Place::DataFolder;
  QString initRow;         // Place::InitRow: ID of the Init.dbf row
  QStringList datasets;    // datasets of Data (or DM_ONCO) over this file
  dbf::FieldList fields;
  QString indexFile;       // production index ("STACION.MDX"), empty: none
  std::vector<IndexTag> tags;
  std::vector<NtxIndex> ntx;
  std::vector<ColumnRule> rules;
  std::vector<VirtualField> virtualFields;
  std::vector<MasterLink> links;
  bool cardTable = false;  // copied by the register export, upgraded at start
  bool datedHandbook = false;  // has DATEBEG / DATEEND validity columns

  const dbf::FieldDef* field(QStringView name) const;
  const ColumnRule* rule(QStringView column) const;
};

// Every table, card tables first, then Init.dbf, then the handbooks.
const std::vector<TableDef>& tables();

// The table whose file name is name (case-insensitive), or nullptr.
const TableDef* findTable(QStringView fileName);

// The table a dataset of the data modules reads, or nullptr.
const TableDef* tableOfDataset(QStringView dataset);

// Folder of a place relative to the data folder, with Windows separators and
// a closing backslash ("sprav\", "sprav_OMS\xml\"); empty for the data folder
// and for places that Init.dbf rows decide.
QString relativeFolder(Place place);

// Masks and formats the card tables share.
inline constexpr const char* kDateMask = "!99/99/9999;1; ";
inline constexpr const char* kDateFormat = "dd.mm.yyyy";
inline constexpr const char* kTimeMask = "!99:99;1; ";
inline constexpr const char* kIcdMask = ">l99cccc;1; ";

// The Init.dbf rows with SELECT 1 that name handbook files, in the order the
// opening reads them, with their IDs as installed data folders write them
// ("COMPANY.DBF" and "LPU.DBF" in capitals, which the exact lookups of the
// home insurers and of the oncology list rely on). The tables each row
// serves are those whose initRow equals it in any letter case.
QStringList initHandbookRows();
// The tables of one of those rows, in the order of tables().
std::vector<const TableDef*> tablesOfInitRow(QStringView row);

// The oncology handbook files in the order of RequiredCatalogs entries 1..19.
QStringList oncoCatalogFiles();

}  // namespace schema
