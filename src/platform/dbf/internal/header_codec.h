// The bytes of a .dbf header: named offsets, and the decoder that checks every
// length against the bytes that are really there.
//
//   0      version (03 dBASE III/IV, 83 with .dbt memo, 8B dBASE IV with memo)
//   1..3   last update: year - 1900, month, day
//   4..7   record count, little-endian
//   8..9   header length = 32 x fields + 33
//   10..11 record length = 1 (delete flag) + sum of field lengths
//   28     production index flag, 29 language byte
//   32..   one 32-byte descriptor per field, then 0D; the data ends with 1A
//
// Field descriptor: 0..10 name (zero-padded), 11 type letter, 16 length,
// 17 decimals (for a C field: the high byte of the length), 31 the field has
// a tag in the production index.
#pragma once

#include "platform/dbf/field.h"
#include "platform/dbf/file.h"
#include "littleendian.h"
#include "platform/dbf/status.h"
#include "platform/dbf/table.h"

#include <QByteArray>

#include <cstdint>

namespace dbf::format {

constexpr int kPrefixSize = 32;
constexpr int kDescriptorSize = 32;
constexpr int kOffVersion = 0;
constexpr int kOffDate = 1;
constexpr int kOffRecordCount = 4;
constexpr int kOffHeaderLength = 8;
constexpr int kOffRecordLength = 10;
constexpr int kOffProductionIndex = 28;
constexpr int kOffLanguage = 29;

constexpr int kFieldOffName = 0;
constexpr int kFieldNameSize = 11;
constexpr int kFieldOffType = 11;
constexpr int kFieldOffLength = 16;
constexpr int kFieldOffDecimals = 17;
constexpr int kFieldOffIndexed = 31;

constexpr char kTerminator = 0x0D;
constexpr char kEndMark = 0x1A;
constexpr int kMaxRecordLength = 65535;

// Bytes 1..3: year - 1900, month, day, as dBASE writes them. Reading, a
// year byte below 80 is taken as 20xx (the year modulo 100 that older
// versions of this program and some other writers stored), others as
// 1900 + the byte.
void putDate(char* p, const QDate& d);
// Today's local date for the last-update bytes; the clock's date is looked
// up again when the second changes (every write stamps a date, and the
// time zone lookup behind the local date costs more than the write).
QDate today();
// putDate(p, today()) without taking the date apart again; returns the date.
QDate putToday(char* p);
QDate getDate(const char* p);

// Checks a field list for create/restructure: names, types, widths, record length.
Status validateFields(const QString& file, const FieldList& fields);
// Fills offset of each field; returns the record length (1 + sum of lengths).
int layoutFields(FieldList& fields);

// The whole header (prefix, descriptors, 0D) for these fields.
QByteArray encodeHeader(const Header& h, const FieldList& fields);

struct Decoded {
  Header header;
  FieldList fields;
};

// Reads and checks the header of an open file. fileSize is the size on disk.
Result<Decoded> readHeader(File& file, uint64_t fileSize);
// Decodes a header held in memory (the fuzzer's entry); data holds at least
// the header length when the header is sound.
Result<Decoded> decodeHeader(const QString& file, const char* data, size_t size, uint64_t fileSize);

}  // namespace dbf::format
