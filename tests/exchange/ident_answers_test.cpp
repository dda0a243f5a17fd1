// The identification answers applied to the cards of a built folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <stdexcept>

#include "ident_fixture.h"
#include "platform/dataset/errors.h"

using namespace identtest;

namespace {

QString md5(int id, const QString& polis) { return MD5String(QString::number(id) + kMcod + polis); }

// One case of the table: the answer for a card and what card and
// representative hold afterwards.
struct Case {
  const char* what;
  Answer answer;
  int card;
  // Expected card fields (POLIS, POL_OBL, SERIA, NUMBER, MCOD, HASH, VPOLIS)
  // and representative's series and number.
  QString polis, polObl, seria, number, mcod, hash;
  int vpolis;
  QString pSeria, pNumber;
};

std::vector<Case> cases() {
  const QString R = reserved();
  const QString H = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
  std::vector<Case> c;
  // Own policy, insurer given: every field of the answer.
  c.push_back({"own, insurer given", {9101, "5402", "5400", "AB", "123456", 3, 0, kMcod, H}, 9101,
               "5402", "5400", "AB", "123456", kMcod, H, 3, "", ""});
  // Own policy, no insurer: only HASH and MCOD.
  c.push_back({"own, empty", {9102, "", "5400", "XX", "77", 3, 0, kMcod, H}, 9102,
               "5403", "5400", "OLD", "999", kMcod, H, 1, "", ""});
  // Reserved code with its digest: the territory's first insurer, digest anew.
  c.push_back({"own, reserved, digest", {9103, R, "5400", "S", "N", 3, 0, kMcod, md5(9103, R)}, 9103,
               "5401", "5400", "S", "N", kMcod, md5(9103, "5401"), 3, "", ""});
  // Reserved code, another digest: the answer's HASH stays.
  c.push_back({"own, reserved, other digest", {9104, R, "5400", "S", "N", 3, 0, kMcod, H}, 9104,
               "5401", "5400", "S", "N", kMcod, H, 3, "", ""});
  // The territory starts with "not insured": its own next row.
  c.push_back({"own, reserved, not insured first", {9105, R, "7700", "S", "N", 3, 0, kMcod, md5(9105, R)}, 9105,
               "7701", "7700", "S", "N", kMcod, md5(9105, "7701"), 3, "", ""});
  // Only "not insured" (and the file's next row is another territory's): none.
  c.push_back({"own, reserved, no insurer", {9106, R, "7900", "S", "N", 3, 0, kMcod, md5(9106, R)}, 9106,
               "", "7900", "S", "N", kMcod, md5(9106, ""), 3, "", ""});
  // Representative's policy: the card's series and number cleared, the
  // representative's written.
  c.push_back({"representative, insurer given", {9107, "5402", "5400", "PS", "PN", 2, 1, kMcod, H}, 9107,
               "5402", "5400", "", "", kMcod, H, 2, "PS", "PN"});
  // Representative, no insurer, no series or number: only HASH; the
  // representative keeps the policy entered.
  c.push_back({"representative, empty", {9108, "", "5400", "", "", 2, 1, kMcod, H}, 9108,
               "5403", "5400", "OLD", "999", "000000", H, 1, "PSOLD", "PNOLD"});
  // Reserved with its digest, card of another type of stay: the digest of
  // the card's own insurer, which stays.
  c.push_back({"representative, reserved, other type of stay", {9109, R, "5400", "PS", "PN", 2, 1, kMcod, md5(9109, R)},
               9109, "5403", "5400", "", "", kMcod, md5(9109, "5403"), 2, "PS", "PN"});
  c.push_back({"representative, reserved, other digest", {9110, R, "5400", "PS", "PN", 2, 1, kMcod, H}, 9110,
               "5403", "5400", "", "", kMcod, H, 2, "PS", "PN"});
  c.push_back({"own, card of another type of stay", {9111, "5402", "5400", "AB", "1", 3, 0, kMcod, H}, 9111,
               "5402", "5400", "AB", "1", kMcod, H, 3, "", ""});
  // Representative, no insurer, a series alone: written with an empty number.
  c.push_back({"representative, empty, series given", {9112, "", "5400", "S2", "", 2, 1, kMcod, H}, 9112,
               "5403", "5400", "OLD", "999", "000000", H, 1, "S2", ""});
  return c;
}

}  // namespace

class IdentAnswersTest : public IdentFolder {};

TEST_F(IdentAnswersTest, AnswersOnFixtureCards) {
  open(dir.path());
  std::vector<Answer> rows;
  for (const Case& c : cases()) rows.push_back(c.answer);
  rows.push_back({9999999, "5402", "5400", "A", "B", 3, 0, kMcod, "X"});  // no such card
  const QString path = QDir(work.path()).filePath(QStringLiteral("out_101_0001.dbf"));
  writeAnswers(path, rows);

  TIdentAnswers answers(data, dm);
  const TIdentAnswers::Outcome out = answers.Apply(path);
  EXPECT_EQ(out.verdict, TIdentAnswers::Verdict::Applied);
  EXPECT_EQ(out.rows, int(rows.size()));
  EXPECT_EQ(out.updated, int(cases().size()));  // the missing card is not counted
  ASSERT_EQ(out.missing.size(), 1);
  EXPECT_TRUE(out.missing[0].contains(QStringLiteral("9999999"))) << out.missing[0].toStdString();
  EXPECT_TRUE(out.missing[0].contains(QStringLiteral("строка 13"))) << out.missing[0].toStdString();
  EXPECT_EQ(TIdentAnswers::DoneText(out.updated), U("Успешно обновлено 12 записей"));

  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cardText(c.card, "POLIS"), c.polis);
    EXPECT_EQ(cardText(c.card, "POL_OBL"), c.polObl);
    EXPECT_EQ(cardText(c.card, "SERIA"), c.seria);
    EXPECT_EQ(cardText(c.card, "NUMBER"), c.number);
    EXPECT_EQ(cardText(c.card, "MCOD"), c.mcod);
    EXPECT_EQ(cardText(c.card, "HASH"), c.hash);
    EXPECT_EQ(card(c.card, "VPOLIS").toInt(), c.vpolis);
    if (c.answer.predstav) {
      EXPECT_EQ(parentText(c.card, "SERIA"), c.pSeria);
      EXPECT_EQ(parentText(c.card, "NUMBER"), c.pNumber);
    }
  }
}

// The answers go to the file whether the card table is open or not; a
// closed one is not opened for them.
TEST_F(IdentAnswersTest, AClosedCardTableIsAnsweredAndStaysClosed) {
  open(dir.path());
  data.Stacion.Close();
  data.Parents.Close();
  std::vector<Answer> rows;
  for (const Case& c : cases()) rows.push_back(c.answer);
  const QString path = QDir(work.path()).filePath(QStringLiteral("out_101_0002.dbf"));
  writeAnswers(path, rows);
  TIdentAnswers answers(data, dm);
  EXPECT_EQ(answers.Apply(path).updated, int(cases().size()));
  EXPECT_FALSE(data.Stacion.Active());
  EXPECT_FALSE(data.Parents.Active());
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cardText(c.card, "POLIS"), c.polis);
    EXPECT_EQ(cardText(c.card, "HASH"), c.hash);
    if (c.answer.predstav) EXPECT_EQ(parentText(c.card, "NUMBER"), c.pNumber);
  }
}

TEST_F(IdentAnswersTest, HospitalTestByName) {
  open(dir.path());
  struct {
    const char* name;
    bool accepted;
  } names[] = {{"out_101_5.dbf", true}, {"OUT_101.DBF", true}, {"out_102_5.dbf", false},
               {"out.dbf", false},      {"out_1a1.dbf", false}, {"out_10.dbf", false}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    const QString path = QDir(work.path()).filePath(QString::fromLatin1(n.name));
    writeAnswers(path, {{9101, "5402", "5400", "AB", "1", 3, 0, kMcod, "H"}});
    const QStringList before = dump(file("STACION.DBF"));
    TIdentAnswers answers(data, dm);
    const auto out = answers.Apply(path);
    EXPECT_EQ(out.verdict, n.accepted ? TIdentAnswers::Verdict::Applied : TIdentAnswers::Verdict::OtherHospital);
    if (!n.accepted) {
      EXPECT_EQ(dump(file("STACION.DBF")), before);
    }
    QFile::remove(path);
  }
  EXPECT_EQ(TIdentAnswers::OtherHospitalText(), U("Файл ответов не принадлежит текущему ЛПУ!"));
}

TEST_F(IdentAnswersTest, WithoutLpuRowAnyNameIsTaken) {
  {
    ds::Table init;
    init.DatabaseName = dir.path();
    init.TableName = QStringLiteral("Init.dbf");
    init.Open();
    ASSERT_TRUE(init.Locate(QStringLiteral("ID"), QStringLiteral("lpu"), ds::loCaseInsensitive));
    init.Delete();
    init.Close();
  }
  open(dir.path());
  const QString path = QDir(work.path()).filePath(QStringLiteral("answer.dbf"));
  writeAnswers(path, {{9101, "5402", "5400", "AB", "1", 3, 0, kMcod, "H"}});
  TIdentAnswers answers(data, dm);
  EXPECT_EQ(answers.Apply(path).verdict, TIdentAnswers::Verdict::Applied);
  EXPECT_EQ(cardText(9101, "POLIS"), QStringLiteral("5402"));
}

TEST_F(IdentAnswersTest, BadFilesWriteNothing) {
  open(dir.path());
  const Answer good{9101, "5402", "5400", "AB", "1", 3, 0, kMcod, "H"};
  auto without = [](const char* name) {
    dbf::FieldList f = answerFields();
    std::erase_if(f, [&](const dbf::FieldDef& d) { return d.name == QLatin1String(name); });
    return f;
  };
  auto retyped = [](const char* name, dbf::FieldDef def) {
    dbf::FieldList f = answerFields();
    for (auto& d : f)
      if (d.name == QLatin1String(name)) d = def;
    return f;
  };
  Answer fraction = good;
  fraction.id = 12.5;
  Answer blankId = good;
  blankId.id = QVariant();
  Answer longMcod = good;  // wider than the card's MCOD
  longMcod.mcod = QStringLiteral("54010199");
  struct {
    const char* what;
    std::vector<Answer> rows;
    dbf::FieldList fields;
    QStringList mustSay;
  } bad[] = {
      {"no HASH", {good}, without("HASH"), {U("нет поля HASH")}},
      {"no PREDSTAV", {good}, without("PREDSTAV"), {U("нет поля PREDSTAV")}},
      {"ID as text", {good}, retyped("ID", dbf::FieldDef::character("ID", 10)), {U("поле ID должно быть числовым")}},
      {"HASH as number", {good}, retyped("HASH", dbf::FieldDef::numeric("HASH", 10)), {U("поле HASH должно быть символьным")}},
      {"fraction in row 2", {good, fraction}, retyped("ID", dbf::FieldDef::numeric("ID", 12, 2)),
       {U("строка 2"), U("поле ID"), U("не целое")}},
      {"blank ID in row 3", {good, good, blankId}, answerFields(), {U("строка 3"), U("поле ID")}},
      {"MCOD too long in row 2", {good, longMcod}, retyped("MCOD", dbf::FieldDef::character("MCOD", 10)),
       {U("строка 2"), U("поле MCOD"), U("STACION.DBF")}},
  };
  const QStringList cardsBefore = dump(file("STACION.DBF"));
  const QStringList parentsBefore = dump(file("PARENTS.DBF"));
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    const QString path = QDir(work.path()).filePath(QStringLiteral("out_101_bad.dbf"));
    QFile::remove(path);
    writeAnswers(path, b.rows, b.fields);
    TIdentAnswers answers(data, dm);
    try {
      answers.Apply(path);
      ADD_FAILURE() << "accepted";
    } catch (const ds::EDatabaseError& e) {
      EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(path))) << e.message().toStdString();
      for (const QString& s : b.mustSay) EXPECT_TRUE(e.message().contains(s)) << e.message().toStdString();
    }
    EXPECT_EQ(dump(file("STACION.DBF")), cardsBefore);
    EXPECT_EQ(dump(file("PARENTS.DBF")), parentsBefore);
  }
  // A file cut inside its rows.
  {
    const QString cut = QDir(work.path()).filePath(QStringLiteral("out_101_cut.dbf"));
    writeAnswers(cut, {good, good, good});
    QFile f(cut);
    ASSERT_TRUE(f.resize(f.size() - 60));
    TIdentAnswers answers(data, dm);
    try {
      answers.Apply(cut);
      ADD_FAILURE() << "accepted";
    } catch (const ds::EDatabaseError& e) {
      EXPECT_TRUE(e.message().contains(U("обрезан"))) << e.message().toStdString();
    }
    EXPECT_EQ(dump(file("STACION.DBF")), cardsBefore);
  }
  // An empty file.
  const QString empty = QDir(work.path()).filePath(QStringLiteral("out_101_empty.dbf"));
  writeAnswers(empty, {});
  TIdentAnswers answers(data, dm);
  EXPECT_EQ(answers.Apply(empty).verdict, TIdentAnswers::Verdict::Empty);
  EXPECT_EQ(TIdentAnswers::EmptyText(), U("Файл ответов пуст"));
  EXPECT_EQ(dump(file("STACION.DBF")), cardsBefore);
}

// A card number in the messages as the card table holds it, whatever the
// answer's field: digits without an exponent or a point; a number that is
// no card number is quoted with the places of its field.
TEST_F(IdentAnswersTest, CardNumbersInTheMessages) {
  open(dir.path());
  struct {
    dbf::FieldDef id;
    QVariant value;
    QString said;  // the line of a card not found, or the error
  } cases[] = {
      {dbf::FieldDef::numeric("ID", 9), 800000000, U("строка 1: карта № 800000000 не найдена, ответ не применен")},
      {dbf::FieldDef::numeric("ID", 12), 202600000, U("строка 1: карта № 202600000 не найдена, ответ не применен")},
      {dbf::FieldDef::numeric("ID", 9), 999999999, U("строка 1: карта № 999999999 не найдена, ответ не применен")},
      {dbf::FieldDef::numeric("ID", 9), -5, U("строка 1: карта № -5 не найдена, ответ не применен")},
      {dbf::FieldDef::numeric("ID", 12, 2), 800000000, U("строка 1: карта № 800000000 не найдена, ответ не применен")},
      {dbf::FieldDef::numeric("ID", 12, 2), 12.5, U("строка 1, поле ID: \"12.50\" не целое число.")},
      {dbf::FieldDef::numeric("ID", 9), QVariant(), U("строка 1, поле ID: пусто, а нужен номер карты.")},
  };
  const QString path = QDir(work.path()).filePath(QStringLiteral("out_101_n.dbf"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.toString().toStdString());
    dbf::FieldList fields = answerFields();
    fields[0] = c.id;
    QFile::remove(path);
    writeAnswers(path, {{c.value, "5402", "5400", "AB", "1", 3, 0, kMcod, "H"}}, fields);
    TIdentAnswers answers(data, dm);
    QString said;
    try {
      const TIdentAnswers::Outcome out = answers.Apply(path);
      said = out.missing.join('\n');
    } catch (const ds::EDatabaseError& e) {
      said = e.message();
    }
    const QString file = U("Файл ") + QDir::toNativeSeparators(c.said.startsWith(U("строка 1:")) ? QStringLiteral("out_101_n.dbf") : path);
    EXPECT_TRUE(said.startsWith(file + U(", ") + c.said)) << said.toStdString();
  }
}

TEST_F(IdentAnswersTest, StoppedHalfWayThenAgainEqualsOneRun) {
  // Folder A: one clean run; folder B: a failure at row 7, then the file again.
  QTemporaryDir other;
  build(other.path());
  std::vector<Answer> rows;
  for (const Case& c : cases()) rows.push_back(c.answer);
  const QString path = QDir(work.path()).filePath(QStringLiteral("out_101_1.dbf"));
  writeAnswers(path, rows);

  open(dir.path());
  {
    TIdentAnswers clean(data, dm);
    clean.Apply(path);
  }
  data.CloseTables();
  TData dataB;
  OpenDataFolder(dataB, other.path());
  dataB.SetTipStac(1);
  {
    TIdentAnswers broken(dataB, dm);
    broken.BeforeRow = [](int row) {
      if (row == 7) throw ds::EDatabaseError(QStringLiteral("injected"));
    };
    EXPECT_THROW(broken.Apply(path), ds::EDatabaseError);
  }
  EXPECT_NE(dump(fileIn(other.path(), "STACION.DBF")), dump(file("STACION.DBF")));
  {
    TIdentAnswers again(dataB, dm);
    EXPECT_EQ(again.Apply(path).updated, int(cases().size()));
    // And once more: nothing changes.
    TIdentAnswers third(dataB, dm);
    third.Apply(path);
  }
  EXPECT_EQ(dump(fileIn(other.path(), "STACION.DBF")), dump(file("STACION.DBF")));
  EXPECT_EQ(dump(fileIn(other.path(), "PARENTS.DBF")), dump(file("PARENTS.DBF")));
}

// A value that passes the file's check but does not fit the card's field
// stops the answers at its row, as an update of that row alone would: the
// rows before it are written, the rows from it on are not.
TEST_F(IdentAnswersTest, AValueTheCardCannotHoldStopsTheAnswersAtItsRow) {
  open(dir.path());
  dbf::FieldList fields = answerFields();
  for (dbf::FieldDef& f : fields)
    if (f.name == QStringLiteral("VPOLIS")) f = dbf::FieldDef::numeric("VPOLIS", 2);  // the card's is N 1
  const QString H = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
  const std::vector<Answer> rows = {{9101, "5402", "5400", "AB", "1", 3, 0, kMcod, H},
                                    {9107, "5402", "5400", "PS", "PN", 2, 1, kMcod, H},
                                    {9111, "5402", "5400", "AB", "2", 12, 0, kMcod, H},
                                    {9102, "5402", "5400", "AB", "3", 3, 0, kMcod, H}};
  const QString path = QDir(work.path()).filePath(QStringLiteral("out_101_2.dbf"));
  writeAnswers(path, rows, fields);
  const QString before9111 = cardText(9111, "NUMBER"), before9102 = cardText(9102, "NUMBER");
  TIdentAnswers answers(data, dm);
  EXPECT_THROW(answers.Apply(path), ds::EDatabaseError);
  EXPECT_EQ(cardText(9101, "NUMBER"), QStringLiteral("1"));
  EXPECT_EQ(cardText(9107, "POLIS"), QStringLiteral("5402"));
  EXPECT_EQ(parentText(9107, "SERIA"), QStringLiteral("PS"));
  EXPECT_EQ(cardText(9111, "NUMBER"), before9111);
  EXPECT_EQ(cardText(9102, "NUMBER"), before9102);
}

// Updates are written a few cards at a time; an answer given twice (the
// second right after the first, and over more than one group of cards)
// still meets the card as the first left it.
TEST_F(IdentAnswersTest, EachAnswerTwiceInARowEqualsOnce) {
  QTemporaryDir other;
  build(other.path());
  std::vector<Answer> once, twice;
  for (const Case& c : cases()) {
    once.push_back(c.answer);
    twice.push_back(c.answer);
    twice.push_back(c.answer);
  }
  const QString path1 = QDir(work.path()).filePath(QStringLiteral("out_101_once.dbf"));
  const QString path2 = QDir(work.path()).filePath(QStringLiteral("out_101_twice.dbf"));
  writeAnswers(path1, once);
  writeAnswers(path2, twice);
  open(dir.path());
  TIdentAnswers(data, dm).Apply(path1);
  data.CloseTables();
  TData dataB;
  OpenDataFolder(dataB, other.path());
  dataB.SetTipStac(1);
  EXPECT_EQ(TIdentAnswers(dataB, dm).Apply(path2).updated, int(twice.size()));
  EXPECT_EQ(dump(fileIn(other.path(), "STACION.DBF")), dump(file("STACION.DBF")));
  EXPECT_EQ(dump(fileIn(other.path(), "PARENTS.DBF")), dump(file("PARENTS.DBF")));
}

// Another workstation edits the card of the seventh answer: the answers
// before it are written, it and those after it are not (its update waits
// for the card, then is refused), and the file applied again once the card
// is free completes them.
TEST_F(IdentAnswersTest, ACardAnotherWorkstationHoldsStopsTheAnswersAtItsRow) {
  open(dir.path());
  std::vector<Answer> rows;
  for (const Case& c : cases()) rows.push_back(c.answer);
  const QString path = QDir(work.path()).filePath(QStringLiteral("out_101_held.dbf"));
  writeAnswers(path, rows);
  auto other = dbf::Table::open(file("STACION.DBF"), {});  // its locks meet ours as another process's
  ASSERT_TRUE(other.ok());
  dbf::Record r = other.value()->blankRecord();
  uint32_t held = 0;
  for (uint32_t n = 1; n <= other.value()->recordCount() && !held; ++n) {
    ASSERT_TRUE(other.value()->read(n, r).ok());
    if (r.number(r.indexOf(u"ID")) == 9107.0) held = n;
  }
  ASSERT_NE(held, 0u);
  ASSERT_TRUE(other.value()->lockRecord(held).ok());
  EXPECT_THROW(TIdentAnswers(data, dm).Apply(path), ds::EDatabaseError);
  const std::vector<Case> all = cases();
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].what);
    EXPECT_EQ(cardText(all[i].card, "HASH"), i < 6 ? all[i].hash : QStringLiteral("OLDHASH"));
    if (all[i].answer.predstav) EXPECT_EQ(parentText(all[i].card, "SERIA"), QStringLiteral("PSOLD"));
  }
  other.value()->unlockRecord(held);
  other.value().reset();
  EXPECT_EQ(TIdentAnswers(data, dm).Apply(path).updated, int(all.size()));
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cardText(c.card, "HASH"), c.hash);
    if (c.answer.predstav) EXPECT_EQ(parentText(c.card, "NUMBER"), c.pNumber);
  }
}

TEST_F(IdentAnswersTest, RefusedWhileTheCardIsEditedAndTheOpenCardShowsTheAnswer) {
  open(dir.path());
  const QString path = QDir(work.path()).filePath(QStringLiteral("out_101_2.dbf"));
  writeAnswers(path, {{9101, "5402", "5400", "AB", "1", 3, 0, kMcod, "H"}});
  ASSERT_TRUE(data.Stacion.Locate(QStringLiteral("ID"), 9101));
  data.Stacion.Edit();
  const QStringList before = dump(file("STACION.DBF"));
  {
    TIdentAnswers answers(data, dm);
    EXPECT_EQ(answers.Apply(path).verdict, TIdentAnswers::Verdict::CardBeingEdited);
  }
  EXPECT_EQ(dump(file("STACION.DBF")), before);
  data.Stacion.Cancel();
  TIdentAnswers answers(data, dm);
  EXPECT_EQ(answers.Apply(path).verdict, TIdentAnswers::Verdict::Applied);
  EXPECT_EQ(data.Stacion.FieldByName(QStringLiteral("ID"))->AsInteger(), 9101);
  EXPECT_EQ(data.Stacion.FieldByName(QStringLiteral("POLIS"))->AsString().trimmed(), QStringLiteral("5402"));
  EXPECT_EQ(data.Stacion.FieldByName(QStringLiteral("HASH"))->AsString().trimmed(), QStringLiteral("H"));
}

TEST(IdentAnswersNames, DialogFilterTakesAnyLetterCase) {
  const QString f = TIdentAnswers::DialogFilter();
  // Shown: the name and the pattern as the user knows it.
  EXPECT_EQ(f.left(f.lastIndexOf(QStringLiteral(" ("))), U("Файлы ответов на запрос идентификации (OUT_*.DBF)"))
      << f.toStdString();
  // Matched: the last group, in any letter case.
  const int open = f.lastIndexOf('('), close = f.lastIndexOf(')');
  const QString mask = f.mid(open + 1, close - open - 1);
  const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(mask));
  for (const char* yes : {"out_101.dbf", "OUT_101.DBF", "Out_101_2.Dbf"})
    EXPECT_TRUE(re.match(QString::fromLatin1(yes)).hasMatch()) << yes;
  for (const char* no : {"in_101.dbf", "out101.dbf", "out_101.dbx"})
    EXPECT_FALSE(re.match(QString::fromLatin1(no)).hasMatch()) << no;
  EXPECT_EQ(TIdentAnswers::HospitalCodeOf(QStringLiteral("out_007.dbf")), 7);
  EXPECT_EQ(TIdentAnswers::HospitalCodeOf(QStringLiteral("123abc")), 123);
  EXPECT_FALSE(TIdentAnswers::HospitalCodeOf(QStringLiteral("out.dbf")));
}
