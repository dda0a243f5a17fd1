/*
 * Converts between the three check marks and their bit sum, and counts a code's non-blank
 * characters.
 */
#include "common/AccompFlags.h"

std::array<bool, 3> AccompItems(int flags) { return {(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0}; }

int AccompFlags(const std::array<bool, 3>& items) {
  // Marks {true, false, true} give 1 + 4 = 5.
  return (items[0] ? 1 : 0) + (items[1] ? 2 : 0) + (items[2] ? 4 : 0);
}

bool AccompCodeComplete(const QString& code) {
  int n = 0;
  for (QChar c : code)
    if (c != u' ') ++n;
  return n >= 3;
}
