// The intermediate cards of a long stay, without the window: several cards
// numbered 1, 2, ... (NUM_KARTA) under one case-history number NOMIB, and a
// final card numbered 0.
//
// PreviousCardMissing: whether the card numbered NUM_KARTA - 1 is missing
// under the current card's NOMIB (the query binds both values). Never for a
// card numbered 1 or less, and never without a NOMIB (nothing to look under).
//
// NewIntermediateCard: the next intermediate card as a copy of the current
// one, which must be intermediate itself (NUM_KARTA not 0; a final card
// gives NotIntermediate and nothing happens). The current card goes through
// the buffer MemStacion (its columns in the card's order, DZ today); then:
//   1. the counter row "recno" of Init.dbf must be there and hold a number,
//      else EDatabaseError naming Init.dbf, nothing written;
//   2. save, the card editor's one save of a card (its validation gate
//      first), writes the current card and its detail rows; when it
//      refuses: Refused, nothing written;
//   3. a new card is appended with every field of the buffer, then given
//      the next number of the counter (written back at once), an empty
//      discharge date OUT_STAC, no identification mark HASH and no mark of
//      a repeated upload REPEAT_UPL, and DZ today. It has no detail rows and
//      stays in insert state until the user saves it: Made.
// A buffer whose columns no longer agree with the card by name stops the
// copy at the first disagreement (NotCopied), before anything is written.
#pragma once

#include <functional>

class TData;

namespace card {

bool PreviousCardMissing(TData& data);

enum class IntermediateResult { NotIntermediate, NotCopied, Refused, Made };
IntermediateResult NewIntermediateCard(TData& data, const std::function<bool()>& save);

}  // namespace card
