// The facility and handbook rules over a folder of the fixture builder: the
// own organisation and its level, the requisites rows, departments and beds,
// holidays, the insured-person searches, the MES walk and the oncology
// handbooks of a date.
#include "built_folder.h"
#include "database/DataModul.h"
#include "database/FacilityData.h"
#include "database/uDM_ONCO.h"
#include "tools/fixture/FixtureBuilder.h"

#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Test literals are UTF-8 source text, so Cyrillic strings are built through fromUtf8.
QString u(const char* s) { return QString::fromUtf8(s); }

using datamoduletest::copyTree;
using datamoduletest::templateFolder;

// Each test opens TData and TDM_ONCO over its own copy of the template folder, so files one test
// writes never reach another test.
class Facility : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(copyTree(templateFolder(), dir.path()));
    // Messages the data module would show are collected here, so tests can check their count and
    // text.
    data.ShowMessage = [this](const QString& m) { messages << m; };
    opening = OpenDataFolder(data, dir.path(), &onco);
  }

  // The rows of a table file (deleted ones left out), read afresh.
  std::vector<dbf::Record> fileRows(QStringView file) {
    // The file is opened read-only and not exclusive, so it can be read while TData holds it. It
    // is read afresh, so the checks see only what was flushed to disk.
    auto t = dbf::Table::open(fixture::tablePath(dir.path(), *schema::findTable(file), options.paths),
                              {.readOnly = true, .exclusive = false, .codePage = {}});
    EXPECT_TRUE(t.ok());
    std::vector<dbf::Record> out;
    if (!t.ok()) return out;
    dbf::Record r;
    // Record numbers run from 1 to recordCount. Deleted records stay in the file with their flag
    // set and are skipped.
    for (uint32_t i = 1; i <= t.value()->recordCount(); ++i) {
      EXPECT_TRUE(t.value()->read(i, r).ok());
      if (!r.deleted()) out.push_back(r);
    }
    return out;
  }
  // Init.dbf rows as (SELECT, ID) -> PATH, read from the file.
  std::map<std::pair<int, QString>, QString> initFile() {
    std::map<std::pair<int, QString>, QString> m;
    for (const dbf::Record& r : fileRows(u"Init.dbf"))
      m[{int(r.number(r.indexOf(u"SELECT")).value_or(-1)), r.text(r.indexOf(u"ID"))}] = r.text(r.indexOf(u"PATH"));
    return m;
  }
  int bedsOf(int tip) {
    int n = 0;
    // The comparison adds 1 or 0. A missing ID_OTDEL becomes -1 and so never counts toward a
    // department.
    for (const dbf::Record& r : fileRows(u"nastr.dbf")) n += r.number(r.indexOf(u"ID_OTDEL")).value_or(-1) == tip;
    return n;
  }
  // A department appended with its name and, straight into nastr.dbf, beds.
  int addDepartment(const QString& name, int beds) {
    data.Otdel.Append();
    data.Otdel.FieldByName("NAME")->SetAsString(name);
    // PostAndFlush writes the row to disk, so fileRows and bedsOf see it. TIP is read after the
    // post and becomes the ID_OTDEL of each bed.
    data.Otdel.PostAndFlush();
    const int tip = int(data.Otdel.FieldByName("TIP")->AsInteger());
    for (int i = 0; i < beds; ++i) {
      data.Nastro.Append();
      data.Nastro.FieldByName("ID_OTDEL")->SetAsInteger(tip);
      data.Nastro.FieldByName("ID_KOIKI")->SetAsString(QString::number(i + 1));
      data.Nastro.PostAndFlush();
    }
    return tip;
  }

  // Members are destroyed in reverse order, so opening, onco and data go before dir removes the
  // folder they use.
  QTemporaryDir dir;
  fixture::BuildOptions options;
  TData data;
  TDM_ONCO onco;
  std::unique_ptr<TDataOpening> opening;
  QStringList messages;
};

// --- Own organisation and level -----------------------------------------------

TEST_F(Facility, OwnOrganisationIsListedAndChosen) {
  // Codes and names are parallel lists, and own is the index of the organisation named in
  // Init.dbf. The fixture handbook holds ten.
  const facility::LpuChoices c = facility::ListLpu(data);
  ASSERT_GE(c.own, 0);
  EXPECT_EQ(c.codes[c.own], options.content.lpuCode);
  EXPECT_EQ(c.names[c.own], u("ГБУЗ НСО \"Городская клиническая больница № 1\""));
  EXPECT_EQ(c.names.size(), 10);
}

TEST_F(Facility, LpuRowIsWrittenOnlyWhenTheChoiceChanged) {
  const QString file = fixture::tablePath(dir.path(), *schema::findTable(u"Init.dbf"), options.paths);
  // The whole Init.dbf is read as bytes. A name equal to the current one once its surrounding
  // blanks are trimmed must return false and leave the file byte-for-byte unchanged.
  const QByteArray before = [&] { QFile f(file); f.open(QIODevice::ReadOnly); return f.readAll(); }();
  EXPECT_FALSE(facility::SetOwnLpu(data, u("  ГБУЗ НСО \"Городская клиническая больница № 1\" ")));
  EXPECT_EQ([&] { QFile f(file); f.open(QIODevice::ReadOnly); return f.readAll(); }(), before);

  EXPECT_TRUE(facility::SetOwnLpu(data, u("ГБУЗ НСО \"Искитимская ЦРБ\"")));
  // The chosen name's code is stored under SELECT 0 and ID "lpu", and the level follows the new
  // name.
  EXPECT_EQ((initFile()[{0, "lpu"}]), "103");
  EXPECT_EQ(facility::OwnLevel(data), "3");
  // A name the handbook does not hold writes nothing.
  EXPECT_FALSE(facility::SetOwnLpu(data, u("Нет такой больницы")));
  EXPECT_EQ((initFile()[{0, "lpu"}]), "103");
}

// The level comes from the name that the "lpu" code finds in the handbook. A code the handbook
// lacks, or one that is not a whole number, falls back to "4", as does a missing "lpu" row.
TEST_F(Facility, LevelFollowsTheOwnOrganisationsName) {
  struct Case {
    const char* code;
    const char* level;
  } cases[] = {
      {"101", "4"},     // городская клиническая больница
      {"103", "3"},     // ... ЦРБ
      {"104", "5"},     // ... областная
      {"110", "5"},     // областной диспансер
      {"108", "3"},     // ЦРБ
      {"999", "4"},     // a code the handbook lacks: no name
      {"10x", "4"},     // not a whole number
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(data.Init.Locate("ID", QStringLiteral("lpu")));
    data.Init.Edit();
    // The code is written straight into Init and flushed, so OwnLevel reads the changed row
    // without SetOwnLpu.
    data.Init.FieldByName("PATH")->SetAsString(QString::fromLatin1(c.code));
    data.Init.PostAndFlush();
    EXPECT_EQ(facility::OwnLevel(data), QString::fromLatin1(c.level)) << c.code;
  }
  // Without the row "lpu" at all.
  ASSERT_TRUE(data.Init.Locate("ID", QStringLiteral("lpu")));
  data.Init.Delete();
  EXPECT_EQ(facility::OwnLevel(data), "4");
}

// --- Requisites ---------------------------------------------------------------------

TEST_F(Facility, RequisitesRowsPresentAndMissing) {
  // Seven texts come back in a fixed order. The save below shows that index 1 maps to row (3,
  // "tel") and index 3 to row (4, "naim"), so deleting those rows empties exactly these two
  // places.
  const QStringList stored = facility::ReadRequisites(data);
  ASSERT_EQ(stored.size(), 7);
  EXPECT_EQ(stored[0], u("630099, г. Новосибирск, ул. Ленина, д. 12"));
  EXPECT_EQ(stored[3], u("Территориальный фонд обязательного медицинского страхования Новосибирской области"));
  EXPECT_EQ(stored[6], "5406098765");

  // Two rows are missing, as in folders made before the requisites.
  for (auto [sel, id] : {std::pair{3, "tel"}, std::pair{4, "naim"}}) {
    ASSERT_TRUE(data.Init.Locate("SELECT;ID", {sel, QString::fromLatin1(id)}));
    data.Init.Delete();
  }
  QStringList shown = facility::ReadRequisites(data);
  EXPECT_EQ(shown[1], "");
  EXPECT_EQ(shown[3], "");

  const QStringList typed = {u("ул. Новая, 1"), "2223344", "5406000001", u("ТФОМС"), u("ул. Кирова, 3"), "", "5406000002"};
  // A missing row that has text is appended, and a present row is overwritten even with an empty
  // text (typed[5] empties (4, "tel")).
  facility::SaveRequisites(data, typed);
  auto file = initFile();
  EXPECT_EQ((file[{3, "addr"}]), u("ул. Новая, 1"));
  EXPECT_EQ((file[{3, "tel"}]), "2223344");  // appended
  EXPECT_EQ((file[{4, "naim"}]), u("ТФОМС"));  // appended
  EXPECT_EQ((file[{4, "tel"}]), "");          // present row emptied
  EXPECT_EQ(facility::ReadRequisites(data), typed);

  // A missing row with nothing typed gets no empty row.
  ASSERT_TRUE(data.Init.Locate("SELECT;ID", {4, QStringLiteral("tel")}));
  data.Init.Delete();
  // With (4, "tel") deleted and its text empty, saving adds no row, so count gives 0.
  facility::SaveRequisites(data, typed);
  EXPECT_EQ(initFile().count({4, "tel"}), 0u);
}

// --- Departments and beds ------------------------------------------------------

TEST_F(Facility, NamelessDepartmentsGoWithTheirBeds) {
  // All departments are shown first, so RecordCount and Locate cover those that HideDepartments
  // would filter out.
  facility::ShowAllDepartments(data);
  const int rows = data.Otdel.RecordCount();
  const int empty = addDepartment(QString(), 2);
  const int blank = addDepartment(QStringLiteral("   "), 1);
  const int named = addDepartment(u("Новое отделение"), 1);
  ASSERT_EQ(bedsOf(empty), 2);
  ASSERT_EQ(bedsOf(blank), 1);

  // Both the empty name and the blanks-only name count as nameless, so 2 departments go together
  // with their 2 and 1 beds. The named one keeps its bed, and no message is shown.
  EXPECT_EQ(facility::DeleteNamelessDepartments(data), 2);
  EXPECT_EQ(data.Otdel.RecordCount(), rows + 1);
  EXPECT_EQ(bedsOf(empty), 0);
  EXPECT_EQ(bedsOf(blank), 0);
  EXPECT_EQ(bedsOf(named), 1);
  int inFile = 0;
  for (const dbf::Record& r : fileRows(u"OTDEL.DBF")) inFile += r.text(r.indexOf(u"NAME")).trimmed().isEmpty();
  EXPECT_EQ(inFile, 0);
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(Facility, DepartmentInUseIsNotDeleted) {
  facility::ShowAllDepartments(data);
  // The department the most cards name, counted from the file.
  std::map<int, int> cards;
  // Cards are counted per OTDELENIE from STACION.DBF. The loop keeps the department with the most
  // cards, and std::map order makes ties keep the lowest TIP. The tip == 0 test short-circuits
  // before cards[0] is read.
  for (const dbf::Record& r : fileRows(u"STACION.DBF")) ++cards[int(r.number(r.indexOf(u"OTDELENIE")).value_or(0))];
  int tip = 0;
  for (auto [t, n] : cards)
    if (t > 0 && (tip == 0 || n > cards[tip])) tip = t;
  ASSERT_GT(tip, 0);
  const facility::DepartmentUse use = facility::DepartmentUsage(data, tip);
  EXPECT_EQ(use.cards, cards[tip]);
  const int beds = bedsOf(tip);

  ASSERT_TRUE(data.Otdel.Locate("TIP", tip));
  // Deleting a department that cards name throws ds::EAbort. The row and its beds stay, and one
  // message gives the card count.
  EXPECT_THROW(data.Otdel.Delete(), ds::EAbort);
  EXPECT_TRUE(data.Otdel.Locate("TIP", tip));
  EXPECT_EQ(bedsOf(tip), beds);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(u("карт больных: %1").arg(use.cards))) << messages[0].toStdString();

  // Emptying its name does not make it go either.
  data.Otdel.Edit();
  data.Otdel.FieldByName("NAME")->SetAsString(QString());
  data.Otdel.PostAndFlush();
  // Emptying the name does not make a used department deletable. The call returns 0 and leaves a
  // message that names the department.
  EXPECT_EQ(facility::DeleteNamelessDepartments(data), 0);
  EXPECT_TRUE(data.Otdel.Locate("TIP", tip));
  EXPECT_TRUE(messages.last().startsWith(u("Отделение № %1 не удалено").arg(tip)));
}

TEST_F(Facility, BedMarksItsDepartmentAndFollowsIt) {
  facility::ShowAllDepartments(data);
  const int tip = addDepartment(u("Хирургия-2"), 0);
  ASSERT_TRUE(data.Otdel.Locate("TIP", tip));
  data.Otdel.Edit();
  // DETECT false makes HideDepartments leave the department out until it has beds.
  data.Otdel.FieldByName("DETECT")->SetAsBoolean(false);
  data.Otdel.PostAndFlush();
  facility::HideDepartments(data);
  EXPECT_FALSE(data.Otdel.Locate("TIP", tip));
  facility::ShowAllDepartments(data);
  ASSERT_TRUE(data.Otdel.Locate("TIP", tip));
  // The new department is current and has no beds yet. AddBed adds one row to Nastro that carries
  // the department's TIP, as bedsOf reads it back from the file.
  EXPECT_EQ(data.Nastro.RecordCount(), 0);
  EXPECT_TRUE(facility::AddBed(data, QStringLiteral("3")));
  EXPECT_EQ(data.Nastro.RecordCount(), 1);
  EXPECT_EQ(bedsOf(tip), 1);
  facility::HideDepartments(data);
  facility::UnlinkBeds(data);
  // After UnlinkBeds and hiding, the department stays visible, because it now has a bed even
  // though DETECT is false.
  EXPECT_TRUE(data.Otdel.Locate("TIP", tip));  // it has beds: seen by the card

  // No bed for a department without a name.
  facility::ShowAllDepartments(data);
  const int nameless = addDepartment(QString(), 0);
  ASSERT_TRUE(data.Otdel.Locate("TIP", nameless));
  // AddBed refuses a department without a name and writes nothing.
  EXPECT_FALSE(facility::AddBed(data, QStringLiteral("3")));
  EXPECT_EQ(bedsOf(nameless), 0);
}

// --- Holidays --------------------------------------------------------------------------

TEST_F(Facility, HolidayDates) {
  // An empty answer means the date was added. "29.02" is accepted only as an exception. Impossible
  // days or months, a one-digit day, a leading blank or a blank text give the bad-date text. A
  // date already stored, "07.01" from the fixture or "14.02" on its second try, gives the present
  // text. So added ends at 2.
  const QString bad = u("Неверно указана дата"), present = u("Такая дата в справочнике уже есть!");
  struct Case {
    const char* text;
    bool exception;
    QString answer;
  } cases[] = {
      {"14.02", false, ""},     {"29.02", true, ""},    {"30.02", false, bad}, {"31.04", false, bad},
      {"00.05", false, bad},    {"12.13", false, bad},  {"7.03", false, bad},  {" 7.03", false, bad},
      {"  .  ", false, bad},    {"", false, bad},       {"ab.cd", false, bad}, {"07.01", false, present},
      {"14.02", false, present},
  };
  const int before = data.Holiday.RecordCount();
  int added = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(facility::AddHoliday(data, QString::fromLatin1(c.text), u(" День "), c.exception), c.answer) << c.text;
    added += c.answer.isEmpty();
  }
  EXPECT_EQ(data.Holiday.RecordCount(), before + added);
  int exceptions = 0, named = 0;
  for (const dbf::Record& r : fileRows(u"holiday.DBF")) {
    // The exception row is stored with IDENT 2. The name " День " is stored trimmed, as "День".
    if (r.text(r.indexOf(u"DATA")) == "29.02") exceptions += r.number(r.indexOf(u"IDENT")).value_or(0) == 2;
    if (r.text(r.indexOf(u"DATA")) == "14.02") named += r.text(r.indexOf(u"NAIM")) == u("День");
  }
  EXPECT_EQ(exceptions, 1);
  EXPECT_EQ(named, 1);
}

// --- Insured persons -------------------------------------------------------------

TEST_F(Facility, PersonsFoundByPolicyAndName) {
  // Every search finds some row. exact tells whether it matched outright, and matches tells
  // whether the row shown is the person asked for. For example, an unknown number lands on the
  // nearest row "НЕВЕРНАЯ" with matches false. FindPolicy trims the number and ignores the case of
  // the series. FindByName ignores case and a missing patronymic.
  const QString home = options.content.homeTerritory;
  auto family = [&] { return data.Polis.FieldByName("FAMILY")->AsString(); };
  struct Case {
    const char* what;
    std::function<facility::PersonHit()> search;
    bool exact;
    QString family;
    bool matches = true;  // the person shown is one asked for
  } cases[] = {
      {"policy without series", [&] { return facility::FindPolicy(data, "", " " + home + "999900000001 "); }, true,
       u("БЕЗСЕРИЙНЫЙ")},
      {"policy with series", [&] { return facility::FindPolicy(data, u("аб"), "123"); }, true, u("ГОДОВОЙ")},
      {"name in small letters", [&] { return facility::FindByName(data, u("безсерийный "), u("иван"), u("Иванович")); },
       true, u("БЕЗСЕРИЙНЫЙ")},
      {"name without patronymic", [&] { return facility::FindByName(data, u("Годовой"), u("пётр"), ""); }, true,
       u("ГОДОВОЙ")},
      {"surname only: the nearest", [&] { return facility::FindByName(data, u("Годовой"), "", ""); }, false,
       u("ГОДОВОЙ")},
      {"unknown number: the nearest", [&] { return facility::FindPolicy(data, "", home + "999900000002"); }, false,
       u("НЕВЕРНАЯ"), false},
      {"unknown name: the nearest", [&] { return facility::FindByName(data, u("Годовойй"), "", ""); }, false,
       QString(), false},
  };
  for (const Case& c : cases) {
    // Each search starts from the first row, so the cursor left by the previous case cannot affect
    // the hit. The cursor must end on hit.recno.
    data.Polis.First();
    const facility::PersonHit hit = c.search();
    EXPECT_TRUE(hit.found) << c.what;
    EXPECT_EQ(hit.exact, c.exact) << c.what;
    EXPECT_EQ(hit.matches, c.matches) << c.what;
    if (!c.family.isEmpty()) EXPECT_EQ(family(), c.family) << c.what;
    EXPECT_EQ(data.Polis.RecNo(), int(hit.recno)) << c.what;
  }
  // An empty number does nothing, whatever the series.
  data.Polis.Last();
  const int at = data.Polis.RecNo();
  // A blank number reports not found and leaves the cursor where it was.
  EXPECT_FALSE(facility::FindPolicy(data, u("АБ"), "  ").found);
  EXPECT_EQ(data.Polis.RecNo(), at);
}

TEST_F(Facility, PersonStoredWithInitialCapitalsIsFound) {
  // A base delivered with initial capitals: the surname typed in capitals
  // finds the person all the same.
  const QString polis = fixture::tablePath(dir.path(), *schema::findTable(u"polis.dbf"), options.paths);
  // Polis is closed while rows are appended to its file. Each NTX index is then rewritten so the
  // reopened table's indexes include the new row.
  data.Polis.Close();
  fixture::TableRows rows;
  rows.columns = {"SERIA", "NUMBER", "FAMILY", "NAME", "FATHER"};
  rows.add({QString(), "5400111122223333", u("Строчкина"), u("Анна"), u("Петровна")});
  ASSERT_TRUE(fixture::appendRows(polis, rows).ok());
  for (const auto& n : schema::findTable(u"polis.dbf")->ntx)
    ASSERT_TRUE(fixture::writeNtxIndex(polis, QFileInfo(polis).dir().filePath(n.fileName), n.expression).ok());
  data.Polis.Open();
  // A surname typed in capitals finds the row stored with initial capitals as an exact hit, and
  // the stored spelling is kept.
  const facility::PersonHit hit = facility::FindByName(data, u("СТРОЧКИНА"), u("АННА"), u("ПЕТРОВНА"));
  EXPECT_TRUE(hit.exact);
  EXPECT_EQ(data.Polis.FieldByName("FAMILY")->AsString(), u("Строчкина"));
}

// --- MES ------------------------------------------------------------------------------------

TEST_F(Facility, MesWalkGoesOnAfterEachHitToTheEnd) {
  QStringList hits;
  bool after = false;
  // after false starts the walk from the top, and true goes on past the current row. The code "
  // I10 " is trimmed. The walk yields three rows and then false, and ASSERT_LT stops a walk that
  // never ends.
  while (facility::MesFindNext(data.Mes, QStringLiteral(" I10 "), after)) {
    hits << data.Mes.FieldByName("KOD")->AsString();
    after = true;
    ASSERT_LT(hits.size(), 50);
  }
  EXPECT_EQ(hits, (QStringList{"10101", "20101", "30101"}));
  EXPECT_EQ(data.Mes.RecNo(), [&] { data.Mes.First(); return data.Mes.RecNo(); }());
  // A diagnosis no row covers; a hit in the last row ends the next walk.
  EXPECT_FALSE(facility::MesFindNext(data.Mes, QStringLiteral("Z99"), false));
  // The hit for Z51.1 is the last row, so continuing past it returns false and leaves the cursor
  // at Bof.
  ASSERT_TRUE(facility::MesFindNext(data.Mes, QStringLiteral("Z51.1"), false));
  EXPECT_EQ(data.Mes.FieldByName("KOD")->AsString(), "40102");
  EXPECT_FALSE(facility::MesFindNext(data.Mes, QStringLiteral("Z51.1"), true));
  EXPECT_TRUE(data.Mes.Bof());
}

// --- Oncology handbooks -----------------------------------------------------------------

TEST_F(Facility, OncologyHandbooksOfADate) {
  // The index picks a handbook in kOncoCatalogs, and the date keeps only rows valid on it. For the
  // tumour handbook, 20 open rows are joined by "Tis" in 2019 (it closes at the end of 2020) and
  // by "T0" in 2022 (its end lies before its begin).
  struct Case {
    int index;
    QDate day;
    int rows;
  } cases[] = {
      {0, QDate(2019, 6, 1), 4},    // refusals: the fourth ends in 2020
      {0, QDate(2022, 6, 1), 3},
      {0, QDate(2018, 8, 31), 0},   // before every begin
      {2, QDate(2019, 6, 1), 21},   // Tumor: 20 and the closed "Tis"
      {2, QDate(2022, 6, 1), 21},   // 20 and "T0", whose end lies before its begin
      {18, QDate(2022, 6, 1), 7},
  };
  for (const Case& c : cases) {
    facility::OpenOncoCatalog(onco, c.index, c.day);
    EXPECT_EQ(onco.queryOncoCalalog.RecordCount(), c.rows) << c.index << " " << c.day.toString().toStdString();
  }
  // Every handbook of the list opens on the built folder.
  for (int i = 0; i < int(facility::kOncoCatalogs.size()); ++i)
    EXPECT_NO_THROW(facility::OpenOncoCatalog(onco, i, QDate(2022, 1, 1))) << facility::kOncoCatalogs[size_t(i)].file;
  // A missing file is the database's error, naming it.
  ASSERT_TRUE(QFile::remove(dbf::resolvePath(QStringLiteral("SPR_ONCO_CAUSE.DBF"), onco.CatalogFolder)));
  try {
    facility::OpenOncoCatalog(onco, 18, QDate(2022, 1, 1));
    ADD_FAILURE() << "a missing handbook opened";
  } catch (const ds::EDatabaseError& e) {
    EXPECT_TRUE(e.message().contains("SPR_ONCO_CAUSE", Qt::CaseInsensitive)) << e.message().toStdString();
  }
}

}  // namespace
