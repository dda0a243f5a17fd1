// TableUndo: the writes one action of this process makes to a few tables (a
// card's save), kept so that the action can take them back when a later
// step of it fails.
//
// While a TableUndo watches a table it sits among the table's indexes
// (dbf::TableIndex), so it hears of every change that reached the file
// through this process, whichever dataset or query made it: a record
// appended, rewritten, or marked deleted or back. It writes nothing itself
// and never fails the change it hears of.
//
// Undo() lets go of the tables, then takes the changes back, the latest
// first: an appended record is marked deleted (its number was counted, and
// another workstation may have appended after it); a rewritten or marked
// record gets back, under its record lock, the bytes of each field (and the
// delete mark) that this action changed, where they still hold what this
// action wrote: a field another workstation wrote since stays as it wrote
// it. Each table is flushed. A change that cannot be taken back does not
// stop the others: the first failure is returned, naming its file.
//
// A pack or zap of a watched table cannot be taken back (Undo reports it).
// Used from the GUI thread, like the tables themselves. The watch ends with
// Undo() or with the object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dbf/status.h"

namespace dbf {
class Table;
}

class TableUndo {
 public:
  TableUndo() = default;
  ~TableUndo();
  TableUndo(const TableUndo&) = delete;
  TableUndo& operator=(const TableUndo&) = delete;

  void Watch(const std::shared_ptr<dbf::Table>& table);
  // Whether any watched table was written since its watch began.
  bool Empty() const;
  dbf::Status Undo();

 private:
  class Listener;
  void release();
  std::vector<std::shared_ptr<Listener>> listeners_;
  // Each record's first change, in the order they came (table, number).
  std::vector<std::pair<Listener*, uint32_t>> log_;
};
