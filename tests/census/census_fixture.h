// A data folder of the fixture builder whose census table holds the rows a
// test gives, opened by the data module; and a reading of "ToDay.dbf" from
// the disk, past the data module.
#pragma once

#include <QDate>
#include <QTemporaryDir>
#include <QVariantList>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "database/DataModul.h"
#include "tools/fixture/FixtureBuilder.h"

namespace census_test {

// A census row: day, department, type, profile, and N1 .. N15 (the rest 0).
struct Row {
  QDate day;
  int otdel, tip, koiki;
  std::vector<int> n;  // N1, N2, ... as many as given
};

using Key = std::tuple<QDate, int, int, int>;  // day, department, type, profile
// Every row of "ToDay.dbf" not marked deleted, in file order: key and N1..N15.
std::vector<std::pair<Key, std::vector<qint64>>> readToDay(const QString& folder);
// The end-of-day census of a stored count list.
qint64 endOfDay(const std::vector<qint64>& n);

// The folder: handbooks of the fixture (departments 1 to 10; department 4
// has the profiles 4 and 8), no cards, the given census rows.
class Folder {
 public:
  // openData false: the folder only, for a program that opens it itself.
  explicit Folder(const std::vector<Row>& rows, bool openData = true);
  ~Folder();
  QString path() const { return dir_.path(); }
  TData& data() { return *data_; }
  // Rows of department, type and profile from the disk, by day.
  std::map<QDate, std::vector<qint64>> profileDays(int otdel, int tip, int koiki) const;

 private:
  QTemporaryDir dir_;
  std::unique_ptr<TData> data_;
  std::unique_ptr<TDataOpening> opening_;
};

}  // namespace census_test
