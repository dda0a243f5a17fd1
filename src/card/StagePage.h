// The rules of the card editor's treatment-stage page that need no window:
// where a new stage starts, its number, and which stage may be deleted.
#pragma once

#include <QDate>

// A new stage starts on the admission date when the card has no stage,
// otherwise on the end date of the card's last stage.
QDate NewStageStart(const QDate& admission, bool hasStages, const QDate& lastStageEnd);
// A new stage is numbered after the stages before it.
inline int NewStageNumber(int stagesBefore) { return stagesBefore + 1; }
// Only the last stage may be deleted (its number is the count of stages),
// so that the numbers stay 1..n.
inline bool StageDeletable(int nomMtl, int stageCount) { return stageCount > 0 && nomMtl == stageCount; }
