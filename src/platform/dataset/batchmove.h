// BatchMove: copies the rows of one dataset into another.
//
// Mode Append (the only mode the program uses) adds every visible row of
// Source, in its order, to Destination; fields are matched by position (the
// first data field of the source into the first of the destination, and so
// on, as far as both have fields), each value converted to the destination
// field's type. No dataset events fire on either side: the source is read
// without moving its cursor and a destination table is written record by
// record through its file, then flushed. A value that does not fit stops the
// move with EDatabaseError naming the row; the rows before it stay written.
#pragma once

#include "dataset.h"

namespace ds {

class BatchMove {
 public:
  enum Mode { Append };
  Dataset* Source = nullptr;
  Dataset* Destination = nullptr;
  Mode Mode_ = Append;
  int RecordCount = 0;  // at most this many rows; 0: all

  void Execute();
  int MovedCount() const { return moved_; }

 private:
  int moved_ = 0;
};

}  // namespace ds
