// Two workstations on one data folder, each a process of its own: while A
// has a card located, B adds a card (the new-card path, an intermediate
// card made from another card and saved, or an import of an unpacked
// export); A then edits its card and saves it through the functions the
// card editor calls, and with an intermediate card goes on to its next
// intermediate card and saves that. The save succeeds whole: the card and
// every detail table A changed hold A's rows, each new card has a number
// of its own, and B's card is there too.
#include "card/CardSave.h"
#include "card/IntermediateCard.h"
#include "card/NewCard.h"
#include "database/DataModul.h"
#include "exchange/LoadImport.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"
#include "platform/widgets/longjob.h"
#include "tools/fixture/FixtureBuilder.h"
#include "../exchange/import_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <set>

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// The rows of a table file whose ID is id, as texts by field name.
std::vector<importtest::Row> rowsWithId(const QString& folder, const char* table, double id) {
  std::vector<importtest::Row> out;
  for (importtest::Row& r : importtest::rowsOf(dbf::resolvePath(QString::fromLatin1(table), folder)))
    if (r.at("ID").toDouble() == id) out.push_back(std::move(r));
  return out;
}

// B: another workstation's program on the folder, started as a process of
// its own, adds a card its way and ends.
void runWorkstationB(const QString& folder, const QString& how, const QString& importFolder, double avoid) {
  QProcess b;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("WORKSTATION_B_FOLDER", folder);
  env.insert("WORKSTATION_B_HOW", how);
  env.insert("WORKSTATION_B_IMPORT", importFolder);
  env.insert("WORKSTATION_B_AVOID", QString::number(avoid));
  b.setProcessEnvironment(env);
  b.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {"--gtest_filter=WorkstationB.AddsACard"});
  ASSERT_TRUE(b.waitForFinished(300000));
  ASSERT_EQ(b.exitCode(), 0) << b.readAllStandardOutput().toStdString() << b.readAllStandardError().toStdString();
}

class Workstations : public ::testing::TestWithParam<const char*> {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // For the import, people of its own (the export is of the default folder's).
    fixture::BuildOptions o;
    if (QString::fromLatin1(GetParam()) == QLatin1String("import")) {
      o.content.cards = 6;
      o.content.seed = 777;
      importtest::makeUnpackedExport(QDir(unpacked.path()).filePath("export"));
    }
    ASSERT_TRUE(fixture::buildDataFolder(dir.path(), o).ok());
    OpenDataFolder(data, dir.path());
  }
  ds::Field* f(ds::Dataset& d, const char* name) { return d.FieldByName(QString::fromLatin1(name)); }

  QTemporaryDir dir, unpacked;
  TData data;
};

}  // namespace

TEST_P(Workstations, ASaveAfterAnotherWorkstationsNewCardSucceedsWhole) {
  const QString how = QString::fromLatin1(GetParam());
  // A: a card with an operation and a stage, located as the card editor
  // locates it.
  double id = 0;
  for (data.Stacion.First(); !data.Stacion.Eof() && id == 0; data.Stacion.Next()) {
    const double card = f(data.Stacion, "ID")->AsFloat();
    if (!rowsWithId(dir.path(), "OPERAT.DBF", card).empty() && !rowsWithId(dir.path(), "MTL.DBF", card).empty())
      id = card;
  }
  ASSERT_NE(id, 0);
  ASSERT_TRUE(data.Stacion.Locate("ID", id));
  const bool intermediate = how == QLatin1String("intermediate");
  if (intermediate) {
    // A's card is the first of a long stay.
    data.Stacion.Edit();
    f(data.Stacion, "NUM_KARTA")->SetAsInteger(1);
    data.Stacion.PostAndFlush();
  }
  const QString nomib = f(data.Stacion, "NOMIB")->AsString();
  const int cardsBefore = int(importtest::rowsOf(dbf::resolvePath("STACION.DBF", dir.path())).size());

  runWorkstationB(dir.path(), how, QDir(unpacked.path()).filePath("export"), id);

  // A edits the card, its operation and its stage, and adds a
  // representative, then saves.
  data.Stacion.Edit();
  f(data.Stacion, "FAMILY")->SetAsString(S("Сохраненова"));
  ASSERT_FALSE(data.Operat.Eof());
  data.Operat.Edit();
  f(data.Operat, "FIO")->SetAsString(S("Хирург А"));
  ASSERT_FALSE(data.MTL.Eof());
  data.MTL.Edit();
  f(data.MTL, "VR_FIO")->SetAsString(S("Врач А"));
  data.Parents.Append();
  f(data.Parents, "ID")->SetAsFloat(id);
  f(data.Parents, "FAMILY")->SetAsString(S("Представителева"));
  double next = 0;
  try {
    if (intermediate) {
      // The card editor's "Промежуточная": the card saved, then its next
      // card made and saved.
      ASSERT_EQ(card::NewIntermediateCard(data,
                                          [&] {
                                            card::SaveCard(data);
                                            return true;
                                          }),
                card::IntermediateResult::Made);
      next = f(data.Stacion, "ID")->AsFloat();
      f(data.Stacion, "NUM_KARTA")->SetAsInteger(2);
    }
    card::SaveCard(data);
  } catch (const ds::EDatabaseError& e) {
    FAIL() << "the save was refused: " << e.message().toStdString();
  }

  const QString folder = dir.path();
  if (intermediate) {
    const auto cards = importtest::rowsOf(dbf::resolvePath("STACION.DBF", folder));
    std::set<double> numbers;
    int bs = 0;
    for (const auto& r : cards) {
      EXPECT_TRUE(numbers.insert(r.at("ID").toDouble()).second) << "card " << r.at("ID").toStdString() << " twice";
      bs += r.at("FAMILY") == S("Промежуточнова");
    }
    EXPECT_EQ(bs, 1);  // B's intermediate card
    EXPECT_EQ(int(cards.size()), cardsBefore + 2);
    ASSERT_EQ(rowsWithId(folder, "STACION.DBF", next).size(), 1u);
    const auto made = rowsWithId(folder, "STACION.DBF", next)[0];
    EXPECT_EQ(made.at("NOMIB"), nomib);
    EXPECT_EQ(made.at("NUM_KARTA"), QStringLiteral("2"));
    EXPECT_EQ(made.at("FAMILY"), S("Сохраненова"));
  }
  ASSERT_EQ(rowsWithId(folder, "STACION.DBF", id).size(), 1u);
  EXPECT_EQ(rowsWithId(folder, "STACION.DBF", id)[0].at("FAMILY"), S("Сохраненова"));
  bool operation = false, stage = false, representative = false;
  for (const auto& r : rowsWithId(folder, "OPERAT.DBF", id)) operation = operation || r.at("FIO") == S("Хирург А");
  for (const auto& r : rowsWithId(folder, "MTL.DBF", id)) stage = stage || r.at("VR_FIO") == S("Врач А");
  for (const auto& r : rowsWithId(folder, "parents.dbf", id))
    representative = representative || r.at("FAMILY") == S("Представителева");
  EXPECT_TRUE(operation);
  EXPECT_TRUE(stage);
  EXPECT_TRUE(representative);
  // B's cards are there, and every table opens with its index.
  EXPECT_GT(int(importtest::rowsOf(dbf::resolvePath("STACION.DBF", folder)).size()), cardsBefore);
  for (const char* t : {"STACION.DBF", "OPERAT.DBF", "MTL.DBF", "parents.dbf", "DEATH.DBF"}) {
    auto opened = dbf::Table::open(dbf::resolvePath(QString::fromLatin1(t), folder));
    EXPECT_TRUE(opened.ok()) << opened.status().message().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(HowBAdds, Workstations, ::testing::Values("newcard", "intermediate", "import"));

// Workstation B's side, run by the test above in a process of its own.
TEST(WorkstationB, AddsACard) {
  const QString folder = qEnvironmentVariable("WORKSTATION_B_FOLDER");
  if (folder.isEmpty()) GTEST_SKIP() << "run by Workstations.ASaveAfterAnotherWorkstationsNewCardSucceedsWhole";
  const QString how = qEnvironmentVariable("WORKSTATION_B_HOW");
  TData data;
  OpenDataFolder(data, folder);
  if (how == QLatin1String("newcard")) {
    const std::optional<qint64> id = card::NextCardNumber(data);
    ASSERT_TRUE(id.has_value());
    data.Stacion.Append();
    data.Stacion.FieldByName("ID")->SetAsFloat(double(*id));
    data.Stacion.FieldByName("FAMILY")->SetAsString(S("Новикова"));
    data.Stacion.FieldByName("DR")->SetAsDate(QDate(1980, 3, 4));
    data.Stacion.Post();
    data.Stacion.FlushBuffers();
  } else if (how == QLatin1String("intermediate")) {
    // A card other than A's becomes the first of a long stay, and its next
    // card is made and saved as the card editor does.
    const double avoid = qEnvironmentVariable("WORKSTATION_B_AVOID").toDouble();
    for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next())
      if (data.Stacion.FieldByName("ID")->AsFloat() != avoid) break;
    ASSERT_FALSE(data.Stacion.Eof());
    data.Stacion.Edit();
    data.Stacion.FieldByName("NUM_KARTA")->SetAsInteger(1);
    ASSERT_EQ(card::NewIntermediateCard(data,
                                        [&] {
                                          card::SaveCard(data);
                                          return true;
                                        }),
              card::IntermediateResult::Made);
    data.Stacion.FieldByName("NUM_KARTA")->SetAsInteger(2);
    data.Stacion.FieldByName("FAMILY")->SetAsString(S("Промежуточнова"));
    card::SaveCard(data);
  } else {
    TLoadImport imp(data);
    ui::LongJob job;
    imp.Check(qEnvironmentVariable("WORKSTATION_B_IMPORT"), job);
    ASSERT_GT(imp.CardsToWrite(), 0);
    imp.Write(job);
  }
}
