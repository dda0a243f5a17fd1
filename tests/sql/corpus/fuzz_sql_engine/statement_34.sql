select * from init.dbf 
where id='lpu'