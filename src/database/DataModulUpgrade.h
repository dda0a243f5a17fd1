// The structure upgrade and index repair of the card tables at start.
//
// Data folders in use were made by many earlier versions of the program. While
// the database opens, the data module brings each card table to the current
// layout in place: it reads the dBASE header of the file to see whether a
// column exists and how wide it is, adds missing columns, widens or retypes
// old ones, and repairs tables whose production index (.mdx) was lost.
//
// Header bytes used (little-endian): 8-9 header length; 28 production-index
// flag; from 32 on, 32-byte field descriptors: 0-10 name (zero-padded),
// 16 width, 31 the field's production-index flag. (header length - 33) div 32
// descriptors. The header routines never raise: a file that cannot be opened
// reads as an empty header (no columns, width 0, flags clear).
//
// Promise of the upgrade:
// - Each step looks at the header first: an addition runs only when the
//   column is missing, a retype only when the column has exactly the old
//   width. Running the upgrade again on an upgraded table changes nothing, and
//   running it on a half-upgraded table finishes the work.
// - A retype is one structure change: the table is written anew beside the
//   old file with the column in its new type at the end of the record and
//   renamed over it, so a failure leaves the old table as it was and no value
//   is lost. No temporary column is made, and a column "f_tmp" that an
//   interrupted retype of an older version left behind is not touched.
// - Column moves (standart -> kod_mes, diagnoz -> stac_diag) drop the old
//   column only after the new one holds its values, so a rerun picks up.
// - A column added with a first value for every row (num_karta, vov, append,
//   app_kd, IDENT) is looked at again at each run: rows still blank get the
//   value, so a start stopped between the addition and the fill is finished
//   by the next one.
// - A failing statement raises ds::EDatabaseError naming the file and the
//   statement; steps already run stay applied.
//
// Statements go through an SqlRunner: the data module may hand in its work
// query; the default runs them by local SQL over the folder.
#pragma once

#include "database/uFunc.h"
#include "platform/dbf/field.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace dbf {
class Table;
}

class TDataUpgrade {
 public:
  // Runs one local-SQL statement with the given folder as the database;
  // raises ds::EDatabaseError on failure.
  using SqlRunner = std::function<void(const QString& folder, const QString& statement)>;

  // Without a runner the statements run by local SQL (RunUpgradeStatement).
  explicit TDataUpgrade(SqlRunner runner = {});

  // --- Header routines ---------------------------------------------------------
  static constexpr int kHeaderSize = 32;
  static constexpr int kDescriptorSize = 32;
  // The first 32 bytes of the file; zeros where the file has none.
  static QByteArray ReadDBFHeader(const QString& path);
  // Whether a descriptor's name (zero bytes and blanks trimmed) equals column,
  // compared without regard to case.
  static bool FindFieldDBFFile(const QString& path, const QString& column);
  // The width byte of the column's descriptor; 0 when absent.
  static int ShowDBFFile(const QString& path, const QString& column);
  // Clears the production-index flags of the header and of every descriptor.
  static void DeleteIndexDBFFile(const QString& path);
  // The file's modification time; invalid when the file cannot be opened.
  static QDateTime GetFileDate(const QString& path);
  // Whether the file can be opened for reading.
  static bool DetectFile(const QString& path);

  // --- Column operations --------------------------------------------------------
  // Changes column's type or width to typeText ("CHAR(7)", "NUMERIC(3,0)"),
  // keeping its values; the column moves to the end of the record. table is
  // the file name in folder (or a full path).
  void ChRazmField(const QString& folder, const QString& table, const QString& column,
                   const QString& typeText);
  // ChRazmField when the header shows column exactly oldWidth wide; whether it ran.
  bool RetypeIfWidth(const QString& folder, const QString& table, const QString& column, int oldWidth,
                     const QString& typeText);
  // Adds a column to a closed table by a structure change of the engine.
  static void AddFieldToTable(const QString& path, const dbf::FieldDef& field);
  // Packs a table (removes deleted rows), opened exclusively.
  static void PackTable(const QString& path);

  // --- The upgrade steps, at their places in the opening ----------------------
  // Step 1: "Holiday.dbf" of the "sprav" folder gets IDENT (all rows 1).
  void UpgradeHoliday(const QString& spravFolder);
  // Steps 2 to 10: "stacion.dbf", "parents.dbf" and the first columns of "mtl.dbf".
  void UpgradeStacion(const QString& dataFolder);
  // Step 11: the diagnoses of "Death.dbf" widened to 7 characters.
  void UpgradeDeath(const QString& dataFolder);
  // Steps 12 to 18: "mtl.dbf".
  void UpgradeMtl(const QString& dataFolder);
  // The column additions of one table: statement texts "name TYPE" run as
  // alter table "file" add ...; each only when the header lacks the column.
  // Returns the names of the columns added.
  QStringList AddMissingColumns(const QString& folder, const QString& table, const QStringList& columns);

  // --- Index repair --------------------------------------------------------------
  struct IndexRepair {
    QString table;       // file name as the list writes it ("stacion.dbf")
    QString statusText;  // shown while the index is rebuilt
    QList<FieldIndex> tags;
  };
  // The card tables whose production index the opening repairs.
  static const QList<IndexRepair>& CardIndexRepairs();
  // The repair of a table whose tags the table structures give (the
  // oncology tables, the handbooks): the same tags the table is made with.
  static IndexRepair RepairOf(const QString& fileName);
  static const IndexRepair* FindIndexRepair(const QString& table);
  // Repairs one table of the folder: clears the header flags when the .mdx is
  // missing or when the table layer refuses it (stale, cut short, garbage);
  // when the header flag is then clear, shows the status text, deletes the
  // .mdx and creates the tags anew. For "stacion.dbf" with its index present,
  // a tag "ident" among exactly three tags is dropped. Returns true when the
  // index was rebuilt.
  // keep: a sound table stays open for its next use (see IndexRefused).
  static bool RepairIndex(const QString& dataFolder, const IndexRepair& repair, bool keep = false);
  static bool RepairIndex(const QString& dataFolder, const QString& table, bool keep = false);
  // Why the table layer refuses the production index of a table (its
  // message naming the .mdx), or an empty text when it opens with it, has
  // none, or cannot be opened for another reason (the table itself damaged,
  // held by another program) - the opening then reports that itself.
  // keep: a table found sound stays open as the file's one object for the
  // next use in the process (dbf::keepShared), until dbf::releaseKeptTables.
  static QString IndexRefused(const QString& dbfPath, bool keep = false);

  // Tables opened ahead while the opening does other work: reading a large
  // production index is most of a table's check. Each group of paths is
  // opened in its order on a thread of its own, as IndexRefused opens a
  // table it is to keep; after(table) runs there on each table opened (a
  // look at its records that the opening wants later). finish() waits for
  // them and does for each table that opened what IndexRefused(path, true)
  // does for a sound one: the table is kept as the file's one object, and
  // its check is not made again while its files stay as they were. An open
  // that failed is dropped (the table's own check opens it again and tells
  // why). Nothing else may open these files in the process before finish():
  // an exclusive open would find them held. Made and used on one thread.
  class TablesAhead {
   public:
    struct Path {
      QString dbfPath;
      std::function<void(dbf::Table&)> after;
    };
    explicit TablesAhead(const std::vector<std::vector<Path>>& groups);
    // Waits for the threads; tables not handed over by finish() are closed.
    ~TablesAhead();
    TablesAhead(const TablesAhead&) = delete;
    TablesAhead& operator=(const TablesAhead&) = delete;
    void finish();
    struct Impl;

   private:
    std::unique_ptr<Impl> d_;
  };

  // --- Leftovers --------------------------------------------------------------------
  // Removes from folder the files a structure change, pack or file
  // replacement writes beside a table and renames over it, when the process
  // that wrote one was stopped before the rename: a temporary goes when the
  // table it was for can be had exclusively (so no other workstation is
  // writing it now), or, with no table of that name, when it is older than
  // ten minutes. Returns the names removed.
  static QStringList RemoveLeftoverTemporaries(const QString& folder);

  // --- Local SQL ---------------------------------------------------------------------
  // Runs one statement by local SQL with folder as the database; a failure
  // raises ds::EDatabaseError with the message, which quotes the statement.
  static void RunUpgradeStatement(const QString& folder, const QString& statement);
  // "CHAR(10)" -> C 10 and so on; false when the text is no type of the upgrade.
  static bool ParseColumnType(const QString& typeText, dbf::FieldDef& def);

 private:
  void exec(const QString& folder, const QString& statement);
  // The first value of a column: in every row when the column was just
  // added; otherwise in the rows still blank, when there are any.
  void fillAdded(const QString& folder, const QString& table, const QString& column, const QString& value,
                 bool added);
  void moveColumn(const QString& folder, const QString& table, const QString& from, const QString& to,
                  const QString& typeText);
  SqlRunner runner_;
};
