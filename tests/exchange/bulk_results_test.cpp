// What the import of an unpacked export and the identification answers
// leave in the tables, byte for byte, compared with the record of it kept in
// tests/exchange/golden: every record of every table they write (its delete
// mark and the stored bytes of each field), the counter of card numbers, the
// entries of every tag of the production indexes, and what each run reports.
// The record was taken from the import and the answers as they wrote row by
// row; whatever way they write, the result must stay this one.
//
// A deliberate change of the fixtures or of what the jobs write is taken
// into the record by running this test with HARVEL_WRITE_GOLDEN=1 (the
// files are rewritten in the source tree; review their diff).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <set>

#include "../dbf/fail_one_write.h"
#include "exchange/PolisRebuild.h"
#include "ident_fixture.h"
#include "import_fixture.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/codepage.h"
#include "platform/dbf/mdxindex.h"
#include "platform/dbf/paths.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Every record of the table at path as stored, then every tag of its
// production index in key order (key bytes in hex, record number).
QStringList tableText(const QString& path) {
  QStringList out;
  auto t = dbf::Table::open(path, {});
  EXPECT_TRUE(t.ok()) << path.toStdString() << ": " << t.status().message().toStdString();
  if (!t.ok()) return out;
  dbf::Table& table = *t.value();
  out << QStringLiteral("-- %1: %2 records").arg(QFileInfo(path).fileName().toLower()).arg(table.recordCount());
  dbf::Record rec = table.blankRecord();
  for (uint32_t n = 1; n <= table.recordCount(); ++n) {
    EXPECT_TRUE(table.read(n, rec).ok());
    QStringList fields;
    for (int i = 0; i < rec.fieldCount(); ++i) {
      const QByteArray raw = rec.rawField(i);
      fields << dbf::decode(table.codePage(), raw);
    }
    out << QStringLiteral("%1%2 %3").arg(n).arg(rec.deleted() ? QStringLiteral("*") : QString(), fields.join('|'));
  }
  if (const dbf::ProductionIndex* ix = dbf::ProductionIndex::of(table)) {
    for (int tag = 0; tag < ix->tagCount(); ++tag) {
      QStringList entries;
      dbf::IndexCursor c = ix->cursor(tag);
      for (bool on = c.first(); on; on = c.next())
        entries << QString::fromLatin1(c.key().toHex()) + '@' + QString::number(c.recno());
      out << QStringLiteral("   tag %1: %2").arg(ix->tagInfo(tag).name, entries.join(' '));
    }
  }
  return out;
}

// Compares the lines with the golden file of that name, or writes it when
// HARVEL_WRITE_GOLDEN is set.
void expectGolden(const char* name, const QStringList& lines) {
  const QString path = QStringLiteral(HARVEL_SOURCE_DIR "/tests/exchange/golden/%1").arg(QString::fromLatin1(name));
  const QString text = lines.join('\n') + '\n';
  if (qEnvironmentVariableIsSet("HARVEL_WRITE_GOLDEN")) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text.toUtf8());
    return;
  }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString() << " is missing";
  const QStringList want = QString::fromUtf8(f.readAll()).split('\n');
  const QStringList got = text.split('\n');
  for (qsizetype i = 0; i < std::max(want.size(), got.size()); ++i) {
    ASSERT_EQ(got.value(i).toStdString(), want.value(i).toStdString())
        << name << ", line " << i + 1 << " differs (first difference shown)";
  }
}

}  // namespace

// --- the import -------------------------------------------------------------------

class BulkImportResults : public importtest::ImportFolder {
 public:
  QStringList liveTables() {
    QStringList out;
    for (const QString& name : TLoadImport::FileNames()) out << tableText(live(name));
    for (const importtest::Row& r : importtest::rowsOf(live(QStringLiteral("Init.dbf"))))
      if (r.at("ID") == QLatin1String("recno")) out << QStringLiteral("counter %1").arg(r.at("PATH").trimmed());
    return out;
  }
  // The export of the built folder imported, then the same folder again,
  // each run with the tables it left.
  QStringList twice(size_t groupCards) {
    QStringList out = run(folder(), "first run", groupCards);
    out << liveTables();
    out << run(folder(), "the same folder again", groupCards);
    out << liveTables();
    return out;
  }
  // One run of the import of folder: what it said and wrote.
  QStringList run(const QString& from, const char* title, size_t groupCards = TLoadImport::kGroupCards) {
    QStringList out{QStringLiteral("== %1").arg(QString::fromLatin1(title))};
    TLoadImport imp(data);
    imp.SetGroupSize(groupCards);
    ui::LongJob job;
    try {
      imp.Check(from, job);
      out << QStringLiteral("to write %1 of %2").arg(imp.CardsToWrite()).arg(imp.FolderCards());
      imp.Write(job);
    } catch (const ds::EDatabaseError& e) {
      out << QStringLiteral("error: ") + e.message();
    }
    QStringList numbers;
    for (qint64 n : imp.Progress().numbers) numbers << QString::number(n);
    out << QStringLiteral("written %1: %2").arg(imp.Progress().written).arg(numbers.join(' '));
    for (const QString& l : imp.KontrLines()) out << QStringLiteral("kontr: ") + l;
    // The folders' paths and today's date (the limit of a birth date) differ
    // from run to run.
    for (QString& l : out)
      l.replace(target.path(), QStringLiteral("<target>"))
          .replace(from, QStringLiteral("<folder>"))
          .replace(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")), QStringLiteral("<today>"));
    return out;
  }
};

// The export of the built folder into a folder of other people: every card
// written, then the same folder again (every card a duplicate). The cards go
// in one group, in groups of three (the last one short) and one at a time:
// the same bytes each way.
TEST_F(BulkImportResults, AFolderImportedTwice) { expectGolden("import_twice.txt", twice(TLoadImport::kGroupCards)); }

TEST_F(BulkImportResults, AFolderImportedTwiceInGroupsOfThree) { expectGolden("import_twice.txt", twice(3)); }

TEST_F(BulkImportResults, AFolderImportedTwiceOneCardAtATime) { expectGolden("import_twice.txt", twice(1)); }

// A folder with cards the checks refuse and rows of no card, and a disk
// that fails at a later card's own record: the cards before stay, that
// card is taken back, and the run again completes the folder. The cards go
// one at a time, so that the write the disk fails is that card's own (a
// group's failed write is taken back and its cards written one at a time:
// ImportFolder.AGroupWhoseWriteFailsIsTakenBackAndWrittenCardByCard).
TEST_F(BulkImportResults, RefusedCardsAndAFailedWriteThenTheRest) {
  // A control byte in the second card's name, a birth date to come in the
  // fourth card, and an operation of a card the folder lacks.
  const QString cards = fixture::importFile(folder(), QStringLiteral("stacion.dbf"));
  const QString operations = fixture::importFile(folder(), QStringLiteral("operat.dbf"));
  {
    auto t = dbf::Table::open(cards);
    ASSERT_TRUE(t.ok());
    dbf::Record rec;
    ASSERT_TRUE(t.value()->read(2, rec).ok());
    rec.setText(rec.indexOf(u"NAME"), QStringLiteral("A") + QChar(9) + QStringLiteral("B"));
    ASSERT_TRUE(t.value()->update(2, rec).ok());
    ASSERT_TRUE(t.value()->read(4, rec).ok());
    rec.setDate(rec.indexOf(u"DR"), QDate(2100, 1, 1));
    ASSERT_TRUE(t.value()->update(4, rec).ok());
  }
  {
    auto t = dbf::Table::open(operations);
    ASSERT_TRUE(t.ok());
    dbf::Record rec;
    ASSERT_TRUE(t.value()->read(1, rec).ok());
    rec.setNumber(rec.indexOf(u"ID"), 987654);
    ASSERT_TRUE(t.value()->append(rec).ok());
  }
  // The first card with stages after the refused ones fails at its own
  // record, written after its rows, which are taken back.
  std::set<qint64> withStages;
  for (const importtest::Row& r : importtest::rowsOf(fixture::importFile(folder(), QStringLiteral("mtl.dbf"))))
    withStages.insert(qint64(r.at("ID").toDouble()));
  const std::vector<importtest::Row> folderCards = importtest::rowsOf(cards);
  int failing = 4;
  while (failing < int(folderCards.size()) && !withStages.count(qint64(folderCards[size_t(failing)].at("ID").toDouble())))
    ++failing;
  ASSERT_LT(failing, int(folderCards.size()));

  data.CloseTables();
  dbftest::FailOneWrite disk("stacion.dbf");
  OpenDataFolder(data, target.path());
  int cardsSeen = 0;
  ui::LongJob::SetDisplay([&](const ui::LongJob::State& s) {
    if (s.text == U("Загрузка карт") && s.value == failing && cardsSeen++ == 0) dbftest::FailOneWrite::armed = true;
  });
  QStringList out = run(folder(), "refused cards, a write fails", 1);
  ui::LongJob::SetDisplay({});
  dbftest::FailOneWrite::armed = false;
  out << liveTables();
  out << run(folder(), "the rest");
  out << liveTables();
  expectGolden("import_refused_failed.txt", out);
}

// The folder's fields are copied as stored where the bytes are already what
// the value would be stored as, and converted otherwise: a folder whose
// numbers, texts and dates are stored in other valid ways (leading zeros, a
// plus, an exponent, left-aligned, too few places, blanks before a text, a
// no-break space at its ends) is written byte for byte as when every field
// is converted as its value.
TEST_F(BulkImportResults, StoredBytesCopiedAreWhatTheValuesWouldBeStoredAs) {
  // Stored texts of one kind of field, one to a record, the first field of
  // that kind that fits them (not the birth date: a card without one is
  // refused).
  struct Odd {
    const char* file;
    dbf::FieldType type;
    int decimals;  // -1: any
    std::vector<QByteArray> stored;
  };
  const Odd odd[] = {
      {"stacion.dbf", dbf::FieldType::Numeric, 0, {"+5", "007", "5  ", "-0", "1e2", "12.", " 3 ", "0", "0070"}},
      {"stacion.dbf", dbf::FieldType::Character, -1, {"  AB", "\xff" "AB", "AB\xff", "A  B", "\xe0\xe1"}},
      {"stacion.dbf", dbf::FieldType::Date, -1, {"        ", "20240229", "00010101"}},
      {"mtl.dbf", dbf::FieldType::Numeric, 2, {".5", "1.5", "-0.00", "2  ", "-1.25", "0.10"}},
      {"mtl.dbf", dbf::FieldType::Numeric, 0, {"01", "+1", "1.0", " 1"}},
  };
  for (const Odd& o : odd) {
    auto t = dbf::Table::open(fixture::importFile(folder(), QString::fromLatin1(o.file)));
    ASSERT_TRUE(t.ok());
    int field = -1;
    for (size_t i = 0; i < t.value()->fields().size() && field < 0; ++i) {
      const dbf::FieldDef& f = t.value()->fields()[i];
      if (f.type == o.type && (o.decimals < 0 || f.decimals == o.decimals) && f.length >= 4 && f.length < 20 &&
          f.name != QLatin1String("ID") && f.name != QLatin1String("FAMILY") && f.name != QLatin1String("DR"))
        field = int(i);
    }
    ASSERT_GE(field, 0) << o.file;
    const dbf::FieldDef& f = t.value()->fields()[size_t(field)];
    ASSERT_GE(t.value()->recordCount(), o.stored.size());
    dbf::Record rec;
    for (size_t k = 0; k < o.stored.size(); ++k) {
      ASSERT_TRUE(t.value()->read(uint32_t(k + 1), rec).ok());
      QByteArray bytes = o.stored[k];
      if (o.type == dbf::FieldType::Numeric && !bytes.endsWith(' ')) bytes = bytes.rightJustified(f.length, ' ');
      bytes = bytes.leftJustified(f.length, ' ', true);
      std::memcpy(rec.bytes().data() + f.offset, bytes.constData(), size_t(f.length));
      ASSERT_TRUE(t.value()->update(uint32_t(k + 1), rec).ok());
    }
  }
  // The same import into a second copy of the target, every field converted.
  QTemporaryDir second;
  fixture::BuildOptions o;
  o.content.cards = 6;
  o.content.seed = 777;
  ASSERT_TRUE(fixture::buildDataFolder(second.path(), o).ok());
  QStringList converted;
  {
    TData other;
    OpenDataFolder(other, second.path());
    TLoadImport imp(other);
    imp.SetStoredBytesCopied(false);
    ui::LongJob job;
    imp.Check(folder(), job);
    converted << imp.KontrLines();
    converted << QStringLiteral("written %1").arg(imp.Write(job).written);
    other.CloseTables();
    for (const QString& name : TLoadImport::FileNames()) converted << tableText(fixture::importFile(second.path(), name));
  }
  QStringList copied;
  TLoadImport imp(data);
  ui::LongJob job;
  imp.Check(folder(), job);
  copied << imp.KontrLines();
  copied << QStringLiteral("written %1").arg(imp.Write(job).written);
  data.CloseTables();
  for (const QString& name : TLoadImport::FileNames()) copied << tableText(live(name));
  ASSERT_GT(imp.Progress().written, 5);
  for (qsizetype i = 0; i < std::max(copied.size(), converted.size()); ++i)
    ASSERT_EQ(copied.value(i).toStdString(), converted.value(i).toStdString()) << "line " << i + 1;
}

// --- the identification answers ------------------------------------------------------

class BulkIdentResults : public identtest::IdentFolder {
 public:
  void SetUp() override {
    IdentFolder::SetUp();
    // A card number twice in the card table, and a representative with two rows.
    fixture::TableRows cards;
    cards.columns = {"ID", "TIP_STAC", "FAMILY", "POL_OBL", "POLIS", "SERIA", "NUMBER", "MCOD", "HASH", "VPOLIS"};
    cards.add({9101, 1, U("Дважды"), QStringLiteral("5400"), QStringLiteral("5403"), QStringLiteral("TWO"),
               QStringLiteral("22"), QStringLiteral("000000"), QStringLiteral("TWOHASH"), 2});
    ASSERT_TRUE(fixture::appendRows(file("STACION.DBF"), cards).ok());
    fixture::TableRows parents;
    parents.columns = {"ID", "FAMILY", "SERIA", "NUMBER"};
    parents.add({9107, U("Второй представитель"), QStringLiteral("P2"), QStringLiteral("N2")});
    ASSERT_TRUE(fixture::appendRows(file("PARENTS.DBF"), parents).ok());
  }
  QStringList apply(const char* name, const std::vector<identtest::Answer>& rows) {
    const QString path = QDir(work.path()).filePath(QString::fromLatin1(name));
    identtest::writeAnswers(path, rows);
    QStringList out{QStringLiteral("== %1").arg(QString::fromLatin1(name))};
    TIdentAnswers answers(data, dm);
    try {
      const TIdentAnswers::Outcome o = answers.Apply(path);
      out << QStringLiteral("verdict %1 rows %2 updated %3").arg(int(o.verdict)).arg(o.rows).arg(o.updated);
      for (const QString& m : o.missing) out << QStringLiteral("missing: ") + m;
    } catch (const ds::EDatabaseError& e) {
      out << QStringLiteral("error: ") + e.message();
    }
    out << tableText(file("STACION.DBF")) << tableText(file("PARENTS.DBF"));
    return out;
  }
};

TEST_F(BulkIdentResults, TwoAnswerFilesOneAfterTheOther) {
  open(dir.path());
  const QString R = identtest::reserved();
  const QString H = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
  auto md5 = [](int id, const QString& polis) { return MD5String(QString::number(id) + identtest::kMcod + polis); };
  const QString mcod = identtest::kMcod;
  // Every kind of answer: own or the representative's policy, the insurer
  // given, empty or the reserved code (with its digest or another), cards
  // of either type of stay, a card number twice, a card that is not there.
  std::vector<identtest::Answer> first = {
      {9101, "5402", "5400", "AB", "123456", 3, 0, mcod, H},
      {9102, "", "5400", "XX", "77", 3, 0, mcod, H},
      {9103, R, "5400", "S", "N", 3, 0, mcod, md5(9103, R)},
      {9104, R, "5400", "S", "N", 3, 0, mcod, H},
      {9105, R, "7700", "S", "N", 3, 0, mcod, md5(9105, R)},
      {9106, R, "7900", "S", "N", {}, 0, mcod, md5(9106, R)},
      {9107, "5402", "5400", "PS", "PN", 2, 1, mcod, H},
      {9108, "", "5400", "", "", 2, 1, mcod, H},
      {9109, R, "5400", "PS", "PN", 2, 1, mcod, md5(9109, R)},
      {9110, R, "5400", "PS", "PN", 2, 1, mcod, H},
      {9111, "5402", "5400", "AB", "1", 3, 0, mcod, H},
      {9112, "", "5400", "S2", "", 2, 1, mcod, H},
      {9999999, "5402", "5400", "A", "B", 3, 0, mcod, "X"},
  };
  // Then other answers for some of them: the later file's values stand.
  std::vector<identtest::Answer> second = {
      {9101, "", "5400", "", "", {}, 0, QStringLiteral("540102"), QStringLiteral("SECOND")},
      {9107, "", "5400", "Q1", "Q2", 1, 1, mcod, QStringLiteral("SECOND7")},
      {9103, "5401", "7700", "Z", "Z9", 1, 0, mcod, QStringLiteral("SECOND3")},
      {9110, "5402", "5400", "", "", 1, 1, mcod, md5(9110, R)},
  };
  QStringList out = apply("out_101_0001.dbf", first);
  out << apply("out_101_0002.dbf", second);
  expectGolden("ident_two_files.txt", out);
}

// --- the insured-persons base rebuild --------------------------------------------------

// The rebuilt base holds, byte for byte, what the insurers' rows appended
// one at a time to an empty table of its structure give (the date of the
// last update aside): persons of both insurers, rows of other codes left
// out, texts in the base's code page.
TEST(BulkPolisResults, TheRebuiltBaseIsWhatAppendsWouldWrite) {
  QTemporaryDir dir, work;
  fixture::BuildOptions o;
  o.withCards = false;
  ASSERT_TRUE(fixture::buildDataFolder(dir.path(), o).ok());
  bool found = false;
  const QString base = dbf::resolvePath(QStringLiteral("Polis/polis.dbf"), dir.path(), &found);
  ASSERT_TRUE(found);
  auto header = dbf::readHeader(base);
  ASSERT_TRUE(header.ok());
  dbf::FieldList fields = header.value().second;
  const InsurerOfBase insurers[] = {FirstInsurerOfBase(), SecondInsurerOfBase()};
  std::vector<TPolisRebuild::Source> sources;
  for (int i = 0; i < 2; ++i) {
    const QString path = QDir(work.path()).filePath(insurers[i].FileName());
    auto t = dbf::Table::create(path, fields);
    ASSERT_TRUE(t.ok()) << t.status().message().toStdString();
    dbf::Record r = t.value()->blankRecord();
    for (int n = 0; n < 3000; ++n) {
      r = t.value()->blankRecord();
      const int code = n % 5 == 4 ? 7 : insurers[i].code;  // some rows of another insurer
      auto put = [&](const char* name, const QString& v) {
        if (const int at = r.indexOf(QString::fromLatin1(name)); at >= 0) r.setText(at, v);
      };
      put("SERIA", QStringLiteral("S%1").arg(n % 11));
      put("NUMBER", QStringLiteral("%1").arg(n * 7 + i, 10, 10, QLatin1Char('0')));
      put("FAMILY", U("Фамилия%1").arg(n % 37));
      put("NAME", U("Имя%1").arg(n % 13));
      put("SHCOMPANY", QString::number(code));
      ASSERT_TRUE(t.value()->append(r).ok());
    }
    sources.push_back({path, insurers[i].code, {}});
  }

  // The appends, into an empty table made as the rebuild makes its own.
  const QString appended = QDir(work.path()).filePath(QStringLiteral("appended.dbf"));
  {
    dbf::FieldList plain = fields;
    for (auto& f : plain) f.indexed = false;
    dbf::CreateOptions create;
    {
      auto held = dbf::Table::open(base, {});
      ASSERT_TRUE(held.ok());
      create.codePage = held.value()->codePage();
    }
    create.languageByte = header.value().first.languageByte;
    auto made = dbf::Table::create(appended, plain, create);
    ASSERT_TRUE(made.ok());
    made.value().reset();
    dbf::OpenOptions own;
    own.exclusive = true;
    own.codePage = create.codePage;
    auto t = dbf::Table::open(appended, own);
    ASSERT_TRUE(t.ok());
    for (const auto& s : sources) LoadInsurerBase(s.path, s.code, *t.value());
    ASSERT_TRUE(t.value()->sync().ok());
  }
  ASSERT_EQ(TPolisRebuild::RebuildFolder(QFileInfo(base).absolutePath(), sources), TPolisRebuild::Outcome::Rebuilt);

  auto bytesOf = [](const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    QByteArray b = f.readAll();
    if (b.size() > 4) b.replace(1, 3, "\0\0\0", 3);  // the date of the last update
    return b;
  };
  const QByteArray want = bytesOf(appended), got = bytesOf(base);
  EXPECT_GT(want.size(), 100000);
  EXPECT_TRUE(got == want) << "the rebuilt base differs from the appended one (" << got.size() << " and "
                           << want.size() << " bytes)";
}
