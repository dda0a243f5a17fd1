/*
 * Issues and gives back card numbers through one counter row of the table init. Each operation
 * runs inside underCounterLock, which locks the row, reads it again and unlocks it when the work
 * returns or raises, so the raise, the write and the flush to disk all happen while the lock is
 * held. RaiseCardCounter is RaiseCardCounterBy with a count of one; ReturnCardNumbers writes only
 * when the row still holds the block's last number.
 */
#include "database/CardCounter.h"

#include "platform/dataset/errors.h"
#include "platform/dbf/table.h"

namespace {

// Turns a failed status of the table into the database error of ds::DatabaseError, carrying the
// table's own message.
void check(const dbf::Status& s) {
  if (!s.ok()) ds::DatabaseError(s.message());
}

// The counter row read again under its record lock, held while fn runs.
template <typename Fn>
auto underCounterLock(dbf::Table& init, uint32_t row, dbf::Record& rec, Fn fn) {
  check(init.lockRecord(row));
  // Built only after the lock succeeded, and its destructor unlocks the row on leaving the scope,
  // also when the read, fn or a write raises.
  struct Unlock {
    dbf::Table& t;
    uint32_t row;
    ~Unlock() { t.unlockRecord(row); }
  } unlock{init, row};
  // Read after locking, so the number is the one on disk and not one cached before another program
  // raised it.
  check(init.read(row, rec));
  return fn();
}

void writeCounter(dbf::Table& init, uint32_t row, int pathCol, dbf::Record& rec, qint64 number) {
  rec.setText(pathCol, QString::number(number));
  check(init.update(row, rec));
  // Flushed and synced before the lock goes, so whoever locks the row next reads the new number.
  check(init.flush());
  check(init.sync());
}

}  // namespace

std::vector<qint64> RaiseCardCounterBy(int count, dbf::Table& init, uint32_t row, int pathCol, dbf::Record& rec,
                                       const std::function<qint64(const dbf::Record&)>& value,
                                       const std::function<bool(qint64)>& taken) {
  return underCounterLock(init, row, rec, [&] {
    std::vector<qint64> numbers;
    numbers.reserve(size_t(std::max(count, 0)));
    qint64 next = value(rec);
    for (int i = 0; i < count; ++i) {
      // Each number is at least one above the one before, and numbers for which taken holds are
      // skipped: from 10 with 12 taken, a count of 3 gives 11, 13, 14.
      do ++next;
      while (taken(next));
      numbers.push_back(next);
    }
    // A count of 0 or less writes nothing and returns an empty vector; otherwise PATH gets the
    // highest number, 14 in the example above.
    if (!numbers.empty()) writeCounter(init, row, pathCol, rec, numbers.back());
    return numbers;
  });
}

qint64 RaiseCardCounter(dbf::Table& init, uint32_t row, int pathCol, dbf::Record& rec,
                        const std::function<qint64(const dbf::Record&)>& value,
                        const std::function<bool(qint64)>& taken) {
  // With a count of 1 the vector holds exactly one number.
  return RaiseCardCounterBy(1, init, row, pathCol, rec, value, taken).front();
}

bool ReturnCardNumbers(qint64 blockLast, qint64 lastUsed, dbf::Table& init, uint32_t row, int pathCol,
                       dbf::Record& rec, const std::function<qint64(const dbf::Record&)>& value) {
  // The whole block was used, so there is nothing to give back: no lock is taken and false is
  // returned.
  if (lastUsed >= blockLast) return false;
  return underCounterLock(init, row, rec, [&] {
    // PATH has moved on when someone took a number since, and the block stays taken. Block 11 to
    // 14 with 12 used and PATH still 14 sets PATH to 12.
    if (value(rec) != blockLast) return false;
    writeCounter(init, row, pathCol, rec, lastUsed);
    return true;
  });
}
