select * from mtl
where id = :id