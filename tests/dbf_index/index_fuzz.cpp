// libFuzzer target: the .mdx and .ntx readers on damaged bytes.
//
// Byte 0 picks the reader (bit 0: .ntx) and the way the file is made
// (bit 1: the input as it is). Otherwise the file is a valid one, written
// here with a key count taken from byte 1, and the rest of the input patches
// it as (offset low, offset high, value) triples: random bytes alone would
// hardly get past the header checks of files this size. A file that reads
// must also write back and read again to the same entries.
#include <QDate>
#include <cstdlib>

#include "platform/dbf/internal/mdxfile.h"
#include "platform/dbf/internal/ntxfile.h"

using namespace dbf;

namespace {

QByteArray baseMdx(int keys) {
  MdxFileData d;
  d.tableName = QStringLiteral("CARDS");
  MdxTagData c{QStringLiteral("FIO"), QStringLiteral("FAMILY"), KeyType::Character, false, true, 6, {}, {}};
  MdxTagData n{QStringLiteral("ID"), QStringLiteral("ID"), KeyType::Numeric, true, true, 12, {}, {}};
  for (int i = 0; i < keys; ++i) {
    const QByteArray k = QByteArray::number(100000 + i);
    c.keys.insert(c.keys.end(), k.begin(), k.end());
    c.recnos.push_back(uint32_t(i + 1));
    uint8_t b[12];
    encodeBcdKey(i, b);
    n.keys.insert(n.keys.end(), b, b + 12);
    n.recnos.push_back(uint32_t(i + 1));
  }
  d.tags = {c, n};
  return writeMdx(d, QDate(2024, 1, 1));
}

QByteArray baseNtx(int keys) {
  NtxFileData d;
  d.expression = QStringLiteral("SERIA+NUMBER");
  d.keyLength = 8;
  for (int i = 0; i < keys; ++i) {
    const QByteArray k = QByteArray::number(10000000 + i);
    d.keys.insert(d.keys.end(), k.begin(), k.end());
    d.recnos.push_back(uint32_t(i + 1));
  }
  return writeNtx(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool ntx = data[0] & 1;
  QByteArray bytes;
  if (data[0] & 2) {
    bytes = QByteArray(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
  } else {
    const int keys = data[1] * 8;
    bytes = ntx ? baseNtx(keys) : baseMdx(keys);
    for (size_t i = 2; i + 2 < size; i += 3) {
      const qsizetype off = qsizetype(data[i] | (data[i + 1] << 8));
      if (off < bytes.size())
        bytes[off] = char(data[i + 2]);
      else
        bytes.truncate(off % (bytes.size() + 1));
    }
  }
  const QString name = QStringLiteral("fuzz");
  if (ntx) {
    auto r = readNtx(bytes, name);
    if (!r.ok()) return 0;
    auto again = readNtx(writeNtx(r.value()), name);
    if (!again.ok() || again->recnos != r->recnos || again->keys != r->keys) std::abort();
  } else {
    auto r = readMdx(bytes, name);
    if (!r.ok()) return 0;
    // Names are taken as they come; give them plain ones for the round trip.
    for (size_t i = 0; i < r->tags.size(); ++i) r->tags[i].name = QStringLiteral("T%1").arg(i);
    auto again = readMdx(writeMdx(r.value(), QDate(2024, 1, 1)), name);
    if (!again.ok() || again->tags.size() != r->tags.size()) std::abort();
    for (size_t i = 0; i < r->tags.size(); ++i)
      if (again->tags[i].recnos != r->tags[i].recnos || again->tags[i].keys != r->tags[i].keys) std::abort();
  }
  return 0;
}
