// The card editor's two reports, bound at start: the print of the
// statistical card (TStac::bPrintClick) and the certificate of the cost of
// care (TStac::SpravBtnClick).
#pragma once

#include "reports/CostCertificate.h"

class TData;
class TDM;
class TStatKarta;

// Binds the card editor's print (TStac::bPrintClick) to report: the values
// of the current card are laid out and printed at once.
void InstallStatKarta(TStatKarta& report);

// Binds the card editor's button to the certificate over data and dm
// (dialogs: the file dialog of a failed connection; default the system's).
void InstallCostCertificate(TData& data, TDM& dm, reports::TCostCertificate::Dialogs dialogs = {});
