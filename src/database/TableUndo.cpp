/*
 * Undo log for a few tables, kept by listening to their changes. One Listener sits among each
 * watched table's indexes and keeps, per record number, the bytes before the first change and
 * after the last. It also adds each record's first change to the log_ vector that TableUndo owns.
 * Undo detaches every listener, then walks that log from the end, skipping repeats, and hands each
 * record to takeBack. It then flushes every table that heard a change.
 */
#include "database/TableUndo.h"

#include <QStringLiteral>
#include <algorithm>
#include <map>
#include <set>

#include "platform/dbf/index.h"
#include "platform/dbf/table.h"

// What one watched table heard: for each record this action touched, the
// record as it was before the first change and as the last one left it.
class TableUndo::Listener : public dbf::TableIndex {
 public:
  struct Touched {
    bool appended = false;
    dbf::Record before, after;
  };
  Listener(std::shared_ptr<dbf::Table> table, std::vector<std::pair<Listener*, uint32_t>>* log)
      : table_(std::move(table)), log_(log) {}

  QString fileName() const override { return table_->path(); }
  dbf::Status onAppend(uint32_t recno, const dbf::Record& rec) override {
    // An appended record has no earlier state, so only its final bytes are kept. It is always
    // logged; a repeat of the same number is skipped by Undo's done set.
    Touched& t = touched_[recno];
    t.appended = true;
    t.after = rec;
    log_->emplace_back(this, recno);
    return {};
  }
  dbf::Status onUpdate(uint32_t recno, const dbf::Record& before, const dbf::Record& after) override {
    touch(recno, before, after);
    return {};
  }
  // The table reports only the record after the mark changed, so the earlier state is rebuilt by
  // flipping the mark back.
  dbf::Status onDeleteMark(uint32_t recno, const dbf::Record& rec, bool deleted) override {
    dbf::Record before = rec;
    before.setDeleted(!deleted);
    touch(recno, before, rec);
    return {};
  }
  // A pack or zap renumbers records, so nothing about them can be matched afterwards; Undo only
  // reports it.
  dbf::Status onRebuild(dbf::Table&) override {
    rebuilt_ = true;
    return {};
  }
  dbf::Status flush() override { return {}; }

  const std::shared_ptr<dbf::Table>& table() const { return table_; }
  bool empty() const { return touched_.empty() && !rebuilt_; }
  bool rebuilt() const { return rebuilt_; }
  const Touched& touched(uint32_t recno) const { return touched_.at(recno); }

 private:
  void touch(uint32_t recno, const dbf::Record& before, const dbf::Record& after) {
    // Only the first change of a record stores before and enters the log; later ones just move
    // after. For example, with A→B then B→C, before stays A and after becomes C.
    auto [it, first] = touched_.try_emplace(recno);
    if (first) {
      it->second.before = before;
      log_->emplace_back(this, recno);
    }
    it->second.after = after;
  }

  std::shared_ptr<dbf::Table> table_;
  std::vector<std::pair<Listener*, uint32_t>>* log_;
  std::map<uint32_t, Touched> touched_;
  bool rebuilt_ = false;
};

namespace {

// Takes one record back to what it was before the action, where it still
// holds what the action wrote.
dbf::Status takeBack(dbf::Table& table, uint32_t recno, bool appended, const dbf::Record& before,
                     const dbf::Record& after) {
  // Holds the record lock across the read and the rewrite, so no other write can slip in between
  // comparing and writing.
  dbf::Status s = table.lockRecord(recno);
  if (!s.ok()) return s;
  dbf::Record now = table.blankRecord();
  s = table.read(recno, now);
  // An appended record is only marked deleted, never removed, because later records may follow it.
  if (s.ok() && appended) {
    if (!now.deleted()) s = table.setDeleted(recno, true);
  } else if (s.ok() && now.bytes().size() == before.bytes().size() &&
             after.bytes().size() == before.bytes().size()) {
    // Starts from the current bytes and copies back only the fields this action changed that still
    // hold what it wrote. A field first written as X→Y that now reads Z keeps Z. Records of
    // another size are left as they are.
    dbf::Record back = now;
    for (const dbf::FieldDef& f : now.fields()) {
      const qsizetype at = f.offset, n = f.length;
      const QByteArrayView was(before.bytes().constData() + at, n), wrote(after.bytes().constData() + at, n);
      if (was != wrote && QByteArrayView(now.bytes().constData() + at, n) == wrote)
        std::copy_n(before.bytes().constData() + at, n, back.bytes().data() + at);
    }
    // Skips the write when no field needed taking back.
    if (back.bytes() != now.bytes()) s = table.update(recno, back);
    // The delete mark goes back only if the action changed it and the file still shows the mark
    // the action left.
    if (s.ok() && before.deleted() != after.deleted() && now.deleted() == after.deleted())
      s = table.setDeleted(recno, before.deleted());
  }
  // Unlocks even after a failed read or write; the status of the last step tried is returned.
  table.unlockRecord(recno);
  return s;
}

}  // namespace

TableUndo::~TableUndo() { release(); }

void TableUndo::Watch(const std::shared_ptr<dbf::Table>& table) {
  if (!table) return;
  // A table watched twice keeps its one listener, so its changes are not logged twice.
  for (const auto& l : listeners_)
    if (l->table() == table) return;
  auto l = std::make_shared<Listener>(table, &log_);
  table->attachIndex(l);
  listeners_.push_back(std::move(l));
}

bool TableUndo::Empty() const {
  return std::all_of(listeners_.begin(), listeners_.end(), [](const auto& l) { return l->empty(); });
}

void TableUndo::release() {
  // Detaches but keeps the listeners, because Undo still reads what they heard. After Undo,
  // listeners_ is empty, so the destructor's call does nothing.
  for (const auto& l : listeners_) l->table()->detachIndex(l.get());
}

dbf::Status TableUndo::Undo() {
  // Detaches first, so the writes of takeBack are not heard and do not grow log_ while it is being
  // walked.
  release();
  dbf::Status first;
  const auto keep = [&first](const dbf::Status& s) {
    if (!s.ok() && first.ok()) first = s;
  };
  // A rebuilt table is reported, but the records of the other tables are still taken back.
  for (const auto& l : listeners_)
    if (l->rebuilt())
      keep(dbf::Status::IOError(l->table()->path(),
                                QStringLiteral("the table was rebuilt and cannot be taken back")));
  std::set<std::pair<Listener*, uint32_t>> done;
  for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
    // The same (listener, record) pair can appear twice, for example from two appends of one
    // number; only its latest entry is acted on.
    if (!done.insert(*it).second) continue;
    const Listener::Touched& t = it->first->touched(it->second);
    keep(takeBack(*it->first->table(), it->second, t.appended, t.before, t.after));
  }
  for (const auto& l : listeners_)
    if (!l->empty()) keep(l->table()->flush());
  listeners_.clear();
  log_.clear();
  return first;
}
