// Code page 866 and Windows-1251 tables, Russian case mapping and collation.
#include "codepage.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dbf {
namespace {

// Upper halves of the two code pages (bytes 0x80..0xFF); the lower half is ASCII.
constexpr char16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// 0x98 is unassigned in Windows-1251; it reads as the replacement character.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Holds both directions of both code pages. Decoding takes one table lookup per byte. Encoding
// indexes a 64K array by UTF-16 code unit, so any char16_t is in range. Entries the constructor
// never sets stay 0, and the encoders turn them into '?'.
struct Tables {
  std::array<char16_t, 256> toUnicode866{};
  std::array<char16_t, 256> toUnicode1251{};
  // Unicode -> byte for the BMP; 0 means "not in the code page" (except for U+0000).
  std::array<unsigned char, 0x10000> from866{};
  std::array<unsigned char, 0x10000> from1251{};

  // The lower 128 bytes map to themselves both ways. Each upper byte also writes its reverse
  // entry, e.g. 866 byte 0x80 decodes to U+0410, and from866[0x0410] becomes 0x80.
  Tables() {
    for (int b = 0; b < 128; ++b) {
      toUnicode866[b] = toUnicode1251[b] = char16_t(b);
      from866[b] = from1251[b] = static_cast<unsigned char>(b);
    }
    for (int b = 128; b < 256; ++b) {
      toUnicode866[b] = kCp866High[b - 128];
      toUnicode1251[b] = kCp1251High[b - 128];
      from866[kCp866High[b - 128]] = static_cast<unsigned char>(b);
      // U+FFFD is left out so that encoding it gives '?' instead of the unassigned byte 0x98.
      if (kCp1251High[b - 128] != 0xFFFD) from1251[kCp1251High[b - 128]] = static_cast<unsigned char>(b);
    }
  }
};

// A function-local static, built once on first use; its initialization is thread-safe under C++11.
// It holds two 64K reverse maps plus the two 256-entry decode tables.
const Tables& tables() {
  static const Tables t;
  return t;
}

inline char16_t upperChar(char16_t c) { return upperRuChar(c); }
inline char16_t lowerChar(char16_t c) { return lowerRuChar(c); }

// Decodes n bytes of code page 866. Russian letters and ASCII, nearly all
// of a card's text, map to Unicode by two offsets, which eight characters at
// a time take in one step; blocks holding other characters use the table.
void decode866(const unsigned char* src, char16_t* dst, qsizetype n, const char16_t* map) {
  // i is shared by the vector loop and the scalar tail, so the tail starts where the 8-byte blocks
  // stopped.
  qsizetype i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    // Eight bytes are widened to 16-bit lanes by unpacking with zero. Lane values stay within
    // 0..255, so the signed 16-bit compares below order them correctly.
    const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)), zero);
    // Box drawing (B0..DF) and the letters after я (F0..FF) need the table.
    const __m128i special = _mm_or_si128(
        _mm_and_si128(_mm_cmpgt_epi16(w, _mm_set1_epi16(0xAF)), _mm_cmplt_epi16(w, _mm_set1_epi16(0xE0))),
        _mm_cmpgt_epi16(w, _mm_set1_epi16(0xEF)));
    // If any lane is special, the whole block of eight goes through the table, and the offsets are
    // not used for it.
    if (_mm_movemask_epi8(special) != 0) {
      for (int k = 0; k < 8; ++k) dst[i + k] = map[src[i + k]];
      continue;
    }
    // А..п (80..AF) + 0x390, р..я (E0..EF) + 0x360, ASCII as it is.
    const __m128i offset = _mm_sub_epi16(_mm_and_si128(_mm_cmpgt_epi16(w, _mm_set1_epi16(0x7F)), _mm_set1_epi16(0x390)),
                                         _mm_and_si128(_mm_cmpgt_epi16(w, _mm_set1_epi16(0xDF)), _mm_set1_epi16(0x30)));
    // Worked cases: 0x80 gets +0x390 and becomes U+0410; 0xA0 becomes U+0430. 0xE0 gets
    // +0x390-0x30 = +0x360 and becomes U+0440. ASCII lanes match neither compare and get +0.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi16(w, offset));
  }
#endif
  // This covers the last fewer-than-eight bytes, or all of the input when SSE2 is not available.
  for (; i < n; ++i) dst[i] = map[src[i]];
}

// Only U+0020 is stripped, and only at the end. Tabs, NUL and leading spaces stay.
QStringView trimRight(QStringView s) {
  qsizetype n = s.size();
  while (n > 0 && s[n - 1] == u' ') --n;
  return s.left(n);
}

}  // namespace

// Each byte becomes exactly one UTF-16 unit, so the string is sized to the byte count before
// decoding into it.
QString decode(CodePage cp, const char* data, qsizetype size) {
  QString out(size, Qt::Uninitialized);
  decodeTo(cp, data, size, reinterpret_cast<char16_t*>(out.data()));
  return out;
}

const char16_t* decodeTable(CodePage cp) {
  return cp == CodePage::Cp866 ? tables().toUnicode866.data() : tables().toUnicode1251.data();
}

void decodeInto(CodePage cp, const char* data, qsizetype size, QString& out) {
  if (out.size() != size) {
    // Growing to at least 32 units avoids repeated small reallocations when a buffer is reused for
    // short fields.
    if (out.capacity() < size) out.reserve(std::max<qsizetype>(size, 32));
    out.resize(size);  // within the capacity of an unshared string: no allocation
  }
  // The empty case returns here, after the resize has already made out empty.
  if (size == 0) return;
  decodeTo(cp, data, size, reinterpret_cast<char16_t*>(out.data()));
}

void decodeTo(CodePage cp, const char* data, qsizetype size, char16_t* dst) {
  const auto* src = reinterpret_cast<const unsigned char*>(data);
  if (cp == CodePage::Cp866) {
    decode866(src, dst, size, tables().toUnicode866.data());
    return;
  }
  // Windows-1251 has no vector path; every byte goes through the table.
  const char16_t* map = tables().toUnicode1251.data();
  for (qsizetype i = 0; i < size; ++i) dst[i] = map[src[i]];
}

// dst must hold text.size() bytes, and no terminator is written. An unmapped unit becomes '?',
// while U+0000 stays 0. Each half of a surrogate pair becomes its own '?'.
void encodeTo(CodePage cp, QStringView text, char* dst) {
  const auto& map = cp == CodePage::Cp866 ? tables().from866 : tables().from1251;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    const unsigned char b = map[c];
    dst[i] = (b == 0 && c != 0) ? '?' : char(b);
  }
}

QByteArray encode(CodePage cp, QStringView text) {
  QByteArray out(text.size(), Qt::Uninitialized);
  encodeTo(cp, text, out.data());
  return out;
}

QString upperRu(QStringView text) {
  QString out(text.size(), Qt::Uninitialized);
  char16_t* dst = reinterpret_cast<char16_t*>(out.data());
  for (qsizetype i = 0; i < text.size(); ++i) dst[i] = upperChar(text[i].unicode());
  return out;
}

QString lowerRu(QStringView text) {
  QString out(text.size(), Qt::Uninitialized);
  char16_t* dst = reinterpret_cast<char16_t*>(out.data());
  for (qsizetype i = 0; i < text.size(); ++i) dst[i] = lowerChar(text[i].unicode());
  return out;
}

// Trailing spaces are dropped, and each unit is uppercased and then encoded as code page 866,
// whatever page the table uses. Keys therefore order by the 866 byte values of uppercase text, and
// "abc " and "ABC" give equal keys.
QByteArray collationKeyRu(QStringView text) {
  const QStringView t = trimRight(text);
  const auto& map = tables().from866;
  QByteArray out(t.size(), Qt::Uninitialized);
  char* dst = out.data();
  for (qsizetype i = 0; i < t.size(); ++i) {
    const char16_t c = upperChar(t[i].unicode());
    const unsigned char b = map[c];
    dst[i] = (b == 0 && c != 0) ? '?' : char(b);
  }
  return out;
}

int compareRu(QStringView a, QStringView b) {
  const QByteArray ka = collationKeyRu(a);
  const QByteArray kb = collationKeyRu(b);
  // QByteArray::compare may return any magnitude, so the result is reduced to -1, 0 or 1.
  const int c = ka.compare(kb);  // bytewise, unsigned
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

const uint8_t* upperCaseBytes(CodePage cp) {
  struct UpperTables {
    uint8_t cp866[256], cp1251[256];
    UpperTables() {
      for (int b = 0; b < 256; ++b) {
        int u866 = b, u1251 = b;
        if (b >= 'a' && b <= 'z') u866 = u1251 = b - 32;
        if (b >= 0xA0 && b <= 0xAF) u866 = b - 0x20;  // 866 а..п
        if (b >= 0xE0 && b <= 0xEF) u866 = b - 0x50;  // 866 р..я
        if (b == 0xF1) u866 = 0xF0;                   // 866 ё
        if (b >= 0xE0) u1251 = b - 0x20;              // 1251 а..я
        if (b == 0xB8) u1251 = 0xA8;                  // 1251 ё
        cp866[b] = uint8_t(u866);
        cp1251[b] = uint8_t(u1251);
      }
    }
  };
  static const UpperTables t;
  // Any value other than Cp1251 gets the 866 table.
  return cp == CodePage::Cp1251 ? t.cp1251 : t.cp866;
}

// Any value other than Cp1251 gets the 866 byte.
unsigned char languageByteFor(CodePage cp) {
  // dBASE language driver ids: 0x65 Russian MS-DOS (866), 0xC9 Russian Windows (1251).
  return cp == CodePage::Cp1251 ? 0xC9 : 0x65;
}

namespace {
// This is process-wide state, read and written with no synchronization. It applies only to
// language bytes that codePageForLanguageByte does not recognize.
CodePage g_defaultCodePage = CodePage::Cp866;
}

// Only 0xC9, 0x65 and 0x26 are fixed. Every other byte, including 0, follows the current default.
CodePage codePageForLanguageByte(unsigned char b) {
  switch (b) {
    case 0xC9: return CodePage::Cp1251;  // Russian Windows
    case 0x65:                           // Russian MS-DOS
    case 0x26: return CodePage::Cp866;   // Russian OEM
    default: return g_defaultCodePage;
  }
}

void setDefaultCodePage(CodePage cp) { g_defaultCodePage = cp; }
CodePage defaultCodePage() { return g_defaultCodePage; }

std::optional<CodePage> codePageForLanguageDriver(QStringView name) {
  // The name is trimmed and lowercased before matching, so the checks below ignore case and
  // surrounding whitespace.
  const QString n = name.trimmed().toString().toLower();
  if (n.isEmpty()) return std::nullopt;
  // This is a substring test checked before the 1251 one, so a name containing both "866" and
  // "1251" yields Cp866.
  if (n.contains(QLatin1String("866"))) return CodePage::Cp866;
  if (n.contains(QLatin1String("1251")) || n == QLatin1String("ancyrr") || n == QLatin1String("cyrr"))
    return CodePage::Cp1251;
  // Empty or unrecognized names give no code page, leaving the choice to the caller.
  return std::nullopt;
}

}  // namespace dbf
