// Whole-table reads for index builds: the .dbf is read in large blocks
// through the table (Table::readRecords), which is many times faster than
// one read call per record and is what makes building an index of millions
// of rows cheap.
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
  uint32_t recno = 1;
  while (recno <= count) {
    const uint32_t n = std::min(perBlock, count - recno + 1);
    Status st = table.readRecords(recno, n, buf.data());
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
  struct Collector : RecordScanner {
    const KeyExpression& e;
    std::vector<uint8_t> keys;
    std::vector<uint32_t> recnos;
    int len;
    explicit Collector(const KeyExpression& x) : e(x), len(x.length()) {}
    void record(uint32_t recno, const char* bytes) override {
      const size_t at = keys.size();
      keys.resize(at + size_t(len));
      e.evaluate(bytes, keys.data() + at);
      recnos.push_back(recno);
    }
  } c(expr);
  c.keys.reserve(size_t(table.recordCount()) * size_t(c.len));
  c.recnos.reserve(table.recordCount());
  Status st = scanTable(table, c);
  if (!st.ok()) return st;
  out.assign(std::move(c.keys), std::move(c.recnos));
  return Status::OK();
}

}  // namespace dbf
