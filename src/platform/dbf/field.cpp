/*
 * Finds a field's position by name, ignoring case; the first match wins, else -1.
 */
#include "field.h"

namespace dbf {

int findField(const FieldList& fields, QStringView name) {
  // Only the asked name is trimmed; stored names compare as they stand.
  const QStringView n = name.trimmed();
  for (size_t i = 0; i < fields.size(); ++i)
    if (QStringView(fields[i].name).compare(n, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

}  // namespace dbf
