// Whole-table reads for index builds: the .dbf is read in large blocks
// through the table (Table::readRecords), which is many times faster than
// one read call per record and is what makes building an index of millions
// of rows cheap.
#include <cstring>

#include "internal/btreekeys.h"
#include "keyexpr.h"
#include "table.h"

namespace dbf {

Status scanTable(Table& table, RecordScanner& scanner) { return scanTable(table, scanner, table.recordCount()); }

Status scanTable(Table& table, RecordScanner& scanner, uint32_t records) {
  const Header& h = table.header();
  const uint32_t count = std::min(records, table.recordCount());
  const int recLen = h.recordLength;
  if (count == 0) return Status::OK();
  if (recLen <= 0) return Status::Corruption(table.path(), QStringLiteral("record length is 0"));
  const uint32_t perBlock = std::max<uint32_t>(1, uint32_t((4u << 20) / uint32_t(recLen)));
  QByteArray buf;
  buf.resize(qsizetype(perBlock) * recLen);
  std::vector<Table::Span> spans;
  for (const auto& [offset, width] : scanner.bytesRead())
    if (offset >= 0 && width > 0) spans.push_back({uint32_t(offset), uint32_t(width)});
  std::vector<uint32_t> recnos;
  if (!spans.empty()) recnos.resize(perBlock);
  uint32_t recno = 1;
  while (recno <= count) {
    const uint32_t n = std::min(perBlock, count - recno + 1);
    Status st;
    if (spans.empty()) {
      st = table.readRecords(recno, n, buf.data());
    } else {
      for (uint32_t i = 0; i < n; ++i) recnos[i] = recno + i;
      st = table.readSpans(recnos.data(), n, spans, buf.data());
    }
    if (!st.ok()) return st;
    for (uint32_t i = 0; i < n; ++i) scanner.record(recno + i, buf.constData() + qsizetype(i) * recLen);
    recno += n;
  }
  return Status::OK();
}

RecordFetcher::RecordFetcher(Table& table) : table_(&table) {}

Status RecordFetcher::read(uint32_t recno, Record& out) {
  const uint32_t count = table_->recordCount();
  if (recno == 0 || recno > count)
    return Status::InvalidArgument(
        table_->path(), QStringLiteral("record %1 does not exist (the table has %2)").arg(recno).arg(count));
  if (out.fieldList() != table_->fieldList() || out.bytes().size() != table_->header().recordLength)
    out = table_->blankRecord();
  return table_->readRecords(recno, 1, out.bytes().data());
}

Status collectKeys(Table& table, const KeyExpression& expr, SortedKeys& out) {
  // The entries as the key set keeps them (key, then record number), made
  // in place as the records come.
  struct Collector : RecordScanner {
    const KeyExpression& e;
    EntryBytes entries;
    size_t len;
    explicit Collector(const KeyExpression& x) : e(x), len(size_t(x.length())) {}
    std::vector<std::pair<int, int>> bytesRead() const override { return e.recordBytes(); }
    void record(uint32_t recno, const char* bytes) override {
      const size_t at = entries.size();
      entries.resize(at + len + 4);
      e.evaluate(bytes, entries.data() + at);
      std::memcpy(entries.data() + at + len, &recno, 4);
    }
  } c(expr);
  c.entries.reserve(size_t(table.recordCount()) * (c.len + 4));
  Status st = scanTable(table, c);
  if (!st.ok()) return st;
  out.assignEntries(std::move(c.entries));
  return Status::OK();
}

}  // namespace dbf
