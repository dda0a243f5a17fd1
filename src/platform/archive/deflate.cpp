/*
 * Deflates one entry in a single call into an output buffer sized by deflateBound. Input is fed in
 * 1 MiB blocks so that the CRC, the cancel check and the progress count are updated between
 * blocks. Success means zlib reported Z_STREAM_END; any other end clears the data and puts zlib's
 * code in reason.
 */
#include "deflate.h"

#include <zlib.h>

#include <algorithm>

namespace archive {

namespace {
constexpr qint64 kBlock = 1 << 20;  // input between two looks at cancel and progress
}

DeflatedEntry deflateEntry(const char* bytes, qint64 size, int level, const std::atomic<bool>* cancel,
                           std::atomic<qint64>* done) {
  DeflatedEntry out;
  if (level < 1 || level > 9) level = Z_BEST_COMPRESSION;
  // As the ZIP format marks the speed of a deflate: fast, maximum or normal.
  out.levelBits = level < 3 ? 4 : level > 7 ? 2 : 0;
  z_stream z{};
  if (const int rc = deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
      rc != Z_OK) {
    out.reason = QStringLiteral("zlib error %1").arg(rc);
    return out;
  }
  // The buffer is sized once, so the whole output fits without growing it mid-stream.
  out.data.resize(qsizetype(deflateBound(&z, uLong(size))));
  z.next_out = reinterpret_cast<Bytef*>(out.data.data());
  z.avail_out = uInt(out.data.size());
  uLong crc = crc32(0, nullptr, 0);
  int rc = Z_OK;
  // An empty input still makes one pass: n is 0, at equals size at once, and Z_FINISH writes the
  // empty stream.
  for (qint64 at = 0; rc == Z_OK;) {
    // A cancelled call returns ok false with an empty reason.
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      deflateEnd(&z);
      out.data.clear();
      return out;
    }
    const qint64 n = std::min(kBlock, size - at);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes + at));
    z.avail_in = uInt(n);
    crc = crc32(crc, z.next_in, uInt(n));
    at += n;
    rc = deflate(&z, at == size ? Z_FINISH : Z_NO_FLUSH);
    if (done) done->fetch_add(n, std::memory_order_relaxed);
    if (at == size && rc == Z_OK) rc = Z_BUF_ERROR;  // the bound was not enough: cannot happen
  }
  const bool ended = rc == Z_STREAM_END;
  out.data.resize(qsizetype(z.total_out));
  deflateEnd(&z);
  if (!ended) {
    out.reason = QStringLiteral("zlib error %1").arg(rc);
    out.data.clear();
    return out;
  }
  out.crc = uint32_t(crc);
  out.ok = true;
  return out;
}

}  // namespace archive
