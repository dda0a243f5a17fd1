/*
 * Installs callbacks on TStac that send the card editor's print and cost-certificate actions to
 * the reports. Each callback captures its report, data and dm by reference, so they must outlive
 * any click.
 */
#include "card/CardReports.h"

#include "card/Stacion.h"
#include "reports/Stat_Print.h"

void InstallStatKarta(TStatKarta& report) {
  TStac::SetCardPrint([&report](TStac& stac, const TStatKartaValues& values) {
    report.Prepare(values);
    report.Print(&stac);
  });
}

void InstallCostCertificate(TData& data, TDM& dm, reports::TCostCertificate::Dialogs dialogs) {
  TStac::SetCostCertificate([&data, &dm, dialogs](TStac&) { reports::TCostCertificate(data, dm, dialogs).Run(); });
}
