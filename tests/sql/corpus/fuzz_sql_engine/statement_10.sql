select * from "sprav\F_DOCS.dbf"
 where C_DOC=:c_doc