/*
 * Encodes and decodes the header of a dBASE III/IV table: a fixed prefix (version, last-update
 * date, record count, header and record lengths), one descriptor per field, then a terminator
 * byte. validateFields checks a field list a caller proposes, layoutFields gives each field its
 * offset in a record, and encodeHeader writes the bytes. readHeader reads the prefix to learn the
 * header length, reads the whole header and hands it to decodeHeader, which checks each field and
 * the record length against the fields. Dates go through a per-thread cache of today's date,
 * refreshed at most once a second.
 */
#include "internal/header_codec.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace dbf::format {
namespace {

// The six field types the decoder accepts: character, numeric, float, date, logical and memo.
bool knownType(char t) {
  switch (t) {
    case 'C': case 'N': case 'F': case 'D': case 'L': case 'M': return true;
    default: return false;
  }
}

// Printable ASCII is shown quoted ('X'); any other byte as two hex digits (0x07), so a message
// never carries a control byte.
QString typeText(char t) {
  const unsigned char u = static_cast<unsigned char>(t);
  if (u >= 0x20 && u < 0x7F) return QStringLiteral("'%1'").arg(QChar(u));
  return QStringLiteral("0x%1").arg(u, 2, 16, QChar(u'0'));
}

}  // namespace

namespace {
// second is the std::time value the cache was filled at; bytes holds date already encoded by
// putDate, so putToday only copies them.
struct Today {
  std::time_t second = -1;
  QDate date;
  char bytes[3] = {};
};
// thread_local keeps the cache free of locks; the date and its bytes are refreshed only when the
// wall-clock second changes, so many calls within one second share one QDate::currentDate.
const Today& todayNow() {
  thread_local Today t;
  const std::time_t now = std::time(nullptr);
  if (now != t.second) {
    t.date = QDate::currentDate();
    t.second = now;
    putDate(t.bytes, t.date);
  }
  return t;
}
}  // namespace

QDate today() { return todayNow().date; }

// Writes the same cached bytes whose date it returns, so a caller's stored date and returned date
// always agree.
QDate putToday(char* p) {
  const Today& t = todayNow();
  std::memcpy(p, t.bytes, 3);
  return t.date;
}

void putDate(char* p, const QDate& d) {
  // An invalid date is written as today.
  const QDate v = d.isValid() ? d : today();
  // dBASE counts the year from 1900 (126 for 2026); readers that add 1900
  // to the byte would show 1926 for the year modulo 100.
  p[0] = char(std::clamp(v.year() - 1900, 0, 255));
  // Years before 1900 clamp to byte 0, years after 2155 to 255.
  p[1] = char(v.month());
  p[2] = char(v.day());
}

QDate getDate(const char* p) {
  // A byte below 80 reads as 20xx and any other as 19xx: 126 (written by putDate) reads as 2026,
  // as does 26 written as the year modulo 100; 80 reads as 1980. A month or day out of range gives
  // an invalid QDate.
  const int y = uint8_t(p[0]);
  const int year = y < 80 ? 2000 + y : 1900 + y;
  return QDate(year, uint8_t(p[1]), uint8_t(p[2]));
}

Status validateFields(const QString& file, const FieldList& fields) {
  if (fields.empty()) return Status::InvalidArgument(file, QStringLiteral("a table needs at least one field"));
  if (fields.size() > 2046) return Status::InvalidArgument(file, QStringLiteral("too many fields (%1)").arg(fields.size()));
  // Starts at 1 for the record's leading byte, the dBASE deletion flag, which layoutFields also
  // skips.
  long total = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    const QString& n = f.name;
    if (n.isEmpty() || n.size() > 10)
      return Status::InvalidArgument(file, QStringLiteral("field name \"%1\" must have 1 to 10 characters").arg(n));
    // Any printable character except space passes here, not only letters, digits and _.
    for (QChar c : n)
      if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
        return Status::InvalidArgument(file, QStringLiteral("field name \"%1\" must be plain Latin letters, digits or _").arg(n));
    // Case-insensitive, so NAME and name clash; the check is quadratic but the count is capped at
    // 2046.
    for (size_t j = 0; j < i; ++j)
      if (fields[j].name.compare(n, Qt::CaseInsensitive) == 0)
        return Status::InvalidArgument(file, QStringLiteral("field name \"%1\" appears twice").arg(n));
    const auto bad = [&](const QString& why) {
      return Status::InvalidArgument(file, QStringLiteral("field %1: %2").arg(n, why));
    };
    switch (f.type) {
      case FieldType::Character:
        if (f.length < 1 || f.length > 65535) return bad(QStringLiteral("character width %1 is out of range 1..65535").arg(f.length));
        break;
      case FieldType::Numeric:
      case FieldType::Float:
        if (f.length < 1 || f.length > 20) return bad(QStringLiteral("numeric width %1 is out of range 1..20").arg(f.length));
        // Zero decimals always pass; otherwise the width must be at least decimals + 2: width 5
        // allows up to 3.
        if (f.decimals < 0 || (f.decimals > 0 && f.decimals > f.length - 2))
          return bad(QStringLiteral("%1 decimals do not fit a width of %2").arg(f.decimals).arg(f.length));
        break;
      case FieldType::Date:
        if (f.length != 8) return bad(QStringLiteral("a date field has width 8, not %1").arg(f.length));
        break;
      case FieldType::Logical:
        if (f.length != 1) return bad(QStringLiteral("a logical field has width 1, not %1").arg(f.length));
        break;
      case FieldType::Memo:
        if (f.length != 10) return bad(QStringLiteral("a memo field has width 10, not %1").arg(f.length));
        break;
      default:
        return bad(QStringLiteral("unknown field type %1").arg(typeText(char(f.type))));
    }
    total += f.length;
  }
  if (total > kMaxRecordLength)
    return Status::InvalidArgument(file, QStringLiteral("record length %1 exceeds %2 bytes").arg(total).arg(kMaxRecordLength));
  return {};
}

// Offsets run from 1 in list order; widths 10 and 8 give offsets 1 and 11 and a record length of
// 19.
int layoutFields(FieldList& fields) {
  int off = 1;
  for (FieldDef& f : fields) {
    f.offset = off;
    off += f.length;
  }
  return off;
}

QByteArray encodeHeader(const Header& h, const FieldList& fields) {
  // The trailing 1 is the terminator byte after the last descriptor.
  const int headerLength = kPrefixSize + kDescriptorSize * int(fields.size()) + 1;
  // Zero-filling leaves unused name bytes and reserved descriptor bytes as NUL.
  QByteArray out(headerLength, '\0');
  char* p = out.data();
  p[kOffVersion] = char(h.version);
  putDate(p + kOffDate, h.lastUpdate);
  le::put32(p + kOffRecordCount, h.recordCount);
  le::put16(p + kOffHeaderLength, uint16_t(headerLength));
  int recLen = 1;
  for (const FieldDef& f : fields) recLen += f.length;
  le::put16(p + kOffRecordLength, uint16_t(recLen));
  p[kOffProductionIndex] = char(h.productionIndex);
  p[kOffLanguage] = char(h.languageByte);
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    char* d = p + kPrefixSize + kDescriptorSize * int(i);
    const QByteArray name = f.name.toLatin1().left(10);  // as the caller spells it; structure copies upper-case
    std::memcpy(d + kFieldOffName, name.constData(), size_t(name.size()));
    d[kFieldOffType] = char(f.type);
    // A character width over 255 is split: low byte in the length slot, high byte in the decimals
    // slot (300 gives 44 and 1); decodeHeader rebuilds it as 44 + 256 * 1.
    if (f.type == FieldType::Character) {
      d[kFieldOffLength] = char(f.length & 0xFF);
      d[kFieldOffDecimals] = char((f.length >> 8) & 0xFF);
    } else {
      d[kFieldOffLength] = char(f.length);
      d[kFieldOffDecimals] = char(f.decimals);
    }
    d[kFieldOffIndexed] = f.indexed ? 1 : 0;
  }
  p[headerLength - 1] = kTerminator;
  return out;
}

// data/size is what the caller read of the header; fileSize is the whole file, checked separately
// so that a file that is short and a read that came up short are reported apart.
Result<Decoded> decodeHeader(const QString& file, const char* data, size_t size, uint64_t fileSize) {
  if (fileSize < size_t(kPrefixSize) || size < size_t(kPrefixSize))
    return Status::Corruption(file, QStringLiteral("file is too short to be a dBASE table (%1 bytes)").arg(fileSize));
  Decoded out;
  Header& h = out.header;
  h.version = uint8_t(data[kOffVersion]);
  // Only the low three bits identify the format: 0x03 and 0x83 both pass, while 0x04 is turned
  // away as dBASE 7.
  if ((h.version & 0x07) == 0x04)
    return Status::NotSupported(file, QStringLiteral("dBASE 7 tables are not supported (version byte 0x%1)")
                                          .arg(h.version, 2, 16, QChar(u'0')));
  if ((h.version & 0x07) != 0x03)
    return Status::Corruption(file, QStringLiteral("not a dBASE III/IV table (version byte 0x%1)")
                                        .arg(h.version, 2, 16, QChar(u'0')));
  h.lastUpdate = getDate(data + kOffDate);
  h.recordCount = le::u32(data + kOffRecordCount);
  h.headerLength = le::u16(data + kOffHeaderLength);
  h.recordLength = le::u16(data + kOffRecordLength);
  h.productionIndex = uint8_t(data[kOffProductionIndex]);
  h.languageByte = uint8_t(data[kOffLanguage]);

  if (h.headerLength < kPrefixSize + kDescriptorSize + 1)
    return Status::Corruption(file, QStringLiteral("header length %1 is too small for one field").arg(h.headerLength));
  if (fileSize < h.headerLength)
    return Status::Corruption(file, QStringLiteral("file is shorter than its header (%1 bytes, header length %2)")
                                        .arg(fileSize).arg(h.headerLength));
  if (size < h.headerLength)
    return Status::Corruption(file, QStringLiteral("header could not be read whole (%1 of %2 bytes)").arg(size).arg(h.headerLength));

  size_t off = kPrefixSize;
  // Descriptors run until the terminator byte; each one must leave room for the terminator inside
  // headerLength.
  while (off < h.headerLength && data[off] != kTerminator) {
    if (off + kDescriptorSize + 1 > h.headerLength)
      return Status::Corruption(file, QStringLiteral("header length %1 does not hold whole field descriptors and the 0x0D terminator")
                                          .arg(h.headerLength));
    const char* d = data + off;
    const int index = int(out.fields.size()) + 1;
    int nameLen = 0;
    while (nameLen < kFieldNameSize && d[nameLen] != '\0') ++nameLen;
    // The decoded name may hold inner spaces, which validateFields would refuse; trimming drops
    // surrounding ones.
    QString name = QString::fromLatin1(d, nameLen).trimmed();
    if (name.isEmpty()) return Status::Corruption(file, QStringLiteral("field %1 has no name").arg(index));
    for (QChar c : name)
      if (c.unicode() < 0x20 || c.unicode() >= 0x7F)
        return Status::Corruption(file, QStringLiteral("field %1 has a malformed name").arg(index));
    FieldDef f;
    f.name = name;
    const char t = d[kFieldOffType];
    if (!knownType(t))
      return Status::Corruption(file, QStringLiteral("field %1 (%2) has unknown type %3").arg(index).arg(name, typeText(t)));
    f.type = FieldType(t);
    const int lenByte = uint8_t(d[kFieldOffLength]);
    const int decByte = uint8_t(d[kFieldOffDecimals]);
    if (f.type == FieldType::Character) {
      f.length = lenByte + 256 * decByte;
      f.decimals = 0;
    } else {
      f.length = lenByte;
      f.decimals = decByte;
    }
    f.indexed = d[kFieldOffIndexed] != 0;
    const auto bad = [&](const QString& why) {
      return Status::Corruption(file, QStringLiteral("field %1 (%2): %3").arg(index).arg(name, why));
    };
    if (f.length == 0) return bad(QStringLiteral("width 0"));
    if (f.type == FieldType::Date && f.length != 8) return bad(QStringLiteral("date field of width %1").arg(f.length));
    if (f.type == FieldType::Logical && f.length != 1) return bad(QStringLiteral("logical field of width %1").arg(f.length));
    if (f.type == FieldType::Memo && f.length != 10) return bad(QStringLiteral("memo field of width %1").arg(f.length));
    // Looser than validateFields: width 5 with 4 decimals decodes, though it would not validate.
    if ((f.type == FieldType::Numeric || f.type == FieldType::Float) && f.decimals >= f.length && f.decimals != 0)
      return bad(QStringLiteral("%1 decimals in a width of %2").arg(f.decimals).arg(f.length));
    out.fields.push_back(std::move(f));
    off += kDescriptorSize;
  }
  // Reached when the loop ran off the header's end without meeting the terminator.
  if (off >= h.headerLength)
    return Status::Corruption(file, QStringLiteral("header has no 0x0D terminator within its length %1").arg(h.headerLength));
  if (out.fields.empty()) return Status::Corruption(file, QStringLiteral("the table has no fields"));
  // layoutFields also fills in each field's offset, so the fields returned are ready to read
  // records with.
  const int recLen = layoutFields(out.fields);
  if (recLen != h.recordLength)
    return Status::Corruption(file, QStringLiteral("record length %1 does not match the fields (%2)").arg(h.recordLength).arg(recLen));
  return out;
}

Result<Decoded> readHeader(File& file, uint64_t fileSize) {
  char prefix[kPrefixSize];
  size_t got = 0;
  Status s = file.readAt(0, prefix, kPrefixSize, &got);
  if (!s.ok()) return s;
  if (got < size_t(kPrefixSize))
    return Status::Corruption(file.path(), QStringLiteral("file is too short to be a dBASE table (%1 bytes)").arg(got));
  const uint16_t headerLength = le::u16(prefix + kOffHeaderLength);
  // A header length too small for any field is passed to decodeHeader on the prefix alone, which
  // reports it as corruption.
  if (headerLength <= kPrefixSize) return decodeHeader(file.path(), prefix, kPrefixSize, fileSize);
  QByteArray all(headerLength, '\0');
  // The prefix is read again with the rest; decodeHeader parses only this second read, so a prefix
  // changed between the reads cannot mix two headers.
  s = file.readAt(0, all.data(), headerLength, &got);
  if (!s.ok()) return s;
  return decodeHeader(file.path(), all.constData(), got, fileSize);
}

}  // namespace dbf::format
