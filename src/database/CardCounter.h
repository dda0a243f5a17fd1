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
//
// RaiseCardCounterBy takes count numbers the same way under one hold of the
// lock (one write, one flush), in rising order: for a job that adds many
// cards. ReturnCardNumbers gives back the end of such a block that was not
// used: under the lock, when PATH still holds the block's last number (no
// one took a number since), it becomes lastUsed; otherwise the numbers stay
// taken (a gap in the numbering, as a number of a card that failed to save
// leaves). Returns whether they were given back.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <vector>

namespace dbf {
class Record;
class Table;
}  // namespace dbf

qint64 RaiseCardCounter(dbf::Table& init, uint32_t row, int pathCol, dbf::Record& rec,
                        const std::function<qint64(const dbf::Record&)>& value,
                        const std::function<bool(qint64)>& taken);
std::vector<qint64> RaiseCardCounterBy(int count, dbf::Table& init, uint32_t row, int pathCol, dbf::Record& rec,
                                       const std::function<qint64(const dbf::Record&)>& value,
                                       const std::function<bool(qint64)>& taken);
bool ReturnCardNumbers(qint64 blockLast, qint64 lastUsed, dbf::Table& init, uint32_t row, int pathCol,
                       dbf::Record& rec, const std::function<qint64(const dbf::Record&)>& value);
