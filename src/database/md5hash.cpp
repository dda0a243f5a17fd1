// MD5 as RFC 1321 gives it: a 64-byte block buffer, the 64-bit message length
// in bits, four 32-bit chaining words; the steps carry the RFC's names.
#include "md5hash.h"

#include "platform/dbf/codepage.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

struct MD5Context {
  uint32_t countLow = 0, countHigh = 0;  // message length in bits
  uint32_t buffered = 0;                 // bytes waiting in block (0..63)
  std::array<uint8_t, 64> block{};
  uint32_t a = 0, b = 0, c = 0, d = 0;
};

void MD5Reset(MD5Context& ctx) { ctx = MD5Context{}; }

void MD5Init(MD5Context& ctx) {
  MD5Reset(ctx);
  ctx.a = 0x67452301u;
  ctx.b = 0xefcdab89u;
  ctx.c = 0x98badcfeu;
  ctx.d = 0x10325476u;
}

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The sines table T[i] = floor(abs(sin(i + 1)) * 2^32) and the shifts of the
// four rounds, as printed in the RFC.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// One block through the four rounds, added into the chaining words; the
// block buffer is emptied afterwards.
void MD5Transform(MD5Context& ctx) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(ctx.block[size_t(4 * i)]) | uint32_t(ctx.block[size_t(4 * i + 1)]) << 8 |
           uint32_t(ctx.block[size_t(4 * i + 2)]) << 16 | uint32_t(ctx.block[size_t(4 * i + 3)]) << 24;
  uint32_t a = ctx.a, b = ctx.b, c = ctx.c, d = ctx.d;
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0: f = F(b, c, d); k = i; break;
      case 1: f = G(b, c, d); k = (5 * i + 1) % 16; break;
      case 2: f = H(b, c, d); k = (3 * i + 5) % 16; break;
      default: f = I(b, c, d); k = (7 * i) % 16; break;
    }
    const uint32_t rotated = b + RotateLeft(a + f + x[k] + kT[i], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = rotated;
  }
  ctx.a += a;
  ctx.b += b;
  ctx.c += c;
  ctx.d += d;
  ctx.block.fill(0);
  ctx.buffered = 0;
}

void MD5Update(MD5Context& ctx, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    ctx.countLow += 8;
    if (ctx.countLow < 8) ++ctx.countHigh;  // carry into the high word
    ctx.block[ctx.buffered++] = data[i];
    if (ctx.buffered == 64) MD5Transform(ctx);
  }
}

// Padding and length; the digest bytes A, B, C, D little-endian.
std::array<uint8_t, 16> MD5Final(MD5Context& ctx) {
  const uint32_t low = ctx.countLow, high = ctx.countHigh;
  ctx.block[ctx.buffered] = 0x80;
  if (ctx.buffered >= 56) MD5Transform(ctx);
  for (int i = 0; i < 4; ++i) {
    ctx.block[size_t(56 + i)] = uint8_t(low >> (8 * i));
    ctx.block[size_t(60 + i)] = uint8_t(high >> (8 * i));
  }
  MD5Transform(ctx);
  std::array<uint8_t, 16> digest{};
  const uint32_t words[4] = {ctx.a, ctx.b, ctx.c, ctx.d};
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) digest[size_t(4 * w + i)] = uint8_t(words[w] >> (8 * i));
  MD5Reset(ctx);
  return digest;
}

}  // namespace

QString MD5Bytes(const QByteArray& bytes) {
  MD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
  const std::array<uint8_t, 16> digest = MD5Final(ctx);
  static const char hex[] = "0123456789ABCDEF";
  QString out;
  out.reserve(32);
  for (uint8_t byte : digest) {
    out += QLatin1Char(hex[byte >> 4]);
    out += QLatin1Char(hex[byte & 15]);
  }
  return out;
}

QString MD5String(const QString& text) { return MD5Bytes(dbf::encode(dbf::CodePage::Cp1251, text)); }
