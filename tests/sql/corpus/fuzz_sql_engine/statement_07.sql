delete from parents.dbf
 where id=:id