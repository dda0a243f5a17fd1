// The identification digest of a card.
//
// MD5String turns a text into the 32-character mark that the card field HASH
// holds: the MD5 digest (RFC 1321) of the text's Windows-1251 bytes (one byte
// a character, no terminating NUL; nothing trimmed, no change of case), as 32
// upper-case hexadecimal digits. A character that Windows-1251 lacks is
// hashed as the byte the code page tables give it ("?").
//
// Which card fields make the text is the callers' business (the card editor's
// display, the save, the register export, the identification answers); the
// digest of a card's fields is made by the helpers of DataModul.h.
//
// The computation keeps its state in a local context, so the routine may be
// called from anywhere at any time.
#pragma once

#include <QByteArray>
#include <QString>

// The digest of text's Windows-1251 bytes, 32 upper-case hexadecimal digits.
QString MD5String(const QString& text);

// The same over bytes as they stand (for tests and for texts already encoded).
QString MD5Bytes(const QByteArray& bytes);
