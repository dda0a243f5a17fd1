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
#include <optional>


namespace dbf {

enum class CodePage { Cp866, Cp1251 };

QString decode(CodePage cp, const char* data, qsizetype size);
inline QString decode(CodePage cp, const QByteArray& bytes) { return decode(cp, bytes.constData(), bytes.size()); }
QByteArray encode(CodePage cp, QStringView text);
// The same into dst, which takes text.size() bytes (one byte a character).
void encodeTo(CodePage cp, QStringView text, char* dst);
// decode() into an existing string, reusing its storage when it can.
void decodeInto(CodePage cp, const char* data, qsizetype size, QString& out);
// Decodes size bytes into dst, which has room for size characters.
void decodeTo(CodePage cp, const char* data, qsizetype size, char16_t* dst);
// The 256 characters of the code page's bytes, for loops that decode inline.
const char16_t* decodeTable(CodePage cp);

// Upper-casing as the code page does it: Latin and Cyrillic letters (ё -> Ё).
QString upperRu(QStringView text);
QString lowerRu(QStringView text);
// The same for one UTF-16 unit.
inline char16_t upperRuChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 0x20);
  if (c >= 0x0430 && c <= 0x044F) return char16_t(c - 0x20);  // а..я
  if (c >= 0x0450 && c <= 0x045F) return char16_t(c - 0x50);  // ѐ..џ, ё among them
  return c;
}
inline char16_t lowerRuChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return char16_t(c + 0x20);
  if (c >= 0x0410 && c <= 0x042F) return char16_t(c + 0x20);
  if (c >= 0x0400 && c <= 0x040F) return char16_t(c + 0x50);
  return c;
}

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
