// The leading fields of every record of a table, read in one pass: for a
// job that needs a few fields near the start of each record (card numbers,
// the duplicate test's names and dates) of a table of a few hundred
// thousand records.
//
// ForEachRecordHead hands visit each record that is not marked deleted, in
// file order, as a record whose first `width` bytes are the stored ones (the
// rest blank): the fields that end within width read exactly as read()
// would give them. The bytes come from one pass over the file (the heads
// looked at where they lie, or blocks of whole records), not record by
// record. A failure of the table raises ds::EDatabaseError with its message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace dbf {
class Record;
class Table;
}  // namespace dbf

// The bytes up to the end of the last of the fields (at least the delete mark).
size_t HeadWidth(const dbf::Table& t, std::initializer_list<int> fields);

void ForEachRecordHead(dbf::Table& t, size_t width, const std::function<void(uint32_t recno, const dbf::Record&)>& visit);
