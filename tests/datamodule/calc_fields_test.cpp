// Calculated and lookup fields are worked out when they are read: for every
// such field of the data module, on every row, the value read on demand is
// the value worked out at the scroll, through the current record and through
// the rows a grid reads.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "database/DataModul.h"
#include "tools/fixture/FixtureBuilder.h"

namespace {

struct OnDemand {
  explicit OnDemand(bool on) : was(ds::Dataset::CalcFieldsOnDemand()) {
    ds::Dataset::SetCalcFieldsOnDemand(on);
  }
  ~OnDemand() { ds::Dataset::SetCalcFieldsOnDemand(was); }
  bool was;
};

std::vector<ds::Field*> calculatedFields(ds::Dataset& d) {
  std::vector<ds::Field*> out;
  for (int i = 0; i < d.FieldCount(); ++i)
    if (d.Fields(i)->Kind() != ds::FieldKind::Data) out.push_back(d.Fields(i));
  return out;
}

// The values of the fields on each row, read from the current record after
// each scroll, or from the grid's reads of the rows.
std::vector<QVariantList> readRows(ds::Dataset& d, const std::vector<ds::Field*>& fields, bool grid) {
  std::vector<QVariantList> rows;
  if (grid) {
    for (int r = 0; r < d.rowCount(); ++r) {
      QVariantList v;
      for (ds::Field* f : fields) v << d.rowValue(r, f);
      rows.push_back(v);
    }
    return rows;
  }
  for (d.First(); !d.Eof(); d.Next()) {
    QVariantList v;
    for (ds::Field* f : fields) v << f->Value();
    rows.push_back(v);
  }
  return rows;
}

TEST(CalcFields, ReadOnDemandEqualsWorkedOutAtScroll) {
  QTemporaryDir dir;
  ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
  TData data;
  OpenDataFolder(data, dir.path());
  // The card list with its calculated columns, as the forms open it.
  data.Query_Stac.Open();
  data.ToDayQuery.Open();
  data.Query_Rep.SetSQL(QStringLiteral("select * from operat"));
  data.Query_Rep.Open();

  QStringList checked;
  int valuesSeen = 0;
  for (ds::Dataset* d : data.Datasets()) {
    const std::vector<ds::Field*> fields = calculatedFields(*d);
    if (fields.empty() || !d->Active() || d->IsEmpty()) continue;
    for (bool grid : {false, true}) {
      std::vector<QVariantList> atScroll, onDemand;
      {
        OnDemand mode(false);
        d->Refresh();
        atScroll = readRows(*d, fields, grid);
      }
      {
        OnDemand mode(true);
        d->Refresh();
        onDemand = readRows(*d, fields, grid);
      }
      ASSERT_EQ(atScroll.size(), onDemand.size()) << d->Name().toStdString();
      for (size_t r = 0; r < atScroll.size(); ++r)
        for (size_t i = 0; i < fields.size(); ++i) {
          EXPECT_EQ(onDemand[r][int(i)], atScroll[r][int(i)])
              << d->Name().toStdString() << "." << fields[i]->FieldName().toStdString() << " row " << r
              << (grid ? " (grid)" : "");
          if (!atScroll[r][int(i)].isNull()) ++valuesSeen;
        }
    }
    for (ds::Field* f : fields) checked << d->Name() + "." + f->FieldName();
  }
  for (const char* must :
       {"Query_Stac.kolvo_oper", "Query_Stac.k_day", "Query_Stac.Profile_OMS", "Query_Stac.vozr",
        "ToDayQuery.end_day", "ToDayQuery.koiki_lst", "Query_Rep.TextOper"})
    EXPECT_TRUE(checked.contains(QString::fromLatin1(must)))
        << must << " not checked: " << checked.join(", ").toStdString();
  EXPECT_GT(valuesSeen, 100);
}

// A job that reads a few cards pays for the calculated fields of those alone.
TEST(CalcFields, WorkedOutOnlyForTheRowsRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(fixture::buildDataFolder(dir.path()).ok());
  TData data;
  OpenDataFolder(data, dir.path());
  OnDemand mode(true);
  int runs = 0;
  auto handler = data.Query_Stac.OnCalcFields;
  data.Query_Stac.OnCalcFields = [&](ds::Dataset& d) {
    ++runs;
    handler(d);
  };
  data.Query_Stac.Open();
  int rows = 0;
  for (data.Query_Stac.First(); !data.Query_Stac.Eof(); data.Query_Stac.Next()) ++rows;
  EXPECT_GT(rows, 5);
  EXPECT_EQ(runs, 0) << "nothing calculated was read";
  data.Query_Stac.First();
  data.Query_Stac.FieldByName("k_day")->AsInteger();
  data.Query_Stac.FieldByName("kolvo_oper")->AsInteger();
  EXPECT_EQ(runs, 1) << "once for the record, whichever fields are read";
}

}  // namespace
