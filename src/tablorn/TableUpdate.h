// The update of a data folder from the tables of new structure in
// "TransFiles".
//
// Work list: the ".dbf" files of the TransFiles folder (the extension in any
// letter case) that have a namesake in the data folder (any letter case),
// in the order of their names.
//
// Each table of the list, on its own:
//   1. the old table is opened exclusively (a table that Harvel or another
//      program holds open is refused) and stays so until its files have
//      been swapped;
//   2. "<base>_new.dbf" is written with the new structure (field list,
//      version and language byte of the shipped table) and no rows;
//      a memo field gets a memo file of its own;
//   3. the fields are matched by exact name (rFild: name, new position, old
//      position); old fields without a namesake are dropped, new fields
//      without one stay blank;
//   4. every row that is not marked deleted is copied through the
//      conversion table (FieldConvert.h); a value that cannot be converted
//      stops the table;
//   5. the production index of the new table is built from the old table's
//      tags whose key still fits the new fields;
//   6. the files are swapped (Backups.h): the old table, index and memo file
//      become the backup, an older backup moves to the next number.
// Any failed step stops that table: its old files stay as they were, the
// "_new" files are removed, and the report gives the reason; the other
// tables go on. Nothing is ever deleted but the table's own "_new" files.
//
// The progress callback is called before each table and every few thousand
// rows; returning false cancels the run (the table under way is left as
// after a failure, the rest are reported as not processed).
#pragma once

#include "Backups.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace tablorn {

// One matched field.
struct rFild {
  QString FieldName;
  int NewIndex = 0;  // position in the new table, from 0
  int OldIndex = 0;  // position in the old table, from 0
};

struct TableResult {
  QString name;        // the name in TransFiles
  bool converted = false;
  QString reason;      // Russian, when not converted
  uint32_t rows = 0;   // rows carried over
  QStringList keptTags;     // tags of the new production index
  QStringList droppedTags;  // old tags whose key no longer fits
};

struct UpdateReport {
  std::vector<TableResult> tables;
  bool cancelled = false;
  // The final message: "Преобразованные таблицы:" with each converted name
  // after a CR, then the tables not converted with their reasons.
  QString text() const;
};

struct Progress {
  QString table;
  int tableNo = 0;     // from 1
  int tableCount = 0;
  uint32_t row = 0;
  uint32_t rowCount = 0;
};
using ProgressFn = std::function<bool(const Progress&)>;

// The folder "TransFiles" beside the program (any letter case).
QString transFolderOf(const QString& appPath);
// What the window says when "TransFiles" beside the program is missing or
// holds no table (the folder named); empty when it holds tables.
QString missingTransFiles(const QString& appPath);
// The start-up check: "TransFiles/mtl.dbf" beside the program and "mtl.dbf"
// in the data folder (dbPath; empty: the current folder), any letter case.
bool startupCheck(const QString& appPath, const QString& dbPath);

class TableUpdater {
 public:
  // transFolder: the folder "TransFiles"; dataFolder: the chosen data folder.
  TableUpdater(QString transFolder, QString dataFolder);

  QStringList workList() const;
  UpdateReport run(const ProgressFn& progress = {});
  // One table of the work list (its name in TransFiles).
  TableResult updateTable(const QString& name, const ProgressFn& progress = {}, int tableNo = 1, int tableCount = 1);

  // Fields of the new structure matched to the old by exact name.
  static std::vector<rFild> matchFields(const QStringList& oldNames, const QStringList& newNames);

  // Tests replace the rename of the swap to make it fail.
  void setRename(RenameFn rename) { rename_ = std::move(rename); }

 private:
  QString transFolder_;
  QString dataFolder_;
  RenameFn rename_ = renameFile;
};

}  // namespace tablorn
