// Reading a built sheet in tests: the row whose column holds a text, the
// number of a cell (0 for a text or an empty cell).
#pragma once

#include <QString>

#include "platform/sheet/sheet.h"

namespace harveltest {

inline int rowOf(const sheet::Sheet& s, int col, const QString& text, int from = 1) {
  for (int r = from; r <= s.lastRow(); ++r)
    if (s.text(r, col).trimmed() == text) return r;
  return 0;
}

inline double num(const sheet::Sheet& s, int row, int col) {
  const sheet::Value v = s.value(row, col);
  return v.isNumber() ? v.asNumber() : 0;
}

}  // namespace harveltest
