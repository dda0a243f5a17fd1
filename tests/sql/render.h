// Rows of a statement as text, for compact expectations in tests.
#pragma once

#include "platform/sql/connection.h"

#include <QDate>
#include <QStringList>

#include <gtest/gtest.h>

namespace sql::testing {

inline QString render(const QVariant& v) {
  if (v.isNull() || !v.isValid()) return QStringLiteral("NULL");
  if (v.typeId() == QMetaType::QDate) return v.toDate().toString(Qt::ISODate);
  if (v.typeId() == QMetaType::Double) return QString::number(v.toDouble(), 'g', 15);
  return v.toString();
}

// All rows, each as its first `columns` values (all when -1) joined by '|'.
inline QStringList fetchAll(Statement& st, int columns = -1) {
  QStringList out;
  for (;;) {
    auto r = st.next();
    EXPECT_TRUE(r.ok()) << r.status().message().toStdString();
    if (!r.ok() || !r.value()) break;
    QStringList row;
    const int n = columns < 0 ? st.columnCount() : std::min(columns, st.columnCount());
    for (int i = 0; i < n; ++i) row << render(st.value(i));
    out << row.join('|');
  }
  return out;
}

}  // namespace sql::testing
