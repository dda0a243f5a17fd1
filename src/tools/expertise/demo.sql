-- Demo expertise database: tariffs, case groups (KSG), high-technology care,
-- holidays, services and coefficients for the demo hospital (code 101) and a
-- rural neighbour (code 102).
--
-- ExpertiseDemo.cpp runs this script with isql-fb after its own
-- CREATE DATABASE line (dialect 3, default character set WIN1251); the
-- script itself is UTF-8 and is read with "-ch UTF8".
--
-- Comma lists (diagnoses, services, groups) carry a leading and a trailing
-- comma, so that a code is found by LIKE '%,' || code || ',%'. Tariffs are
-- floating-point columns; costs are NUMERIC(18,4) money.

-- Hospitals -------------------------------------------------------------------
CREATE TABLE lpu (
  id        INTEGER NOT NULL PRIMARY KEY,
  name      VARCHAR(100),
  lpu_selo  SMALLINT,
  gosp_lpu  SMALLINT,
  onechanel SMALLINT
);
INSERT INTO lpu VALUES (101, 'ГБУЗ Демонстрационная больница', 0, 0, 1);
INSERT INTO lpu VALUES (102, 'Районная больница', 1, 1, 0);

-- Bed profiles of the MES codes (second and third digit of KOD_MES).
CREATE TABLE profil (
  tip_prof INTEGER NOT NULL,
  prof_mes INTEGER NOT NULL,
  name     VARCHAR(100)
);
INSERT INTO profil VALUES (3, 3, 'Терапевтические');
INSERT INTO profil VALUES (16, 16, 'Хирургические');
INSERT INTO profil VALUES (29, 29, 'Травматологические');

-- Bed-day rates: rehabilitation and ordinary beds, one column per level.
CREATE TABLE reabil_koiki (
  tip_koiki INTEGER NOT NULL,
  vozr      CHAR(1),
  ts        SMALLINT,
  datefrom  DATE NOT NULL,
  dateto    DATE,
  r_ur DOUBLE PRECISION, s_ur DOUBLE PRECISION, g_ur DOUBLE PRECISION, k_ur DOUBLE PRECISION,
  r_ur_g DOUBLE PRECISION, s_ur_g DOUBLE PRECISION, g_ur_g DOUBLE PRECISION, k_ur_g DOUBLE PRECISION
);
INSERT INTO reabil_koiki VALUES (3, 'В', 1, '2010-01-01', '2018-12-31', 900, 950, 1000, 1050, 905, 955, 1005, 1055);
INSERT INTO reabil_koiki VALUES (3, 'В', 1, '2019-01-01', NULL, 2100.5, 2200.25, 2300.75, 2400, 2150.5, 2250.25, 2350.75, 2450);

CREATE TABLE koiki14 (
  tip_koiki INTEGER NOT NULL,
  vozr      CHAR(1) NOT NULL,
  ts        SMALLINT NOT NULL,
  datefrom  DATE NOT NULL,
  dateto    DATE,
  r_ur DOUBLE PRECISION, s_ur DOUBLE PRECISION, g_ur DOUBLE PRECISION, k_ur DOUBLE PRECISION,
  r_ur_g DOUBLE PRECISION, s_ur_g DOUBLE PRECISION, g_ur_g DOUBLE PRECISION, k_ur_g DOUBLE PRECISION
);
INSERT INTO koiki14 VALUES (3, 'В', 1, '2010-01-01', '2018-12-31', 1000, 1100, 1200, 1300, 1010, 1110, 1210, 1310);
INSERT INTO koiki14 VALUES (3, 'В', 1, '2019-01-01', NULL, 1500.5, 1600.25, 1700.75, 1800, 1550.5, 1650.25, 1750.75, 1850);
INSERT INTO koiki14 VALUES (3, 'Д', 1, '2019-01-01', NULL, 1400.5, 1500.25, 1600.75, 1700, 1450.5, 1550.25, 1650.75, 1750);
INSERT INTO koiki14 VALUES (3, 'В', 2, '2019-01-01', NULL, 700.5, 750.25, 800.75, 850, 705.5, 755.25, 805.75, 855);
INSERT INTO koiki14 VALUES (16, 'В', 1, '2019-01-01', NULL, 2500.5, 2600.25, 2700.75, 2800, 2550.5, 2650.25, 2750.75, 2850);
INSERT INTO koiki14 VALUES (29, 'В', 1, '2019-01-01', NULL, 2000, 2100, 2200, 2300, 2050, 2150, 2250, 2350);

-- Case groups ------------------------------------------------------------------
CREATE TABLE ksg2014 (
  id       INTEGER NOT NULL PRIMARY KEY,
  kod      INTEGER NOT NULL,
  name     VARCHAR(250),
  tip      VARCHAR(10),
  vk       INTEGER,
  profile  INTEGER,
  datefrom DATE NOT NULL,
  dateto   DATE
);
INSERT INTO ksg2014 VALUES (1, 5, 'Болезни, характеризующиеся повышенным кровяным давлением', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014 VALUES (2, 6, 'Гипертензия у детей', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014 VALUES (3, 12, 'Аппендэктомия, уровень 1', 'Хир.', 1, 16, '2019-01-01', NULL);
INSERT INTO ksg2014 VALUES (4, 13, 'Операции на кишечнике, уровень 2', 'Хир.', 2, 16, '2019-01-01', NULL);
INSERT INTO ksg2014 VALUES (5, 127, 'Политравма', 'Тер.', 0, 29, '2019-01-01', NULL);
INSERT INTO ksg2014 VALUES (6, 40, 'Переломы костей таза', 'Тер.', 0, 29, '2019-01-01', NULL);
INSERT INTO ksg2014 VALUES (8, 20, 'Доброкачественная гиперплазия предстательной железы', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014 VALUES (7, 4, 'Гипертоническая болезнь (прежняя редакция)', 'Тер.', 0, 3, '2010-01-01', '2018-12-31');

-- Diagnoses of the groups; ts 1 24-hour care, 2 and 4 day hospitals, 5 every
-- day hospital, 6 every kind of stay.
CREATE TABLE ksg2014_mkb (
  mkb VARCHAR(10) NOT NULL,
  ksg INTEGER NOT NULL,
  ts  SMALLINT NOT NULL
);
INSERT INTO ksg2014_mkb VALUES ('I10', 5, 1);
INSERT INTO ksg2014_mkb VALUES ('I10', 6, 1);
INSERT INTO ksg2014_mkb VALUES ('I10', 5, 5);
INSERT INTO ksg2014_mkb VALUES ('I10', 4, 1);
INSERT INTO ksg2014_mkb VALUES ('K35.8', 12, 6);
INSERT INTO ksg2014_mkb VALUES ('S06.5', 40, 1);
INSERT INTO ksg2014_mkb VALUES ('S32.0', 40, 1);
INSERT INTO ksg2014_mkb VALUES ('N40', 20, 6);

-- Tariffs of the groups, one column per level; "_G" for hospitals with gosp_lpu.
CREATE TABLE ksg_cost14 (
  ksg_id   INTEGER NOT NULL,
  ksg      INTEGER NOT NULL,
  ts       SMALLINT NOT NULL,
  datefrom DATE NOT NULL,
  dateto   DATE,
  k_ur DOUBLE PRECISION, g_ur DOUBLE PRECISION, r_ur DOUBLE PRECISION, s_ur DOUBLE PRECISION,
  k_ur_G DOUBLE PRECISION, g_ur_G DOUBLE PRECISION, r_ur_G DOUBLE PRECISION
);
INSERT INTO ksg_cost14 VALUES (1, 5, 1, '2019-01-01', '2023-12-31', 19000, 18000, 16000, 17000, 19500, 18500, 16500);
INSERT INTO ksg_cost14 VALUES (1, 5, 1, '2024-01-01', NULL, 23000.1234, 22000.75, 20000.5, 21000.25, 23500.5, 22500.75, 20500.5);
INSERT INTO ksg_cost14 VALUES (1, 5, 2, '2019-01-01', NULL, 12000, 11000.5, 10000.25, 10500, 12500, 11500.5, 10500.25);
INSERT INTO ksg_cost14 VALUES (2, 6, 1, '2019-01-01', NULL, 26000, 25000, 23000, 24000, 26500, 25500, 23500);
INSERT INTO ksg_cost14 VALUES (3, 12, 1, '2019-01-01', NULL, 31000, 30000, 28000, 29000, 31500, 30500, 28500);
INSERT INTO ksg_cost14 VALUES (3, 12, 2, '2019-01-01', NULL, 15000, 14500, 14000, 14250, 15500, 15000, 14500);
INSERT INTO ksg_cost14 VALUES (4, 13, 1, '2019-01-01', NULL, 45000.5, 44000.5, 42000.5, 43000.5, 45500.5, 44500.5, 42500.5);
INSERT INTO ksg_cost14 VALUES (5, 127, 1, '2019-01-01', NULL, 150000, 148000, 146000, 147000, 150500, 148500, 146500);
INSERT INTO ksg_cost14 VALUES (6, 40, 1, '2019-01-01', NULL, 60000, 59000, 57000, 58000, 60500, 59500, 57500);
INSERT INTO ksg_cost14 VALUES (8, 20, 1, '2019-01-01', NULL, 18000, 17500, 16500, 17000, 18500, 18000, 17000);
INSERT INTO ksg_cost14 VALUES (7, 4, 1, '2010-01-01', '2018-12-31', 9000, 8000, 6000, 7000, 9500, 8500, 6500);

-- Groups that depend on sex (m: men, w: women) and on age (do_17: under 18).
CREATE TABLE ksg14_tergrp_pol (
  mkb VARCHAR(10) NOT NULL,
  m   INTEGER,
  w   INTEGER
);
INSERT INTO ksg14_tergrp_pol VALUES ('N40', 20, NULL);
CREATE TABLE ksg14_tergrp_vozr (
  mkb     VARCHAR(10) NOT NULL,
  do_17   INTEGER,
  ot_17vk INTEGER
);
INSERT INTO ksg14_tergrp_vozr VALUES ('I10', 6, 5);

-- Polytrauma: diagnoses with the region code; complications that make it one.
CREATE TABLE ksg14_politravm (
  mkb     VARCHAR(1000) NOT NULL,
  kod_obl VARCHAR(10)
);
INSERT INTO ksg14_politravm VALUES (',S06.5,S27.3,', 'T7');
INSERT INTO ksg14_politravm VALUES (',S32.0,S36.1,', 'T1');

CREATE TABLE politravm_comp (
  id       INTEGER NOT NULL PRIMARY KEY,
  diags    VARCHAR(1000),
  datefrom DATE NOT NULL,
  dateto   DATE
);
INSERT INTO politravm_comp VALUES (1, ',R57.1,J94.2,', '2019-01-01', NULL);
INSERT INTO politravm_comp VALUES (2, ',R57.1,', '2010-01-01', '2018-12-31');

-- Services of the surgical grouping ------------------------------------------
CREATE TABLE uslug14 (
  uslug    VARCHAR(20) NOT NULL,
  name     VARCHAR(250),
  ksg_st   VARCHAR(200),
  profile  INTEGER,
  ts       SMALLINT,
  ur       VARCHAR(10),
  datebeg  DATE NOT NULL,
  dateend  DATE
);
INSERT INTO uslug14 VALUES ('A16.18.009', 'Аппендэктомия', ',12,13,', 16, 6, NULL, '2019-01-01', NULL);
INSERT INTO uslug14 VALUES ('A16.18.016', 'Гемиколэктомия', ',13,', 16, 1, ',3,4,', '2019-01-01', NULL);
INSERT INTO uslug14 VALUES ('A16.19.021', 'Пластика при атрезии прямой кишки', ',12,13,', 16, 6, NULL, '2019-01-01', NULL);
INSERT INTO uslug14 VALUES ('A16.12.001', 'Операция на сосудах', ',5,13,', 16, 1, NULL, '2019-01-01', NULL);

CREATE TABLE ksg14_hirgrp_vozr (
  uslug     VARCHAR(20) NOT NULL,
  do_28d_vk INTEGER,
  ot_28d    INTEGER
);
INSERT INTO ksg14_hirgrp_vozr VALUES ('A16.19.021', 13, 12);
CREATE TABLE ksg14_hirgrp_pol (
  uslug VARCHAR(20) NOT NULL,
  pol   SMALLINT
);
CREATE TABLE ksg14_hirgrp_mkb (
  uslug VARCHAR(20) NOT NULL,
  ksg   INTEGER,
  mkb   VARCHAR(200)
);
INSERT INTO ksg14_hirgrp_mkb VALUES ('A16.18.009', 12, 'K35-K36.9');
INSERT INTO ksg14_hirgrp_mkb VALUES ('A16.18.009', 13, '*');
CREATE TABLE ksg14_hirgrp_ksg (
  uslug  VARCHAR(20) NOT NULL,
  ksg_in VARCHAR(200),
  other  VARCHAR(200)
);
INSERT INTO ksg14_hirgrp_ksg VALUES ('A16.12.001', ',5,', ',13,');

-- High-technology care (VMP) -------------------------------------------------
CREATE TABLE vmp (
  id       INTEGER NOT NULL PRIMARY KEY,
  vmp_mes  INTEGER NOT NULL,
  vmp_kod  VARCHAR(20),
  diags    VARCHAR(1000),
  cost     NUMERIC(18,4),
  anaestes SMALLINT,
  uslug    VARCHAR(1000),
  met_kod  INTEGER,
  datefrom DATE NOT NULL,
  dateto   DATE
);
INSERT INTO vmp VALUES (1, 1001, '14.00.1.001', ',I25.1,I25,', 180345.6789, 1, ',A16.12.004,', 5, '2019-01-01', NULL);
INSERT INTO vmp VALUES (2, 1001, '14.00.1.002', NULL, 150000.0001, NULL, NULL, 6, '2019-01-01', NULL);
INSERT INTO vmp VALUES (3, 1001, '14.00.1.001', ',I25.1,I25,', 99999.9999, 1, ',A16.12.004,', 5, '2010-01-01', '2018-12-31');

-- One-channel financing of hospitals ------------------------------------------
CREATE TABLE onech_cost (
  lpu      INTEGER NOT NULL,
  tip_stac SMALLINT NOT NULL,
  cost     NUMERIC(18,4),
  datefrom DATE NOT NULL,
  dateto   DATE
);
INSERT INTO onech_cost VALUES (101, 1, 1000.0000, '2019-01-01', '2024-01-01');
INSERT INTO onech_cost VALUES (101, 1, 1234.5600, '2024-01-01', NULL);
INSERT INTO onech_cost VALUES (101, 2, 150.2500, '2019-01-01', NULL);
INSERT INTO onech_cost VALUES (102, 1, 999.0000, '2019-01-01', NULL);

-- Holidays and each hospital's exceptions (day_type 1: a holiday worked,
-- 2: an extra day off) --------------------------------------------------------
CREATE TABLE holiday (
  id      INTEGER NOT NULL PRIMARY KEY,
  holiday DATE NOT NULL
);
INSERT INTO holiday VALUES (1, '2024-01-01');
INSERT INTO holiday VALUES (2, '2024-01-02');
INSERT INTO holiday VALUES (3, '2024-01-08');
INSERT INTO holiday VALUES (4, '2024-02-23');
INSERT INTO holiday VALUES (5, '2024-03-08');
INSERT INTO holiday VALUES (6, '2024-03-10');
INSERT INTO holiday VALUES (7, '2024-05-01');
INSERT INTO holiday VALUES (8, '2024-05-09');
INSERT INTO holiday VALUES (9, '2024-06-12');
INSERT INTO holiday VALUES (10, '2024-11-04');
INSERT INTO holiday VALUES (11, '2025-01-01');
INSERT INTO holiday VALUES (12, '2025-03-08');
INSERT INTO holiday VALUES (13, '2025-05-01');

CREATE TABLE holiday_except (
  id         INTEGER NOT NULL PRIMARY KEY,
  lpu_code   INTEGER NOT NULL,
  except_day DATE NOT NULL,
  day_type   SMALLINT NOT NULL
);
INSERT INTO holiday_except VALUES (1, 101, '2024-03-08', 1);
INSERT INTO holiday_except VALUES (2, 101, '2024-03-11', 2);
INSERT INTO holiday_except VALUES (3, 102, '2024-05-02', 2);

-- Services handbook with tariffs ------------------------------------------------
CREATE TABLE lst_usl (
  kod      VARCHAR(20) NOT NULL,
  name     VARCHAR(250),
  PR_OMS   INTEGER,
  stage    SMALLINT,
  DIAGS    VARCHAR(1000),
  MAX_KOL  INTEGER,
  COST     NUMERIC(18,4),
  date_beg DATE NOT NULL,
  date_end DATE
);
INSERT INTO lst_usl VALUES ('B01.047.001', 'Приём врача-терапевта', NULL, NULL, NULL, 0, 512.3400, '2019-01-01', NULL);
INSERT INTO lst_usl VALUES ('A06.09.005', 'Компьютерная томография органов грудной полости', 97, 1, ',C34.1,C50.9,', 2, 2345.6700, '2019-01-01', NULL);
INSERT INTO lst_usl VALUES ('A06.09.005', 'Компьютерная томография органов грудной полости', 97, 1, ',C34.1,C50.9,', 2, 2000.0000, '2010-01-01', '2018-12-31');
INSERT INTO lst_usl VALUES ('A06.09.005', 'Компьютерная томография с контрастом', 97, 2, NULL, 1, 3100.0050, '2019-01-01', NULL);

-- Licensed care of each hospital (levels for day hospitals) ------------------
CREATE TABLE pass_lpu (
  lpu_code  INTEGER NOT NULL,
  urov      CHAR(1),
  prof_code INTEGER,
  vozrast   CHAR(1),
  tip_stac  SMALLINT,
  date_beg  DATE NOT NULL,
  date_end  DATE
);
INSERT INTO pass_lpu VALUES (101, 'Р', 60, 'В', 2, '2019-01-01', '2022-12-31');
INSERT INTO pass_lpu VALUES (101, 'Г', 60, 'В', 2, '2023-01-01', NULL);
INSERT INTO pass_lpu VALUES (101, 'К', 60, 'О', 4, '2019-01-01', NULL);
INSERT INTO pass_lpu VALUES (102, 'Р', 60, 'В', 2, '2019-01-01', NULL);

CREATE TABLE lst_koiki (
  oms INTEGER NOT NULL,
  tip INTEGER NOT NULL
);
INSERT INTO lst_koiki VALUES (60, 3);

-- Old ICD-10 codes and the codes of the tariff base --------------------------
CREATE TABLE mkb_to_mkb14 (
  mkb_old VARCHAR(10) NOT NULL,
  mkb_new VARCHAR(10) NOT NULL
);
INSERT INTO mkb_to_mkb14 VALUES ('I10.0', 'I10');
INSERT INTO mkb_to_mkb14 VALUES ('K35.0', 'K35.8');

-- Rows of the pricing cases and of the demo folder's day hospitals -------------
-- A diagnosis with a group for men only (23) beside a general one (22).
INSERT INTO ksg2014 VALUES (9, 22, 'Инфекции мочевых путей', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014 VALUES (10, 23, 'Болезни мужских половых органов', 'Хир.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014_mkb VALUES ('N39.0', 22, 6);
INSERT INTO ksg2014_mkb VALUES ('N39.0', 23, 6);
INSERT INTO ksg_cost14 VALUES (9, 22, 1, '2019-01-01', NULL, 14000, 13000, 11000, 12000, 14500, 13500, 11500);
INSERT INTO ksg_cost14 VALUES (10, 23, 1, '2019-01-01', NULL, 27000, 26000, 24000.4321, 25000, 27500, 26500, 24500);
INSERT INTO ksg14_tergrp_pol VALUES ('N39.0', 23, NULL);
-- A surgical group as dear as group 5: the therapeutic group wins the tie.
INSERT INTO ksg2014 VALUES (11, 41, 'Операции на венах', 'Хир.', 1, 16, '2019-01-01', NULL);
INSERT INTO ksg_cost14 VALUES (11, 41, 1, '2019-01-01', NULL, 23000.1234, 22000.75, 20000.5, 21000.25, 23500.5, 22500.75, 20500.5);
INSERT INTO uslug14 VALUES ('A16.12.006', 'Удаление вен нижней конечности', ',41,', 16, 1, NULL, '2019-01-01', NULL);
-- 12 June 2024 is both a holiday and an extra day off of hospital 101.
INSERT INTO holiday_except VALUES (4, 101, '2024-06-12', 2);
-- Groups of the demo folder's day hospitals (every day hospital: ts 5).
INSERT INTO ksg2014 VALUES (12, 30, 'Дорсопатии', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014 VALUES (13, 31, 'Хроническая обструктивная болезнь легких', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014 VALUES (14, 32, 'Болезни женских половых органов', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014 VALUES (15, 33, 'Лекарственная терапия злокачественных новообразований', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014_mkb VALUES ('I25.1', 5, 5);
INSERT INTO ksg2014_mkb VALUES ('I11.9', 5, 5);
INSERT INTO ksg2014_mkb VALUES ('I67.2', 5, 5);
INSERT INTO ksg2014_mkb VALUES ('M54.4', 30, 5);
INSERT INTO ksg2014_mkb VALUES ('M54.5', 30, 5);
INSERT INTO ksg2014_mkb VALUES ('M42.1', 30, 5);
INSERT INTO ksg2014_mkb VALUES ('M51.1', 30, 5);
INSERT INTO ksg2014_mkb VALUES ('J44.1', 31, 5);
INSERT INTO ksg2014_mkb VALUES ('N70.1', 32, 5);
INSERT INTO ksg2014_mkb VALUES ('N84.0', 32, 5);
INSERT INTO ksg2014_mkb VALUES ('C50.4', 33, 5);
INSERT INTO ksg2014_mkb VALUES ('C34.1', 33, 5);
INSERT INTO ksg2014_mkb VALUES ('C16.9', 33, 5);
INSERT INTO ksg_cost14 VALUES (1, 5, 3, '2019-01-01', NULL, 9000, 8500, 8000, 8200, 9500, 9000, 8500);
INSERT INTO ksg_cost14 VALUES (1, 5, 4, '2019-01-01', NULL, 13000, 12500, 12000, 12200, 13500, 13000, 12500);
INSERT INTO ksg_cost14 VALUES (12, 30, 2, '2019-01-01', NULL, 11000, 10500, 10000, 10200, 11500, 11000, 10500);
INSERT INTO ksg_cost14 VALUES (13, 31, 3, '2019-01-01', NULL, 12000, 11500, 11000, 11200, 12500, 12000, 11500);
INSERT INTO ksg_cost14 VALUES (14, 32, 4, '2019-01-01', NULL, 16000, 15500, 15000, 15200, 16500, 16000, 15500);
INSERT INTO ksg_cost14 VALUES (15, 33, 4, '2019-01-01', NULL, 95000, 94000, 93000, 93500, 95500, 94500, 93500);
-- Licences of hospital 101 for the demo folder's day-hospital beds.
INSERT INTO lst_koiki VALUES (97, 31);
INSERT INTO lst_koiki VALUES (54, 32);
INSERT INTO lst_koiki VALUES (97, 43);
INSERT INTO lst_koiki VALUES (136, 51);
INSERT INTO lst_koiki VALUES (60, 52);
INSERT INTO pass_lpu VALUES (101, 'Г', 97, 'В', 2, '2019-01-01', NULL);
INSERT INTO pass_lpu VALUES (101, 'Г', 54, 'В', 2, '2019-01-01', NULL);
INSERT INTO pass_lpu VALUES (101, 'Р', 97, 'О', 3, '2019-01-01', NULL);
INSERT INTO pass_lpu VALUES (101, 'К', 136, 'В', 4, '2019-01-01', NULL);
-- Bed-day rates of the day-hospital beds of the demo folder's MES codes (profile group 1).
INSERT INTO profil VALUES (131, 1, 'Терапевтические дневного стационара');
INSERT INTO koiki14 VALUES (131, 'В', 2, '2019-01-01', NULL, 600, 650, 700, 750, 600, 650, 700, 750);
INSERT INTO onech_cost VALUES (101, 3, 120.0000, '2019-01-01', NULL);
-- Groups of the demo folder's round-the-clock diagnoses (ts 1), priced at
-- every level; the demo's MES codes of round-the-clock care begin with 4
-- (level 3, the column G_UR).
INSERT INTO ksg2014 VALUES (16, 50, 'Болезни органов дыхания', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014_mkb VALUES ('J18.1', 50, 1);
INSERT INTO ksg2014_mkb VALUES ('J18.9', 50, 1);
INSERT INTO ksg2014_mkb VALUES ('J44.1', 50, 1);
INSERT INTO ksg2014_mkb VALUES ('J06.9', 50, 1);
INSERT INTO ksg2014_mkb VALUES ('J20.9', 50, 1);
INSERT INTO ksg_cost14 VALUES (16, 50, 1, '2019-01-01', NULL, 24000, 23000, 21000, 22000, 24500, 23500, 21500);
INSERT INTO ksg2014 VALUES (17, 51, 'Болезни органов пищеварения', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014_mkb VALUES ('K29.5', 51, 1);
INSERT INTO ksg2014_mkb VALUES ('K25.7', 51, 1);
INSERT INTO ksg2014_mkb VALUES ('K85.9', 51, 1);
INSERT INTO ksg_cost14 VALUES (17, 51, 1, '2019-01-01', NULL, 21000, 20000, 18000, 19000, 21500, 20500, 18500);
INSERT INTO ksg2014 VALUES (18, 52, 'Сахарный диабет', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014_mkb VALUES ('E11.9', 52, 1);
INSERT INTO ksg_cost14 VALUES (18, 52, 1, '2019-01-01', NULL, 26000, 25000, 23000, 24000, 26500, 25500, 23500);
INSERT INTO ksg2014 VALUES (19, 53, 'Болезни желчного пузыря, грыжи, гнойные болезни кожи', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014_mkb VALUES ('K80.1', 53, 1);
INSERT INTO ksg2014_mkb VALUES ('K81.0', 53, 1);
INSERT INTO ksg2014_mkb VALUES ('K40.9', 53, 1);
INSERT INTO ksg2014_mkb VALUES ('K42.9', 53, 1);
INSERT INTO ksg2014_mkb VALUES ('L02.4', 53, 1);
INSERT INTO ksg2014_mkb VALUES ('K35.3', 53, 1);
INSERT INTO ksg_cost14 VALUES (19, 53, 1, '2019-01-01', NULL, 33000, 32000, 30000, 31000, 33500, 32500, 30500);
INSERT INTO ksg2014 VALUES (20, 54, 'Ишемическая болезнь сердца, нарушения ритма, сердечная недостаточность', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014_mkb VALUES ('I20.0', 54, 1);
INSERT INTO ksg2014_mkb VALUES ('I25.1', 54, 1);
INSERT INTO ksg2014_mkb VALUES ('I21.0', 54, 1);
INSERT INTO ksg2014_mkb VALUES ('I21.4', 54, 1);
INSERT INTO ksg2014_mkb VALUES ('I48', 54, 1);
INSERT INTO ksg2014_mkb VALUES ('I50.0', 54, 1);
INSERT INTO ksg_cost14 VALUES (20, 54, 1, '2019-01-01', NULL, 41000, 40000, 38000, 39000, 41500, 40500, 38500);
INSERT INTO ksg2014 VALUES (21, 55, 'Болезни нервной системы, острое нарушение мозгового кровообращения', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014_mkb VALUES ('I63.5', 55, 1);
INSERT INTO ksg2014_mkb VALUES ('I63.9', 55, 1);
INSERT INTO ksg2014_mkb VALUES ('I61.9', 55, 1);
INSERT INTO ksg2014_mkb VALUES ('G45.9', 55, 1);
INSERT INTO ksg2014_mkb VALUES ('G40.9', 55, 1);
INSERT INTO ksg2014_mkb VALUES ('G35', 55, 1);
INSERT INTO ksg2014_mkb VALUES ('M51.1', 55, 1);
INSERT INTO ksg2014_mkb VALUES ('M54.4', 55, 1);
INSERT INTO ksg_cost14 VALUES (21, 55, 1, '2019-01-01', NULL, 47000, 46000, 44000, 45000, 47500, 46500, 44500);
INSERT INTO ksg2014 VALUES (22, 56, 'Болезни женских половых органов (круглосуточный стационар)', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014_mkb VALUES ('N70.1', 56, 1);
INSERT INTO ksg2014_mkb VALUES ('N83.2', 56, 1);
INSERT INTO ksg2014_mkb VALUES ('D25.1', 56, 1);
INSERT INTO ksg2014_mkb VALUES ('N80.0', 56, 1);
INSERT INTO ksg_cost14 VALUES (22, 56, 1, '2019-01-01', NULL, 29000, 28000, 26000, 27000, 29500, 28500, 26500);
INSERT INTO ksg2014 VALUES (23, 57, 'Кишечные инфекции у детей', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014_mkb VALUES ('A08.0', 57, 1);
INSERT INTO ksg2014_mkb VALUES ('A09', 57, 1);
INSERT INTO ksg_cost14 VALUES (23, 57, 1, '2019-01-01', NULL, 18000, 17000, 15000, 16000, 18500, 17500, 15500);
INSERT INTO ksg2014 VALUES (24, 58, 'Травмы конечностей и головы', 'Тер.', 0, 3, '2019-01-01', NULL);
INSERT INTO ksg2014_mkb VALUES ('S72.0', 58, 1);
INSERT INTO ksg2014_mkb VALUES ('S82.6', 58, 1);
INSERT INTO ksg2014_mkb VALUES ('S52.5', 58, 1);
INSERT INTO ksg2014_mkb VALUES ('S06.0', 58, 1);
INSERT INTO ksg2014_mkb VALUES ('S83.2', 58, 1);
INSERT INTO ksg_cost14 VALUES (24, 58, 1, '2019-01-01', NULL, 52000, 51000, 49000, 50000, 52500, 51500, 49500);
INSERT INTO ksg2014_mkb VALUES ('I11.9', 5, 1);
-- Services of the demo folder's stage for a service (day hospital, stage 1).
INSERT INTO lst_usl VALUES ('B01.047.1', 'Прием врача-терапевта первичный', NULL, 1, NULL, 0, 480.0000, '2019-01-01', NULL);
INSERT INTO lst_usl VALUES ('A05.10.06', 'Регистрация электрокардиограммы', NULL, 1, NULL, 0, 310.5000, '2019-01-01', NULL);
INSERT INTO lst_usl VALUES ('A17.30.03', 'Диадинамотерапия', NULL, 1, NULL, 10, 150.0000, '2019-01-01', NULL);

COMMIT;


-- Indexes on the columns the queries join and search by.
CREATE INDEX ksg2014_kod ON ksg2014 (kod);
CREATE INDEX ksg2014_mkb_mkb ON ksg2014_mkb (mkb);
CREATE INDEX ksg_cost14_ksg_id ON ksg_cost14 (ksg_id);
CREATE INDEX ksg_cost14_ksg ON ksg_cost14 (ksg);
CREATE INDEX uslug14_uslug ON uslug14 (uslug);
CREATE INDEX lst_usl_kod ON lst_usl (kod);
CREATE INDEX holiday_day ON holiday (holiday);
CREATE INDEX holiday_except_lpu ON holiday_except (lpu_code, except_day);
CREATE INDEX mkb_to_mkb14_old ON mkb_to_mkb14 (mkb_old);

COMMIT;
