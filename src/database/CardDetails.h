// The rows a card owns in the detail tables of the data folder, without a
// window: what the delete of a card and the abandon of a new card remove.
//
// DeleteCardDetails removes, from every detail table of a card present in
// the folder (operations, death data, stages and their services, leaves,
// representative, sanctions, oncology data), the rows whose ID is id, and
// the declines and diagnostics kept under the card's oncology cases, those
// under a case first, each table flushed. A table that cannot be read or
// written raises EDatabaseError naming it; the tables before it are done.
#pragma once

#include <QVariant>

class TData;

namespace card {

void DeleteCardDetails(TData& data, const QVariant& id);

}  // namespace card
