// The register of services without windows: the selection of the cards,
// the row of a card column by column.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "reestr_fixture.h"

using namespace reestrtest;

namespace {

class ReestrSelection : public ReestrFolder {};

// Every type of stay x payment kind x place against the period, selected for
// each payment kind of the dialog, whatever type of stay the card table is
// narrowed to (the main window's choice).
TEST_F(ReestrSelection, TypeOfStayPaymentAndPeriodDecide) {
  for (int shownType = 1; shownType <= 4; ++shownType) {
    data.Stacion.CancelRange();
    data.Stacion.SetRange({QVariant(shownType)}, {QVariant(shownType)});
    const int shownCards = data.Stacion.RecordCount();
    for (int kind = 0; kind < 4; ++kind) {
      const int code = TServiceRegister::PaymentCode(kind);
      std::set<int> want;
      for (const GridCard& c : grid)
        if (c.tip == 1 && c.oplat == code && placeSelected(c.place)) want.insert(c.id);
      ASSERT_EQ(want.size(), 5u);
      const int n = reg->Select(febStart(), febEnd(), code);
      const std::vector<int> got = selectedIds();
      EXPECT_EQ(n, int(got.size()));
      EXPECT_EQ(std::set<int>(got.begin(), got.end()), want) << "kind " << kind << " shown type " << shownType;
      // The card table keeps the range of the type shown.
      EXPECT_EQ(data.Stacion.RecordCount(), shownCards);
      for (data.Stacion.First(); !data.Stacion.Eof(); data.Stacion.Next())
        ASSERT_EQ(data.Stacion.FieldByName("TIP_STAC")->AsInteger(), shownType);
    }
  }
  // The card list is not touched.
  EXPECT_FALSE(data.Query_Stac.Active());
}

TEST_F(ReestrSelection, NothingForAnEmptyPeriod) {
  EXPECT_EQ(reg->Select(QDate(2021, 1, 1), QDate(2021, 12, 31), 2), 0);
  // A period given backwards selects nothing either.
  EXPECT_EQ(reg->Select(febEnd(), febStart(), 2), 0);
}

// A payment code is a bound value: a card query cannot be widened by it.
TEST_F(ReestrSelection, DatesAndCodeAreBound) {
  reg->Select(febStart(), febEnd(), 2);
  EXPECT_NE(reg->Cards().SQLText().indexOf(QStringLiteral(":oplat")), -1);
  EXPECT_EQ(reg->Cards().SQLText().indexOf(QStringLiteral("2023")), -1);
  EXPECT_NE(reg->Cards().SQLText().indexOf(QStringLiteral(":out_from")), -1);
}

// A card without a result of treatment is taken as the register export takes
// it: by its discharge date.
class ReestrBlankResult : public ReestrFolder {
  void addRuleCards(fixture::TableRows& rows) override {
    rows.add(card(8001, {{"RES_LECEN", QVariant()}, {"FAMILY", U("Безрезультатов")}}));
    rows.add(card(8002, {{"RES_LECEN", QVariant()}, {"OUT_STAC", QDate(2023, 5, 2)}}));
  }
};

TEST_F(ReestrBlankResult, TakenByItsDischargeDate) {
  reg->Select(aprStart(), aprEnd(), 3);
  const std::vector<int> ids = selectedIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), 8001), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), 8002), ids.end());
}

// The order: territory, payment, surname, name, patronymic, MES code, birth date.
class ReestrOrder : public ReestrFolder {
  void addRuleCards(fixture::TableRows& rows) override {
    rows.add(card(8001, {{"OBL", 5400}, {"FAMILY", U("Яковлев")}}));
    rows.add(card(8002, {{"OBL", 2200}, {"FAMILY", U("Яковлев")}}));
    rows.add(card(8003, {{"FAMILY", U("Борисов")}, {"NAME", U("Юрий")}}));
    rows.add(card(8004, {{"FAMILY", U("Борисов")}, {"NAME", U("Андрей")}, {"FATHER", U("Юрьевич")}}));
    rows.add(card(8005, {{"FAMILY", U("Борисов")}, {"NAME", U("Андрей")}, {"FATHER", U("Андреевич")}}));
    rows.add(card(8006, {{"FAMILY", U("Ежиков")}, {"KOD_MES", "10102"}}));
    rows.add(card(8007, {{"FAMILY", U("Ежиков")}, {"KOD_MES", "10101"}, {"DR", QDate(1980, 1, 1)}}));
    rows.add(card(8008, {{"FAMILY", U("Ежиков")}, {"KOD_MES", "10101"}, {"DR", QDate(1960, 1, 1)}}));
  }
};

TEST_F(ReestrOrder, AsThePartOrders) {
  ASSERT_EQ(reg->Select(aprStart(), aprEnd(), 3), 8);
  const std::vector<int> got = selectedIds();
  // Territory 2200 before 5400; within 5400 the surnames in code-page order.
  ASSERT_EQ(got.front(), 8002);
  ASSERT_EQ(got.back(), 8001);
  const std::vector<int> middle(got.begin() + 1, got.end() - 1);
  const std::vector<int> borisov = {8005, 8004, 8003};
  const std::vector<int> ezhikov = {8008, 8007, 8006};
  auto pos = [&middle](int id) { return std::find(middle.begin(), middle.end(), id) - middle.begin(); };
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_LT(pos(borisov[i - 1]), pos(borisov[i]));
    EXPECT_LT(pos(ezhikov[i - 1]), pos(ezhikov[i]));
  }
}

// The columns of a card's row.
class ReestrRows : public ReestrFolder {
 public:
  void addRuleCards(fixture::TableRows& rows) override {
    rows.add(card(8101, {}));  // every handbook found
    rows.add(card(8102, {{"DOKUMENT", 99}, {"D_SERIA", "  XI "}, {"D_NOMBER", "7 "}}));
    rows.add(card(8103, {{"KOD_MES", "12"}}));
    rows.add(card(8104, {{"KOD_MES", ""}}));
    rows.add(card(8105, {{"KOD_MES", "99999"}}));
    rows.add(card(8106, {{"PROFILE", 999}}));
    for (int res = 0; res <= 7; ++res) rows.add(card(8110 + res, {{"RES_LECEN", res}}));
    rows.add(card(8120, {{"ACCOMP1", "J45.0"}, {"MES_ACC1", "10105"}, {"ACCOMP_L1", 7},
                         {"ACCOMP2", "E11.9"}, {"MES_ACC2", "  10107"}, {"ACCOMP_L2", 0},
                         {"ACCOMP3", "K29.5"}, {"MES_ACC3", ""}, {"ACCOMP_L3", 5}}));
    rows.add(card(8121, {{"NAME", ""}, {"FATHER", ""}, {"DR", QVariant()}}));
  }

  TServiceRegister::Row rowOf(int id) {
    EXPECT_TRUE(reg->Cards().Locate(QStringLiteral("ID"), id)) << id;
    return reg->RowOf(42);
  }
  static QString text(const TServiceRegister::Row& r, int col) { return r[size_t(col - 1)].text(); }
  static const sheet::Value& at(const TServiceRegister::Row& r, int col) { return r[size_t(col - 1)]; }

  void SetUp() override {
    ReestrFolder::SetUp();
    ASSERT_GT(reg->Select(aprStart(), aprEnd(), 3), 0);
  }
};

TEST_F(ReestrRows, EveryHandbookFound) {
  const auto r = rowOf(8101);
  EXPECT_TRUE(at(r, 1).isNumber());
  EXPECT_EQ(at(r, 1).asNumber(), 42);
  EXPECT_EQ(text(r, 2), U("Паспорт гражданина РФ\n 5001 123456"));
  EXPECT_EQ(text(r, 3), U("Реестров И.П.\n 04.05.1970"));
  EXPECT_EQ(text(r, 4), QStringLiteral("I10"));
  EXPECT_EQ(text(r, 5), QStringLiteral("10101"));
  // 03.04 10:00 to 13.04 12:00, round the clock: ten bed-days; the MES norm
  // of "10101" is 10.
  ASSERT_TRUE(at(r, 6).isNumber());
  EXPECT_EQ(at(r, 6).asNumber(), 10);
  ASSERT_TRUE(at(r, 7).isNumber());
  EXPECT_EQ(at(r, 7).asNumber(), 10);
  ASSERT_TRUE(at(r, 8).isNumber());
  EXPECT_EQ(at(r, 8).asNumber(), 0);
  EXPECT_EQ(text(r, 9), profileName);
  EXPECT_EQ(text(r, 10), U("Выздоровление"));
  for (int c = 11; c <= 19; ++c) EXPECT_TRUE(at(r, c).isEmpty()) << c;
  for (int c : {2, 3, 4, 5, 9, 10}) EXPECT_TRUE(at(r, c).isText()) << c;
}

TEST_F(ReestrRows, DocumentNotFound) {
  EXPECT_EQ(text(rowOf(8102), 2), U("Нет документов\n XI 7"));
}

TEST_F(ReestrRows, MesCodeRules) {
  struct Case {
    int id;
    const char* mes;
    bool norm;
    double srok, over;
  };
  const Case cases[] = {
      {8103, "12", false, 0, 0},      // short: no norm
      {8104, "", false, 0, 0},        // none
      {8105, "99999", true, 0, 10},   // not in MES.DBF: norm 0, every day over it
      {8101, "10101", true, 10, 0},   // found
  };
  for (const Case& c : cases) {
    const auto r = rowOf(c.id);
    SCOPED_TRACE(c.id);
    EXPECT_EQ(text(r, 5), QString::fromLatin1(c.mes));
    EXPECT_EQ(at(r, 6).asNumber(), 10);
    if (!c.norm) {
      EXPECT_TRUE(at(r, 7).isEmpty());
      EXPECT_TRUE(at(r, 8).isEmpty());
      continue;
    }
    ASSERT_TRUE(at(r, 7).isNumber());
    ASSERT_TRUE(at(r, 8).isNumber());
    EXPECT_EQ(at(r, 7).asNumber(), c.srok);
    EXPECT_EQ(at(r, 8).asNumber(), c.over);
  }
}

TEST_F(ReestrRows, ProfileMissing) { EXPECT_EQ(text(rowOf(8106), 9), QStringLiteral("-")); }

TEST_F(ReestrRows, EachResultAndOneOutOfRange) {
  const char* words[] = {"", "Выздоровление", "Улучшение", "Без перемен", "Ухудшение", "Здоров", "Смерть", ""};
  for (int res = 0; res <= 7; ++res) {
    const auto r = rowOf(8110 + res);
    EXPECT_EQ(text(r, 10), U(words[res])) << res;
    if (res == 0 || res == 7) {
      EXPECT_TRUE(at(r, 10).isEmpty()) << res;
    }
  }
}

TEST_F(ReestrRows, AccompanyingDiseasesAndTheirFlags) {
  const auto r = rowOf(8120);
  EXPECT_EQ(text(r, 11), QStringLiteral("J45.0"));
  EXPECT_EQ(text(r, 12), QStringLiteral("10105"));
  EXPECT_EQ(text(r, 13), U("ле.ко.ди."));
  EXPECT_EQ(text(r, 14), QStringLiteral("E11.9"));
  EXPECT_EQ(text(r, 15), QStringLiteral("10107"));
  EXPECT_TRUE(at(r, 16).isEmpty());
  EXPECT_EQ(text(r, 17), QStringLiteral("K29.5"));
  EXPECT_TRUE(at(r, 18).isEmpty());
  EXPECT_EQ(text(r, 19), U("ле.ди."));
}

TEST(ReestrCareKinds, EveryFlagCombination) {
  const char* want[] = {"", "ди.", "ко.", "ко.ди.", "ле.", "ле.ди.", "ле.ко.", "ле.ко.ди."};
  for (int f = 0; f < 8; ++f) EXPECT_EQ(TServiceRegister::CareKinds(f), U(want[f])) << f;
}

TEST_F(ReestrRows, EmptyNameAndBirthDate) {
  EXPECT_EQ(text(rowOf(8121), 3), U("Реестров ..\n "));
}

}  // namespace
