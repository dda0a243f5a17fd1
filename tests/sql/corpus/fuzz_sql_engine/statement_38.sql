select * from "Sprav_OMS\xml\result2ishod.dbf" 
 where st_res=:res and st_is=:ish