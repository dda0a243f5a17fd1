#include "card/IntermediateCard.h"

#include "card/NewCard.h"
#include "database/DataModul.h"
#include "platform/dataset/query.h"

#include <QDate>

#include <vector>

namespace card {
namespace {

// The card's own columns, in order (calculated and lookup fields are no
// columns of the file).
std::vector<ds::Field*> dataFields(const ds::Dataset& d) {
  std::vector<ds::Field*> v;
  for (int i = 0; i < d.FieldCount(); ++i)
    if (d.Fields(i)->Kind() == ds::FieldKind::Data) v.push_back(d.Fields(i));
  return v;
}

// Copies from one dataset's current row to another's, position by
// position while the names agree; false at the first disagreement.
bool copyByPosition(const ds::Dataset& from, ds::Dataset& to) {
  const std::vector<ds::Field*> src = dataFields(from), dst = dataFields(to);
  if (src.size() != dst.size()) return false;
  for (size_t i = 0; i < src.size(); ++i)
    if (src[i]->FieldName().toUpper() != dst[i]->FieldName().toUpper()) return false;
  for (size_t i = 0; i < src.size(); ++i) dst[i]->SetValue(src[i]->Value());
  return true;
}

}  // namespace

bool PreviousCardMissing(TData& data) {
  ds::Table& card = data.Stacion;
  const QVariant nomib = card.FieldByName(QStringLiteral("NOMIB"))->Value();
  const qint64 num = card.FieldByName(QStringLiteral("NUM_KARTA"))->AsInteger();
  if (nomib.isNull() || num <= 1) return false;
  ds::Query q(QStringLiteral("PreviousCard"));
  q.DatabaseName = card.DatabaseName;
  q.SetSQL(QStringLiteral("select num_karta from \"stacion.dbf\" where NOMIB=:nomib and NUM_KARTA=:num_karta"));
  q.ParamByName("nomib")->SetValue(nomib);
  q.ParamByName("num_karta")->SetValue(num - 1);
  q.Open();
  const bool missing = q.IsEmpty();
  q.Close();
  return missing;
}

IntermediateResult NewIntermediateCard(TData& data, const std::function<bool()>& save) {
  ds::Table& card = data.Stacion;
  if (!card.Active() || card.IsEmpty() || card.FieldByName(QStringLiteral("NUM_KARTA"))->AsInteger() == 0)
    return IntermediateResult::NotIntermediate;

  ds::MemTable& buffer = data.MemStacion;
  if (!buffer.Active()) {
    if (buffer.FieldCount() == 0) buffer.CopyStructure(card);
    buffer.Open();
  }
  buffer.EmptyTable();
  buffer.Append();
  if (!copyByPosition(card, buffer)) {
    buffer.Cancel();
    return IntermediateResult::NotCopied;
  }
  buffer.FieldByName(QStringLiteral("DZ"))->SetAsDate(QDate::currentDate());
  buffer.Post();

  // Nothing is written before the new card can have its number.
  RequireCardCounter(data);
  if (save && !save()) return IntermediateResult::Refused;

  card.Append();
  copyByPosition(buffer, card);
  if (const auto id = NextCardNumber(data)) card.FieldByName(QStringLiteral("ID"))->SetAsFloat(double(*id));
  card.FieldByName(QStringLiteral("OUT_STAC"))->Clear();
  // The new card is a card of its own: not identified, and not yet
  // exported, so not marked for a repeated upload either.
  for (const char* name : {"HASH", "REPEAT_UPL"})
    if (ds::Field* f = card.FindField(QString::fromLatin1(name))) f->Clear();
  return IntermediateResult::Made;
}

}  // namespace card
