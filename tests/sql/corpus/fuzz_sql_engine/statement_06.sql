select * from "TFOMS\protkaz.dbf" p
where p.kod=:kod