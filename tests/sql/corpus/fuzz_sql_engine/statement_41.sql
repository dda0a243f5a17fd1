SELECT * FROM 'Sprav_OMS\Sprav_Onco\SPR_ONCO_STAGES.DBF'
WHERE (DATEBEG is not NULL) and (("01.03.2024") >= datebeg and ((("01.03.2024") <= dateend) or (dateend is null)))