// TableFill: fills a table that Table::create has just made (no rows, no
// memo fields) with records handed in order, written in large blocks, and
// puts the whole file in place at once.
//
// The file is written beside the table (a Replacement) and renamed over it
// by commit(), synced with its folder as any replaced file; the table then
// holds the records as Table::append would have left them: the same
// header (the last-update date of today, the count), each record's delete
// byte ' ' or '*', the end mark after the last one. Until then the table
// stays as Table::create made it; a TableFill destroyed without commit()
// leaves nothing behind. Errors name the table.
//
// For one thread; the table must not be written meanwhile (a caller holds it
// exclusively or alone).
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include "file.h"
#include "record.h"
#include "status.h"

namespace dbf {

class TableFill {
 public:
  static Result<std::unique_ptr<TableFill>> begin(const QString& path);
  ~TableFill();

  // rec has the table's layout.
  Status append(const Record& rec);
  Status commit();
  uint32_t count() const { return count_; }

 private:
  TableFill(QString path, QByteArray header, Replacement replacement, int recordLength);
  Status writeBatch();
  QString path_;
  QByteArray header_;
  Replacement replacement_;
  int recordLength_;
  std::vector<char> batch_;  // what is still to be written; its room is kept
  uint64_t written_ = 0;  // bytes of the file written so far
  uint32_t count_ = 0;
};

}  // namespace dbf
