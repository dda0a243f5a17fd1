// The check of a treatment stage when its editor TF_MTL closes with
// "Сохранить", as functions over the current rows of the central data
// module (the stage Data->MTL, the card Data->Stacion, the handbooks Mes and
// reanimation, the holiday handbook for the bed-days).
//
// MtlKontrolFindings gives one line per finding, in the order of the
// checks: the MES codes of the main and accompanying diseases
// (CheckMesCode), the required entries, the dates, intensive care and
// reanimation, the joint stay with a parent (only where one may be
// recorded), the doctor's specialty; then what the stage's own save rule
// (TData::StageSaveProblems) would still refuse, where no check above said
// it already. No line: the stage may be saved and the editor may close.
//
// Nothing here writes a file. PrepareStageForKontrol changes the stage's
// buffer only (upper-cased MES codes, a missing stage number), without a
// post; the stage is saved or cancelled by the card editor.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

class TData;

// The findings of one MES code against a diagnosis: number 0 is the main
// disease, 1 to 3 the accompanying diseases (their lines name the disease:
// "сопутствующего заболевания №2"). A code missing from MES.DBF is
// "Несуществующий код МЭС", and the code-diagnosis test is then skipped;
// the first character must suit the card's type of stay, and a code longer
// than 9 characters must have the Cyrillic "С" second.
QStringList CheckMesCode(TData& data, const QString& code, const QString& diagnosis, int number);

// Upper-cases KOD_MES and MES_ACC1..3 (Russian letters too) and gives a
// stage without a number the count of the card's stages, in the stage's
// buffer (put into editing when something changes); nothing is posted.
void PrepareStageForKontrol(TData& data);

QStringList MtlKontrolFindings(TData& data, const QString& homeTerritory = QStringLiteral(HARVEL_HOME_TERRITORY));

// The findings of a stage's dates against each other and the card's
// discharge, as both stage checks (MtlKontrolFindings, MtlUslFindings) list
// them: an end after the discharge ("Дата завершения МТЛ превышает дату
// выписки"; a card still being treated has no discharge to exceed), then a
// start after the end, an empty end counting as the earliest date ("Дата
// начала МТЛ превышает дату завершения МТЛ").
QStringList StageDateFindings(const QDate& start, const QDate& end, const QDate& outStac);
