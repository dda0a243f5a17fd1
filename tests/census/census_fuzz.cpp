// libFuzzer target: the census sheet's rows. The input is a program of
// commands on a fixture folder's census, three bytes each after the
// command byte: open a sheet (day within three weeks, department, type of
// stay), type a count into a row (row, count N1..N16, a value that may be
// negative or far too large), save the day, open the next new day, delete
// the later days, close the sheet. Saving refuses what cannot be stored
// with a message; a command never crashes, hangs or leaves "ToDay.dbf"
// unreadable. Seeds: tests/census/corpus/fuzz_census_rows.
#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "census_fixture.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/query.h"
#include "reports/Census.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_census_rows";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  static census_test::Folder folder({{QDate(2024, 3, 4), 4, 1, 4, {25, 0, 10, 3, 0, 0, 0, 0, 1, 2, 4, 0, 0, 0, 1}}});
  static const QDate first(2024, 3, 1);
  TData& data = folder.data();
  reports::TCensus census(data);
  for (size_t at = 0; at + 4 <= size; at += 4) {
    const uint8_t op = bytes[at], a = bytes[at + 1], b = bytes[at + 2], c = bytes[at + 3];
    try {
      switch (op % 6) {
        case 0:
          census.OpenDay(first.addDays(a % 21), 1 + b % 6, 1 + c % 4);
          break;
        case 1: {
          if (!census.IsOpen()) break;
          ds::Query& q = data.ToDayQuery;
          if (q.IsEmpty()) break;
          q.First();
          for (int k = a % 8; k > 0 && !q.Eof(); --k) q.Next();
          if (q.Eof()) q.Last();
          q.Edit();
          const double value = (c & 0x80) ? double(int8_t(c)) * 1e9 : double(int8_t(c));
          q.FieldByName(QStringLiteral("N%1").arg(1 + b % 16))->SetAsFloat(value);
          q.Post();
          break;
        }
        case 2:
          if (census.IsOpen()) {
            QString error;
            (void)census.SaveDay(&error);
          }
          break;
        case 3:
          if (census.IsOpen())
            if (const std::optional<QDate> next = census.NewDay())
              census.OpenDay(*next, census.Otdel(), census.TipStac());
          break;
        case 4:
          if (census.IsOpen()) (void)census.DeleteLater();
          break;
        case 5:
          census.CloseSheet();
          break;
      }
    } catch (const ds::EDatabaseError&) {
      if (data.ToDayQuery.Active() && data.ToDayQuery.State() != ds::DataSetState::Browse) data.ToDayQuery.Cancel();
    }
  }
  census.CloseSheet();
  // The table reads back whole.
  (void)census_test::readToDay(folder.path());
  return 0;
}
