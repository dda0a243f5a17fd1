// The certificate of the cost of care: what the stay of the current card
// cost the compulsory insurance, written into our template
// "Sprav/Form_108.xltx" of the program's folder.
//
// TCostCertificate::Run is the card editor's button "Справка о стоимости
// мед.помощи" (TStac::SpravBtnClick, bound by InstallCostCertificate):
// 1. When the expertise database is not connected it connects to
//    ExpertBasePath. On failure it says "Не удалось подлкючиться к базе "
//    (the path as caption) and offers the file dialog; a chosen file goes
//    into the Init.dbf row "stac_base" and ExpertBasePath, and the next press
//    connects to it. No certificate then.
// 2. It reads every stage of the card (CardStages), prices each one
//    (StagePricing) and adds the stage costs and surcharges up.
// 3. It fills the template's cells A1 (the hospital, the name of the
//    hospital handbook's row of the Init.dbf code "lpu"), A6 (today), A8
//    (the patient), A9 (the period), A12 (the kind of care) and B12 (the
//    total, a number in a money format), saves the workbook as .xlsx in the program's private temporary
//    folder and opens it with the desktop's program.
// 4. On every way out, also on errors, the expertise connection is dropped
//    unless "pmSBconnect" is 1 (TDM::AutoConnect).
//
// Nothing is written back to the card, and no dataset of the card moves: the
// current card and stage stay as they were.
//
// Failures: a stage that cannot be priced (PricingError) shows its message
// and makes no workbook; a missing template names the file; errors of the
// databases and of the workbook reach the caller (the handler's error box).
#pragma once

#include <QDate>
#include <QString>
#include <functional>
#include <vector>

#include "reports/StagePricing.h"

class TData;
class TDM;

namespace workbook {
class Workbook;
}

namespace reports {

// Inputs of every stage of the current card of data, in the order of its
// stage table: the card, its operations, the services of stages for a
// service and the shared-day mark (local SQL over the data folder), the OMS
// code of each stage's bed profile (the bed-profile handbook).
std::vector<StageInput> CardStages(TData& data);

struct CertificateTotal {
  qint64 total = 0;  // 1/10000
  std::vector<StagePrice> stages;
};
// Prices the stages one by one; PricingError of a stage ends it.
CertificateTotal PriceStages(TariffSource& tariffs, int lpuCode, const std::vector<StageInput>& stages);

// The cells of the certificate: the five the certificate was made of and the
// hospital that gives it.
struct CertificateCells {
  QString hospital; // A1: "Медицинская организация: " and the name; empty: the template's line stays
  QString date;     // A6: today, dd.mm.yyyy
  QString patient;  // A8
  QString period;   // A9
  QString kind;     // A12
  qint64 total = 0; // B12, 1/10000
};
CertificateCells CertificateOf(const PricingCard& card, qint64 total, const QDate& today,
                               const QString& hospital = {});
void FillCertificate(workbook::Workbook& book, const CertificateCells& cells);
// The template in the program's folder (with or without its trailing separator).
QString CertificateTemplate(const QString& exeFolder);

class TCostCertificate {
 public:
  struct Dialogs {
    // A file chosen in the file dialog; empty when the user cancels.
    std::function<QString()> openFile;
  };
  TCostCertificate(TData& data, TDM& dm, Dialogs dialogs = {});

  // The button's work; returns the saved workbook's path, empty when no
  // certificate was made.
  QString Run();

 private:
  TData& data_;
  TDM& dm_;
  Dialogs dialogs_;
};

}  // namespace reports
