// Small folders of dBASE tables for the SQL tests, written with our engine.
#pragma once

#include "platform/dbf/field.h"

#include <QDate>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <vector>

namespace sql::testing {

using Row = std::vector<QVariant>;

// Writes name (in folder) with these fields and rows; QVariant() leaves a field blank.
void writeTable(const QString& folder, const QString& name, const dbf::FieldList& fields, const std::vector<Row>& rows);

// A card database in miniature: stacion, mtl, mtlusl, operat, death, today,
// init, otpusk, terr, company, lst_koiki, F4000, forms, sank, otdel and the
// handbook SPR_ONCO_DECLINES.DBF.
class CardFolder {
 public:
  CardFolder();
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }

 private:
  QTemporaryDir dir_;
};

inline QDate d(int y, int m, int day) { return QDate(y, m, day); }

}  // namespace sql::testing
