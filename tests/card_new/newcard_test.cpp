// The insured-person lookup of a new card, the card counter "recno" and the
// delete of a card with its detail rows, on a built data folder opened the
// program's way.
#include "card/NewCard.h"
#include "database/DataModul.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <set>

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }
const QString kHome = QStringLiteral(HARVEL_HOME_TERRITORY);

class NewCardFixture : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    // The built base holds the persons the lookup must read right: no
    // series, a year-only birthday with a Latin M, an invalid birthday with
    // an insurer the map does not know.
    OpenDataFolder(data, dir.path());
  }

  ds::Field* f(const char* name) { return data.Stacion.FieldByName(QString::fromLatin1(name)); }

  // A new card with a policy and a territory, as the new-patient dialog leaves it.
  void newCard(const QString& seria, const QString& number, const QString& obl) {
    data.Stacion.Append();
    f("SERIA")->SetAsString(seria);
    f("NUMBER")->SetAsString(number);
    f("OBL")->SetAsString(obl);
    f("DR")->SetAsDate(QDate(2000, 5, 5));
  }

  QTemporaryDir dir;
  TData data;
};

TEST(BaseValues, BirthDateSexAndInsurer) {
  EXPECT_EQ(card::BirthDateOfBase("15.03.1971"), QDate(1971, 3, 15));
  EXPECT_EQ(card::BirthDateOfBase("  .  .1960"), QDate(1960, 1, 1));
  EXPECT_EQ(card::BirthDateOfBase("31.02.1970"), std::nullopt);
  EXPECT_EQ(card::BirthDateOfBase(""), std::nullopt);
  EXPECT_EQ(card::SexOfBase(S("М")), 1);
  EXPECT_EQ(card::SexOfBase("M "), 1);
  EXPECT_EQ(card::SexOfBase(S("Ж")), 2);
  EXPECT_EQ(card::BaseInsurerCode("77"), "77");
  EXPECT_NE(card::BaseInsurerCode("01"), "01");
}

struct LookupCase {
  const char* seria;
  const char* number;
  bool local;
  const char* obl;  // nullptr: the home territory
  bool found;
  const char* family;
  QDate dr;
  int pol;
  QString polis;
  int oplat;
};

TEST_F(NewCardFixture, FindPacientFillsTheCardAndSettlesTheInsurer) {
  const QDate kept(2000, 5, 5);
  const LookupCase cases[] = {
      // found, local: the base's insurer through the map, sex Cyrillic М
      {"", "5400999900000001", true, nullptr, true, "БЕЗСЕРИЙНЫЙ", QDate(1971, 3, 15), 1,
       card::BaseInsurerCode("01"), 1},
      // found with blanks around series and number; year-only birthday; Latin M
      {" АБ ", " 123", true, nullptr, true, "ГОДОВОЙ", QDate(1960, 1, 1), 1, card::BaseInsurerCode("05"), 1},
      // found, out-of-region: the base's insurer still stays on the card
      {"АБ", "123", false, "5200", true, "ГОДОВОЙ", QDate(1960, 1, 1), 1, card::BaseInsurerCode("05"), 1},
      // an invalid birthday keeps DR; an unmapped insurer is copied
      {"", "5400999900000003", true, nullptr, true, "НЕВЕРНАЯ", kept, 2, "77", 1},
      // not found, local: the home territory's not-insured row, budget
      {"", "1111111111111111", true, nullptr, false, "", kept, 0, kHome.left(2) + "99", 2},
      // not found, out-of-region: the first other insurer of OBL
      {"", "1111111111111111", false, "5200", false, "", kept, 0, "5201", 0},
      // not found, out-of-region, a territory without insurers: none
      {"", "1111111111111111", false, "9900", false, "", kept, 0, "", 0},
      // a series that does not match is not the person
      {"ВВ", "123", true, nullptr, false, "", kept, 0, kHome.left(2) + "99", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.seria) + "/" + c.number + (c.local ? " local" : " other"));
    newCard(S(c.seria), S(c.number), c.obl ? QString::fromLatin1(c.obl) : kHome);
    const int oplatBefore = f("OPLAT")->AsInteger();
    EXPECT_EQ(card::FindPacient(data, c.local), c.found);
    EXPECT_EQ(f("POLIS")->AsString().trimmed(), c.polis);
    EXPECT_EQ(f("DR")->AsDate(), c.dr);
    if (c.found) {
      EXPECT_EQ(f("FAMILY")->AsString(), S(c.family));
      EXPECT_EQ(f("POL")->AsInteger(), c.pol);
    } else {
      EXPECT_TRUE(f("FAMILY")->AsString().isEmpty());
    }
    EXPECT_EQ(f("OPLAT")->AsInteger(), c.oplat ? c.oplat : oplatBefore);
    data.Stacion.Cancel();
  }
}

TEST_F(NewCardFixture, CounterSkipsTakenNumbersAndIsFlushed) {
  // The counter is put behind the cards: the numbers of the cards are passed over.
  double maxId = 0;
  for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next())
    maxId = std::max(maxId, f("ID")->AsFloat());
  ASSERT_TRUE(data.Init.Locate("ID", "recno"));
  data.Init.Edit();
  data.Init.FieldByName("PATH")->SetAsString(QString::number(qint64(maxId) - 3));
  data.Init.PostAndFlush();
  const auto id = card::NextCardNumber(data);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, qint64(maxId) + 1);
  EXPECT_EQ(card::NextCardNumber(data), qint64(maxId) + 2);
  data.Init.Refresh();
  ASSERT_TRUE(data.Init.Locate("ID", "recno"));
  EXPECT_EQ(data.Init.FieldByName("PATH")->AsString().trimmed(), QString::number(qint64(maxId) + 2));
}

TEST_F(NewCardFixture, CounterThatIsNoNumberRefusesNamingInit) {
  ASSERT_TRUE(data.Init.Locate("ID", "recno"));
  data.Init.Edit();
  data.Init.FieldByName("PATH")->SetAsString("abc");
  data.Init.PostAndFlush();
  QFile init(data.Init.FilePath());
  ASSERT_TRUE(init.open(QIODevice::ReadOnly));
  const QByteArray before = init.readAll();
  init.close();
  try {
    card::CheckCardCounter(data);
    FAIL() << "no error";
  } catch (const ds::EDatabaseError& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains("Init.dbf", Qt::CaseInsensitive)) << e.what();
  }
  EXPECT_THROW(card::NextCardNumber(data), ds::EDatabaseError);
  ASSERT_TRUE(init.open(QIODevice::ReadOnly));
  EXPECT_EQ(init.readAll(), before);
}

TEST_F(NewCardFixture, MissingCounterRowGivesNothing) {
  ASSERT_TRUE(data.Init.Locate("ID", "recno"));
  data.Init.Delete();
  data.Init.FlushBuffers();
  EXPECT_EQ(card::NextCardNumber(data), std::nullopt);
  card::CheckCardCounter(data);
}

// Counts the rows of the card id in every table file of the data folder
// (the handbooks of its subfolders number their own rows): rows with that
// ID, and rows under one of its oncology cases.
int rowsOfCard(const QString& folder, double id, const std::set<double>& cases = {}) {
  int count = 0;
  QDirIterator it(folder, {"*.dbf", "*.DBF"}, QDir::Files);
  while (it.hasNext()) {
    const QString file = it.next();
    dbf::OpenOptions ro;
    ro.readOnly = true;
    auto t = dbf::Table::open(file, ro);
    if (!t.ok()) continue;
    auto numeric = [&](const char* name) {
      const int col = dbf::findField(t.value()->fields(), QString::fromLatin1(name));
      return col >= 0 && t.value()->fields()[col].type != dbf::FieldType::Character ? col : -1;
    };
    const int idCol = numeric("ID"), oncoCol = numeric("ID_ONCO");
    if (idCol < 0 && oncoCol < 0) continue;
    dbf::Record rec;
    for (uint32_t n = 1; n <= t.value()->recordCount(); ++n) {
      if (!t.value()->read(n, rec).ok() || rec.deleted()) continue;
      const bool mine = idCol >= 0 ? rec.number(idCol) == id
                                   : rec.number(oncoCol) && cases.count(*rec.number(oncoCol)) > 0;
      if (mine) ++count;
    }
  }
  return count;
}

TEST_F(NewCardFixture, DeletedCardLeavesNoRowOfItsId) {
  // The card with the most detail rows.
  double id = 0;
  int best = 0;
  for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next()) {
    const int n = rowsOfCard(dir.path(), f("ID")->AsFloat());
    if (n > best) best = n, id = f("ID")->AsFloat();
  }
  ASSERT_GT(best, 2);
  // It is given an oncology case with a decline and a diagnostic beneath it,
  // and a direction.
  const double oncoCase = 990001;
  auto append = [&](const char* file, const QStringList& columns, const QVariantList& row) {
    fixture::TableRows rows;
    rows.columns = columns;
    rows.add(row);
    const dbf::Status s = fixture::appendRows(dbf::resolvePath(QString::fromLatin1(file), dir.path()), rows);
    ASSERT_TRUE(s.ok()) << s.message().toStdString();
  };
  append("ONCOLOGY.dbf", {"ID_ONCO", "ID", "NOM_MTL"}, {oncoCase, id, 1});
  append("ONCO_DECLINE.dbf", {"ID_ONCO", "ID_DEC"}, {oncoCase, 1});
  append("ONCO_DIAGNOSTIC.dbf", {"ID_ONCO", "DIAG_TYPE"}, {oncoCase, 1});
  append("ONCO_DIRECTION.dbf", {"ID", "NOM_MTL"}, {id, 1});
  const std::set<double> cases{oncoCase};
  ASSERT_EQ(rowsOfCard(dir.path(), id, cases), best + 4);

  const double other = [&] {
    data.Stacion.First();
    return f("ID")->AsFloat() == id ? (data.Stacion.Next(), f("ID")->AsFloat()) : f("ID")->AsFloat();
  }();
  const int otherRows = rowsOfCard(dir.path(), other);
  ASSERT_TRUE(data.Stacion.Locate("ID", id));
  card::DeleteCardDetails(data, id);
  data.Stacion.Delete();
  data.Stacion.FlushBuffers();
  EXPECT_EQ(rowsOfCard(dir.path(), id, cases), 0);
  EXPECT_EQ(rowsOfCard(dir.path(), other), otherRows);
}

// Two programs drawing card numbers at once never get the same one.
TEST_F(NewCardFixture, TwoProcessesGetNoDuplicate) {
  const QString self = QCoreApplication::applicationFilePath();
  QProcess a, b;
  for (QProcess* p : {&a, &b}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NEWCARD_COUNTER_FOLDER", dir.path());
    p->setProcessEnvironment(env);
    p->start(self, {"--gtest_filter=CounterWorker.Draw200"});
  }
  QSet<QString> seen;
  int total = 0;
  for (QProcess* p : {&a, &b}) {
    ASSERT_TRUE(p->waitForFinished(120000));
    ASSERT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    for (const QByteArray& line : p->readAllStandardOutput().split('\n'))
      if (line.startsWith("card ")) {
        seen.insert(QString::fromLatin1(line.mid(5)).trimmed());
        ++total;
      }
  }
  EXPECT_EQ(total, 400);
  EXPECT_EQ(seen.size(), 400);
}

TEST(CounterWorker, Draw200) {
  const QString folder = qEnvironmentVariable("NEWCARD_COUNTER_FOLDER");
  if (folder.isEmpty()) GTEST_SKIP() << "run by TwoProcessesGetNoDuplicate";
  TData data;
  OpenDataFolder(data, folder);
  for (int i = 0; i < 200; ++i) {
    const auto id = card::NextCardNumber(data);
    ASSERT_TRUE(id.has_value());
    printf("card %lld\n", static_cast<long long>(*id));
  }
  fflush(stdout);
}

}  // namespace
