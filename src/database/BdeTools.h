// TBdeTools: rebuilds the production indexes (.mdx) of a list of tables.
//
// The main window's command "Переиндексирование базы данных" runs it over
// the card tables (BdeTBaza of the central data module). For each name of
// TableNames, in order: OnProcess fires with the name, the table is opened
// exclusively (in the folder DatabaseName, the current folder when empty) and,
// while every table so far has succeeded, all tags of its .mdx are built again
// from the records and the index file is written anew. Once one table fails,
// later tables are opened and closed but no longer rebuilt; with BreakOnError
// the run stops at the failing table. Regenerate() is true when every table
// succeeded; an empty list is true and touches nothing.
//
// Failure: a table that cannot be opened exclusively (another program has it
// open, it is missing, its files are damaged) raises ds::EDatabaseError naming
// the file out of Regenerate(); the wait cursor is restored on the way out.
// A table without a production index has nothing to rebuild and succeeds.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class TBdeTools;
using TProcessEvent = std::function<void(TBdeTools* Sender, const QString& TableName)>;

class TBdeTools {
 public:
  QStringList TableNames;
  bool BreakOnError = false;
  bool HourGlass = true;
  TProcessEvent OnProcess;

  QString DatabaseName() const { return databaseName_; }
  // A new folder replaces TableNames by the tables found in it (file names
  // with their extensions, in name order); the same folder changes nothing.
  void SetDatabaseName(const QString& folder);

  bool Regenerate();

  // Rebuilds all index tags of one table file opened exclusively: 0 on
  // success, else the non-zero code of the table layer's failure (its text in
  // *error). Raises ds::EDatabaseError when the table cannot be opened.
  static int RegenerateTable(const QString& path, QString* error = nullptr);

  // One table as Regenerate() handles it (opened; rebuilt when rebuild is
  // set; closed), returning the rebuild's code; tests put a recorder here.
  std::function<int(const QString& path, bool rebuild)> ProcessTableFn;

  QString LastError() const { return lastError_; }

 private:
  int processTable(const QString& path, bool rebuild);
  QString databaseName_;
  QString lastError_;
};

// The tables of the card database that the re-indexing command rebuilds.
QStringList cardDatabaseIndexedTables();
