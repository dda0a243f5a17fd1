// The import of an unpacked export without its window: the round trip of
// the register export, the check that writes nothing, card-by-card writing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "../dbf/fail_one_write.h"
#include "database/LoadJournal.h"
#include "import_fixture.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/table.h"

using namespace importtest;

namespace {

qint64 idOf(const Row& r) { return qint64(r.at("ID").toDouble()); }

// The rows of a table as comparable texts: ID through a map of numbers, the
// columns the import sets itself left out.
std::multiset<QString> normalised(const std::vector<Row>& rows, const std::map<qint64, qint64>& ids,
                                  const std::set<QString>& skip) {
  std::multiset<QString> out;
  for (Row r : rows) {
    auto it = ids.find(idOf(r));
    if (it == ids.end()) continue;
    r["ID"] = QString::number(it->second);
    QString line;
    for (const auto& [k, v] : r)
      if (!skip.count(k)) line += k + '=' + v + '|';
    out.insert(line);
  }
  return out;
}

QString runError(TLoadImport& imp, const QString& folder, bool write = true) {
  ui::LongJob job;
  try {
    imp.Check(folder, job);
    if (write) imp.Write(job);
  } catch (const ds::EDatabaseError& e) {
    return e.message();
  }
  return {};
}

// The folder's cards made `copies` times as many: each copy of a card has a
// number of its own (the card's number plus 10000 for each copy before it)
// and a surname of its own, and copies of the card's rows in every child
// file. A large folder is read and judged by several threads a chunk at a
// time, and its cards written in several groups.
void enlargeFolder(const QString& folder, int copies) {
  for (const QString& name : TLoadImport::FileNames()) {
    auto t = dbf::Table::open(fixture::importFile(folder, name));
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    dbf::Table& table = *t.value();
    const int id = dbf::findField(table.fields(), u"ID");
    const int family = name == "stacion.dbf" ? dbf::findField(table.fields(), u"FAMILY") : -1;
    std::vector<dbf::Record> rows, added;
    dbf::Record rec;
    for (uint32_t n = 1; n <= table.recordCount(); ++n) {
      ASSERT_TRUE(table.read(n, rec).ok());
      if (!rec.deleted()) rows.push_back(rec);
    }
    if (rows.empty()) continue;
    for (int copy = 1; copy < copies; ++copy)
      for (dbf::Record r : rows) {
        ASSERT_TRUE(r.setNumber(id, *r.number(id) + 10000.0 * copy));
        if (family >= 0) r.setText(family, r.text(family).left(30) + QStringLiteral(" %1").arg(copy));
        added.push_back(std::move(r));
      }
    ASSERT_TRUE(table.appendMany(added).ok());
    ASSERT_TRUE(table.flush().ok());
  }
}

}  // namespace

// The export's cards into a folder of other people, every row linked to
// its card's new number (the folder as the export wrote it, or made many
// times as large).
void expectRoundTrip(ImportFolder& f) {
  TData& data = f.data;
  auto folder = [&] { return f.folder(); };
  auto live = [&](const QString& name) { return f.live(name); };
  auto counter = [&] { return f.counter(); };
  auto target = [&] { return f.target.path(); };
  const std::vector<Row> folderCards = rowsOf(fixture::importFile(folder(), "stacion.dbf"));
  ASSERT_GE(folderCards.size(), 10u);
  std::set<qint64> before;
  for (const Row& r : rowsOf(live("STACION.DBF"))) before.insert(idOf(r));
  const qint64 counterBefore = counter();

  TLoadImport imp(data);
  ui::LongJob job;
  imp.Check(folder(), job);
  // The export carries its oncology tables; the import says it leaves them.
  const QStringList oncologyNote = {
      U("Данные онкологии из файлов oncology.dbf, onco_direction.dbf, onco_diagnostic.dbf, onco_decline.dbf не "
        "загружаются: "),
      U("внесите их в загруженные карты вручную.")};
  EXPECT_EQ(imp.KontrLines(), oncologyNote);
  ASSERT_EQ(imp.CardsToWrite(), int(folderCards.size()));
  const TLoadImport::Outcome out = imp.Write(job);
  ASSERT_EQ(out.numbers.size(), folderCards.size());

  // Renumbered past the counter, each number once, the counter past them.
  std::map<qint64, qint64> ids;  // folder number -> new number
  for (size_t i = 0; i < folderCards.size(); ++i) {
    EXPECT_GT(out.numbers[i], counterBefore);
    EXPECT_FALSE(before.count(out.numbers[i]));
    ids[idOf(folderCards[i])] = out.numbers[i];
  }
  EXPECT_EQ(std::set<qint64>(out.numbers.begin(), out.numbers.end()).size(), out.numbers.size());
  EXPECT_EQ(counter(), *std::max_element(out.numbers.begin(), out.numbers.end()));

  // Every card and row back under its new number, as it was exported.
  const std::pair<const char*, const char*> tables[] = {
      {"stacion.dbf", "STACION.DBF"}, {"mtl.dbf", "MTL.DBF"},       {"operat.dbf", "OPERAT.DBF"},
      {"mtlusl.dbf", "mtlusl.dbf"},   {"parents.dbf", "PARENTS.DBF"}, {"otpusk.dbf", "otpusk.dbf"},
      {"death.dbf", "DEATH.DBF"}};
  std::map<qint64, qint64> same;  // the new numbers map to themselves
  for (const auto& [o, n] : ids) same[n] = n;
  int childRows = 0;
  for (const auto& [exported, liveName] : tables) {
    const std::set<QString> skip = {"DETECT"};
    const auto want = normalised(rowsOf(fixture::importFile(folder(), exported)), ids, skip);
    const auto got = normalised(rowsOf(live(liveName)), same, skip);
    EXPECT_EQ(got, want) << exported;
    if (QString(exported) != "stacion.dbf") childRows += int(want.size());
  }
  EXPECT_GT(childRows, int(folderCards.size()));

  // A stage records the identity of its own card.
  std::map<qint64, Row> cards;
  for (const Row& r : rowsOf(live("STACION.DBF"))) cards[idOf(r)] = r;
  int stages = 0;
  for (const Row& s : rowsOf(live("MTL.DBF"))) {
    if (!same.count(idOf(s))) continue;
    const Row& c = cards.at(idOf(s));
    auto d = [&](const char* f) {
      return QDate::fromString(c.at(f), "yyyyMMdd").toString("dd.MM.yyyy");
    };
    EXPECT_EQ(s.at("DETECT"), c.at("FAMILY") + ":" + c.at("NAME") + ":" + c.at("FATHER") + ":" + d("DR") + ":" +
                                  d("IN_STAC") + ":" + c.at("NOMIB"));
    ++stages;
  }
  EXPECT_GT(stages, 0);

  // The same folder again adds nothing and lists every card as present.
  TLoadImport again(data);
  const auto files = digests(target());
  again.Check(folder(), job);
  EXPECT_EQ(again.CardsToWrite(), 0);
  ASSERT_EQ(again.KontrLines().size(), folderCards.size() + 3 + 1 + oncologyNote.size());
  EXPECT_EQ(again.KontrLines().mid(int(folderCards.size()) + 4), oncologyNote);
  EXPECT_EQ(again.KontrLines()[0], U("Следующие записи уже присутствуют в базе и "));
  EXPECT_EQ(again.KontrLines()[1], U("не были добавлены: "));
  EXPECT_EQ(again.KontrLines()[2], QString());
  EXPECT_EQ(again.KontrLines()[3], U(" -  № и.б. ") + folderCards[0].at("NOMIB") + "    " + folderCards[0].at("FAMILY"));
  again.Write(job);
  EXPECT_EQ(changedFiles(digests(target()), files), QStringList());
}

TEST_F(ImportFolder, RoundTripRenumbersAndLinksEveryRow) { expectRoundTrip(*this); }

TEST_F(ImportFolder, ALargeFolderReadAndWrittenByChunksInThreadsKeepsEveryRowWithItsCard) {
  enlargeFolder(folder(), 60);
  ASSERT_GT(rowsOf(fixture::importFile(folder(), "mtl.dbf")).size(), 2048u);
  expectRoundTrip(*this);
}

// In a large folder read by several threads a chunk at a time, the fault
// said is the first in the file's order, whichever thread met its own
// first: the faults lie at the end of one chunk and the start of the next.
TEST_F(ImportFolder, AFaultInALargeFolderIsTheFirstInTheFileOrder) {
  const struct {
    const char* file;
    const char* field;
  } cases[] = {{"stacion.dbf", "DR"}, {"mtl.dbf", "START"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    QTemporaryDir scratch;
    const QString f = QDir(scratch.path()).filePath("u");
    makeUnpackedExport(f);
    enlargeFolder(f, 60);
    const uint32_t chunk = uint32_t(TLoadImport::kRowChunk);
    for (uint32_t recno : {chunk + 1, chunk}) ASSERT_TRUE(fixture::setImportText(f, c.file, recno, c.field, "2023x101").ok());
    TLoadImport imp(data);
    const QString error = runError(imp, f, false);
    EXPECT_TRUE(error.contains(QStringLiteral("%1, запись %2, поле %3").arg(c.file).arg(chunk).arg(c.field),
                               Qt::CaseInsensitive))
        << error.toStdString();
  }
}

// Faults found before anything is written: each names what is wrong, and
// the data folder stays byte for byte as it was.
TEST_F(ImportFolder, FaultsOfTheFolderWriteNothing) {
  struct Case {
    QString name;
    std::function<void(const QString& folder)> damage;
    QString message;  // a part of the message
  };
  std::vector<Case> cases;
  for (const QString& f : fixture::importFileNames()) {
    cases.push_back({"missing " + f, [f](const QString& d) { ASSERT_TRUE(fixture::removeImportFile(d, f).ok()); },
                     U(" отсутствуют необходимые файлы выгрузки\n(нет: ") + f});
    const QString shown = f == "stacion.dbf" ? QStringLiteral("Stacion.dbf") : f;
    const QString field = f == "stacion.dbf" ? QStringLiteral("NOMIB") : QStringLiteral("ID");
    cases.push_back({"no field in " + f,
                     [f, field](const QString& d) { ASSERT_TRUE(fixture::dropImportField(d, f, field).ok()); },
                     U("Неверная структура файла ") + shown + "\n("});
  }
  cases.push_back({"stacion.dbf cut short",
                   [](const QString& d) { ASSERT_TRUE(fixture::truncateImportFile(d, "stacion.dbf").ok()); },
                   U("поврежден: в заголовке")});
  cases.push_back({"mtlusl.dbf cut short",
                   [](const QString& d) { ASSERT_TRUE(fixture::truncateImportFile(d, "mtlusl.dbf").ok()); },
                   U("mtlusl.dbf поврежден")});
  cases.push_back({"surname too wide",
                   [](const QString& d) {
                     ASSERT_TRUE(fixture::retypeImportField(d, "stacion.dbf", dbf::FieldDef::character("FAMILY", 60)).ok());
                     ASSERT_TRUE(fixture::setImportText(d, "stacion.dbf", 2, "FAMILY", QString(45, QChar(u'Ж'))).ok());
                   },
                   U(", запись 2, поле FAMILY: значение \"") + QString(45, QChar(u'Ж')) +
                       U("\" не помещается в поле базы (ширина 40)")});
  cases.push_back({"stage number too wide",
                   [](const QString& d) {
                     ASSERT_TRUE(fixture::retypeImportField(d, "mtl.dbf", dbf::FieldDef::numeric("NOM_MTL", 8)).ok());
                     ASSERT_TRUE(fixture::setImportText(d, "mtl.dbf", 1, "NOM_MTL", "    1234").ok());
                   },
                   U(", запись 1, поле NOM_MTL: значение \"1234\" не помещается")});
  cases.push_back({"amount too wide",
                   [](const QString& d) {
                     const dbf::Status s =
                         fixture::retypeImportField(d, "mtl.dbf", dbf::FieldDef::numeric("OCNCOST", 20, 2));
                     ASSERT_TRUE(s.ok()) << s.message().toStdString();
                     ASSERT_TRUE(fixture::setImportText(d, "mtl.dbf", 1, "OCNCOST", "1234567890.5").ok());
                   },
                   U(", запись 1, поле OCNCOST: значение \"1234567890.50\" не помещается в поле базы (ширина 12)")});
  cases.push_back({"damaged date",
                   [](const QString& d) { ASSERT_TRUE(fixture::setImportText(d, "mtl.dbf", 1, "START", "2023x101").ok()); },
                   U("mtl.dbf, запись 1, поле START: \"2023x101\" не является датой")});
  cases.push_back({"damaged number",
                   [](const QString& d) { ASSERT_TRUE(fixture::setImportText(d, "operat.dbf", 1, "ID", "12ab").ok()); },
                   U("operat.dbf, запись 1, поле ID: \"12ab\" не является числом")});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    QTemporaryDir scratch;
    const QString f = QDir(scratch.path()).filePath("u");
    makeUnpackedExport(f);
    c.damage(f);
    const auto before = digests(target.path());
    TLoadImport imp(data);
    const QString error = runError(imp, f);
    EXPECT_TRUE(error.contains(c.message, Qt::CaseInsensitive)) << error.toStdString();
    EXPECT_TRUE(error.endsWith(U("Ничего не загружено.")) || error.contains(U("Распакуйте"))) << error.toStdString();
    EXPECT_EQ(changedFiles(digests(target.path()), before), QStringList());
  }

  // The data folder itself, by a path of its own.
  {
    const auto before = digests(target.path());
    TLoadImport imp(data);
    const QString error = runError(imp, target.path() + "/./");
    EXPECT_TRUE(error.contains(U("это каталог базы данных"))) << error.toStdString();
    EXPECT_EQ(changedFiles(digests(target.path()), before), QStringList());
  }
}

// Without a counter, or with one that is no number, nothing is written.
TEST_F(ImportFolder, CounterMustBeANumber) {
  for (const QString& value : {QStringLiteral("12a"), QStringLiteral("-")}) {
    ds::Table& init = data.Init;
    ASSERT_TRUE(init.Locate("ID", QStringLiteral("recno")));
    init.Edit();
    if (value == "-")
      init.FieldByName("ID")->SetAsString("recno_old");
    else
      init.FieldByName("PATH")->SetAsString(value);
    init.PostAndFlush();
    const auto before = digests(target.path());
    TLoadImport imp(data);
    const QString error = runError(imp, folder());
    EXPECT_TRUE(error.contains("Init.dbf")) << error.toStdString();
    EXPECT_TRUE(error.endsWith(U("Ничего не загружено."))) << error.toStdString();
    EXPECT_EQ(changedFiles(digests(target.path()), before), QStringList());
  }
}

// Cards a rule refuses are listed with the reason and skipped; a card with
// blank dates goes in once however often its folder is imported.
TEST_F(ImportFolder, RefusedCardsListedAndBlankDatesImportedOnce) {
  const std::vector<Row> folderCards = rowsOf(fixture::importFile(folder(), "stacion.dbf"));
  ASSERT_TRUE(fixture::setImportText(folder(), "stacion.dbf", 1, "DR", "18991231").ok());
  ASSERT_TRUE(fixture::setImportText(folder(), "stacion.dbf", 3, "OUT_STAC", "        ").ok());
  ASSERT_TRUE(fixture::setImportText(folder(), "stacion.dbf", 3, "IN_STAC", "        ").ok());
  // A stage of the second card without its diagnosis.
  const qint64 second = idOf(folderCards[1]);
  uint32_t stageRow = 0;
  const auto stages = rowsOf(fixture::importFile(folder(), "mtl.dbf"));
  for (size_t i = 0; i < stages.size() && !stageRow; ++i)
    if (idOf(stages[i]) == second) stageRow = uint32_t(i + 1);
  ASSERT_GT(stageRow, 0u);
  ASSERT_TRUE(fixture::setImportText(folder(), "mtl.dbf", stageRow, "STAC_DIAG", "").ok());

  TLoadImport imp(data);
  ui::LongJob job;
  imp.Check(folder(), job);
  const QStringList lines = imp.KontrLines();
  // The two refused cards, then an empty line and the note on the oncology tables.
  ASSERT_EQ(lines.size(), 8) << lines.join("\n").toStdString();
  EXPECT_TRUE(lines[6].startsWith(U("Данные онкологии из файлов"))) << lines[6].toStdString();
  EXPECT_EQ(lines[0], U("Следующие записи не прошли проверку и "));
  EXPECT_EQ(lines[2], QString());
  EXPECT_EQ(lines[3], U(" -  № и.б. ") + folderCards[0].at("NOMIB") + "    " + folderCards[0].at("FAMILY") +
                          U(": дата рождения 31.12.1899 (!! НЕВЕРНО ВВЕДЕНА ДАТА !!; Минимальная дата: 01.01.1900; "
                            "Максимальная дата: ") +
                          QDate::currentDate().toString("dd.MM.yyyy") + ")");
  EXPECT_TRUE(lines[4].startsWith(U(" -  № и.б. ") + folderCards[1].at("NOMIB") + "    " +
                                  folderCards[1].at("FAMILY") + U(": этап ")))
      << lines[4].toStdString();
  EXPECT_TRUE(lines[4].contains(U("Не указан диагноз!"))) << lines[4].toStdString();
  EXPECT_EQ(imp.CardsToWrite(), int(folderCards.size()) - 2);
  imp.Write(job);
  const size_t cardsAfterFirst = rowsOf(live("STACION.DBF")).size();

  // Again: the blank-dated card is a duplicate now, like the others.
  const auto before = digests(target.path());
  TLoadImport again(data);
  again.Check(folder(), job);
  EXPECT_EQ(again.CardsToWrite(), 0);
  EXPECT_TRUE(again.KontrLines().contains(U(" -  № и.б. ") + folderCards[2].at("NOMIB") + "    " +
                                          folderCards[2].at("FAMILY")));
  again.Write(job);
  EXPECT_EQ(rowsOf(live("STACION.DBF")).size(), cardsAfterFirst);
  EXPECT_EQ(changedFiles(digests(target.path()), before), QStringList());
}

// A stage whose MES code the handbook lacks is judged with the list of the
// code found last, as the handbook's Locate leaves its cursor: the code of
// the card judged before it, not that of a duplicate between them (a
// duplicate is not judged); the handbook stays on that code.
TEST_F(ImportFolder, AStageOfAnUnknownMesCodeTakesTheListOfTheCardJudgedBefore) {
  const std::vector<Row> folderCards = rowsOf(fixture::importFile(folder(), "stacion.dbf"));
  ASSERT_GE(folderCards.size(), 3u);
  // The folder's last three cards; the second of them is the first one's
  // person and stay.
  const size_t first = folderCards.size() - 3;
  for (const char* f : {"FAMILY", "NAME", "FATHER", "DR", "IN_STAC", "OUT_STAC"})
    ASSERT_TRUE(fixture::setImportText(folder(), "stacion.dbf", uint32_t(first + 2), f, folderCards[first].at(f)).ok())
        << f;
  // Every stage of each of the three: a code and a diagnosis.
  const struct {
    const char* code;
    const char* diagnosis;
  } stages[] = {{"10101", "I10"}, {"10105", "J45"}, {"99999", "J45"}};
  const std::vector<Row> mtl = rowsOf(fixture::importFile(folder(), "mtl.dbf"));
  for (size_t k = 0; k < 3; ++k) {
    int met = 0;
    for (size_t i = 0; i < mtl.size(); ++i) {
      if (idOf(mtl[i]) != idOf(folderCards[first + k])) continue;
      ++met;
      const uint32_t recno = uint32_t(i + 1);
      ASSERT_TRUE(fixture::setImportText(folder(), "mtl.dbf", recno, "KOD_MES", stages[k].code).ok());
      ASSERT_TRUE(fixture::setImportText(folder(), "mtl.dbf", recno, "STAC_DIAG", stages[k].diagnosis).ok());
      ASSERT_TRUE(fixture::setImportText(folder(), "mtl.dbf", recno, "OPLAT", "1").ok());
    }
    ASSERT_GT(met, 0) << k;
  }

  TLoadImport imp(data);
  ui::LongJob job;
  imp.Check(folder(), job);
  const QStringList lines = imp.KontrLines();
  auto line = [&](size_t k, const QString& family) {
    return U(" -  № и.б. ") + folderCards[first + k].at("NOMIB") + "    " + family;
  };
  EXPECT_TRUE(lines.contains(line(1, folderCards[first].at("FAMILY")))) << lines.join("\n").toStdString();
  QString refusal;
  for (const QString& l : lines)
    if (l.startsWith(line(2, folderCards[first + 2].at("FAMILY")) + ": ")) refusal = l;
  EXPECT_TRUE(refusal.contains(U("Несоответствие кода МЭС (99999) и диагноза стационара (J45)")))
      << lines.join("\n").toStdString();
  for (const QString& l : lines) EXPECT_FALSE(l.startsWith(line(0, folderCards[first].at("FAMILY")))) << l.toStdString();
  EXPECT_EQ(imp.CardsToWrite(), int(folderCards.size()) - 2);
  EXPECT_EQ(data.Mes.FieldByName("KOD")->AsString().trimmed(), "10101");
}

// The lines name a card by its case number as the folder's field holds it:
// digits without an exponent or a point, the places of a field with
// decimals, nothing for a blank one.
TEST_F(ImportFolder, CaseNumbersAreListedAsTheirFieldHoldsThem) {
  const std::vector<Row> folderCards = rowsOf(fixture::importFile(folder(), "stacion.dbf"));
  {
    TLoadImport first(data);
    ui::LongJob job;
    first.Check(folder(), job);
    first.Write(job);
  }
  struct Case {
    int width, decimals;
    const char* stored;
    const char* shown;
  } cases[] = {
      {12, 0, "800000000", "800000000"}, {12, 0, "202600000", "202600000"}, {9, 0, "999999999", "999999999"},
      {9, 0, "-5", "-5"},               {9, 0, "", ""},                    {12, 2, "12.75", "12.75"},
      {12, 2, "800000000", "800000000.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(fixture::retypeImportField(folder(), "stacion.dbf",
                                           dbf::FieldDef::numeric("NOMIB", c.width, c.decimals))
                    .ok());
    ASSERT_TRUE(fixture::setImportText(folder(), "stacion.dbf", 1, "NOMIB",
                                       QString::fromLatin1(c.stored).rightJustified(c.width))
                    .ok());
    TLoadImport again(data);
    ui::LongJob job;
    again.Check(folder(), job);
    ASSERT_EQ(again.CardsToWrite(), 0);
    ASSERT_GT(again.KontrLines().size(), 3);
    EXPECT_EQ(again.KontrLines()[3],
              U(" -  № и.б. ") + QString::fromLatin1(c.shown) + "    " + folderCards[0].at("FAMILY"));
  }
}

// A disk that fails amid a card's rows: that card is taken back whole, the
// cards before stay, its number is not given again, and the same folder
// run again brings in the rest. (Cards one at a time, so that the failing
// write is that card's own.)
TEST_F(ImportFolder, WriteFailureTakesBackTheCardAndASecondRunCompletes) {
  const std::vector<Row> folderCards = rowsOf(fixture::importFile(folder(), "stacion.dbf"));
  std::set<qint64> withServices;
  for (const Row& r : rowsOf(fixture::importFile(folder(), "mtlusl.dbf"))) withServices.insert(idOf(r));
  // The first card with services; cards come before it.
  size_t failing = 1;
  while (failing < folderCards.size() && !withServices.count(idOf(folderCards[failing]))) ++failing;
  ASSERT_LT(failing, folderCards.size());
  const size_t before = rowsOf(live("STACION.DBF")).size();

  // The failing disk serves the files opened from now on.
  data.CloseTables();
  dbftest::FailOneWrite disk("mtlusl.dbf");
  OpenDataFolder(data, target.path());
  ui::LongJob::SetDisplay([&](const ui::LongJob::State& s) {
    if (s.text == U("Загрузка карт") && s.value == int(failing)) dbftest::FailOneWrite::armed = true;
  });
  TLoadImport imp(data);
  imp.SetGroupSize(1);
  const QString error = runError(imp, folder());
  ui::LongJob::SetDisplay({});
  EXPECT_TRUE(error.contains(U("карта № и.б. ") + folderCards[failing].at("NOMIB"))) << error.toStdString();
  EXPECT_TRUE(error.contains(U("шаг \"запись файла mtlusl.dbf\""))) << error.toStdString();
  EXPECT_TRUE(error.contains("no space left on device")) << error.toStdString();

  const std::vector<qint64> first = imp.Progress().numbers;
  ASSERT_EQ(first.size(), failing);
  const qint64 lost = counter();  // the failed card's number, taken
  EXPECT_GT(lost, first.back());
  const std::set<qint64> firstSet(first.begin(), first.end());
  std::map<QString, int> perTable;
  for (const char* t : {"STACION.DBF", "MTL.DBF", "OPERAT.DBF", "mtlusl.dbf", "PARENTS.DBF", "otpusk.dbf", "DEATH.DBF"})
    for (const Row& r : rowsOf(live(t))) EXPECT_NE(idOf(r), lost) << t;
  EXPECT_EQ(rowsOf(live("STACION.DBF")).size(), before + failing);

  // The second run: the rest, past the lost number.
  TLoadImport again(data);
  ui::LongJob job;
  again.Check(folder(), job);
  EXPECT_EQ(again.CardsToWrite(), int(folderCards.size() - failing));
  const auto out = again.Write(job);
  for (qint64 n : out.numbers) EXPECT_GT(n, lost);
  EXPECT_EQ(rowsOf(live("STACION.DBF")).size(), before + folderCards.size());
  // Every row of the folder is there once, the failed card's included.
  std::set<qint64> all(first.begin(), first.end());
  all.insert(out.numbers.begin(), out.numbers.end());
  for (const auto& [exported, liveName] : {std::pair{"mtl.dbf", "MTL.DBF"}, std::pair{"operat.dbf", "OPERAT.DBF"},
                                           std::pair{"mtlusl.dbf", "mtlusl.dbf"}}) {
    size_t got = 0;
    for (const Row& r : rowsOf(live(liveName))) got += all.count(idOf(r));
    EXPECT_EQ(got, rowsOf(fixture::importFile(folder(), exported)).size()) << exported;
  }
}

// Cards written in groups: a write that fails amid a group (here the
// group's cards, after their rows) takes the group back whole and writes its
// cards again one at a time; a disk that fails once thus loses nothing.
// Every card is then whole once, numbered as a run without the failure
// numbers it, and the group's first rows stay behind only marked deleted.
TEST_F(ImportFolder, AGroupWhoseWriteFailsIsTakenBackAndWrittenCardByCard) {
  const std::vector<Row> folderCards = rowsOf(fixture::importFile(folder(), "stacion.dbf"));
  ASSERT_GE(folderCards.size(), 4u);
  const size_t cardsBefore = rowsOf(live("STACION.DBF")).size(), stagesBefore = rowsOf(live("MTL.DBF")).size();
  const qint64 counterBefore = counter();
  auto deletedRows = [](const QString& path) {
    auto t = dbf::Table::open(path);
    EXPECT_TRUE(t.ok());
    size_t deleted = 0;
    dbf::Record rec;
    for (uint32_t n = 1; t.ok() && n <= t.value()->recordCount(); ++n) {
      EXPECT_TRUE(t.value()->read(n, rec).ok());
      deleted += rec.deleted() ? 1 : 0;
    }
    return deleted;
  };
  const size_t stagesDeletedBefore = deletedRows(live("MTL.DBF"));

  data.CloseTables();
  dbftest::FailOneWrite disk("stacion.dbf");
  OpenDataFolder(data, target.path());
  TLoadImport imp(data);
  imp.SetGroupSize(folderCards.size());
  ui::LongJob job;
  imp.Check(folder(), job);
  dbftest::FailOneWrite::armed = true;  // the group's cards' one write
  const TLoadImport::Outcome out = imp.Write(job);
  EXPECT_FALSE(dbftest::FailOneWrite::armed);

  ASSERT_EQ(out.written, int(folderCards.size()));
  for (size_t k = 0; k < out.numbers.size(); ++k) EXPECT_EQ(out.numbers[k], counterBefore + qint64(k) + 1);
  EXPECT_EQ(counter(), out.numbers.back());
  EXPECT_EQ(rowsOf(live("STACION.DBF")).size(), cardsBefore + folderCards.size());
  // Each stage once among the live rows, the group's first ones deleted.
  const size_t folderStages = rowsOf(fixture::importFile(folder(), "mtl.dbf")).size();
  EXPECT_EQ(rowsOf(live("MTL.DBF")).size(), stagesBefore + folderStages);
  EXPECT_EQ(deletedRows(live("MTL.DBF")), stagesDeletedBefore + folderStages);
  EXPECT_FALSE(QFile::exists(QDir(target.path()).filePath(TLoadJournal::FileName())));
}

TEST(ImportStructure, TablesCompatible) {
  QTemporaryDir full, damaged;
  ASSERT_TRUE(fixture::writeImportFolder(full.path()).ok());
  ASSERT_TRUE(fixture::writeImportFolder(damaged.path()).ok());
  ASSERT_TRUE(fixture::dropImportField(damaged.path(), "operat.dbf", "ID").ok());
  ds::Table live, same, fewer;
  live.DatabaseName = same.DatabaseName = full.path();
  fewer.DatabaseName = damaged.path();
  live.TableName = same.TableName = fewer.TableName = "operat.dbf";
  live.Open();
  same.Open();
  fewer.Open();
  EXPECT_TRUE(TLoadImport::TablesCompatible(live, same));
  EXPECT_FALSE(TLoadImport::TablesCompatible(live, fewer));
  // The folder's extra fields are not looked at.
  EXPECT_TRUE(TLoadImport::TablesCompatible(fewer, live));
}

// A cancel between cards keeps the cards written whole; the same folder
// again brings in the rest.
TEST_F(ImportFolder, CancelStopsBetweenCards) {
  const std::vector<Row> folderCards = rowsOf(fixture::importFile(folder(), "stacion.dbf"));
  const size_t before = rowsOf(live("STACION.DBF")).size();
  TLoadImport imp(data);
  ui::LongJob job(ui::LongJob::Cancellable);
  imp.Check(folder(), job);
  ui::LongJob::SetDisplay([&](const ui::LongJob::State& s) {
    if (s.text == U("Загрузка карт") && s.value == 3) job.cancel();
  });
  EXPECT_THROW(imp.Write(job), ds::EAbort);
  ui::LongJob::SetDisplay({});
  ASSERT_EQ(imp.Progress().written, 3);
  EXPECT_EQ(rowsOf(live("STACION.DBF")).size(), before + 3);
  EXPECT_EQ(counter(), imp.Progress().numbers.back());

  TLoadImport again(data);
  ui::LongJob job2;
  again.Check(folder(), job2);
  EXPECT_EQ(again.CardsToWrite(), int(folderCards.size()) - 3);
  again.Write(job2);
  EXPECT_EQ(rowsOf(live("STACION.DBF")).size(), before + folderCards.size());
}

// The duplicate test reads the live cards' names from their stored bytes: a
// name with blanks before it, a space character of the code page after it,
// a tab or zero bytes in its padding is the same person; a deleted card is
// nobody.
TEST_F(ImportFolder, LiveNamesStoredInOtherWaysAreStillDuplicates) {
  const std::vector<Row> folderCards = rowsOf(fixture::importFile(folder(), "stacion.dbf"));
  ASSERT_GE(folderCards.size(), 5u);
  const uint32_t liveBefore = uint32_t(rowsOf(live("STACION.DBF")).size());
  ui::LongJob job;
  {
    TLoadImport imp(data);
    imp.Check(folder(), job);
    ASSERT_EQ(imp.CardsToWrite(), int(folderCards.size()));
    imp.Write(job);
  }
  {
    auto opened = dbf::Table::open(live("STACION.DBF"));
    ASSERT_TRUE(opened.ok()) << opened.status().message().toStdString();
    dbf::Table& t = *opened.value();
    const QByteArray nbsp = dbf::encode(t.codePage(), u"\u00A0");
    ASSERT_EQ(nbsp.size(), 1);
    auto restore = [&](uint32_t n, const char* field, const QByteArray& stored) {
      dbf::Record rec;
      ASSERT_TRUE(t.read(n, rec).ok());
      const dbf::FieldDef& f = rec.fields()[size_t(dbf::findField(rec.fields(), QString::fromLatin1(field)))];
      char* p = rec.bytes().data() + f.offset;
      std::memset(p, ' ', size_t(f.length));
      std::memcpy(p, stored.constData(), size_t(std::min<qsizetype>(stored.size(), f.length)));
      ASSERT_TRUE(t.update(n, rec).ok());
    };
    // The imported cards follow the live ones, in the folder's order.
    auto bytes = [&](const QString& s) { return dbf::encode(t.codePage(), s); };
    restore(liveBefore + 1, "FAMILY", " " + bytes(folderCards[0].at("FAMILY")) + nbsp);
    restore(liveBefore + 2, "NAME", bytes(folderCards[1].at("NAME")) + "\t");
    restore(liveBefore + 4, "FATHER", bytes(folderCards[3].at("FATHER")) + QByteArray(3, '\0'));
    restore(liveBefore + 5, "FAMILY", "\t" + bytes(folderCards[4].at("FAMILY")) + "  " + nbsp + nbsp);
    ASSERT_TRUE(t.setDeleted(liveBefore + 3, true).ok());
    ASSERT_TRUE(t.flush().ok());
  }
  TLoadImport again(data);
  again.Check(folder(), job);
  EXPECT_EQ(again.CardsToWrite(), 1) << again.KontrLines().join("\n").toStdString();
  const QStringList lines = again.KontrLines();
  for (size_t k = 0; k < folderCards.size(); ++k)
    EXPECT_EQ(lines.contains(U(" -  № и.б. ") + folderCards[k].at("NOMIB") + "    " + folderCards[k].at("FAMILY")), k != 2)
        << k;
}
