select ID from MTLUSL
where ID=:id and DOKAZ=:dokaz and
USLUG=:uslug and NOM_MTL=:nom_mtl