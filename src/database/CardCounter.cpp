#include "database/CardCounter.h"

#include "platform/dataset/errors.h"
#include "platform/dbf/table.h"

qint64 RaiseCardCounter(dbf::Table& init, uint32_t row, int pathCol, dbf::Record& rec,
                        const std::function<qint64(const dbf::Record&)>& value,
                        const std::function<bool(qint64)>& taken) {
  auto check = [](const dbf::Status& s) {
    if (!s.ok()) ds::DatabaseError(s.message());
  };
  check(init.lockRecord(row));
  struct Unlock {
    dbf::Table& t;
    uint32_t row;
    ~Unlock() { t.unlockRecord(row); }
  } unlock{init, row};
  check(init.read(row, rec));
  qint64 next = value(rec);
  do ++next;
  while (taken(next));
  rec.setText(pathCol, QString::number(next));
  check(init.update(row, rec));
  check(init.flush());
  check(init.sync());
  return next;
}
