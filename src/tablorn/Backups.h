// The swap of a converted table: the old files step aside under backup
// names and the new files take their names.
//
// Files of a table: its .dbf, and, when they exist, its production index
// (.mdx) and memo file (.dbt) of the same base name in any letter case.
// Backup names: "<base>.bak" for the .dbf, "<base>.mbk" for the index and
// "<base>.tbk" for the memo file (the memo backup name dBASE uses). An
// existing backup is never deleted: before the old files take the backup
// names, the older backup moves, all its files together, to the first
// number above every numbered backup there ("<base>_1.bak", "<base>_2.bak"
// ...), so the numbers follow the order in which the backups were made.
//
// Every step is a rename, checked. When one fails, the renames already done
// are undone in reverse order, so the folder is as before; the reason says
// which rename failed and, should an undo fail too, where each file is now.
// Renames never replace an existing file.
#pragma once

#include <QString>

#include <functional>

namespace tablorn {

using RenameFn = std::function<bool(const QString& from, const QString& to)>;
// The real rename: false when the target exists or the system refuses.
bool renameFile(const QString& from, const QString& to);

struct TableFiles {
  QString dbf;
  QString mdx;  // empty: the table has none
  QString dbt;  // empty: the table has none
};

// The files of the table whose .dbf is dbfPath, as they are on disk.
TableFiles filesOf(const QString& dbfPath);
// Backup names of that table: number 0 is "<base>.bak" and its companions,
// n > 0 "<base>_n.bak" ...
TableFiles backupNames(const QString& dbfPath, int n);
// The number the backup now at number 0 moves to.
int nextBackupNumber(const QString& dbfPath);

struct SwapResult {
  bool ok = false;
  QString reason;  // Russian, when not ok
};

// Moves an existing backup to the next number, the table's files (dbfPath
// and its index and memo file) to the backup names, and newFiles to the
// table's names (an index or memo file the old table lacked gets the name
// the table engine looks for).
SwapResult swapIn(const QString& dbfPath, const TableFiles& newFiles, const RenameFn& rename);

}  // namespace tablorn
