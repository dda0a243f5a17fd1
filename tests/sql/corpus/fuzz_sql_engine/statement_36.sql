select * from parents.dbf
where id=:id