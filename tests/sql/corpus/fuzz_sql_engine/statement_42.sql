select G.* from 'Sprav_OMS\Sprav_Onco\SPR_ONCO_GIST_SIGNS.DBF' G
join 'Sprav_OMS\Sprav_Onco\SPR_ONCO_SIGN_TO_DIAG.DBF' SD on SD.ID_G_S=G.ID_G_S
where SD.DATEBEG IS NOT NULL and G.DATEBEG IS NOT NULL and
((:out_stac) >= G.datebeg and (((:out_stac) <= G.dateend) or (G.datebeg > G.dateend) or (G.dateend is null)))