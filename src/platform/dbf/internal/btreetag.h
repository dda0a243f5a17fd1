// One index order kept in step with its table: a key expression, its sorted
// keys and the unique rule. Shared by the .mdx tags and the .ntx files.
//
// A unique order shows, for each key, the record that has it with the lowest
// record number. Built from the table it knows every record's key, so when
// that record changes its key the next one takes its place. Loaded from a
// file it knows only the first record of each key (complete() is false); a
// change that may hand a key to another record then reads the table again.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "btreekeys.h"
#include "platform/dbf/keyexpr.h"
#include "platform/dbf/status.h"

namespace dbf {

class IndexTag {
 public:
  IndexTag(QString name, KeyExpression expr, bool unique, const uint8_t* weights);

  const QString& name() const { return name_; }
  const KeyExpression& expr() const { return expr_; }
  bool unique() const { return unique_; }
  bool complete() const { return complete_; }
  const SortedKeys& keys() const { return *keys_; }
  SortedKeys& keys() { return *keys_; }

  // Entries read from a file (in-memory keys, any order).
  void load(std::vector<uint8_t> keys, std::vector<uint32_t> recnos);
  // Entries loaded from a file into a set of this order's key length and
  // weights, already in order.
  void load(std::unique_ptr<SortedKeys> keys);
  // Every record's key, read from the table.
  Status build(Table& table);
  // Every record's key, made by the caller (keys one after another, in the
  // order of recnos).
  void assignBuilt(std::vector<uint8_t> keys, const std::vector<uint32_t>& recnos);
  // Rebuilds several orders in one pass over the table (its first
  // `records` records, by default all).
  static Status buildAll(Table& table, const std::vector<IndexTag*>& tags, uint32_t records = UINT32_MAX);

  // Checks orders loaded from a file against the first `records` records
  // of the table, in one pass over them: a non-unique order must hold
  // exactly each record's key; a unique one each distinct key once, with a
  // record that has that key. *bad is the first order that does not (-1
  // when all do), *why says how. A failing read is the returned Status.
  static Status verifyAll(Table& table, uint32_t records, const std::vector<const IndexTag*>& orders, int* bad,
                          QString* why);

  void append(uint32_t recno, const char* rec);
  // The same with the record's key already made (expr().evaluate).
  void appendKey(uint32_t recno, const uint8_t* key);
  // Whether the key of the record differs between before and after.
  bool keyChanges(const char* before, const char* after) const;
  // Record recno changed from before to after (the table holds after).
  // *changed tells whether the order changed.
  Status update(Table& table, uint32_t recno, const char* before, const char* after, bool* changed);

  // The entries a reader of the file sees, in order: for a unique order the
  // first record of each key. key points into the key set (the entry: its
  // record number follows the key) and holds until the keys change.
  void forEachVisible(const std::function<void(const uint8_t* key, uint32_t recno)>& fn) const;

 private:
  QString name_;
  KeyExpression expr_;
  bool unique_;
  bool complete_ = true;
  std::unique_ptr<SortedKeys> keys_;
};

}  // namespace dbf
