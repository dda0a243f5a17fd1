// What a treatment stage and a service of a stage need before they are
// saved, and what a save and a delete do besides.
#include "database/DataModul.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>

namespace {

// Checks what the data module demands when a stage row of MTL or a service row of MTLUSL is
// posted, and what deleting a stage takes with it, together with the code-list matching those
// rules use. StageRules builds and opens a data folder, collects the module's messages, and sets
// Stacion on its first card, so new stages take that card's ID. ServiceRules puts Stacion and MTL
// on the card and stage of the first stored service and keeps that stage's end date. A refused
// post throws EAbort after a single message that joins every problem, each ending in "\n\r".
TEST(CodeLists, Matching) {
  struct {
    const char* list;
    const char* code;
    bool match;
  } cases[] = {
      {"A00-B99", "B20.1", true},   {"B99-A00", "B20.1", true},   {",I20, I21", "I21.4", true},
      {"", "I21.4", false},         {"I20", "I2", false},         {"I20", "I20.0", true},
      {"I10-I11.9", "I11.9", true}, {"I10-I11.9", "I12", false},  {"I60.9-I64", "I63.5", true},
      {"i20", "I20.1", true},       {"C16.9-C80,Z51.1", "Z51.1", true}, {"K35.3-K35.8", "K36", false},
  };
  // A plain code matches codes that start with it ("I20" takes "I20.0" but not "I2"). A range
  // matches in either order and includes its ends ("I11.9"). List entries are split by commas,
  // with blanks skipped. Letters compare regardless of case. An empty list matches nothing.
  for (const auto& c : cases)
    EXPECT_EQ(CodeListMatches(QString::fromLatin1(c.list), QString::fromLatin1(c.code)), c.match)
        << c.list << " / " << c.code;
}

class StageRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    data.ShowMessage = [this](const QString& m) { messages << m; };
    OpenDataFolder(data, dir.path());
    data.Stacion.First();
  }
  // Looks up a column of the current MTL row by its Latin-1 name.
  ds::Field* m(const char* name) { return data.MTL.FieldByName(QString::fromLatin1(name)); }
  // A new ordinary stage of the current card with every required entry.
  void appendCompleteStage() {
    data.MTL.Append();
    // The stage takes its card's ID from the current Stacion row.
    m("ID")->SetValue(data.Stacion.FieldByName("ID")->Value());
    m("NOM_MTL")->SetAsInteger(9);
    m("VIDMTL")->SetAsInteger(0);
    m("STAC_DIAG")->SetAsString("I10");
    // The MES code 10101 covers the diagnosis I10; MesCodeMustCoverTheDiagnosisUnlessHighTech
    // swaps in 10201, which does not.
    m("KOD_MES")->SetAsString("10101");
    for (const char* f : {"KURACIA", "STAN_OBSL", "STAN_LECEN", "KACH_MES"}) m(f)->SetAsInteger(1);
    m("INTENSIV")->SetAsInteger(0);
    m("INTERRUPT")->SetAsInteger(0);
    // A surname needs at least three letters; DoctorSurnameOfTwoLettersIsRefused shows that two
    // are refused.
    m("VR_FIO")->SetAsString(QString::fromUtf8("Петров"));
    m("VR_SPEC")->SetAsString("27");
  }

  QTemporaryDir dir;
  TData data;
  QStringList messages;
};

TEST_F(StageRules, EmptyStageListsEverythingMissing) {
  data.MTL.Append();
  m("ID")->SetValue(data.Stacion.FieldByName("ID")->Value());
  m("VIDMTL")->SetAsInteger(0);
  // The defaults fill INTENSIV and INTERRUPT.
  m("INTENSIV")->Clear();
  m("INTERRUPT")->Clear();
  // Nine missing items come in one message, and the surname and specialty items end in a doubled
  // "\n\r".
  EXPECT_THROW(data.MTL.Post(), ds::EAbort);
  ASSERT_EQ(messages.size(), 1);
  const QString expected = QString::fromUtf8(
      "Не указан диагноз!\n\r"
      "Не указана категория сложности курации!\n\r"
      "Не указан стандарт обследования!\n\r"
      "Не указан стандарт лечения!\n\r"
      "Не указаны критерии качества МЭС!\n\r"
      "Не указана интенсивная терапия!\n\r"
      "Не указана законченность случая !\n\r"
      "Не указана фамилия лечащего врача!\n\r\n\r"
      "Не указана специальность лечащего врача!\n\r\n\r");
  EXPECT_EQ(messages[0], expected);
  // A refused post leaves the row unposted, so the test must cancel it itself.
  EXPECT_NE(data.MTL.State(), ds::DataSetState::Browse);
  data.MTL.Cancel();
}

TEST_F(StageRules, CompleteStageIsSavedWithTheCardIdentity) {
  appendCompleteStage();
  data.MTL.Post();
  EXPECT_TRUE(messages.isEmpty());
  auto c = [&](const char* f) { return data.Stacion.FieldByName(QString::fromLatin1(f)); };
  // On posting, DETECT gets the card's surname, name, patronymic, birth date, admission date and
  // history number, joined by colons, with the dates as dd.MM.yyyy.
  EXPECT_EQ(m("DETECT")->AsString(), c("FAMILY")->AsString() + ":" + c("NAME")->AsString() + ":" + c("FATHER")->AsString() +
                                         ":" + c("DR")->AsDate().toString("dd.MM.yyyy") + ":" +
                                         c("IN_STAC")->AsDate().toString("dd.MM.yyyy") + ":" + c("NOMIB")->AsString());
}

TEST_F(StageRules, MesCodeMustCoverTheDiagnosisUnlessHighTech) {
  appendCompleteStage();
  m("KOD_MES")->SetAsString("10201");
  EXPECT_THROW(data.MTL.Post(), ds::EAbort);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0], QString::fromUtf8("Несоответствие кода МЭС (10201) и диагноза стационара (I10)\n\r"));
  // With OPLAT set to 6 the same row posts, and no second message comes.
  m("OPLAT")->SetAsInteger(6);
  data.MTL.Post();
  EXPECT_EQ(messages.size(), 1);
}

TEST_F(StageRules, ServiceStageNeedsOnlyItsDiagnosis) {
  data.MTL.Append();
  m("ID")->SetValue(data.Stacion.FieldByName("ID")->Value());
  m("NOM_MTL")->SetAsInteger(9);
  // With VIDMTL 1, the refusal below names the diagnosis alone, and giving it is enough to post.
  m("VIDMTL")->SetAsInteger(1);
  EXPECT_THROW(data.MTL.Post(), ds::EAbort);
  EXPECT_EQ(messages.value(0), QString::fromUtf8("Не указан диагноз!\n\r"));
  m("STAC_DIAG")->SetAsString("I10");
  data.MTL.Post();
}

TEST_F(StageRules, DoctorSurnameOfTwoLettersIsRefused) {
  appendCompleteStage();
  m("VR_FIO")->SetAsString(QString::fromUtf8("Ли"));
  EXPECT_THROW(data.MTL.Post(), ds::EAbort);
  EXPECT_EQ(messages.value(0), QString::fromUtf8("Не указана фамилия лечащего врача!\n\r\n\r"));
  m("VR_FIO")->SetAsString(QString::fromUtf8("Лим"));
  data.MTL.Post();
}

class ServiceRules : public StageRules {
 protected:
  void SetUp() override {
    StageRules::SetUp();
    // At least one stored service is needed, since its card and stage become the current ones.
    ASSERT_GT(data.tMTLUSL.RecordCount(), 0);
    data.tMTLUSL.First();
    ASSERT_TRUE(data.Stacion.Locate("ID", data.tMTLUSL.FieldByName("ID")->AsFloat()));
    ASSERT_TRUE(data.MTL.Locate("NOM_MTL", data.tMTLUSL.FieldByName("NOM_MTL")->AsInteger()));
    end = data.MTL.FieldByName("END")->AsDate();
    // The end date must be valid, because the date tests place services on it and one day past it.
    ASSERT_TRUE(end.isValid());
  }
  // Only the date, code and count are filled in; the stage number comes from the current MTL row,
  // as checked at 677.
  void appendService(const QDate& day, const char* code, int count) {
    data.MTLUSL.Append();
    data.MTLUSL.FieldByName("dokaz")->SetAsDate(day);
    data.MTLUSL.FieldByName("uslug")->SetAsString(QString::fromLatin1(code));
    data.MTLUSL.FieldByName("kolvo")->SetAsInteger(count);
  }
  QDate end;
};

TEST_F(ServiceRules, ServiceDatesWithinTheStage) {
  const int before = data.MTLUSL.RecordCount();
  appendService(end, "A09.05.03", 1);
  data.MTLUSL.Post();
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_EQ(data.MTLUSL.RecordCount(), before + 1);
  EXPECT_EQ(data.MTLUSL.FieldByName("nom_mtl")->AsInteger(), data.MTL.FieldByName("NOM_MTL")->AsInteger());

  // One day past the stage end is refused with the date message.
  appendService(end.addDays(1), "A06.09.07", 1);
  EXPECT_THROW(data.MTLUSL.Post(), ds::EAbort);
  EXPECT_EQ(messages.value(0), QString::fromUtf8("Неверная дата оказания услуги\n\r"));
  data.MTLUSL.Cancel();

  messages.clear();
  // An empty code and a zero count are both reported in the one message.
  appendService(end, "", 0);
  EXPECT_THROW(data.MTLUSL.Post(), ds::EAbort);
  EXPECT_EQ(messages.value(0), QString::fromUtf8("Не выбрано наименование услуги\n\rКоличество услуг указано или равно нулю\n\r"));
  data.MTLUSL.Cancel();
}

TEST_F(ServiceRules, TheDuplicateTestLeavesTheEditedRowOut) {
  data.MTLUSL.First();
  // The quantity of a stored service changes.
  data.MTLUSL.Edit();
  // Changing a stored service's own count must not count as a repetition of itself.
  data.MTLUSL.FieldByName("kolvo")->SetAsInteger(data.MTLUSL.FieldByName("kolvo")->AsInteger() + 1);
  data.MTLUSL.Post();
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
  // So does its date, within the stage.
  data.MTLUSL.First();
  data.MTLUSL.Edit();
  data.MTLUSL.FieldByName("dokaz")->SetAsDate(end);
  data.MTLUSL.Post();
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
  const QString code = data.MTLUSL.FieldByName("uslug")->AsString().trimmed();
  ASSERT_EQ(data.MTLUSL.FieldByName("dokaz")->AsDate(), end);
  // A real repetition: another row made the same as the first.
  appendService(end, code.toLatin1().constData(), 1);
  EXPECT_THROW(data.MTLUSL.Post(), ds::EAbort);
  EXPECT_EQ(messages.value(0), QString::fromUtf8("В указанную дату данная услуга уже оказывалась\n\r"));
  data.MTLUSL.Cancel();
  messages.clear();
  // ... also by editing another row into it.
  if (data.MTLUSL.FieldByName("uslug")->AsString().trimmed() == code) data.MTLUSL.First();
  else data.MTLUSL.Last();
  if (data.MTLUSL.FieldByName("uslug")->AsString().trimmed() == code) data.MTLUSL.Next();
  data.MTLUSL.Edit();
  data.MTLUSL.FieldByName("dokaz")->SetAsDate(end);
  data.MTLUSL.FieldByName("uslug")->SetAsString(code);
  // Turning another row into a copy by editing is refused just as an append is.
  EXPECT_THROW(data.MTLUSL.Post(), ds::EAbort);
  EXPECT_EQ(messages.value(0), QString::fromUtf8("В указанную дату данная услуга уже оказывалась\n\r"));
  data.MTLUSL.Cancel();
}

TEST_F(ServiceRules, TheSameServiceInAnotherStageIsNoRepetition) {
  data.MTLUSL.First();
  const QDate day = data.MTLUSL.FieldByName("dokaz")->AsDate();
  const QString code = data.MTLUSL.FieldByName("uslug")->AsString().trimmed();
  const QVariant serviceStage = data.MTL.FieldByName("NOM_MTL")->Value();
  ASSERT_TRUE(data.MTL.Locate("NOM_MTL", 1));
  ASSERT_NE(serviceStage.toInt(), 1);
  // Stage 1 must be another stage, and the service's day must lie within stage 1's dates, or the
  // date rule would refuse the row first.
  if (data.MTL.FieldByName("START")->AsDate() > day || data.MTL.FieldByName("END")->AsDate() < day) GTEST_SKIP();
  appendService(day, code.toLatin1().constData(), 1);
  data.MTLUSL.Post();
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
  // The new row belongs to stage 1, the current MTL row, and not to the stage that already holds
  // the code.
  EXPECT_EQ(data.MTLUSL.FieldByName("nom_mtl")->AsInteger(), 1);
}

TEST_F(ServiceRules, StageWithoutEndTakesNoService) {
  data.MTL.Edit();
  // With the stage's end cleared, even a service dated on the old end is refused.
  data.MTL.FieldByName("END")->Clear();
  appendService(end, "A09.05.03", 1);
  EXPECT_THROW(data.MTLUSL.Post(), ds::EAbort);
  EXPECT_EQ(messages.value(0), QString::fromUtf8("Неверная дата оказания услуги\n\r"));
  data.MTLUSL.Cancel();
  data.MTL.Cancel();
}

TEST_F(ServiceRules, DeletingAStageDeletesItsOwnServicesLeavesAndOncologyCase) {
  const QVariant card = data.Stacion.FieldByName("ID")->Value();
  const QVariant nom = data.MTL.FieldByName("NOM_MTL")->Value();
  // The first service's stage is expected to have VIDMTL 1.
  ASSERT_EQ(data.MTL.FieldByName("VIDMTL")->AsInteger(), 1);
  // Runs one statement over the data folder, binding :id to the card, :nom to the stage and :onco
  // to the oncology case, each only if the statement uses it.
  auto exec = [&](const QString& sql, const QVariant& stage, const QVariant& onco = {}) {
    ds::Query q("add");
    q.DatabaseName = dir.path();
    q.SetSQL(sql);
    if (sql.contains(":id")) q.ParamByName("id")->SetValue(card);
    if (sql.contains(":nom")) q.ParamByName("nom")->SetValue(stage);
    if (sql.contains(":onco")) q.ParamByName("onco")->SetValue(onco);
    q.ExecSQL();
  };
  // This stage and another stage (7) of the same card each get a leave, a
  // service, an oncology case with a refusal and a diagnostic beneath it,
  // and a direction.
  for (const auto& [stage, onco] : {std::pair<QVariant, int>{nom, 900}, {7, 901}}) {
    // Case numbers 900 and 901 keep these rows apart from the oncology cases of other cards, which
    // the checks take to be below 900.
    exec("insert into mtlusl (ID, NOM_MTL) values (:id, :nom)", stage);
    exec("insert into otpusk (ID, NOM_MTL) values (:id, :nom)", stage);
    exec("insert into ONCOLOGY (ID, NOM_MTL, ID_ONCO) values (:id, :nom, :onco)", stage, onco);
    exec("insert into ONCO_DECLINE (ID_ONCO) values (:onco)", stage, onco);
    exec("insert into ONCO_DIAGNOSTIC (ID_ONCO) values (:onco)", stage, onco);
    exec("insert into ONCO_DIRECTION (ID, NOM_MTL) values (:id, :nom)", stage);
  }
  // Returns the sorted integer values of one column for a where clause, binding :id when the
  // clause uses it.
  auto column = [&](const char* table, const char* field, const char* where) {
    ds::Query q("count");
    q.DatabaseName = dir.path();
    q.SetSQL(QStringLiteral("select %2 from %1 where %3")
                 .arg(QString::fromLatin1(table), QString::fromLatin1(field), QString::fromLatin1(where)));
    if (QString::fromLatin1(where).contains(":id")) q.ParamByName("id")->SetValue(card);
    q.Open();
    QList<int> out;
    for (q.First(); !q.Eof(); q.Next()) out << int(q.FieldByName(QString::fromLatin1(field))->AsInteger());
    std::sort(out.begin(), out.end());
    return out;
  };
  // Taken before the delete so it can be compared after.
  const QList<int> otherCards = column("ONCOLOGY", "ID_ONCO", "ID_ONCO < 900");
  // Deleting the current stage must remove its rows in mtlusl, otpusk, ONCOLOGY and
  // ONCO_DIRECTION, along with the decline and diagnostic rows under its case 900, while stage 7
  // and case 901 remain.
  data.MTL.Delete();
  EXPECT_EQ(column("mtlusl", "NOM_MTL", "ID=:id"), QList<int>{7});
  EXPECT_EQ(column("otpusk", "NOM_MTL", "ID=:id"), QList<int>{7});
  EXPECT_EQ(column("ONCOLOGY", "NOM_MTL", "ID=:id"), QList<int>{7});
  EXPECT_EQ(column("ONCO_DIRECTION", "NOM_MTL", "ID=:id"), QList<int>{7});
  EXPECT_EQ(column("ONCO_DECLINE", "ID_ONCO", "ID_ONCO >= 900"), QList<int>{901});
  EXPECT_EQ(column("ONCO_DIAGNOSTIC", "ID_ONCO", "ID_ONCO >= 900"), QList<int>{901});
  // The oncology cases of other cards stay.
  EXPECT_EQ(column("ONCOLOGY", "ID_ONCO", "ID_ONCO < 900"), otherCards);
}

}  // namespace
