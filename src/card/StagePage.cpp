/*
 * Picks a new stage's start date: the admission date for a card without stages, otherwise the last
 * stage's end date.
 */
#include "card/StagePage.h"

QDate NewStageStart(const QDate& admission, bool hasStages, const QDate& lastStageEnd) {
  return hasStages ? lastStageEnd : admission;
}
