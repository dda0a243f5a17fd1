// The new card, the insured-person lookup, the card counter and the delete
// of a card: functions over the data module's datasets, which the card
// editor's buttons call (tested without a window).
//
// FindPacient: the person of the current card (SERIA, NUMBER) is sought in
// the insured-persons base polis.dbf through its index polis.ntx (never a
// scan); series and number match when they are equal after trimming, an
// empty series included. A person found fills the card (name, birth date,
// address, sex, social group, insurer, kind of policy) with OPLAT 1 and the
// base's insurer (through the base insurer map). A local patient not found
// gets the home territory's "Не застрахованное население" insurer and
// OPLAT 2; an out-of-region patient not found gets the first insurer of the
// card's territory OBL that is not the not-insured row, and nothing when
// that territory has none.
//
// NextCardNumber: the counter row "recno" of Init.dbf is read and raised
// under its record lock, so two programs never issue one number twice;
// numbers already held by a card of STACION.DBF are skipped. A PATH that is
// no number refuses (EDatabaseError naming Init.dbf) and changes nothing.
//
// DeleteCardDetails (database/CardDetails.h): the rows of a card in its
// detail tables, which the delete of a card removes.
#pragma once

#include <QDate>
#include <QHash>
#include <QString>
#include <QVariant>
#include <optional>

#include "database/CardDetails.h"

class TData;

namespace card {

// The card's insurer for an insurer code of the insured base: "00", "01",
// "02" and "05" through the configured map, any other code as it stands.
QString BaseInsurerCode(const QString& shcompany);

// DR from the base's BIRTHDAY ("dd.mm.yyyy"; blank day and month: 1 January
// of the year); nothing for a text that is no date.
std::optional<QDate> BirthDateOfBase(const QString& birthday);

// POL of the base's SEX: 1 for "М" (Cyrillic or Latin), otherwise 2.
int SexOfBase(const QString& sex);

// A person of the insured base: the texts of its row by upper-case field
// name (right-trimmed as the table gives them).
struct InsuredPerson {
  QHash<QString, QString> fields;
  // The text of a field; a field the base lacks raises naming polis.dbf.
  QString text(const char* field) const;
};

// The person whose trimmed series and number are seria and number (an empty
// series is a series too), through polis.ntx; nothing without a number, when
// the base is not open or holds no such person. A missing polis.ntx raises
// naming it.
std::optional<InsuredPerson> FindInsured(TData& data, const QString& seria, const QString& number);

// Fills the current card of data.Stacion (put into editing when browsed)
// from the insured base; local is the answer "Местный" of the new-patient
// dialog. True when the person was found in the base.
bool FindPacient(TData& data, bool local);

// Refuses (EDatabaseError naming Init.dbf) when the counter row "recno"
// holds a PATH that is no number; a missing row passes.
void CheckCardCounter(TData& data);

// Refuses (EDatabaseError naming Init.dbf) unless the counter row "recno"
// is there and holds a number; reads only.
void RequireCardCounter(TData& data);

// The next card number from the counter row "recno", raised and flushed;
// nothing when Init.dbf has no such row.
std::optional<qint64> NextCardNumber(TData& data);


}  // namespace card
