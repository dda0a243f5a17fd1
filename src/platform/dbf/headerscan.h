// The header of a table read or mended as it stands, for the upgrade and the
// index repair, which must work on tables the engine refuses to open (a
// header longer or shorter than its fields, an index flag without an index).
// Nothing here checks the table as Table::open does; every read stops at the
// end of the file and at the header's terminator byte.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

#include "status.h"

namespace dbf {

// One field descriptor as the header states it.
struct DescriptorInfo {
  QString name;      // trimmed, upper-cased
  char type = 0;     // the type letter as stored
  int length = 0;    // the length byte (the low byte for a long C field)
  bool indexed = false;  // byte 31: the field has a tag in the production index
};

// The first size bytes of the file; zeros past its end, all zeros when it
// cannot be read.
QByteArray readHeaderBytes(const QString& path, int size);

// The field descriptors the header states, in order: as many as its header
// length holds, fewer when the file or the descriptors end before that.
// Empty when the file cannot be read.
std::vector<DescriptorInfo> scanFieldDescriptors(const QString& path);

// Whether the header says a production index belongs to the table.
Result<bool> productionIndexFlag(const QString& path);

// Clears the production-index flag of the header and the tag mark of every
// field descriptor, so the table opens without its index and a new one can
// be built; the file is synced. A short file is mended as far as it goes.
Status clearIndexFlags(const QString& path);

}  // namespace dbf
