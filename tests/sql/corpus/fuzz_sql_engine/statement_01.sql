select * from MTLUSL
where ID=:id and NOM_MTL=:nom_mtl