// A built data folder with cards of its own for the register of services:
// the selection grid of February 2023 (every type of stay, payment kind and
// place of the discharge or death against the period) and the cards of the
// column rules in April 2023 (payment kind 3), opened in the data module
// with the bed-day count installed.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>
#include <map>

#include "common/StacionDays.h"
#include "database/DataModul.h"
#include "exchange/ServiceRegister.h"
#include "tools/fixture/FixtureBuilder.h"

namespace reestrtest {

inline QString U(const char* s) { return QString::fromUtf8(s); }

// Where a card of the selection grid lies against the period 01.02-28.02.2023.
enum class Place { OutBefore, OutOnStart, OutIn, OutOnEnd, OutAfter, DeadIn, DeadOut, DeadInOutAfter };
inline const Place kPlaces[] = {Place::OutBefore, Place::OutOnStart, Place::OutIn,   Place::OutOnEnd,
                                Place::OutAfter,  Place::DeadIn,     Place::DeadOut, Place::DeadInOutAfter};
// In the register: discharged in the period alive, or dead with the death in it.
inline bool placeSelected(Place p) {
  return p == Place::OutOnStart || p == Place::OutIn || p == Place::OutOnEnd || p == Place::DeadIn ||
         p == Place::DeadInOutAfter;
}

struct GridCard {
  int id, tip, oplat;
  Place place;
};

class ReestrFolder : public ::testing::Test {
 public:
  static QDate febStart() { return {2023, 2, 1}; }
  static QDate febEnd() { return {2023, 2, 28}; }
  static QDate aprStart() { return {2023, 4, 1}; }
  static QDate aprEnd() { return {2023, 4, 30}; }

  static const QStringList& columns() {
    static const QStringList c = {"ID",       "TIP_STAC", "OPLAT",    "FAMILY",    "NAME",      "FATHER",
                                  "DR",       "IN_STAC",  "IN_STAC_T", "OUT_STAC", "OUT_STAC_T", "RES_LECEN",
                                  "DZ",       "DOKUMENT", "D_SERIA",  "D_NOMBER",  "STAC_DIAG", "KOD_MES",
                                  "PROFILE",  "OBL",      "ACCOMP1",  "ACCOMP2",   "ACCOMP3",   "MES_ACC1",
                                  "MES_ACC2", "MES_ACC3", "ACCOMP_L1", "ACCOMP_L2", "ACCOMP_L3"};
    return c;
  }

  // A card with the defaults below, changed by over.
  QVariantList card(int id, const QVariantMap& over) {
    QVariantMap v{{"ID", id},
                  {"TIP_STAC", 1},
                  {"OPLAT", 3},
                  {"FAMILY", U("Реестров")},
                  {"NAME", U("Иван")},
                  {"FATHER", U("Петрович")},
                  {"DR", QDate(1970, 5, 4)},
                  {"IN_STAC", QDate(2023, 4, 3)},
                  {"IN_STAC_T", "10:00"},
                  {"OUT_STAC", QDate(2023, 4, 13)},
                  {"OUT_STAC_T", "12:00"},
                  {"RES_LECEN", 1},
                  {"DZ", QDate(2023, 4, 13)},
                  {"DOKUMENT", 1},
                  {"D_SERIA", "5001"},
                  {"D_NOMBER", "123456"},
                  {"STAC_DIAG", "I10"},
                  {"KOD_MES", "10101"},
                  {"PROFILE", profileTip},
                  {"OBL", 5400}};
    for (auto it = over.begin(); it != over.end(); ++it) v[it.key()] = it.value();
    QVariantList row;
    for (const QString& c : columns()) row << v.value(c);
    return row;
  }

  void SetUp() override {
    ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
    {
      ds::Table koiki;
      koiki.DatabaseName = dir.path();
      koiki.TableName = QStringLiteral("sprav\\lst_koiki.DBF");
      koiki.Open();
      for (koiki.First(); !koiki.Eof(); koiki.Next())
        if (koiki.FieldByName("TIP_STAC")->AsInteger() == 1) {
          profileTip = koiki.FieldByName("TIP")->AsString().trimmed().toInt();
          profileName = koiki.FieldByName("PROFIL")->AsString().trimmed();
          break;
        }
    }
    ASSERT_GT(profileTip, 0);

    fixture::TableRows cards;
    cards.columns = columns();
    // The selection grid: every type of stay, payment kinds 1 to 6, each place.
    int id = 7000;
    for (int tip = 1; tip <= 4; ++tip)
      for (int oplat = 1; oplat <= 6; ++oplat)
        for (Place p : kPlaces) {
          QDate in, out, dz;
          int res = 2;
          switch (p) {
            case Place::OutBefore: out = {2023, 1, 31}; break;
            case Place::OutOnStart: out = {2023, 2, 1}; break;
            case Place::OutIn: out = {2023, 2, 14}; break;
            case Place::OutOnEnd: out = {2023, 2, 28}; break;
            case Place::OutAfter: out = {2023, 3, 1}; break;
            case Place::DeadIn: out = {2023, 2, 10}, dz = {2023, 2, 10}, res = 6; break;
            // Discharged in the period, died after it: counted by the death.
            case Place::DeadOut: out = {2023, 2, 20}, dz = {2023, 3, 2}, res = 6; break;
            // Died in the period, discharge entered after it.
            case Place::DeadInOutAfter: out = {2023, 3, 3}, dz = {2023, 2, 27}, res = 6; break;
          }
          if (!dz.isValid()) dz = out;
          in = out.addDays(-6);
          grid.push_back({++id, tip, oplat, p});
          cards.add(card(id, {{"TIP_STAC", tip},
                              {"OPLAT", oplat},
                              {"IN_STAC", in},
                              {"OUT_STAC", out},
                              {"DZ", dz},
                              {"RES_LECEN", res},
                              {"FAMILY", U("Сетка%1").arg(id)}}));
        }
    addRuleCards(cards);
    ASSERT_TRUE(fixture::appendRows(file("STACION.DBF"), cards).ok());
    OpenDataFolder(data, dir.path());
    TStacDays::Install(data);
    reg = std::make_unique<TServiceRegister>(data);
  }

  // Cards of April 2023 for the column rules (ids from 8001); overridden by
  // tests that need other cards there.
  virtual void addRuleCards(fixture::TableRows&) {}

  QString file(const QString& name) const {
    for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
      if (f.compare(name, Qt::CaseInsensitive) == 0) return QDir(dir.path()).filePath(f);
    return QDir(dir.path()).filePath(name);
  }

  // The IDs the selection holds, in its order.
  std::vector<int> selectedIds() {
    std::vector<int> ids;
    ds::Query& q = reg->Cards();
    for (q.First(); !q.Eof(); q.Next()) ids.push_back(int(q.FieldByName("ID")->AsInteger()));
    return ids;
  }

  QTemporaryDir dir;
  TData data;
  std::unique_ptr<TServiceRegister> reg;
  std::vector<GridCard> grid;
  int profileTip = 0;
  QString profileName;
};

}  // namespace reestrtest
