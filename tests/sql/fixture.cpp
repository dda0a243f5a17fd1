/*
 * Builds the dBASE tables that the SQL tests run against. writeTable creates one file and appends
 * each row, turning every QVariant into the field's own type, and then flushes the file.
 * CardFolder's constructor calls it once per table to fill its temporary folder dir_, with file
 * names in mixed letter case and rows chosen so that each test's counts and sums can be worked out
 * by hand. Tests create a CardFolder first and point a Connection at its path.
 */
#include "fixture.h"

#include "platform/dbf/table.h"

#include <gtest/gtest.h>

namespace sql::testing {

using dbf::FieldDef;

// The gtest ASSERTs inside only end this function, not the calling test. Values past the last
// field are ignored, and invalid or null values leave the field as blankRecord made it. Character
// and every other type not listed below go through setText.
void writeTable(const QString& folder, const QString& name, const dbf::FieldList& fields, const std::vector<Row>& rows) {
  auto t = dbf::Table::create(folder + QLatin1Char('/') + name, fields);
  ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
  for (const Row& row : rows) {
    dbf::Record rec = t.value()->blankRecord();
    for (size_t i = 0; i < row.size() && i < fields.size(); ++i) {
      const QVariant& v = row[i];
      if (!v.isValid() || v.isNull()) continue;
      switch (fields[i].type) {
        case dbf::FieldType::Date: rec.setDate(int(i), v.toDate()); break;
        case dbf::FieldType::Numeric:
        // setNumber reports false when the value does not fit the field, which fails the assertion
        // here instead of writing a wrong row.
        case dbf::FieldType::Float: ASSERT_TRUE(rec.setNumber(int(i), v.toDouble())); break;
        case dbf::FieldType::Logical: rec.setLogical(int(i), v.toBool()); break;
        default: rec.setText(int(i), v.toString());
      }
    }
    auto r = t.value()->append(rec);
    ASSERT_TRUE(r.ok()) << r.status().message().toStdString();
  }
  ASSERT_TRUE(t.value()->flush().ok());
}

CardFolder::CardFolder() {
  const QString p = dir_.path();
  // STACION has 23 fields, and rows shorter than that leave the last fields blank. The fifth row
  // has ID 0 and no dates: it is the one the delete test removes, and its blank SERIA and dates
  // are part of the "5 rows" the upgrade test counts.
  writeTable(p, "STACION.DBF",
             {FieldDef::numeric("ID", 10), FieldDef::numeric("TIP_STAC", 1), FieldDef::character("FAMILY", 40),
              FieldDef::date("DR"), FieldDef::date("IN_STAC"), FieldDef::date("OUT_STAC"), FieldDef::numeric("RES_LECEN", 2),
              FieldDef::date("DZ"), FieldDef::numeric("NOMIB", 12), FieldDef::numeric("NUM_KARTA", 2),
              FieldDef::character("STAC_DIAG", 7), FieldDef::numeric("ISHOD_LECE", 1), FieldDef::numeric("DISE_TIME", 1),
              FieldDef::numeric("POL", 1), FieldDef::numeric("OPLAT", 1), FieldDef::numeric("REPEAT_UPL", 1),
              FieldDef::numeric("NAPRAVLEN", 3), FieldDef::numeric("EMERGENCY", 1), FieldDef::character("POLIS", 4),
              FieldDef::character("SERIA", 6), FieldDef::character("HASH", 32), FieldDef::character("NAME", 40),
              FieldDef::character("FATHER", 40)},
             {
                 {1, 1, "ИВАНОВ", d(1950, 5, 10), d(2024, 1, 10), d(2024, 1, 20), 1, {}, 100, 0, "I21.0", 1, 1, 1, 1, 0, 101, 1, "01", "AB12", "", "Пётр", "Иванович"},
                 {2, 1, "петров", d(2024, 1, 14), d(2024, 1, 15), d(2024, 1, 16), 6, d(2024, 1, 16), 101, 0, "J18.1", 2, 2, 2, 1, 0, 0, 1, "02", ""},
                 {3, 2, "ЯКОВЛЕВ", d(1980, 1, 1), d(2024, 2, 1), d(2024, 2, 10), 1, {}, 102, 0, "A09", 1, 1, 1, 2, 1, 0, 2, "01", ""},
                 {4, 1, "Ёлкин", d(2000, 3, 3), d(2023, 12, 20), d(2024, 1, 5), 1, {}, 103, 1, "S72", 1, 3, 1, 1, 0, 0, 2, "", ""},
                 {0, 1, "", {}, {}, {}, {}, {}, {}, {}, "", {}, {}, {}, {}, {}, {}, {}, "", ""},
             });
  // STANDART is filled only for the two ID 1 rows, so copying it to KOD_MES gives 1234 and 5678
  // for those rows and nothing for the others.
  writeTable(p, "mtl.dbf",
             {FieldDef::numeric("ID", 10), FieldDef::numeric("NOM_MTL", 2), FieldDef::date("START"), FieldDef::date("END"),
              FieldDef::numeric("OPLAT", 1), FieldDef::character("STAC_DIAG", 7), FieldDef::numeric("STANDART", 8)},
             {{1, 1, d(2024, 1, 10), d(2024, 1, 14), 1, "I21.0", 1234},
              {1, 2, d(2024, 1, 15), d(2024, 1, 20), 1, "I21.1", 5678},
              {2, 1, d(2024, 1, 15), d(2024, 1, 16), 2, "J18.1", {}},
              {3, 1, d(2024, 2, 1), d(2024, 2, 10), 1, "A09", {}}});
  writeTable(p, "mtlusl.dbf",
             {FieldDef::numeric("ID", 10), FieldDef::numeric("NOM_MTL", 2), FieldDef::date("DOKAZ"), FieldDef::character("USLUG", 9),
              FieldDef::numeric("KOLVO", 5)},
             {{1, 1, d(2024, 1, 11), "A16.1", 1}, {1, 2, d(2024, 1, 16), "B01.2", 2}, {3, 1, d(2024, 2, 2), "A16.1", 1}});
  writeTable(p, "OPERAT.DBF", {FieldDef::numeric("ID", 10), FieldDef::numeric("OPERATION", 5), FieldDef::character("COMPLIC", 5)},
             {{1, 10, "0"}, {1, 11, "12A"}, {2, 10, ""}, {4, 30, ""}});
  writeTable(p, "DEATH.DBF", {FieldDef::numeric("ID", 10), FieldDef::date("OPENING")}, {{2, d(2024, 1, 17)}, {3, {}}});
  // T_DAY, OTDELENIE, TIP_STAC and KOIKI are set so that the date and department filters of the
  // census test match exactly one row to update and two to delete.
  writeTable(p, "ToDay.dbf",
             {FieldDef::date("T_DAY"), FieldDef::numeric("OTDELENIE", 2), FieldDef::numeric("TIP_STAC", 1), FieldDef::character("KOIKI", 3),
              FieldDef::numeric("N1", 4), FieldDef::numeric("N3", 4)},
             {{d(2024, 1, 1), 1, 1, "5", 10, 7}, {d(2024, 1, 2), 1, 1, "5", 10, 8}, {d(2024, 1, 2), 1, 1, "12", 4, 1},
              {d(2024, 1, 3), 2, 1, "5", 0, 3}, {d(2024, 1, 2), 1, 2, "5", 6, 2}});
  // A field named SELECT is a keyword in SQL and has to be quoted in queries; the "stac_base" row
  // starts with an empty PATH for the quoting test.
  writeTable(p, "Init.dbf", {FieldDef::numeric("SELECT", 1), FieldDef::character("ID", 20), FieldDef::character("PATH", 80)},
             {{9, "recno", "4"}, {1, "terr.dbf", "sprav\\"}, {5, "stac_base", ""}, {1, "COMPANY.DBF", "sprav\\"}});
  writeTable(p, "otpusk.dbf", {FieldDef::numeric("ID", 10), FieldDef::numeric("NOM_MTL", 2), FieldDef::date("NACH"), FieldDef::date("KON")},
             {{1, 1, d(2024, 1, 11), d(2024, 1, 12)}, {1, 2, d(2024, 1, 17), d(2024, 1, 18)}});
  writeTable(p, "terr.dbf", {FieldDef::character("NAIM", 30), FieldDef::character("KOD_T", 4)},
             {{"Омская", "5200"}, {"Ёлкино", "9900"}, {"абакан", "1900"}, {"Якутия", "9800"}, {"Алтайский", "0100"}, {"Moscow", "4500"}});
  writeTable(p, "company.dbf", {FieldDef::character("COMPANY", 40), FieldDef::character("TERR", 4), FieldDef::character("SHCOMPANY", 4)},
             {{"Не застрахованное население", "5400", "99"}, {"Страховая компания", "5400", "01"}, {"Другая", "5200", "02"}});
  writeTable(p, "lst_koiki.DBF", {FieldDef::character("TIP", 3), FieldDef::character("PROFIL", 79), FieldDef::numeric("TIP_STAC", 1)},
             {{"5", "Терапевтические", 1}, {"12", "Хирургические", 1}, {"5", "Терапевтические", 1}, {"3", "Дневные", 2}});
  writeTable(p, "F4000.dbf", {FieldDef::character("TBL", 4), FieldDef::character("KOD", 10), FieldDef::character("SOOT", 50)},
             {{"4000", "5", "10-11"}, {"4000", "6", "0"}});
  writeTable(p, "forms.dbf",
             {FieldDef::numeric("FORMS", 3), FieldDef::numeric("TABL", 2), FieldDef::numeric("ROW", 3), FieldDef::numeric("COL", 3),
              FieldDef::character("TEXT", 254)},
             {{30, 1, 3, 1, "Наименование"}, {30, 1, 8, 4, "(1000)"}, {30, 1, 9, 6, "~подпись"}, {30, 1, 5, 3, "Всего"},
              {30, 2, 20, 2, "Итого"}, {141, 1, 1, 1, "x"}});
  writeTable(p, "sank.dbf", {FieldDef::numeric("ID", 10), FieldDef::date("DATEREP")}, {{3, d(2024, 1, 10)}});
  // Two departments have blank names, but only the one with TIP above 0 may be deleted.
  writeTable(p, "OTDEL.DBF", {FieldDef::numeric("TIP", 2), FieldDef::character("NAME", 41)},
             {{1, "Терапия"}, {2, ""}, {0, ""}});
  writeTable(p, "SPR_ONCO_GIST_SIGNS.DBF",
             {FieldDef::numeric("ID_G_S", 5), FieldDef::character("NAME", 50), FieldDef::date("DATEBEG"), FieldDef::date("DATEEND")},
             {{1, "Признак C34", d(2020, 1, 1), {}}, {2, "Признак C50", d(2020, 1, 1), {}}, {3, "Закрытый", d(2020, 1, 1), d(2021, 1, 1)}});
  writeTable(p, "SPR_ONCO_SIGN_TO_DIAG.DBF",
             {FieldDef::numeric("ID_G_S", 5), FieldDef::character("CODE_DIAG", 7), FieldDef::date("DATEBEG"), FieldDef::date("DATEEND")},
             {{1, "C34", d(2019, 1, 1), {}}, {2, "C50", d(2019, 1, 1), {}}, {3, "C34", d(2019, 1, 1), {}}});
  writeTable(p, "SPR_ONCO_DECLINES.DBF",
             {FieldDef::numeric("ID_DEC", 10), FieldDef::character("NAME_DEC", 254), FieldDef::date("DATEBEG"), FieldDef::date("DATEEND")},
             {{1, "Отказ", d(2020, 1, 1), {}}, {2, "Старый", d(2019, 1, 1), d(2020, 1, 1)}, {3, "Будущий", d(2025, 1, 1), {}}});
}

}  // namespace sql::testing
