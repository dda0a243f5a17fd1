// The validation rules of a card, as functions over the card's datasets in
// the central data module (the current rows of Stacion, Parents, MTL, Mes).
//
// KontrolRecFindings gives the lines of every rule that fires, in the
// rules' order: the field checks, then the checks made in every case, the
// out-of-region check last. The field checks run while the card is being
// edited or inserted, and on a card only browsed when the check is asked
// for (fieldsAlways: "Контроль"); the gate of a move leaves a card that
// nobody changed to the checks made in every case.
//
// Nothing here writes a file. The out-of-region check derives two codes of
// an out-of-region card paid by the fund (F_DOCS from DOKUMENT, F_STATUS from
// SOCIUM when it is 0): while the card is being edited or inserted they are
// set in the pending record (saved with it, or dropped with it); a card that
// is only browsed is left as it is, and the findings are made with the codes
// it would get. The duplicate-number rule reads the card table through a
// query of its own with bound values.
//
// A SOCIUM that is not a number makes the rules that read it as a number
// raise ds::EConvertError (the class library's conversion error).
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

class TData;

struct CardCheck {
  // The card editor shows the care-leave group of its results page.
  bool careLeaveShown = false;
  // The field checks also on a card only browsed (the check asked for).
  bool fieldsAlways = false;
  QDate today = QDate::currentDate();
};

QStringList KontrolRecFindings(TData& data, const CardCheck& check = {});

// The lines of the out-of-region check alone (none for a card that is not
// tested: discharged before 01.12.2009, insured in the home territory, or
// not paid by the fund).
QStringList OutOfRegionFindings(TData& data);

// F_DOCS of a document kind DOKUMENT (other than 1 and 3); none for a value
// the table does not know.
std::optional<int> FederalDocumentKind(int dokument);

// Whether a document's series and number fit the templates of its kind
// (templates of f_docs.dbf: "R" a roman number, "9" a digit, "0" an
// optional digit, "Б" a Russian capital, "S" anything, blank and "-"
// themselves; all texts trimmed first).
bool MatchDocTemplate(const QString& series, const QString& number, const QString& seriesTemplate,
                      const QString& numberTemplate);
