// What the representative dialog TfmParents decides, without the window.
//
// ParentsFindings: the completeness check of the representative row before
// the dialog may close with OK. Ten tests in a fixed order, each giving one
// line (texts as the users know them, trailing blanks included); the caller
// joins them with ParentsErrorText for the one message box.
//
// SameRegion: two region codes are one region when they are the same whole
// number (leading zeros and blanks do not count); texts that are no number
// compare trimmed.
//
// ParentFromBase: the policy lookup of the dialog. The representative's
// trimmed series and number are sought in the insured base the way the new
// card seeks its patient (card::FindInsured, polis.ntx, an empty series
// allowed); a person found gives surname, name, patronymic and birth date
// (a year alone: 1 January of it; a text that is no date leaves DR as it
// was). Nothing happens without a number or when nobody is found.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

class TData;
namespace ds {
class Dataset;
}

namespace card {

// The representative row as the check reads it (texts trimmed by the check).
struct ParentsEntry {
  QString number, docS, docN, adr, family, name, father;
  QDate dr;
  QString obl;  // the representative's region
};

// The card's side of the check.
struct ParentsCard {
  QString polObl;       // the territory of the card's insurance
  QString obl;          // the child's region
  bool statusShown;     // the status picker shows a status
};

bool SameRegion(const QString& a, const QString& b);

// The finding lines in order, each ending with "\n\r"; empty when complete.
QStringList ParentsFindings(const ParentsEntry& p, const ParentsCard& c, const QString& home);
// "Обнаружены ошибки заполнения:\n\r" followed by the lines.
QString ParentsErrorText(const QStringList& findings);

// The entry of a dataset over parents.dbf (its current row).
ParentsEntry ParentsEntryOf(const ds::Dataset& parents);

// Fills the current representative row of data.Parents (in edit or insert)
// from the insured base; true when the person was found.
bool ParentFromBase(TData& data);

}  // namespace card
