select * from stacion 
 where tip_stac <> 1