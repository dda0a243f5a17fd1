// What the table tells an attached index.
//
// A TableIndex keeps itself in step with its table: the table calls these
// after each change has been written to the .dbf, and flush() when the table
// is flushed. An index that fails to update returns a Status naming its file;
// the table reports it to its caller (the .dbf change stays written, and the
// index is marked for rebuild).
//
// An update that changes a key of the index is framed: beginUpdate() before
// the record is written to the .dbf, endUpdate() after onUpdate(). An index
// kept in a file marks it as being written at beginUpdate (a process killed
// before endUpdate leaves a file that the next open refuses, never one with
// the old key) and writes its pages and closes the mark at endUpdate, so no
// mark or lock outlives Table::update. endUpdate is called for every index
// whose beginUpdate succeeded, also when the .dbf write failed. An index
// that cannot be marked (beginUpdate fails) keeps the record from being
// written: the update returns that Status, and the .dbf stays as it was.
#pragma once

#include "file.h"
#include "record.h"
#include "status.h"

#include <cstdint>

namespace dbf {

class Table;

class TableIndex {
 public:
  virtual ~TableIndex() = default;
  virtual QString fileName() const = 0;
  virtual Status onAppend(uint32_t recno, const Record& rec) = 0;
  virtual Status beginUpdate(const Record& before, const Record& after) { return {}; }
  // Whether beginUpdate() of this update marks the index (a key moves): an
  // index that frames its updates says so, and the table writes such an
  // update by itself rather than with others (Table::updateMany).
  virtual bool framesUpdate(const Record& before, const Record& after) const { return false; }
  virtual Status onUpdate(uint32_t recno, const Record& before, const Record& after) = 0;
  virtual Status endUpdate() { return {}; }
  virtual Status onDeleteMark(uint32_t recno, const Record& rec, bool deleted) { return {}; }
  virtual Status onRebuild(Table& table) = 0;   // after pack or zap
  virtual Status flush() = 0;
  // After Table::flush, when this layer wrote the table since the last
  // flush: the index holds the keys of every record (nothing is waiting to
  // be written), so it may record this count and table file stamp as the
  // ones it is right for (indexmark.h). Best effort, no error.
  virtual void stampTable(uint32_t records, const FileStamp& table) {}
};

// Whether a failed open refuses an index file that the index repair should
// rebuild from the table (damaged, cut short by a crash, written for other
// records, left behind by another program that wrote the table): the status
// names an .mdx or .ntx and is Corruption or NotSupported. A missing file
// (NotFound), a lock or a read error are not refusals of the file's content.
bool isIndexRefusal(const Status& st);

namespace testing {
// Called by Table::update between the .dbf write and the index's; a test
// that kills the writer there sets it.
extern void (*afterRecordWritten)();
}  // namespace testing

}  // namespace dbf
