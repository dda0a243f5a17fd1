// What the table tells an attached index.
//
// A TableIndex keeps itself in step with its table: the table calls these
// after each change has been written to the .dbf, and flush() when the table
// is flushed. An index that fails to update returns a Status naming its file;
// the table reports it to its caller (the .dbf change stays written, and the
// index is marked for rebuild).
#pragma once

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
  virtual Status onUpdate(uint32_t recno, const Record& before, const Record& after) = 0;
  virtual Status onDeleteMark(uint32_t recno, const Record& rec, bool deleted) { return {}; }
  virtual Status onRebuild(Table& table) = 0;   // after pack or zap
  virtual Status flush() = 0;
};

}  // namespace dbf
