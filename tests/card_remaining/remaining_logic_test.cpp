// The decisions of the representative dialog, the insurer picker and the
// remaining handlers of the card editor, on a built data folder opened the
// program's way: the representative's completeness check and policy lookup,
// the type-ahead of the territory list, capitals on key press, the MES term,
// the check of the previous intermediate card and the new intermediate card.
#include "card/IntermediateCard.h"
#include "card/NewCard.h"
#include "card/ParentsCheck.h"
#include "card/StacPages.h"
#include "card/Stacion.h"
#include "card/TypeAhead.h"
#include "database/DataModul.h"
#include "platform/dataset/errors.h"
#include "tools/fixture/FixtureBuilder.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

namespace {

QString S(const char* utf8) { return QString::fromUtf8(utf8); }
const QString kHome = QStringLiteral(HARVEL_HOME_TERRITORY);

// --- The representative's completeness check ----------------------------------------

card::ParentsEntry complete() {
  return {S("5400999900000001"), S("50 03"), S("123456"), S("г. Новосибирск, ул. Ленина, 1"), S("Иванов"),
          S("Иван"), S("Иванович"), QDate(1980, 2, 3), kHome};
}
const card::ParentsCard kLocalCard{kHome, kHome, false};

const char* const kAll[] = {"Не указан номер полиса",
                            "Не заполнена серия паспорта",
                            "Не заполнен номер паспорта",
                            "Не заполнен адрес регистрации по месту жительства",
                            "Не указана фамилия",
                            "Не указано имя ",
                            "Не указано отчество ",
                            "Не указана дата рождения",
                            "Не указан статус представителя пациента",
                            "Несовпадение области проживания ребенка и его представителя"};

QString line(int i) { return S(kAll[i]) + QStringLiteral("\n\r"); }

TEST(ParentsFindings, EachEmptyFieldAlone) {
  EXPECT_TRUE(card::ParentsFindings(complete(), kLocalCard, kHome).isEmpty());
  using Blank = void (*)(card::ParentsEntry&);
  const Blank blanks[] = {
      [](card::ParentsEntry& p) { p.number = QStringLiteral("   "); },
      [](card::ParentsEntry& p) { p.docS.clear(); },
      [](card::ParentsEntry& p) { p.docN = QStringLiteral(" "); },
      [](card::ParentsEntry& p) { p.adr.clear(); },
      [](card::ParentsEntry& p) { p.family.clear(); },
      [](card::ParentsEntry& p) { p.name = QStringLiteral("  "); },
      [](card::ParentsEntry& p) { p.father.clear(); },
      [](card::ParentsEntry& p) { p.dr = QDate(); },
  };
  for (int i = 0; i < 8; ++i) {
    card::ParentsEntry p = complete();
    blanks[i](p);
    EXPECT_EQ(card::ParentsFindings(p, kLocalCard, kHome), QStringList{line(i)}) << i;
  }
}

TEST(ParentsFindings, StatusAndRegion) {
  const QString other = QStringLiteral("5200");
  const struct {
    const char* polObl;
    bool status;
    const char* cardObl;
    const char* parentObl;
    QStringList lines;
  } cases[] = {
      // a local card needs no status
      {nullptr, false, nullptr, nullptr, {}},
      // a card insured in another territory does
      {"5200", false, nullptr, nullptr, {line(8)}},
      {"5200", true, nullptr, nullptr, {}},
      // regions are whole numbers: zeros and blanks in front do not count
      {nullptr, false, "54", "0054", {}},
      {nullptr, false, " 54 ", "54", {}},
      {nullptr, false, "5400", "54", {line(9)}},
      {nullptr, false, "5400", "", {line(9)}},
      {nullptr, false, "", "", {}},
      // the territory of insurance too: the home code written otherwise is home
      {"05400", false, nullptr, nullptr, {}},
      {"5200", false, "5400", "5200", {line(8), line(9)}},
  };
  for (const auto& c : cases) {
    card::ParentsEntry p = complete();
    if (c.parentObl) p.obl = S(c.parentObl);
    const card::ParentsCard cardSide{c.polObl ? S(c.polObl) : kHome, c.cardObl ? S(c.cardObl) : kHome, c.status};
    EXPECT_EQ(card::ParentsFindings(p, cardSide, kHome), c.lines)
        << (c.polObl ? c.polObl : "home") << " " << (c.cardObl ? c.cardObl : "home") << "/"
        << (c.parentObl ? c.parentObl : "home");
  }
  (void)other;
}

TEST(ParentsFindings, AllInOrderInOneText) {
  const card::ParentsEntry empty{};
  const QStringList lines = card::ParentsFindings(empty, {QStringLiteral("5200"), kHome, false}, kHome);
  ASSERT_EQ(lines.size(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(lines[i], line(i));
  QString text = S("Обнаружены ошибки заполнения:\n\r");
  for (int i = 0; i < 10; ++i) text += line(i);
  EXPECT_EQ(card::ParentsErrorText(lines), text);
  // A local card with an empty representative: the eight empty fields and the region.
  const QStringList local = card::ParentsFindings(empty, kLocalCard, kHome);
  ASSERT_EQ(local.size(), 9);
  EXPECT_EQ(local.last(), line(9));
}

// --- On the built data folder ----------------------------------------------------------------

class Folder : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    OpenDataFolder(data, dir.path());
    TStacDays::Install(data);
  }
  ds::Field* f(const char* n) { return data.Stacion.FieldByName(QString::fromLatin1(n)); }
  ds::Field* p(const char* n) { return data.Parents.FieldByName(QString::fromLatin1(n)); }
  void edit() {
    if (data.Stacion.State() == ds::DataSetState::Browse) data.Stacion.Edit();
  }
  // Every file of the folder and its subfolders, by path.
  QMap<QString, QByteArray> files() {
    QMap<QString, QByteArray> m;
    QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (file.open(QIODevice::ReadOnly)) m.insert(file.fileName(), file.readAll());
    }
    return m;
  }
  // The card with the most operations, made intermediate (number 1) and saved.
  double intermediateCard() {
    double best = 0;
    int most = -1;
    for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next())
      if (data.Operat.RecordCount() > most) most = data.Operat.RecordCount(), best = f("ID")->AsFloat();
    EXPECT_TRUE(data.Stacion.Locate("ID", best));
    edit();
    f("NUM_KARTA")->SetAsInteger(1);
    data.Stacion.PostAndFlush();
    return best;
  }

  QTemporaryDir dir;
  TData data;
};

TEST_F(Folder, RepresentativeLookup) {
  data.Stacion.First();
  const QDate kept(1999, 9, 9);
  const struct {
    const char* seria;
    const char* number;
    bool found;
    const char* family;
    QDate dr;
  } cases[] = {
      {"", "5400999900000001", true, "БЕЗСЕРИЙНЫЙ", QDate(1971, 3, 15)},   // no series
      {" АБ ", " 123 ", true, "ГОДОВОЙ", QDate(1960, 1, 1)},               // a year alone
      {"", "5400999900000003", true, "НЕВЕРНАЯ", kept},                    // an invalid birthday keeps DR
      {"", "1111111111111111", false, "", kept},                           // not in the base
      {"АБ", "", false, "", kept},                                         // a series alone waits
      {"ВВ", "123", false, "", kept},                                      // another series is another person
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.seria) + "/" + c.number);
    data.Parents.Append();
    p("SERIA")->SetAsString(S(c.seria));
    p("NUMBER")->SetAsString(S(c.number));
    p("DR")->SetAsDate(kept);
    EXPECT_EQ(card::ParentFromBase(data), c.found);
    EXPECT_EQ(p("FAMILY")->AsString(), S(c.family));
    EXPECT_EQ(p("DR")->AsDate(), c.dr);
    if (c.found) {
      EXPECT_FALSE(p("NAME")->AsString().isEmpty());
    }
    data.Parents.Cancel();
  }
}

// --- The territory list's type-ahead ------------------------------------------------------------

TEST(TypeAhead, KeySequences) {
  const QStringList names = {S("Алтайский край"), S("Амурская область"), S("Ёлкинский район"),
                             S("Москва"),         S("Новосибирская область"), S("Новгородская область")};
  using A = card::TerritoryTypeAhead::Answer;
  const QChar bs(0x08), enter(0x0D), esc(0x1B);
  const struct {
    const char* name;
    QString keys;
    QString text;
    bool label;
    int territory;  // -1: the list does not move
    A last;
  } cases[] = {
      {"two letters", S("ам"), S("ам"), true, 1, A::Stay},
      {"capitals and small alike", S("НОВГ"), S("НОВГ"), true, 5, A::Stay},
      {"no territory begins so", S("щ"), S("щ"), true, -1, A::Stay},
      {"Ё is Russian", S("ё"), S("ё"), true, 2, A::Stay},
      {"backspace after one letter", S("м") + bs, QString(), false, -1, A::Stay},
      {"backspace on nothing", QString(bs), QString(), false, -1, A::First},
      {"backspace keeps the rest", S("нов") + bs + bs, S("н"), true, 4, A::Stay},
      {"escape clears", S("мо") + esc, QString(), false, -1, A::Stay},
      {"second escape cancels", S("мо") + esc + esc, QString(), false, -1, A::Cancel},
      {"latin clears", S("мо") + QChar(u'a'), QString(), false, -1, A::Stay},
      {"digit clears", S("мо") + QChar(u'1'), QString(), false, -1, A::Stay},
      {"enter goes to the insurers", S("мо") + enter, S("мо"), false, 3, A::Insurers},
  };
  for (const auto& c : cases) {
    card::TerritoryTypeAhead t;
    A last = A::Stay;
    for (QChar k : c.keys) last = t.KeyPress(k);
    EXPECT_EQ(t.Text(), c.text) << c.name;
    EXPECT_EQ(t.LabelVisible(), c.label) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
    if (t.Locate()) {
      EXPECT_EQ(card::FirstBeginningWith(names, t.Text()), c.territory) << c.name;
    }
  }
  card::TerritoryTypeAhead t;
  t.KeyPress(u'м');
  t.Clear();  // an arrow or page key
  EXPECT_TRUE(t.Text().isEmpty());
  EXPECT_FALSE(t.LabelVisible());
}

// --- Capitals on key press ----------------------------------------------------------------------

TEST(Capitals, FirstLetterOnly) {
  const struct {
    QChar typed;
    const char* text;
    int cursor;
    QChar result;
  } cases[] = {
      {u'и', "", 0, u'И'},           // the first letter of an empty edit
      {u'я', "   ", 3, u'Я'},        // blanks count as empty
      {u'а', "", 0, u'А'},
      {u'в', "Иванов", 6, u'в'},     // in the middle or at the end: as typed
      {u'в', "Иванов", 0, u'В'},     // at the start of a text
      {u'p', "", 0, u'P'},           // Latin
      {u'z', "Ab", 1, u'z'},
      {u'ё', "", 0, u'ё'},           // ё stays
      {u'Д', "", 0, u'Д'},           // capitals and others pass
      {u'5', "", 0, u'5'},
      {u'-', "", 0, u'-'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CapitalOnKeyPress(c.typed, S(c.text), c.cursor), c.result) << QString(c.typed).toStdString() << c.text;
}

// --- The MES term --------------------------------------------------------------------------------

TEST_F(Folder, MesTerm) {
  data.Stacion.First();
  edit();
  f("TIP_STAC")->SetAsInteger(1);
  f("IN_STAC_T")->SetAsString("10:00");
  f("OUT_STAC_T")->SetAsString("10:00");
  f("IN_STAC")->SetAsDate(QDate(2024, 3, 1));
  ASSERT_TRUE(data.Mes.Locate("KOD", "10101"));
  ASSERT_EQ(data.Mes.FieldByName("SROK")->AsInteger(), 10);
  auto days = [&] {
    return data.DayKalc(f("OUT_STAC_T")->AsString(), f("IN_STAC_T")->AsString(), f("OUT_STAC")->AsDate(),
                        f("IN_STAC")->AsDate(), 1, 1);
  };
  // The discharge date that gives the norm exactly.
  QDate atNorm = QDate(2024, 3, 1);
  for (int i = 0; i < 40; ++i, atNorm = atNorm.addDays(1)) {
    f("OUT_STAC")->SetAsDate(atNorm);
    if (std::lround(days()) == 10) break;
  }
  ASSERT_EQ(std::lround(days()), 10);
  const struct {
    const char* kod;
    int extraDays;
    QString text;
  } cases[] = {
      {"", 5, {}},             // no code
      {"99999", 5, {}},        // a code MES.DBF does not list
      {"10101", 0, {}},        // at the norm
      {"10101", 1, S("Срок лечения превышает срок лечения по МЭС на 1 дн.")},
      {"10101", 3, S("Срок лечения превышает срок лечения по МЭС на 3 дн.")},
      {" 10101 ", 1, S("Срок лечения превышает срок лечения по МЭС на 1 дн.")},
  };
  for (const auto& c : cases) {
    f("KOD_MES")->SetAsString(S(c.kod));
    f("OUT_STAC")->SetAsDate(atNorm.addDays(c.extraDays));
    EXPECT_EQ(MesTermText(data), c.text) << c.kod << " +" << c.extraDays;
  }
  data.Stacion.Cancel();
}

// --- The previous intermediate card ----------------------------------------------------------

TEST_F(Folder, PreviousIntermediateCard) {
  // Two cards of one stay: number 1 saved, the other being typed.
  data.Stacion.First();
  edit();
  f("NOMIB")->SetAsFloat(777001);
  f("NUM_KARTA")->SetAsInteger(1);
  data.Stacion.PostAndFlush();
  data.Stacion.Next();
  edit();
  const struct {
    QVariant nomib;
    int num;
    bool missing;
  } cases[] = {
      {777001, 1, false},      // the first card has no previous one
      {777001, 0, false},      // a final card
      {777001, 2, false},      // card 1 is there
      {777001, 3, true},       // card 2 is not
      {777002, 2, true},       // another stay has no card 1
      {QVariant(), 3, false},  // no case-history number: nothing to look under
  };
  for (const auto& c : cases) {
    if (c.nomib.isNull())
      f("NOMIB")->Clear();
    else
      f("NOMIB")->SetValue(c.nomib);
    f("NUM_KARTA")->SetAsInteger(c.num);
    EXPECT_EQ(card::PreviousCardMissing(data), c.missing) << c.nomib.toString().toStdString() << " " << c.num;
  }
  data.Stacion.Cancel();
}

// --- The new intermediate card ------------------------------------------------------------------

TEST_F(Folder, FinalCardDoesNothing) {
  data.Stacion.First();
  ASSERT_EQ(f("NUM_KARTA")->AsInteger(), 0);
  const auto before = files();
  const int cards = data.Stacion.RecordCount();
  bool asked = false;
  EXPECT_EQ(card::NewIntermediateCard(data, [&] { return asked = true; }), card::IntermediateResult::NotIntermediate);
  EXPECT_FALSE(asked);
  EXPECT_EQ(data.Stacion.RecordCount(), cards);
  EXPECT_EQ(files(), before);
}

TEST_F(Folder, RefusedGateWritesNothing) {
  intermediateCard();
  edit();
  f("FIO")->SetAsString(S("Петров П.П."));  // an unsaved change stays unsaved
  const auto before = files();
  EXPECT_EQ(card::NewIntermediateCard(data, [] { return false; }), card::IntermediateResult::Refused);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(data.Stacion.State(), ds::DataSetState::Edit);
}

TEST_F(Folder, UnusableCounterWritesNothingAndNamesInit) {
  for (const char* kind : {"missing", "no number"}) {
    SCOPED_TRACE(kind);
    intermediateCard();
    ASSERT_TRUE(data.Init.Locate("ID", "recno"));
    if (QByteArray(kind) == "missing") {
      data.Init.Delete();
      data.Init.FlushBuffers();
    } else {
      data.Init.Edit();
      data.Init.FieldByName("PATH")->SetAsString("12a");
      data.Init.PostAndFlush();
    }
    edit();
    f("FIO")->SetAsString(S("Петров П.П."));
    const auto before = files();
    const int cards = data.Stacion.RecordCount();
    try {
      card::NewIntermediateCard(data, [] { return true; });
      ADD_FAILURE() << "no refusal";
    } catch (const ds::EDatabaseError& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains("Init.dbf", Qt::CaseInsensitive)) << e.what();
    }
    EXPECT_EQ(files(), before);
    EXPECT_EQ(data.Stacion.RecordCount(), cards);
    data.Stacion.Cancel();
    // The next round starts from a sound counter.
    if (!data.Init.Locate("ID", "recno")) {
      data.Init.Append();
      data.Init.FieldByName("ID")->SetAsString("recno");
    } else {
      data.Init.Edit();
    }
    data.Init.FieldByName("PATH")->SetAsString("1");
    data.Init.PostAndFlush();
  }
}

TEST_F(Folder, CopyHasTheNextNumberAndNoDetails) {
  const double source = intermediateCard();
  ASSERT_GT(data.Operat.RecordCount(), 0);
  // An identified card marked for a repeated upload: neither mark is the
  // new card's.
  edit();
  f("HASH")->SetAsString(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
  f("REPEAT_UPL")->SetAsInteger(1);
  data.Stacion.PostAndFlush();
  // The source's fields as stored.
  QMap<QString, QVariant> old;
  for (int i = 0; i < data.Stacion.FieldCount(); ++i)
    if (data.Stacion.Fields(i)->Kind() == ds::FieldKind::Data)
      old.insert(data.Stacion.Fields(i)->FieldName().toUpper(), data.Stacion.Fields(i)->Value());
  ASSERT_TRUE(data.Init.Locate("ID", "recno"));
  const qint64 counter = data.Init.FieldByName("PATH")->AsString().trimmed().toLongLong();
  ASSERT_GE(counter, qint64(source));

  EXPECT_EQ(card::NewIntermediateCard(data, [] { return true; }), card::IntermediateResult::Made);
  EXPECT_EQ(data.Stacion.State(), ds::DataSetState::Insert);
  EXPECT_EQ(old.value("HASH").toString().trimmed().size(), 32);
  const double id = f("ID")->AsFloat();
  EXPECT_EQ(qint64(id), counter + 1);
  data.Init.Refresh();
  ASSERT_TRUE(data.Init.Locate("ID", "recno"));
  EXPECT_EQ(data.Init.FieldByName("PATH")->AsString().trimmed(), QString::number(counter + 1));
  for (auto it = old.constBegin(); it != old.constEnd(); ++it) {
    const QVariant now = f(it.key().toLatin1().constData())->Value();
    if (it.key() == "ID") continue;
    if (it.key() == "OUT_STAC" || it.key() == "REPEAT_UPL")
      EXPECT_TRUE(now.isNull()) << it.key().toStdString();
    else if (it.key() == "HASH")
      EXPECT_TRUE(now.toString().trimmed().isEmpty());
    else if (it.key() == "DZ")
      EXPECT_EQ(now.toDate(), QDate::currentDate());
    else
      EXPECT_EQ(now, it.value()) << it.key().toStdString();
  }
  data.Stacion.PostAndFlush();
  EXPECT_TRUE(data.Stacion.Locate("ID", id));
  EXPECT_EQ(data.Operat.RecordCount(), 0);
  EXPECT_EQ(data.MTL.RecordCount(), 0);
  EXPECT_EQ(data.Parents.RecordCount(), 0);
  EXPECT_EQ(data.Death.RecordCount(), 0);
  EXPECT_TRUE(data.Stacion.Locate("ID", source));
  EXPECT_GT(data.Operat.RecordCount(), 0);
}

}  // namespace
