// TableImage: the bytes of a copy of a table's structure holding records,
// made in memory (a copy that is packed, never kept, need not touch the
// disk).
//
// The bytes are the file Table::copyStructure would make of the source (a
// fresh dBASE III header: the source's fields, names upper-cased, no index
// flags) once Table::appendMany had appended the records to it in order
// and the table was closed: each record's delete byte ' ' or '*', the end
// mark after the last one, the header's count and, once a record is in,
// its last-update date of today. A table with memo fields is refused (its
// copy needs a memo file of its own). Errors name the path given to
// ofStructure or, for a record that does not fit, the copy's path.
#pragma once

#include <QByteArray>
#include <QString>

#include "record.h"
#include "status.h"

namespace dbf {

class TableImage {
 public:
  // sourcePath: the table whose structure the copy takes; copyPath: the
  // copy's name, for messages.
  static Result<TableImage> ofStructure(const QString& sourcePath, const QString& copyPath);

  int recordLength() const { return recordLength_; }
  uint32_t count() const { return count_; }
  // Appends n records of recordLength() bytes each, stored one after another.
  Status append(const char* records, size_t n);
  // Appends a record of the copy's layout.
  Status append(const Record& rec);
  // The file's bytes (once: the image is spent).
  QByteArray take();

 private:
  TableImage(QString copyPath, QByteArray header, int recordLength)
      : copyPath_(std::move(copyPath)), bytes_(std::move(header)), recordLength_(recordLength) {}
  QString copyPath_;
  QByteArray bytes_;  // the header, then the records
  int recordLength_;
  uint32_t count_ = 0;
};

}  // namespace dbf
