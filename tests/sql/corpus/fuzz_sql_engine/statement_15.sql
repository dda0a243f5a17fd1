select * from "TFOMS\company"
where terr=:kod_t and
Trim(Upper(company)) <> "НЕ ЗАСТРАХОВАННОЕ НАСЕЛЕНИЕ"