// The central data module over a data folder written by the fixture builder:
// the opening table by table, the details that follow the current card and
// stage, the Init.dbf lookups and counters, the defaults of a new card.
#include "built_folder.h"
#include "database/DataModul.h"
#include "tools/fixture/FixtureBuilder.h"

#include "platform/dbf/codepage.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using datamoduletest::copyTree;
using datamoduletest::templateFolder;

// The folder is built once for the whole test program and copied into a fresh temporary directory
// for each test, so tests may write to it. The returned opening is kept because tests call
// InitPath on it.
class DataModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // If the copy fails, SetUp fails before the data module opens anything.
    ASSERT_TRUE(copyTree(templateFolder(), dir.path()));
    data.ShowMessage = [this](const QString& m) { messages << m; };
    // options stays default-constructed, like the BuildOptions{} templateFolder builds with, so
    // options.content and options.paths describe the copied folder.
    opening = OpenDataFolder(data, dir.path());
  }

  // Rows of a table of the folder whose ID is id, read from the file.
  int rowsWithId(QStringView file, double id) {
    // Reads the DBF file directly, not through the data module, so the result is an independent
    // expected count. The table is opened read-only and not exclusive while the module has the
    // same folder open.
    auto t = dbf::Table::open(fixture::tablePath(dir.path(), *schema::findTable(file), options.paths),
                              {.readOnly = true, .exclusive = false, .codePage = {}});
    EXPECT_TRUE(t.ok());
    int n = 0;
    dbf::Record r;
    // The ID column index is taken from the blank record. Records are numbered from 1 to
    // recordCount, deleted rows are skipped, and an empty ID reads as -1.
    const int f = t.value()->blankRecord().indexOf(u"ID");
    for (uint32_t i = 1; i <= t.value()->recordCount(); ++i) {
      EXPECT_TRUE(t.value()->read(i, r).ok());
      if (!r.deleted() && r.number(f).value_or(-1) == id) ++n;
    }
    return n;
  }

  QTemporaryDir dir;
  fixture::BuildOptions options;
  TData data;
  std::unique_ptr<TDataOpening> opening;
  QStringList messages;
};

// Each named dataset must exist and be active after the opening. Stacion must hold every card the
// builder wrote, and MKB10 must have at least 250 rows.
TEST_F(DataModule, EveryDatasetOpensOnTheBuiltFolder) {
  for (const char* name : {"Stacion", "Operat", "Death", "MTL", "MTLUSL", "tMTLUSL", "otpusk", "tOtpusk", "Parents",
                           "Sank", "ToDay", "reanimation", "Mes", "Init", "MKB10", "Company", "napravlen", "Socium",
                           "Polis", "Koika_oms", "Naprav", "Holiday", "Kategory", "Otdel", "LstOper", "Anaest",
                           "Compoper", "travma", "lst_doc", "BL", "Koika_old", "Nastro", "Forms", "Strings", "Zapoln",
                           "CONSENT", "lst_usl", "F_STREET", "F_STATUS", "F_OKSM", "F_NPUNKT", "F_DOCS", "F_DELEGAT",
                           "Koika"}) {
    ds::Dataset* d = data.datasetByName(QString::fromLatin1(name));
    ASSERT_NE(d, nullptr) << name;
    EXPECT_TRUE(d->Active()) << name;
  }
  EXPECT_EQ(data.Stacion.RecordCount(), options.content.cards);
  EXPECT_GE(data.MKB10.RecordCount(), 250);
  // The work datasets are there by name for the windows that fill them.
  for (const char* name : {"Query1", "Query2", "Query3", "Query_Stac", "Query_MTL", "selDeath", "ExQuery", "ExTable",
                           "CreatrStruct", "PolisUp", "Halcyon_Index", "TableIndex", "ToDayQuery", "Day_form"})
    EXPECT_NE(data.datasetByName(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(data.Koika.RecordCount(), data.Koika_old.RecordCount());
  // The doctors' specialities are only pointed at their folder; their users
  // open them.
  EXPECT_FALSE(data.VR_SPEC.Active());
  // Both sides go through canonicalPath, so separators and links in the temporary path don't
  // affect the comparison.
  EXPECT_EQ(QDir(data.VR_SPEC.DatabaseName).canonicalPath(),
            QDir(dbf::resolvePath(QStringLiteral("sprav"), dir.path())).canonicalPath());
  EXPECT_TRUE(messages.isEmpty());
}

// The operations, death data, stages and representative follow the current
// card; the services and leaves follow the current stage.
TEST_F(DataModule, DetailsFollowTheCurrentCard) {
  int withOper = 0, withDeath = 0, withParents = 0;
  // For every card, each detail dataset's count must equal the rows with that card's ID in its
  // file. Every Operat and MTL row must also carry the card's ID.
  for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next()) {
    const double id = data.Stacion.FieldByName("ID")->AsFloat();
    SCOPED_TRACE(id);
    EXPECT_EQ(data.Operat.RecordCount(), rowsWithId(u"OPERAT.DBF", id));
    EXPECT_EQ(data.Death.RecordCount(), rowsWithId(u"DEATH.DBF", id));
    EXPECT_EQ(data.MTL.RecordCount(), rowsWithId(u"MTL.DBF", id));
    EXPECT_EQ(data.Parents.RecordCount(), rowsWithId(u"parents.dbf", id));
    for (ds::Dataset* d : {static_cast<ds::Dataset*>(&data.Operat), static_cast<ds::Dataset*>(&data.MTL)})
      for (d->First(); !d->Eof(); d->Next()) EXPECT_EQ(d->FieldByName("ID")->AsFloat(), id);
    withOper += data.Operat.RecordCount() > 0;
    withDeath += data.Death.RecordCount() > 0;
    withParents += data.Parents.RecordCount() > 0;
  }
  EXPECT_GT(withOper, 0);
  // Exactly one card of the built folder has death data.
  EXPECT_EQ(withDeath, 1);
  EXPECT_GT(withParents, 0);

  // The day-hospital card with a stage for a service: the services follow
  // the stage, and another stage of the same card shows none.
  ASSERT_TRUE(data.tMTLUSL.RecordCount() > 0);
  // The first tMTLUSL row names a card and a stage. Locating the card and then the stage makes
  // MTLUSL show that stage's services, which is 3 here.
  data.tMTLUSL.First();
  const double card = data.tMTLUSL.FieldByName("ID")->AsFloat();
  const qint64 stage = data.tMTLUSL.FieldByName("NOM_MTL")->AsInteger();
  ASSERT_TRUE(data.Stacion.Locate("ID", card));
  ASSERT_TRUE(data.MTL.Locate("NOM_MTL", stage));
  EXPECT_EQ(data.MTLUSL.RecordCount(), 3);
  // Another stage of the same card: stage 2 when the first was 1, otherwise stage 1. The Locate is
  // asserted, so the card must have that stage.
  ASSERT_TRUE(data.MTL.Locate("NOM_MTL", stage == 1 ? 2 : 1));
  EXPECT_EQ(data.MTLUSL.RecordCount(), 0);
}

TEST_F(DataModule, LookupFieldsShowHandbookNames) {
  data.Stacion.First();
  const qint64 doc = data.Stacion.FieldByName("DOKUMENT")->AsInteger();
  // The lookup field must equal the handbook name found by the same key. The non-empty check makes
  // sure the lookup really hit a row.
  EXPECT_EQ(data.Stacion.FieldByName("LST_DOCUM")->AsString(), data.lst_doc.Lookup("KOD", doc, "NAME").toString());
  EXPECT_FALSE(data.Stacion.FieldByName("LST_DOCUM")->AsString().isEmpty());
  data.MTL.First();
  const QString profile = data.MTL.FieldByName("PROFILE")->AsString();
  EXPECT_EQ(data.MTL.FieldByName("lst_koiki")->AsString(), data.Koika_old.Lookup("TIP", profile, "PROFIL").toString());
  EXPECT_FALSE(data.MTL.FieldByName("lst_koiki")->AsString().isEmpty());
  // After the opening, the global Data points at this module.
  EXPECT_EQ(Data, &data);
}

TEST_F(DataModule, LeavesFollowTheCurrentStage) {
  ASSERT_GT(data.tOtpusk.RecordCount(), 0);
  data.tOtpusk.First();
  const double card = data.tOtpusk.FieldByName("ID")->AsFloat();
  const qint64 stage = data.tOtpusk.FieldByName("NOM_MTL")->AsInteger();
  ASSERT_TRUE(data.Stacion.Locate("ID", card));
  ASSERT_TRUE(data.MTL.Locate("NOM_MTL", stage));
  // Exactly the one leave of that stage is shown, with the same start date.
  EXPECT_EQ(data.otpusk.RecordCount(), 1);
  EXPECT_EQ(data.otpusk.FieldByName("NACH")->AsDate(), data.tOtpusk.FieldByName("NACH")->AsDate());
  // The Locate result is not checked, so the count is compared for whichever card is current
  // afterwards.
  data.Stacion.Locate("ID", card == 1 ? 2 : 1);
  EXPECT_EQ(data.otpusk.RecordCount(), rowsWithId(u"Otpusk.dbf", data.Stacion.FieldByName("ID")->AsFloat()));
}

// The territory list, the insurers of the chosen territory (without the
// entry for the uninsured) and the bed profiles of round-the-clock stays.
TEST_F(DataModule, HandbookQueries) {
  ASSERT_GT(data.Terr_Query.RecordCount(), 1);
  QStringList names;
  for (data.Terr_Query.First(); !data.Terr_Query.Eof(); data.Terr_Query.Next())
    names << data.Terr_Query.FieldByName("NAIM")->AsString();
  QStringList sorted = names;
  // Terr_Query must already be in NAIM order under the Russian comparison, so sorting it again
  // changes nothing.
  std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return dbf::compareRu(a, b) < 0; });
  EXPECT_EQ(names, sorted);

  const QString home = QStringLiteral(HARVEL_HOME_TERRITORY);
  ASSERT_TRUE(data.Terr_Query.Locate("KOD_T", home));
  // The insurers follow the located territory: 3 for the home territory, none of them the
  // uninsured entry, and 1 for "6900".
  EXPECT_EQ(data.Polis_TerrQuery.RecordCount(), 3);
  for (data.Polis_TerrQuery.First(); !data.Polis_TerrQuery.Eof(); data.Polis_TerrQuery.Next()) {
    EXPECT_EQ(data.Polis_TerrQuery.FieldByName("TERR")->AsString(), home);
    EXPECT_FALSE(data.Polis_TerrQuery.FieldByName("COMPANY")->AsString().contains(QString::fromUtf8("Не застрахованное")));
  }
  ASSERT_TRUE(data.Terr_Query.Locate("KOD_T", QStringLiteral("6900")));
  EXPECT_EQ(data.Polis_TerrQuery.RecordCount(), 1);

  // The bed profiles of every type of stay, by name: eight round-the-clock
  // ones and five of the day hospitals and care at home.
  EXPECT_EQ(data.QKoiki.RecordCount(), 13);
  EXPECT_TRUE(data.QKoiki.Locate("tip", QStringLiteral("43")));
}

TEST_F(DataModule, CardsKeptInTheRangeOfOneTypeOfStay) {
  int total = 0;
  for (int tip = 1; tip <= 4; ++tip) {
    // SetTipStac limits Stacion to cards of one type. Summing types 1 to 4 to the full card count
    // shows that every card falls under exactly one of them.
    data.SetTipStac(tip);
    EXPECT_GT(data.Stacion.RecordCount(), 0) << tip;
    for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next())
      EXPECT_EQ(data.Stacion.FieldByName("TIP_STAC")->AsInteger(), tip);
    total += data.Stacion.RecordCount();
  }
  EXPECT_EQ(total, options.content.cards);
}

// Init.dbf rows are found by their exact ID; only the handbook rows of the
// opening are looked up without regard to letter case.
TEST_F(DataModule, InitLookupsByIdAndTheirCaseRules) {
  struct Case {
    const char* id;
    bool append;
    const char* exact;
  } cases[] = {
      {"COMPANY.DBF", false, "TFOMS\\"},
      {"company.dbf", false, ""},  // the row is written in capitals
      {"LPU.DBF", false, "TFOMS\\"},
      {"polis.dbf", false, "Polis\\"},
      {"POLIS.DBF", false, ""},
      {"Sprav_Onco", true, "Sprav_OMS\\Sprav_Onco\\"},
      {"lpu", false, "101"},
      {"LPU", false, ""},
      {"no such row", false, ""},
      {"no such row", true, "no such row\\"},
  };
  // IDs match only exactly: "COMPANY.DBF" finds "TFOMS\\" but "company.dbf" finds nothing. With
  // append, a missing ID comes back as itself plus a backslash.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(opening->InitPath(QString::fromUtf8(c.id), c.append), QString::fromUtf8(c.exact));
  }
  // The opening asks for "company.dbf" and finds the row written in
  // capitals: the insurers come from the folder that row names.
  EXPECT_EQ(QDir(data.Company.DatabaseName).canonicalPath(),
            QDir(dbf::resolvePath(QStringLiteral("TFOMS"), dir.path())).canonicalPath());
  // The case-insensitive lookup inside the opening must not have raised any message.
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(DataModule, InitPathWithInitClosedSaysSo) {
  // With Init closed, InitPath must throw EDatabaseError with this message. Returning without an
  // exception fails the test.
  data.Init.Close();
  try {
    opening->InitPath("COMPANY.DBF");
    ADD_FAILURE() << "no error";
  } catch (const ds::EDatabaseError& e) {
    EXPECT_EQ(e.message(), QString::fromUtf8("Файл настроек Init.DBF не доступен"));
  }
}

TEST_F(DataModule, RequiredCatalogsNameTheOncologyHandbooks) {
  const QStringList& c = data.RequiredCatalogs;
  ASSERT_EQ(c.size(), 22);
  EXPECT_TRUE(c[0].isEmpty());
  EXPECT_EQ(c[1], "Sprav_OMS\\Sprav_Onco\\SPR_ONCO_DECLINES.DBF");
  EXPECT_EQ(c[8], "Sprav_OMS\\Sprav_Onco\\SPR_ONCO_GIST_TEST.DBF");
  EXPECT_EQ(c[19], "Sprav_OMS\\Sprav_Onco\\SPR_ONCO_CONSILIUM.DBF");
  EXPECT_EQ(c[20], "TFOMS\\LPU.DBF");
  EXPECT_TRUE(c[21].endsWith("\\Sprav_OMS\\SPR_DISEASE_CHARACTER.DBF"));
  // Entry 0 is empty, so only entries 1 to 21 must resolve to files that exist in the copied
  // folder.
  for (int i = 1; i < c.size(); ++i) {
    bool exists = false;
    dbf::resolvePath(c[i], dir.path(), &exists);
    EXPECT_TRUE(exists) << c[i].toStdString();
  }
}

TEST_F(DataModule, NewCardDefaultsByTypeOfStay) {
  for (int tip : {1, 2, 3, 4}) {
    SCOPED_TRACE(tip);
    // CurrentTipStac is read when Append runs, so each loop pass gives the new card its own
    // TIP_STAC.
    data.CurrentTipStac = [tip] { return tip; };
    data.Stacion.Append();
    auto f = [&](const char* n) { return data.Stacion.FieldByName(QString::fromLatin1(n)); };
    EXPECT_EQ(f("TIP_STAC")->AsInteger(), tip);
    EXPECT_EQ(f("POL")->AsInteger(), 1);
    EXPECT_EQ(f("EMERGENCY")->AsInteger(), 2);
    EXPECT_EQ(f("OBL")->AsInteger(), QStringLiteral(HARVEL_HOME_TERRITORY).toInt());
    EXPECT_EQ(f("CONSENT")->AsString(), "0");
    EXPECT_EQ(f("DATE_E")->AsDate(), QDate(9999, 12, 31));
    EXPECT_EQ(f("DATA_ZAPOL")->AsDate(), QDate::currentDate());
    EXPECT_EQ(f("DZ")->AsDate(), QDate::currentDate());
    for (const char* col : {"OTDELENIE", "PROFILE", "NAPRAVLEN"}) {
      // Type 1 leaves department, profile and referral null; the other types start them at -1.
      if (tip == 1)
        EXPECT_TRUE(f(col)->IsNull()) << col;
      else
        EXPECT_EQ(f(col)->AsInteger(), -1) << col;
    }
    EXPECT_EQ(f("DR")->EditMask, "!99/99/9999;1; ");
    EXPECT_EQ(f("STAC_DIAG")->EditMask, ">l99cccc;1; ");
    // Cancel drops the new card before the next pass appends another one.
    data.Stacion.Cancel();
  }
  // The representative's territory starts as the home territory.
  data.Parents.Append();
  EXPECT_EQ(data.Parents.FieldByName("OBL")->AsString(), QStringLiteral(HARVEL_HOME_TERRITORY));
  data.Parents.Cancel();
}

TEST_F(DataModule, OperationTexts) {
  bool seen = false;
  // Stops after the first card that has operations, through seen.
  for (data.Stacion.First(); !data.Stacion.Eof() && !seen; data.Stacion.Next()) {
    if (data.Operat.RecordCount() == 0) continue;
    seen = true;
    const qint64 op = data.Operat.FieldByName("OPERATION")->AsInteger();
    EXPECT_EQ(data.Operat.FieldByName("textOper")->AsString(), data.LstOper.Lookup("ID", op, "NAME").toString());
    // A complication code that is not a number gives no text.
    data.Operat.Edit();
    data.Operat.FieldByName("COMPLIC")->SetAsString("12A");
    EXPECT_EQ(data.Operat.FieldByName("textComplic")->AsString(), "");
    data.Operat.FieldByName("COMPLIC")->SetAsString("002");
    EXPECT_EQ(data.Operat.FieldByName("textComplic")->AsString(), data.Compoper.Lookup("ID", 2, "NAME").toString());
    data.Operat.Cancel();
  }
  EXPECT_TRUE(seen);
}

TEST_F(DataModule, OncologyCaseCounter) {
  // The folder's last case is 1: the next is 2, then 3.
  EXPECT_EQ(data.NextOncoId(), 2);
  EXPECT_EQ(data.NextOncoId(), 3);
  EXPECT_EQ(opening->InitPath("ID_ONCO"), "3");
}

TEST(DataModuleCounters, FirstOncologyCaseCreatesItsRow) {
  QTemporaryDir dir;
  fixture::BuildOptions o;
  o.withCards = false;
  ASSERT_TRUE(fixture::buildDataFolder(dir.path(), o).ok());
  TData data;
  auto opening = OpenDataFolder(data, dir.path());
  // A folder built without cards has no ID_ONCO row. The first call returns 1 and adds the row
  // with SELECT 2 and PATH "1".
  EXPECT_EQ(opening->InitPath("ID_ONCO"), "");
  EXPECT_EQ(data.NextOncoId(), 1);
  ASSERT_TRUE(data.Init.Locate("ID", QStringLiteral("ID_ONCO")));
  EXPECT_EQ(data.Init.FieldByName("SELECT")->AsInteger(), 2);
  EXPECT_EQ(data.Init.FieldByName("PATH")->AsString(), "1");
  EXPECT_EQ(data.NextOncoId(), 2);
}

TEST_F(DataModule, DepartmentsNumberedFromTheCounter) {
  const QString first = opening->InitPath("otdel");
  ASSERT_FALSE(first.isEmpty());
  for (int k = 0; k < 2; ++k) {
    data.Otdel.Append();
    // Each appended department takes its TIP from the "otdel" counter. After two posts the counter
    // has moved on by 2.
    EXPECT_EQ(data.Otdel.FieldByName("TIP")->AsInteger(), first.toInt() + k);
    EXPECT_TRUE(data.Otdel.FieldByName("DETECT")->AsBoolean());
    data.Otdel.FieldByName("NAME")->SetAsString(QString::fromUtf8("Новое отделение"));
    data.Otdel.Post();
  }
  EXPECT_EQ(opening->InitPath("otdel"), QString::number(first.toInt() + 2));
}

// The card list: age, bed-days (from the card module's count), operation
// count and the OMS code of the bed profile of every card.
TEST_F(DataModule, CardQueryColumns) {
  // The stub adds 0.4 to the whole days. A five-day stay gives 5.4, and the bed-day columns must
  // read 5, so the fraction is not kept.
  data.DayKalc = [](const QString&, const QString&, const QDate& out, const QDate& in, int mode, int tip) {
    return out.isValid() && in.isValid() ? double(in.daysTo(out)) + 0.4 : 0.0;
  };
  data.Query_Stac.Close();
  data.Query_Stac.SetSQL("select * from stacion");
  data.Query_Stac.Open();
  ASSERT_EQ(data.Query_Stac.RecordCount(), options.content.cards);
  int withOperations = 0;
  for (data.Query_Stac.First(); !data.Query_Stac.Eof(); data.Query_Stac.Next()) {
    auto f = [&](const char* n) { return data.Query_Stac.FieldByName(QString::fromLatin1(n)); };
    SCOPED_TRACE(f("ID")->AsString().toStdString());
    const QDate dr = f("DR")->AsDate(), in = f("IN_STAC")->AsDate(), out = f("OUT_STAC")->AsDate();
    if (out.isValid()) {
      int years = out.year() - dr.year();
      // The age drops by one if the birthday in the discharge year falls after discharge. Building
      // the date from day 1 plus (day − 1) sends a 29 February birthday in a non-leap year to 1
      // March.
      if (QDate(out.year(), dr.month(), 1).addDays(dr.day() - 1) > out) --years;
      EXPECT_EQ(f("vozr")->AsInteger(), years);
      EXPECT_EQ(f("vozr_day")->AsInteger(), dr.daysTo(out));
      EXPECT_EQ(f("k_day")->AsInteger(), in.daysTo(out));
      EXPECT_EQ(f("k_day_oms")->AsInteger(), in.daysTo(out));
    }
    const int ops = rowsWithId(u"OPERAT.DBF", f("ID")->AsFloat());
    EXPECT_EQ(f("kolvo_oper")->AsInteger(), ops);
    EXPECT_EQ(f("oper")->AsInteger(), ops > 0 ? 1 : 0);
    withOperations += ops > 0;
    EXPECT_EQ(f("Profile_OMS")->AsString(), data.Koika_old.Lookup("TIP", f("PROFILE")->AsString(), "OMS").toString());
  }
  EXPECT_GT(withOperations, 0);
  // The in-memory sums over the list: the bed-profile name and the cost are
  // not computed, so every card falls into one group with its bed-days.
  qint64 days = 0;
  for (data.Query_Stac.First(); !data.Query_Stac.Eof(); data.Query_Stac.Next())
    days += data.Query_Stac.FieldByName("k_day")->AsInteger();
  // The grouping columns, profile name and cost, are never computed, so all cards fall into one
  // row. Column 3 of that row holds the summed bed-days.
  data.xQuery1.Open();
  ASSERT_EQ(data.xQuery1.RecordCount(), 1);
  EXPECT_EQ(data.xQuery1.Fields(3)->AsInteger(), days);
  EXPECT_TRUE(data.xQuery1.FieldByName("stiom")->IsNull());
  EXPECT_TRUE(data.xQuery1.FieldByName("naim_koika")->AsString().isEmpty());
  data.xQuery1.Close();
  // The stages of the current card of the list.
  data.Query_MTL.Open();
  data.Query_Stac.First();
  EXPECT_EQ(data.Query_MTL.RecordCount(), rowsWithId(u"MTL.DBF", data.Query_Stac.FieldByName("ID")->AsFloat()));
  EXPECT_EQ(data.Query_MTL.FieldByName("k_day")->AsInteger(),
            data.Query_MTL.FieldByName("START")->AsDate().daysTo(data.Query_MTL.FieldByName("END")->AsDate()));
}

TEST_F(DataModule, CensusEndOfDay) {
  data.ToDayQuery.Open();
  ASSERT_GT(data.ToDayQuery.RecordCount(), 0);
  int edits = 0;
  data.ToDayQueryAfterEdit = [&] { ++edits; };
  data.ToDayQuery.Append();
  // Every count starts at 0 on a new census row. With the counts below, end_day reads 6, and bed
  // profile 3 gives its name.
  for (int i = 1; i <= 16; ++i) EXPECT_EQ(data.ToDayQuery.FieldByName(QStringLiteral("N%1").arg(i))->AsInteger(), 0);
  const std::pair<const char*, int> counts[] = {{"N3", 5}, {"N4", 1}, {"N9", 2}, {"N10", 1}, {"N11", 0}, {"N15", 1}};
  for (const auto& [f, v] : counts) data.ToDayQuery.FieldByName(QString::fromLatin1(f))->SetAsInteger(v);
  EXPECT_EQ(data.ToDayQuery.FieldByName("end_day")->AsInteger(), 6);
  data.ToDayQuery.FieldByName("KOIKI")->SetAsInteger(3);
  EXPECT_EQ(data.ToDayQuery.FieldByName("koiki_lst")->AsString(), QString::fromUtf8("Кардиологические"));
  data.ToDayQuery.Cancel();
  data.ToDayQuery.First();
  data.ToDayQuery.Edit();
  // Append did not fire the hook; the Edit of the existing first row fired it once.
  EXPECT_EQ(edits, 1);
  data.ToDayQuery.Cancel();
}

TEST_F(DataModule, DeletingADepartmentDeletesItsBeds) {
  auto beds = [&](int tip) {
    int n = 0;
    for (data.Nastro.First(); !data.Nastro.Eof(); data.Nastro.Next()) n += data.Nastro.FieldByName("ID_OTDEL")->AsInteger() == tip;
    return n;
  };
  // A department no card, stage or census row names (those are kept).
  data.Otdel.SetFiltered(false);
  data.Otdel.Append();
  data.Otdel.FieldByName("NAME")->SetAsString(QStringLiteral("X"));
  data.Otdel.PostAndFlush();
  const int tip = int(data.Otdel.FieldByName("TIP")->AsInteger());
  for (const char* bed : {"1", "3"}) {
    data.Nastro.Append();
    data.Nastro.FieldByName("ID_OTDEL")->SetAsInteger(tip);
    data.Nastro.FieldByName("ID_KOIKI")->SetAsString(QString::fromLatin1(bed));
    data.Nastro.PostAndFlush();
  }
  ASSERT_EQ(beds(tip), 2);
  const int others = data.Nastro.RecordCount() - 2;
  ASSERT_TRUE(data.Otdel.Locate("TIP", tip));
  // Deleting the department removes its two Nastro rows and leaves every other bed row in place.
  data.Otdel.Delete();
  EXPECT_FALSE(data.Otdel.Locate("TIP", tip));
  EXPECT_EQ(beds(tip), 0);
  EXPECT_EQ(data.Nastro.RecordCount(), others);
}

// An insured-persons base of an older installation gets its policy kind
// column when it opens.
TEST_F(DataModule, PolisGetsItsPolicyKindColumn) {
  // The tables are closed before the file's column is dropped. Reopening must add TYPE_POLIS back,
  // both to the dataset and to the file header.
  data.CloseTables();
  const QString polis = fixture::tablePath(dir.path(), *schema::findTable(u"polis.dbf"), options.paths);
  ASSERT_TRUE(dbf::Table::dropColumn(polis, "TYPE_POLIS").ok());
  ASSERT_TRUE(dbf::readHeader(polis).ok());
  EXPECT_EQ(dbf::findField(dbf::readHeader(polis).value().second, u"TYPE_POLIS"), -1);
  opening = OpenDataFolder(data, dir.path());
  EXPECT_NE(data.Polis.FindField("TYPE_POLIS"), nullptr);
  EXPECT_GE(dbf::findField(dbf::readHeader(polis).value().second, u"TYPE_POLIS"), 0);
}

}  // namespace
