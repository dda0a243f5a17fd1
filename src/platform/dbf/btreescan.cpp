// Whole-table reads for index builds: the .dbf is read in large blocks
// straight from the file, which is many times faster than one read call per
// record and is what makes building an index of millions of rows cheap.
#include "btreekeys.h"
#include "keyexpr.h"
#include "table.h"

#include <QFile>

namespace dbf {

Status scanTable(Table& table, RecordScanner& scanner) {
  const Header& h = table.header();
  const uint32_t count = table.recordCount();
  const int recLen = h.recordLength;
  if (count == 0) return Status::OK();
  if (recLen <= 0) return Status::Corruption(table.path(), QStringLiteral("record length is 0"));
  QFile f(table.path());
  if (!f.open(QIODevice::ReadOnly))
    return Status::IOError(table.path(), QStringLiteral("cannot read: %1").arg(f.errorString()));
  if (!f.seek(h.headerLength))
    return Status::IOError(table.path(), QStringLiteral("cannot seek: %1").arg(f.errorString()));
  const uint32_t perBlock = std::max<uint32_t>(1, uint32_t((4u << 20) / uint32_t(recLen)));
  QByteArray buf;
  buf.resize(qsizetype(perBlock) * recLen);
  uint32_t recno = 1;
  while (recno <= count) {
    const uint32_t n = std::min(perBlock, count - recno + 1);
    const qint64 want = qint64(n) * recLen;
    qint64 got = 0;
    while (got < want) {
      const qint64 r = f.read(buf.data() + got, want - got);
      if (r <= 0) break;
      got += r;
    }
    if (got < want)
      return Status::Corruption(table.path(),
                                QStringLiteral("file ends inside record %1 of %2").arg(recno + uint32_t(got / recLen)).arg(count));
    for (uint32_t i = 0; i < n; ++i) scanner.record(recno + i, buf.constData() + qsizetype(i) * recLen);
    recno += n;
  }
  return Status::OK();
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
