select * from DEATH.dbf
 where ID=:id and (not OPENING is null)