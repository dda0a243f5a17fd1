/*
 * Reads and writes the records of the scrambled settings file. Each public read loads the whole
 * file through readAll and walks the records from offset 0 with parseAt, which unscrambles each
 * header as its own block. It stops at the first record that matches accepts. Each write or delete
 * also walks every record through withoutFirstMatch, appends any new record at the end and hands
 * the whole result to replaceFile. Reads swallow the EDataFileDamaged that parseAt raises. Writes
 * turn it into a copy made by salvage plus a rewrite from the records before the damage. Nothing
 * is cached between calls, so each call sees the file as it is on disk.
 */
#include "database/DataFile.h"

#include "platform/dbf/codepage.h"
#include "platform/dbf/file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Byte offsets inside the 80-byte header. The two name fields are kNameFieldSize (36) bytes each,
// so 4 + 36 = 40 and 40 + 36 = 76.
constexpr int kMagicOffset = 0;
constexpr int kSectionOffset = 4;
constexpr int kKeyOffset = 40;
constexpr int kSizeOffset = 76;

// Assembled little-endian byte by byte, so the result is the same on any host byte order: bytes
// 0x01 0x02 0x00 0x00 give 513.
qint32 getInt32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return qint32(quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24);
}

// The inverse of getInt32, low byte first: 274 is stored as 0x12 0x01 0x00 0x00.
void putInt32(char* p, qint32 v) {
  const auto u = quint32(v);
  p[0] = char(u & 0xFF);
  p[1] = char((u >> 8) & 0xFF);
  p[2] = char((u >> 16) & 0xFF);
  p[3] = char((u >> 24) & 0xFF);
}

// A name field up to its first NUL; a field without one is read whole.
QByteArray nameField(const char* p) {
  // memchr looks only within the 36 bytes of the field, so a name without a NUL never runs into
  // the next field.
  const void* nul = std::memchr(p, 0, TDataFile::kNameFieldSize);
  return QByteArray(p, nul ? int(static_cast<const char*>(nul) - p) : TDataFile::kNameFieldSize);
}

// Given as the key to a lookup, write or delete, it matches whatever key the first record of the
// section has.
const QString kTestKey = QStringLiteral("$test");
// Day 0 of the stored dates, so 1.0 is 31.12.1899.
const QDate kDateBase(1899, 12, 30);

}  // namespace

EDataFileError::EDataFileError(const QString& message, const QString& fileName)
    : std::runtime_error(message.toStdString()), message_(message), fileName_(fileName) {}

// One parsed record: where it starts, its unscrambled header and, derived from these, the payload
// start (start + 80) and the first byte after the record. A record at 0 with Size 8 spans bytes 0
// to 88.
struct TDataFile::Entry {
  qint64 start = 0;  // first header byte
  TDataFileHeader header;
  qint64 payload() const { return start + kHeaderSize; }
  qint64 end() const { return payload() + header.Size; }
};

TDataFile::TDataFile(const QString& fileName)
    : FileName(QFileInfo(fileName).absoluteFilePath()), Key(kScrambleKey, kKeyLength) {
  // An existing file is only read here (one the user may not write is read
  // all the same); a missing one is made empty, as every write makes it
  // (replaceFile), so the first run leaves an empty settings file in the
  // data folder. A link under the name, dangling or not, is replaced by the
  // file, never written through.
  const QFileInfo fi(FileName);
  // A regular file only has to open for reading here; f closes it again when it goes out of scope.
  if (fi.exists() && !fi.isSymLink()) {
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
      throw EDataFileError(QStringLiteral("Не удается открыть файл настроек %1: %2")
                               .arg(QDir::toNativeSeparators(FileName), f.errorString()),
                           FileName);
    return;
  }
  if (fi.isSymLink() && fi.exists()) return;  // read through, replaced by the first write
  // Reached for a missing name or a dangling link. An empty file is written in its place, and a
  // failure raises from replaceFile.
  replaceFile(QByteArray());
}

TDataFile::~TDataFile() = default;

void TDataFile::Decode(char* block, int size) {
  if (Key.isEmpty()) return;
  // XOR is its own inverse, so scrambling twice restores a block. Byte 0 is never touched, and
  // byte k uses key character (k - 1) mod the key length: with 29 characters, byte 30 uses
  // character 0 again.
  for (int k = 1; k < size; ++k) block[k] = char(block[k] ^ Key[(k - 1) % Key.size()]);
}

void TDataFile::Encode(char* block, int size) { Decode(block, size); }

// Reads the file afresh on each call, so a change made by another running copy shows at the next
// lookup. A failed open or read raises rather than reading as an empty file.
QByteArray TDataFile::readAll() {
  QFile f(FileName);
  if (!f.open(QIODevice::ReadOnly))
    throw EDataFileError(QStringLiteral("Не удается прочитать файл настроек %1: %2")
                             .arg(QDir::toNativeSeparators(FileName), f.errorString()),
                         FileName);
  QByteArray contents = f.readAll();
  if (f.error() != QFileDevice::NoError)
    throw EDataFileError(QStringLiteral("Ошибка чтения файла настроек %1: %2")
                             .arg(QDir::toNativeSeparators(FileName), f.errorString()),
                         FileName);
  return contents;
}

TDataFile::Entry TDataFile::parseAt(const QByteArray& contents, qint64 pos) {
  const qint64 remaining = contents.size() - pos;
  // The length check comes before the copy, so a header cut off by the end of the file is never
  // read past the bytes that are present.
  if (remaining < kHeaderSize)
    throw EDataFileDamaged(QStringLiteral("Файл настроек %1 поврежден: запись со смещения %2 обрезана "
                                          "(заголовок короче %3 байт)")
                               .arg(QDir::toNativeSeparators(FileName))
                               .arg(pos)
                               .arg(kHeaderSize),
                           FileName, pos);
  char raw[kHeaderSize];
  std::memcpy(raw, contents.constData() + pos, kHeaderSize);
  // Only the header block is unscrambled here; the payload is a block of its own and stays
  // scrambled in contents.
  Decode(raw, kHeaderSize);
  Entry e;
  e.start = pos;
  e.header.Magic = getInt32(raw + kMagicOffset);
  if (e.header.Magic != kMagic) throw EDataFileDamaged(QStringLiteral("Invalid file format."), FileName, pos);
  e.header.Section = nameField(raw + kSectionOffset);
  e.header.Key = nameField(raw + kKeyOffset);
  e.header.Size = getInt32(raw + kSizeOffset);
  // Keeps the payload inside contents. At pos 0 of a 100-byte file, 20 bytes follow the header, so
  // a Size below 0 or of 21 or more is damage.
  if (e.header.Size < 0 || e.header.Size > remaining - kHeaderSize)
    throw EDataFileDamaged(QStringLiteral("Файл настроек %1 поврежден: запись со смещения %2 "
                                          "объявляет %3 байт данных, а в файле осталось %4")
                               .arg(QDir::toNativeSeparators(FileName))
                               .arg(pos)
                               .arg(e.header.Size)
                               .arg(remaining - kHeaderSize),
                           FileName, pos);
  return e;
}

bool TDataFile::matches(const Entry& e, const QByteArray& section, const QByteArray& key,
                        bool anyKey) const {
  auto same = [](const QByteArray& a, const QByteArray& b) {
    // Identical bytes match at once. Otherwise both names are decoded from Windows-1251 and
    // compared ignoring case, so Cyrillic names in either case match.
    if (a == b) return true;
    return dbf::decode(dbf::CodePage::Cp1251, a)
               .compare(dbf::decode(dbf::CodePage::Cp1251, b), Qt::CaseInsensitive) == 0;
  };
  // With anyKey only the section has to match.
  return same(e.header.Section, section) && (anyKey || same(e.header.Key, key));
}

QByteArray TDataFile::encodeName(const QString& name) const {
  QByteArray bytes = dbf::encode(dbf::CodePage::Cp1251, name);
  // Up to 35 bytes are accepted so the 36-byte field always keeps a NUL after the name. A longer
  // name raises before the file is read.
  if (bytes.size() > kMaxNameLength)
    throw EDataFileError(QStringLiteral("Имя \"%1\" длиннее %2 символов и не может быть записано в файл "
                                        "настроек %3")
                             .arg(name)
                             .arg(kMaxNameLength)
                             .arg(QDir::toNativeSeparators(FileName)),
                         FileName);
  return bytes;
}

std::optional<TDataFile::Entry> TDataFile::firstMatch(const QByteArray& contents, const QString& section,
                                                     const QString& key) {
  const QByteArray wantSection = dbf::encode(dbf::CodePage::Cp1251, section);
  const QByteArray wantKey = dbf::encode(dbf::CodePage::Cp1251, key);
  const bool anyKey = key == kTestKey;
  try {
    // Walks from record to record through e.end(). The loop ends at the first match, at the exact
    // end of the file, or when parseAt raises on damage, which the catch turns into no match.
    for (qint64 pos = 0; pos < contents.size();) {
      const Entry e = parseAt(contents, pos);
      if (matches(e, wantSection, wantKey, anyKey)) return e;
      pos = e.end();
    }
  } catch (const EDataFileDamaged&) {
    // The damaged record and what follows it read as absent.
  }
  return std::nullopt;
}

bool TDataFile::FindRecord(const QString& section, const QString& key, TDataFileHeader& header,
                           qint64* payloadOffset) {
  const std::optional<Entry> e = firstMatch(readAll(), section, key);
  if (!e) return false;
  header = e->header;
  // The offset is into the file as this call read it, and the payload there is still scrambled.
  if (payloadOffset) *payloadOffset = e->payload();
  return true;
}

int TDataFile::ReadStream(const QString& section, const QString& key, QByteArray& stream) {
  const QByteArray contents = readAll();
  const std::optional<Entry> e = firstMatch(contents, section, key);
  if (!e) return -1;
  // parseAt already checked that the payload lies wholly in contents. It is copied out and
  // unscrambled as its own block, so its byte 0 stays as stored.
  stream = contents.mid(e->payload(), e->header.Size);
  Decode(stream.data(), int(stream.size()));
  return e->header.Size;
}

int TDataFile::ReadBuffer(const QString& section, const QString& key, char* buffer, int bufferSize) {
  QByteArray payload;
  const int n = ReadStream(section, key, payload);
  if (n < 0) return -1;
  // The size is checked before the copy, so buffer is never written past bufferSize, and nothing
  // is copied when the record is too long.
  if (n > bufferSize)
    throw EDataFileError(QStringLiteral("Файл настроек %1 поврежден: запись [%2] %3 длиной %4 байт "
                                        "не помещается в буфер из %5 байт")
                             .arg(QDir::toNativeSeparators(FileName), section, key)
                             .arg(n)
                             .arg(bufferSize),
                         FileName);
  std::memcpy(buffer, payload.constData(), size_t(n));
  return n;
}

QString TDataFile::ReadString(const QString& section, const QString& key, const QString& def) {
  QByteArray payload;
  if (ReadStream(section, key, payload) < 0) return def;
  // A payload without a NUL decodes whole. WriteString ends every string with a NUL, which is
  // dropped here.
  const int nul = payload.indexOf('\0');
  return dbf::decode(dbf::CodePage::Cp1251, nul < 0 ? payload : payload.left(nul));
}

double TDataFile::ReadFloat(const QString& section, const QString& key, double def) {
  QByteArray payload;
  const int n = ReadStream(section, key, payload);
  // A shorter payload cannot hold a double, and a longer one counts as damaged; both give def.
  // Bytes after the eighth are ignored.
  if (n < 8 || n > kFloatBufferSize) return def;
  const char* buffer = payload.constData();
  quint64 bits = 0;
  // Built from byte 7 down to byte 0, so byte 0 is the lowest: the little-endian order WriteFloat
  // writes, on any host.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(buffer[i]);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

QDate TDataFile::ReadDate(const QString& section, const QString& key, const QDate& def) {
  // NaN as the default marks a record that is absent or unusable. A stored NaN reads the same way
  // and also gives def.
  const double v = ReadFloat(section, key, std::nan(""));
  if (std::isnan(v)) return def;  // absent or short
  // An infinite or out-of-range value gives an invalid date from FloatToDate, and so def.
  const QDate d = FloatToDate(v);
  return d.isValid() ? d : def;
}

QByteArray TDataFile::withoutFirstMatch(const QByteArray& contents, const QByteArray& section,
                                         const QByteArray& key, bool anyKey, qsizetype extra, bool* removed) {
  QByteArray result;
  result.reserve(contents.size() + extra);
  *removed = false;
  // Untouched records are appended as their raw scrambled bytes, header and payload together, so
  // they come out byte for byte. Only the first match is dropped; a later duplicate is kept.
  for (qint64 pos = 0; pos < contents.size();) {
    const Entry e = parseAt(contents, pos);
    if (!*removed && matches(e, section, key, anyKey))
      *removed = true;
    else
      result.append(contents.constData() + e.start, qsizetype(e.end() - e.start));
    pos = e.end();
  }
  return result;
}

int TDataFile::WriteBuffer(const QString& section, const QString& key, int size, const char* data) {
  // A negative size is written as an empty payload.
  if (size < 0) size = 0;
  // Both names are checked before the file is read, so a name that is too long raises with the
  // file untouched.
  const QByteArray sectionBytes = encodeName(section);
  const QByteArray keyBytes = encodeName(key);
  QByteArray contents = readAll();

  // Every record is checked before anything is written: a damaged file is
  // kept in a copy and written anew from its sound records. The record
  // replaced is the first match, as a lookup would find it; all others are
  // copied as they stand.
  bool removed = false;
  QByteArray result;
  try {
    result = withoutFirstMatch(contents, sectionBytes, keyBytes, key == kTestKey, kHeaderSize + size, &removed);
  } catch (const EDataFileDamaged& e) {
    // salvage copies the whole damaged contents beside the file and returns the bytes before the
    // damaged record. If the copy cannot be made, it raises and nothing is written. The records
    // kept all parsed in the first pass, so the second pass does not raise.
    contents = salvage(contents, e.offset);
    result = withoutFirstMatch(contents, sectionBytes, keyBytes, key == kTestKey, kHeaderSize + size, &removed);
  }

  // The header starts zeroed, so each name field is NUL-padded after its bytes. The fields go to
  // their offsets, then all 80 bytes are scrambled as one block.
  char header[kHeaderSize] = {};
  putInt32(header + kMagicOffset, kMagic);
  std::memcpy(header + kSectionOffset, sectionBytes.constData(), size_t(sectionBytes.size()));
  std::memcpy(header + kKeyOffset, keyBytes.constData(), size_t(keyBytes.size()));
  putInt32(header + kSizeOffset, size);
  Encode(header, kHeaderSize);
  result.append(header, kHeaderSize);

  // The payload is scrambled as a second block, with its byte 0 left as is. The new record always
  // goes last: records A B C with B rewritten become A C B.
  QByteArray payload(data, size);
  Encode(payload.data(), size);
  result.append(payload);

  // The only change to the settings file in this call; a raise before this point leaves the file
  // as it was.
  replaceFile(result);
  return size;
}

void TDataFile::WriteString(const QString& section, const QString& key, const QString& value) {
  // The trailing NUL is stored as part of the payload, so ReadString finds where the text ends.
  QByteArray bytes = dbf::encode(dbf::CodePage::Cp1251, value);
  bytes.append('\0');
  WriteBuffer(section, key, int(bytes.size()), bytes.constData());
}

void TDataFile::WriteFloat(const QString& section, const QString& key, double value) {
  quint64 bits;
  std::memcpy(&bits, &value, sizeof bits);
  char bytes[8];
  // Stored little-endian byte by byte, matching ReadFloat on any host.
  for (int i = 0; i < 8; ++i) bytes[i] = char((bits >> (8 * i)) & 0xFF);
  WriteBuffer(section, key, 8, bytes);
}

void TDataFile::WriteDate(const QString& section, const QString& key, const QDate& value) {
  // An invalid date is stored as 0.0, which reads back as 30.12.1899.
  WriteFloat(section, key, DateToFloat(value));
}

void TDataFile::DeleteRecord(const QString& section, const QString& key) {
  const QByteArray wantSection = dbf::encode(dbf::CodePage::Cp1251, section);
  const QByteArray wantKey = dbf::encode(dbf::CodePage::Cp1251, key);
  const QByteArray contents = readAll();
  bool removed = false;
  QByteArray result;
  try {
    result = withoutFirstMatch(contents, wantSection, wantKey, key == kTestKey, 0, &removed);
  } catch (const EDataFileDamaged& e) {
    // Only a record that really goes makes the damaged file be rewritten.
    const QByteArray sound = contents.left(e.offset);
    // Only the records before the damage are searched. When the record is found there, the damaged
    // file is copied beside it and the rewrite keeps those sound records minus the match. When it
    // is not found, the file is left as it is, damage included.
    result = withoutFirstMatch(sound, wantSection, wantKey, key == kTestKey, 0, &removed);
    if (removed) salvage(contents, e.offset);
  }
  if (removed) replaceFile(result);
}

QByteArray TDataFile::salvage(const QByteArray& contents, qint64 offset) {
  // A new name each time, created exclusively: an earlier copy or a link
  // planted under the name is never written through.
  const QString base = FileName + QStringLiteral(".damaged");
  // The names tried are FileName.damaged, then .damaged.2, .damaged.3 and so on. NewOnly makes the
  // open fail when a file or link already has the name.
  for (int n = 1;; ++n) {
    const QString name = n == 1 ? base : base + QLatin1Char('.') + QString::number(n);
    QFile copy(name);
    if (copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      // A short write removes the partial copy and raises, so no rewrite starts without a full
      // copy of the damaged file.
      if (copy.write(contents) != contents.size() || !copy.flush()) {
        const QString why = copy.errorString();
        copy.close();
        copy.remove();
        throw EDataFileError(QStringLiteral("Файл настроек %1 поврежден, и его копию %2 не удается записать: %3")
                                 .arg(QDir::toNativeSeparators(FileName), QDir::toNativeSeparators(name), why),
                             FileName);
      }
      copy.close();
      damagedCopy_ = name;
      break;
    }
    // An open that failed although nothing has the name raises at once. A name that is taken moves
    // on to the next number.
    if (!QFileInfo(name).isSymLink() && !QFileInfo::exists(name))
      throw EDataFileError(QStringLiteral("Файл настроек %1 поврежден, и его копию %2 не удается создать: %3")
                               .arg(QDir::toNativeSeparators(FileName), QDir::toNativeSeparators(name),
                                    copy.errorString()),
                           FileName);
    // Gives up after the name numbered 1000 is also taken.
    if (n > 999)
      throw EDataFileError(QStringLiteral("Файл настроек %1 поврежден, а рядом с ним уже лежит %2 его копий. "
                                          "Удалите старые копии \"%3.*\".")
                               .arg(QDir::toNativeSeparators(FileName))
                               .arg(n)
                               .arg(QDir::toNativeSeparators(base)),
                           FileName);
  }
  // The records before the damaged one, for the rewrite.
  return contents.left(offset);
}

void TDataFile::replaceFile(const QByteArray& contents) {
  // Written as the tables are: a new file beside, made exclusively (a link
  // planted there is never followed), renamed over the name, which replaces
  // a link under the name rather than its target. A file this user may not
  // write stays as it is: whoever made it read-only meant it.
  const QByteArray native = QFile::encodeName(FileName);
  struct stat sb {};
  // lstat looks at the name itself, not at a link's target, so only a regular file this user
  // cannot write is refused. A missing name or a link goes on to be replaced.
  if (::lstat(native.constData(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(native.constData(), W_OK) != 0)
    throw EDataFileError(QStringLiteral("Не удается записать файл настроек %1: файл открыт только для чтения. "
                                        "Настройки не сохранены: попросите администратора дать право записи "
                                        "в этот файл.")
                             .arg(QDir::toNativeSeparators(FileName)),
                         FileName);
  // dbf::replaceFile does the write beside the file and the rename; its reason is passed on in the
  // error.
  const dbf::Status st = dbf::replaceFile(FileName, contents);
  if (!st.ok())
    throw EDataFileError(QStringLiteral("Не удается записать файл настроек %1: %2")
                             .arg(QDir::toNativeSeparators(FileName), st.reason()),
                         FileName);
}

double TDataFile::DateToFloat(const QDate& date) {
  // Whole days counted from 30.12.1899: 1.1.1900 gives 2.0.
  return date.isValid() ? double(kDateBase.daysTo(date)) : 0.0;
}

QDate TDataFile::FloatToDate(double value) {
  // Years 1 to 9999 are the dates the dialogs can show; anything else is noise.
  if (!std::isfinite(value) || value < -693593.0 || value > 2958466.0) return {};
  // floor drops the time fraction toward the earlier day, so 2.75 is 1.1.1900 and -0.5 is
  // 29.12.1899.
  return kDateBase.addDays(qint64(std::floor(value)));
}
