// The values of the printed statistical card ("СТАТИСТИЧЕСКАЯ КАРТА
// ВЫБЫВШЕГО ИЗ СТАЦИОНАРА"): what the card editor makes of the current card
// (StatCardValuesOf, card/StacReport.h) and the report TStatKarta
// (reports/Stat_Print.h) draws.
#pragma once

#include <QString>
#include <vector>

// One row of the operations list.
struct TStatKartaOperation {
  QString When;   // date and time of the operation (StatKartaOperationWhen)
  QString USLUG;  // the service code as stored
  QString NAME;   // the name of that service in operusl.dbf
};

// The value labels of the report, named as the report names them.
struct TStatKartaValues {
  QString LPU, FIO, Pol, DR, G_S, Adres, napr, Otdel, Profil, Emergency, Emer_Time, DP, BL, Ishod, DW, Day,
      NAPR_DIAG, First, Ishod_Lechen, OsnDiag, Comp1, Comp2, Comp3, Death, Disease, Osn_death, RW_Result, WOW,
      AVTOGR;
  std::vector<TStatKartaOperation> Operations;
};
