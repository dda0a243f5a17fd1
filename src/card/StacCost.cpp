// The card editor's routines of the certificate of the cost of care: the
// button's handler (the certificate itself is bound at start) and the date
// and code helpers the pricing of a stage uses.
#include "card/Stacion.h"

#include "database/uDM.h"

namespace {

TStac::CostCertificate& costCertificate() {
  static TStac::CostCertificate handler;
  return handler;
}

}  // namespace

void TStac::SetCostCertificate(CostCertificate handler) { costCertificate() = std::move(handler); }

void TStac::SpravBtnClick() {
  if (costCertificate()) costCertificate()(*this);
}
