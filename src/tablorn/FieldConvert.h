// The conversion table of the update: how the value of an old field goes
// into the field of the same name in the new structure.
//
//   old \ new   C           N, F         D            L           M
//   C           fits width  a number     a date       T/F/Y/N...  memo text
//   N, F        its text    fits width   -            -           -
//   D           dd.mm.yyyy  -            as it is     -           -
//   L           T or F      -            -            as it is    -
//   M           fits width  -            -            -           memo text
//
// A blank value stays blank in every pair. Nothing is cut or rounded: a text
// longer than the new width, a number that needs more digits or loses
// decimals, a text that is not a number or a date, and any non-blank value
// of a pair marked "-" make the value not convertible, which stops the
// update of that table (its old file stays as it was).
#pragma once

#include "platform/dbf/record.h"
#include "platform/dbf/table.h"

#include <QString>

namespace tablorn {

enum class ConvertResult {
  Ok,
  TooWide,        // the value needs more room than the new field has
  LosesDecimals,  // the new field has fewer decimals than the value needs
  NotAValue,      // a text that is no number, date or logical of the new type
  NoConversion,   // the pair of types has no conversion
  MemoError,      // the memo text could not be read or written
};

// Puts the value of field `from` of `in` (a record of `oldTable`) into field
// `to` of `out` (a record of `newTable`). The tables are needed for memo
// fields only.
ConvertResult convertValue(dbf::Table& oldTable, const dbf::Record& in, int from, dbf::Table& newTable,
                           dbf::Record& out, int to);

// Whether a value can go byte for byte (same type and layout, and for text
// the same code page).
bool sameBytes(const dbf::FieldDef& from, dbf::CodePage fromCp, const dbf::FieldDef& to, dbf::CodePage toCp);

// The type letter and width of a field as a user reads them ("C 40", "N 12.2").
QString describeField(const dbf::FieldDef& f);

}  // namespace tablorn
