update otpusk
set
  NACH = :NACH,
  KON = :KON
where
  ID = :OLD_ID and
  NOM_MTL = :OLD_NOM_MTL and
  NACH = :OLD_NACH