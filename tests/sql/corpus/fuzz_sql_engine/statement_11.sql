select SOOT from "sprav\F4000.dbf"
 where TBL=:tbl and KOD=:kod