// The counter of card numbers: the row "recno" of Init.dbf, whose PATH holds
// the last number given to a card.
//
// RaiseCardCounter takes the next number: under the row's record lock the
// row is read again from disk, its number (value: the caller's reading of
// PATH, which refuses a PATH that is no number) is raised by one, and again
// while taken holds the number, then written back and flushed to the disk
// before the lock goes; the new number is returned. So two programs never
// issue one number twice. A failure of the table raises EDatabaseError with
// its message; nothing is written then.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <functional>

namespace dbf {
class Record;
class Table;
}  // namespace dbf

qint64 RaiseCardCounter(dbf::Table& init, uint32_t row, int pathCol, dbf::Record& rec,
                        const std::function<qint64(const dbf::Record&)>& value,
                        const std::function<bool(qint64)>& taken);
