delete from MTLUSL
where ID=:id