select * from "sprav\vr_spec.dbf"
where code=:code