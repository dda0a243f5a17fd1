// A statistical card's values with every row filled, for the printed card's
// tests and for the tool that writes its PDF under other font sets.
#pragma once

#include "reports/Stat_Print.h"

namespace statprinttest {

inline TStatKartaValues card() {
  TStatKartaValues v;
  auto S = [](const char* utf8) { return QString::fromUtf8(utf8); };
  v.LPU = S("ГБУЗ НСО \"Городская клиническая больница № 1\"");
  v.FIO = S("Петров Сергей Ильич");
  v.Pol = S("мужской");
  v.DR = S("12.04.1961");
  v.G_S = S("городской");
  v.Adres = S("Омская область, Кировский район,  Омск, ул.Ленина д.12 корпус 2 кв.45");
  v.napr = S("ГБУЗ НСО \"Городская поликлиника № 7\"");
  v.Otdel = S("Неврологическое");
  v.Profil = S("Неврологические");
  v.Emergency = S("да");
  v.Emer_Time = S("7-24 час.");
  v.DP = S("04.03.2024 г.  10:30 час.");
  v.BL = S("04.03.2024 по 14.03.2024   выдан Травма");
  v.Ishod = S("Улучшение");
  v.DW = S("14.03.2024 г.  12:00 час.");
  v.Day = S("10");
  v.NAPR_DIAG = S("I10  Эссенциальная [первичная] гипертензия");
  v.First = S("впервые");
  v.Ishod_Lechen = S("Выписан");
  v.OsnDiag = S("I21.0  Острый трансмуральный инфаркт передней стенки миокарда");
  v.Comp1 = S("I50.0  Застойная сердечная недостаточность");
  v.Comp2 = S("J18.9  Пневмония неуточненная");
  v.Comp3 = S("R57.0  Кардиогенный шок");
  v.Death = S("R57.0  Кардиогенный шок");
  v.Disease = S("I21.0  Острый трансмуральный инфаркт передней стенки миокарда");
  v.Osn_death = S("I10  Эссенциальная [первичная] гипертензия");
  v.RW_Result = S("Обследован");
  v.WOW = S("Нет");
  v.AVTOGR = S("/Сидорова А.П./");
  return v;
}

// The card with its two operations, the first with a time.
inline TStatKartaValues cardWithOperations() {
  auto S = [](const char* utf8) { return QString::fromUtf8(utf8); };
  TStatKartaValues v = card();
  v.Operations = {{S("05.03.2024 г. 09:15  ч."), QStringLiteral("A16.14.009.001"), S("Холецистэктомия малоинвазивная")},
                  {S("07.03.2024 г."), QStringLiteral("A16.14.020"), S("Наложение гепатикодуоденоанастомоза")}};
  return v;
}

}  // namespace statprinttest
