select id from mtl.dbf
 where id=:id