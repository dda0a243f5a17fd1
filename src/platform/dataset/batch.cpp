#include "batch.h"

#include "table.h"

namespace ds {

namespace {
int depth = 0;
}

Batch::Batch() { ++depth; }

Batch::~Batch() {
  if (--depth > 0) return;
  // The followers are told once, after the last row; an error of one
  // dataset's re-read must not escape a destructor.
  try {
    Table::RefreshChanged();
  } catch (...) {
  }
}

bool Batch::Active() { return depth > 0; }

}  // namespace ds
