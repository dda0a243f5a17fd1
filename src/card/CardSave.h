// The save of a card: whether its identification mark HASH still belongs to
// it, the normalised service code of the current operation, and the post
// and flush of the card and its detail tables in order.
//
// The mark is the MD5 digest of the card's own data (DigestTextsOf):
// - a card discharged before 01.12.2018 (or not discharged) keeps it only
//   while it equals the policy digest;
// - a later card keeps it while it equals the full or the short digest, and
//   a card whose territory OBL is the home territory keeps it always.
// A mark that no longer holds is reset: the MES codes (KOD_MES, MES_ACC1..3)
// are upper-cased and HASH is emptied. Only the save does this; the card
// editor's display and the register export have rules of their own.
#pragma once

#include <QString>

class TData;
namespace ds {
class Dataset;
}

namespace card {

// Whether the card's HASH still belongs to it by the save's rule.
bool HashHoldsOnSave(const ds::Dataset& card, const QString& homeTerritory);

// The service code as the save stores it: trimmed, Cyrillic lookalike
// letters turned into their Latin capitals, every blank removed.
QString NormalizedServiceCode(const QString& uslug);

// Steps of the save after the validation gate: the mark, then STACION,
// the current operation (its service code normalised), DEATH, MTL and
// parents.dbf, each posted when modified and flushed. The tables to be
// written are checked first (their indexes read again where another
// workstation wrote them), so an index that refuses stops the save before
// any row is written. A save is whole or not at all: when a step fails
// after others wrote (a full disk, a file that may not be written, a rule
// that refuses its row), every row the save wrote goes back to what it was
// (TableUndo), the edits the user had made are open again in their tables
// to be saved once more, and EDatabaseError tells, in Russian, the file at
// fault, the failure and what to do (a rule's silent abort stays silent).
// Only when the rows cannot be taken back either does the message say the
// card may be saved in part.
void SaveCard(TData& data);

}  // namespace card
