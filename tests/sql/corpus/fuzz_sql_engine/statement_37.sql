select distinct s.* from stacion.dbf s 
 join mtl m on m.id=s.id
where (
            ((out_stac between :pDB and :pDE) and RES_LECEN<>6) or
            ((dz between :pDB and :pDE) and RES_LECEN=6)
            )  and id>0 and m.oplat=1