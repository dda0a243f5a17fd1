// The rules of the treatment-stage editor TF_MTL that need no window: the
// kind of care a payment kind gives a stage, the bed profiles a department
// allows, the flags of an accompanying disease, the single-digit entry of
// the coded columns, when the start date may be changed, when a joint stay
// with a parent may be recorded, and what leaving a diagnosis edit says.
// The window (stage/MTL.h) calls them and applies their answers.
#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "common/AccompFlags.h"

// VID_POM of a stage for a payment kind (OPLAT 1..7; 0 for an empty kind)
// and the card's type of stay:
//   kind 7 ("Реабилитация")      5 for every type of stay;
//   types 1 and 4                 32 for kind 6 ("ВМП"), otherwise 31;
//   types 2 and 3                 1;
//   any other type                none (VID_POM stays as it is).
std::optional<int> VidPomFor(int kind, int tipStac);

// The bed profiles (tip 1, 2 ...) that a department's KO text allows:
// position i (from 1) of the trimmed text holding "1" allows profile i.
QList<int> AllowedProfiles(const QString& ko);
// The filter of the bed-profile list for a KO text: "tip=0" when it allows
// nothing, else "(tip='1' or tip='3')" and the like.
QString KoikaFilterFor(const QString& ko);

// The flags of an accompanying disease of a stage, its list's items in
// order (common/AccompFlags.h): 1 consultation, 2 treatment, 4 diagnostics;
// and back.
int AccompFlags(bool consultation, bool treatment, bool diagnostics);
struct AccompMarks {
  bool consultation = false, treatment = false, diagnostics = false;
};
AccompMarks AccompMarksOf(int flags);
// Whether the action list of an accompanying code may be used: the code
// with every blank removed has at least 3 characters.
bool AccompCodeEntered(const QString& code);

// A key pressed in a read-only coded edit: the digit to store in the
// column, or nothing when the key is no digit in the column's range.
// INTENSIV takes 0 or 1 only while it is a yes/no code (intensiveAsCode:
// the card was discharged before 01.05.2004), and nothing otherwise.
std::optional<int> CodedDigitEntry(const QString& column, QChar key, bool intensiveAsCode);
// Whether INTENSIV is a yes/no code for a card discharged on this date (the
// data module's rule, TData::IntensiveAsCode: an empty date too).
bool IntensiveAsCode(const QDate& outStac);

// The stage's start date may be changed only when the card has operations
// and every one of them is the service "A25.14.001".
bool StartDateEditable(const QStringList& operationServices);

// Joint stay of a child with a parent: recorded only for a patient under 18
// on the admission date in a round-the-clock stay; its days are entered
// when, in addition, the stage's APPEND is 1.
struct JointStay {
  bool allowed = false;
  bool daysEnabled = false;
};
JointStay JointStayFor(const QDate& birth, const QDate& admission, int tipStac, int append);

// What leaving a diagnosis edit says for the text of its name label (or of
// the code's lookup): nothing for a found diagnosis; the label's text and
// "Проверьте правильность диагноза!" for a diagnosis not admitted; the
// not-found message otherwise.
QString DiagnosisExitMessage(const QString& nameText);
