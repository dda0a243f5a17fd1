// Code pages of the tables on disk.
//
// Card tables and handbooks hold text in DOS code page 866; a few routines
// need the Windows-1251 bytes of a text (the identification digest, exchange
// files). Conversion is table-driven and never fails: a character that the
// code page lacks is written as '?'.
//
// Russian collation: text compares in the order of the 866 code page after
// upper-casing Cyrillic and Latin letters (Ё sorts as in the code page), the
// order the table driver's "db866ru0" language driver gives. Local SQL and
// index keys use the same functions.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dbf {

enum class CodePage { Cp866, Cp1251 };

QString decode(CodePage cp, const char* data, qsizetype size);
inline QString decode(CodePage cp, const QByteArray& bytes) { return decode(cp, bytes.constData(), bytes.size()); }
QByteArray encode(CodePage cp, QStringView text);
// decode() into an existing string, reusing its storage when it can.
void decodeInto(CodePage cp, const char* data, qsizetype size, QString& out);
// Decodes size bytes into dst, which has room for size characters.
void decodeTo(CodePage cp, const char* data, qsizetype size, char16_t* dst);
// The 256 characters of the code page's bytes, for loops that decode inline.
const char16_t* decodeTable(CodePage cp);

namespace detail {

#if defined(__SSE2__)
// Eight bytes of code page 866 as eight characters, in one step, when they
// are all ASCII or Russian letters (nearly all of a card's text); false when
// one of them needs the table (box drawing B0..DF, the letters after я).
inline bool decode866x8(const unsigned char* src, __m128i& out) {
  const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), _mm_setzero_si128());
  const __m128i special = _mm_or_si128(
      _mm_and_si128(_mm_cmpgt_epi16(w, _mm_set1_epi16(0xAF)), _mm_cmplt_epi16(w, _mm_set1_epi16(0xE0))),
      _mm_cmpgt_epi16(w, _mm_set1_epi16(0xEF)));
  if (_mm_movemask_epi8(special) != 0) return false;
  // А..п (80..AF) + 0x390, р..я (E0..EF) + 0x360, ASCII as it is.
  const __m128i offset = _mm_sub_epi16(_mm_and_si128(_mm_cmpgt_epi16(w, _mm_set1_epi16(0x7F)), _mm_set1_epi16(0x390)),
                                       _mm_and_si128(_mm_cmpgt_epi16(w, _mm_set1_epi16(0xDF)), _mm_set1_epi16(0x30)));
  out = _mm_add_epi16(w, offset);
  return true;
}
#endif

// decodeTo() for code page 866 with its table at hand, inline for the short
// texts of a record's fields, where a call and a byte loop for the last few
// characters cost more than the decoding. `lead` bytes may be read (never
// written) before src: a text shorter than eight bytes is decoded from the
// eight that end with it.
inline void decode866Short(const unsigned char* src, qsizetype n, qsizetype lead, char16_t* dst, const char16_t* map) {
#if defined(__SSE2__)
  __m128i v;
  if (n >= 8) {
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
      if (!decode866x8(src + i, v)) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
    }
    if (i + 8 > n) {
      // The rest, as the eight bytes that end the text (overlapping the last block).
      if (i == n) return;
      if (decode866x8(src + n - 8, v)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 8), v);
        return;
      }
    }
    for (; i < n; ++i) dst[i] = map[src[i]];
    return;
  }
  if (n > 0 && lead >= 8 - n && decode866x8(src + n - 8, v)) {
    // The last n of the eight characters are the text's. They are moved
    // in registers: stored to memory and read back at an odd offset they
    // would wait for the store to complete.
    const uint64_t lo = uint64_t(_mm_cvtsi128_si64(v));
    const uint64_t hi = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));  // characters 4..7
    const uint64_t first = uint64_t(((unsigned __int128)hi << 64 | lo) >> (16 * (8 - n)));
    if (n >= 4) {
      std::memcpy(dst, &first, 8);
      std::memcpy(dst + n - 4, &hi, 8);
    } else if (n >= 2) {
      const uint32_t head = uint32_t(first), tail = uint32_t(hi >> 32);
      std::memcpy(dst, &head, 4);
      std::memcpy(dst + n - 2, &tail, 4);
    } else {
      dst[0] = char16_t(hi >> 48);
    }
    return;
  }
#else
  (void)lead;
#endif
  for (qsizetype i = 0; i < n; ++i) dst[i] = map[src[i]];
}

}  // namespace detail

// Upper-casing as the code page does it: Latin and Cyrillic letters (ё -> Ё).
QString upperRu(QStringView text);
QString lowerRu(QStringView text);

// UPPER() of index keys on the bytes of a code page: Latin and Russian
// letters to capitals (ё -> Ё), every other byte as it is. 256 entries.
// The same table is the code page's collation weights: keys compare in the
// code page's order once letters are upper-cased, so "иванов" and
// "ИВАНОВ" are one key (866: the order of "db866ru0"; 1251: that of the
// Russian Windows driver, Ё by its byte A8, before А).
const uint8_t* upperCaseBytes(CodePage cp);

// Three-way comparison in the Russian order of code page 866; trailing blanks
// are ignored (fixed-width fields compare equal to their trimmed text).
int compareRu(QStringView a, QStringView b);
// Sort key: bytes whose memcmp order is compareRu's order.
QByteArray collationKeyRu(QStringView text);

// The table language byte (header byte 29) that goes with a code page, and back.
unsigned char languageByteFor(CodePage cp);
CodePage codePageForLanguageByte(unsigned char b);  // unknown bytes: defaultCodePage()

// The code page of tables whose language byte names none (blank or unknown):
// the one of the table driver's configured language driver, 866 until the
// program sets it at start.
void setDefaultCodePage(CodePage cp);
CodePage defaultCodePage();
// The code page a language driver name stands for: the Russian DOS drivers
// ("db866ru0" and the like) 866, the Russian Windows ones ("ancyrr",
// "db1251ru0" ...) 1251; nothing for a name we do not know.
std::optional<CodePage> codePageForLanguageDriver(QStringView name);

}  // namespace dbf
