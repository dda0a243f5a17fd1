/*
 * Copies up to RecordCount rows of Source into Destination, pairing data fields by position and
 * converting each value to the destination field's type before anything of that row is stored. A
 * Table destination gets each record encoded and appended straight to its dBASE file, and a guard
 * asks the changed tables to re-read once when Execute leaves, even by an exception; any other
 * destination takes each row through Append, SetValue and Post. A destination opened here is
 * closed again at the end.
 */
#include "batchmove.h"

#include "table.h"

namespace ds {

namespace {

// Only fields bound to a provider column (FieldNo above zero) count, so calculated and lookup
// fields never shift the positions used for matching.
std::vector<Field*> dataFields(Dataset& d) {
  std::vector<Field*> out;
  for (int i = 0; i < d.FieldCount(); ++i)
    if (d.Fields(i)->Kind() == FieldKind::Data && d.Fields(i)->FieldNo() > 0) out.push_back(d.Fields(i));
  return out;
}

}  // namespace

void BatchMove::Execute() {
  moved_ = 0;
  if (!Source || !Destination)
    throw EDatabaseError(QStringLiteral("BatchMove: Source and Destination must be set"));
  const bool openedDest = !Destination->Active();
  if (!Source->Active()) Source->Open();
  if (openedDest) Destination->Open();
  Destination->CheckBrowseMode();
  const std::vector<Field*> from = dataFields(*Source);
  const std::vector<Field*> to = dataFields(*Destination);
  // With 5 source and 3 destination data fields, only the first 3 values of each row are copied;
  // the rest are ignored.
  const size_t n = std::min(from.size(), to.size());
  int rows = Source->rowCount();
  if (RecordCount > 0) rows = std::min(rows, RecordCount);

  auto* table = dynamic_cast<Table*>(Destination);
  std::shared_ptr<dbf::Table> file = table ? table->dbfTable() : nullptr;
  struct Notify {
    bool on;
    ~Notify() {
      if (on) Table::RefreshChanged();  // also after a failure: the rows written so far are there
    }
  } notify{file != nullptr};
  for (int r = 0; r < rows; ++r) {
    std::vector<QVariant> values(n);
    try {
      for (size_t i = 0; i < n; ++i) values[i] = to[i]->convert(Source->rowValue(r, from[i]));
    } catch (const EDatabaseError& e) {
      throw EDatabaseError(QStringLiteral("BatchMove: row %1: %2").arg(r + 1).arg(e.message()));
    }
    if (file) {
      dbf::Record rec = file->blankRecord();
      try {
        for (size_t i = 0; i < n; ++i)
          encodeDbfValue(*file, rec, to[i]->FieldNo() - 1,
                         fieldTypeOf(file->fields()[size_t(to[i]->FieldNo() - 1)]), values[i]);
      } catch (const EDatabaseError& e) {
        throw EDatabaseError(QStringLiteral("BatchMove: row %1: %2").arg(r + 1).arg(e.message()));
      }
      check(file->append(rec).status());
    } else {
      Destination->Append();
      for (size_t i = 0; i < n; ++i) to[i]->SetValue(values[i]);
      Destination->Post();
    }
    ++moved_;
  }
  if (file) check(file->flush());
  if (openedDest) Destination->Close();
}

}  // namespace ds
