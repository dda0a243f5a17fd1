// The period the exchange benches work on: the latest days of a folder that
// together discharged about `cards` cards.
#pragma once

#include <QDate>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "exchange/ExportRegister.h"
#include "platform/dataset/query.h"

namespace exchangebench {

inline ExportRequest latestPeriod(const char* bench, const QString& folder, int cards) {
  std::map<QDate, int> perDay;
  {
    ds::Query q;
    q.DatabaseName = folder;
    q.SetSQL(QStringLiteral(
        "select out_stac, count(*) as n from stacion where out_stac is not null group by out_stac"));
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) perDay[q.Fields(0)->AsDate()] = int(q.Fields(1)->AsInteger());
  }
  if (perDay.empty()) {
    std::fprintf(stderr, "%s: no discharged cards in %s\n", bench, qPrintable(folder));
    std::exit(1);
  }
  ExportRequest r;
  r.end = perDay.rbegin()->first;
  int inPeriod = 0;
  for (auto it = perDay.rbegin(); it != perDay.rend() && inPeriod < cards; ++it) {
    r.start = it->first;
    inPeriod += it->second;
  }
  return r;
}

}  // namespace exchangebench
