// The local-SQL queries of TDM on a card folder: their stored texts through
// the local SQL layer, and TDM's datasets as their users drive them.
#include <gtest/gtest.h>

#include <QDate>
#include <QTemporaryDir>

#include "database/uDM.h"
#include "platform/dataset/query.h"
#include "platform/dbf/table.h"
#include "platform/sql/connection.h"

namespace {

using dbf::FieldDef;

// Builds a folder of dBASE tables in a temporary directory for each test. select and execute open
// a new sql::Connection on that folder for every call, so each statement runs on its own
// connection over the same files.
class TdmLocalSql : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Cards for the month query, holding the ID, discharge date OUT_STAC, date of death DZ and
    // result RES_LECEN. Fields past the values given in a row stay blank, and the -1 row is a card
    // with an invalid number.
    table("STACION.DBF",
          {FieldDef::numeric("ID", 10), FieldDef::character("FAMILY", 20), FieldDef::date("OUT_STAC"),
           FieldDef::date("DZ"), FieldDef::numeric("RES_LECEN", 2), FieldDef::character("POLIS", 4),
           FieldDef::character("POL_OBL", 4), FieldDef::character("SERIA", 9),
           FieldDef::character("NUMBER", 16), FieldDef::character("MCOD", 6), FieldDef::character("HASH", 32),
           FieldDef::numeric("VPOLIS", 1)},
          {
              {1, "Иванов", QDate(2024, 3, 5), QVariant(), 1, "5401", "5400", "", "111", "", "", 3},
              {2, "Петров", QDate(2024, 3, 20), QVariant(), 1},           // paid otherwise only
              {3, "Сидоров", QDate(2024, 2, 10), QDate(2024, 3, 2), 6},   // died in March
              {4, "Кузнецов", QDate(2024, 3, 12), QDate(2024, 2, 1), 6},  // died in February
              {5, "Орлов", QDate(2024, 4, 1), QVariant(), 1},
              {6, "Блинов", QDate(2024, 3, 15)},                           // no result of treatment yet
              {-1, "Ошибка", QDate(2024, 3, 6), QVariant(), 1},
          });
    // Stages per card: card 1 has two, so the month query must still list it once, and card 2's
    // only stage has OPLAT 2.
    table("MTL.DBF",
          {FieldDef::numeric("ID", 10), FieldDef::numeric("NOM_MTL", 2), FieldDef::numeric("OPLAT", 1)},
          {{1, 1, 1}, {1, 2, 1}, {2, 1, 2}, {3, 1, 1}, {4, 1, 1}, {5, 1, 1}, {6, 1, 1}, {-1, 1, 1}});
    table("parents.dbf",
          {FieldDef::numeric("ID", 10), FieldDef::character("SERIA", 6), FieldDef::character("NUMBER", 16),
           FieldDef::character("FAMILY", 20)},
          {{3, "", "", "Сидорова"}});
    // Key/value rows: "lpu" is read by identLpu and "pmSBconnect" is rewritten by qInitSQL.
    table("Init.dbf",
          {FieldDef::numeric("SELECT", 2), FieldDef::character("ID", 15), FieldDef::character("PATH", 100)},
          {{0, "lpu", "101"}, {5, "pmSBconnect", "0"}});
    // Maps the pair (ST_RES, ST_IS) to RSLT and ISHOD, and vr_spec maps an old specialty CODE to
    // NEW_CODE.
    table("result2ishod.dbf",
          {FieldDef::numeric("ST_RES", 3), FieldDef::numeric("ST_IS", 3), FieldDef::numeric("RSLT", 3),
           FieldDef::numeric("ISHOD", 3)},
          {{1, 1, 101, 101}, {6, 3, 105, 104}});
    table("vr_spec.dbf", {FieldDef::character("CODE", 9), FieldDef::character("NEW_CODE", 9)},
          {{"27", "76"}, {"1122", "49"}});
  }

  // Creates the table and appends the rows in field order. A null value is skipped, so its field
  // stays blank, and a short row leaves its trailing fields blank. A failed ASSERT ends only this
  // helper, but the test is still marked failed.
  void table(const QString& name, const dbf::FieldList& fields, const std::vector<QVariantList>& rows) {
    auto t = dbf::Table::create(dir_.filePath(name), fields);
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    for (const QVariantList& row : rows) {
      dbf::Record r = t.value()->blankRecord();
      for (int i = 0; i < row.size(); ++i) {
        const QVariant& v = row[i];
        if (v.isNull()) continue;
        // The setter is chosen by the QVariant's type: QDate goes to setDate, Int goes to
        // setNumber, and everything else, including string literals, goes to setText.
        if (v.typeId() == QMetaType::QDate)
          r.setDate(i, v.toDate());
        else if (v.typeId() == QMetaType::Int)
          r.setNumber(i, v.toInt());
        else
          r.setText(i, v.toString());
      }
      ASSERT_TRUE(t.value()->append(r).ok());
    }
    ASSERT_TRUE(t.value()->flush().ok());
  }

  // Rows of a select, one text per row made of the named columns.
  QStringList select(const QStringList& sql, const QVariantMap& params, const QStringList& columns) {
    sql::Connection c(dir_.path());
    auto st = c.prepare(sql.join('\n'));
    EXPECT_TRUE(st.ok()) << st.status().message().toStdString();
    // A failed prepare returns a marker row, so a comparison fails visibly instead of matching an
    // expected empty list.
    if (!st.ok()) return {"<error>"};
    EXPECT_TRUE(st.value()->bind(params).ok());
    QStringList out;
    for (;;) {
      auto more = st.value()->next();
      EXPECT_TRUE(more.ok()) << more.status().message().toStdString();
      // Stops on an error or when next reports that no row is left.
      if (!more.ok() || !more.value()) break;
      QStringList parts;
      // Each row's named columns are looked up by name and joined with '|', for example "105|104".
      for (const QString& col : columns) parts << st.value()->value(st.value()->columnIndex(col)).toString();
      out << parts.join('|');
    }
    return out;
  }

  // Returns the number of rows changed, or -1 when the statement fails.
  qint64 execute(const QStringList& sql, const QVariantMap& params) {
    sql::Connection c(dir_.path());
    auto n = c.execute(sql.join('\n'), params);
    EXPECT_TRUE(n.ok()) << n.status().message().toStdString();
    return n.ok() ? n.value() : -1;
  }

  QTemporaryDir dir_;
};

TEST_F(TdmLocalSql, CardsOfTheMonthPaidByOms) {
  const QVariantMap period{{"pDB", QDate(2024, 3, 1)}, {"pDE", QDate(2024, 3, 31)}};
  // Sorted because the test checks which cards are listed, not their order.
  QStringList ids = select(TDM::qStacSQL(), period, {"ID"});
  ids.sort();
  // 1 twice paid but listed once; 3 by its date of death; 6 without a
  // result, as the export takes it; not 2 (paid otherwise), 4 (died in
  // February), 5 (April) or the card without a number.
  EXPECT_EQ(ids, QStringList({"1", "3", "6"}));
}

TEST_F(TdmLocalSql, DetailsOfACard) {
  // Card 1's stages come back as two rows, and MTLIdent yields nothing for the absent card 77.
  EXPECT_EQ(select(TDM::qMTLSQL(), {{"id", 1}}, {"NOM_MTL"}), QStringList({"1", "2"}));
  EXPECT_EQ(select(TDM::qParentsSQL(), {{"id", 3}}, {"FAMILY"}), QStringList({"Сидорова"}));
  EXPECT_EQ(select(TDM::MTLIdentSQL(), {{"id", 5}}, {"ID"}), QStringList({"5"}));
  EXPECT_TRUE(select(TDM::MTLIdentSQL(), {{"id", 77}}, {"ID"}).isEmpty());
}

TEST_F(TdmLocalSql, HandbookLookups) {
  EXPECT_EQ(select(TDM::identLpuSQL(), {}, {"PATH"}), QStringList({"101"}));
  // The pair res=6, ish=3 matches the second handbook row, giving RSLT 105 and ISHOD 104.
  EXPECT_EQ(select(TDM::qResSQL(), {{"res", 6}, {"ish", 3}}, {"RSLT", "ISHOD"}), QStringList({"105|104"}));
  EXPECT_EQ(select(TDM::qPrvsSQL(), {{"code", "1122"}}, {"NEW_CODE"}), QStringList({"49"}));
}

TEST_F(TdmLocalSql, IdentificationUpdates) {
  // A full fund answer for card 1, with all eight parameters that upStacSQL binds.
  const QVariantMap own{{"polis", "5402"},  {"pol_obl", "5400"}, {"seria", "ЕП"}, {"number", "5457"},
                        {"mcod", "540101"}, {"hash", "ABCDEF"},  {"vpolis", 3},   {"id", 1}};
  EXPECT_EQ(execute(TDM::upStacSQL(), own), 1);
  EXPECT_EQ(select({"select * from stacion.dbf where id=1"}, {},
                   {"POLIS", "SERIA", "NUMBER", "MCOD", "HASH", "VPOLIS"}),
            QStringList({"5402|ЕП|5457|540101|ABCDEF|3"}));

  // upStac2SQL with empty series and number and a new hash: the row then reads "||123456", so the
  // two fields are cleared rather than left alone.
  QVariantMap rep = own;
  rep["seria"] = "";
  rep["number"] = "";
  rep["hash"] = "123456";
  EXPECT_EQ(execute(TDM::upStac2SQL(), rep), 1);
  EXPECT_EQ(select({"select * from stacion.dbf where id=1"}, {}, {"SERIA", "NUMBER", "HASH"}),
            QStringList({"||123456"}));

  EXPECT_EQ(execute(TDM::upParSQL(), {{"seria", "ЕП"}, {"number", "777"}, {"id", 3}}), 1);
  EXPECT_EQ(select(TDM::qParentsSQL(), {{"id", 3}}, {"SERIA", "NUMBER"}), QStringList({"ЕП|777"}));
  // An answer for a card that does not exist changes nothing.
  rep["id"] = 999;
  // id 999 matches no card, so the update reports 0 rows and nothing changes.
  EXPECT_EQ(execute(TDM::upStacSQL(), rep), 0);

  // Writes val into PATH of the pmSBconnect row, which is exactly one row.
  EXPECT_EQ(execute(TDM::qInitSQL(), {{"val", "1"}}), 1);
  EXPECT_EQ(select({"select * from init.dbf where id='pmSBconnect'"}, {}, {"PATH"}), QStringList({"1"}));
}

// The monthly XML pair walks qStac and reads each card's stages and
// representative through qMTL and qParents, which follow it.
TEST_F(TdmLocalSql, CardQueriesFollowTheCurrentCard) {
  // qMTL and qParents are opened once and are not reopened per card; the expected lines below show
  // that each re-walk of them sees only the current qStac card's rows.
  TDM dm;
  // All three datasets read the same card folder.
  for (ds::Query* q : {&dm.qStac, &dm.qMTL, &dm.qParents}) q->DatabaseName = dir_.path();
  dm.qStac.ParamByName("pDB")->SetAsDate(QDate(2024, 3, 1));
  dm.qStac.ParamByName("pDE")->SetAsDate(QDate(2024, 3, 31));
  dm.qStac.Open();
  dm.qMTL.Open();
  dm.qParents.Open();
  QStringList seen;
  // qMTL is walked from First for each card, because its rows change with the master row.
  for (dm.qStac.First(); !dm.qStac.Eof(); dm.qStac.Next()) {
    QStringList stages;
    for (dm.qMTL.First(); !dm.qMTL.Eof(); dm.qMTL.Next())
      stages << dm.qMTL.FieldByName("NOM_MTL")->AsString();
    seen << QStringLiteral("%1:%2:%3:%4")
                .arg(dm.qStac.FieldByName("ID")->AsInteger())
                .arg(dm.qStac.FieldByName("FAMILY")->AsString())
                .arg(stages.join(','))
                .arg(dm.qParents.IsEmpty() ? QString() : dm.qParents.FieldByName("FAMILY")->AsString());
  }
  seen.sort();
  EXPECT_EQ(seen, QStringList({"1:Иванов:1,2:", "3:Сидоров:1:Сидорова", "6:Блинов:1:"}));
  // The details are closed before the master, in the reverse of the opening order.
  dm.qParents.Close();
  dm.qMTL.Close();
  dm.qStac.Close();
}

TEST_F(TdmLocalSql, IdentificationQueriesOfTheDataModule) {
  TDM dm;
  for (ds::Query* q : {&dm.identLpu, &dm.upStac, &dm.upPar, &dm.MTLIdent}) q->DatabaseName = dir_.path();
  dm.identLpu.Open();
  EXPECT_EQ(dm.identLpu.FieldByName("PATH")->AsString(), "101");
  dm.identLpu.Close();

  // Every parameter of upStac is set before ExecSQL; the id of 3 targets Сидоров's card.
  dm.upStac.ParamByName("polis")->SetAsString("5403");
  dm.upStac.ParamByName("pol_obl")->SetAsString("5400");
  dm.upStac.ParamByName("seria")->SetAsString("");
  dm.upStac.ParamByName("number")->SetAsString("5457110891000123");
  dm.upStac.ParamByName("mcod")->SetAsString("540101");
  dm.upStac.ParamByName("hash")->SetAsString("0123456789ABCDEF0123456789ABCDEF");
  dm.upStac.ParamByName("vpolis")->SetAsInteger(3);
  dm.upStac.ParamByName("id")->SetAsInteger(3);
  // ExecSQL returns the number of rows changed.
  EXPECT_EQ(dm.upStac.ExecSQL(), 1);
  EXPECT_EQ(select({"select * from stacion.dbf where id=3"}, {}, {"POLIS", "NUMBER", "HASH"}),
            QStringList({"5403|5457110891000123|0123456789ABCDEF0123456789ABCDEF"}));

  dm.upPar.ParamByName("seria")->SetAsString("ЕП");
  dm.upPar.ParamByName("number")->SetAsString("42");
  dm.upPar.ParamByName("id")->SetAsInteger(3);
  EXPECT_EQ(dm.upPar.ExecSQL(), 1);
  EXPECT_EQ(select(TDM::qParentsSQL(), {{"id", 3}}, {"SERIA", "NUMBER"}), QStringList({"ЕП|42"}));

  // Card 4 has one stage row, so MTLIdent is not empty.
  dm.MTLIdent.ParamByName("id")->SetAsInteger(4);
  dm.MTLIdent.Open();
  EXPECT_FALSE(dm.MTLIdent.IsEmpty());
  dm.MTLIdent.Close();
}

}  // namespace
