/*
 * Deletes the rows that belong to one card in the detail tables of the data folder. It opens each
 * qualifying table shared and finds its ID and ID_ONCO columns. It collects the card's case
 * numbers from the tables that have both, then marks every matching row deleted, the tables
 * without ID first, and flushes each table after its rows. Any failed status raises through fail
 * and stops the pass there.
 */
#include "database/CardDetails.h"

#include "database/DataModul.h"
#include "database/Schema.h"
#include "platform/dataset/errors.h"
#include "platform/dbf/paths.h"
#include "platform/dbf/table.h"

#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace card {
namespace {

// Raises the status message as a database error and does not return.
[[noreturn]] void fail(const dbf::Status& s) { ds::DatabaseError(s.message()); }

}  // namespace

void DeleteCardDetails(TData& data, const QVariant& id) {
  bool ok = false;
  // An id that does not convert to a number deletes nothing.
  const double key = id.toDouble(&ok);
  if (!ok) return;
  // The detail tables are looked for in the folder of the Stacion table.
  const QString folder = QFileInfo(data.Stacion.FilePath()).absolutePath();
  struct Detail {
    std::shared_ptr<dbf::Table> table;
    int id = -1, onco = -1;  // columns ID and ID_ONCO, -1 none
  };
  // The detail tables present in the folder.
  std::vector<Detail> details;
  for (const auto& def : schema::tables()) {
    // Only card tables kept in the data folder count, and STACION.DBF and ToDay.dbf are skipped by
    // name, in any letter case.
    if (!def.cardTable || def.place != schema::Place::DataFolder ||
        def.fileName.compare(u"STACION.DBF", Qt::CaseInsensitive) == 0 ||
        def.fileName.compare(u"ToDay.dbf", Qt::CaseInsensitive) == 0)
      continue;
    bool exists = false;
    const QString path = dbf::resolvePath(def.fileName, folder, &exists);
    if (!exists) continue;
    auto opened = dbf::openShared(path);
    // A table that is present but cannot be opened raises here, before any row is deleted.
    if (!opened.ok()) fail(opened.status());
    Detail d{opened.value()};
    if (auto s = d.table->refresh(); !s.ok()) fail(s);
    d.id = dbf::findField(d.table->fields(), u"ID");
    d.onco = dbf::findField(d.table->fields(), u"ID_ONCO");
    // A table with neither column cannot hold rows of a card and is left out.
    if (d.id >= 0 || d.onco >= 0) details.push_back(std::move(d));
  }
  // The card's oncology cases: the rows kept under a case (ID_ONCO without
  // ID) belong to the card through them.
  std::set<double> cases;
  dbf::Record rec;
  for (const Detail& d : details) {
    // Only the tables with both columns link the card to its cases.
    if (d.id < 0 || d.onco < 0) continue;
    for (uint32_t n = 1; n <= d.table->recordCount(); ++n) {
      if (auto s = d.table->read(n, rec); !s.ok()) fail(s);
      // Rows already deleted and rows of other cards are skipped; a row whose ID holds no number
      // does not match.
      if (rec.deleted() || rec.number(d.id) != key) continue;
      // A row with an empty ID_ONCO adds no case.
      if (auto c = rec.number(d.onco)) cases.insert(*c);
    }
  }
  auto belongs = [&](const Detail& d, const dbf::Record& r) {
    // A table with ID is matched on ID alone, even when it also has ID_ONCO. A table without ID
    // matches through the cases collected above.
    if (d.id >= 0) return r.number(d.id) == key;
    const auto c = r.number(d.onco);
    return c && cases.count(*c) > 0;
  };
  // Details first: the rows under a case, then the rows of the card.
  std::stable_sort(details.begin(), details.end(), [](const Detail& a, const Detail& b) { return a.id < 0 && b.id >= 0; });
  // The sort is stable, so each group keeps the schema order of its tables. Each table is walked
  // from record 1 to its record count.
  for (const Detail& d : details) {
    dbf::Table& t = *d.table;
    for (uint32_t n = 1; n <= t.recordCount(); ++n) {
      if (auto s = t.read(n, rec); !s.ok()) fail(s);
      if (rec.deleted() || !belongs(d, rec)) continue;
      // Rows are only marked deleted; the records stay in the file.
      if (auto s = t.setDeleted(n, true); !s.ok()) fail(s);
    }
    // Each table is flushed once after its rows are marked, so when a later table raises, the
    // tables before it stay done.
    if (auto s = t.flush(); !s.ok()) fail(s);
  }
}

}  // namespace card
