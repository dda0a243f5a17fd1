// Whole-table reads for index builds: the .dbf is read in large blocks
// straight from the file, which is many times faster than one read call per
// record and is what makes building an index of millions of rows cheap.
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "btreekeys.h"
#include "keyexpr.h"
#include "table.h"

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
      return Status::Corruption(
          table.path(),
          QStringLiteral("file ends inside record %1 of %2").arg(recno + uint32_t(got / recLen)).arg(count));
    for (uint32_t i = 0; i < n; ++i) scanner.record(recno + i, buf.constData() + qsizetype(i) * recLen);
    recno += n;
  }
  return Status::OK();
}

RecordFetcher::RecordFetcher(Table& table) : table_(&table) {
  fd_ = ::open(QFile::encodeName(table.path()).constData(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) openErrno_ = errno;
}

RecordFetcher::~RecordFetcher() {
  if (fd_ >= 0) ::close(fd_);
}

Status RecordFetcher::read(uint32_t recno, Record& out) {
  const QString& path = table_->path();
  if (fd_ < 0)
    return Status::IOError(
        path, QStringLiteral("cannot read: %1").arg(QString::fromLocal8Bit(std::strerror(openErrno_))));
  const uint32_t count = table_->recordCount();
  if (recno == 0 || recno > count)
    return Status::InvalidArgument(
        path, QStringLiteral("record %1 does not exist (the table has %2)").arg(recno).arg(count));
  const Header& h = table_->header();
  if (out.fieldList() != table_->fieldList() || out.bytes().size() != h.recordLength)
    out = table_->blankRecord();
  const off_t off = off_t(h.headerLength) + off_t(recno - 1) * off_t(h.recordLength);
  size_t got = 0;
  while (got < h.recordLength) {
    const ssize_t r = ::pread(fd_, out.bytes().data() + got, h.recordLength - got, off + off_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0)
      return Status::IOError(
          path, QStringLiteral("cannot read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (r == 0)
      return Status::Corruption(path,
                                QStringLiteral("record %1 is cut short by the end of the file").arg(recno));
    got += size_t(r);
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
